#include "analytics/analytics_files.h"

#include "core/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tessaron::analytics_files {

void createFolder(const QString &folder) {
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    struct stat st {};
    if (::stat(QFile::encodeName(clean).constData(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) throw core::FileError(ENOTDIR, QStringLiteral("not a folder: %1").arg(clean));
        return;
    }
    const QString parent = QFileInfo(clean).absolutePath();
    if (parent != clean) createFolder(parent);
    if (::mkdir(QFile::encodeName(clean).constData(), 0700) != 0 && errno != EEXIST) {
        const int err = errno;
        throw core::FileError(
            err, QStringLiteral("cannot create %1: %2").arg(clean, QString::fromLocal8Bit(std::strerror(err))));
    }
}

void writePrivateFile(const QString &path, const QByteArray &data) {
    createFolder(QFileInfo(path).absolutePath());
    core::writeFileAtomically(path, data, core::FileProtection::Private);
    if (::chmod(QFile::encodeName(path).constData(), 0600) != 0) {
        const int err = errno;
        throw core::FileError(err, QStringLiteral("cannot protect %1").arg(path));
    }
}

} // namespace tessaron::analytics_files

#include <pthread.h>

namespace tessaron::analytics_files {

SerialWorker::SerialWorker(const char *name) : thread_([this] { run(); }) {
    ::pthread_setname_np(thread_.native_handle(), QByteArray(name).left(15).constData());
}

SerialWorker::~SerialWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void SerialWorker::async(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    changed_.notify_all();
}

void SerialWorker::waitForIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void SerialWorker::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return; // stopping with nothing left
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        work();
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

} // namespace tessaron::analytics_files
