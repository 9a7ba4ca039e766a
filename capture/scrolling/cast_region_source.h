#pragma once

// The region of a screen read from the desktop portal's screen cast, the way
// a Wayland session gives a scrolling capture its frames: the cast starts
// when the session prepares the source (the portal asks once, then answers
// with the kept token) and each frame is the newest the stream sent, cut to
// the region.

#include "capture/scrolling/scrolling_session.h"

#include <QDBusConnection>
#include <QRect>
#include <QTimer>

#include <memory>

namespace tessaron {

namespace platform {
class PipeWireStream;
class PortalScreenCast;
class UserDefaults;
} // namespace platform

class CastRegionSource : public ScrollingFrameSource {
  public:
    // `screen`: the screen's frame in points; `rect` in points from its
    // top-left corner. Asks nothing yet; throws invalidRegion.
    CastRegionSource(const QRect &screen, const QRect &rect, QDBusConnection bus = QDBusConnection::sessionBus());
    CastRegionSource(const QRect &screen, const QRect &rect, QDBusConnection bus, platform::UserDefaults &defaults);
    ~CastRegionSource() override;
    // Starts the cast and waits for its first frame without blocking.
    void prepare(Ready ready, std::function<void()> waitingLong) override;
    QImage capture() override;

  private:
    void castStarted();
    void done(std::exception_ptr failure);

    std::unique_ptr<QObject> context_; // what the cast's and the timer's answers run on
    std::unique_ptr<platform::PortalScreenCast> cast_;
    std::unique_ptr<platform::PipeWireStream> stream_;
    platform::UserDefaults &defaults_;
    QTimer firstFrame_;
    double firstFrameDeadline_ = 0;
    Ready ready_;
    QSize screenSize_;
    QRect rect_;
};

} // namespace tessaron
