#pragma once

#include <QByteArray>
#include <QString>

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

  private:
    int openChecked(const QString &name, qint64 limit, bool exact, struct stat *st) const;
    int fd_ = -1;
};

// A large item written into a ".write-" temporary and named in one atomic step.
class VaultStreamWriter {
  public:
    explicit VaultStreamWriter(int directory);
    ~VaultStreamWriter();
    VaultStreamWriter(const VaultStreamWriter &) = delete;
    VaultStreamWriter &operator=(const VaultStreamWriter &) = delete;

    int descriptor() const noexcept { return descriptor_; }
    const QString &temporary() const noexcept { return temporary_; }
    void commit(const QString &name, bool replace);

  private:
    int directory_ = -1;
    int descriptor_ = -1;
    QString temporary_;
};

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
