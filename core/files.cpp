#include "core/files.h"

#include "core/hashing.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QUuid>

#include <algorithm>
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

void syncDirectory(const QString &dir) {
    int fd = ::open(encoded(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

constexpr time_t kStaleTemporarySeconds = 60;

// A writer killed between creating its temporary and the rename leaves the
// temporary behind; the first write of this process into a folder removes
// those older than a minute.
void sweepFolderOnce(const QString &dir) {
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
    sweepStaleTemporaries(dirFd, kStaleTemporarySeconds);
    ::close(dirFd);
}

} // namespace

bool writeAll(int fd, const char *data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(std::min<qint64>(size, 1 << 30)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing would never end; it counts as an I/O failure.
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

void writeFileAtomically(const QString &path, const QByteArray &data, FileProtection protection) {
    const QFileInfo info(path);
    const QString dir = info.absolutePath();
    const mode_t mode = protection == FileProtection::Private ? 0600 : 0644;
    sweepFolderOnce(dir);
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

bool isOwnTemporaryName(const char *name) {
    const bool ours = std::strncmp(name, ".tessaron-", 10) == 0 || std::strncmp(name, ".tovik-", 7) == 0;
    return ours && std::strncmp(name, ".tessaron-purge-", 16) != 0 && std::strncmp(name, ".tovik-deleted-", 15) != 0 &&
           std::strncmp(name, ".tovik-previous-", 16) != 0;
}

bool removeStaleTemporary(int folderFd, const char *name, qint64 olderThanSeconds) {
    if (!isOwnTemporaryName(name)) return false;
    struct stat st {};
    if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_mtime >= std::time(nullptr) - static_cast<time_t>(olderThanSeconds)) return false;
    return ::unlinkat(folderFd, name, 0) == 0;
}

int sweepStaleTemporaries(int folderFd, qint64 olderThanSeconds) {
    const int listFd = ::dup(folderFd);
    DIR *listing = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!listing) {
        if (listFd >= 0) ::close(listFd);
        return 0;
    }
    int removed = 0;
    while (const dirent *entry = ::readdir(listing))
        if (removeStaleTemporary(folderFd, entry->d_name, olderThanSeconds)) ++removed;
    ::closedir(listing);
    return removed;
}

QString hiddenNameFor(const QString &prefix, const QString &name) {
    constexpr qsizetype nameLimit = 255;
    const QString plain = prefix + name;
    if (QFile::encodeName(plain).size() <= nameLimit) return plain;
    return prefix + sha256Hex(name.toUtf8());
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
    // Missing parents are made private too: they are ours, made for this.
    const QString parent = QFileInfo(clean).absolutePath();
    if (parent != clean && !QFileInfo::exists(parent)) ensurePrivateDirectory(parent);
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

// Opens a sub-folder for removal; one the owner cannot read or search (a
// child may leave such) gets its owner's rights back first. The folder
// opened must be the one looked at, not something renamed into its place.
int openForRemoval(int parentFd, const char *name, const struct stat &st) {
    if ((st.st_mode & 0700) != 0700) {
        // Left as it was, the folder fails to open below.
        [[maybe_unused]] const int changed = ::fchmodat(parentFd, name, (st.st_mode & 07777) | 0700, 0);
    }
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened {};
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One folder on the way down: its name in its parent, its identity, and the
// sub-folders still to empty.
struct Level {
    QByteArray name;
    QString path;
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<QByteArray> pending;
};

// Removes the files and links of the open folder at once and lists its
// sub-folders in `level`; what cannot go is named in `left`.
void clearFiles(int dirFd, Level &level, QStringList &left) {
    const int listFd = ::dup(dirFd);
    DIR *listing = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!listing) {
        if (listFd >= 0) ::close(listFd);
        left << level.path;
        return;
    }
    std::vector<QByteArray> names;
    while (const dirent *entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    for (QByteArray &name : names) {
        struct stat st {};
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) left << level.path + QLatin1Char('/') + QFile::decodeName(name);
            continue;
        }
        if (S_ISDIR(st.st_mode))
            level.pending.push_back(std::move(name));
        else if (::unlinkat(dirFd, name.constData(), 0) != 0 && errno != ENOENT)
            left << level.path + QLatin1Char('/') + QFile::decodeName(name);
    }
}

// Empties the open folder however deep its tree goes: one folder open at a
// time, going down by name without following links and back up through
// "..", which must be the folder it came from.
void removeContents(int rootFd, const QString &rootPath, QStringList &left) {
    struct stat rootStat {};
    if (::fstat(rootFd, &rootStat) != 0) {
        left << rootPath;
        return;
    }
    std::vector<Level> stack;
    stack.push_back(Level{{}, rootPath, rootStat.st_dev, rootStat.st_ino, {}});
    int current = ::dup(rootFd);
    if (current < 0) {
        left << rootPath;
        return;
    }
    clearFiles(current, stack.back(), left);
    while (!stack.empty()) {
        Level &level = stack.back();
        if (!level.pending.empty()) {
            const QByteArray name = std::move(level.pending.back());
            level.pending.pop_back();
            const QString path = level.path + QLatin1Char('/') + QFile::decodeName(name);
            struct stat st {};
            if (::fstatat(current, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
                if (::unlinkat(current, name.constData(), 0) != 0 && errno != ENOENT) left << path;
                continue;
            }
            const int sub = openForRemoval(current, name.constData(), st);
            if (sub < 0) {
                left << path;
                continue;
            }
            ::close(current);
            current = sub;
            stack.push_back(Level{name, path, st.st_dev, st.st_ino, {}});
            clearFiles(current, stack.back(), left);
            continue;
        }
        // This folder is done: back to its parent, which removes it.
        if (stack.size() == 1) break;
        const Level done = std::move(stack.back());
        stack.pop_back();
        const Level &parent = stack.back();
        const int up = ::openat(current, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat upStat {};
        ::close(current);
        current = -1;
        if (up < 0 || ::fstat(up, &upStat) != 0 || upStat.st_dev != parent.device || upStat.st_ino != parent.inode) {
            // Moved meanwhile: stop here rather than work elsewhere.
            if (up >= 0) ::close(up);
            left << done.path;
            return;
        }
        current = up;
        const QString inside = done.path + QLatin1Char('/');
        if (::unlinkat(current, done.name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT &&
            std::none_of(left.cbegin(), left.cend(), [&](const QString &kept) { return kept.startsWith(inside); }))
            left << done.path;
    }
    if (current >= 0) ::close(current);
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
            removeContents(dirFd, path, left);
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
