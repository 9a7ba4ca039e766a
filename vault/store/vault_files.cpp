#include "vault/store/vault_files.h"

#include "vault/store/secret_bytes.h"
#include "vault/store/vault_error.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <climits>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessaron::vault {

namespace {

[[noreturn]] void fail(VaultError::Kind kind, const char *what) {
    throw VaultError(kind, QString::fromLatin1(what));
}

QByteArray nameBytes(const QString &name) {
    return QFile::encodeName(name);
}

QString temporaryName() {
    return QStringLiteral(".write-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

int openTemporary(int dir, const QString &name) {
    return ::openat(dir, nameBytes(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

// Commits a temporary: replacing rename, or a rename that refuses an existing
// name. A file system without RENAME_NOREPLACE fails rather than racing.
void commitName(int dir, const QString &temporary, const QString &name, bool replace) {
    const QByteArray from = nameBytes(temporary), to = nameBytes(name);
    if (replace) {
        if (::renameat(dir, from.constData(), dir, to.constData()) != 0) fail(VaultError::io, "rename");
        return;
    }
    if (::renameat2(dir, from.constData(), dir, to.constData(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) fail(VaultError::exists, "name taken");
        fail(VaultError::io, "rename");
    }
}

bool sameStat(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

constexpr long kSmbMagic = 0x517B;
constexpr long kCifsMagic = 0xFF534D42;
constexpr long kSmb2Magic = 0xFE534D42;
constexpr long kFuseMagic = 0x65735546;

} // namespace

bool isLocalVolume(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case NFS_SUPER_MAGIC:
    case kSmbMagic:
    case static_cast<unsigned long>(kCifsMagic):
    case static_cast<unsigned long>(kSmb2Magic):
    case kFuseMagic:
        return false;
    default:
        return true;
    }
}

VaultFiles::VaultFiles(const QString &directory, bool create) {
    if (create) {
        // Every folder we make on the way is private.
        QStringList missing;
        QFileInfo info(directory);
        while (!info.exists() && !info.isSymLink() && info.absoluteFilePath() != info.absolutePath()) {
            missing.prepend(info.absoluteFilePath());
            info = QFileInfo(info.absolutePath());
        }
        for (const QString &path : missing)
            if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
                throw VaultError(VaultError::io, QStringLiteral("cannot create %1").arg(path));
    }
    fd_ = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) fail(VaultError::io, "cannot open the vault directory");
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || st.st_uid != ::getuid() || ::flock(fd_, LOCK_EX | LOCK_NB) != 0 ||
        ::fchmod(fd_, 0700) != 0) {
        ::close(fd_);
        fd_ = -1;
        fail(VaultError::io, "vault directory not usable or in use");
    }
}

VaultFiles::~VaultFiles() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

void VaultFiles::validateName(const QString &name) {
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(QChar(0)))
        fail(VaultError::invalid, "item name");
}

bool VaultFiles::contains(const QString &name) const {
    struct stat st {};
    return ::fstatat(fd_, nameBytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int VaultFiles::openChecked(const QString &name, qint64 limit, bool exact, struct stat *st) const {
    validateName(name);
    const int fd = ::openat(fd_, nameBytes(name).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // An item deleted behind the open vault is gone, not a disk fault; a
        // link put in its place is no item of ours.
        if (errno == ENOENT) fail(VaultError::missing, "no such item");
        if (errno == ELOOP) fail(VaultError::invalid, "item is a symbolic link");
        fail(VaultError::io, "cannot open item");
    }
    const bool ok = ::fstat(fd, st) == 0 && S_ISREG(st->st_mode) && st->st_uid == ::getuid() && st->st_nlink == 1 &&
                    (exact ? st->st_size == limit : st->st_size <= limit);
    if (!ok) {
        ::close(fd);
        fail(VaultError::invalid, "item is not a private regular file of the expected size");
    }
    return fd;
}

QByteArray VaultFiles::read(const QString &name, qint64 limit) const {
    struct stat st {};
    const int fd = openChecked(name, limit, false, &st);
    try {
        QByteArray data = readFully(fd, 0, st.st_size);
        ::close(fd);
        return data;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

int VaultFiles::open(const QString &name, qint64 expectedSize) const {
    struct stat st {};
    return openChecked(name, expectedSize, true, &st);
}

void VaultFiles::write(const QString &name, const QByteArray &data, bool replace) const {
    validateName(name);
    const QString temporary = temporaryName();
    const int fd = openTemporary(fd_, temporary);
    if (fd < 0) fail(VaultError::io, "cannot create temporary");
    try {
        writeFully(data, fd);
        if (::fsync(fd) != 0) fail(VaultError::io, "fsync");
        commitName(fd_, temporary, name, replace);
    } catch (...) {
        ::close(fd);
        ::unlinkat(fd_, nameBytes(temporary).constData(), 0);
        throw;
    }
    ::fsync(fd_);
    ::close(fd);
}

void VaultFiles::remove(const QString &name) const {
    validateName(name);
    if (::unlinkat(fd_, nameBytes(name).constData(), 0) != 0 && errno != ENOENT)
        fail(VaultError::io, "cannot remove item");
}

const QString VaultFiles::quarantineName = QStringLiteral(".quarantine");

int VaultFiles::openQuarantine(bool create) const {
    const QByteArray name = nameBytes(quarantineName);
    if (create && ::mkdirat(fd_, name.constData(), 0700) != 0 && errno != EEXIST)
        fail(VaultError::io, "cannot create the quarantine");
    const int fd = ::openat(fd_, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT && !create) return -1;
        fail(VaultError::io, "cannot open the quarantine");
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || ::fchmod(fd, 0700) != 0) {
        ::close(fd);
        fail(VaultError::io, "quarantine not usable");
    }
    return fd;
}

void VaultFiles::quarantine(const QString &name) const {
    validateName(name);
    if (name == quarantineName) fail(VaultError::invalid, "item name");
    const int folder = openQuarantine(true);
    const QByteArray from = nameBytes(name);
    QByteArray to = from;
    int rc = ::renameat2(fd_, from.constData(), folder, to.constData(), RENAME_NOREPLACE);
    if (rc != 0 && errno == EEXIST) {
        to = nameBytes(name + u'.' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        rc = ::renameat2(fd_, from.constData(), folder, to.constData(), RENAME_NOREPLACE);
    }
    const int error = errno;
    if (rc == 0) {
        ::fsync(folder);
        ::fsync(fd_);
    }
    ::close(folder);
    if (rc != 0 && error != ENOENT) fail(VaultError::io, "cannot move into the quarantine");
}

bool VaultFiles::unquarantine(const QString &name) const {
    validateName(name);
    const int folder = openQuarantine(false);
    if (folder < 0) return false;
    struct stat st {};
    const QByteArray bytes = nameBytes(name);
    bool moved = ::fstatat(folder, bytes.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
                 ::renameat2(folder, bytes.constData(), fd_, bytes.constData(), RENAME_NOREPLACE) == 0;
    if (moved) ::fsync(fd_);
    ::close(folder);
    return moved;
}

QList<VaultFiles::QuarantinedEntry> VaultFiles::quarantined() const {
    QList<QuarantinedEntry> entries;
    const int folder = openQuarantine(false);
    if (folder < 0) return entries;
    DIR *dir = ::fdopendir(folder);
    if (!dir) {
        ::close(folder);
        fail(VaultError::io, "cannot read the quarantine");
    }
    while (const dirent *e = ::readdir(dir)) {
        const QString name = QFile::decodeName(e->d_name);
        if (name == u"." || name == u"..") continue;
        struct stat st {};
        qint64 size = 0;
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) size = st.st_size;
        entries.append({name, size});
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const QuarantinedEntry &a, const QuarantinedEntry &b) { return a.name < b.name; });
    return entries;
}

namespace {

// Removes everything below the folder `fd` without following a link.
bool removeContents(int fd) {
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (const dirent *e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            const int inner = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ok = inner >= 0 && removeContents(inner) && ok;
            ok = ::unlinkat(::dirfd(dir), e->d_name, AT_REMOVEDIR) == 0 && ok;
        } else {
            ok = ::unlinkat(::dirfd(dir), e->d_name, 0) == 0 && ok;
        }
    }
    ::closedir(dir);
    return ok;
}

} // namespace

void VaultFiles::clearQuarantine() const {
    const int folder = openQuarantine(false);
    if (folder < 0) return;
    if (!removeContents(folder) || ::unlinkat(fd_, nameBytes(quarantineName).constData(), AT_REMOVEDIR) != 0)
        fail(VaultError::io, "cannot empty the quarantine");
    ::fsync(fd_);
}

VaultStreamWriter::VaultStreamWriter(int directory, bool unnamed,
                                     const std::function<void(const QString &)> &beforeNamed) {
    directory_ = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (directory_ < 0) fail(VaultError::io, "dup");
    // Exports write plaintext: unnamed where the file system allows, else
    // through a temporary the caller notes.
    plaintext_ = unnamed || bool(beforeNamed);
    if (unnamed) {
        descriptor_ = ::openat(directory_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (descriptor_ >= 0) {
            ::fchmod(descriptor_, 0600);
            return;
        }
    }
    temporary_ = temporaryName();
    if (beforeNamed) {
        try {
            beforeNamed(temporary_);
        } catch (...) {
            ::close(directory_);
            throw;
        }
    }
    descriptor_ = openTemporary(directory_, temporary_);
    if (descriptor_ < 0) {
        const int error = errno;
        ::close(directory_);
        throw VaultError(VaultError::io, QStringLiteral("cannot create temporary"), error);
    }
}

namespace {

// Zeroes a file's bytes where they lie and waits until they reached the disk.
void overwrite(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    static const QByteArray zeros(1048576, '\0');
    for (off_t offset = 0; offset < st.st_size;) {
        const size_t length = size_t(std::min<off_t>(zeros.size(), st.st_size - offset));
        const ssize_t n = ::pwrite(fd, zeros.constData(), length, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        offset += n;
    }
    ::fdatasync(fd);
}

} // namespace

int scrubAndRemove(int directory, const QString &name) {
    const QByteArray bytes = nameBytes(name);
    const int fd = ::openat(directory, bytes.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        // Only a file with this one name: a hard link put in its place would
        // be another file's bytes.
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1) overwrite(fd);
        ::close(fd);
    }
    if (::unlinkat(directory, bytes.constData(), 0) == 0 || errno == ENOENT) return 0;
    return errno;
}

VaultStreamWriter::~VaultStreamWriter() {
    if (plaintext_ && !committed_) overwrite(descriptor_);
    ::close(descriptor_);
    if (!temporary_.isEmpty() && !committed_) ::unlinkat(directory_, nameBytes(temporary_).constData(), 0);
    ::close(directory_);
}

void VaultStreamWriter::commit(const QString &name, bool replace) {
    try {
        VaultFiles::validateName(name);
    } catch (const VaultError &) {
        fail(VaultError::io, "item name");
    }
    if (::fsync(descriptor_) != 0) throw VaultError(VaultError::io, QStringLiteral("fsync"), errno);
    if (temporary_.isEmpty()) {
        // The unnamed file gets its name by a link; a name that is taken is
        // replaced through a short-lived temporary name, renamed over it.
        const QByteArray self = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(descriptor_);
        const QByteArray to = nameBytes(name);
        if (::linkat(AT_FDCWD, self.constData(), directory_, to.constData(), AT_SYMLINK_FOLLOW) == 0) {
            committed_ = true;
            ::fsync(directory_);
            return;
        }
        if (errno != EEXIST) fail(VaultError::io, "link");
        if (!replace) fail(VaultError::exists, "name taken");
        const QByteArray between = nameBytes(temporaryName());
        if (::linkat(AT_FDCWD, self.constData(), directory_, between.constData(), AT_SYMLINK_FOLLOW) != 0)
            fail(VaultError::io, "link");
        if (::renameat(directory_, between.constData(), directory_, to.constData()) != 0) {
            ::unlinkat(directory_, between.constData(), 0);
            fail(VaultError::io, "rename");
        }
        committed_ = true;
        ::fsync(directory_);
        return;
    }
    commitName(directory_, temporary_, name, replace);
    committed_ = true;
    ::fsync(directory_);
}

VaultFileSource::VaultFileSource(const QString &path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) fail(VaultError::invalid, "not a file path");
    static const QString cloud[] = {QStringLiteral("/Library/CloudStorage/"),
                                    QStringLiteral("/Library/Mobile Documents/")};
    for (const QString &c : cloud)
        if (path.contains(c)) fail(VaultError::invalid, "cloud folder");
    const QFileInfo info(path);
    const QByteArray parent = QFile::encodeName(info.absolutePath());
    char resolved[PATH_MAX];
    if (!::realpath(parent.constData(), resolved)) fail(VaultError::io, "cannot resolve the parent folder");
    const QString full = QFile::decodeName(resolved) + u'/' + info.fileName();
    for (const QString &c : cloud)
        if (full.contains(c)) fail(VaultError::invalid, "cloud folder");
    struct open_how how {};
    how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const int fd = int(::syscall(SYS_openat2, AT_FDCWD, QFile::encodeName(full).constData(), &how, sizeof how));
    if (fd < 0) fail(VaultError::io, "cannot open the source");
    if (!isLocalVolume(fd)) {
        ::close(fd);
        fail(VaultError::invalid, "not on a local volume");
    }
    adopt(fd);
}

VaultFileSource::VaultFileSource(int descriptor) {
    const int fd = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) fail(VaultError::io, "dup");
    adopt(fd);
}

void VaultFileSource::adopt(int fd) {
    if (::fstat(fd, &initial_) != 0 || !S_ISREG(initial_.st_mode) || initial_.st_size > kMaximumBytes) {
        ::close(fd);
        fail(VaultError::limit, "not a regular file within the size limit");
    }
    descriptor_ = fd;
    byteCount_ = initial_.st_size;
}

VaultFileSource::~VaultFileSource() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

void VaultFileSource::validate() const {
    struct stat now {};
    if (::fstat(descriptor_, &now) != 0 || !sameStat(now, initial_)) fail(VaultError::invalid, "the source changed");
}

QByteArray VaultFileSource::read(qint64 offset, qint64 count) const {
    validate();
    if (offset < 0 || count < 0 || count > kMaximumRead || offset > byteCount_ || count > byteCount_ - offset)
        fail(VaultError::invalid, "read outside the source");
    return readFully(descriptor_, offset, count);
}

void VaultFileSource::readInto(qint64 offset, qint64 count, unsigned char *out) const {
    validate();
    if (offset < 0 || count < 0 || count > kMaximumRead || offset > byteCount_ || count > byteCount_ - offset)
        fail(VaultError::invalid, "read outside the source");
    readFully(descriptor_, offset, out, std::size_t(count));
}

void readFully(int fd, qint64 offset, unsigned char *out, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd, out + done, count - done, off_t(offset + qint64(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            vault::wipe(out, count);
            fail(VaultError::io, "read");
        }
        done += std::size_t(n);
    }
}

QByteArray readFully(int fd, qint64 offset, qint64 count) {
    QByteArray out(count, '\0');
    readFully(fd, offset, reinterpret_cast<unsigned char *>(out.data()), std::size_t(count));
    return out;
}

void writeFully(const char *data, std::size_t size, int fd) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw VaultError(VaultError::io, QStringLiteral("write"), n < 0 ? errno : ENOSPC);
        done += std::size_t(n);
    }
}

} // namespace tessaron::vault
