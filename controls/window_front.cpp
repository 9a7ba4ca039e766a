#include "controls/window_front.h"

#include "platform/x11_display.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

namespace tessaron {

namespace {

bool wayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// Set on a window shown minimised on Wayland; gone once it is active or hidden.
constexpr char kMinimised[] = "tessaron.minimisedOnWayland";

class MinimisedWatch : public QObject {
  public:
    explicit MinimisedWatch(QWidget *window) : QObject(window) {
        setObjectName(QLatin1String(kMinimised));
        window->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // Qt's own hide as the window is minimised is spontaneous.
        const bool hidden = event->type() == QEvent::Hide && !event->spontaneous();
        if (hidden || event->type() == QEvent::WindowActivate) watched->setProperty(kMinimised, QVariant());
        return false;
    }
};

} // namespace

void bringWindowToFront(QWidget *window) {
    if (!window) return;
    window = window->window();
    const bool minimisedOnWayland = wayland() && windowMinimised(window);
    // A minimised window still counts as visible: show() alone leaves it iconic.
    if (window->isMinimized() || minimisedOnWayland) {
        const Qt::WindowStates states = window->windowState() & ~Qt::WindowMinimized;
        // Mapped anew, it comes back as a new window does: in front, with
        // the keyboard, on the page and at the size it had.
        if (minimisedOnWayland) window->hide();
        window->setProperty(kMinimised, QVariant());
        window->setWindowState(states);
    }
    window->show();
    window->raise();
    window->activateWindow();
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        platform::x11RequestActivation(static_cast<unsigned int>(window->winId()));
}

bool windowMinimised(const QWidget *window) {
    return window && (window->isMinimized() || window->window()->property(kMinimised).toBool());
}

void showWindowMinimised(QWidget *window) {
    if (!window) return;
    window = window->window();
    window->showMinimized();
    if (!wayland()) return;
    if (!window->findChild<QObject *>(QLatin1String(kMinimised), Qt::FindDirectChildrenOnly))
        new MinimisedWatch(window);
    window->setProperty(kMinimised, true);
}

} // namespace tessaron
