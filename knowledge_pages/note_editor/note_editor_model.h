#pragma once

// The model of the one note open in the note editor: the file version the
// text is based on, the text being edited, saving with conflict detection,
// the edit journal that lets typing survive a crash, AI formatting with its
// undo copies, insertions, copy and export. Main thread only; file work runs
// on the thread pool and journal writes on one serial queue, debounced and in
// order, so typing in a long note never waits for the disk.

#include "ai/ai_client.h"
#include "knowledge/notes/note_document.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/store/knowledge_image_blobs.h"
#include "markdown_editor/studio_text_insertion.h"

#include <QByteArray>
#include <QFuture>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUuid>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QTimer;

namespace tessaron {

class NoteRecoveryStore;
struct NoteRecoverySnapshot;

class NoteEditorModel : public QObject, public std::enable_shared_from_this<NoteEditorModel> {
    Q_OBJECT
  public:
    // The reflow step of the AI formatting: Markdown and a progress callback
    // (step, total) to the new Markdown; runs on the main thread and may
    // throw. `cancelled` turns true when the run is cancelled.
    using Reflow = std::function<QFuture<QString>(const QString &markdown, std::function<void(int, int)> progress,
                                                  std::shared_ptr<std::atomic_bool> cancelled)>;

    // Throws the file system's error when the recovery folder cannot be made.
    // `ai` gives the provider settings of reflows and diagram drafts.
    NoteEditorModel(const NoteDocument &document, const QString &root, const QString &recoveryFolder, AIClientSource ai,
                    QObject *parent = nullptr);
    ~NoteEditorModel() override;

    // Reads the note off the main thread, makes the model, loads the two
    // formatting copies and the thumbnails of the note's images.
    static QFuture<std::shared_ptr<NoteEditorModel>> open(const QString &url, const QString &root,
                                                          const QString &recoveryFolder, AIClientSource ai);
    // A new note, not written until it is first really edited.
    static std::shared_ptr<NoteEditorModel> createNote(const QString &root, const QString &recoveryFolder,
                                                       AIClientSource ai);
    // The recovery folder of the default workspace.

    const QUuid id;
    bool opensInPreview = false;
    const QString root;
    const AIClientSource ai;
    bool wasCreatedHere = false;
    std::optional<QUuid> unpublishedID;

    // Read by the workspace window and the quit gate.
    bool saving = false;
    bool recoveryFailed = false;
    QString status;

    const NoteDocument &document() const { return document_; }
    const QString &text() const { return text_; }
    // The editor's text changed: stores it and journals it.
    void setText(const QString &text);

    const std::optional<NoteDocument> &external() const { return external_; }
    bool recoveryBlocked() const { return recoveryBlocked_; }
    const QList<KnowledgeStorageIssue> &recoveryIssues() const { return recoveryIssues_; }
    // Thumbnails by the image path as written in the Markdown.
    const QMap<QString, QByteArray> &documentImages() const { return documentImages_; }
    const std::optional<StudioTextInsertion> &insertion() const { return insertion_; }
    bool formattingMarkdown() const { return formattingMarkdown_; }
    bool formattingQueued() const { return formattingQueued_; }
    void setFormattingQueued(bool queued);
    bool formattingSucceeded() const { return formattingSucceeded_; }
    const QString &formattingStep() const { return formattingStep_; }
    const std::optional<QString> &formattingCandidate() const { return formattingCandidate_; }
    bool canRestoreFormatting() const { return canRestoreFormatting_; }
    std::exception_ptr formattingFailure() const { return formattingFailure_; }
    const QString &recoveryURL() const { return recoveryURL_; }
    QString backupURL() const;
    QString resultURL() const;

    bool hasUnsavedChanges() const;
    bool hasUnpublishedDraft() const { return unpublishedID.has_value(); }

    void report(const QString &text);
    // True when the file now holds the text or there was nothing to write.
    QFuture<bool> save();
    // Writes a new note's file with its template text; throws.
    void publishDraftIfNeeded();

    // Journal ----------------------------------------------------------
    void persistRecovery();
    // Writes what is pending at once and waits until the journal holds it.
    void flushRecovery();
    // After a failed journal write: leave without trapping the user, either
    // keeping the recovery copy on disk or discarding it.
    void abandonRecovery(bool keepCopy);
    QFuture<bool> applyFormattedMarkdown(const QString &formatted, const QString &previous);
    QFuture<bool> restoreFormatting();
    static std::pair<std::optional<NoteRecoverySnapshot>, std::optional<NoteRecoverySnapshot>>
    loadFormattingCopies(const QString &backup, const QString &result);

    // Formatting -------------------------------------------------------
    void markFormattingQueued();
    void reportFormattingProgress(int step, int total);
    void reportImportProgress(int page, int total);
    // Converts an imported note again from the source kept beside it, when it
    // is still what its import wrote; nothing otherwise. Blocking, called on
    // a worker thread with the Markdown, the note path and the knowledge
    // folder; reports recognised pages. Installed by the application.
    using ImportReparse = std::function<std::optional<PreparedNoteImport>(
        const QString &markdown, const QString &notePath, const QString &root,
        std::function<void(int page, int pages)> progress, std::function<bool()> isCancelled)>;
    static ImportReparse &importReparse();
    // One run; `cancelled` is watched at every step.
    QFuture<bool> formatMarkdown(std::shared_ptr<std::atomic_bool> cancelled = {});
    Reflow reflowMarkdown;

    // Insertions and conflicts -----------------------------------------
    void insert(const QString &text);
    // Stores the image beside the note; the Markdown and the PNG written.
    // Throws StudioMediaError or the file errors.
    std::pair<QString, QByteArray> addImage(const QByteArray &data);
    void insertImageFromFile();
    // Where an image file to insert comes from (a file dialog unless replaced).
    std::function<std::optional<QString>()> chooseImageFile;
    // A listing of the knowledge folder found the note's file changed: without
    // unsaved edits the editor takes the new version, with them it is `external`.
    void checkOutsideChange();
    void mergeWithLatest();
    void useLatest();
    QFuture<void> refreshDocumentImages();
    void setAsideUnreadableRecovery();

    // Copy and export --------------------------------------------------
    void copyMarkdown();
    void exportMarkdown();
    QFuture<void> exportTo(const QString &markdown, const QString &destination);
    void revealSource();
    std::function<std::optional<QString>(const QString &suggestedName)> chooseExportDestination;
    std::function<void(const QString &path)> revealFile;
    // A file name from a title, without the characters names cannot hold.
    static QString exportFilename(const QString &title);

    // Set by the opener.
    void setOpenedCopies(bool canRestore, std::optional<QString> candidate);
    void setDocumentImages(QMap<QString, QByteArray> images);

  signals:
    // Any published state other than the text changed.
    void changed();
    void textChanged();
    void insertionRequested();
    void formattingSucceededChanged(bool succeeded);

  private:
    void setSaving(bool value);
    void setTextFromModel(const QString &text);
    void replayJournal();
    void scheduleJournal(std::optional<NoteRecoverySnapshot> state, bool immediately = false);
    void submitJournal();
    void journalFailed(const QString &description);
    void discardJournalQuietly();
    void readExternalThen(std::function<void()> then);

    NoteDocument document_;
    QString text_;
    std::optional<NoteDocument> external_;
    bool recoveryBlocked_ = false;
    bool saveFailed_ = false; // the last save failed and nothing was typed since
    QList<KnowledgeStorageIssue> recoveryIssues_;
    QMap<QString, QByteArray> documentImages_;
    std::optional<StudioTextInsertion> insertion_;
    bool formattingMarkdown_ = false;
    bool formattingQueued_ = false;
    bool formattingSucceeded_ = false;
    QString formattingStep_;
    std::optional<QString> formattingCandidate_;
    bool canRestoreFormatting_ = false;
    std::exception_ptr formattingFailure_;
    bool restoring_ = false;
    QString recoveryFolder_;
    QString recoveryURL_;
    std::shared_ptr<NoteRecoveryStore> recoveryStore_;

    // The journal state waiting for the debounce, and whether one is waiting.
    struct PendingJournal;
    std::unique_ptr<PendingJournal> pending_;
    QTimer *journalTimer_ = nullptr;
    quint64 journalGeneration_ = 0;
};

} // namespace tessaron
