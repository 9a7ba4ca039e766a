#include "controls/window_front.h"

#include "platform/x11_display.h"

#include <QGuiApplication>
#include <QWidget>

namespace tessaron {

void bringWindowToFront(QWidget *window) {
    if (!window) return;
    window = window->window();
    // A minimised window still counts as visible: show() alone leaves it iconic.
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        platform::x11RequestActivation(static_cast<unsigned int>(window->winId()));
}

} // namespace tessaron
