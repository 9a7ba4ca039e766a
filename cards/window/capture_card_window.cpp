#include "cards/window/capture_card_window.h"

#include "cards/capture_card_controller.h"
#include "cards/window/capture_card_model.h"
#include "cards/window/capture_card_view.h"
#include "controls/escape_key.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "appearance/theme.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace tessaron {

namespace {
// Room left around the content for the window manager's frame and title bar.
constexpr int kFrameAllowance = 48;
} // namespace

CaptureCardWindow::CaptureCardWindow(CaptureCardController &controller, const CaptureCardDocument &document)
    : QWidget(nullptr, Qt::Window), controller_(controller) {
    setObjectName(QStringLiteral("card.window"));
    setWindowTitle(L10n::capture(CaptureUIKey::card_title));
    setFont(AppFonts::body());
    model_ = new CaptureCardModel(document, controller.store, controller.modelServices(), this);
    view_ = new CaptureCardView(*model_, controller.viewHooks(), this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    QSize minimum(840, 680), wanted(980, 760);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        // The whole window, its title bar included, stays inside the work
        // area (a 1366 x 768 screen under a panel leaves about 740 points):
        // its buttons are never under a panel or off the screen.
        const QSize area = screen->availableGeometry().size() - QSize(kFrameAllowance, kFrameAllowance);
        minimum = minimum.boundedTo(area);
        wanted = wanted.boundedTo(area);
    }
    setMinimumSize(minimum);
    resize(wanted);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size() + QSize(0, kFrameAllowance / 2));
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // Esc closes the card as the close button does (asking first when needed).
    onEscape(this, [this] { close(); });
}

CaptureCardWindow::~CaptureCardWindow() = default;

void CaptureCardWindow::closeWithoutAsking() {
    closeAllowed_ = true;
    close();
}

void CaptureCardWindow::closeEvent(QCloseEvent *event) {
    if (detached_) {
        event->accept();
        return;
    }
    if (!closeAllowed_ && !controller_.windowShouldClose(this)) {
        event->ignore();
        return;
    }
    event->accept();
    detached_ = true;
    controller_.windowWillClose(this);
}

} // namespace tessaron
