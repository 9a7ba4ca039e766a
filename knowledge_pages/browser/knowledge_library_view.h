#pragma once

// The knowledge library page: studio works and archived notes as articles,
// filtered by state and project and searched as the user types, in a list
// beside a reading pane that shows the embedded note editor, the studio or
// the note reader; selection mode with deletion into the knowledge trash,
// an undo bar, the references panel and the page's header actions.

#include "knowledge_pages/browser/knowledge_browser_view.h"
#include "knowledge_pages/browser/knowledge_library_catalog.h"
#include "imaging/material_image_source.h"
#include "knowledge_pages/browser/note_markdown_view.h"
#include "knowledge_pages/review/knowledge_reuse_view.h"

#include <QHash>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QListView;
class QListWidget;
class QProgressBar;
class QMenu;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QDragEnterEvent;
class QDropEvent;

namespace tessaron {

class InlineUndoBar;
class KnowledgeReadingView;
class KnowledgeRowModel;
class NoteFolderSearch;
class KnowledgeWorkspaceModel;
class KnowledgeNavigation;
struct KnowledgeRowSpec;

// The content studio and the other later areas as the library page uses
// them; the application hands them to the page. Without a studio the library
// lists archived notes only.
struct KnowledgeLibraryServices {
    // Every studio draft version, and a number that advances when they change.
    std::function<QList<LibraryDraftVersion>()> drafts;
    std::function<qint64()> draftsRevision;
    std::function<bool()> busy;
    // Saves the studio's current draft; calls back whether that succeeded and the studio's status.
    std::function<void(std::function<void(bool, QString)>)> flush;
    // Makes a version the studio's current draft; calls back whether it is current now.
    std::function<void(const LibraryDraftVersion &, std::function<void(bool, QString)>)> open;
    // The embedded studio (shows the studio's current draft).
    std::function<QWidget *(QWidget *parent)> makeStudioView;
    // The embedded note editor of the workspace's open note.
    std::function<QWidget *(QWidget *parent)> makeNoteEditorView;
    // Moves articles to the knowledge trash, restores the last one, and the trash window.
    std::function<void(const QList<KnowledgeLibraryItem> &, std::function<void(QString status)>)> deleteArticles;
    std::function<bool()> canUndoDeletion;
    std::function<void(std::function<void(QString status)>)> undoDeletion;
    std::function<void()> dismissUndo;
    std::function<bool()> deletionBusy;
    std::function<void(QWidget *parent)> showTrash;

    // The note import sheet: after the file panel, or for files dropped on the page.
    std::function<void(QWidget *parent)> importNotes;
    std::function<void(QWidget *parent, const QStringList &paths)> importFiles;
    // A new blank studio article (after the current page lets go), shown in writing mode.
    std::function<void()> createBlankArticle;
    // The source picker: a new article from chosen knowledge items and a template.
    std::function<void(QWidget *parent)> createFromMaterial;
    // The sheet that makes a card from a web article.
    std::function<void(QWidget *parent)> webCard;
};

class KnowledgeLibraryView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int searchDelayMs = 140;

    struct SearchRequest {
        qint64 notes = 0, drafts = 0;
        QString query, project;
        KnowledgeLibraryFilter filter = KnowledgeLibraryFilter::all;
        bool newestFirst = true;
        bool operator==(const SearchRequest &) const = default;
    };

    // `assets`: the studio's pictures the notes refer to; `renderers`: their diagrams and formulas;
    // `preview`: the large picture preview; `library`: the studio, the trash and the other later areas;
    // `pages`: the later areas' actions on notes; `references`: where a note was reused, for the reading pane.
    KnowledgeLibraryView(KnowledgeWorkspaceModel &workspace, KnowledgeNavigation &navigation, NoteAssetLoader assets,
                         const RichRenderers &renderers, MaterialImagePreviewOpener preview,
                         KnowledgeLibraryServices library, KnowledgePageServices pages,
                         KnowledgeReferenceHooks references, QWidget *parent = nullptr);
    ~KnowledgeLibraryView() override;

    SearchRequest currentRequest() const;
    const std::optional<SearchRequest> &displayed() const { return displayed_; }
    // The shown list: the items while the displayed request has the current query, project and filter.
    QList<KnowledgeLibraryItem> shownItems() const;
    std::optional<KnowledgeLibraryItem> selectedItem() const;
    QList<KnowledgeDraft> referencedNotes() const;
    QStringList projectChoices() const;
    KnowledgeRowSpec rowSpec(int row) const;
    bool selecting() const { return selecting_; }
    const QSet<QString> &selectedArticles() const { return selectedArticles_; }
    QListView *articleList() const { return list_; }
    KnowledgeReadingView *readingView() const { return reader_; }
    // The search of the notes the index leaves out (a folder beyond the scan's bound).
    NoteFolderSearch *folderSearch() const { return folderSearcher_; }
    QListWidget *folderHits() const { return folderHits_; }
    // Reads every note the index leaves out for the current words.
    void searchWholeFolder();

    void openArticle(const KnowledgeLibraryItem &item);
    void toggleSelecting();
    void requestDeletion(const QList<KnowledgeLibraryItem> &items);
    void reload();
    void runSearch();
    void setFilter(KnowledgeLibraryFilter filter);
    void setNewestFirst(bool newestFirst);

    // The files of a drop the page takes (at most 20 items, only local files); empty refuses it.
    static QStringList droppedFiles(const QList<QUrl> &urls);

  signals:
    void searchApplied();

  protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

  private:
    QList<LibraryWork> studioWorks() const;
    bool studioBusy() const;
    bool deletionBusy() const;
    void scheduleSearch();
    void startQuery(const SearchRequest &request, bool held);
    void apply(const SearchRequest &request, KnowledgeLibraryCatalog catalog, QList<KnowledgeLibraryItem> items);
    void keepSelection(bool queryChanged, const SearchRequest &request);
    void refresh();
    void refreshList();
    void refreshReading();
    void performDeletion(const QList<KnowledgeLibraryItem> &items);
    QWidget *buildHeader();
    // One line for the header, or its actions on a second line where the page is narrow.
    void arrangeHeader();
    QWidget *buildListColumn(QWidget *parent);
    QWidget *buildReferencesPanel();
    void fillOptionsMenu();

    KnowledgeWorkspaceModel &workspace_;
    KnowledgeNavigation &navigation_;
    NoteAssetLoader assets_;
    RichRenderers renderers_;
    MaterialImagePreviewOpener preview_;
    KnowledgeLibraryServices library_;
    KnowledgePageServices pages_;
    KnowledgeReferenceHooks references_;
    std::optional<KnowledgeLibraryCatalog> catalog_;
    std::optional<std::pair<qint64, qint64>> catalogVersion_;
    QList<KnowledgeLibraryItem> items_;
    // Excerpts of the shown note matches, by article id, for the displayed query.
    mutable QHash<QString, QString> excerpts_;
    std::optional<SearchRequest> displayed_;
    bool selecting_ = false;
    QSet<QString> selectedArticles_;
    std::optional<SearchRequest> running_;
    qint64 generation_ = 0;
    std::shared_ptr<std::atomic_bool> cancel_;
    // A query started as the user typed: ranked during the typing pause and
    // shown when the pause ends.
    struct Held {
        SearchRequest request;
        bool pauseOver = false;
        std::optional<std::pair<KnowledgeLibraryCatalog, QList<KnowledgeLibraryItem>>> result;
    };
    std::optional<Held> held_;
    QString shownReadingKey_;
    bool readingArticle_ = false; // the reading pane shows an article

    QTimer *searchTimer_ = nullptr;
    QWidget *header_ = nullptr;
    QHBoxLayout *headerTop_ = nullptr;
    QWidget *headerActions_ = nullptr;
    bool headerTwoLines_ = false;
    int actionsWidth_ = 0;
    QToolButton *listToggle_ = nullptr;
    QButtonGroup *filters_ = nullptr;
    QMenu *options_ = nullptr;
    QSplitter *split_ = nullptr;
    QWidget *listColumn_ = nullptr;
    QLabel *count_ = nullptr;
    QLabel *limitNotice_ = nullptr;
    QWidget *folderSearchBox_ = nullptr;
    QPushButton *folderSearchStart_ = nullptr;
    QPushButton *folderSearchStop_ = nullptr;
    QProgressBar *folderSearchProgress_ = nullptr;
    QLabel *folderSearchStatus_ = nullptr;
    QListWidget *folderHits_ = nullptr;
    NoteFolderSearch *folderSearcher_ = nullptr;
    qsizetype folderHitsShown_ = -1;
    void refreshFolderSearch();
    QPushButton *selectToggle_ = nullptr;
    QToolButton *sortMenu_ = nullptr;
    QLabel *relevance_ = nullptr;
    QWidget *selectionBar_ = nullptr;
    QLabel *selectedCount_ = nullptr;
    QPushButton *deleteSelected_ = nullptr;
    QWidget *projectChip_ = nullptr;
    QLabel *projectName_ = nullptr;
    QListView *list_ = nullptr;
    KnowledgeRowModel *rows_ = nullptr;
    QLabel *emptyText_ = nullptr;
    QStackedWidget *reading_ = nullptr;
    QWidget *readingHost_ = nullptr;
    KnowledgeReadingView *reader_ = nullptr;
    QWidget *referencesPanel_ = nullptr;
    QLabel *referenceCount_ = nullptr;
    QPushButton *addChat_ = nullptr;
    InlineUndoBar *undoBar_ = nullptr;
};

} // namespace tessaron
