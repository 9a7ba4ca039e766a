#include "app/menu_bar_controller.h"

#include "ai/legacy_api_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"

#include <QImage>
#include <QMenu>
#include <QPixmap>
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
    applyIcon();
    if (item_->toolTip().isEmpty()) item_->setToolTip(L10n::shell(ShellUIKey::menubar_accessibility));
    item_->show();
}

QColor MenuBarController::tintFor(bool isRecording, bool isPaused) {
    if (!isRecording) return {};
    // The desktop's usual red and orange, which read on light and dark panels.
    return isPaused ? QColor(0xff, 0x95, 0x00) : QColor(0xff, 0x3b, 0x30);
}

QIcon MenuBarController::tinted(const QIcon &icon, const QColor &tint) {
    if (!tint.isValid()) return icon;
    QIcon result;
    for (const QSize &size : icon.availableSizes()) {
        QImage image = icon.pixmap(size, 1.0).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // A multiply: the light strokes take the colour, the dark halo stays
        // dark and the transparency is kept, as a template image takes a tint.
        const int r = tint.red(), g = tint.green(), b = tint.blue();
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = line[x];
                line[x] = qRgba(qRed(p) * r / 255, qGreen(p) * g / 255, qBlue(p) * b / 255, qAlpha(p));
            }
        }
        result.addPixmap(QPixmap::fromImage(image));
    }
    return result;
}

void MenuBarController::applyIcon() {
    item_->setIcon(tinted(statusItemImage(), tint_));
    iconApplied_ = true;
}

void MenuBarController::update(const QString &status, bool isRecording, bool isPaused) {
    if (!item_) return;
    const QColor tint = tintFor(isRecording, isPaused);
    if (tint != tint_) {
        tint_ = tint;
        // Before the first frame the picture waits for the appearance.
        if (iconApplied_) applyIcon();
    }
    const QString tip = L10n::shell(ShellUIKey::menubar_tooltip, {status});
    // Each change goes to the tray host: only a new text is sent.
    if (item_->toolTip() != tip) item_->setToolTip(tip);
}

void MenuBarController::setMenu(QMenu *menu) {
    if (item_) item_->setContextMenu(menu);
}

QString MenuBarController::toolTip() const {
    return item_ ? item_->toolTip() : QString();
}

} // namespace tessaron
