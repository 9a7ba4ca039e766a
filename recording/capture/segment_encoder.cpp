#include "recording/capture/segment_encoder.h"

#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "platform/screen_stream.h"
#include "recording/capture/pulse_reader.h"
#include "recording/capture/sound_sources.h"
#include "recording/engine/media_support.h"
#include "recording/project/recording_error.h"

#include <algorithm>
#include <cmath>

namespace tessaron {

SegmentEncoder::SegmentEncoder(const QString &path, const CapturePlan &plan, platform::ScreenStream *sharedFrames)
    : plan_(plan), shared_(sharedFrames) {
    media::Mp4Writer::Video video;
    video.width = plan_.size.width();
    video.height = plan_.size.height();
    video.fps = plan_.fps;
    video.crf = 18;
    video.preset = "ultrafast";
    video.keyInterval = std::max(1, int(plan_.fps));
    int tracks = 0;
    if (plan_.systemAudio || plan_.microphone) media::requireSoundLibraries();
    if (plan_.systemAudio) readers_.push_back(std::make_unique<PulseReader>("@DEFAULT_MONITOR@", tracks++));
    if (plan_.microphone) {
        // Never the server's default as such: without a microphone that is a monitor of the output.
        const std::optional<QString> source =
            plan_.microphoneSource.isEmpty() ? microphoneSource() : std::optional(plan_.microphoneSource);
        if (!source) throw RecordingError::unavailable(L10n::video(VideoUIKey::microphone_unavailable));
        readers_.push_back(std::make_unique<PulseReader>(source->toUtf8().constData(), tracks++));
    }
    writer_ = std::make_unique<media::Mp4Writer>(path, video, tracks, 192000, media::Mp4Writer::Layout::fragmented);
    // No more than about 256 MB of pictures waiting.
    const double frameBytes = std::max(1.0, double(video.width) * double(video.height) * 4);
    queueLimit_ = std::size_t(std::clamp(double(256 << 20) / frameBytes, 4.0, std::max(4.0, std::ceil(plan_.fps))));
    started_ = Clock::now();
    for (auto &reader : readers_)
        reader->run(started_, [this](int track, std::vector<float> &&samples) {
            std::lock_guard lock(mutex_);
            audio_.emplace_back(track, std::move(samples));
            wake_.notify_one();
        });
    thread_ = std::thread([this] { run(); });
}

SegmentEncoder::~SegmentEncoder() {
    finish();
}

bool SegmentEncoder::push(Frame frame, bool bounded) {
    std::lock_guard lock(mutex_);
    if (bounded && frames_.size() >= queueLimit_) return false;
    frames_.push_back(std::move(frame));
    wake_.notify_one();
    return true;
}

std::optional<QString> SegmentEncoder::failure() const {
    std::lock_guard lock(mutex_);
    return failureReason_;
}

void SegmentEncoder::run() {
    while (true) {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !frames_.empty() || !audio_.empty() || done_; });
        if (frames_.empty() && audio_.empty() && done_) break;
        auto frames = std::move(frames_);
        auto audio = std::move(audio_);
        frames_.clear();
        audio_.clear();
        lock.unlock();
        try {
            for (auto &f : frames) {
                const bool shared = f.shared >= 0 && shared_;
                const uint8_t *data[4] = {shared ? shared_->sharedBits(f.shared) : f.image.constBits(), nullptr,
                                          nullptr, nullptr};
                const int linesize[4] = {shared ? shared_->sharedStride() : int(f.image.bytesPerLine()), 0, 0, 0};
                writer_->writeVideo(data, linesize, f.time);
                if (shared) shared_->releaseShared(f.shared);
                f.shared = -1;
                recorded_ = f.time + 1.0 / plan_.fps;
            }
            for (auto &[track, samples] : audio) writer_->writeAudio(track, samples.data(), int(samples.size() / 2));
        } catch (const std::exception &e) {
            std::lock_guard failed(mutex_);
            failure_ = std::current_exception();
            failureReason_ = L10n::describe(e);
            break;
        }
    }
}

std::exception_ptr SegmentEncoder::finish() {
    if (finished_) return failure_;
    finished_ = true;
    for (auto &reader : readers_) reader->stop();
    {
        std::lock_guard lock(mutex_);
        done_ = true;
        wake_.notify_one();
    }
    if (thread_.joinable()) thread_.join();
    readers_.clear();
    if (shared_)
        for (const Frame &f : frames_)
            if (f.shared >= 0) shared_->releaseShared(f.shared);
    frames_.clear();
    if (writer_) {
        try {
            writer_->finish();
        } catch (...) {
            if (!failure_) failure_ = std::current_exception();
        }
        writer_.reset();
    }
    return failure_;
}

} // namespace tessaron
