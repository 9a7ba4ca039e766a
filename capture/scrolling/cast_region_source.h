#pragma once

// The region of a screen read from the desktop portal's screen cast, the way
// a Wayland session gives a scrolling capture its frames: the cast starts
// when the session prepares the source (the portal asks once, then answers
// with the kept token) and each frame is the newest the stream sent, cut to
// the region. Where the desktop already shares the screen with the remote
// desktop session that turns the wheel, its stream gives the frames, and
// nobody is asked twice for the same screen.

#include "capture/scrolling/scrolling_session.h"

#include <QDBusConnection>
#include <QRect>
#include <QTimer>

#include <memory>

namespace tessaron {

namespace platform {
class PipeWireStream;
class PortalScreenCast;
class ScreenSource;
class UserDefaults;
} // namespace platform

class CastRegionSource : public ScrollingFrameSource {
  public:
    // `screen`: the screen's frame in points; `rect` in points from its
    // top-left corner. Asks nothing yet; throws invalidRegion. `sharing`: the
    // screen source whose remote desktop session may share the screen already.
    CastRegionSource(const QRect &screen, const QRect &rect, QDBusConnection bus = QDBusConnection::sessionBus());
    CastRegionSource(const QRect &screen, const QRect &rect, QDBusConnection bus, platform::UserDefaults &defaults,
                     const platform::ScreenSource *sharing = nullptr);
    ~CastRegionSource() override;
    // Starts the cast and waits for its first frame without blocking.
    void prepare(Ready ready, std::function<void()> waitingLong) override;
    QImage capture() override;
    bool shows(const QImage &window, const QMargins &margin) override;

    // The frames come from the remote desktop session's own stream.
    bool shared() const { return shared_; }

  private:
    QRect regionIn(const QImage &frame) const; // the region's pixels in a frame of the screen
    void startCast();
    void castStarted();
    void sharedOpened(int fd, quint32 node);
    void openStream(int fd, quint32 node);
    void done(std::exception_ptr failure);

    std::unique_ptr<QObject> context_; // what the cast's and the timer's answers run on
    std::unique_ptr<platform::PortalScreenCast> cast_;
    std::unique_ptr<platform::PipeWireStream> stream_;
    platform::UserDefaults &defaults_;
    const platform::ScreenSource *sharing_;
    bool shared_ = false;
    std::function<void()> waitingLong_;
    QTimer firstFrame_;
    double firstFrameDeadline_ = 0;
    double preparedAt_ = 0;
    Ready ready_;
    QRect screen_;
    QRect rect_;
};

} // namespace tessaron
