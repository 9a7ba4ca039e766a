#include "recording/capture/recording_session.h"

#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "platform/pipewire_stream.h"
#include "platform/portal_screencast.h"
#include "platform/wayland_session.h"
#include "recording/capture/pulse_reader.h"
#include "recording/capture/sound_sources.h"
#include "recording/engine/media_support.h"
#include "recording/project/recording_error.h"

#include <QImage>
#include <QObject>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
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
    default:
        return L10n::video(VideoUIKey::error_portalFailed);
    }
}

// A segment whose frames come from a PipeWire stream the portal opened: the
// newest frame is taken at the plan's rate (a screen cast sends frames as
// the screen changes), cut to the area and scaled to the video's size.
class PortalRecordingSession : public RecordingSession {
  public:
    explicit PortalRecordingSession(const CapturePlan &plan) : plan_(plan) {}
    ~PortalRecordingSession() override {
        *alive_ = false;
        halt();
        cast_.reset();
    }

    void start(const QString &path, Done done) override {
        path_ = path;
        cast_ = std::make_unique<PortalScreenCast>();
        PortalScreenCast *cast = cast_.get();
        QObject::connect(cast, &PortalScreenCast::failed, cast, [done](PortalScreenCast::Failure failure) {
            done(std::make_exception_ptr(RecordingError::unavailable(castFailure(failure))));
        });
        QObject::connect(cast, &PortalScreenCast::started, cast, [this, done] { castStarted(done); });
        QObject::connect(cast, &PortalScreenCast::closed, cast, [this] { castClosed_ = true; });
        cast->startWithStoredToken(PortalScreenCast::monitor, plan_.cursor);
    }

    void stop(Done done) override {
        auto alive = alive_;
        std::thread([this, alive, done] {
            std::exception_ptr failure;
            try {
                halt();
                if (failure_) std::rethrow_exception(failure_);
            } catch (...) {
                failure = std::current_exception();
            }
            onMainThread(alive, [this, done, failure] {
                cast_.reset(); // ends the portal's session
                done(failure);
            });
        }).detach();
    }

    double recordedDuration() const override { return recorded_.load(); }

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
        if (!stream_->waitForFrame(0, kFirstFrameMs))
            throw RecordingError::unavailable(L10n::video(VideoUIKey::error_display));
        media::Mp4Writer::Video video;
        video.width = plan_.size.width();
        video.height = plan_.size.height();
        video.fps = plan_.fps;
        video.crf = 18;
        video.preset = "ultrafast";
        video.keyInterval = std::max(1, int(plan_.fps));
        int tracks = 0;
        if (plan_.systemAudio) readers_.push_back(std::make_unique<PulseReader>("@DEFAULT_MONITOR@", tracks++));
        if (plan_.microphone) {
            // Never the server's default as such: without a microphone that is a monitor of the output.
            const std::optional<QString> source =
                plan_.microphoneSource.isEmpty() ? microphoneSource() : std::optional(plan_.microphoneSource);
            if (!source) throw RecordingError::unavailable(L10n::video(VideoUIKey::microphone_unavailable));
            readers_.push_back(std::make_unique<PulseReader>(source->toUtf8().constData(), tracks++));
        }
        writer_ =
            std::make_unique<media::Mp4Writer>(path_, video, tracks, 192000, media::Mp4Writer::Layout::fragmented);
        started_ = Clock::now();
        for (auto &reader : readers_)
            reader->run(started_, [this](int track, std::vector<float> &&samples) {
                std::lock_guard lock(mutex_);
                audio_.emplace_back(track, std::move(samples));
                wake_.notify_one();
            });
        encoder_ = std::thread([this] { runEncoder(); });
    }

    // The plan's area of a frame of the whole display, at the video's size;
    // the frame's own size counts, so a display whose size changes stays
    // framed the same.
    QImage prepare(const QImage &frame) const {
        QImage part = frame;
        if (!plan_.screenArea.isEmpty() && plan_.area != plan_.screenArea) {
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
        std::uint64_t lastSequence = 0;
        QImage lastPrepared;
        for (int64_t k = 0; !stopping_.load(); ++k) {
            const auto due =
                started_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(k * interval));
            std::this_thread::sleep_until(due);
            if (stopping_.load()) break;
            if (stream_->ended() || castClosed_.load()) {
                fail(L10n::video(VideoUIKey::error_outputEnded));
                break;
            }
            const auto frame = stream_->latest();
            if (!frame) continue;
            // The screen did not change since: the same picture once more.
            if (frame->sequence != lastSequence) {
                lastPrepared = prepare(frame->image);
                lastSequence = frame->sequence;
            }
            const double time = std::chrono::duration<double>(Clock::now() - started_).count();
            std::lock_guard lock(mutex_);
            if (frames_.size() >= 4) {
                ++dropped_;
                continue;
            }
            frames_.push_back({lastPrepared, time});
            wake_.notify_one();
        }
    }

    void runEncoder() {
        while (true) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return !frames_.empty() || !audio_.empty() || encoderDone_; });
            if (frames_.empty() && audio_.empty() && encoderDone_) break;
            auto frames = std::move(frames_);
            auto audio = std::move(audio_);
            frames_.clear();
            audio_.clear();
            lock.unlock();
            try {
                for (auto &f : frames) {
                    const uint8_t *data[4] = {f.image.constBits(), nullptr, nullptr, nullptr};
                    const int linesize[4] = {int(f.image.bytesPerLine()), 0, 0, 0};
                    writer_->writeVideo(data, linesize, f.time);
                    recorded_ = f.time + 1.0 / plan_.fps;
                }
                for (auto &[track, samples] : audio)
                    writer_->writeAudio(track, samples.data(), int(samples.size() / 2));
            } catch (const std::exception &e) {
                failure_ = std::current_exception();
                fail(L10n::describe(e));
                break;
            }
        }
    }

    void fail(const QString &reason) {
        if (reportedFailure_.exchange(true)) return;
        auto alive = alive_;
        onMainThread(alive, [this, reason] {
            if (unexpectedStop) unexpectedStop(reason);
        });
    }

    // Ends the capture and finishes the file; safe to call twice.
    void halt() {
        std::lock_guard once(haltMutex_);
        stopping_ = true;
        if (capture_.joinable()) capture_.join();
        for (auto &reader : readers_) reader->stop();
        {
            std::lock_guard lock(mutex_);
            encoderDone_ = true;
            wake_.notify_one();
        }
        if (encoder_.joinable()) encoder_.join();
        readers_.clear();
        frames_.clear();
        if (writer_) {
            try {
                writer_->finish();
            } catch (...) {
                if (!failure_) failure_ = std::current_exception();
            }
            writer_.reset();
        }
        stream_.reset();
    }

    CapturePlan plan_;
    QString path_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    std::unique_ptr<PortalScreenCast> cast_; // main thread
    std::unique_ptr<platform::PipeWireStream> stream_;
    std::unique_ptr<media::Mp4Writer> writer_;
    std::vector<std::unique_ptr<PulseReader>> readers_;
    std::thread capture_, encoder_;
    std::mutex mutex_, haltMutex_;
    std::condition_variable wake_;
    struct Frame {
        QImage image;
        double time = 0;
    };
    std::deque<Frame> frames_;
    std::deque<std::pair<int, std::vector<float>>> audio_;
    bool encoderDone_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> castClosed_{false};
    std::atomic<bool> reportedFailure_{false};
    std::atomic<double> recorded_{0};
    std::exception_ptr failure_;
    Clock::time_point started_;
    int dropped_ = 0;
};

} // namespace

std::unique_ptr<RecordingSession> makePortalRecordingSession(const CapturePlan &plan) {
    return std::make_unique<PortalRecordingSession>(plan);
}

std::unique_ptr<RecordingSession> makeScreenRecordingSession(const CapturePlan &plan) {
    if (platform::isWaylandSession()) return makePortalRecordingSession(plan);
    return makeX11RecordingSession(plan);
}

bool screenCastOffered() {
    const auto caps = PortalScreenCast::capabilities();
    return caps && (caps->sourceTypes & PortalScreenCast::monitor);
}

} // namespace tessaron
