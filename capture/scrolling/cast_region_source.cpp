#include "capture/scrolling/cast_region_source.h"

#include "capture/scrolling/window_on_screen.h"

#include "core/on_demand_libraries.h"
#include "platform/pipewire_stream.h"
#include "platform/portal_screen_source.h"
#include "platform/portal_screencast.h"
#include "platform/user_defaults.h"

#include <QElapsedTimer>

#include <unistd.h>
#include <QWidget> // the session header holds pointers to widgets

namespace tessaron {

namespace {
constexpr int kFirstFrameMs = 5000;
// The overlay and the program's windows were hidden just before the source
// was asked for; the compositor draws them fading out a little longer
// (GNOME Shell over 150 ms), and a stream that opens at once (a screen the
// desktop shares already, a cast restored by its token) would take them
// into the first frame, which no later frame then overlaps.
constexpr double kHiddenWindowsGoneSeconds = 0.3;
constexpr double kFramesPerSecond = 30;

double seconds() {
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return double(clock.nsecsElapsed()) / 1e9;
}

ScrollingCaptureError::Case castFailure(platform::PortalScreenCast::Failure failure) {
    using Failure = platform::PortalScreenCast::Failure;
    switch (failure) {
    case Failure::noPortal:
        return ScrollingCaptureError::screenCastMissing;
    case Failure::refused:
    case Failure::cancelled:
        return ScrollingCaptureError::screenCastRefused;
    case Failure::timedOut:
        return ScrollingCaptureError::screenCastNoAnswer;
    case Failure::noPipeWire:
        return ScrollingCaptureError::pipeWireMissing;
    case Failure::failed:
    case Failure::none:
        break;
    }
    return ScrollingCaptureError::screenCastFailed;
}
} // namespace

CastRegionSource::CastRegionSource(const QRect &screen, const QRect &rect, QDBusConnection bus)
    : CastRegionSource(screen, rect, std::move(bus), platform::UserDefaults::standard()) {}

CastRegionSource::CastRegionSource(const QRect &screen, const QRect &rect, QDBusConnection bus,
                                   platform::UserDefaults &defaults, const platform::ScreenSource *sharing)
    : context_(std::make_unique<QObject>()), cast_(std::make_unique<platform::PortalScreenCast>(std::move(bus))),
      defaults_(defaults), sharing_(sharing), screen_(screen), rect_(rect) {
    if (screen.isEmpty() || rect.isEmpty() || !QRect(QPoint(), screen.size()).contains(rect))
        throw ScrollingCaptureError(ScrollingCaptureError::invalidRegion);
    firstFrame_.setInterval(20);
    QObject::connect(&firstFrame_, &QTimer::timeout, context_.get(), [this] {
        if (stream_ && stream_->latest() && seconds() > preparedAt_ + kHiddenWindowsGoneSeconds) return done(nullptr);
        if (!stream_ || stream_->ended() || seconds() > firstFrameDeadline_)
            done(std::make_exception_ptr(ScrollingCaptureError(platform::pipeWireReachable()
                                                                   ? ScrollingCaptureError::screenCastFailed
                                                                   : ScrollingCaptureError::pipeWireMissing)));
    });
}

CastRegionSource::~CastRegionSource() {
    firstFrame_.stop();
    ready_ = {};
    stream_.reset();
    cast_.reset(); // ends the portal's session
}

void CastRegionSource::prepare(Ready ready, std::function<void()> waitingLong) {
    ready_ = std::move(ready);
    waitingLong_ = std::move(waitingLong);
    preparedAt_ = seconds();
    // The remote desktop session shares the screen already: its stream, and no second question.
    if (sharing_ && platform::openSharedScreen(*sharing_, screen_, context_.get(),
                                               [this](int fd, quint32 node) { sharedOpened(fd, node); }))
        return;
    startCast();
}

void CastRegionSource::sharedOpened(int fd, quint32 node) {
    if (!ready_) {
        if (fd >= 0) ::close(fd);
        return;
    }
    // The portal gave no connection to it: a cast of its own, as without one.
    if (fd < 0) return startCast();
    shared_ = true;
    openStream(fd, node);
}

void CastRegionSource::startCast() {
    platform::PortalScreenCast *cast = cast_.get();
    // Queued: the answer may end this source, which must not happen inside the cast's own call.
    QObject::connect(
        cast, &platform::PortalScreenCast::started, context_.get(), [this] { castStarted(); }, Qt::QueuedConnection);
    QObject::connect(
        cast, &platform::PortalScreenCast::failed, context_.get(),
        [this](platform::PortalScreenCast::Failure failure) {
            done(std::make_exception_ptr(ScrollingCaptureError(castFailure(failure))));
        },
        Qt::QueuedConnection);
    if (waitingLong_)
        QObject::connect(cast, &platform::PortalScreenCast::waitingLong, context_.get(), std::move(waitingLong_),
                         Qt::QueuedConnection);
    cast->startWithStoredToken(platform::PortalScreenCast::monitor, false, defaults_);
}

void CastRegionSource::castStarted() {
    if (!cast_->running() || cast_->streams().empty())
        return done(std::make_exception_ptr(ScrollingCaptureError(ScrollingCaptureError::screenCastFailed)));
    const int fd = cast_->openPipeWireRemote();
    if (fd < 0) return done(std::make_exception_ptr(ScrollingCaptureError(ScrollingCaptureError::screenCastFailed)));
    openStream(fd, cast_->streams().front().node);
}

void CastRegionSource::openStream(int fd, quint32 node) {
    try {
        stream_ = platform::PipeWireStream::open(fd, node, kFramesPerSecond);
    } catch (const OnDemandLibraryUnavailable &) {
        // PipeWire's library cannot load: the session names it in its sentence.
        return done(std::current_exception());
    }
    if (!stream_) return done(std::make_exception_ptr(ScrollingCaptureError(ScrollingCaptureError::pipeWireMissing)));
    firstFrameDeadline_ = seconds() + kFirstFrameMs / 1000.0;
    firstFrame_.start();
}

void CastRegionSource::done(std::exception_ptr failure) {
    firstFrame_.stop();
    if (!ready_) return;
    Ready ready = std::exchange(ready_, {});
    ready(failure);
}

QRect CastRegionSource::regionIn(const QImage &frame) const {
    // The frame's own pixels per point: the cast is of the whole screen.
    const double sx = double(frame.width()) / screen_.width();
    const double sy = double(frame.height()) / screen_.height();
    return QRectF(rect_.x() * sx, rect_.y() * sy, rect_.width() * sx, rect_.height() * sy).toAlignedRect();
}

bool CastRegionSource::shows(const QImage &window, const QMargins &margin) {
    const auto frame = stream_ ? stream_->latest() : std::nullopt;
    if (!frame || window.isNull()) return false;
    return windowOnScreen(frame->image, window, regionIn(frame->image).marginsAdded(margin)).has_value();
}

QImage CastRegionSource::capture() {
    const auto frame = stream_ ? stream_->latest() : std::nullopt;
    if (!frame || stream_->ended() || (!shared_ && !cast_->running()))
        throw ScrollingCaptureError(ScrollingCaptureError::displayChanged);
    const QRect pixels = regionIn(frame->image);
    const QImage part = frame->image.copy(pixels.intersected(frame->image.rect()));
    if (part.isNull()) throw ScrollingCaptureError(ScrollingCaptureError::invalidRegion);
    return part;
}

} // namespace tessaron
