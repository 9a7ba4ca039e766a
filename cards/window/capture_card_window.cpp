#include "cards/window/capture_card_window.h"

#include "cards/capture_card_controller.h"
#include "cards/window/capture_card_model.h"
#include "cards/window/capture_card_view.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "appearance/theme.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace tessaron {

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
    setMinimumSize(840, 680);
    resize(980, 760);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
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
