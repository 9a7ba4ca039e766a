#include "knowledge/notes/directory.h"

#include "core/files.h"
#include "core/hashing.h"
#include "knowledge/notes/vault_error.h"

#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessaron {

namespace {

constexpr int folderFlags = O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;

QByteArray encoded(const QString &name) {
    if (!Directory::isPlainName(name)) throw VaultError(VaultError::unsafePath);
    return name.toUtf8();
}

QString freshUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

// Unlinks on every exit path; a missing name is not an error here.
class UnlinkGuard {
  public:
    UnlinkGuard(int dirFd, QByteArray name) : dirFd_(dirFd), name_(std::move(name)) {}
    ~UnlinkGuard() { ::unlinkat(dirFd_, name_.constData(), 0); }
    UnlinkGuard(const UnlinkGuard &) = delete;
    UnlinkGuard &operator=(const UnlinkGuard &) = delete;

  private:
    int dirFd_;
    QByteArray name_;
};

} // namespace

int renameNoReplace(int fromFd, const QByteArray &from, int toFd, const QByteArray &to) {
    if (::syscall(SYS_renameat2, fromFd, from.constData(), toFd, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    int error = errno;
    if (error != EINVAL && error != ENOSYS) return error;
    // No exclusive rename on this file system: a hard link refuses an
    // existing name just the same. Links themselves are moved this way too.
    struct stat st {};
    if (::fstatat(fromFd, from.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EINVAL; // folders cannot be hard-linked; never fall back to a plain rename
    if (::linkat(fromFd, from.constData(), toFd, to.constData(), 0) != 0) return errno;
    if (::unlinkat(fromFd, from.constData(), 0) != 0) {
        error = errno;
        ::unlinkat(toFd, to.constData(), 0);
        return error;
    }
    return 0;
}

Directory::State::~State() {
    closeQuietly(fd);
}

bool Directory::isPlainName(const QString &name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

Directory::Directory(const QString &path) : state_(std::make_shared<State>()) {
    const QByteArray bytes = path.toUtf8();
    if (path.isEmpty() || !path.startsWith(QLatin1Char('/')) || bytes.contains('\0'))
        throw VaultError(VaultError::unavailable);
    int fd;
    do {
        fd = ::open(bytes.constData(), folderFlags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw VaultError(VaultError::unavailable);
    state_->fd = fd;
}

bool Directory::exists(const QString &name) const {
    const QByteArray n = encoded(name);
    struct stat st {};
    if (::fstatat(fd(), n.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == ENOENT) return false;
    throw VaultError::fromErrno(errno);
}

Directory Directory::subdirectory(const QString &name, bool create) const {
    const QByteArray n = encoded(name);
    if (create && ::mkdirat(fd(), n.constData(), 0700) != 0 && errno != EEXIST) throw VaultError::fromErrno(errno);
    int sub;
    do {
        sub = ::openat(fd(), n.constData(), folderFlags);
    } while (sub < 0 && errno == EINTR);
    if (sub < 0) throw VaultError(VaultError::unsafePath);
    auto state = std::make_shared<State>();
    state->fd = sub;
    return Directory(std::move(state));
}

QByteArray Directory::read(const QString &name, qint64 limit) const {
    const QByteArray n = encoded(name);
    const int file = ::openat(fd(), n.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0) throw VaultError(VaultError::conflict);
    struct stat st {};
    if (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || st.st_size > limit) {
        ::close(file);
        throw VaultError(VaultError::conflict);
    }
    QByteArray data;
    data.reserve(static_cast<qsizetype>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(file);
            throw VaultError::fromErrno(error);
        }
        if (got == 0) break;
        if (data.size() + got > limit) {
            ::close(file);
            throw VaultError(VaultError::conflict);
        }
        data.append(buffer, got);
    }
    ::close(file);
    return data;
}

namespace {

// Fills an open file from the start with what `produce` hands over, cuts it
// to that length and synchronises it. Large pieces are started towards the
// disk as they come, so the disk works while the rest is made.
void fill(int file, const std::function<void(const Directory::ByteSink &)> &produce, bool cut) {
    off_t written = 0;
    produce([&](QByteArrayView piece) {
        if (!core::writeAll(file, piece.data(), piece.size())) throw VaultError::fromErrno(errno);
        // Only a hint: the fsync below is what makes the bytes durable.
        if (piece.size() >= 256 * 1024) ::sync_file_range(file, written, piece.size(), SYNC_FILE_RANGE_WRITE);
        written += piece.size();
    });
    if (cut && ::ftruncate(file, written) != 0) throw VaultError::fromErrno(errno);
    if (::fsync(file) != 0) throw VaultError::fromErrno(errno);
}

struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

// Exclusive create of a 0600 file that `produce` fills; synchronised before
// it is closed.
void writeNewFile(int dirFd, const QByteArray &name, const std::function<void(const Directory::ByteSink &)> &produce) {
    int file;
    do {
        file = ::openat(dirFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (file < 0 && errno == EINTR);
    if (file < 0) throw VaultError::fromErrno(errno);
    FileCloser closer{file};
    fill(file, produce, false);
}

} // namespace

void Directory::writeNew(const QByteArray &data, const QString &name) const {
    writeNewFile(fd(), encoded(name), [&](const ByteSink &write) { write(data); });
}

void Directory::requireNoteFile() const {
    const int file = ::openat(fd(), "笔记.md", O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0) throw VaultError(VaultError::conflict);
    struct stat st {};
    const bool ok = ::fstat(file, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 1;
    ::close(file);
    if (!ok) throw VaultError(VaultError::conflict);
}

void Directory::sync() const {
    if (::fsync(fd()) != 0) throw VaultError::fromErrno(errno);
}

namespace {

// Gives `to` the permission bits of `from` (a regular file), both in the folder `folder`.
void keepMode(int folder, const QByteArray &from, const QByteArray &to) {
    // The replacement is created private; a note the user shared with the group
    // or others stays as readable as it was.
    struct stat existing {};
    if (::fstatat(folder, from.constData(), &existing, AT_SYMLINK_NOFOLLOW) != 0) throw VaultError::fromErrno(errno);
    const mode_t mode = existing.st_mode & 0777;
    if (!S_ISREG(existing.st_mode) || mode == 0600) return;
    int file;
    do {
        file = ::openat(folder, to.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (file < 0 && errno == EINTR);
    if (file < 0) throw VaultError::fromErrno(errno);
    FileCloser closer{file};
    if (::fchmod(file, mode) != 0) throw VaultError::fromErrno(errno);
}

} // namespace

void Directory::replace(const QString &name, const QByteArray &data, const QString &fingerprint) const {
    const QByteArray n = encoded(name);
    const QString editName = QStringLiteral(".tovik-edit-") + freshUuid();
    const QString backupName = QStringLiteral(".tovik-backup-") + freshUuid();
    const QByteArray previous = encoded(core::hiddenNameFor(QStringLiteral(".tovik-previous-"), name));
    // Declared before the writes so both temporaries go on every path.
    UnlinkGuard editGuard(fd(), editName.toUtf8());
    UnlinkGuard backupGuard(fd(), backupName.toUtf8());

    writeNew(data, editName);
    if (core::sha256Hex(read(name, noteFileLimit)) != fingerprint) throw NoteDocumentError(NoteDocumentError::conflict);
    writeNew(read(name, noteFileLimit), backupName);
    if (::renameat(fd(), backupName.toUtf8().constData(), fd(), previous.constData()) != 0)
        throw VaultError::fromErrno(errno);
    if (core::sha256Hex(read(name, noteFileLimit)) != fingerprint) throw NoteDocumentError(NoteDocumentError::conflict);
    keepMode(fd(), n, editName.toUtf8());
    if (::renameat(fd(), editName.toUtf8().constData(), fd(), n.constData()) != 0) throw VaultError::fromErrno(errno);
    sync();
}

void Directory::move(const QString &from, const QString &to, const QString &fingerprint) const {
    const QByteArray f = encoded(from);
    const QByteArray t = encoded(to);
    if (core::sha256Hex(read(from, noteFileLimit)) != fingerprint) throw NoteDocumentError(NoteDocumentError::conflict);
    if (const int error = renameNoReplace(fd(), f, fd(), t)) throw VaultError::fromErrno(error);
    if (core::sha256Hex(read(to, noteFileLimit)) != fingerprint) {
        renameNoReplace(fd(), t, fd(), f);
        throw NoteDocumentError(NoteDocumentError::conflict);
    }
    sync();
}

void Directory::writeAtomically(const QByteArray &data, const QString &name, bool replacing) const {
    writeAtomically([&](const ByteSink &write) { write(data); }, name, replacing);
}

void Directory::writeAtomically(const std::function<void(const ByteSink &)> &produce, const QString &name,
                                bool replacing) const {
    const QByteArray n = encoded(name);
    const QByteArray pending = (QStringLiteral(".tessaron-pending-") + freshUuid()).toUtf8();
    UnlinkGuard pendingGuard(fd(), pending);
    writeNewFile(fd(), pending, produce);
    if (replacing) {
        if (::renameat(fd(), pending.constData(), fd(), n.constData()) != 0) throw VaultError::fromErrno(errno);
    } else if (const int error = renameNoReplace(fd(), pending, fd(), n)) {
        throw VaultError::fromErrno(error);
    }
    sync();
}

void Directory::replaceFromScratch(const QString &scratch, const std::function<void(const ByteSink &)> &produce,
                                   const QString &name) const {
    const QByteArray n = encoded(name);
    const QByteArray s = encoded(scratch);
    UnlinkGuard scratchGuard(fd(), s);
    int file;
    do {
        file = ::openat(fd(), s.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (file < 0 && errno == EINTR);
    struct stat st {};
    if (file >= 0 && (::fstat(file, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid() ||
                      (st.st_mode & 07777) != 0600)) {
        ::close(file);
        file = -1;
    }
    if (file < 0) {
        writeAtomically(produce, name, true);
        return;
    }
    {
        FileCloser closer{file};
        fill(file, produce, true);
    }
    if (::renameat(fd(), s.constData(), fd(), n.constData()) != 0) throw VaultError::fromErrno(errno);
    sync();
}

void Directory::remove(const QString &name) const {
    const QByteArray n = encoded(name);
    if (::unlinkat(fd(), n.constData(), 0) != 0) throw VaultError::fromErrno(errno);
    sync();
}

void Directory::renameExclusive(const QString &from, const QString &to) const {
    renameExclusive(from, *this, to);
}

void Directory::renameExclusive(const QString &from, const Directory &target, const QString &to) const {
    if (const int error = renameNoReplace(fd(), encoded(from), target.fd(), encoded(to)))
        throw VaultError::fromErrno(error);
    sync();
    if (target.fd() != fd()) target.sync();
}

void Directory::removeFolder(const QString &name) const {
    if (::unlinkat(fd(), encoded(name).constData(), AT_REMOVEDIR) != 0) throw VaultError::fromErrno(errno);
    sync();
}

} // namespace tessaron
