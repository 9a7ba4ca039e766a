#pragma once

// One import session: the chosen files (at most 20), what became of each,
// and two runs, each one at a time: the preparation run turns every file into
// a note held in memory (with preview files in a private folder), the save
// run writes the prepared notes into the knowledge folder.

#include "knowledge/notes/note_import.h"
#include "tasks/task_log.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tessaron {

class AnalyticsClient;
class ScheduledOcrProvider;

// How import runs are listed in the task log, on the main thread.
namespace NoteImportRuns {
// A running "note-import" entry; `cancel` stops the run, `open` shows the
// knowledge library when the entry is opened.
void begin(ExperienceTasks &log, const QUuid &id, std::function<void()> cancel, std::function<void()> open);
// The run's progress line while its entry is running.
void setDetail(ExperienceTasks &log, const QUuid &id, const QString &detail);
// Done (no error), cancelled (a cancellation) or failed; `outcome` is what
// went wrong, in the words the import window shows (empty otherwise).
void finish(ExperienceTasks &log, const QUuid &id, const std::exception *error, const QString &outcome);
} // namespace NoteImportRuns

// What the save run needs of the knowledge workspace and its window.
struct NoteImportHost {
    // The connected knowledge folder; throws (VaultError::unavailable) without one.
    std::function<QString()> knowledgeRoot;
    // Reloads the knowledge workspace; calls back with its error, if any.
    std::function<void(std::function<void(std::exception_ptr)>)> refresh;
    // After a refresh: clears the workspace search and project, shows every
    // library item and selects this note ("note:<UUID>") when there is one.
    std::function<void(std::optional<QString> noteID)> showImported;
    // Brings the workspace window forward on the knowledge library.
    std::function<void()> showLibrary;
};

class NoteImportModel : public QObject, public std::enable_shared_from_this<NoteImportModel> {
    Q_OBJECT
  public:
    static constexpr int maximumFiles = 20;
    static constexpr qint64 sessionLimit = 200'000'000;

    struct Item {
        QUuid id;
        QString url; // absolute path of the source file
        std::optional<PreparedNoteImport> prepared;
        QString error;
        bool selected = true;
        std::optional<QString> saved; // the written note
        bool duplicate = false;
    };

    // Its runs are listed in `log` and report to `analytics` (none:
    // unrecorded); scanned pages are read by `ocr`.
    static std::shared_ptr<NoteImportModel> make(const QStringList &paths, AnalyticsClient *analytics,
                                                 ExperienceTasks &log, ScheduledOcrProvider &ocr);
    ~NoteImportModel() override;

    const QUuid &id() const { return id_; }
    const QList<Item> &items() const { return items_; }
    std::optional<QUuid> selection() const { return selection_; }
    void setSelection(std::optional<QUuid> selection);
    bool busy() const { return busy_; }
    const QString &progress() const { return progress_; }
    const QString &message() const { return message_; }
    const QString &previewRoot() const { return previewRoot_; }
    std::optional<QString> attachmentRoot() const { return attachmentRoot_; }
    bool running() const { return bool(cancel_); }

    // Once per session: prepares every file, then saves what is ready;
    // `completed` runs after a save that left everything saved and clean.
    void start(NoteImportHost host, std::function<void()> completed);
    void prepare();
    void save();
    // A chosen attachment folder: unsaved items are prepared again against it.
    void chooseAttachmentFolder(const QString &folder);
    // Stops the run under way, if any.
    void cancel();
    // A log-out: stops the run and keeps what it has not saved recorded
    // beside the task log, for the next start (see InterruptedImports).
    void interrupt();
    // Every session of the process.
    static void interruptAll();
    // Removes the document copies that sessions of ended processes left in
    // the runtime folder (a process killed with a sheet open).
    static void sweepStalePreviews();
    // A line for the sheet, such as why it opened by itself.
    void setMessage(const QString &message);

    QString status(const Item &item) const;
    QList<Item> pendingItems() const;
    // Any thread: "recognising page N of M".
    void reportOCRProgress(int page, int pages);

    // Test seams: the PDF worker program and the page recogniser.
    void setPdfWorker(const QString &program) { pdfWorker_ = program; }
    void setRecognizer(std::function<QString(const QImage &)> recognize) { recognize_ = std::move(recognize); }

  signals:
    void changed();

  private:
    NoteImportModel(const QStringList &paths, AnalyticsClient *analytics, ExperienceTasks &log,
                    ScheduledOcrProvider &ocr);
    QUuid beginActivity();
    void finishActivity(const QUuid &activity, const std::exception *error, const QString &outcome = {});
    // What the task center says of a failed run: the first failure it left.
    QString failureOutcome() const;
    void setProgress(const QString &progress);
    void prepareItem(int index, QUuid activity, std::shared_ptr<std::atomic_bool> cancelled);
    void finishPreparation(const QUuid &activity, bool cancelled);
    void saveItem(int index, const QString &root, QUuid activity, std::shared_ptr<std::atomic_bool> cancelled);
    void finishSaveLoop(QUuid activity, bool cancelled);
    void finishSave(bool refreshed, const QUuid &activity, bool cancelled);

    static QList<NoteImportModel *> &liveSessions();
    void keepRecord();
    void dropRecord();

    QUuid id_ = QUuid::createUuid();
    // The item the preparation reads now.
    QUuid preparing_;
    bool interrupted_ = false;
    QList<Item> items_;
    std::optional<QUuid> selection_;
    bool busy_ = false;
    QString progress_;
    QString message_;
    std::shared_ptr<std::atomic_bool> cancel_;
    // The task-log entry of the run under way.
    std::optional<QUuid> activity_;
    // A preparation's entry handed to the save that follows it at once.
    std::optional<QUuid> carriedActivity_;
    ExperienceTasks *log_;
    ScheduledOcrProvider *ocr_;
    AnalyticsClient *analytics_;
    NoteImportHost host_;
    std::function<void()> autoCommit_;
    std::function<void()> completed_;
    bool started_ = false;
    std::optional<QString> attachmentRoot_;
    QString recordPath_;
    QString previewRoot_;
    QString pdfWorker_;
    std::function<QString(const QImage &)> recognize_;
};

} // namespace tessaron
