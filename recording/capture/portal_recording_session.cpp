#include "recording/capture/encoding_session.h"
#include "recording/capture/recording_session.h"

#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "platform/screen_source.h"
#include "platform/pipewire_stream.h"
#include "platform/portal_screencast.h"
#include "recording/capture/frame_after_hiding.h"
#include "recording/capture/frame_slots.h"
#include "recording/capture/pulse_reader.h"
#include "recording/capture/segment_encoder.h"
#include "recording/engine/recording_composition.h"
#include "recording/project/recording_error.h"

#include <QImage>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace tessaron {

namespace {

using Clock = std::chrono::steady_clock;
using platform::PortalScreenCast;

// How long the first frame of a started cast may take.
constexpr int kFirstFrameMs = 5000;

QString castFailure(PortalScreenCast::Failure failure) {
    switch (failure) {
    case PortalScreenCast::Failure::noPortal:
        return L10n::video(VideoUIKey::error_portalMissing);
    case PortalScreenCast::Failure::refused:
        return L10n::video(VideoUIKey::error_portalRefused);
    case PortalScreenCast::Failure::cancelled:
        return L10n::video(VideoUIKey::status_cancelled);
    case PortalScreenCast::Failure::noPipeWire:
        return L10n::video(VideoUIKey::error_noPipeWire);
    case PortalScreenCast::Failure::timedOut:
        return L10n::video(VideoUIKey::error_portalNoAnswer);
    default:
        return L10n::video(VideoUIKey::error_portalFailed);
    }
}

// The cast asked for before the countdown, until a session takes it.
struct PreparedCast {
    std::unique_ptr<PortalScreenCast> cast;
    uint types = 0;
};
PreparedCast &preparedCast() {
    static PreparedCast kept;
    return kept;
}

// The cast asked for and not yet answered; a start that ends meanwhile ends
// it too, so the desktop's question goes with the start.
std::weak_ptr<std::unique_ptr<PortalScreenCast>> &askingCast() {
    static std::weak_ptr<std::unique_ptr<PortalScreenCast>> asking;
    return asking;
}

std::unique_ptr<PortalScreenCast> takePreparedCast(uint types) {
    PreparedCast &kept = preparedCast();
    if (!kept.cast || kept.types != types || !kept.cast->running()) return nullptr;
    return std::move(kept.cast);
}

// A segment whose frames come from a PipeWire stream the portal opened: the
// newest frame is taken at the plan's rate (a screen cast sends frames as
// the screen changes), cut to the area and scaled to the video's size. A
// window plan asks the portal for a window (its own list: Wayland names
// none to us) and records it whole, at the stream's size unless the plan
// gives one.
class PortalRecordingSession : public EncodingSession {
  public:
    explicit PortalRecordingSession(const CapturePlan &plan) : plan_(plan) {}
    ~PortalRecordingSession() override {
        end();
        cast_.reset();
    }

    void start(const QString &path, Done done) override {
        path_ = path;
        const uint types =
            plan_.source == CapturePlan::Source::window ? PortalScreenCast::window : PortalScreenCast::monitor;
        // The cast the portal gave before the countdown: taken over, not asked again.
        if (std::unique_ptr<PortalScreenCast> kept = takePreparedCast(types)) {
            cast_ = std::move(kept);
            PortalScreenCast *cast = cast_.get();
            QObject::disconnect(cast, nullptr, nullptr, nullptr);
            QObject::connect(cast, &PortalScreenCast::closed, cast, [this] { castClosed_ = true; });
            QTimer::singleShot(0, cast, [this, done] { castStarted(done); });
            return;
        }
        cast_ = std::make_unique<PortalScreenCast>();
        PortalScreenCast *cast = cast_.get();
        QObject::connect(cast, &PortalScreenCast::failed, cast, [done](PortalScreenCast::Failure failure) {
            done(std::make_exception_ptr(RecordingError::unavailable(castFailure(failure))));
        });
        QObject::connect(cast, &PortalScreenCast::started, cast, [this, done] { castStarted(done); });
        QObject::connect(cast, &PortalScreenCast::closed, cast, [this] { castClosed_ = true; });
        cast->startWithStoredToken(plan_.source == CapturePlan::Source::window ? PortalScreenCast::window
                                                                               : PortalScreenCast::monitor,
                                   plan_.cursor);
    }

    void stop(Done done) override {
        stopInBackground(std::move(done), [this] { cast_.reset(); }); // ends the portal's session
    }

  private:
    void castStarted(Done done) {
        const int fd = cast_->openPipeWireRemote();
        if (fd < 0) {
            done(std::make_exception_ptr(RecordingError::unavailable(L10n::video(VideoUIKey::error_portalFailed))));
            return;
        }
        const quint32 node = cast_->streams().front().node;
        auto alive = alive_;
        capture_ = std::thread([this, alive, done, fd, node] {
            std::exception_ptr failure;
            try {
                open(fd, node);
            } catch (...) {
                failure = std::current_exception();
            }
            onMainThread(alive, [done, failure] { done(failure); });
            if (failure) return;
            runCapture();
        });
    }

    void open(int fd, quint32 node) {
        stream_ = platform::PipeWireStream::open(fd, node, plan_.fps);
        if (!stream_) throw RecordingError::unavailable(L10n::video(VideoUIKey::error_portalFailed));
        auto first = stream_->waitForFrame(0, kFirstFrameMs);
        if (!first) throw RecordingError::unavailable(L10n::video(VideoUIKey::error_display));
        if (clearOwnWindows) {
            if (!askMainThread<std::vector<QRect>>(alive_, stopping_, clearOwnWindows)) throw RecordingCancelled();
            first = firstFrameWithout(steadySeconds());
            if (!first) throw RecordingError::unavailable(L10n::video(VideoUIKey::error_outputEnded));
            firstKept_ = first->sequence;
        }
        // The window's size is known only now that the portal chose it; the
        // encoder wants even sides.
        if (plan_.size.isEmpty()) plan_.size = QSize(first->image.width() & ~1, first->image.height() & ~1);
        if (plan_.size.isEmpty()) throw RecordingError::unavailable(L10n::video(VideoUIKey::error_window));
        encoder_ = std::make_unique<SegmentEncoder>(path_, plan_);
        started_ = encoder_->started();
        encoderReady_ = true;
    }

    std::optional<platform::PipeWireStream::Frame> firstFrameWithout(double hidden) {
        return firstFrameAfterHiding(*stream_, hidden, stopping_, &steadySeconds);
    }

    static double steadySeconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

    // The plan's area of a frame of the whole display, at the video's size;
    // the frame's own size counts, so a display whose size changes stays
    // framed the same.
    QImage prepare(const QImage &frame) const {
        QImage part = frame;
        if (plan_.source == CapturePlan::Source::screenArea && !plan_.screenArea.isEmpty() &&
            plan_.area != plan_.screenArea) {
            const double sx = double(frame.width()) / plan_.screenArea.width();
            const double sy = double(frame.height()) / plan_.screenArea.height();
            const QRectF area(QPointF(plan_.area.topLeft() - plan_.screenArea.topLeft()), QSizeF(plan_.area.size()));
            const QRect crop = QRectF(area.x() * sx, area.y() * sy, area.width() * sx, area.height() * sy)
                                   .toAlignedRect()
                                   .intersected(frame.rect());
            part = frame.copy(crop);
        }
        if (part.size() != plan_.size) return part.scaled(plan_.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return part;
    }

    void runCapture() {
        const double interval = 1.0 / plan_.fps;
        const double zero = std::chrono::duration<double>(started_.time_since_epoch()).count();
        // Each frame the cast delivered takes the slot of the plan's rate it
        // came by, however late this thread looks on a busy machine; a slot
        // no new frame came for holds the picture before.
        FrameSlots<platform::PipeWireStream::Frame> beat(plan_.fps);
        std::uint64_t taken = firstKept_ ? firstKept_ - 1 : 0;
        QImage lastPrepared;
        while (!stopping_.load()) {
            const auto due = started_ + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(double(beat.nextSlot()) * interval));
            std::this_thread::sleep_until(due);
            if (stopping_.load()) break;
            if (stream_->ended() || castClosed_.load()) {
                fail(L10n::video(castClosed_.load() ? VideoUIKey::error_castClosed : VideoUIKey::error_streamEnded));
                break;
            }
            if (const std::optional<QString> reason = encoder_->failure()) {
                fail(*reason);
                break;
            }
            for (platform::PipeWireStream::Frame &frame : stream_->framesAfter(taken)) {
                taken = frame.sequence;
                const double time = frame.time - zero;
                beat.delivered(std::move(frame), time);
            }
            const double now = std::chrono::duration<double>(Clock::now() - started_).count();
            beat.fill(now, [&](std::int64_t slot, const platform::PipeWireStream::Frame &frame, bool fresh) {
                if (fresh || lastPrepared.isNull()) lastPrepared = prepare(frame.image);
                if (!encoder_->push({lastPrepared, -1, beat.slotTime(slot)})) ++dropped_;
            });
        }
    }

    void releaseStream() override { stream_.reset(); }

    CapturePlan plan_;
    QString path_;
    std::unique_ptr<PortalScreenCast> cast_; // main thread
    std::unique_ptr<platform::PipeWireStream> stream_;
    std::atomic<bool> castClosed_{false};
    Clock::time_point started_;
    std::uint64_t firstKept_ = 0; // frames before it may show the recorder's own windows
    int dropped_ = 0;
};

} // namespace

void preparePortalCapture(bool window, bool cursor, std::function<void(std::exception_ptr)> done) {
    releasePreparedPortalCapture();
    const uint types = window ? PortalScreenCast::window : PortalScreenCast::monitor;
    // Held here until it answers; a failed one goes once its own call returned.
    auto asking = std::make_shared<std::unique_ptr<PortalScreenCast>>(std::make_unique<PortalScreenCast>());
    PortalScreenCast *cast = asking->get();
    askingCast() = asking;
    QObject::connect(
        cast, &PortalScreenCast::started, cast,
        [asking, types, done] {
            if (!*asking) return;
            preparedCast() = {std::move(*asking), types};
            done(nullptr);
        },
        Qt::QueuedConnection);
    QObject::connect(
        cast, &PortalScreenCast::failed, cast,
        [asking, done](PortalScreenCast::Failure failure) {
            if (!*asking) return;
            asking->release()->deleteLater();
            done(std::make_exception_ptr(RecordingError::unavailable(castFailure(failure))));
        },
        Qt::QueuedConnection);
    cast->startWithStoredToken(types, cursor);
}

void releasePreparedPortalCapture() {
    if (std::unique_ptr<PortalScreenCast> kept = std::move(preparedCast().cast)) kept.release()->deleteLater();
    // Its answer is not waited for: the session closes with the cast.
    if (const auto asking = askingCast().lock(); asking && *asking) asking->release()->deleteLater();
}

std::unique_ptr<RecordingSession> makePortalRecordingSession(const CapturePlan &plan) {
    return std::make_unique<PortalRecordingSession>(plan);
}

std::unique_ptr<RecordingSession> makeScreenRecordingSession(const platform::ScreenSource &screen,
                                                             const CapturePlan &plan) {
    if (screen.offers(platform::ScreenCapability::pixelsThroughPortal)) return makePortalRecordingSession(plan);
    return makeX11RecordingSession(plan);
}

bool screenCastOffered() {
    const auto caps = PortalScreenCast::capabilities();
    return caps && (caps->sourceTypes & PortalScreenCast::monitor);
}

bool windowCastOffered(const platform::ScreenSource &screen) {
    if (!screen.offers(platform::ScreenCapability::pixelsThroughPortal)) return false;
    // What the portal offers stays for the session.
    static const bool offered = [] {
        const auto caps = PortalScreenCast::capabilities();
        return caps && (caps->sourceTypes & PortalScreenCast::window);
    }();
    return offered;
}

} // namespace tessaron
