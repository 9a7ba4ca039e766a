// The overlay as one accessible element: what it is, the selected size, and
// the finishing actions a screen reader can trigger.

#include "capture/session/snip_overlay_window.h"

#include "capture/session/screen_freeze.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "platform/screen_source.h"

#include <QAccessibleWidget>
#include <QPointer>

#include <cmath>

namespace tessaron {

namespace {

// QAccessibleWidget is already the action interface; its actions are replaced.
class SnipOverlayAccessible : public QAccessibleWidget {
  public:
    explicit SnipOverlayAccessible(SnipOverlayWindow *window)
        : QAccessibleWidget(window, QAccessible::Grouping), window_(window) {}

    QString text(QAccessible::Text t) const override {
        if (!window_) return {};
        switch (t) {
        case QAccessible::Name:
            return L10n::capture(CaptureUIKey::accessibility_canvas);
        case QAccessible::Value:
            return window_->accessibilityValueText();
        case QAccessible::Help:
            // Where the source names no other windows there is no window to click.
            return L10n::capture(window_->screenSource().offers(platform::ScreenCapability::pickWindows)
                                     ? CaptureUIKey::accessibility_help
                                     : CaptureUIKey::accessibility_helpAreaOnly);
        default:
            return QAccessibleWidget::text(t);
        }
    }
    QStringList actionNames() const override { return window_ ? window_->accessibilityActionNames() : QStringList(); }
    void doAction(const QString &name) override {
        if (window_) window_->performAccessibilityAction(name);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

  private:
    QPointer<SnipOverlayWindow> window_;
};

QAccessibleInterface *overlayAccessibleFactory(const QString &className, QObject *object) {
    if (className == QLatin1String("tessaron::SnipOverlayWindow"))
        if (auto *window = qobject_cast<SnipOverlayWindow *>(object)) return new SnipOverlayAccessible(window);
    return nullptr;
}

} // namespace

void SnipOverlayWindow::installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(overlayAccessibleFactory);
        return true;
    }();
    (void)installed;
}

QString SnipOverlayWindow::accessibilityValueText() const {
    const QString none = L10n::capture(CaptureUIKey::accessibility_noSelection);
    if (selection_.width() < 2 || selection_.height() < 2) return none;
    const QImage &image = capturedWindow_ ? capturedWindow_->image : frozen_.image;
    const QRectF frame = capturedWindow_ ? capturedWindow_->frame : QRectF(QPointF(0, 0), QSizeF(size()));
    if (image.isNull() || frame.width() <= 0 || frame.height() <= 0) return none;
    const long w = std::lround(selection_.width() * image.width() / frame.width());
    const long h = std::lround(selection_.height() * image.height() / frame.height());
    return L10n::capture(CaptureUIKey::loupe_selectionSize, {QString::number(w), QString::number(h)});
}

QStringList SnipOverlayWindow::accessibilityActionNames() const {
    if (completed_) return {};
    if (phase_ == Phase::pick)
        return {L10n::capture(CaptureUIKey::accessibility_fullScreen), L10n::capture(CaptureUIKey::action_cancel)};
    return {L10n::capture(CaptureUIKey::action_cancel), L10n::capture(CaptureUIKey::action_copy),
            L10n::capture(CaptureUIKey::action_save)};
}

bool SnipOverlayWindow::performAccessibilityAction(const QString &name) {
    if (completed_ || !accessibilityActionNames().contains(name)) return false;
    if (name == L10n::capture(CaptureUIKey::accessibility_fullScreen)) return selectFullScreen();
    if (name == L10n::capture(CaptureUIKey::action_cancel))
        finishSelection(SnipFinishAction::cancel);
    else if (name == L10n::capture(CaptureUIKey::action_copy))
        finishSelection(SnipFinishAction::copy);
    else if (name == L10n::capture(CaptureUIKey::action_save))
        finishSelection(SnipFinishAction::save);
    return true;
}

bool SnipOverlayWindow::selectFullScreen() {
    if (completed_ || windowCapturePending_ || phase_ == Phase::edit || frozen_.image.isNull()) return false;
    applySelection(QRectF(QPointF(0, 0), QSizeF(size())));
    if (quickOCR_)
        finishSelection(SnipFinishAction::ocr);
    else if (scrollingSelection_)
        performExtra(SnipExtraAction::of(SnipExtraAction::Kind::scrolling));
    return true;
}

void SnipOverlayWindow::announceSelection() {
    if (announced_ == selection_) return;
    announced_ = selection_;
    if (!isVisible()) return;
    QAccessibleValueChangeEvent event(this, accessibilityValueText());
    QAccessible::updateAccessibility(&event);
}

} // namespace tessaron
