#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <memory>

namespace tessaron {

struct RecordingComposition;

// What the editor asks of its preview player. Times are seconds of the
// player's item (preview time).
class VideoPlayerControl {
  public:
    virtual ~VideoPlayerControl() = default;
    // Replaces the item; playback stops.
    virtual void replaceComposition(std::shared_ptr<const RecordingComposition> composition) = 0;
    // Frame-exact; `done` is called later on the main thread with whether the
    // seek finished (false when a newer seek or a new item replaced it).
    virtual void seek(double time, std::function<void(bool)> done) = 0;
    virtual void play(double rate) = 0;
    virtual void pause() = 0;
    virtual double rate() const = 0;
    // Changes the rate of running playback at once; no effect while paused.
    virtual void setRate(double rate) = 0;
    virtual void setMuted(bool muted) = 0;
    virtual bool muted() const = 0;
    // Playback stops by itself at this time.
    virtual void setForwardEnd(double time) = 0;
    virtual double currentTime() const = 0;
    // The picture shown at the current time (null before the first seek).
    virtual QImage currentFrame() const = 0;
    // While paused, lets go of the decoder and the pictures it holds (an
    // export needs the memory); the shown picture stays, and the next seek
    // or play opens the decoder again.
    virtual void releaseDecoder() {}
    // Called every 0.05 s of playback and when playback stops by itself.
    std::function<void(double)> onTick;
    // Called whenever the shown picture changes.
    std::function<void()> onFrame;
    // Called once when the sound cannot be played, with why; the picture
    // plays on.
    std::function<void(const QString &)> onSoundUnavailable;
    // Called once when the pictures end well before the recording does (its
    // file cut off while open): what is shown is not the time asked for.
    std::function<void()> onUnreadable;
};

} // namespace tessaron
