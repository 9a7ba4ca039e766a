#pragma once

// The records page: the activity of one day with an AI review of the day that
// the user sees in full before anything is sent. On the inbox, skipped and
// search pages it hosts the knowledge browser instead.

#include "ai/knowledge_review_request.h"
#include "controls/workspace_page.h"
#include "imaging/material_image_source.h"
#include "knowledge_pages/browser/knowledge_browser_view.h"
#include "knowledge_pages/browser/note_markdown_view.h"
#include "knowledge_pages/review/knowledge_reuse_view.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QDateEdit;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tessaron {

class AIRequestPreview;
class KnowledgeWorkspaceModel;
class WorkspaceNavigation;
struct ActivityEvent;

class WorkspaceRecordsView : public QWidget {
    Q_OBJECT
  public:
    // `assets`: the studio's pictures the notes of a knowledge page refer to;
    // `renderers`: their diagrams and formulas; `preview`: the large picture
    // preview; `pages`: the later areas' actions on items; `references`: where
    // an item was reused.
    WorkspaceRecordsView(KnowledgeWorkspaceModel &model, WorkspaceNavigation &navigation, WorkspacePage page,
                         NoteAssetLoader assets, const RichRenderers &renderers, MaterialImagePreviewOpener preview,
                         KnowledgePageServices pages, KnowledgeReferenceHooks references, QWidget *parent = nullptr);
    ~WorkspaceRecordsView() override;

    // The selected day's events, newest first.
    QList<ActivityEvent> events() const;
    void shiftDay(int days);
    void showToday();
    void showYesterday();
    // Builds the request of the day and shows it; nothing is sent yet.
    void prepareReview();
    // Sends a request the user confirmed.
    void runReview(const KnowledgeReviewRequest &confirmed);
    void stopReview();
    void resetReview();

    const std::optional<KnowledgeReviewRequest> &request() const { return request_; }
    const QString &summary() const { return summary_; }
    bool analyzing() const { return analyzing_; }
    AIRequestPreview *preview() const;
    QPushButton *reviewButton() const { return review_; }
    QToolButton *nextButton() const { return next_; }

    // Replaceable for tests: the AI settings of the moment.
    std::function<AIClientSnapshot()> makeClient;

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    void buildTimeline();
    void refresh();
    void refreshHeader();

    KnowledgeWorkspaceModel &model_;
    WorkspaceNavigation &navigation_;
    const WorkspacePage page_;
    NoteAssetLoader assets_;
    RichRenderers renderers_;
    MaterialImagePreviewOpener imagePreview_;
    KnowledgePageServices pages_;
    KnowledgeReferenceHooks references_;
    std::optional<KnowledgeReviewRequest> request_;
    QString summary_;
    QString summaryLabel_;
    QUuid summaryToken_ = QUuid::createUuid();
    std::shared_ptr<std::atomic<bool>> summaryCancel_;
    bool analyzing_ = false;

    QPointer<AIRequestPreview> preview_;
    QDateEdit *date_ = nullptr;
    QToolButton *previous_ = nullptr;
    QToolButton *next_ = nullptr;
    QPushButton *review_ = nullptr;
    QPushButton *stop_ = nullptr;
    QWidget *spinner_ = nullptr;
    QWidget *notice_ = nullptr;
    std::optional<QString> noticePath_;
    QWidget *list_ = nullptr;
    QVBoxLayout *rows_ = nullptr;
};

} // namespace tessaron
