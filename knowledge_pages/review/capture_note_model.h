#pragma once

// The capture-note editor's model: one captured item of the knowledge
// workspace while the user checks its text, gives it a title and details,
// optionally asks the AI whether it is worth keeping, and writes it as a
// Markdown note. It follows the workspace so recognition finishing in the
// background reaches the editor. Main thread only; every change of a shown
// value emits changed().

#include "ai/ai_http.h"
#include "ai/knowledge_review_request.h"
#include "knowledge/notes/vault_writer.h"
#include "knowledge/store/knowledge_draft.h"

#include <QByteArray>
#include <QFuture>
#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tessaron {

class AnalyticsClient;
class KnowledgeWorkspaceModel;
class VaultConnection;
struct ImageReference;

class CaptureNoteModel : public QObject {
    Q_OBJECT
  public:
    // Sends a review request and returns the reply; runs off the main thread
    // and polls `cancelled` while it waits.
    using ReviewCompletion = std::function<QString(const KnowledgeReviewRequest &, const AICancelCheck &cancelled)>;

    // Opens a saved note by its path.
    using OpenNote = std::function<void(const QString &notePath)>;

    // `analytics` receives knowledge saves (none: they go unrecorded); `ai`
    // gives the provider settings and key of a review.
    CaptureNoteModel(const KnowledgeDraft &draft, const QByteArray &png, const QImage &image,
                     KnowledgeWorkspaceModel *workspace, AnalyticsClient *analytics, OpenNote openNote,
                     AIClientSource ai, QObject *parent = nullptr);
    ~CaptureNoteModel() override;

    const QImage &image() const { return image_; }
    ReferenceDate date() const { return date_; }
    const std::optional<QByteArray> &png() const { return png_; }
    const std::optional<KnowledgeDraft> &draft() const { return draft_; }
    KnowledgeWorkspaceModel *workspace() const { return workspace_; }

    // Edited by the view.
    const QString &title() const { return title_; }
    const QString &text() const { return text_; }
    const QString &source() const { return source_; }
    const QString &intent() const { return intent_; }
    const QString &project() const { return project_; }
    const QString &confirmedSummary() const { return confirmedSummary_; }
    void setTitle(const QString &value) { assign(title_, value); }
    void setText(const QString &value) { assign(text_, value); }
    void setSource(const QString &value) { assign(source_, value); }
    void setIntent(const QString &value) { assign(intent_, value); }
    void setProject(const QString &value) { assign(project_, value); }
    void setConfirmedSummary(const QString &value) { assign(confirmedSummary_, value); }

    const QString &rawText() const { return rawText_; }
    const QString &recognitionNotice() const { return recognitionNotice_; }
    const std::optional<StoredReview> &review() const { return review_; }
    bool analyzing() const { return analyzing_; }
    const std::optional<KnowledgeReviewRequest> &reviewRequest() const { return reviewRequest_; }
    void clearReviewRequest();
    const QString &status() const { return status_; }
    bool saving() const { return saving_; }
    const std::optional<VaultSaveResult> &result() const { return result_; }
    bool isError() const { return isError_; }
    bool recognitionPending() const;

    KnowledgeDraft currentDraft() const;
    std::optional<ImageReference> imageReference() const;
    bool canSave() const;
    // Writes the note into the connection's folder and archives the item.
    void save(VaultConnection &connection);
    // Stores pending edits; true when nothing stands in the way of leaving.
    QFuture<bool> saveEditsIfNeeded();
    std::optional<QString> noteURL() const;
    void openNote();

    // The AI review: prepared first (nothing sent), sent once confirmed.
    void analyze();
    void sendReview(const KnowledgeReviewRequest &request);
    void cancelAnalysis();
    bool analysisRunning() const { return analysisRunning_; }
    std::optional<StoredReview> currentReview() const;
    std::optional<StoredReview> review(const QString &matchingFingerprint) const;
    // Tests: the completion used by later reviews.
    void setReviewCompletion(ReviewCompletion completion) { reviewCompletion_ = std::move(completion); }

  signals:
    void changed();

  private:
    CaptureNoteModel(const QImage &image, ReferenceDate date, const QString &source, AIClientSource ai,
                     QObject *parent);

    AIClientSource ai_;

    AnalyticsClient *analytics_ = nullptr;
    OpenNote openNote_;
    void assign(QString &field, const QString &value);
    void setStatus(const QString &status, std::optional<bool> isError = std::nullopt);
    void applySnapshot();
    void applyDraft(const KnowledgeDraft &found);

    QImage image_;
    ReferenceDate date_ = 0;
    QString title_, text_, rawText_, recognitionNotice_, source_, intent_, project_, confirmedSummary_;
    std::optional<StoredReview> review_;
    bool analyzing_ = false;
    std::optional<KnowledgeReviewRequest> reviewRequest_;
    std::optional<KnowledgeDraft> draft_;
    KnowledgeWorkspaceModel *workspace_ = nullptr;
    std::shared_ptr<std::atomic<bool>> analysisCancel_;
    bool analysisRunning_ = false;
    ReviewCompletion reviewCompletion_;
    QString status_;
    bool saving_ = false;
    std::optional<VaultSaveResult> result_;
    bool isError_ = false;
    std::optional<QByteArray> png_;
};

} // namespace tessaron
