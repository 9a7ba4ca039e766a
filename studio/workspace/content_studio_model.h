#pragma once

// The one state object of the content studio: the stored drafts, the draft
// open in the editor with its autosave, and the long operations (new drafts
// and versions, AI generation, publication, copies and exports), kept apart
// by `busy`. Main thread only.

#include "ai/ai_client.h"
#include "core/continuation.h"
#include "knowledge/store/content_draft.h"
#include "knowledge/store/knowledge_image_blobs.h"
#include "knowledge_pages/blocks/rich_renderers.h"
#include "markdown_editor/studio_text_insertion.h"
#include "studio/render/publication_review_view.h"
#include "studio/workspace/studio_generation_request.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace tessaron {

class AnalyticsClient;
class ContentDraftStore;
class KnowledgeWorkspaceModel;
struct ContentWork;

class ContentStudioModel : public QObject {
    Q_OBJECT
  public:
    static constexpr int autosaveDelayMs = 800;

    // Markdown formatting reports to `analytics` (none: unrecorded); `ai` gives
    // the provider settings and key of generations and reflows; `renderers`
    // draw the diagrams and formulas of the studio's pages and exports.
    ContentStudioModel(const QString &directory, AnalyticsClient *analytics, AIClientSource ai,
                       const RichRenderers &renderers, QObject *parent = nullptr);
    ~ContentStudioModel() override;

    ContentDraftStore &store() { return *store_; }
    const AIClientSource &ai() const { return ai_; }
    const RichRenderers &renderers() const { return renderers_; }
    const QList<ContentDraft> &drafts() const { return drafts_; }
    qint64 draftsRevision() const { return draftsRevision_; }
    const std::optional<ContentDraft> &current() const { return current_; }
    // A picture of the drafts ("tovik-asset:" references): the open draft first, then every stored version.
    std::optional<QByteArray> attachmentPNG(const QUuid &id) const;
    const std::optional<ContentDraft> &saved() const { return saved_; }
    const std::optional<StudioGenerationRequest> &request() const { return request_; }
    bool busy() const { return busy_; }
    const QString &status() const { return status_; }
    // A message of the page's own (a paste the editor could not take).
    void setStatusText(const QString &status) { setStatus(status); }
    const QString &loadError() const { return loadError_; }
    const QList<KnowledgeStorageIssue> &loadIssues() const { return loadIssues_; }
    bool includeSources() const { return includeSources_; }
    void setIncludeSources(bool include);
    // Whether quick compose sends the draft's pictures: the user's choice for
    // as long as the studio lives, never saved.
    bool includeImages() const { return includeImages_; }
    void setIncludeImages(bool include);
    bool autosaving() const { return autosaving_; }
    const QString &autosaveError() const { return autosaveError_; }
    bool publicationConflict() const { return publicationConflict_; }
    // The note and draft to look at before publishing over a changed note.
    const std::optional<PublicationReview> &publicationReview() const { return publicationReview_; }
    void dismissReview();
    bool autosavePending() const;

    bool hasUnsavedChanges() const { return !(current_ == saved_); }
    QList<ContentDraft> currentVersions() const;
    bool isViewingOldVersion() const;

    // Every assignment arms the autosave.
    void setCurrent(const std::optional<ContentDraft> &draft);
    // Edits of the open draft (nothing when none is open or an old version is shown).
    void editCurrent(const std::function<void(ContentDraft &)> &change);

    QFuture<void> reload();
    // Saves the open draft; false when something stays unsaved or the studio is busy.
    QFuture<bool> flush();
    QFuture<bool> saveCurrent();
    QFuture<void> open(const ContentDraft &draft);
    void closeCurrent();
    QFuture<void> deleteCurrent();

    // Text and pictures into the open draft. `insert` asks the editor to put
    // the text at its caret; `attach` adds a picture (throws StudioMediaError)
    // and leaves placing its token to the caller.
    static constexpr int mediaLimit = 16;
    static constexpr qint64 mediaBytesLimit = 32'000'000;
    static constexpr qint64 imageFileLimit = 25'000'000;
    const std::optional<StudioTextInsertion> &insertion() const { return insertion_; }
    void insert(const QString &text);
    void attach(const ContentAttachment &attachment);
    // A pasted image as an attachment of the open draft: its token and PNG.
    std::pair<QString, QByteArray> insertPastedImage(const QByteArray &data);
    // Reads and converts the file off the GUI thread, attaches it and
    // inserts its token; failures go to the status line.
    QFuture<void> insertImageFile(const QString &path);
    void removeAttachment(const QUuid &id);
    // A sticker or text label from the handwriting picker: attached as a
    // sticker and placed at its display width (throws StudioMediaError).
    void insertSticker(const QString &title, const QByteArray &png);

    // New drafts and versions.
    QFuture<bool> insertDraft(NoteTemplate noteTemplate, const QList<ContentSource> &sources,
                              const QList<ContentAttachment> &attachments);
    // A new draft from picked knowledge items: their material is refreshed
    // and their pictures gathered first (busy meanwhile); a failure goes to
    // the status line and creates nothing.
    QFuture<bool> insertDraftFromMaterial(NoteTemplate noteTemplate, const QList<ContentSource> &sources,
                                          KnowledgeWorkspaceModel &workspace);
    QFuture<bool> continueFromCurrentVersion();
    // The open draft with its edits as the newest version of its work: the
    // way on after a save was refused because the file changed elsewhere.
    QFuture<bool> saveAsNewVersion();
    static QString studioSourceSection(qsizetype index, const ContentSource &source,
                                       const QList<ContentAttachment> &attachments);

    // AI generation: the request to confirm, then the run. The completion
    // polls `cancelled` so that Stop ends the request under way.
    using Completion = std::function<QFuture<QString>(const StudioGenerationRequest &, const AICancelCheck &cancelled)>;
    void setCompletion(Completion completion) { completion_ = std::move(completion); }
    QFuture<void> prepareGeneration();
    void clearRequest();
    void generate(const StudioGenerationRequest &request);
    // Stops the running generation, copy or export.
    void cancelTask();

    // Publication into the knowledge folder given by `root` (empty: none connected).
    QFuture<bool> publish(const QString &root);
    // After a conflict: the note this draft would replace, read for the review.
    QFuture<void> compareWithNote(const QString &root);
    // The review's confirmation: publishes over the note the user looked at,
    // unless the draft or the knowledge folder changed meanwhile.
    QFuture<bool> publish(const PublicationReview &review, const QString &root);
    void copyMarkdown();
    void copyText();
    // The rendered page (diagrams drawn, formulas typeset) as HTML, with the
    // plain text beside it for editors that take no HTML.
    QFuture<bool> copyFormatted();
    // Writes the open draft as Markdown (with its pictures beside it) or HTML.
    QFuture<bool> exportFile(bool html, const QString &path);
    // "Tessaron-" + the template's title + ".md" or ".html".
    QString proposedExportName(bool html) const;

    // Markdown formatting: the AI reflows the open draft's body, `apply`
    // (new text, the text it replaces) puts it into the editor as one undo
    // step, the draft is saved, and a published one is published again into
    // `root`. Outcomes go to the status line; true when all of it happened.
    using Reflow = std::function<QFuture<QString>(const QString &markdown, std::function<void(int, int)> progress,
                                                  std::shared_ptr<std::atomic_bool> cancelled)>;
    Reflow reflowMarkdown;
    using ApplyFormatted = std::function<bool(const QString &markdown, const QString &expected)>;
    bool formattingMarkdown() const { return formattingMarkdown_; }
    QFuture<bool> formatMarkdown(const QString &root, ApplyFormatted apply,
                                 std::shared_ptr<std::atomic_bool> cancelled = {});

  signals:
    void changed();
    void draftsChanged();
    void currentChanged();

  private:
    void setBusy(bool busy);
    void setStatus(const QString &status);
    void setDrafts(const QList<ContentDraft> &drafts);
    void scheduleAutosave();
    void finishGeneration(const QString &status);
    QFuture<bool> write(const ContentDraft &sent);

    std::unique_ptr<ContentDraftStore> store_;
    AnalyticsClient *analytics_;
    AIClientSource ai_;
    RichRenderers renderers_;
    QList<ContentDraft> drafts_;
    qint64 draftsRevision_ = 0;
    std::optional<ContentDraft> current_;
    std::optional<ContentDraft> saved_;
    std::optional<StudioGenerationRequest> request_;
    std::optional<StudioTextInsertion> insertion_;
    bool busy_ = false;
    QString status_;
    QString loadError_;
    QList<KnowledgeStorageIssue> loadIssues_;
    double lastImageMaintenance_ = -1e300;
    bool includeSources_ = false;
    bool includeImages_ = true;
    bool autosaving_ = false;
    QString autosaveError_;
    bool publicationConflict_ = false;
    bool formattingMarkdown_ = false;
    std::optional<PublicationReview> publicationReview_;
    QTimer *autosaveTimer_ = nullptr;
    // Shared: autosave, flush and deletion may all wait for the running save.
    std::optional<core::SharedFuture<bool>> pendingSave_;
    std::shared_ptr<std::atomic_bool> taskCancelled_;
    quint64 taskGeneration_ = 0;
    Completion completion_;
};

} // namespace tessaron
