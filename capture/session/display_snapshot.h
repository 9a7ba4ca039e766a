#pragma once

// The displays a capture works on: a cache of each screen's native
// rectangle, kept fresh across screen changes, and the geometry a session
// froze, checked before the frozen image is used.

#include <QFuture>
#include <QRect>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QScreen;

namespace tessaron {

// One screen as the X server shows it.
struct CaptureDisplay {
    QString id;       // the screen's output name
    QRect nativeRect; // device pixels on the root window
    qreal scale = 1;
    friend bool operator==(const CaptureDisplay &, const CaptureDisplay &) = default;
};

// Misses share one load; invalidate() empties the cache and every waiter of
// the load in flight receives none; a failed load keeps what was there.
// Main thread only.
class DisplaySnapshotCache {
  public:
    using Map = std::map<QString, CaptureDisplay>;
    using Loader = std::function<QFuture<Map>()>; // a future with an exception is a failed load
    using Completion = std::function<void(std::optional<CaptureDisplay>)>;

    explicit DisplaySnapshotCache(Loader load);
    // The displays of the screens Qt knows now.
    static Map currentDisplays();

    // Calls `done` with the display at once when cached, else after a load.
    void display(const QString &id, Completion done);
    void invalidate();

    const Map &values() const { return values_; }
    qint64 revision() const { return revision_; }
    bool loading() const { return pending_.has_value(); }

  private:
    struct Pending {
        QFuture<Map> future;
        std::vector<std::pair<QString, Completion>> waiters;
    };
    void settle(qint64 revision, std::optional<Map> loaded);

    Loader load_;
    Map values_;
    std::optional<Pending> pending_;
    qint64 revision_ = 0;
};

// The screen a session froze: still attached with the same frame and scale?
struct CaptureDisplayGeometry {
    QString id;
    QRect frame;
    qreal scale = 1;
    static CaptureDisplayGeometry of(const QScreen *screen);
    bool isCurrent() const;
    friend bool operator==(const CaptureDisplayGeometry &, const CaptureDisplayGeometry &) = default;
};

// Prewarms `cache` (the application's, which must outlive the application
// object) and empties and prewarms it again after every screen change,
// before the handlers registered later run.
void startDisplayMonitoring(DisplaySnapshotCache &cache);
void prewarmDisplayCache(DisplaySnapshotCache &cache);
// Called after a screen change while `context` lives (sessions and
// countdowns listen); the screens are watched from the first registration.
void onDisplaysChanged(QObject *context, std::function<void()> handler);

} // namespace tessaron
