#pragma once

// The region of a screen read from the desktop portal's screen cast, the way
// a Wayland session gives a scrolling capture its frames: the cast starts
// with the session (the portal asks once, then answers with the kept token)
// and each frame is the newest the stream sent, cut to the region.

#include "capture/scrolling/scrolling_session.h"

#include <QDBusConnection>
#include <QRect>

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
    // top-left corner. Waits for the cast and its first frame; throws.
    CastRegionSource(const QRect &screen, const QRect &rect, QDBusConnection bus = QDBusConnection::sessionBus());
    CastRegionSource(const QRect &screen, const QRect &rect, QDBusConnection bus, platform::UserDefaults &defaults);
    ~CastRegionSource() override;
    QImage capture() override;

  private:
    std::unique_ptr<platform::PortalScreenCast> cast_;
    std::unique_ptr<platform::PipeWireStream> stream_;
    QSize screenSize_;
    QRect rect_;
};

} // namespace tessaron
