#pragma once

// The model behind the chat's file picker: the files found among the chosen
// files and folders, the ones the user ticked, and the import run that reads
// them off the GUI thread (text files as text; PDFs, Word, Office and
// OpenDocument files through the sandboxed document converter, with text
// recognition of PDF pages that need it) and hands all contexts at once to the chat
// model for the composer session the picker was opened for. The run is listed
// in the task log as a cancellable "chat-import" entry.

#include "chat/store/chat_records.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tessaron {

class ExperienceTasks;
class ChatModel;

// What the document converter gives back for a document.
struct ChatDocumentOutput {
    struct Page {
        int index = 0; // 0-based
        QString markdown;
        bool needsOCR = false;
    };
    QString markdown;
    QList<Page> pages;
    bool usedOCR = false;
};

// Blocking conversion of document bytes with recognition of the pages that need
// it; `progress` (page, count) before each recognised page. The application's
// (the converter lives in a later layer); without one documents fail as
// unreadable.
using ChatDocumentPreparer =
    std::function<ChatDocumentOutput(const QByteArray &data, const QString &extension,
                                     const std::function<void(int, int)> &progress, const std::atomic_bool *cancelled)>;

class ChatAttachmentImport : public QObject {
    Q_OBJECT

  public:
    using Progress = std::function<void(int, int)>;
    // Blocking (a worker thread): one file to a context item.
    using Reader = std::function<ChatContext(const QString &path, const Progress &, const std::atomic_bool *)>;

    static const QSet<QString> &acceptedExtensions();
    // The extensions read through the document converter (the rest are text).
    static const QSet<QString> &convertedExtensions();
    static constexpr qint64 fileLimit = 10'000'000;

    // The accepted regular files directly inside `folder` among its first 500
    // entries, sorted by name as a file browser does. Throws ChatAttachmentError::unreadable.
    static QStringList chatAttachmentFiles(const QString &folder);

    // What the composer's file command makes of the chosen paths: folders
    // replaced by their files, duplicates dropped; all files ticked when no
    // folder was chosen and they fit the free slots. Documents go through `prepare`.
    ChatAttachmentImport(ChatModel &chat, const QStringList &chosen, ChatDocumentPreparer prepare,
                         QObject *parent = nullptr);
    ~ChatAttachmentImport() override;

    const QUuid &id() const { return id_; }
    const QStringList &files() const { return files_; }
    const QUuid &session() const { return session_; }
    int capacity() const { return capacity_; }
    const QSet<QString> &selected() const { return selected_; }
    void setSelected(const QString &path, bool on);
    bool busy() const { return busy_; }
    const QString &message() const { return message_; }
    bool active() const { return active_; }
    void deactivate() { active_ = false; }
    std::optional<QUuid> activity() const { return activity_; }

    // Starts a run when allowed; `completion` runs once the contexts are in the composer.
    void start(ChatModel &chat, std::function<void()> completion);
    void cancel();
    // Starts again, in its conversation, an import a session's end stopped,
    // from what its task-log entry kept (its files, all ticked); the run
    // lives beside the chat until it ends. False when nothing can start.
    static bool resume(ChatModel &chat, const QJsonObject &resume, ChatDocumentPreparer prepare);

    Reader read;
    // Brings the chat page forward when the run's task entry is opened.
    std::function<void()> showChat;

    // The default reader and its pieces.
    static ChatContext readChatAttachment(const QString &path, const ChatDocumentPreparer &prepare,
                                          const Progress &progress, const std::atomic_bool *cancelled);
    // Throws ChatAttachmentError (unsupported, unreadable, tooLarge) or OperationCancelled.
    static QByteArray readChatAttachmentData(const QString &path, const std::atomic_bool *cancelled = nullptr);
    static ChatContext makeTextAttachmentContext(const QString &path, const QByteArray &data);
    static ChatContext makeDocumentAttachmentContext(const QString &path, const ChatDocumentOutput &output);

  signals:
    void changed();

  private:
    void setMessage(const QString &text);
    struct Run;
    void step(const std::shared_ptr<Run> &run, int index);
    void fail(const std::shared_ptr<Run> &run, const std::exception &error);
    void end();

    QUuid id_ = QUuid::createUuid();
    QStringList files_;
    QUuid session_;
    int capacity_ = 0;
    QSet<QString> selected_;
    bool busy_ = false;
    QString message_;
    std::shared_ptr<ExperienceTasks> ledger_;
    std::optional<QUuid> activity_;
    bool active_ = true;
    QUuid generation_ = QUuid::createUuid();
    std::shared_ptr<Run> run_; // the running import
};

} // namespace tessaron
