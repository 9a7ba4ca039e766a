#include "knowledge/store/store_directory.h"

#include "knowledge/store/knowledge_draft.h"
#include "knowledge/store/workspace_error.h"

#include <QFile>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio> // renameat2

namespace tessaron {
namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

QByteArray encoded(const QString &name) {
    return QFile::encodeName(name);
}

[[noreturn]] void ioError(int error, const QString &what) {
    throw StoreFileError(StoreFileError::io, error,
                         QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(strerror(error))));
}

struct Closer {
    int fd;
    ~Closer() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

StoreDirectory::StoreDirectory(int fd)
    : fd_(new int(fd), [](int *p) {
          if (*p >= 0) ::close(*p);
          delete p;
      }) {}

StoreDirectory StoreDirectory::open(const QString &path) {
    const int fd = ::open(encoded(path).constData(), folderFlags);
    if (fd < 0) throw StoreFileError(StoreFileError::unavailable, errno, QStringLiteral("cannot open folder"));
    return StoreDirectory(fd);
}

QByteArray StoreDirectory::read(const QString &name, qint64 limit) const {
    const int fd = ::openat(this->fd(), encoded(name).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw StoreFileError(StoreFileError::conflict, errno, QStringLiteral("cannot open \"%1\"").arg(name));
    Closer closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) throw StoreFileError(StoreFileError::conflict, errno);
    if (!S_ISREG(st.st_mode)) throw StoreFileError(StoreFileError::conflict, 0, QStringLiteral("not a regular file"));
    if (st.st_size > limit) throw StoreFileError(StoreFileError::conflict, 0, QStringLiteral("file too large"));
    QByteArray data;
    data.reserve(static_cast<qsizetype>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ioError(errno, QStringLiteral("read"));
        }
        if (n == 0) break;
        if (data.size() + n > limit)
            throw StoreFileError(StoreFileError::conflict, 0, QStringLiteral("file grew too large"));
        data.append(buffer, n);
    }
    return data;
}

bool StoreDirectory::exists(const QString &name) const {
    struct stat st;
    if (::fstatat(fd(), encoded(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == ENOENT) return false;
    ioError(errno, QStringLiteral("status"));
}

StoreDirectory StoreDirectory::subdirectory(const QString &name, bool create) const {
    const QByteArray n = encoded(name);
    if (create && ::mkdirat(fd(), n.constData(), 0700) != 0 && errno != EEXIST) ioError(errno, QStringLiteral("mkdir"));
    const int sub = ::openat(fd(), n.constData(), folderFlags);
    if (sub < 0)
        throw StoreFileError(StoreFileError::unsafePath, errno, QStringLiteral("cannot open \"%1\"").arg(name));
    return StoreDirectory(sub);
}

void StoreDirectory::createFile(const QByteArray &data, const QString &name) const {
    const int fd =
        ::openat(this->fd(), encoded(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) ioError(errno, QStringLiteral("create"));
    Closer closer{fd};
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            ioError(errno, QStringLiteral("write"));
        }
        if (n == 0) ioError(EIO, QStringLiteral("write"));
        done += n;
    }
    if (::fsync(fd) != 0) ioError(errno, QStringLiteral("fsync"));
}

namespace {

// Exclusive rename; where the file system does not know RENAME_NOREPLACE,
// a hard link and an unlink, which are exclusive too.
int renameExclusive(int dirfd, const char *from, const char *to) {
    if (::renameat2(dirfd, from, dirfd, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (::linkat(dirfd, from, dirfd, to, 0) != 0) return -1;
    ::unlinkat(dirfd, from, 0);
    return 0;
}

} // namespace

void StoreDirectory::writeAtomically(const QByteArray &data, const QString &name, bool replacing) const {
    const QString pending = QStringLiteral(".tessaron-pending-") + canonicalString(QUuid::createUuid());
    const QByteArray p = encoded(pending);
    createFile(data, pending);
    struct Cleanup {
        int dirfd;
        const QByteArray &name;
        ~Cleanup() { ::unlinkat(dirfd, name.constData(), 0); }
    } cleanup{fd(), p};
    const QByteArray target = encoded(name);
    const int result = replacing ? ::renameat(fd(), p.constData(), fd(), target.constData())
                                 : renameExclusive(fd(), p.constData(), target.constData());
    if (result != 0) ioError(errno, QStringLiteral("rename"));
    sync();
}

void StoreDirectory::remove(const QString &name) const {
    if (::unlinkat(fd(), encoded(name).constData(), 0) != 0) ioError(errno, QStringLiteral("unlink"));
    sync();
}

void StoreDirectory::link(const QString &from, const QString &to) const {
    if (::linkat(fd(), encoded(from).constData(), fd(), encoded(to).constData(), 0) != 0)
        ioError(errno, QStringLiteral("link"));
}

void StoreDirectory::rename(const QString &from, const QString &to) const {
    if (::renameat(fd(), encoded(from).constData(), fd(), encoded(to).constData()) != 0)
        ioError(errno, QStringLiteral("rename"));
}

void StoreDirectory::sync() const {
    if (::fsync(fd()) != 0) ioError(errno, QStringLiteral("fsync"));
}

} // namespace tessaron
