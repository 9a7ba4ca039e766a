#include "recording/capture/recording_session.h"

#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "platform/screen_stream.h"
#include "recording/capture/pulse_reader.h"
#include "recording/capture/sound_sources.h"
#include "recording/engine/media_support.h"
#include "recording/project/recording_error.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tessaron {

namespace {

using Clock = std::chrono::steady_clock;

struct Click {
    QPoint at;
    Clock::time_point when;
};

class X11RecordingSession : public RecordingSession {
  public:
    explicit X11RecordingSession(const CapturePlan &plan) : plan_(plan) {}
    ~X11RecordingSession() override {
        *alive_ = false;
        halt();
    }

    void start(const QString &path, Done done) override {
        path_ = path;
        auto alive = alive_;
        capture_ = std::thread([this, alive, done] {
            std::exception_ptr failure;
            try {
                open();
            } catch (...) {
                failure = std::current_exception();
            }
            onMainThread(alive, [done, failure] { done(failure); });
            if (failure) return;
            runCapture();
        });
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
            onMainThread(alive, [done, failure] { done(failure); });
        }).detach();
    }

    double recordedDuration() const override { return recorded_.load(); }

  private:
    void open() {
        platform::ScreenStream::Target target;
        if (plan_.source == CapturePlan::Source::window)
            target.window = plan_.window;
        else
            target.area = plan_.area;
        target.pointer = plan_.cursor;
        target.presses = plan_.clicks;
        stream_ = platform::ScreenStream::open(target);
        if (!stream_) throw RecordingError::unavailable(L10n::video(VideoUIKey::error_display));
        const QImage first = grab();
        if (first.isNull())
            throw RecordingError::unavailable(L10n::video(
                plan_.source == CapturePlan::Source::window ? VideoUIKey::error_window : VideoUIKey::error_display));
        // A screen area recorded at its own size is read by the encoder where the server put it.
        shared_ = plan_.source == CapturePlan::Source::screenArea && plan_.area.size() == plan_.size &&
                  stream_->shareFrames();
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

    QImage grab() {
        QImage image = stream_->grab();
        origin_ = stream_->origin();
        return image;
    }

    void drawPointer(QImage &frame) {
        QPainter painter(&frame);
        painter.setRenderHint(QPainter::Antialiasing);
        if (const auto pointer = stream_->pointer()) {
            lastPointer_ = pointer->position;
            painter.drawImage(pointer->position - pointer->hotspot - origin_, pointer->image);
        }
        // Presses seen since the last frame light up where the pointer is.
        for (int n = stream_->takePresses(); n > 0; --n) clicks_.push_back({lastPointer_, Clock::now()});
        const auto now = Clock::now();
        while (!clicks_.empty() && now - clicks_.front().when > std::chrono::milliseconds(500)) clicks_.pop_front();
        for (const auto &click : clicks_) {
            const double age = std::chrono::duration<double>(now - click.when).count() / 0.5;
            const double radius = 14 + 16 * age;
            QColor fill(255, 196, 0, int(110 * (1 - age)));
            QColor ring(255, 140, 0, int(230 * (1 - age)));
            painter.setBrush(fill);
            painter.setPen(QPen(ring, 3));
            painter.drawEllipse(QPointF(click.at - origin_), radius, radius);
        }
    }

    void runCapture() {
        const double interval = 1.0 / plan_.fps;
        for (int64_t k = 0; !stopping_.load(); ++k) {
            const auto due =
                started_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(k * interval));
            std::this_thread::sleep_until(due);
            if (stopping_.load()) break;
            if (!stream_->connected()) {
                fail(L10n::video(VideoUIKey::error_outputEnded));
                break;
            }
            if (shared_) {
                const int index = stream_->grabShared();
                origin_ = stream_->origin();
                if (index == -1) {
                    std::lock_guard lock(mutex_);
                    ++dropped_;
                    continue;
                }
                if (index == -2) {
                    fail(L10n::video(VideoUIKey::error_display));
                    break;
                }
                QImage frame = stream_->sharedImage(index);
                drawPointer(frame);
                const double time = std::chrono::duration<double>(Clock::now() - started_).count();
                std::lock_guard lock(mutex_);
                frames_.push_back({QImage(), index, time});
                wake_.notify_one();
                continue;
            }
            QImage frame = grab();
            if (frame.isNull()) {
                fail(L10n::video(plan_.source == CapturePlan::Source::window ? VideoUIKey::error_window
                                                                             : VideoUIKey::error_display));
                break;
            }
            if (frame.size() != plan_.size)
                frame = frame.scaled(plan_.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            else
                frame = frame.copy(); // out of the shared segment before the next grab
            drawPointer(frame);
            const double time = std::chrono::duration<double>(Clock::now() - started_).count();
            std::lock_guard lock(mutex_);
            if (frames_.size() >= 4) {
                ++dropped_;
                continue;
            }
            frames_.push_back({std::move(frame), -1, time});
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
                    const uint8_t *data[4] = {f.shared >= 0 ? stream_->sharedBits(f.shared) : f.image.constBits(),
                                              nullptr, nullptr, nullptr};
                    const int linesize[4] = {f.shared >= 0 ? stream_->sharedStride() : int(f.image.bytesPerLine()), 0,
                                             0, 0};
                    writer_->writeVideo(data, linesize, f.time);
                    if (f.shared >= 0) stream_->releaseShared(f.shared);
                    f.shared = -1;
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
    std::unique_ptr<platform::ScreenStream> stream_;
    QPoint origin_, lastPointer_;
    std::deque<Click> clicks_;
    std::unique_ptr<media::Mp4Writer> writer_;
    std::vector<std::unique_ptr<PulseReader>> readers_;
    std::thread capture_, encoder_;
    std::mutex mutex_, haltMutex_;
    std::condition_variable wake_;
    struct Frame {
        QImage image;    // a copy, or
        int shared = -1; // a buffer the stream shares
        double time = 0;
    };
    std::deque<Frame> frames_;
    bool shared_ = false; // frames in the stream's own buffers
    std::deque<std::pair<int, std::vector<float>>> audio_;
    bool encoderDone_ = false;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> reportedFailure_{false};
    std::atomic<double> recorded_{0};
    std::exception_ptr failure_;
    Clock::time_point started_;
    int dropped_ = 0;
};

} // namespace

std::unique_ptr<RecordingSession> makeX11RecordingSession(const CapturePlan &plan) {
    return std::make_unique<X11RecordingSession>(plan);
}

bool microphoneSourceAvailable() {
    return microphoneSource().has_value();
}

} // namespace tessaron
