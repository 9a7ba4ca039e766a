#include "app/menu_bar_controller.h"

#include "ai/legacy_api_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace tessaron {

MenuBarController::MenuBarController() = default;

MenuBarController::~MenuBarController() {
    delete item_;
}

void MenuBarController::install() {
    if (item_) return;
    item_ = new QSystemTrayIcon();
    item_->setObjectName(QStringLiteral("Tessaron.MenuBar.Button"));
}

void MenuBarController::updateAppearance() {
    if (!item_) return;
    item_->setIcon(statusItemImage());
    if (item_->toolTip().isEmpty()) item_->setToolTip(L10n::shell(ShellUIKey::menubar_accessibility));
    item_->show();
}

void MenuBarController::update(const QString &status, bool isRecording, bool isPaused) {
    Q_UNUSED(isRecording);
    Q_UNUSED(isPaused);
    if (!item_) return;
    item_->setToolTip(L10n::shell(ShellUIKey::menubar_tooltip, {status}));
}

void MenuBarController::setMenu(QMenu *menu) {
    if (item_) item_->setContextMenu(menu);
}

QString MenuBarController::toolTip() const {
    return item_ ? item_->toolTip() : QString();
}

} // namespace tessaron
