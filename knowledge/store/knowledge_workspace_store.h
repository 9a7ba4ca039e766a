#pragma once

#include "knowledge/store/workspace_snapshot.h"

#include <QSet>

#include <memory>

namespace tessaron {

struct VaultSaveResult;
class StoreDirectory;

enum class KnowledgeTextAction { organize, summarize };
QString rawValue(KnowledgeTextAction action);
QString title(KnowledgeTextAction action);
int outputLimit(KnowledgeTextAction action);

// A note's text with its body replaced: front matter ("---" ... "---") kept
// with line ends made "\n", one empty line, then the new body.
QString replacingNoteBody(const QString &markdown, const QString &body);

// The one owner of a knowledge workspace folder ("workspace.json", its
// previous generation "workspace.last-good.json", the activity archive, the
// recovery copies and the capture images). Not thread-safe: the owner runs
// every call on one SerialQueue, so each call's file work ends before the
// next begins. Failures throw WorkspaceError or StoreFileError.
class KnowledgeWorkspaceStore {
  public:
    explicit KnowledgeWorkspaceStore(const QString &directory);
    ~KnowledgeWorkspaceStore();

    static constexpr qint64 workspaceLimit = 512'000'000;
    static constexpr qint64 archiveLimit = 64'000'000;
    static constexpr qint64 imageLimit = 256'000'000;

    const QString &directory() const { return directory_; }
    QString legacySnapshotPath() const;
    bool hasRecoveryBackup() const;

    WorkspaceSnapshot snapshot();
    // Replaces an unreadable "workspace.json" by the last-good copy after
    // keeping both files in a new folder under "Recovery"; returns that folder.
    QString restoreBackup();

    // Capturing and updating.
    KnowledgeDraft collect(const QByteArray &png, const QString &title, const QString &source, ReferenceDate date,
                           const std::optional<QString> &recognizedText, const std::optional<QString> &rawText,
                           const QList<QByteArray> &additionalPNGs, const std::optional<QString> &captureNotes);
    KnowledgeDraft collectText(const QString &text, const QString &source, ReferenceDate date,
                               const std::optional<QString> &title, bool authoredMarkdown);
    QString imagePath(const QUuid &id, int index) const;
    QByteArray image(const QUuid &id, int index);
    void record(const ActivityEvent &event);
    KnowledgeDraft update(const KnowledgeDraft &edited, std::optional<ActivityEvent::Kind> event = std::nullopt);
    KnowledgeDraft updateEditing(const KnowledgeDraft &edited, const KnowledgeDraft &base);
    void finishRecognition(const QUuid &id, const QString &text, const QString &rawText, bool failed,
                           const std::optional<QList<KnowledgeImageRecognition>> &pages);
    KnowledgeDraft beginRecognitionRetry(const QUuid &id, int index);

    // Capture trash.
    void trashCaptures(const QSet<QUuid> &ids, ReferenceDate date);
    KnowledgeDraft restoreCapture(const QUuid &id, std::optional<ReferenceDate> expectedDeletedAt = std::nullopt);
    void deleteCapturePermanently(const QUuid &id);
    void remove(const QUuid &id); // removes an item of any kind with its events and images

    // Item state, note paths and hidden notes.
    void changeCaptureState(const QSet<QUuid> &ids, KnowledgeDraft::State state);
    KnowledgeDraft relocateNote(const QUuid &id, const QString &from, const QString &to);
    void retireArticle(const QUuid &id);
    void restoreArticle(const KnowledgeDraft &draft);
    void hideNote(const QString &path);
    void restoreHiddenNotes();

    // Processed text adopted as the item's new text.
    KnowledgeDraft adoptProcessedText(const QString &text, KnowledgeTextAction action, const KnowledgeDraft &base);
    KnowledgeDraft processedDraft(const QString &text, KnowledgeTextAction action, const KnowledgeDraft &base);
    // The Markdown of a new note made from processed text (same checks, the
    // workspace unchanged): the text when it starts with "# ", else a heading
    // of the item's title, an empty line and the text. The note writer of the
    // note side stores it as "摘录-" + id.
    QString processedNoteMarkdown(const QString &text, KnowledgeTextAction action, const KnowledgeDraft &base);
    // Writes that Markdown as a new note "摘录-<id>" below `root`.
    VaultSaveResult saveProcessedTextAsNote(const QString &text, KnowledgeTextAction action, const KnowledgeDraft &base,
                                            const QUuid &id, const QString &root);

  private:
    struct Loaded {
        WorkspaceSnapshot snapshot;
        QStringList archiveFiles;
        qsizetype archivedEvents = 0; // the tail of the snapshot's events held in archive files
    };
    Loaded load(const QString &name) const;
    void commit(const WorkspaceSnapshot &changed, bool rebuildingArchive);
    void removeImages(const KnowledgeDraft &draft) const;
    static QString retiredPrefix();
    void sweepRetired(const StoreDirectory &dir) const;

    QString directory_;
    std::optional<WorkspaceSnapshot> state_;
    QStringList archiveFiles_;
    qsizetype archivedEvents_ = 0;    // the tail of the cached log that the archive files hold
    QStringList retiredArchiveFiles_; // still named by the last-good copy
    std::unique_ptr<SnapshotEncoder> encoder_;
};

} // namespace tessaron
