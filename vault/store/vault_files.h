#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

#include <sys/stat.h>

namespace tessaron::vault {

// The handle on one vault directory: opened without following a link, owned
// by the user, mode 0700, held under an exclusive flock for its whole life.
class VaultFiles {
  public:
    VaultFiles(const QString &directory, bool create);
    ~VaultFiles();
    VaultFiles(const VaultFiles &) = delete;
    VaultFiles &operator=(const VaultFiles &) = delete;

    int fd() const noexcept { return fd_; }

    static void validateName(const QString &name);
    // Whether an entry of that name exists (any kind, links not followed).
    bool contains(const QString &name) const;
    QByteArray read(const QString &name, qint64 limit) const;
    // A read-only descriptor of a regular item of exactly that size; the caller closes it.
    int open(const QString &name, qint64 expectedSize) const;
    void write(const QString &name, const QByteArray &data, bool replace) const;
    // Removes an item; a missing one is no error.
    void remove(const QString &name) const;

    // The quarantine: a private folder inside the directory where entries
    // that must not stay in place are kept instead of being deleted.
    static const QString quarantineName;
    struct QuarantinedEntry {
        QString name;
        qint64 byteCount = 0;
    };
    // Moves an entry (any kind) into the quarantine, under a fresh name when
    // its own is taken there.
    void quarantine(const QString &name) const;
    // Moves a quarantined item back under its name; false when there is none
    // or the name is taken.
    bool unquarantine(const QString &name) const;
    QList<QuarantinedEntry> quarantined() const;
    // Deletes everything in the quarantine and the folder itself.
    void clearQuarantine() const;

  private:
    int openChecked(const QString &name, qint64 limit, bool exact, struct stat *st) const;
    // A descriptor of the quarantine folder, or -1 when there is none and
    // `create` is false; throws `io` when it is not a private folder.
    int openQuarantine(bool create) const;
    int fd_ = -1;
};

// A large item written into a ".write-" temporary and named in one atomic step.
// An unnamed writer (for plaintext leaving the vault) writes into a file
// without a name (O_TMPFILE) where the file system allows it, so a process
// killed mid-way leaves nothing behind; elsewhere it falls back to the named
// temporary, which `usesNamedTemporary()` then reports. `beforeNamed` runs with
// the temporary's name before that file is made, so the caller can note where
// plaintext may be left. An unnamed writer's uncommitted bytes are overwritten
// before they are let go; so are those of a writer with `beforeNamed`.
class VaultStreamWriter {
  public:
    explicit VaultStreamWriter(int directory, bool unnamed = false,
                               const std::function<void(const QString &temporary)> &beforeNamed = {});
    ~VaultStreamWriter();
    VaultStreamWriter(const VaultStreamWriter &) = delete;
    VaultStreamWriter &operator=(const VaultStreamWriter &) = delete;

    int descriptor() const noexcept { return descriptor_; }
    const QString &temporary() const noexcept { return temporary_; }
    bool usesNamedTemporary() const noexcept { return !temporary_.isEmpty(); }
    void commit(const QString &name, bool replace);

  private:
    int directory_ = -1;
    int descriptor_ = -1;
    QString temporary_;
    bool plaintext_ = false;
    bool committed_ = false;
};

// Overwrites a regular file's bytes in place and then removes it, so a file
// system that keeps freed blocks readable (FAT, exFAT, ext4 without discard)
// does not keep the plaintext. Returns 0 or the errno of the removal.
int scrubAndRemove(int directory, const QString &name);

// A file from outside the vault, read in bounded pieces; any change to it
// after opening is detected.
class VaultFileSource {
  public:
    static constexpr qint64 kMaximumBytes = 8589934592LL;
    static constexpr qint64 kMaximumRead = 1048576;

    explicit VaultFileSource(const QString &path);
    explicit VaultFileSource(int descriptor);
    ~VaultFileSource();
    VaultFileSource(const VaultFileSource &) = delete;
    VaultFileSource &operator=(const VaultFileSource &) = delete;

    qint64 byteCount() const noexcept { return byteCount_; }
    void validate() const;
    QByteArray read(qint64 offset, qint64 count) const;
    // The same into the caller's buffer of at least `count` bytes.
    void readInto(qint64 offset, qint64 count, unsigned char *out) const;

  private:
    void adopt(int descriptor);
    int descriptor_ = -1;
    struct stat initial_ {};
    qint64 byteCount_ = 0;
};

// Exact transfers: EINTR retried, short transfers and errors are `io`; a
// failed read zeroes the buffer before the error propagates.
QByteArray readFully(int fd, qint64 offset, qint64 count);
void readFully(int fd, qint64 offset, unsigned char *out, std::size_t count);
void writeFully(const char *data, std::size_t size, int fd);
inline void writeFully(const QByteArray &data, int fd) {
    writeFully(data.constData(), std::size_t(data.size()), fd);
}

// Whether the file system under the descriptor is a local one (NFS, SMB/CIFS
// and FUSE are not).
bool isLocalVolume(int fd);

} // namespace tessaron::vault
