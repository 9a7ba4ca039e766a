#pragma once

// The chat's one main-thread model: the stored conversations, the composer of
// the current one (question, context items, skill), the reply in progress and
// the hand-off to the chat store. Store work runs on the store's writer queue
// and replies on worker threads; the GUI thread never waits for either.

#include "ai/ai_client.h"
#include "chat/store/chat_store.h"
#include "chat/transport/chat_request.h"
#include "chat/transport/chat_stream.h"

#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tessaron {

class ScheduledOcrProvider;

class ChatModel : public QObject {
    Q_OBJECT

  public:
    using StreamService = std::function<QString(const ChatRequest &, const ChatTextCallback &, const AICancelCheck &)>;

    // Loads the store in the background; `loaded()` follows. Replies take the
    // provider settings and key of `ai`; `ocr` reads the images put in the context.
    ChatModel(const ChatStore &store, AIClientSource ai, ScheduledOcrProvider &ocr, QObject *parent = nullptr);
    ~ChatModel() override;

    // Published state (read on the GUI thread).
    const QList<ChatConversation> &conversations() const { return conversations_; }
    std::optional<QUuid> selectedID() const { return selectedID_; }
    const ChatConversation *selectedConversation() const;
    const QString &draft() const { return draft_; }
    const QList<ChatContext> &context() const { return context_; }
    const std::optional<TaskSkill> &selectedSkill() const { return selectedSkill_; }
    bool busy() const { return busy_; }
    std::optional<QUuid> runningID() const { return runningID_; }
    ChatReplyPhase replyPhase() const { return replyPhase_; }
    QString status() const { return status_; }
    bool readOnly() const { return readOnly_; }
    bool loading() const { return loading_; }
    bool savingReply() const { return savingReply_; }
    bool savingDraft() const { return savingDraft_; }
    qint64 storageBytes() const { return storageBytes_; }
    qint64 attachmentBytes() const { return attachmentBytes_; }
    const std::optional<ChatBackupSummary> &recoveryBackup() const { return recoveryBackup_; }
    const std::optional<QString> &recoveryArchive() const { return recoveryArchive_; }
    const QString &storageNotice() const { return storageNotice_; }
    const ChatStore &store() const { return store_; }
    ScheduledOcrProvider &ocr() const { return ocr_; }
    QUuid attachmentSession() const { return attachmentSession_; }
    // A preparation run (image import, recognition, summary) exists for the current conversation.
    bool preparingContext() const { return selectedID_ && preparationRunning && preparationRunning(*selectedID_); }
    bool showKnowledgePicker() const { return showKnowledgePicker_; }
    void setShowKnowledgePicker(bool show);
    bool canSend() const;
    bool storageNearLimit() const;

    // Composer.
    // The most user-perceived characters a question may have.
    static constexpr int questionLimit = 12'000;
    void setDraft(const QString &text);
    void setStatus(const QString &text);
    // Says why text was not pasted: with it the question would have had `characters`.
    void refusePaste(qint64 characters);
    // Adds context items (at most three in all); false with a status when they do not fit.
    bool addContext(const QList<ChatContext> &items);
    void removeContext(const QUuid &id);
    // Adds picked items to the composer and saves it; refused (false, with a
    // status) when read-only, chosen for another composer session, more than
    // three in all, or an item is empty without a valid image or over 8000 characters.
    bool addAttachments(const QList<ChatContext> &items, const std::optional<QUuid> &session = std::nullopt);
    // Replaces the composer's items without a save (preparation runs merge their stored result).
    void setContext(const QList<ChatContext> &items);
    // Stores `conversation` in front of the list and makes it current, keeping
    // the composer (a new chat that receives images); false when not written.
    bool adoptNewConversation(const ChatConversation &conversation);
    // Puts the skill (or none) on the current conversation with its starter as
    // the draft when the draft is blank or still the previous starter; false
    // (and nothing changed) when read-only, invalid or not saved.
    bool selectSkill(const std::optional<TaskSkill> &skill);

    // Conversations. A switch asked for while a reply or draft is being saved
    // runs once that save has ended (the last request wins) and is dropped
    // when the save failed.
    void select(const std::optional<QUuid> &id);
    void deleteConversation(const QUuid &id);
    // A new chat over one to three knowledge sources with a prepared question;
    // false with the input-limit status when they do not fit.
    bool discuss(const QList<ChatContext> &sources, const QString &prompt);
    // A new chat about an image (image editor, pins, capture hand-over): the
    // question, or the image starter, and the image as the draft's context.
    void askAboutImage(const QImage &image, const std::optional<QString> &question = std::nullopt,
                       const std::optional<QJsonObject> &reference = std::nullopt);
    // True when the item may join a draft: text of at most 8000 characters,
    // or blank text with a storable image whose digest matches its bytes.
    static bool isAcceptableContext(const ChatContext &item);

    // The conversation as one Markdown document with its images inline as data URLs.
    static QString exportTranscript(const ChatConversation &conversation);
    // Writes the current conversation's transcript to `path`; a failure goes to the status.
    bool exportConversation(const QString &path);

    // Sending and replies.
    void sendTurn();
    void retryLastTurn();
    void regenerate() { retryLastTurn(); }
    // False for a turn whose failure the same request cannot mend (a refused
    // key, a model the service lacks or the key may not use, a request longer
    // than the model takes): it offers no Regenerate.
    bool canRegenerate(const QUuid &turn) const { return !unmendable_.contains(turn); }
    void stopReply();
    // Stops the reply and waits for queued writes (the quit flow's last call).
    void cancelAll();

    // Persistence. `savePendingChanges` queues the composer's write and answers
    // whether the chat may be left; the write itself finishes on the store's queue.
    bool savePendingChanges();
    void scheduleDraftSave();
    void reloadFromStore();
    bool resolveStorageRecovery(bool useBackup);
    std::optional<QList<ChatConversation>> conversationsWithComposer();
    QString composerTitle() const;
    // Adopts the list now and writes it on the store's queue; false when a
    // reply save runs. A failed write shows its reason in the status.
    bool commit(const QList<ChatConversation> &list, std::function<void(bool)> stored = {});
    // Calls `resume` once no reply save is being written (at once when none is).
    void waitForReplyPersistence(std::function<void()> resume);

    // Replaceable services (tests put loopback or fake agents behind them).
    std::function<AIClientSnapshot()> snapshotClient;
    StreamService stream;
    // The service to which the user allowed sending images (its display name);
    // approval lapses as soon as the AI settings name another service.
    const std::optional<QString> &approvedImageClient() const { return approvedImageClient_; }
    void setApprovedImageClient(const std::optional<QString> &client);
    bool imagesApprovedForService() const;
    // Some draft item goes as pixels.
    bool draftNeedsVision() const;
    // The draft, or else a retry of the failed last turn, would send pixels.
    bool needsVision() const;
    // Installed by the preparation runs: whether a run exists for a conversation, and cancelling all at quit.
    std::function<bool(const QUuid &)> preparationRunning;
    std::function<void()> cancelPreparations;

    static QString serviceLabel(const AIClientSnapshot &snapshot);

  signals:
    void changed();
    // The answer of a running reply grew (cheaper than `changed` for the transcript).
    void answerUpdated(const QUuid &conversation, const QUuid &turn);
    void loaded();

  protected:
    // Answers a stored pending turn (the send and retry paths call it once the turn is on disk).
    void startReply(const QUuid &conversation, const QUuid &turn, const AIClientSnapshot &snapshot, bool resume);

  private:
    struct Run;
    void applyLoadResult(const ChatLoadResult &result);
    void persistReply(const QList<ChatConversation> &list, std::function<void(bool)> done);
    void outcome(const QUuid &conversation, const QUuid &turn, const std::function<void(ChatTurn &)> &change);
    void refreshByteCounts();
    void setSavingReply(bool saving);
    void loadComposer(const std::optional<QUuid> &target);
    void resumeSelection();

    ChatStore store_;
    ScheduledOcrProvider &ocr_;
    QList<ChatConversation> conversations_;
    std::optional<QUuid> selectedID_;
    QString draft_;
    QList<ChatContext> context_;
    std::optional<TaskSkill> selectedSkill_;
    QUuid attachmentSession_ = QUuid::createUuid();
    bool showKnowledgePicker_ = false;
    std::optional<QString> approvedImageClient_;
    bool busy_ = false;
    std::optional<QUuid> runningID_;
    ChatReplyPhase replyPhase_ = ChatReplyPhase::connecting;
    QString status_;
    bool readOnly_ = false;
    bool loading_ = true;
    std::optional<ChatBackupSummary> recoveryBackup_;
    std::optional<QString> recoveryArchive_;
    QString storageNotice_;
    QUuid token_ = QUuid::createUuid();
    std::shared_ptr<Run> run_;
    bool switching_ = false;
    std::optional<std::optional<QUuid>> pendingSelection_;
    bool savedSnapshotVerified_ = false;
    QList<ChatConversation> savedConversations_;
    qint64 writeRevision_ = 0;
    bool savingDraft_ = false;
    bool savingReply_ = false;
    QList<std::function<void()>> persistenceWaiters_;
    qint64 storageBytes_ = 0;
    qint64 attachmentBytes_ = 0;
    QTimer draftTimer_;
    QSet<QUuid> unmendable_;
    bool retryWaitShown_ = false;
};

} // namespace tessaron
