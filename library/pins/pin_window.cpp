#include "library/pins/pin_window.h"

#include "library/pins/pin_window_stack.h"
#include "library/store/library_store.h"
#include "core/serial_queue.h"
#include "localization/catalogs.h"
#include "localization/l10n.h"
#include "platform/screen_source.h"
#include "platform/wayland/windows_above.h"
#include "controls/feedback_hud.h"
#include "shortcuts/shortcut_store.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QRegion>
#include <QTimer>
#include <QWindow>
#include <QWheelEvent>

#include <algorithm>
#include <utility>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tessaron {

namespace {

QString sizeTitle(const QImage &image) {
    return QStringLiteral("%1 \u00D7 %2").arg(image.width()).arg(image.height());
}

// Before mapping: a window manager reads the desktop of a new window from
// the property (all desktops).
void setAllDesktops(platform::ScreenSource &screen, QWidget *window) {
    if (screen.offers(platform::ScreenCapability::keepAbove)) screen.showOnAllDesktops(quint32(window->winId()));
}

// After mapping: asks the window manager to keep the pin above others and
// sticky on every desktop.
void requestAboveAndSticky(platform::ScreenSource &screen, QWidget *window) {
    if (screen.offers(platform::ScreenCapability::keepAbove) && window->isVisible())
        screen.keepAboveOnAllDesktops(quint32(window->winId()));
}

bool placesFloatingWindows(const platform::ScreenSource &screen) {
    return screen.offers(platform::ScreenCapability::placeFloatingWindows);
}

void hud(const QString &text) {
    FeedbackHUD::show(text);
}

constexpr int kShadowReach = PinWindow::shadowReach;

// Whether windows' transparency reaches the screen: any Wayland compositor,
// an X display only while a compositing manager runs (else the transparent
// margin would show black).
bool desktopShowsTransparency(const PinServices &services) {
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return true;
    return services && services->screen.compositingManagerRunning();
}

// The pin stands where its picture was taken, so around it the screen
// usually goes on as the picture's own edge does: the line is dark beside a
// light edge and light beside a dark one.
QColor lineAgainst(const QImage &image) {
    const QColor dark(40, 40, 40), light(220, 220, 220);
    if (image.isNull()) return dark;
    const int w = image.width(), h = image.height();
    double sum = 0;
    int count = 0;
    const auto add = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        sum += 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF();
        ++count;
    };
    const int steps = 64;
    for (int i = 0; i < steps; ++i) {
        const int x = int(qint64(i) * (w - 1) / std::max(1, steps - 1));
        const int y = int(qint64(i) * (h - 1) / std::max(1, steps - 1));
        add(x, 0);
        add(x, h - 1);
        add(0, y);
        add(w - 1, y);
    }
    return sum / count > 0.5 ? dark : light;
}

} // namespace

PinWindow::PinWindow(const QImage &image, const QRect &frame, PinServices services, std::optional<QSizeF> baseSize,
                     double scale)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint),
      image_(image), services_(std::move(services)), scaleFactor_(scale),
      baseSize_(baseSize.value_or(QSizeF(frame.size()))) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose, false);
    shadowed_ = desktopShowsTransparency(services_);
    edge_ = shadowed_ ? QMargins(kShadowReach, kShadowReach, kShadowReach, kShadowReach) : QMargins(1, 1, 1, 1);
    edgeColor_ = lineAgainst(image_);
    // Over the region it shows and above the others, where the compositor
    // needs to be asked for that; the keyboard once clicked (Esc, Ctrl+C).
    platform::keepAbove(this, platform::AboveKeyboard::onClick);
    setFocusPolicy(Qt::StrongFocus);
    setWindowTitle(
        L10n::image(ImageUIKey::pin_title, {QString::number(image.width()), QString::number(image.height())}));
    applyFrame(frame);
    PinWindowStack::add(this);
    if (services_ && services_->recordActivity) services_->recordActivity(QStringLiteral("pinned"), sizeTitle(image_));
}

PinWindow::~PinWindow() = default;

bool PinWindow::placesItself() const {
    // Without services (a bare pin) nothing is asked of the screen and the pin
    // stands where it is put.
    return !services_ || placesFloatingWindows(services_->screen);
}

QRect PinWindow::frame() const {
    return geometry().marginsRemoved(edge_);
}

void PinWindow::limitInput() {
    if (!clickThrough_) platform::setInputArea(this, rect().marginsRemoved(edge_));
}

void PinWindow::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    limitInput();
    inputLimitPending_ = true;
    if (!services_) return;
    setAllDesktops(services_->screen, this);
    QTimer::singleShot(150, this, [this] { requestAboveAndSticky(services_->screen, this); });
}

void PinWindow::paintEvent(QPaintEvent *) {
    // Again once the window is on the screen: a window manager that frames
    // it (openbox does) copies its input shape only from a change it sees
    // after taking it, and the first picture comes after that.
    if (std::exchange(inputLimitPending_, false)) limitInput();
    QPainter painter(this);
    const QRect picture = rect().marginsRemoved(edge_);
    // Only around the picture: one with transparent pixels shows what is under it.
    painter.setClipRegion(QRegion(rect()).subtracted(QRegion(picture)));
    if (shadowed_) {
        // Rings of faint black laid over each other, densest at the picture.
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 10));
        for (int reach = kShadowReach; reach >= 1; --reach)
            painter.drawRoundedRect(QRectF(picture).adjusted(-reach, -reach + 1, reach, reach + 1), reach, reach);
        painter.setRenderHint(QPainter::Antialiasing, false);
        QColor line = edgeColor_;
        line.setAlpha(150);
        painter.setPen(line);
        painter.setBrush(Qt::NoBrush);
    } else {
        painter.setPen(edgeColor_);
        painter.setBrush(Qt::NoBrush);
    }
    // The first pixels outside the picture.
    painter.drawRect(picture.adjusted(-1, -1, 0, 0));
    painter.setClipping(false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(picture, image_);
}

void PinWindow::applyFrame(const QRect &frame) {
    const QRect window = frame.marginsAdded(edge_);
    // A compositor that places windows may tile one it can resize; one of a
    // fixed size floats at that size.
    if (!placesItself()) setFixedSize(window.size());
    setGeometry(window);
    limitInput();
    update();
}

void PinWindow::setScale(double scale) {
    miniFrame_.reset();
    scaleFactor_ = std::clamp(scale, 0.1, 8.0);
    const QSize size(int(std::lround(baseSize_.width() * scaleFactor_)),
                     int(std::lround(baseSize_.height() * scaleFactor_)));
    const QPointF centre = QRectF(frame()).center();
    applyFrame(QRect(
        QPoint(int(std::lround(centre.x() - size.width() / 2.0)), int(std::lround(centre.y() - size.height() / 2.0))),
        size.expandedTo(QSize(1, 1))));
}

void PinWindow::setPinOpacity(double opacity) {
    setWindowOpacity(std::clamp(opacity, 0.0, 1.0));
}

void PinWindow::wheelEvent(QWheelEvent *event) {
    event->accept();
    if (locked_) return;
    // One wheel notch is three lines.
    const double dy = event->angleDelta().y() / 40.0 + event->pixelDelta().y() / 10.0;
    // Super is the fading modifier, Ctrl (command) the zoom one.
    if (event->modifiers() & Qt::MetaModifier) {
        setPinOpacity(std::clamp(windowOpacity() + dy * 0.02, 0.15, 1.0));
        return;
    }
    if (!(event->modifiers() & Qt::ControlModifier) && dy == 0) return;
    setScale(scaleFactor_ * (1 + dy * 0.01));
}

void PinWindow::mousePressEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton && !locked_) {
        // A compositor that places windows moves them itself, and only on request
        // while the button is down; a client's own move() does nothing there.
        if (!placesItself() && windowHandle() && windowHandle()->startSystemMove()) {
            drag_.reset();
            event->accept();
            return;
        }
        drag_ = Drag{event->globalPosition().toPoint(), event->position().toPoint(), pos()};
    }
    event->accept();
}

void PinWindow::mouseMoveEvent(QMouseEvent *event) {
    if (drag_ && (event->buttons() & Qt::LeftButton) && !locked_) {
        // A layer surface learns the pointer only in its own coordinates, and
        // while the button is down the compositor gives them from where it
        // was pressed (wlroots does), whatever the surface's later moves: the
        // way from the press is the way the pin goes. A window manager's
        // window goes by the pointer's place on the screen.
        if (platform::keepsAbove(this))
            move(drag_->origin + event->position().toPoint() - drag_->local);
        else
            move(drag_->origin + event->globalPosition().toPoint() - drag_->global);
    }
    event->accept();
}

void PinWindow::mouseReleaseEvent(QMouseEvent *event) {
    drag_.reset();
    event->accept();
}

void PinWindow::mouseDoubleClickEvent(QMouseEvent *event) {
    event->accept();
    if (event->button() == Qt::LeftButton) closeWindow();
}

void PinWindow::keyPressEvent(QKeyEvent *event) {
    // A bare pin (no services) has no keys of its own.
    if (const std::optional<AppShortcut> action =
            services_ ? services_->shortcuts.action(event, ShortcutScope::pin) : std::nullopt) {
        if (*action == AppShortcut::pinCollapse) toggleMini();
        if (*action == AppShortcut::pinLock) toggleLock();
        if (*action == AppShortcut::pinSize) setScale(1);
        return;
    }
    const Qt::KeyboardModifiers mods =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const int key = event->key();
    if (key == Qt::Key_Escape) return closeWindow();
    if (key == Qt::Key_S && (mods & Qt::ControlModifier)) return saveImage();
    if (key == Qt::Key_C && (mods & Qt::ControlModifier)) return copyImage();
    if (mods == Qt::NoModifier && key >= Qt::Key_0 && key <= Qt::Key_9) {
        const int digit = key - Qt::Key_0;
        return setPinOpacity(digit == 0 ? 1.0 : digit / 10.0);
    }
    QWidget::keyPressEvent(event);
}

void PinWindow::contextMenuEvent(QContextMenuEvent *event) {
    activateWindow();
    QMenu *menu = buildContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

QMenu *PinWindow::buildContextMenu() {
    auto *menu = new QMenu(this);
    // A bare pin (no services) offers only what needs none.
    const PinWindowServices *services = services_.get();
    const auto add = [&](const QString &title, void (PinWindow::*slot)(), bool enabled = true) {
        QAction *action = menu->addAction(title);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    add(L10n::image(ImageUIKey::library_edit), &PinWindow::editImage, services && services->editImage);
    add(L10n::image(ImageUIKey::pin_ocrAssistant), &PinWindow::askAI, services && services->askAI);
    add(L10n::image(ImageUIKey::shared_capture_ocr_title), &PinWindow::recognizeText,
        services && services->recognizeText);
    menu->addSeparator();
    add(L10n::image(ImageUIKey::library_copyImage), &PinWindow::copyImage);
    add(L10n::image(ImageUIKey::shared_video_delivery_saveAs), &PinWindow::saveImage, services != nullptr);
    add(L10n::image(ImageUIKey::pin_archive), &PinWindow::archiveNow, services != nullptr);
    add(L10n::image(ImageUIKey::shared_capture_scroll_resultCollect), &PinWindow::saveKnowledge,
        services && services->collectCapture);
    menu->addSeparator();
    add(L10n::image(clickThrough_ ? ImageUIKey::pin_disableClickThrough : ImageUIKey::pin_clickThrough),
        &PinWindow::toggleThrough);
    QAction *mini =
        add(L10n::image(isMini() ? ImageUIKey::pin_expand : ImageUIKey::pin_minimize), &PinWindow::toggleMini);
    QAction *lock = add(L10n::image(locked_ ? ImageUIKey::pin_unlock : ImageUIKey::pin_lock), &PinWindow::toggleLock);
    QAction *size = add(L10n::image(ImageUIKey::pin_originalSize), &PinWindow::resetScale);
    menu->addSeparator();
    add(L10n::image(ImageUIKey::pin_closeArchive), &PinWindow::closeWindow);
    add(L10n::image(ImageUIKey::pin_close), &PinWindow::closeDiscard);
    // The chords are only shown; the keys are handled by keyPressEvent.
    if (!services) return menu;
    const ShortcutConfiguration &configuration = services->shortcuts.configuration();
    for (const auto &[shortcut, action] :
         {std::pair{AppShortcut::pinCollapse, mini}, std::pair{AppShortcut::pinLock, lock},
          std::pair{AppShortcut::pinSize, size}})
        if (const std::optional<ShortcutChord> chord = configuration.chord(shortcut))
            action->setText(action->text() + QLatin1Char('\t') + chord->displayText());
    return menu;
}

void PinWindow::editImage() {
    if (services_ && services_->editImage) services_->editImage(image_);
}

void PinWindow::askAI() {
    if (services_ && services_->askAI) services_->askAI(image_);
}

void PinWindow::recognizeText() {
    if (services_ && services_->recognizeText) services_->recognizeText(image_);
}

void PinWindow::copyImage() {
    PinWindowStack::copyImage(image_, services_);
}

void PinWindow::saveImage() {
    presentImageSavePanel(image_, services_, this);
}

void PinWindow::archiveNow() {
    if (!services_) return;
    LibraryStore &library = services_->library;
    const QImage image = image_;
    library.ioQueue().async([&library, image] { library.performArchive(image, false); });
}

void PinWindow::saveKnowledge() {
    if (services_ && services_->collectCapture) {
        services_->collectCapture(image_);
        hud(L10n::knowledge(KnowledgeUIKey::capture_collecting));
    }
}

void PinWindow::toggleThrough() {
    clickThrough_ = !clickThrough_;
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowTransparentForInput, clickThrough_);
    // New flags may make a new window handle, which carries the wish anew.
    platform::keepAbove(this, platform::AboveKeyboard::onClick);
    if (visible) show();
    limitInput();
    if (clickThrough_) hud(L10n::image(ImageUIKey::pin_clickThroughEnabled));
}

void PinWindow::toggleLock() {
    locked_ = !locked_;
    drag_.reset();
    hud(L10n::image(locked_ ? ImageUIKey::pin_locked : ImageUIKey::pin_unlocked));
}

void PinWindow::restoreInteraction() {
    if (clickThrough_) {
        clickThrough_ = false;
        const bool visible = isVisible();
        setWindowFlag(Qt::WindowTransparentForInput, false);
        platform::keepAbove(this, platform::AboveKeyboard::onClick);
        if (visible) show();
        limitInput();
    }
    locked_ = false;
}

void PinWindow::toggleMini() {
    if (miniFrame_) {
        applyFrame(*miniFrame_);
        miniFrame_.reset();
        return;
    }
    const QRect frame = this->frame();
    miniFrame_ = frame;
    const double w = frame.width(), h = frame.height();
    const double factor = (w <= 0 || h <= 0) ? 0 : std::min({160.0 / w, 120.0 / h, 1.0});
    const QSize size(std::max(1, int(std::lround(w * factor))), std::max(1, int(std::lround(h * factor))));
    applyFrame(QRect(frame.topLeft(), size));
}

void PinWindow::resetScale() {
    setScale(1);
}

void PinWindow::closeWindow() {
    finishClose(true);
}

void PinWindow::closeDiscard() {
    finishClose(false);
}

void PinWindow::finishClose(bool archive) {
    if (closing_) return;
    closing_ = true;
    if (archive && keepOnClose_ && services_) services_->library.archive(image_, true);
    keepOnClose_ = true;
    PinWindowStack::forget(this, image_, frame());
    hide();
    deleteLater();
}

void PinWindow::endForTermination() {
    closing_ = true;
    keepOnClose_ = false;
}

void PinWindow::closeEvent(QCloseEvent *event) {
    finishClose(true);
    event->accept();
}

} // namespace tessaron
