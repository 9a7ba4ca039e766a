#include "core/files.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron::core {
namespace {

QByteArray encoded(const QString &path) {
    return QFile::encodeName(path);
}

[[noreturn]] void fail(int err, const QString &what, const QString &path) {
    throw FileError(err, QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(err))));
}

bool writeAll(int fd, const char *data, qint64 size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, static_cast<size_t>(std::min<qint64>(size, 1 << 30)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

void syncDirectory(const QString &dir) {
    int fd = ::open(encoded(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

void writeFileAtomically(const QString &path, const QByteArray &data, FileProtection protection) {
    const QFileInfo info(path);
    const QString dir = info.absolutePath();
    const mode_t mode = protection == FileProtection::Private ? 0600 : 0644;
    QString temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = dir + QStringLiteral("/.tessaron-") + info.fileName() + QLatin1Char('-') +
               QString::number(QRandomGenerator::system()->generate64(), 36);
        fd = ::open(encoded(temp).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST) fail(errno, QStringLiteral("cannot create"), temp);
    }
    if (fd < 0) fail(EEXIST, QStringLiteral("cannot create"), temp);

    auto abandon = [&](int err, const QString &what) {
        ::close(fd);
        ::unlink(encoded(temp).constData());
        fail(err, what, path);
    };
    if (::fchmod(fd, mode) != 0) abandon(errno, QStringLiteral("cannot set mode of"));
    if (!writeAll(fd, data.constData(), data.size())) abandon(errno, QStringLiteral("cannot write"));
    if (::fsync(fd) != 0) abandon(errno, QStringLiteral("cannot sync"));
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(encoded(temp).constData());
        fail(err, QStringLiteral("cannot close"), path);
    }
    if (::rename(encoded(temp).constData(), encoded(path).constData()) != 0) {
        int err = errno;
        ::unlink(encoded(temp).constData());
        fail(err, QStringLiteral("cannot replace"), path);
    }
    syncDirectory(dir);
}

bool isSymbolicLink(const QString &path) {
    struct stat st {};
    return ::lstat(encoded(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

void ensurePrivateDirectory(const QString &path) {
    const QString clean = QDir::cleanPath(path);
    struct stat st {};
    if (::lstat(encoded(clean).constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            throw FileError(FileError::SymbolicLink, QStringLiteral("refusing symbolic link %1").arg(clean));
        if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, QStringLiteral("not a folder:"), clean);
        if ((st.st_mode & 07777) != 0700 && ::chmod(encoded(clean).constData(), 0700) != 0)
            fail(errno, QStringLiteral("cannot protect"), clean);
        return;
    }
    const QString parent = QFileInfo(clean).absolutePath();
    if (parent != clean && !QFileInfo::exists(parent)) {
        if (!QDir().mkpath(parent)) fail(errno ? errno : EACCES, QStringLiteral("cannot create"), parent);
    }
    if (::mkdir(encoded(clean).constData(), 0700) != 0 && errno != EEXIST)
        fail(errno, QStringLiteral("cannot create"), clean);
    if (::chmod(encoded(clean).constData(), 0700) != 0) fail(errno, QStringLiteral("cannot protect"), clean);
}

QByteArray readFileLimited(const QString &path, qint64 maxBytes) {
    int fd = ::open(encoded(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        int err = errno;
        if (err == ELOOP)
            throw FileError(FileError::SymbolicLink, QStringLiteral("refusing symbolic link %1").arg(path));
        fail(err, QStringLiteral("cannot open"), path);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        fail(err, QStringLiteral("cannot inspect"), path);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw FileError(FileError::NotRegular, QStringLiteral("not a regular file: %1").arg(path));
    }
    if (st.st_size > maxBytes) {
        ::close(fd);
        throw FileError(FileError::TooLarge, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxBytes));
    }
    QByteArray out;
    out.reserve(static_cast<qsizetype>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            fail(err, QStringLiteral("cannot read"), path);
        }
        if (n == 0) break;
        if (out.size() + n > maxBytes) { // the file grew while we read it
            ::close(fd);
            throw FileError(FileError::TooLarge, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxBytes));
        }
        out.append(buffer, n);
    }
    ::close(fd);
    return out;
}

bool removeTree(const QString &path) {
    if (isSymbolicLink(path)) return ::unlink(encoded(path).constData()) == 0;
    QDir dir(path);
    if (!dir.exists()) return true;
    return dir.removeRecursively();
}

} // namespace tessaron::core
