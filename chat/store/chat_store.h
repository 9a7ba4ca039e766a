#pragma once

// All chat conversations of one folder: "conversations.json", its last-good
// copy, the "Recovery" snapshots and the "blobs" folder. Every file operation
// of a folder runs on that folder's one writer queue, in submission order.
// The blocking forms wait for the queue and are for worker threads and the
// queue itself; the interface uses the asynchronous forms.

#include "chat/store/chat_blob_store.h"
#include "chat/store/chat_records.h"

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tessaron {

namespace core {
class SerialQueue;
}

inline constexpr qint64 kChatFileLimit = 25'000'000;
inline constexpr int kChatConversationLimit = 100;
inline constexpr int kChatTurnLimit = 100;

struct ChatLoadResult {
    QList<ChatConversation> conversations;
    int isolatedCount = 0;
    std::optional<QString> archive; // the snapshot folder made by the load or restore
};

struct ChatBackupSummary {
    int count = 0;
    std::optional<QDateTime> date;
};

struct ChatEncodedConversations {
    QByteArray bytes;
    QMap<QString, QString> sources;   // digest -> retained text
    QMap<QString, QByteArray> images; // digest -> image bytes
};

class ChatStore {
  public:
    using WriteFunction = std::function<void(const QByteArray &, const QString &)>;

    explicit ChatStore(const QString &directory, WriteFunction write = &writeFileAtomically);

    // "Corvane/chat" in the application-support folder.
    static QString defaultDirectory();

    const QString &file() const { return file_; }
    const QString &backupFile() const { return backupFile_; }
    const QString &recoveryDirectory() const { return recoveryDirectory_; }
    const ChatBlobStore &blobs() const { return blobs_; }

    ChatLoadResult load() const;
    void save(const QList<ChatConversation> &conversations) const;
    qint64 attachmentBytes() const;
    std::optional<qint64> conversationFileSize() const; // no queue
    ChatLoadResult restore(bool fromBackup) const;
    std::optional<ChatBackupSummary> backupSummary() const;
    bool lastGoodMatches() const;
    QString recoverySnapshot() const;

    // Queued without blocking the caller; results arrive in submission order.
    QFuture<ChatLoadResult> loadAsync() const;
    QFuture<void> saveAsync(const QList<ChatConversation> &conversations) const;
    QFuture<ChatLoadResult> restoreAsync(bool fromBackup) const;
    QFuture<std::optional<ChatBackupSummary>> backupSummaryAsync() const;
    QFuture<bool> lastGoodMatchesAsync() const;
    QFuture<qint64> attachmentBytesAsync() const;

    // A blob written ahead of the conversation that will name it (an
    // attachment being imported) is held here, so that saves in between
    // never prune it. Holds are counted per digest.
    void holdBlob(const QString &digest) const;
    void releaseBlob(const QString &digest) const;
    // Holds the digest, then writes the blob on the queue.
    QFuture<QString> putPendingBlob(const QByteArray &bytes) const;

    // Waits until everything queued so far is written (the application's last step before it quits).
    void waitForIdle() const;

    QByteArray readFile(const QString &path) const;
    struct Decoded {
        QList<ChatConversation> conversations;
        int isolatedCount = 0;
    };
    Decoded decode(const QByteArray &bytes) const;
    // Checks the limits and encodes; throws ChatError.
    static ChatEncodedConversations encode(const QList<ChatConversation> &conversations);

    struct Writer;

  private:
    template <typename F> auto onQueue(F &&work) const;
    void saveBody(const QList<ChatConversation> &conversations) const;
    ChatLoadResult loadBody() const;
    ChatLoadResult restoreBody(bool fromBackup) const;

    std::shared_ptr<Writer> writer_;
    QString directory_, file_, backupFile_, recoveryDirectory_;
    ChatBlobStore blobs_;
    WriteFunction write_;
};

} // namespace tessaron
