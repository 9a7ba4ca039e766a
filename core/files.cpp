#include "core/files.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// Hidden names that carry state a later step recovers (a trashed note, its
// previous text, an image being purged); every other ".tessaron-" or ".tovik-"
// file is a temporary of a writer.
bool isSweptTemporary(const char *name) {
    const bool ours = std::strncmp(name, ".tessaron-", 10) == 0 || std::strncmp(name, ".tovik-", 7) == 0;
    return ours && std::strncmp(name, ".tessaron-purge-", 16) != 0 && std::strncmp(name, ".tovik-deleted-", 15) != 0 &&
           std::strncmp(name, ".tovik-previous-", 16) != 0;
}

constexpr time_t kStaleTemporarySeconds = 60;

// A writer killed between creating its temporary and the rename leaves the
// temporary behind; the first write of this process into a folder removes
// those older than a minute.
void sweepStaleTemporaries(const QString &dir) {
    // Never destroyed: a background queue may still write while the process
    // exits, after static objects are gone.
    static auto *mutex = new std::mutex;
    static auto *swept = new QSet<QString>;
    {
        std::lock_guard lock(*mutex);
        if (swept->contains(dir)) return;
        swept->insert(dir);
    }
    const int dirFd = ::open(encoded(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR *listing = ::fdopendir(dirFd);
    if (!listing) {
        ::close(dirFd);
        return;
    }
    const time_t cutoff = std::time(nullptr) - kStaleTemporarySeconds;
    while (const dirent *entry = ::readdir(listing)) {
        if (!isSweptTemporary(entry->d_name)) continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_mtime < cutoff) ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(listing);
}

} // namespace

void writeFileAtomically(const QString &path, const QByteArray &data, FileProtection protection) {
    const QFileInfo info(path);
    const QString dir = info.absolutePath();
    const mode_t mode = protection == FileProtection::Private ? 0600 : 0644;
    sweepStaleTemporaries(dir);
    // The temporary's name does not grow with the file's, so a name near the
    // system's limit can be written too.
    QString temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = dir + QStringLiteral("/.tessaron-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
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

namespace {

constexpr int kDeepestRemoval = 200;

// Opens a sub-folder for removal; one the owner cannot read or search (a
// child may leave such) gets its owner's rights back first.
int openForRemoval(int parentFd, const char *name, const struct stat &st) {
    if ((st.st_mode & 0700) != 0700) ::fchmodat(parentFd, name, (st.st_mode & 07777) | 0700, 0);
    return ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Removes what the open folder holds, never following links; what stays is
// named in `left`.
void removeContents(int dirFd, const QString &where, int depth, QStringList &left) {
    const int listFd = ::dup(dirFd);
    DIR *listing = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!listing) {
        if (listFd >= 0) ::close(listFd);
        left << where;
        return;
    }
    std::vector<QByteArray> names;
    while (const dirent *entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    for (const QByteArray &name : names) {
        const QString path = where + QLatin1Char('/') + QFile::decodeName(name);
        struct stat st {};
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) left << path;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (depth >= kDeepestRemoval) {
                left << path;
                continue;
            }
            const int subFd = openForRemoval(dirFd, name.constData(), st);
            if (subFd < 0) {
                left << path;
                continue;
            }
            removeContents(subFd, path, depth + 1, left);
            ::close(subFd);
            if (::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT &&
                (left.isEmpty() || !left.last().startsWith(path + QLatin1Char('/'))))
                left << path;
        } else if (::unlinkat(dirFd, name.constData(), 0) != 0 && errno != ENOENT) {
            left << path;
        }
    }
}

} // namespace

bool removeTree(const QString &path, QStringList *leftBehind) {
    QStringList left;
    const QByteArray bytes = encoded(path);
    struct stat st {};
    if (::lstat(bytes.constData(), &st) != 0) {
        if (errno != ENOENT) left << path;
    } else if (!S_ISDIR(st.st_mode)) {
        if (::unlink(bytes.constData()) != 0 && errno != ENOENT) left << path;
    } else {
        const QFileInfo info(path);
        const QByteArray parent = encoded(info.absolutePath());
        const int parentFd = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const QByteArray name = encoded(info.fileName());
        const int dirFd = parentFd >= 0 ? openForRemoval(parentFd, name.constData(), st) : -1;
        if (dirFd < 0) {
            left << path;
        } else {
            removeContents(dirFd, path, 0, left);
            ::close(dirFd);
            if (::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT && left.isEmpty())
                left << path;
        }
        if (parentFd >= 0) ::close(parentFd);
    }
    if (leftBehind) *leftBehind = left;
    return left.isEmpty();
}

} // namespace tessaron::core
