#pragma once

// The home page of the workspace window: the recent pictures, notes and cards
// in one list with a kind filter and the workspace search text, the preview of
// the selected item with its actions, the create buttons, and the review of
// yesterday's material.

#include "library/pins/pin_services.h"
#include "workspace/home/workspace_home_assets.h"
#include "workspace/home/workspace_recent_item.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QButtonGroup;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tessaron {

class KnowledgeWorkspaceModel;
class LibraryStore;
class WorkspaceHomeAssets;
class WorkspaceNavigation;
class WorkspaceRecentSession;
class YesterdayReviewModel;
enum class WorkspacePage;

// What the home page reaches in areas built after the workspace; app/ builds
// it. A control whose service is missing is not shown.
struct WorkspaceHomeServices {
    // A new blank capture card window; throws when it cannot open.
    std::function<void()> openBlankCard;
    // The card window of a stored card; throws when it cannot be loaded or opened.
    std::function<void(const QUuid &)> openCard;
    // A card made from a picture (its text recognised into the card).
    std::function<void(const QImage &)> cardFromPicture;
    // A card made from a note's text; throws when it cannot.
    std::function<void(const KnowledgeDraft &)> cardFromNote;
    // The sheet that makes a card from a web article.
    std::function<void(QWidget *parent)> webCard;
    // The file chooser and import sheet of documents.
    std::function<void(QWidget *parent)> importDocuments;
    // The knowledge graph sheet; `open` receives the note the user chose.
    std::function<void(QWidget *parent, std::function<void(const QUuid &)> open)> graph;
    // The screenshot actions window for a picture and its text.
    std::function<void(const LibraryEntry &, const QImage &)> screenshotActions;
    // The AI text review sheet ("organize" or "summarize") of a note.
    std::function<void(QWidget *parent, const KnowledgeDraft &, const QString &action)> textReview;
    // The OCR result window for a picture.
    std::function<void(const QImage &)> recognizeText;
    // What a copied picture reports to.
    PinServices pins;
};

// Opens a knowledge item where it lives: its note file, or its capture.
void openWorkspaceDraft(KnowledgeWorkspaceModel &model, WorkspaceNavigation &navigation, const QUuid &id);

class WorkspaceRecentList;
class WorkspaceHomePreview;

class WorkspaceHomeView : public QWidget {
    Q_OBJECT
  public:
    // `recap` is what the recap sheet shows; `cards` reads the recent cards
    // of the page's own assets (unused when `assets` are given); pictures
    // come from `library`, which outlives the page.
    WorkspaceHomeView(LibraryStore &library, KnowledgeWorkspaceModel &model, WorkspaceNavigation &navigation,
                      YesterdayReviewModel &recap, WorkspaceHomeServices services, HomeCardServices cards,
                      WorkspaceHomeAssets *assets = nullptr, QWidget *parent = nullptr);
    ~WorkspaceHomeView() override;

    static constexpr int kWideWidth = 700;

    const std::vector<WorkspaceRecentItem> &items() const { return items_; }
    std::vector<WorkspaceRecentItem> visibleItems() const;
    std::optional<WorkspaceRecentItem> selectedItem() const;
    bool filtered() const;
    bool wide() const { return width() >= kWideWidth; }
    WorkspaceHomeAssets &assets() const { return *assets_; }
    WorkspaceRecentSession &session() const { return session_; }
    KnowledgeWorkspaceModel &model() const { return model_; }
    WorkspaceNavigation &navigation() const { return navigation_; }
    const WorkspaceHomeServices &services() const { return services_; }
    WorkspaceRecentList *list() const { return list_; }
    WorkspaceHomePreview *preview() const { return preview_; }
    QDialog *recap() const { return recap_; }

    // Header actions.
    void newNote();
    void makeCard();
    void showRecap();
    void continueSearch(WorkspacePage page);
    void clearFilters();
    // Opens an item in its own place.
    void openItem(const WorkspaceRecentItem &item);
    // Loads the full-size picture of an entry, checks it is still the same
    // entry, then runs `action` with it; at most one load at a time.
    void loadLibraryImage(const LibraryEntry &entry, std::function<void(const QImage &)> action);
    // Builds the list again from the snapshot and the loaded assets.
    void rebuildItems();

    // Replaceable for tests: reading an entry's full-size image.
    std::function<QImage(const LibraryEntry &)> readImage;
    std::function<LibraryEntries()> currentEntries;

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

  private:
    void buildHeader(QVBoxLayout *column);
    void reloadAssets(bool refreshCards);
    void kindOrQueryChanged();
    void refreshContent();
    void arrangeHeader();
    void refreshFilter();
    QWidget *makeSearchMore(QWidget *parent);

    KnowledgeWorkspaceModel &model_;
    WorkspaceNavigation &navigation_;
    YesterdayReviewModel &review_;
    WorkspaceHomeServices services_;
    WorkspaceRecentSession &session_;
    WorkspaceHomeAssets *assets_ = nullptr;
    std::unique_ptr<WorkspaceHomeAssets> ownedAssets_;
    std::vector<WorkspaceRecentItem> items_;
    quint64 rebuildGeneration_ = 0;
    quint64 imageGeneration_ = 0;
    std::shared_ptr<std::atomic<bool>> imageCancel_;

    QWidget *header_ = nullptr;
    QWidget *titleRow_ = nullptr;
    QWidget *createRow_ = nullptr;
    QLabel *title_ = nullptr;
    QButtonGroup *kinds_ = nullptr;
    QStackedWidget *content_ = nullptr;
    QWidget *loading_ = nullptr;
    QWidget *empty_ = nullptr;
    QWidget *results_ = nullptr;
    QWidget *compactBack_ = nullptr;
    QWidget *divider_ = nullptr;
    WorkspaceRecentList *list_ = nullptr;
    WorkspaceHomePreview *preview_ = nullptr;
    QLabel *notice_ = nullptr;
    QPointer<QDialog> recap_;
    bool twoLines_ = false;
};

// The scrolling list of recent rows, wide or compact.
class WorkspaceRecentList : public QWidget {
    Q_OBJECT
  public:
    explicit WorkspaceRecentList(WorkspaceHomeView &home, QWidget *parent = nullptr);
    void setItems(const std::vector<WorkspaceRecentItem> &items, bool compact);
    void refreshSelection();
    // Scrolls to the session's scroll target, then records the user's scrolling.
    void restoreScroll();
    void stopScrollUpdates() { acceptsScrollUpdates_ = false; }
    bool acceptsScrollUpdates() const { return acceptsScrollUpdates_; }
    QWidget *row(const QString &id) const;
    QScrollArea *scrollArea() const { return scroll_; }

  private:
    void recordScroll();

    WorkspaceHomeView &home_;
    QScrollArea *scroll_ = nullptr;
    QWidget *rowsHost_ = nullptr;
    QVBoxLayout *rows_ = nullptr;
    std::vector<QString> ids_;
    bool compact_ = false;
    bool acceptsScrollUpdates_ = false;
    quint64 restoreGeneration_ = 0;
};

// What the preview shows of a note: its first 1,600 characters, fewer when
// they would cost more to lay out than a preview allows (a line of flags or
// joined emoji); never ending inside a character.
QString homeNoteExcerpt(const QString &text);
// A note's text as the preview shows it: its excerpt, formatted.
QWidget *homeNoteExcerptView(const QString &text, QWidget *parent);
// A title as a row and the preview's header show it: at most what two lines
// hold, an ellipsis after a title cut short.
QString homeShownTitle(const QString &title);

// The selected item with the actions of its kind.
class WorkspaceHomePreview : public QWidget {
    Q_OBJECT
  public:
    explicit WorkspaceHomePreview(WorkspaceHomeView &home, QWidget *parent = nullptr);
    void present(const std::optional<WorkspaceRecentItem> &item);
    const std::optional<WorkspaceRecentItem> &item() const { return item_; }

  private:
    void buildPicture(QVBoxLayout *body, QVBoxLayout *actions, const WorkspaceRecentItem::PictureContent &picture);
    void buildNote(QVBoxLayout *body, QVBoxLayout *actions, const KnowledgeDraft &draft);
    void buildCard(QVBoxLayout *body, QVBoxLayout *actions, const HomeCard &card);
    void buildAIRow(QVBoxLayout *actions, const KnowledgeDraft &draft);

    WorkspaceHomeView &home_;
    std::optional<WorkspaceRecentItem> item_;
    QVBoxLayout *column_ = nullptr;
};

// The sheet of yesterday's review.
class WorkspaceRecentReview : public QDialog {
    Q_OBJECT
  public:
    WorkspaceRecentReview(KnowledgeWorkspaceModel &model, WorkspaceNavigation &navigation, YesterdayReviewModel &recap,
                          QWidget *parent = nullptr);
    void refresh();

  protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

  private:
    void rebuild();

    KnowledgeWorkspaceModel &model_;
    WorkspaceNavigation &navigation_;
    YesterdayReviewModel &recap_;
    QWidget *body_ = nullptr;
    QVBoxLayout *bodyLayout_ = nullptr;
    QWidget *card_ = nullptr;
    qint64 revision_ = -1;
};

} // namespace tessaron
