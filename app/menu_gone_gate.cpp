#include "app/menu_gone_gate.h"

#include <QMenu>
#include <QTimer>

#include <memory>

namespace tessaron {

void MenuGoneGate::watch(QMenu *menu) {
    menu_ = menu;
    open_ = menu && menu->isVisible();
    if (!menu) return;
    QObject::connect(menu, &QMenu::aboutToShow, menu, [this] { open_ = true; });
    QObject::connect(menu, &QMenu::aboutToHide, menu, [this] { open_ = false; });
}

void MenuGoneGate::run(QObject *context, std::function<void()> command) const {
    QPointer<QObject> alive(context);
    auto settled = [alive, command] {
        QTimer::singleShot(settleMs, alive, [alive, command] {
            if (alive) command();
        });
    };
    if (!menu_ || !open_) return settled();
    // Whichever comes first: the menu's close, or the end of the wait.
    auto done = std::make_shared<bool>(false);
    auto connection = std::make_shared<QMetaObject::Connection>();
    auto once = [done, connection, settled] {
        QObject::disconnect(*connection);
        if (*done) return;
        *done = true;
        settled();
    };
    *connection = QObject::connect(menu_, &QMenu::aboutToHide, context, once);
    QTimer::singleShot(closeWaitMs, context, once);
}

} // namespace tessaron
