#pragma once

// Content-addressed payloads of the chat (image bytes, long source texts):
// one file "<sha256>.blob" per distinct content in the chat folder's "blobs".
// Every read re-checks the digest; links and non-regular files are refused.

#include <QByteArray>
#include <QSet>
#include <QString>

#include <memory>

namespace tessaron {

inline constexpr qint64 kChatBlobLimit = 25'000'000;

// Writes through ".chat-write-<UUID>" in the target's folder (exclusive, 0600,
// fsync, rename). Throws core::FileError with errno.
void writeFileAtomically(const QByteArray &data, const QString &path);

class ChatBlobStore {
  public:
    explicit ChatBlobStore(const QString &directory, qint64 cacheLimit = 64 * 1024 * 1024);

    const QString &directory() const { return directory_; }
    static bool isValidName(const QString &name);

    // True when a new file was written; false when a verified copy existed.
    bool put(const QByteArray &data, const QString &digest) const;
    QByteArray read(const QString &digest, qint64 limit) const;
    void synchronizeDirectory() const;
    // Deletes every blob whose name is not kept.
    void prune(const QSet<QString> &keeping) const;
    // Copies every blob into `root`/blobs.
    void copyAll(const QString &root) const;

    struct Cache;

  private:
    QString directory_;
    std::shared_ptr<Cache> verified_;
};

} // namespace tessaron
