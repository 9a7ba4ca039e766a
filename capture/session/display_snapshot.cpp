#include "capture/session/display_snapshot.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

namespace tessaron {

CaptureDisplayGeometry CaptureDisplayGeometry::of(const QScreen *screen) {
    if (!screen) return {};
    return {screen->name(), screen->geometry(), screen->devicePixelRatio()};
}

bool CaptureDisplayGeometry::isCurrent() const {
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return false;
    for (const QScreen *screen : QGuiApplication::screens())
        if (of(screen) == *this) return true;
    return false;
}

namespace {
bool g_monitoring = false;

std::vector<std::pair<QPointer<QObject>, std::function<void()>>> &changeHandlers() {
    static std::vector<std::pair<QPointer<QObject>, std::function<void()>>> handlers;
    return handlers;
}

void screensChanged() {
    // Queued: Qt reports a change before every screen has its new geometry.
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        auto &handlers = changeHandlers();
        std::erase_if(handlers, [](const auto &entry) { return entry.first.isNull(); });
        const auto current = handlers;
        for (const auto &[context, handler] : current)
            if (context) handler();
    });
}

void watchScreens() {
    if (g_monitoring) return;
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app) return;
    g_monitoring = true;
    auto watch = [](QScreen *screen) {
        QObject::connect(screen, &QScreen::geometryChanged, screen, [] { screensChanged(); });
        QObject::connect(screen, &QScreen::physicalDotsPerInchChanged, screen, [] { screensChanged(); });
    };
    for (QScreen *screen : QGuiApplication::screens()) watch(screen);
    QObject::connect(app, &QGuiApplication::screenAdded, app, [watch](QScreen *screen) {
        watch(screen);
        screensChanged();
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, app, [] { screensChanged(); });
}
} // namespace

void onDisplaysChanged(QObject *context, std::function<void()> handler) {
    watchScreens();
    changeHandlers().emplace_back(context, std::move(handler));
}

} // namespace tessaron
