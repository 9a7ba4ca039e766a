#include "capture/scrolling/cast_region_source.h"

#include "platform/pipewire_stream.h"
#include "platform/portal_screencast.h"
#include "platform/user_defaults.h"

#include <QWidget> // the session header holds pointers to widgets

namespace tessaron {

namespace {
// The portal may show its own question first: the user takes their time.
constexpr int kCastStartMs = 120000;
constexpr int kFirstFrameMs = 5000;
constexpr double kFramesPerSecond = 30;
} // namespace

CastRegionSource::CastRegionSource(const QRect &screen, const QRect &rect, QDBusConnection bus)
    : CastRegionSource(screen, rect, std::move(bus), platform::UserDefaults::standard()) {}

CastRegionSource::CastRegionSource(const QRect &screen, const QRect &rect, QDBusConnection bus,
                                   platform::UserDefaults &defaults)
    : cast_(std::make_unique<platform::PortalScreenCast>(std::move(bus))), screenSize_(screen.size()), rect_(rect) {
    if (screen.isEmpty() || rect.isEmpty() || !QRect(QPoint(), screen.size()).contains(rect))
        throw ScrollingCaptureError(ScrollingCaptureError::invalidRegion);
    if (!cast_->startWithStoredTokenAndWait(platform::PortalScreenCast::monitor, false, kCastStartMs, defaults))
        throw ScrollingCaptureError(ScrollingCaptureError::screenCastFailed);
    const int fd = cast_->openPipeWireRemote();
    if (fd < 0) throw ScrollingCaptureError(ScrollingCaptureError::screenCastFailed);
    stream_ = platform::PipeWireStream::open(fd, cast_->streams().front().node, kFramesPerSecond);
    if (!stream_ || !stream_->waitForFrame(0, kFirstFrameMs))
        throw ScrollingCaptureError(ScrollingCaptureError::screenCastFailed);
}

CastRegionSource::~CastRegionSource() = default;

QImage CastRegionSource::capture() {
    const auto frame = stream_->latest();
    if (!frame || stream_->ended() || !cast_->running())
        throw ScrollingCaptureError(ScrollingCaptureError::displayChanged);
    // The frame's own pixels per point: the cast is of the whole screen.
    const double sx = double(frame->image.width()) / screenSize_.width();
    const double sy = double(frame->image.height()) / screenSize_.height();
    const QRect pixels =
        QRectF(rect_.x() * sx, rect_.y() * sy, rect_.width() * sx, rect_.height() * sy).toAlignedRect();
    const QImage part = frame->image.copy(pixels.intersected(frame->image.rect()));
    if (part.isNull()) throw ScrollingCaptureError(ScrollingCaptureError::invalidRegion);
    return part;
}

} // namespace tessaron
