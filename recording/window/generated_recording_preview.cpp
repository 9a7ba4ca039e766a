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

namespace {

// An animated GIF fitted into the view, its shape kept, never larger than
// it is: shown at its own size it was cut off by a smaller window.
class FittedMovie : public QLabel {
  public:
    FittedMovie(const QString &file, QSize natural) : natural_(natural) {
        setAlignment(Qt::AlignCenter);
        setMinimumSize(1, 1);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        movie_ = new QMovie(file, QByteArray(), this);
        setMovie(movie_);
        fit();
        movie_->start();
    }

  protected:
    void resizeEvent(QResizeEvent *event) override {
        QLabel::resizeEvent(event);
        fit();
    }

  private:
    void fit() {
        if (natural_.isEmpty() || size().isEmpty()) return;
        QSize fitted = natural_.scaled(size(), Qt::KeepAspectRatio);
        if (fitted.width() > natural_.width()) fitted = natural_;
        movie_->setScaledSize(fitted.expandedTo(QSize(1, 1)));
    }
    QSize natural_;
    QMovie *movie_ = nullptr;
};

} // namespace

GeneratedRecordingPreview::GeneratedRecordingPreview(QWidget *parent) : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

GeneratedRecordingPreview::~GeneratedRecordingPreview() {
    // Sound stops when the preview goes.
    if (player_) player_->pause();
}

void GeneratedRecordingPreview::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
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
        // A file whose first picture cannot be read leaves the view empty.
        const QImage first = QImageReader(file).read();
        if (first.isNull()) {
            content_ = new QLabel;
        } else {
            content_ = new FittedMovie(file, first.size());
        }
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
        // Floating-style controls under the picture: play or pause and the position.
        auto *controls = new QHBoxLayout;
        auto *play = new QToolButton;
        play->setAutoRaise(true);
        play->setIcon(symbolIcon("play.fill", palette().color(QPalette::WindowText)));
        auto *position = new QSlider(Qt::Horizontal);
        position->setObjectName(QStringLiteral("generatedPreviewPosition"));
        position->setRange(0, 0);
        QMediaPlayer *player = player_;
        // The first picture as soon as the file is open, not only after Play.
        connect(player, &QMediaPlayer::mediaStatusChanged, player, [player](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::LoadedMedia && player->playbackState() == QMediaPlayer::StoppedState)
                player->pause();
        });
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
        // Connected first: the length may be known as soon as the source is set
        // (a slider left at its default range of 100 sat at its end).
        player_->setSource(QUrl::fromLocalFile(file));
        position->setRange(0, int(player_->duration()));
        controls->addWidget(play);
        controls->addWidget(position);
        column->addWidget(video, 1);
        column->addLayout(controls);
        content_ = box;
    }
    layout()->addWidget(content_);
}

} // namespace tessaron
