#pragma once

// Videos and sounds played (recordings made, the vault's files, the video
// editor's sound) without Qt Multimedia in the program: its players live in
// lib/tessaron/libtessaron-playback.so (modules.h), loaded with the first
// one, and with it the sound server's client libraries.

#include "core/on_demand_libraries.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QGraphicsObject;
class QIODevice;
class QObject;
class QSizeF;
class QWidget;

namespace tessaron::platform {

// One file or device played, its picture shown in a video output.
class MediaPlayer {
  public:
    enum class State { stopped, playing, paused };
    enum class Status { none, loading, loaded, stalled, buffering, buffered, ended, invalid };
    virtual ~MediaPlayer() = default;

    virtual void setFile(const QString &file) = 0;
    // `device` stays the caller's; null clears the source, and once that
    // returns the player reads the old device no more.
    virtual void setDevice(QIODevice *device, const QUrl &name) = 0;
    // A widget or item of MediaPlayback, or a QVideoSink.
    virtual void setVideoOutput(QObject *output) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void setPosition(qint64 milliseconds) = 0;

    virtual State state() const = 0;
    virtual Status status() const = 0;
    virtual qint64 duration() const = 0;
    virtual qint64 position() const = 0;
    virtual bool hasVideo() const = 0;
    // Whether the sound goes to an output (none without an output device).
    virtual bool hasSound() const = 0;
    virtual bool failed() const = 0;
    virtual QString errorString() const = 0;

    // Run on the thread the player was made on, never after it is gone.
    std::function<void(State)> stateChanged;
    std::function<void(Status)> statusChanged;
    std::function<void(qint64)> durationChanged;
    std::function<void(qint64)> positionChanged;
    std::function<void()> hasVideoChanged;
    std::function<void()> errorOccurred;
};

// Samples pushed to the default sound output, as fast as it takes them;
// stops when deleted.
class SoundOutput {
  public:
    virtual ~SoundOutput() = default;
    virtual qint64 bytesFree() const = 0;
    virtual qint64 write(const char *data, qint64 bytes) = 0;
};

class MediaPlayback {
  public:
    virtual ~MediaPlayback() = default;
    // Whether there is a sound output device at all.
    virtual bool hasSoundOutput() const = 0;
    // A player, with the default sound output when there is one.
    virtual std::unique_ptr<MediaPlayer> newPlayer() const = 0;
    // Outputs for setVideoOutput(): a widget (its parent's) and a graphics
    // item (its scene's once added).
    virtual QWidget *newVideoWidget(QWidget *parent) const = 0;
    virtual QGraphicsObject *newVideoItem() const = 0;
    virtual void setVideoItemSize(QGraphicsObject *item, const QSizeF &size) const = 0;
    // 32-bit float samples, `channels` interleaved, through a buffer of
    // `bufferBytes`; nothing when no output device takes them.
    virtual std::unique_ptr<SoundOutput> newSoundOutput(int sampleRate, int channels, int bufferBytes) const = 0;
};

// The module's players; nothing and `failure` set when it or a library it
// needs cannot be loaded. The module loads once and every later call answers
// the same. Main thread.
const MediaPlayback *mediaPlayback(std::optional<LibraryLoadFailure> *failure = nullptr);

} // namespace tessaron::platform

// The module's entry point, looked up by mediaPlayback().
extern "C" {
using TessaronMediaPlaybackEntry = const tessaron::platform::MediaPlayback *(*)();
}
