#include "quicksearch/quick_search_controller.h"

#include "knowledge_pages/knowledge_workspace_model.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "quicksearch/quick_search_image_cache.h"
#include "quicksearch/quick_search_model.h"
#include "quicksearch/quick_search_view.h"
#include "appearance/theme.h"
#include "workspace/workspace_window_controller.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

namespace tessaron {

namespace {
// Two frames at 60 Hz.
constexpr int kFirstHitsWait = 34;

// Hides itself when another window (of any application) takes the focus.
class Panel : public QWidget {
  public:
    Panel() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint) {
        setObjectName(QStringLiteral("quickSearch.panel"));
        setWindowTitle(L10n::settings(SettingsUIKey::experience_quickSearch));
        setFixedSize(722, 462); // the 720 x 460 view inside a one-point edge
        setAttribute(Qt::WA_DeleteOnClose, false);
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(1, 1, 1, 1);
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        // A frameless panel draws its own edge.
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Window));
        p.setPen(WorkspaceTheme::current(ThemeColor::hairline));
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }

    bool event(QEvent *event) override {
        if (event->type() == QEvent::WindowDeactivate && isVisible()) hide();
        return QWidget::event(event);
    }
};
} // namespace

QuickSearchController::QuickSearchController(LibraryStore &library)
    : library_(library), images_(QuickSearchImageCache::following(library)) {}

QuickSearchController::~QuickSearchController() {
    delete panel_.data();
}

QuickSearchView *QuickSearchController::view() const {
    return view_;
}

QWidget *QuickSearchController::panel() {
    if (!panel_) panel_ = new Panel();
    return panel_;
}

void QuickSearchController::show(CaptureCardController &cards, WorkspaceWindowController &workspace) {
    QWidget *window = panel();
    // Every showing starts from an empty query with nothing loaded.
    if (view_) {
        window->layout()->removeWidget(view_);
        view_->hide();
        view_->deleteLater();
    }
    KnowledgeWorkspaceModel &knowledge = workspace.knowledge();
    LibraryStore &library = library_;
    auto model =
        std::make_unique<QuickSearchModel>([&knowledge] { return loadKnowledgeIndex(knowledge); },
                                           [&library] { return loadLibraryEntries(library); }, nullptr, images_);
    addQuickSearchLibraryActions(model->actions, library);
    addQuickSearchCardActions(model->actions, cards, library);
    addQuickSearchWorkspaceActions(model->actions, workspace);
    model->actions.hidePanel = [this] { hide(); };
    QuickSearchModel *search = model.get();
    // The last showing's opening hits stand in until this one's arrive.
    const bool seeded = !opening_.empty();
    search->seed(opening_);
    view_ = new QuickSearchView(std::move(model), window);
    QObject::connect(search, &QuickSearchModel::changed, view_, [this, search] {
        std::vector<QuickSearchHit> hits = search->openingHits();
        if (!hits.empty()) opening_ = std::move(hits);
    });
    // Later indexes of the knowledge workspace (the one present now is what the notes loader reads).
    QObject::connect(&knowledge, &KnowledgeWorkspaceModel::snapshotChanged, view_,
                     [search, &knowledge] { search->notesIndexChanged(knowledge.searchIndex()); });
    window->layout()->addWidget(view_);
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
    auto shown = std::make_shared<bool>(false);
    const auto showPanel = [window, shown] {
        if (std::exchange(*shown, true)) return;
        window->show();
        window->raise();
        window->activateWindow();
    };
    if (seeded) {
        showPanel();
        view_->start();
        return;
    }
    // Nothing to stand in yet (the first showing): the panel waits for the
    // first hits for up to two frames rather than show an empty list and the
    // spinner first.
    QObject::connect(search, &QuickSearchModel::changed, view_, [search, showPanel] {
        if (!search->isBusy() || !search->hits().empty()) showPanel();
    });
    QTimer::singleShot(kFirstHitsWait, view_, showPanel);
    view_->start();
}

void QuickSearchController::hide() {
    if (panel_) panel_->hide();
}

void QuickSearchController::close() {
    if (panel_) panel_->close();
}

} // namespace tessaron
