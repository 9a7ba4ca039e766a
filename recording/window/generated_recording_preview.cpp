#include "recording/window/generated_recording_preview.h"

#include "ui/symbol_icon.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QMovie>
#include <QSlider>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

namespace tessaron {

GeneratedRecordingPreview::GeneratedRecordingPreview(QWidget *parent) : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

GeneratedRecordingPreview::~GeneratedRecordingPreview() {
    // Sound stops when the preview goes.
    if (player_) player_->pause();
}

void GeneratedRecordingPreview::load(const QString &file) {
    if (file == url_) return;
    if (player_) {
        player_->pause();
        player_->deleteLater();
        player_ = nullptr;
    }
    if (content_) {
        content_->deleteLater();
        content_ = nullptr;
    }
    url_ = file;
    if (QFileInfo(file).suffix().toLower() == QLatin1String("gif")) {
        auto *label = new QLabel;
        label->setAlignment(Qt::AlignCenter);
        label->setScaledContents(false);
        // A file whose first picture cannot be read leaves the view empty.
        if (!QImageReader(file).read().isNull()) {
            auto *movie = new QMovie(file, QByteArray(), label);
            label->setMovie(movie);
            movie->start();
        }
        content_ = label;
    } else {
        auto *box = new QWidget;
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        // Qt's FFmpeg media backend: the same libraries that wrote the file.
        if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
        auto *video = new QVideoWidget;
        player_ = new QMediaPlayer(this);
        // Without an output device the player stalls on an audio output.
        if (!QMediaDevices::audioOutputs().isEmpty()) player_->setAudioOutput(new QAudioOutput(player_));
        player_->setVideoOutput(video);
        player_->setSource(QUrl::fromLocalFile(file));
        // Floating-style controls under the picture: play or pause and the position.
        auto *controls = new QHBoxLayout;
        auto *play = new QToolButton;
        play->setAutoRaise(true);
        play->setIcon(symbolIcon("play.fill", palette().color(QPalette::WindowText)));
        auto *position = new QSlider(Qt::Horizontal);
        QMediaPlayer *player = player_;
        connect(play, &QToolButton::clicked, player, [player] {
            if (player->playbackState() == QMediaPlayer::PlayingState)
                player->pause();
            else
                player->play();
        });
        connect(player, &QMediaPlayer::playbackStateChanged, play, [play, this](QMediaPlayer::PlaybackState state) {
            play->setIcon(symbolIcon(state == QMediaPlayer::PlayingState ? "pause.fill" : "play.fill",
                                     palette().color(QPalette::WindowText)));
        });
        connect(player, &QMediaPlayer::durationChanged, position,
                [position](qint64 d) { position->setRange(0, int(d)); });
        connect(player, &QMediaPlayer::positionChanged, position, [position](qint64 p) {
            if (!position->isSliderDown()) position->setValue(int(p));
        });
        connect(position, &QSlider::sliderMoved, player, [player](int value) { player->setPosition(value); });
        controls->addWidget(play);
        controls->addWidget(position);
        column->addWidget(video, 1);
        column->addLayout(controls);
        content_ = box;
    }
    layout()->addWidget(content_);
}

} // namespace tessaron
