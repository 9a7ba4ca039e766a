#include "recording/capture/encoding_session.h"
#include "recording/capture/recording_session.h"

#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "platform/screen_stream.h"
#include "recording/capture/pulse_reader.h"
#include "recording/capture/segment_encoder.h"
#include "recording/capture/sound_sources.h"
#include "recording/engine/recording_composition.h"
#include "recording/project/recording_error.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>

#include <atomic>
#include <cmath>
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

class X11RecordingSession : public EncodingSession {
  public:
    explicit X11RecordingSession(const CapturePlan &plan) : plan_(plan) {}
    ~X11RecordingSession() override { end(); }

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

    void stop(Done done) override { stopInBackground(std::move(done)); }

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
        if (clearOwnWindows) {
            const auto places = askMainThread<std::vector<QRect>>(alive_, stopping_, clearOwnWindows);
            if (!places) throw RecordingCancelled();
            // A window is read from its own pixels, which no other window covers.
            if (plan_.source == CapturePlan::Source::screenArea) waitUntilGone(first.copy(), *places);
        }
        // A screen area recorded at its own size is read by the encoder where the server put it.
        shared_ = plan_.source == CapturePlan::Source::screenArea && plan_.area.size() == plan_.size &&
                  stream_->shareFrames();
        encoder_ = std::make_unique<SegmentEncoder>(path_, plan_, shared_ ? stream_.get() : nullptr);
        started_ = encoder_->started();
        encoderReady_ = true;
    }

    // The server leaves what a hidden window showed on the screen until the
    // windows under it paint again: the area is read until every place that
    // showed one of ours has changed, and once more after that, for what
    // repaints a moment later. An application that never repaints holds
    // the start for at most a second and a half.
    void waitUntilGone(const QImage &before, const std::vector<QRect> &places) {
        std::vector<QRect> inside;
        const QRect read(origin_, before.size());
        for (const QRect &place : places)
            if (const QRect p = place.intersected(read).translated(-origin_); !p.isEmpty()) inside.push_back(p);
        if (inside.empty()) return;
        const auto deadline = Clock::now() + std::chrono::milliseconds(1500);
        bool changed = false;
        while (!stopping_.load() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(changed ? 40 : 15));
            if (changed) return;
            const QImage now = grab();
            if (now.isNull() || now.size() != before.size()) return;
            changed = std::all_of(inside.begin(), inside.end(),
                                  [&](const QRect &p) { return changedShare(before, now, p) > 0.005; });
        }
    }

    static double changedShare(const QImage &a, const QImage &b, const QRect &r) {
        qint64 changed = 0;
        for (int y = r.top(); y <= r.bottom(); ++y) {
            const auto *pa = reinterpret_cast<const QRgb *>(a.constScanLine(y));
            const auto *pb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
            for (int x = r.left(); x <= r.right(); ++x) changed += (pa[x] & 0xffffff) != (pb[x] & 0xffffff);
        }
        return double(changed) / (double(r.width()) * r.height());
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
        // Each picture takes a slot of the plan's rate: the next one, unless
        // the turn came a whole frame late or more; then the slot it fell
        // into, skipping those it missed instead of crowding pictures
        // behind them.
        int64_t last = -1;
        const auto slotTime = [&] {
            const double now = std::chrono::duration<double>(Clock::now() - started_).count();
            const int64_t next = last + 1;
            last = now - double(next) * interval < interval
                       ? next
                       : std::max<int64_t>(next, int64_t(std::floor(now / interval + 0.25)));
            return double(last) * interval;
        };
        for (int64_t k = 0; !stopping_.load(); k = std::max(k + 1, last + 1)) {
            const auto due =
                started_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(k * interval));
            std::this_thread::sleep_until(due);
            if (stopping_.load()) break;
            if (!stream_->connected()) {
                fail(L10n::video(VideoUIKey::error_outputEnded));
                break;
            }
            if (const std::optional<QString> reason = encoder_->failure()) {
                fail(*reason);
                break;
            }
            const double time = slotTime();
            if (shared_) {
                const int index = stream_->grabShared();
                origin_ = stream_->origin();
                if (index == -1) {
                    ++dropped_;
                    continue;
                }
                if (index == -2) {
                    fail(L10n::video(VideoUIKey::error_display));
                    break;
                }
                QImage frame = stream_->sharedImage(index);
                drawPointer(frame);
                encoder_->push({QImage(), index, time}, false);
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
            if (!encoder_->push({std::move(frame), -1, time})) ++dropped_;
        }
    }

    void releaseStream() override { stream_.reset(); }

    CapturePlan plan_;
    QString path_;
    std::unique_ptr<platform::ScreenStream> stream_;
    QPoint origin_, lastPointer_;
    std::deque<Click> clicks_;
    bool shared_ = false; // frames in the stream's own buffers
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
