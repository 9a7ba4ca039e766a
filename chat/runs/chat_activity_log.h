#pragma once

// Where the chat lists its long work (file imports, image imports, text
// recognition, summaries) for the task center. The task log lives in a later
// layer; the application installs a factory at launch. Without one, entries
// are kept in memory only. Main thread only.

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tessaron {

class ChatActivityLog {
  public:
    virtual ~ChatActivityLog() = default;
    // Inserts a running entry of `kind` in phase preparing (its source the
    // conversation, when given) with its cancel and open actions, and saves.
    virtual QUuid begin(const QString &kind, const std::optional<QUuid> &conversation, std::function<void()> cancel,
                        std::function<void()> open) = 0;
    // The entry still runs (it has a cancel action).
    virtual bool isRunning(const QUuid &id) const = 0;
    virtual void setDetail(const QUuid &id, const QString &text) = 0;
    // Done without error, cancelled for a cancellation, failed otherwise; no
    // effect on an entry that no longer runs.
    virtual void finish(const QUuid &id, const std::exception *error) = 0;
};

// The log of a chat model whose store is in `storeDirectory`.
using ChatActivityLogFactory = std::function<std::shared_ptr<ChatActivityLog>(const QString &storeDirectory)>;
void setChatActivityLogFactory(ChatActivityLogFactory factory);
std::shared_ptr<ChatActivityLog> makeChatActivityLog(const QString &storeDirectory);

// Shows the workspace window on the chat page (entries' open action); tests may replace it.
void openChatPage();

// The in-memory log: the default, and what tests read.
class MemoryChatActivityLog : public ChatActivityLog {
  public:
    struct Entry {
        QUuid id;
        QString kind;
        QString state = QStringLiteral("running");
        std::optional<QUuid> conversation;
        QString detail;
        QString failure;
        int finishCalls = 0;
    };
    QUuid begin(const QString &kind, const std::optional<QUuid> &conversation, std::function<void()> cancel,
                std::function<void()> open) override;
    bool isRunning(const QUuid &id) const override;
    void setDetail(const QUuid &id, const QString &text) override;
    void finish(const QUuid &id, const std::exception *error) override;

    // Runs an entry's actions as the task center would.
    void cancel(const QUuid &id);
    void open(const QUuid &id);
    const Entry *entry(const QUuid &id) const;
    const std::vector<Entry> &entries() const { return entries_; } // newest first

  private:
    Entry *find(const QUuid &id);
    std::vector<Entry> entries_;
    QHash<QUuid, std::function<void()>> cancellations_;
    QHash<QUuid, std::function<void()>> openers_;
};

} // namespace tessaron
