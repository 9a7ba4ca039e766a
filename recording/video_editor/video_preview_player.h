#pragma once

#include "recording/video_editor/video_player_control.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSize>

#include <optional>
#include <vector>

class QTimer;

namespace tessaron {

namespace platform {
class SoundOutput;
}

class CompositionAudioReader;
class CompositionVideoReader;

// The composition from `time` on (output seconds), for reading from there.
RecordingComposition compositionFrom(const RecordingComposition &composition, double time);
// The picture shown at `time`, at most `maxSize`; null when there is none.
QImage compositionFrameAt(const RecordingComposition &composition, double time, QSize maxSize = {});

// The editor's preview player: decodes its composition with the video
// engine's readers, seeks to the exact frame, plays at a rate on the wall
// clock with the sound through the default output, and stops at an end time.
class VideoPreviewPlayer : public QObject, public VideoPlayerControl {
    Q_OBJECT

  public:
    explicit VideoPreviewPlayer(QObject *parent = nullptr);
    ~VideoPreviewPlayer() override;

    void replaceComposition(std::shared_ptr<const RecordingComposition> composition) override;
    void seek(double time, std::function<void(bool)> done) override;
    void play(double rate) override;
    void pause() override;
    double rate() const override { return playing_ ? rate_ : 0; }
    void setRate(double rate) override;
    void setMuted(bool muted) override;
    bool muted() const override { return muted_; }
    void setForwardEnd(double time) override { end_ = time; }
    double currentTime() const override;
    QImage currentFrame() const override { return frame_; }
    void releaseDecoder() override;
    // Pictures are decoded at most this large (empty: the render size).
    void setMaximumSize(QSize size);

  private:
    void reportUnreadable();
    void openAt(double time);
    void step();
    void startAudio(double time);
    void stopAudio();
    void pumpAudio();
    double duration() const;

    std::shared_ptr<const RecordingComposition> composition_;
    std::unique_ptr<CompositionVideoReader> reader_;
    QImage frame_, next_;
    double nextTime_ = 0;
    bool hasNext_ = false;
    double origin_ = 0;  // preview time of the reader's output time 0
    double current_ = 0; // preview time shown
    double playFrom_ = 0;
    QElapsedTimer clock_;
    double lastTick_ = 0;
    bool playing_ = false;
    double rate_ = 1;
    bool muted_ = false;
    std::optional<double> end_;
    QSize maxSize_;
    QTimer *timer_ = nullptr;
    std::optional<double> pendingSeek_;
    std::vector<std::function<void(bool)>> seekCallbacks_;
    bool seekScheduled_ = false;
    // Sound
    std::shared_ptr<RecordingComposition> audioComposition_;
    std::unique_ptr<CompositionAudioReader> audio_;
    std::unique_ptr<platform::SoundOutput> sink_;
    bool soundFailureSaid_ = false;
    bool unreadableSaid_ = false;
};

} // namespace tessaron
