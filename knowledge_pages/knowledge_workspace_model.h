#pragma once

// The one main-thread model of the knowledge side of the workspace: the
// knowledge folder's notes merged into the workspace store's items, the search
// index over them, the capture inbox and its trash, collection and background
// recognition of captures, and the note open in the workspace's note editor.

#include "knowledge/search/knowledge_search_index.h"
#include "core/serial_queue.h"
#include "knowledge/store/workspace_snapshot.h"

#include <QFuture>
#include <QImage>
#include <QPromise>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tessaron {

class KnowledgeWorkspaceStore;
class KnownFolderMount;
class NoteEditorModel;
class NoteLibraryScanner;
struct NoteItemFields;
class ScheduledOcrProvider;
class VaultConnection;
struct NoteLibraryScan;

namespace platform {
class DirectoryWatcher;
}

// The image document, piece and region a capture was taken from.
struct ImageReference {
    QUuid projectID;
    QUuid pieceID;
    QUuid regionID;
};

// What the note editor side provides; the application fills it in when it makes the model.
// Each may be empty: the matching operation then reports the folder as
// unavailable (opening, creating) or does nothing (formatting).
struct NoteEditorHooks {
    // Opens the note at `path` with the edit-recovery folder; the future
    // carries the editor (owned by the model from then on) or the failure.
    std::function<QFuture<std::shared_ptr<NoteEditorModel>>(const QString &path, const QString &recoveryFolder)> open;
    // A new, not yet written note; throws on failure.
    std::function<std::shared_ptr<NoteEditorModel>(const QString &recoveryFolder)> create;
    // The formatting queue: the editor it holds for a note, and adding one.
    std::function<std::shared_ptr<NoteEditorModel>(const QString &path)> formattingEntry;
    std::function<void(const std::shared_ptr<NoteEditorModel> &editor)> enqueueFormatting;
};

// What the window side does when the model shows something: the capture-note
// editor of an inbox item (item, first image's PNG and bitmap, empty for a
// text-only item), and the knowledge library page with a note selected (the
// note's item id, or null) once the current page agreed to be left.
struct KnowledgePresentationHooks {
    std::function<void(const KnowledgeDraft &draft, const QByteArray &png, const QImage &image)> editCapture;
    std::function<void(std::function<void(bool mayLeave)> done)> prepareToLeave;
    std::function<void(const std::optional<QUuid> &selectedNote)> showLibrary;
    // Transient notice and error alert (the feedback panel and a modal alert when empty).
    std::function<void(const QString &message)> notice;
    std::function<void(const QString &title, const QString &description)> alert;
};

class KnowledgeWorkspaceModel : public QObject {
    Q_OBJECT
  public:
    enum class CaptureManagement { trash, skip, returnToInbox };

    // The model over the workspace folder `directory` ("Corvane/workspace"
    // for the application) and the knowledge folder of `connection` (none:
    // notes cannot be opened or made); `ocr` recognises collected images in
    // the background. Automatic work runs while `automaticWorkAllowed` says
    // (none: while the application is active); whoever makes that answer
    // change calls scheduleAutomaticRefresh(). `mountTable` gives the
    // system's mount table (none: this process's), by which a knowledge
    // folder whose drive is gone is told apart from an empty one.
    KnowledgeWorkspaceModel(const QString &directory, ScheduledOcrProvider &ocr, VaultConnection *connection = nullptr,
                            std::function<bool()> automaticWorkAllowed = {},
                            std::function<QByteArray()> mountTable = {}, QObject *parent = nullptr);
    ~KnowledgeWorkspaceModel() override;

    // Subscribes to the folder and activation, watches the folder,
    // refreshes once and recognises pending inbox items. Runs once.
    void start();
    bool started() const { return started_; }

    // Busy states read by the quit gate and the workspace window.
    bool managingCaptures = false;
    // Raised by each caller of collectCapture before it starts; lowered by
    // collectCapture when it ends, on every path.
    int collecting = 0;
    NoteEditorModel *noteEditor = nullptr;
    // Raised by every note opening and every close of the editor, so an
    // opening overtaken by a newer one is dropped.
    qint64 noteOpenGeneration = 0;
    QString status;

    // Published state.
    const WorkspaceSnapshot &snapshot() const { return snapshot_; }
    // A snapshot was read from the store and published; until then the
    // published one is the empty default, whose counts mean nothing.
    bool hasSnapshot() const { return hasSnapshot_; }
    const KnowledgeSearchIndex &searchIndex() const { return searchIndex_; }
    qint64 noteListRevision() const { return noteListRevision_; }
    const QString &libraryNotice() const { return libraryNotice_; }
    bool hasLibraryReadIssues() const { return hasLibraryReadIssues_; }
    // The last scan stopped at its note bound: only part of the folder is listed and searched.
    bool isLibraryLimited() const { return libraryLimited_; }
    // Of a limited folder: how many notes the index leaves out (at least, when the listing stopped too).
    qsizetype libraryLeftOut() const { return libraryLeftOut_; }
    bool libraryLeftOutAtLeast() const { return libraryLeftOutAtLeast_; }
    // The paths of the notes the index holds (for a search of the rest of the folder).
    QSet<QString> indexedNotePaths() const;
    // The knowledge folder itself could not be read at the last refresh;
    // `libraryNotice` then says why.
    bool isLibraryFolderFailed() const { return libraryFolderFailed_; }
    const std::optional<QString> &legacySnapshotPath() const { return legacySnapshotPath_; }
    bool canRestoreIndex() const { return canRestoreIndex_; }
    bool isRecognizing(const QUuid &id) const { return recognizing_.contains(id); }
    bool watchingFolder() const { return bool(watcher_); }
    // The folder's watch, when there is one (tests: whether it polls, and how often).
    platform::DirectoryWatcher *folderWatcher() const { return watcher_.get(); }

    KnowledgeWorkspaceStore &store() { return *store_; }
    // The store's serial queue: every store call of every caller goes through it.
    core::SerialQueue &storeQueue() { return *storeQueue_; }
    // Runs `work` with the store on its queue.
    template <typename F> auto withStore(F &&work) -> QFuture<std::invoke_result_t<F, KnowledgeWorkspaceStore &>>;
    VaultConnection *connection() const { return connection_; }
    QString workspaceDirectory() const { return directory_; }
    QString noteEditsDirectory() const; // "note-edits" in the workspace folder

    // Sets `status` and tells the pages.
    void setStatus(const QString &text);
    // Publishes an editor (or none) as the open note.
    void setNoteEditor(std::shared_ptr<NoteEditorModel> editor);

    // Refreshes one after another in request order; fails only when the
    // store cannot be loaded. `activityOnly` is for activity records.
    QFuture<void> refresh(bool activityOnly = false);
    // For a page coming into view: a full refresh still under way that was
    // asked for since the folder last changed serves as this one.
    QFuture<void> refreshUnlessUnderway();
    // The folder may have changed: mark it and schedule the automatic rescan.
    void markLibraryChanged();
    void scheduleAutomaticRefresh();

    // Notes and answers.
    void openNote(const QString &path, bool format);
    QFuture<void> newNote();
    QFuture<void> restoreIndexBackup();
    void openCapture(const KnowledgeDraft &draft);
    void remove(const KnowledgeDraft &draft);
    void record(ActivityEvent::Kind kind, const QString &title);
    QFuture<void> setCaptureState(const KnowledgeDraft &draft, KnowledgeDraft::State state);
    QFuture<void> restoreHiddenNotes();

    // The capture inbox and its trash; a second call while one runs is refused.
    QFuture<bool> updateCaptures(const QSet<QUuid> &ids, CaptureManagement action);
    QFuture<void> restoreCapture(const QUuid &id, std::optional<ReferenceDate> expectedDeletedAt = std::nullopt);
    QFuture<void> deleteCapturesPermanently(const QSet<QUuid> &ids);

    // What a caller may add to a collection: the item's title (else the
    // screenshot prefix and date), the notice shown on success and the
    // failure alert's title (else the general ones), and a call with the
    // stored item once the workspace shows it.
    struct CollectOptions {
        QString title;
        QString notice;
        QString failureTitle;
        std::function<void(const KnowledgeDraft &)> collected;
    };
    // A captured image into the inbox; the caller has raised `collecting`.
    QFuture<void> collectCapture(const QImage &image, ReferenceDate date, const QString &source,
                                 const std::optional<QString> &recognizedText, const std::optional<QString> &rawText,
                                 const QString &intent, const std::optional<ImageReference> &reference,
                                 const CollectOptions &options = {});
    // Raises `collecting` and collects.
    QFuture<void> beginCollecting(const QImage &image, ReferenceDate date, const QString &source,
                                  const std::optional<QString> &recognizedText = std::nullopt,
                                  const std::optional<QString> &rawText = std::nullopt, const QString &intent = {},
                                  const std::optional<ImageReference> &reference = std::nullopt,
                                  const CollectOptions &options = {});

    // Background recognition of an item's pages (page 0 and all pages for a
    // whole item; one page for a retry).
    void recognize(const QUuid &id, int page = 0, bool allPages = true);

    // Seams installed by the application.
    void setNoteEditorHooks(NoteEditorHooks hooks) { noteHooks_ = std::move(hooks); }
    void setPresentationHooks(KnowledgePresentationHooks hooks) { presentation_ = std::move(hooks); }
    const NoteEditorHooks &noteEditorHooks() const { return noteHooks_; }
    const KnowledgePresentationHooks &presentationHooks() const { return presentation_; }
    // The formatting queue's callbacks: a job ended; a job's note is to be shown.
    void formattingCompleted();

    // Tests: the delay of the automatic rescan, and the application-active
    // and power inputs the default predicate reads.
    void setAutomaticRefreshDelay(int milliseconds) { automaticDelay_ = milliseconds; }
    void applicationBecameActive();

  signals:
    // The snapshot (and, when its items changed, the search index) changed.
    void snapshotChanged();
    void statusChanged();
    // Library notice, read issues, legacy file, index recovery.
    void libraryStateChanged();
    void noteEditorChanged();
    // `collecting`, `managingCaptures` or the recognising set changed.
    void busyChanged();

  private:
    using Done = std::function<void(std::exception_ptr)>;
    void reload(bool activityOnly, Done done);
    // Publishes the notes the last launch listed for `root`, once per folder;
    // the future ends when they are published or there are none.
    std::optional<QFuture<void>> showSavedListing(const QString &root, const WorkspaceSnapshot &loaded);
    void commit(WorkspaceSnapshot snapshot, std::function<void()> done);
    void applyLibraryFailure(const QString &description, WorkspaceSnapshot &snapshot);
    void publishLibraryState(bool hasIssues, const QString &notice, bool limited = false, bool folderFailed = false,
                             qsizetype leftOut = 0, bool leftOutAtLeast = false);
    void restartDirectoryMonitor();
    std::function<void()> folderChangeHandler(const QString &root);
    // A folder that failed is scanned again after every walk of it until it is back.
    void awaitFolderReturn();
    // A polled folder is polled often while automatic work is allowed, rarely otherwise.
    void adjustFolderPolling();
    void runAutomaticRefresh();
    void finishAutomaticRefresh(bool refreshed);
    bool automaticWorkAllowed() const;
    void runRecognition(const QUuid &id, int page, bool allPages);
    void finishCollecting();
    void reportCollectFailure(std::exception_ptr error, const QString &title = {});
    void recognizePages(const QUuid &id, QList<int> pages, std::shared_ptr<KnowledgeDraft> item,
                        QList<KnowledgeImageRecognition> records);
    void finishRecognitionRun(const QUuid &id, QList<KnowledgeImageRecognition> records);
    void endRecognition(const QUuid &id);
    void setManagingCaptures(bool value);

    QString directory_;
    ScheduledOcrProvider &ocr_;
    std::unique_ptr<KnowledgeWorkspaceStore> store_;
    std::unique_ptr<core::SerialQueue> storeQueue_;
    std::unique_ptr<NoteLibraryScanner> scanner_;
    // The fields each note gave its item at the last scan (scan queue only).
    std::unique_ptr<QHash<QString, NoteItemFields>> noteItems_;
    std::unique_ptr<core::SerialQueue> scanQueue_;
    // The folder and digest of the saved listing (scan queue only).
    struct ListingState {
        std::optional<QString> root;
        quint64 digest = 0;
    };
    std::unique_ptr<ListingState> listing_;
    std::optional<QString> listedRoot_;
    bool monitorPending_ = false;
    VaultConnection *connection_ = nullptr;
    std::function<bool()> automaticWorkAllowed_;
    std::function<QByteArray()> mountTable_;
    // The mount the folder's notes were last found on (scan queue only).
    std::unique_ptr<KnownFolderMount> knownMount_;
    std::unique_ptr<platform::DirectoryWatcher> watcher_;
    std::shared_ptr<NoteEditorModel> ownedEditor_;
    NoteEditorHooks noteHooks_;
    KnowledgePresentationHooks presentation_;

    WorkspaceSnapshot snapshot_;
    KnowledgeSearchIndex searchIndex_;
    qint64 noteListRevision_ = 0;
    QString libraryNotice_;
    bool hasLibraryReadIssues_ = false;
    bool libraryLimited_ = false;
    qsizetype libraryLeftOut_ = 0;
    bool libraryLeftOutAtLeast_ = false;
    bool libraryFolderFailed_ = false;
    std::optional<QString> legacySnapshotPath_;
    bool canRestoreIndex_ = false;
    QSet<QUuid> recognizing_;
    bool started_ = false;

    // Refreshes run one after another. Each wait on one gets a future of its
    // own: Qt runs only the last continuation attached to a future, so a
    // future handed out twice, or continued here and by a caller, loses one.
    QFuture<void> awaitRefresh(qint64 generation);
    void finishRefresh(qint64 generation, std::exception_ptr error);
    bool refreshUnderway_ = false;
    std::deque<std::function<void()>> queuedRefreshes_;
    std::map<qint64, std::vector<std::shared_ptr<QPromise<void>>>> refreshWaiters_;
    qint64 finishedRefreshGeneration_ = 0;
    bool hasSnapshot_ = false;
    struct FullRefresh {
        qint64 generation = 0;
        qint64 change = 0;
    };
    std::optional<FullRefresh> fullRefresh_;
    qint64 refreshGeneration_ = 0;
    bool automaticRefreshScheduled_ = false;
    qint64 automaticRefreshToken_ = 0;
    int automaticDelay_ = 350;
    qint64 libraryChange_ = 0;
    bool needsLibraryRefresh_ = true;
};

template <typename F>
auto KnowledgeWorkspaceModel::withStore(F &&work) -> QFuture<std::invoke_result_t<F, KnowledgeWorkspaceStore &>> {
    KnowledgeWorkspaceStore *store = store_.get();
    return storeQueue_->async([store, work = std::forward<F>(work)]() mutable { return work(*store); });
}

} // namespace tessaron
