#include "recording/video_editor/video_preview_player.h"

#include "localization/failure_sentence.h"
#include "platform/media_playback.h"
#include "recording/engine/recording_composition.h"

#include <QTimer>

#include <cmath>

#include <malloc.h>

namespace tessaron {

RecordingComposition compositionFrom(const RecordingComposition &composition, double time) {
    RecordingComposition cut = composition;
    cut.pieces.clear();
    double offset = 0;
    for (const auto &piece : composition.pieces) {
        const double length = (piece.to - piece.from) / composition.speed;
        if (offset + length <= time + 1e-9) {
            offset += length;
            continue;
        }
        CompositionPiece p = piece;
        if (time > offset) p.from += (time - offset) * composition.speed;
        cut.pieces.push_back(p);
        offset += length;
    }
    return cut;
}

QImage compositionFrameAt(const RecordingComposition &composition, double time, QSize maxSize) {
    const RecordingComposition cut = compositionFrom(composition, time);
    if (cut.pieces.empty()) return {};
    CompositionVideoReader reader(cut, maxSize);
    QImage image;
    double at = 0;
    if (!reader.next(image, at)) return {};
    return image;
}

VideoPreviewPlayer::VideoPreviewPlayer(QObject *parent) : QObject(parent), timer_(new QTimer(this)) {
    timer_->setInterval(8);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, [this] { step(); });
}

VideoPreviewPlayer::~VideoPreviewPlayer() {
    stopAudio();
    for (auto &done : seekCallbacks_) done(false);
}

double VideoPreviewPlayer::duration() const {
    return composition_ ? composition_->duration() : 0;
}

void VideoPreviewPlayer::replaceComposition(std::shared_ptr<const RecordingComposition> composition) {
    pause();
    composition_ = std::move(composition);
    reader_.reset();
    hasNext_ = false;
    unreadableSaid_ = false;
    auto callbacks = std::move(seekCallbacks_);
    seekCallbacks_.clear();
    pendingSeek_.reset();
    for (auto &done : callbacks) done(false);
}

void VideoPreviewPlayer::setMaximumSize(QSize size) {
    if (size == maxSize_) return;
    maxSize_ = size;
    reader_.reset();
}

void VideoPreviewPlayer::reportUnreadable() {
    if (unreadableSaid_) return;
    unreadableSaid_ = true;
    if (onUnreadable) onUnreadable();
}

void VideoPreviewPlayer::releaseDecoder() {
    if (playing_) return;
    reader_.reset();
    hasNext_ = false;
    next_ = QImage();
    // The decoder's pictures were freed on this thread's heap; an export's
    // threads would not reuse them, so they go back to the system.
    malloc_trim(0);
}

void VideoPreviewPlayer::openAt(double time) {
    hasNext_ = false;
    if (!composition_) {
        reader_.reset();
        return;
    }
    time = std::clamp(time, 0.0, std::max(0.0, duration() - 1e-3));
    origin_ = 0;
    current_ = time;
    if (composition_->pieces.empty()) {
        reader_.reset();
        return;
    }
    try {
        // One reader per composition: its decoder stays open between seeks.
        if (!reader_) reader_ = std::make_unique<CompositionVideoReader>(*composition_, maxSize_);
        reader_->seek(time);
        QImage image;
        double at = 0;
        // The picture after it is read when playing starts; a seek shows one.
        if (reader_->next(image, at)) frame_ = std::move(image);
        if (reader_->endedEarly()) reportUnreadable();
    } catch (const std::exception &) {
        // A damaged stretch shows the last good picture; playback stops there.
        reader_.reset();
        hasNext_ = false;
        reportUnreadable();
    }
    if (onFrame) onFrame();
}

void VideoPreviewPlayer::seek(double time, std::function<void(bool)> done) {
    const bool wasPlaying = playing_;
    if (wasPlaying) pause();
    pendingSeek_ = time;
    if (done) seekCallbacks_.push_back(std::move(done));
    if (seekScheduled_) return;
    seekScheduled_ = true;
    // Seeks complete later, as a decoder's do; a burst of them decodes only the last.
    QTimer::singleShot(0, this, [this] {
        seekScheduled_ = false;
        if (!pendingSeek_) return;
        const double target = *pendingSeek_;
        pendingSeek_.reset();
        auto callbacks = std::move(seekCallbacks_);
        seekCallbacks_.clear();
        openAt(target);
        for (size_t i = 0; i < callbacks.size(); ++i) callbacks[i](i + 1 == callbacks.size());
    });
}

double VideoPreviewPlayer::currentTime() const {
    if (pendingSeek_) return *pendingSeek_;
    return current_;
}

void VideoPreviewPlayer::play(double rate) {
    if (!composition_) return;
    if (!reader_) openAt(current_);
    if (reader_ && !hasNext_) {
        try {
            double at = 0;
            hasNext_ = reader_->next(next_, at);
            nextTime_ = origin_ + at;
        } catch (const std::exception &) {
            hasNext_ = false;
        }
    }
    rate_ = rate > 0 ? rate : 1;
    playing_ = true;
    playFrom_ = current_;
    lastTick_ = current_;
    clock_.start();
    timer_->start();
    startAudio(current_);
}

void VideoPreviewPlayer::pause() {
    if (!playing_) return;
    playing_ = false;
    timer_->stop();
    stopAudio();
    // The next play continues from the picture shown.
}

void VideoPreviewPlayer::setRate(double rate) {
    if (!playing_ || !(rate > 0) || rate == rate_) return;
    playFrom_ = current_;
    clock_.restart();
    rate_ = rate;
    startAudio(current_);
}

void VideoPreviewPlayer::setMuted(bool muted) {
    if (muted == muted_) return;
    muted_ = muted;
    if (!playing_) return;
    if (muted)
        stopAudio();
    else
        startAudio(current_);
}

void VideoPreviewPlayer::step() {
    if (!playing_) return;
    double now = playFrom_ + clock_.nsecsElapsed() / 1e9 * rate_;
    bool stop = false;
    const double limit = end_ ? std::min(*end_, duration()) : duration();
    if (now >= limit) {
        now = limit;
        stop = true;
    }
    bool changed = false;
    try {
        while (hasNext_ && nextTime_ <= now + 1e-6) {
            frame_ = std::move(next_);
            changed = true;
            double at = 0;
            hasNext_ = reader_->next(next_, at);
            nextTime_ = origin_ + at;
        }
    } catch (const std::exception &) {
        hasNext_ = false;
        reportUnreadable();
    }
    if (!hasNext_ && reader_ && !stop && now >= limit - 1e-3) stop = true;
    // Pictures that ended early leave nothing to play on to.
    if (!hasNext_ && reader_ && !stop && reader_->endedEarly()) {
        stop = true;
        reportUnreadable();
    }
    current_ = now;
    pumpAudio();
    if (changed && onFrame) onFrame();
    if (stop) {
        pause();
        if (onTick) onTick(current_);
        return;
    }
    if (now - lastTick_ >= 0.05) {
        lastTick_ = now;
        if (onTick) onTick(current_);
    }
}

void VideoPreviewPlayer::startAudio(double time) {
    stopAudio();
    if (muted_ || !composition_ || !composition_->hasAudio()) return;
    // Without the playback module the picture plays on, and the editor says
    // which library is missing, once.
    std::optional<LibraryLoadFailure> failure;
    const platform::MediaPlayback *playback = platform::mediaPlayback(&failure);
    if (!playback && failure && !soundFailureSaid_) {
        soundFailureSaid_ = true;
        if (onSoundUnavailable) onSoundUnavailable(L10n::libraryFailure(*failure));
    }
    if (!playback || !playback->hasSoundOutput()) return;
    try {
        audioComposition_ = std::make_shared<RecordingComposition>(compositionFrom(*composition_, time));
        audioComposition_->speed = composition_->speed * rate_;
        audio_ = std::make_unique<CompositionAudioReader>(*audioComposition_);
    } catch (const std::exception &) {
        // Without sound the picture still plays.
        audio_.reset();
        return;
    }
    sink_ = playback->newSoundOutput(44100, 2, 44100 * 2 * 4 / 5);
    if (!sink_) {
        audio_.reset();
        audioComposition_.reset();
        return;
    }
    pumpAudio();
}

void VideoPreviewPlayer::stopAudio() {
    sink_.reset();
    audio_.reset();
    audioComposition_.reset();
}

void VideoPreviewPlayer::pumpAudio() {
    if (!sink_ || !audio_) return;
    std::vector<float> samples;
    try {
        while (sink_->bytesFree() >= 4096 * 8) {
            samples.clear();
            const int got = audio_->read(samples, 4096);
            if (got == 0) return;
            sink_->write(reinterpret_cast<const char *>(samples.data()), qint64(got) * 8);
        }
    } catch (const std::exception &) {
        stopAudio();
    }
}

} // namespace tessaron
