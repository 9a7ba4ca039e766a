// The playback module (libtessaron-playback.so): the only code that links
// Qt Multimedia, loaded by platform::mediaPlayback() on first use.
#include "platform/media_playback.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioOutput>
#include <QAudioSink>
#include <QGraphicsVideoItem>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QVideoWidget>

namespace tessaron::platform {

namespace {

class Player : public MediaPlayer {
  public:
    Player() : player_(new QMediaPlayer) {
        // Without an output device Qt's player stalls on an audio output.
        if (!QMediaDevices::audioOutputs().isEmpty()) player_->setAudioOutput(new QAudioOutput(player_));
        QObject::connect(player_, &QMediaPlayer::playbackStateChanged, player_, [this] {
            if (stateChanged) stateChanged(state());
        });
        QObject::connect(player_, &QMediaPlayer::mediaStatusChanged, player_, [this] {
            if (statusChanged) statusChanged(status());
        });
        QObject::connect(player_, &QMediaPlayer::durationChanged, player_, [this](qint64 d) {
            if (durationChanged) durationChanged(d);
        });
        QObject::connect(player_, &QMediaPlayer::positionChanged, player_, [this](qint64 p) {
            if (positionChanged) positionChanged(p);
        });
        QObject::connect(player_, &QMediaPlayer::hasVideoChanged, player_, [this] {
            if (hasVideoChanged) hasVideoChanged();
        });
        QObject::connect(player_, &QMediaPlayer::errorOccurred, player_, [this](QMediaPlayer::Error error) {
            if (error != QMediaPlayer::NoError && errorOccurred) errorOccurred();
        });
    }
    ~Player() override {
        QObject::disconnect(player_, nullptr, nullptr, nullptr);
        player_->pause();
        // Later: this may be running inside one of the player's own signals.
        player_->deleteLater();
    }

    void setFile(const QString &file) override { player_->setSource(QUrl::fromLocalFile(file)); }
    void setDevice(QIODevice *device, const QUrl &name) override { player_->setSourceDevice(device, name); }
    void setVideoOutput(QObject *output) override { player_->setVideoOutput(output); }
    void play() override { player_->play(); }
    void pause() override { player_->pause(); }
    void stop() override { player_->stop(); }
    void setPosition(qint64 milliseconds) override { player_->setPosition(milliseconds); }

    State state() const override {
        switch (player_->playbackState()) {
        case QMediaPlayer::PlayingState:
            return State::playing;
        case QMediaPlayer::PausedState:
            return State::paused;
        case QMediaPlayer::StoppedState:
            break;
        }
        return State::stopped;
    }
    Status status() const override {
        switch (player_->mediaStatus()) {
        case QMediaPlayer::NoMedia:
            return Status::none;
        case QMediaPlayer::LoadingMedia:
            return Status::loading;
        case QMediaPlayer::LoadedMedia:
            return Status::loaded;
        case QMediaPlayer::StalledMedia:
            return Status::stalled;
        case QMediaPlayer::BufferingMedia:
            return Status::buffering;
        case QMediaPlayer::BufferedMedia:
            return Status::buffered;
        case QMediaPlayer::EndOfMedia:
            return Status::ended;
        case QMediaPlayer::InvalidMedia:
            break;
        }
        return Status::invalid;
    }
    qint64 duration() const override { return player_->duration(); }
    qint64 position() const override { return player_->position(); }
    bool hasVideo() const override { return player_->hasVideo(); }
    bool hasSound() const override { return player_->audioOutput() != nullptr; }
    bool failed() const override { return player_->error() != QMediaPlayer::NoError; }
    QString errorString() const override { return player_->errorString(); }

  private:
    QMediaPlayer *player_;
};

class Sink : public SoundOutput {
  public:
    Sink(QAudioSink *sink, QIODevice *device) : sink_(sink), device_(device) {}
    ~Sink() override {
        sink_->stop();
        sink_->deleteLater();
    }
    qint64 bytesFree() const override { return sink_->bytesFree(); }
    qint64 write(const char *data, qint64 bytes) override { return device_->write(data, bytes); }

  private:
    QAudioSink *sink_;
    QIODevice *device_;
};

class Playback : public MediaPlayback {
  public:
    bool hasSoundOutput() const override { return !QMediaDevices::audioOutputs().isEmpty(); }
    std::unique_ptr<MediaPlayer> newPlayer() const override { return std::make_unique<Player>(); }
    QWidget *newVideoWidget(QWidget *parent) const override { return new QVideoWidget(parent); }
    QGraphicsObject *newVideoItem() const override { return new QGraphicsVideoItem; }
    void setVideoItemSize(QGraphicsObject *item, const QSizeF &size) const override {
        if (auto *video = qobject_cast<QGraphicsVideoItem *>(item)) video->setSize(size);
    }
    std::unique_ptr<SoundOutput> newSoundOutput(int sampleRate, int channels, int bufferBytes) const override {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) return nullptr;
        QAudioFormat format;
        format.setSampleRate(sampleRate);
        format.setChannelCount(channels);
        format.setSampleFormat(QAudioFormat::Float);
        if (!device.isFormatSupported(format)) return nullptr;
        auto *sink = new QAudioSink(device, format);
        sink->setBufferSize(bufferBytes);
        QIODevice *in = sink->start();
        if (!in) {
            delete sink;
            return nullptr;
        }
        return std::make_unique<Sink>(sink, in);
    }
};

} // namespace

} // namespace tessaron::platform

extern "C" __attribute__((visibility("default"))) const tessaron::platform::MediaPlayback *tessaron_media_playback() {
    // Qt picks GStreamer by default, whose device source and demuxers need
    // plugin packages that are often missing (the player then never loads);
    // the FFmpeg backend ships with Qt Multimedia, reads a device through
    // FFmpeg's own demuxers and the files the recorder wrote. Chosen before
    // anything of Qt Multimedia is made; a user's own choice stays. The
    // launcher sets it before any thread starts; this covers other hosts.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    static const tessaron::platform::Playback playback;
    return &playback;
}
