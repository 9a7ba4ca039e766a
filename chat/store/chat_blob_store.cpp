#include "chat/store/chat_blob_store.h"

#include "chat/store/chat_records.h"
#include "core/files.h"
#include "core/hashing.h"

#include <QCache>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {

namespace {

[[noreturn]] void corrupt() {
    throw ChatError(ChatError::storageCorrupt);
}

struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};
    bool operator==(const FileStamp &o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

FileStamp stampOf(const QString &path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) corrupt();
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!ok) corrupt();
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

void checkDirectory(const QString &path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        throw core::FileError(errno, QStringLiteral("cannot read the blob folder"));
    if (!S_ISDIR(st.st_mode)) corrupt();
}

bool exists(const QString &path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 || errno != ENOENT;
}

void makeDirectory(const QString &path) {
    if (!QDir().mkpath(path)) throw core::FileError(errno ? errno : EIO, QStringLiteral("cannot create a folder"));
    ::chmod(QFile::encodeName(path).constData(), 0700);
}

} // namespace

struct ChatBlobStore::Cache {
    struct Entry {
        QByteArray data;
        FileStamp stamp;
    };
    std::mutex mutex;
    QCache<QString, Entry> entries;
    explicit Cache(qint64 limit) : entries(limit) {}
};

void writeFileAtomically(const QByteArray &data, const QString &path) {
    const QString temporary = QFileInfo(path).absolutePath() + QStringLiteral("/.chat-write-") +
                              QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QByteArray tmp = QFile::encodeName(temporary);
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw core::FileError(errno, QStringLiteral("cannot create a temporary file"));
    int failure = 0;
    for (qsizetype done = 0; done < data.size() && !failure;) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            failure = n < 0 ? errno : EIO;
        else
            done += n;
    }
    if (!failure && ::fsync(fd) != 0) failure = errno;
    if (::close(fd) != 0 && !failure) failure = errno;
    if (!failure && ::rename(tmp.constData(), QFile::encodeName(path).constData()) != 0) failure = errno;
    if (failure) {
        ::unlink(tmp.constData());
        throw core::FileError(failure, QStringLiteral("cannot write a file"));
    }
}

ChatBlobStore::ChatBlobStore(const QString &directory, qint64 cacheLimit)
    : directory_(directory), verified_(std::make_shared<Cache>(cacheLimit)) {}

bool ChatBlobStore::isValidName(const QString &name) {
    return core::isSha256Name(name);
}

QByteArray ChatBlobStore::read(const QString &digest, qint64 limit) const {
    if (!isValidName(digest)) corrupt();
    checkDirectory(directory_);
    const QByteArray path = QFile::encodeName(directory_ + QLatin1Char('/') + digest + QStringLiteral(".blob"));
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) corrupt();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size > limit) {
        ::close(fd);
        corrupt();
    }
    QByteArray bytes(qsizetype(std::min<qint64>(st.st_size, limit) + 1), Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        if (got == bytes.size()) {
            if (got > limit) break;
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, limit + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throw core::FileError(error, QStringLiteral("cannot read a blob"));
        }
        if (n == 0) break;
        got += n;
    }
    ::close(fd);
    bytes.resize(got);
    if (got > limit || core::sha256Hex(bytes) != digest) corrupt();
    return bytes;
}

bool ChatBlobStore::put(const QByteArray &data, const QString &digest) const {
    if (!isValidName(digest) || data.size() > kChatBlobLimit) corrupt();
    const QString file = directory_ + QLatin1Char('/') + digest + QStringLiteral(".blob");
    makeDirectory(directory_);
    checkDirectory(directory_);
    auto cached = [&](const FileStamp &stamp) {
        std::lock_guard lock(verified_->mutex);
        const Cache::Entry *entry = verified_->entries.object(digest);
        return entry && entry->stamp == stamp && entry->data == data;
    };
    auto remember = [&](const FileStamp &stamp) {
        std::lock_guard lock(verified_->mutex);
        verified_->entries.insert(digest, new Cache::Entry{data, stamp}, std::max<qsizetype>(1, data.size()));
    };
    auto forget = [&] {
        std::lock_guard lock(verified_->mutex);
        verified_->entries.remove(digest);
    };
    auto readBack = [&]() -> std::optional<QByteArray> {
        try {
            return read(digest, kChatBlobLimit);
        } catch (...) {
            // A blob that cannot be read back is not verified: it is written again or forgotten.
            return std::nullopt;
        }
    };
    if (exists(file)) {
        const FileStamp s1 = stampOf(file);
        if (cached(s1)) return false;
        if (core::sha256Hex(data) != digest) corrupt();
        if (readBack() == data) {
            if (stampOf(file) == s1) remember(s1);
            return false;
        }
    } else if (core::sha256Hex(data) != digest) {
        corrupt();
    }
    writeFileAtomically(data, file);
    const FileStamp s3 = stampOf(file);
    if (readBack() == data && stampOf(file) == s3)
        remember(s3);
    else
        forget();
    return true;
}

void ChatBlobStore::synchronizeDirectory() const {
    checkDirectory(directory_);
    const int fd = ::open(QFile::encodeName(directory_).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) corrupt();
    const int status = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (status != 0) throw core::FileError(error, QStringLiteral("cannot synchronise the blob folder"));
}

void ChatBlobStore::prune(const QSet<QString> &keeping) const {
    if (!exists(directory_)) return;
    checkDirectory(directory_);
    const QDir dir(directory_);
    for (const QString &entry : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!entry.endsWith(QLatin1String(".blob"))) continue;
        const QString name = entry.chopped(5);
        if (!isValidName(name) || keeping.contains(name)) continue;
        if (::unlink(QFile::encodeName(dir.filePath(entry)).constData()) != 0 && errno != ENOENT)
            throw core::FileError(errno, QStringLiteral("cannot remove a blob"));
        std::lock_guard lock(verified_->mutex);
        verified_->entries.remove(name);
    }
}

void ChatBlobStore::copyAll(const QString &root) const {
    if (!exists(directory_)) return;
    checkDirectory(directory_);
    const QString destination = root + QStringLiteral("/blobs");
    const QDir dir(directory_);
    for (const QString &entry : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (!entry.endsWith(QLatin1String(".blob"))) continue;
        if (!isValidName(entry.chopped(5))) corrupt();
        struct stat st {};
        if (::lstat(QFile::encodeName(dir.filePath(entry)).constData(), &st) != 0)
            throw core::FileError(errno, QStringLiteral("cannot read a blob"));
        if (!S_ISREG(st.st_mode) || st.st_size > kChatBlobLimit) corrupt();
        makeDirectory(destination);
        const QByteArray bytes = core::readFileLimited(dir.filePath(entry), kChatBlobLimit);
        writeFileAtomically(bytes, destination + QLatin1Char('/') + entry);
    }
}

} // namespace tessaron
