#include "capture/session/display_snapshot.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <cmath>

namespace tessaron {

DisplaySnapshotCache::DisplaySnapshotCache(Loader load) : load_(std::move(load)) {}

DisplaySnapshotCache::Map DisplaySnapshotCache::currentDisplays() {
    Map map;
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return map;
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        const qreal s = screen->devicePixelRatio();
        map[screen->name()] = {
            screen->name(),
            QRect(g.topLeft(), QSize(int(std::lround(g.width() * s)), int(std::lround(g.height() * s)))), s};
    }
    return map;
}

void DisplaySnapshotCache::display(const QString &id, Completion done) {
    if (auto it = values_.find(id); it != values_.end()) {
        done(it->second);
        return;
    }
    if (pending_) {
        pending_->waiters.emplace_back(id, std::move(done));
        return;
    }
    pending_ = Pending{load_(), {}};
    pending_->waiters.emplace_back(id, std::move(done));
    const qint64 revision = revision_;
    QFuture<Map> future = pending_->future;
    // The result comes back on the main thread; a late one finds another revision.
    future
        .then(QCoreApplication::instance(),
              [this, revision](const Map &loaded) { settle(revision, std::optional<Map>(loaded)); })
        .onFailed(QCoreApplication::instance(), [this, revision] { settle(revision, std::nullopt); });
}

void DisplaySnapshotCache::settle(qint64 revision, std::optional<Map> loaded) {
    if (revision != revision_ || !pending_) return;
    std::vector<std::pair<QString, Completion>> waiters = std::move(pending_->waiters);
    pending_.reset();
    if (loaded) values_ = std::move(*loaded);
    for (auto &[id, done] : waiters) {
        auto it = values_.find(id);
        done(it == values_.end() ? std::nullopt : std::optional<CaptureDisplay>(it->second));
    }
}

void DisplaySnapshotCache::invalidate() {
    ++revision_;
    values_.clear();
    if (!pending_) return;
    std::vector<std::pair<QString, Completion>> waiters = std::move(pending_->waiters);
    pending_->future.cancel();
    pending_.reset();
    for (auto &[id, done] : waiters) done(std::nullopt);
}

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

void prewarmDisplayCache(DisplaySnapshotCache &cache) {
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) return;
    QScreen *first = QGuiApplication::primaryScreen();
    if (!first) return;
    cache.display(first->name(), [](std::optional<CaptureDisplay>) {});
}

void startDisplayMonitoring(DisplaySnapshotCache &cache) {
    prewarmDisplayCache(cache);
    onDisplaysChanged(QCoreApplication::instance(), [&cache] {
        cache.invalidate();
        prewarmDisplayCache(cache);
    });
}

} // namespace tessaron
