#pragma once

// The chat's preparation runs: image imports, text recognition of image items
// and AI summaries of long references. Each run belongs to one conversation
// (at most one per conversation, three in all), is named by a run token that
// every later step compares before it applies anything, reports a status per
// conversation, and is listed in the task log with open and cancel actions.
// Lives beside the chat model as its child; GUI thread only.

#include "chat/attachments/chat_image_input.h"
#include "chat/runs/chat_text_summary.h"
#include "ocr/engines/ocr_line.h"

#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QMimeData;

namespace tessaron {

class ExperienceTasks;
struct LibraryEntry;
class ChatModel;

class ChatPreparationRuns : public QObject {
    Q_OBJECT

  public:
    // Blocking services, run on worker threads; each may throw.
    using ImportImage = std::function<ChatContext(const ChatImageInput &, const std::atomic_bool *)>;
    using RecognizeImage = std::function<OcrLines(const QImage &, const std::atomic_bool *)>;
    // Turns the context item of one imported image into the item that is added;
    // called on the GUI thread, its result may arrive later.
    using Finisher = std::function<QFuture<ChatContext>(const ChatContext &)>;

    // The runs of `chat`, made on first use (a child of the model) with the
    // task log beside its store, unless made with a log before.
    static ChatPreparationRuns &of(ChatModel &chat);
    // With an explicit task log (tests, or a model outside the default folder).
    ChatPreparationRuns(ChatModel &chat, std::shared_ptr<ExperienceTasks> activities);
    ~ChatPreparationRuns() override;

    ChatModel &chat() const { return chat_; }
    const std::shared_ptr<ExperienceTasks> &activities() const { return activities_; }

    // Replaceable services.
    ImportImage importImage;
    RecognizeImage recognizeImage;
    ChatTextSummary::Complete summarizeText;

    // Registry.
    bool hasRecognition(const QUuid &conversation) const { return tokens_.contains(conversation); }
    bool isSummarizing(const QUuid &conversation) const { return summarizing_.contains(conversation); }
    int runCount() const { return int(tasks_.size()); }
    std::optional<QUuid> activity(const QUuid &conversation) const;
    QString recognitionStatus() const;
    std::optional<QString> statusFor(const QUuid &conversation) const;
    bool hasSummary(const QUuid &item) const;

    // Intake.
    void pasteFromClipboard(const QMimeData *mime);
    void addImage(const QList<ChatImageInput> &inputs, Finisher finisher = {});
    bool discussSelectedText(const QString &text, const QString &title);
    // Imports `image` into the current conversation (a new one when none) as
    // one item carrying the image, its recognised text and `reference`.
    void addRecognizedImage(const QImage &image, const std::optional<QJsonObject> &reference);
    // The finisher above: recognition failing for any reason but cancellation leaves the text empty.
    Finisher recognizedImageFinisher(const QImage &image, const std::optional<QJsonObject> &reference);
    // One screenshot of the library: its image file from `libraryFolder`, with
    // the entry's recognised text, title and knowledge link as the item.
    void askAboutLibraryEntry(const LibraryEntry &entry, const QString &libraryFolder);
    static ChatContext libraryEntryContext(const ChatContext &imported, const LibraryEntry &entry);

    // Recognition and summaries.
    void recognizeImageItems(const std::optional<QUuid> &item = std::nullopt);
    static bool isRecognitionCandidate(const ChatContext &item, const std::optional<QUuid> &id);
    void summarizeContext(const QUuid &item);
    void useExcerpt(const QUuid &item);
    void useImagePixels(const QUuid &item);

    // Task center.
    QUuid beginActivity(const QUuid &conversation);
    // Starts again an import of image files, a recognition or a summary that
    // a session's end stopped, from what its task-log entry kept; false when
    // its conversation or item is gone or the run cannot start now.
    bool resumeRun(const QJsonObject &resume);
    void setStatus(const QString &text, const QUuid &conversation);
    void cancelRecognition(const QUuid &conversation, bool announce);
    void cancelAll();
    void finishRun(const QUuid &conversation, const QUuid &token);

  signals:
    void changed();

  private:
    // Keeps in the entry what starting the run again takes.
    void offerAgain(const QUuid &entry, const QUuid &conversation, const QString &run, const std::optional<QUuid> &item,
                    const QStringList &files = {});
    struct Task;
    struct Captured;
    QUuid registerRun(const QUuid &conversation, const QString &status);
    void runImport(std::shared_ptr<Captured> run, QList<ChatImageInput> inputs, Finisher finisher, int index,
                   QList<ChatContext> results);
    void runRecognition(std::shared_ptr<Captured> run, QList<ChatContext> candidates, int index,
                        QList<ChatContext> results, bool truncated);
    void runFailed(std::shared_ptr<Captured> run, const std::exception &error);
    // Waits for the reply save, then checks the run is still wanted; calls `apply` or ends the run.
    void whenCurrent(std::shared_ptr<Captured> run, std::function<void()> apply);
    void onChatChanged();

    ChatModel &chat_;
    std::shared_ptr<ExperienceTasks> activities_;
    QHash<QUuid, QUuid> tokens_;
    QHash<QUuid, std::shared_ptr<Task>> tasks_;
    QHash<QUuid, QUuid> activityIDs_;
    QHash<QUuid, QString> statuses_;
    QSet<QUuid> summarizing_;
    QHash<QUuid, std::shared_ptr<ChatTextSummary::Cache>> summaryCaches_;
    std::optional<QUuid> lastSelected_;
    bool selectionSeen_ = false;
};

} // namespace tessaron
