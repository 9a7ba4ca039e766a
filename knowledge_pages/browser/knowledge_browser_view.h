#pragma once

// The search-and-browse page of the knowledge workspace: the items of the
// workspace (captures, text excerpts and notes) that match the workspace
// search text, the project and the page's kind, in the page's order, with
// the open item in a reading pane beside the list, AI references collected
// from the rows, and on the inbox and skipped pages the bulk management of
// captures with a confirmation, an undo bar and the capture trash.

#include "knowledge/search/knowledge_search_index.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "knowledge/store/workspace_snapshot.h"
#include "controls/workspace_page.h"
#include "imaging/material_image_source.h"
#include "knowledge_pages/blocks/rich_renderers.h"
#include "knowledge_pages/browser/note_markdown_view.h"
#include "knowledge_pages/review/knowledge_reuse_view.h"

#include <QSet>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTimer;
class QListView;
class QVBoxLayout;

namespace tessaron {

class AIKeyStore;
class InlineUndoBar;
class KnowledgeReadingView;
class KnowledgeRowModel;
class KnowledgeWorkspaceModel;
class KnowledgeNavigation;
struct KnowledgeBrowsingSession;
struct KnowledgeRowSpec;

// What the knowledge pages ask of later areas (studio, chat, cards, AI review);
// the application hands them to each page. A missing service leaves its control disabled.
struct KnowledgePageServices {
    // A new studio piece from one item, or from the referenced items.
    std::function<void(const KnowledgeDraft &)> composeFromKnowledge;
    std::function<void(const QList<KnowledgeDraft> &)> writeFromReferences;
    // A chat about the referenced items (one to three), with the default question.
    std::function<void(const QList<KnowledgeDraft> &, const QString &question)> discussReferences;
    // The AI text review of an item; `applied` is called with the saved note's path, if any.
    std::function<void(const KnowledgeDraft &, KnowledgeTextAction, QWidget *parent)> textReview;
    std::function<void(const KnowledgeDraft &)> makeCard;
    std::function<void(const KnowledgeDraft &)> sharePreview;
    // Opens a note file in the Obsidian application (or explains why not).
    std::function<void(const QString &notePath, QWidget *parent)> openInObsidian;
    // Where the pages' AI requests read the provider's key; without it a cloud request says AI is not set up.
    std::shared_ptr<AIKeyStore> keys;
};

class KnowledgeBrowserView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int searchDelayMs = 130;
    static constexpr int referenceLimit = 16;

    // `page`: the workspace page this instance serves; none follows the navigation's current page.
    // `assets`: the studio's pictures the notes refer to; `renderers`: their diagrams and formulas;
    // `preview`: the large picture preview; `pages`: the later areas' actions; `references`: where an
    // item was reused, for the reading pane.
    KnowledgeBrowserView(KnowledgeWorkspaceModel &model, KnowledgeNavigation &navigation, NoteAssetLoader assets,
                         const RichRenderers &renderers, MaterialImagePreviewOpener preview,
                         KnowledgePageServices pages, KnowledgeReferenceHooks references,
                         std::optional<WorkspacePage> page = std::nullopt, QWidget *parent = nullptr);
    ~KnowledgeBrowserView() override;

    // Page queries.
    WorkspacePage page() const;
    bool isCapturePage() const;
    bool hasActiveFilters() const;
    QStringList projectNames() const;
    bool canReference(const KnowledgeDraft &draft) const;
    QList<KnowledgeDraft> referencedDrafts() const;
    std::optional<KnowledgeDraft> selectedDraft() const;
    QList<KnowledgeDraft> actionTargets() const;
    KnowledgeRowSpec rowSpec(int row) const;

    const QList<KnowledgeSearchIndex::Hit> &hits() const { return hits_; }
    bool searching() const { return searching_; }
    const QString &feedback() const { return feedback_; }
    KnowledgeSearchIndex::Order order() const { return order_; }
    bool selecting() const { return selecting_; }
    const QSet<QUuid> &managementIDs() const { return managementIDs_; }
    QListView *resultList() const { return list_; }
    KnowledgeReadingView *readingView() const { return reader_; }

    // Actions of the page (also used by the rows and the reading pane).
    void select(const std::optional<QUuid> &id);
    void toggleReference(const KnowledgeDraft &draft);
    void requestDelete(const QList<KnowledgeDraft> &drafts);
    void applyCaptureAction(const QList<KnowledgeDraft> &drafts, int action);
    void setOrder(KnowledgeSearchIndex::Order order);
    void setKind(KnowledgeSearchIndex::Kind kind);
    void clearFilters();
    void toggleSelecting();
    void pruneReferences();
    // Starts a search for the current inputs (after the typing pause).
    void scheduleSearch();
    // Searches now (what the pause ends in).
    void runSearch();

  signals:
    // A search finished and its results were applied.
    void searchApplied();

  protected:
    void showEvent(QShowEvent *event) override;

  private:
    struct SearchKey {
        QString query, project;
        KnowledgeSearchIndex::Kind kind;
        KnowledgeSearchIndex::Order order;
        WorkspacePage page;
        qint64 revision;
        bool operator==(const SearchKey &) const = default;
    };
    SearchKey currentKey() const;
    KnowledgeBrowsingSession &session() const;
    void applyHits(QList<KnowledgeSearchIndex::Hit> hits, const QString &query);
    void reconcile();
    void refreshAll();
    void refreshHeader();
    void refreshManagementBar();
    void refreshReferencesBar();
    void refreshEmptyState();
    void refreshFooter();
    void showReader();
    void buildHeader(QVBoxLayout *column);
    void buildManagementBar(QVBoxLayout *column);
    void buildReferencesBar(QVBoxLayout *column);

    KnowledgeWorkspaceModel &model_;
    KnowledgeNavigation &navigation_;
    NoteAssetLoader assets_;
    RichRenderers renderers_;
    MaterialImagePreviewOpener preview_;
    KnowledgePageServices pages_;
    KnowledgeReferenceHooks references_;
    std::optional<WorkspacePage> page_;
    bool stale_ = false;
    // The note list revision the last search started from.
    std::optional<qint64> searchedRevision_;
    QList<KnowledgeSearchIndex::Hit> hits_;
    // The query the hits answer, and the excerpts made for the rows shown so far.
    QString hitsQuery_;
    mutable QHash<QUuid, QString> excerpts_;
    bool searching_ = true;
    QString feedback_;
    std::optional<DeletedCapture> undoCapture_;
    KnowledgeSearchIndex::Order order_ = KnowledgeSearchIndex::Order::relevance;
    bool selecting_ = false;
    QSet<QUuid> managementIDs_;
    std::optional<SearchKey> runningKey_;
    qint64 generation_ = 0;
    std::shared_ptr<std::atomic_bool> cancel_;

    QTimer *searchTimer_ = nullptr;
    QLabel *count_ = nullptr;
    QProgressBar *progress_ = nullptr;
    QComboBox *sort_ = nullptr;
    QComboBox *projects_ = nullptr;
    QComboBox *kinds_ = nullptr;
    QPushButton *clearFilters_ = nullptr;
    QWidget *managementBar_ = nullptr;
    QPushButton *selectButton_ = nullptr;
    QPushButton *chooseAll_ = nullptr;
    QLabel *chosenCount_ = nullptr;
    QProgressBar *managing_ = nullptr;
    QPushButton *skipButton_ = nullptr;
    QPushButton *deleteButton_ = nullptr;
    QLabel *manageHint_ = nullptr;
    QStackedWidget *main_ = nullptr;
    QSplitter *split_ = nullptr;
    QListView *list_ = nullptr;
    KnowledgeRowModel *rows_ = nullptr;
    QStackedWidget *readingColumn_ = nullptr;
    QWidget *readingPlaceholder_ = nullptr;
    KnowledgeReadingView *reader_ = nullptr;
    QWidget *empty_ = nullptr;
    QLabel *emptyIcon_ = nullptr;
    QLabel *emptyTitle_ = nullptr;
    QLabel *emptyHint_ = nullptr;
    QWidget *referencesBar_ = nullptr;
    QLabel *referenceCount_ = nullptr;
    QWidget *chips_ = nullptr;
    QPushButton *writeButton_ = nullptr;
    QPushButton *chatButton_ = nullptr;
    InlineUndoBar *undoBar_ = nullptr;
    QLabel *footer_ = nullptr;
};

} // namespace tessaron
