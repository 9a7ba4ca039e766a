#include "capture/session/snip_overlay_panel.h"

#include <QScreen>

#include <map>

namespace tessaron {

SnipOverlayPanel::SnipOverlayPanel(QScreen *screen)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint) {
    // The overlay covers every pixel: nothing of the panel's own is drawn.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("Tessaron capture"));
    setScreen(screen);
    setGeometry(screen->geometry());
}

SnipOverlayPanel *SnipOverlayPanel::forScreen(QScreen *screen) {
    if (!screen) return nullptr;
    static std::map<QScreen *, SnipOverlayPanel *> panels;
    if (auto found = panels.find(screen); found != panels.end()) return found->second;
    auto *panel = new SnipOverlayPanel(screen);
    panels[screen] = panel;
    QObject::connect(panel, &QObject::destroyed, [screen] { panels.erase(screen); });
    QObject::connect(screen, &QObject::destroyed, panel, [panel] {
        panel->hide();
        panel->deleteLater();
    });
    return panel;
}

void SnipOverlayPanel::paintEvent(QPaintEvent *) {}

} // namespace tessaron
