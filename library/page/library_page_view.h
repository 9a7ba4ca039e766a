#pragma once

#include "library/page/library_page_services.h"
#include "library/query/library_combine_loader.h"
#include "library/query/library_query.h"
#include "library/store/library_entry.h"

#include <QFutureWatcher>
#include <QImage>
#include <QUuid>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QSlider;
class QSplitter;
class QStackedWidget;
class QToolButton;
class QKeyEvent;

namespace tessaron {

class EditCommandEvent;
class InlineUndoBar;
class LibraryBrowsingSession;
class LibraryEntryModel;
class LibraryGridView;
class LibraryInspector;
class LibraryManagement;
class LibraryPreviewController;
class LibraryStore;
class LibraryThumbnailLoader;
class LibraryTileDelegate;

struct LibraryPageOptions {
    // The workspace's session (kept across page switches); null: own one.
    LibraryBrowsingSession *session = nullptr;
    // Selected when the page makes its own session.
    std::optional<QUuid> selecting;
    // Management operations; null: a new object on the library service.
    LibraryManagement *management = nullptr;
    // A fixed list instead of the store's contents.
    std::optional<LibraryEntries> previewEntries;
    // Where images and thumbnails are read; empty: the library's folder.
    QString directory;
};

// The screenshot library page of the workspace window: search, filters, day
// sections of tiles in a grid or list, keyboard selection, an inspector or a
// selection panel, deletion with undo, combining and the preview window.
class LibraryPageView : public QWidget {
    Q_OBJECT
  public:
    using Options = LibraryPageOptions;
    // Entries open in `preview`; `library` and `combine` do the page's work.
    // All three outlive the page.
    LibraryPageView(LibraryStore &library, LibraryCombineLoader &combine, LibraryPageServices services,
                    LibraryPreviewController &preview, Options options = {}, QWidget *parent = nullptr);
    ~LibraryPageView() override;

    LibraryBrowsingSession *session() const { return session_; }
    LibraryManagement *management() const { return management_; }
    LibraryGridView *gridView() const { return grid_; }
    const LibraryEntries &entries() const { return snapshot_->entries(); }
    const LibraryQueryCache::Result &presentation() const;
    qint64 contentRevision() const { return contentRevision_; }
    bool combining() const { return combining_; }
    bool combineRunning() const { return combineRunning_; }
    int combineProgress() const { return combineProgress_; }
    LibrarySearchCriteria searchCriteria() const;
    LibraryEntries selectedEntries() const;
    std::optional<LibraryEntry> focusedEntry() const;

    void reloadEntries();
    void selectAll();
    void clearSelection();
    void choose(const LibraryEntry &entry, Qt::KeyboardModifiers modifiers);
    void openPreview(const LibraryEntry &entry);
    bool previewFocusedEntry();
    bool deleteSelectionFromKeyboard();
    bool moveFocus(int key, Qt::KeyboardModifiers modifiers);
    void setCombining(bool on);
    void combineSelection(bool write);
    void startCollage();
    void cancelCombine();
    void setListMode(bool list);
    void setTileWidth(double width);
    void focusSearch();
    void showRecentlyDeleted();
    // The entry that the Edit menu's copy puts on the clipboard: the one
    // selected entry, unless a vault transfer holds it.
    std::optional<LibraryEntry> copyableEntry() const;
    void copySelection();
    // The empty state's title and description (exposed for tests).
    QString emptyTitle() const;
    QString emptyDescription() const;
    // The context menu of a tile (exposed for tests).
    QMenu *contextMenu(const LibraryEntry &entry, QWidget *parent);

    // A query result was applied (tests wait for it).
  signals:
    void presentationChanged();

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    void buildHeader(QWidget *header);
    // One line for the filters and the status, or the status under them where the page is narrow.
    void arrangeFilters();
    void requery();
    void applyResult(const LibrarySearchCriteria &criteria, LibraryQueryCache::Result result);
    void refreshChrome();
    // Says on the page when the library's folder cannot be written.
    void refreshFolderNotice();
    void refreshSidePane();
    void refreshDeleteConfirmation();
    void refreshEmptyState();
    void confirmRebuildIndex();
    bool handleKey(QKeyEvent *event);
    bool handleEditCommand(EditCommandEvent *event);
    QStringList selectedFiles() const;
    void confirmEmptyLibrary();
    void finishCombine(const QUuid &generation);

    LibraryStore &library_;
    LibraryCombineLoader &combine_;
    const LibraryPageServices services_;
    LibraryPreviewController &preview_;
    Options options_;
    QString directory_;
    LibraryBrowsingSession *session_;
    LibraryManagement *management_;
    // Every entry, unfiltered; shared with the running query.
    std::shared_ptr<LibraryQuerySnapshot> snapshot_;
    qint64 contentRevision_ = 0;
    bool combining_ = false;
    bool combineRunning_ = false;
    int combineProgress_ = 0;
    QUuid combineGeneration_;
    std::shared_ptr<std::atomic<bool>> combineCancel_;
    bool listMode_ = false;
    double tileWidth_ = 190;
    bool hasPresentation_ = false;

    LibraryEntryModel *model_;
    LibraryThumbnailLoader *thumbnails_;
    LibraryGridView *grid_;
    LibraryTileDelegate *delegate_;
    QFutureWatcher<LibraryQueryCache::Result> *query_ = nullptr;
    std::optional<LibrarySearchCriteria> evaluating_;

    QLineEdit *search_;
    QToolButton *clearSearch_;
    QLabel *count_;
    QLabel *folderNotice_ = nullptr;
    QPushButton *multiple_;
    QPushButton *deleteSelected_;
    QToolButton *favoritesOnly_;
    QToolButton *listToggle_;
    QToolButton *more_;
    QWidget *progressRow_;
    QLabel *progressText_;
    std::vector<QPushButton *> filterButtons_;
    QLabel *status_;
    QWidget *statusGroup_ = nullptr;
    QWidget *header_ = nullptr;
    QHBoxLayout *filtersRow_ = nullptr;
    bool filtersTwoLines_ = false;
    QLabel *photoGlyph_;
    QSlider *tileSlider_;
    QStackedWidget *content_;
    QSplitter *split_;
    QWidget *side_;
    QStackedWidget *sideStack_;
    LibraryInspector *inspector_;
    QWidget *selectionPanel_;
    QLabel *emptyTitle_;
    QLabel *emptyHint_;
    QWidget *loadFailedActions_;
    InlineUndoBar *undoBar_;
    QMessageBox *deleteAlert_ = nullptr;
    struct Observation;
    std::unique_ptr<Observation> observation_;
};

} // namespace tessaron
