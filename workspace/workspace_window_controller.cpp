#include "workspace/workspace_window_controller.h"

#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/note_editor/note_editor_model.h"
#include "workspace/window/workspace_view.h"
#include "workspace/workspace_frame.h"
#include "workspace/workspace_navigation.h"

#include "platform/settings_schema.h"
#include "controls/window_front.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>

namespace tessaron {

namespace {
class WorkspaceMainWindow : public QMainWindow {
  public:
    explicit WorkspaceMainWindow(WorkspaceWindowController &controller) : controller_(controller) {
        // A quit ends the event loop with the window still open, and a
        // log-out may not even get that far: the frame is kept as it changes.
        frameChanged_.setSingleShot(true);
        frameChanged_.setInterval(400);
        connect(&frameChanged_, &QTimer::timeout, this, [this] { controller_.saveFrame(); });
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
            if (isVisible()) controller_.saveFrame();
        });
    }

  protected:
    void closeEvent(QCloseEvent *event) override {
        if (!controller_.windowShouldClose()) {
            event->ignore();
            return;
        }
        controller_.saveFrame();
        QMainWindow::closeEvent(event);
    }
    void hideEvent(QHideEvent *event) override {
        frameChanged_.stop();
        controller_.saveFrame();
        QMainWindow::hideEvent(event);
    }
    void resizeEvent(QResizeEvent *event) override {
        QMainWindow::resizeEvent(event);
        if (isVisible()) frameChanged_.start();
    }
    void moveEvent(QMoveEvent *event) override {
        QMainWindow::moveEvent(event);
        if (isVisible()) frameChanged_.start();
    }

  private:
    WorkspaceWindowController &controller_;
    QTimer frameChanged_;
};
} // namespace

WorkspaceWindowController::WorkspaceWindowController(KnowledgeWorkspaceModel &knowledge,
                                                     std::function<void(QMainWindow *)> decorate,
                                                     WorkspaceWindowServices services, WorkspacePageSet pages,
                                                     WorkspaceLeaveHooks leave, WorkspaceChatHooks chat)
    : knowledge_(knowledge), decorate_(std::move(decorate)), services_(std::move(services)),
      navigation_(new WorkspaceNavigation(std::move(pages), std::move(leave), std::move(chat))) {}

WorkspaceWindowController::~WorkspaceWindowController() {
    // The window's views hold the navigation.
    delete window_.data();
    delete navigation_;
}

WorkspaceNavigation &WorkspaceWindowController::navigation() {
    return *navigation_;
}

QMainWindow *WorkspaceWindowController::window() {
    if (!window_) build();
    return window_;
}

WorkspaceView *WorkspaceWindowController::view() {
    window();
    return view_;
}

void WorkspaceWindowController::build() {
    auto *window = new WorkspaceMainWindow(*this);
    window_ = window;
    window->setObjectName(QStringLiteral("Tessaron.Workspace"));
    window->setWindowTitle(QStringLiteral("Tessaron"));
    window->resize(980, 620);

    const bool collapsed = platform::Settings::workspaceSidebarCollapsed.read();
    view_ = new WorkspaceView(knowledge_, *navigation_, services_, collapsed, window);
    QObject::connect(view_, &WorkspaceView::sidebarCollapsedChanged, view_,
                     [](bool value) { platform::Settings::workspaceSidebarCollapsed.write(value); });
    window->setCentralWidget(view_);
    if (decorate_) decorate_(window);

    // Restore the saved frame, else centre; then fit it to the screen.
    std::optional<QRectF> restored;
    if (auto saved = platform::Settings::workspaceFrame.stored(); saved && window->restoreGeometry(*saved))
        restored = QRectF(window->geometry());
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRectF visible = screen->availableGeometry();
        // Decorations lie outside our geometry on X11: the title bar is the style's estimate.
        const double titleBar = window->style()->pixelMetric(QStyle::PM_TitleBarHeight);
        const QSizeF minimum = workspaceMinimumContentSize(visible, titleBar);
        window->setMinimumSize(minimum.toSize());
        std::optional<QRectF> frame;
        if (restored) frame = restored->adjusted(0, -titleBar, 0, 0);
        const bool migrating = !platform::Settings::workspaceCompactWindow.read();
        const QRectF fitted = fittedWorkspaceFrame(frame, migrating, visible, titleBar);
        window->setGeometry(fitted.adjusted(0, titleBar, 0, 0).toRect());
        platform::Settings::workspaceCompactWindow.write(true);
    }
    saveFrame();
}

void WorkspaceWindowController::saveFrame() {
    if (!window_) return;
    platform::Settings::workspaceFrame.write(window_->saveGeometry());
}

std::optional<WorkspacePage> WorkspaceWindowController::currentPage() const {
    return navigation_->page();
}

void WorkspaceWindowController::show(std::optional<WorkspacePage> page) {
    window();
    if (page) navigation_->requestNavigation(*page);
    knowledge_.start();
    bringWindowToFront(window_);
}

void WorkspaceWindowController::showAbout() {
    show(WorkspacePage::about);
}

bool WorkspaceWindowController::windowShouldClose() {
    if (closeAllowed_) return true;
    const KnowledgeWorkspaceModel &knowledge = knowledge_;
    if (knowledge.noteEditor && (knowledge.noteEditor->saving || knowledge.noteEditor->recoveryFailed)) return false;
    const WorkspaceLeaveHooks &hooks = navigation_->leaveHooks();
    if (hooks.chatSavePendingChanges) {
        QString status;
        if (!hooks.chatSavePendingChanges(status)) {
            navigation_->setMessage(status);
            return false;
        }
    }
    if (navigation_->editor() || (hooks.studioNeedsSaving && hooks.studioNeedsSaving())) {
        QPointer<QMainWindow> window(window_);
        navigation_->prepareToLeave([this, window](bool ok) {
            if (!ok || !window) return;
            // Queued: a close asked for while this close is still being decided would be dropped.
            QMetaObject::invokeMethod(
                window,
                [this, window] {
                    closeAllowed_ = true;
                    window->close();
                    closeAllowed_ = false;
                },
                Qt::QueuedConnection);
        });
        return false;
    }
    return true;
}

} // namespace tessaron
