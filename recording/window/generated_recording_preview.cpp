#include "recording/window/generated_recording_preview.h"

#include "appearance/symbol_icon.h"
#include "localization/failure_sentence.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/engine/recording_composition.h"
#include "recording/video_editor/video_preview_player.h"

#include <QFileInfo>
#include <QFrame>
#include <QGraphicsObject>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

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

// The picture with its controls floating over its lower edge: shown while
// the pointer is over the picture or the video is not playing.
class FloatingPlayer : public QWidget {
  public:
    explicit FloatingPlayer(const platform::MediaPlayback &playback) : playback_(playback) {
        setMouseTracking(true);
        view_ = new QGraphicsView(this);
        view_->setObjectName(QStringLiteral("generatedPreviewPicture"));
        view_->setFrameShape(QFrame::NoFrame);
        view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view_->setBackgroundBrush(Qt::black);
        view_->setMouseTracking(true);
        view_->viewport()->setMouseTracking(true);
        view_->installEventFilter(this);
        view_->viewport()->installEventFilter(this);
        view_->setScene(new QGraphicsScene(view_));
        video_ = playback_.newVideoItem();
        view_->scene()->addItem(video_);
        bar_ = new QFrame(this);
        bar_->setObjectName(QStringLiteral("generatedPreviewControls"));
        bar_->setStyleSheet(QStringLiteral("#generatedPreviewControls { background: rgba(30,30,30,190); "
                                           "border-radius: 10px; } QToolButton { border: none; }"));
        auto *row = new QHBoxLayout(bar_);
        row->setContentsMargins(8, 4, 10, 4);
        play_ = new QToolButton(bar_);
        play_->setAutoRaise(true);
        play_->setIcon(symbolIcon("play.fill", Qt::white));
        position_ = new QSlider(Qt::Horizontal, bar_);
        position_->setObjectName(QStringLiteral("generatedPreviewPosition"));
        position_->setRange(0, 0);
        row->addWidget(play_);
        row->addWidget(position_, 1);
        bar_->installEventFilter(this);
        setMinimumSize(120, 80);
    }

    QGraphicsObject *video() const { return video_; }
    QToolButton *playButton() const { return play_; }
    QSlider *position() const { return position_; }
    void setPlaying(bool playing) {
        playing_ = playing;
        play_->setIcon(symbolIcon(playing ? "pause.fill" : "play.fill", Qt::white));
        showControls();
    }

  protected:
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        view_->setGeometry(rect());
        view_->scene()->setSceneRect(QRectF(QPointF(0, 0), QSizeF(size())));
        playback_.setVideoItemSize(video_, QSizeF(size()));
        const int width = std::min(420, std::max(120, this->width() - 24));
        bar_->setGeometry((this->width() - width) / 2, height() - 44, width, 34);
        bar_->raise();
    }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Enter || event->type() == QEvent::MouseMove) {
            hovered_ = true;
            showControls();
        } else if (event->type() == QEvent::Leave && watched == view_) {
            hovered_ = underMouse();
            showControls();
        }
        return QWidget::eventFilter(watched, event);
    }
    void leaveEvent(QEvent *event) override {
        hovered_ = false;
        showControls();
        QWidget::leaveEvent(event);
    }

  private:
    void showControls() { bar_->setVisible(hovered_ || !playing_); }

    const platform::MediaPlayback &playback_;
    QGraphicsView *view_ = nullptr;
    QGraphicsObject *video_ = nullptr;
    QFrame *bar_ = nullptr;
    QToolButton *play_ = nullptr;
    QSlider *position_ = nullptr;
    bool playing_ = false;
    bool hovered_ = false;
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

namespace {

// A file without sound played by the video engine's own reader: its
// pictures with a play button and a position slider.
class PicturePlayer : public QWidget {
  public:
    explicit PicturePlayer(std::shared_ptr<RecordingComposition> composition) : duration_(composition->duration()) {
        setObjectName(QStringLiteral("generatedPreviewPictures"));
        setMinimumSize(120, 80);
        player_.replaceComposition(std::move(composition));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addStretch(1);
        auto *row = new QHBoxLayout;
        row->setContentsMargins(8, 4, 10, 8);
        play_ = new QToolButton(this);
        play_->setAutoRaise(true);
        play_->setIcon(symbolIcon("play.fill", Qt::white));
        position_ = new QSlider(Qt::Horizontal, this);
        position_->setObjectName(QStringLiteral("generatedPreviewPosition"));
        position_->setRange(0, int(duration_ * 1000));
        row->addWidget(play_);
        row->addWidget(position_, 1);
        column->addLayout(row);
        player_.onFrame = [this] { update(); };
        player_.onTick = [this](double time) {
            if (!position_->isSliderDown()) position_->setValue(int(time * 1000));
            if (player_.rate() == 0) play_->setIcon(symbolIcon("play.fill", Qt::white));
        };
        connect(play_, &QToolButton::clicked, this, [this] {
            if (player_.rate() > 0) {
                player_.pause();
                play_->setIcon(symbolIcon("play.fill", Qt::white));
                return;
            }
            // From the start again once it has played to its end.
            if (player_.currentTime() >= duration_ - 0.05) player_.seek(0, {});
            player_.play(1);
            play_->setIcon(symbolIcon("pause.fill", Qt::white));
        });
        connect(position_, &QSlider::sliderMoved, this, [this](int value) { player_.seek(value / 1000.0, {}); });
        player_.seek(0, {}); // the first picture at once
    }
    VideoPreviewPlayer &player() { return player_; }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        const QImage frame = player_.currentFrame();
        if (frame.isNull()) return;
        QRect target(QPoint(0, 0), frame.size().scaled(size(), Qt::KeepAspectRatio));
        target.moveCenter(rect().center());
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, frame);
    }
    void hideEvent(QHideEvent *event) override {
        QWidget::hideEvent(event);
        player_.pause();
        play_->setIcon(symbolIcon("play.fill", Qt::white));
    }

  private:
    VideoPreviewPlayer player_;
    double duration_ = 0;
    QToolButton *play_ = nullptr;
    QSlider *position_ = nullptr;
};

} // namespace

QWidget *GeneratedRecordingPreview::picturesWithoutSound(const QString &file) {
    try {
        auto composition = compositionOfFile(file);
        if (!composition || composition->hasAudio()) return nullptr;
        return new PicturePlayer(std::make_shared<RecordingComposition>(std::move(*composition)));
    } catch (const std::exception &) {
        // Without the video engine's libraries either, the sentence says why.
        return nullptr;
    }
}

void GeneratedRecordingPreview::load(const QString &file) {
    if (file == url_) return;
    // Its callbacks reach into the old view: gone first.
    player_.reset();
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
    } else if (std::optional<LibraryLoadFailure> failure;
               const platform::MediaPlayback *playback = platform::mediaPlayback(&failure)) {
        auto *box = new FloatingPlayer(*playback);
        player_ = playback->newPlayer();
        player_->setVideoOutput(box->video());
        QToolButton *play = box->playButton();
        QSlider *position = box->position();
        platform::MediaPlayer *player = player_.get();
        using State = platform::MediaPlayer::State;
        // The first picture as soon as the file is open, not only after Play.
        player->statusChanged = [player](platform::MediaPlayer::Status status) {
            if (status == platform::MediaPlayer::Status::loaded && player->state() == State::stopped) player->pause();
        };
        // Through player_: a view on its way out never reaches a player gone.
        connect(play, &QToolButton::clicked, box, [this, box] {
            if (!player_ || content_ != box) return;
            if (player_->state() == State::playing)
                player_->pause();
            else
                player_->play();
        });
        player->stateChanged = [box](State state) { box->setPlaying(state == State::playing); };
        player->durationChanged = [position](qint64 d) { position->setRange(0, int(d)); };
        player->positionChanged = [position](qint64 p) {
            if (!position->isSliderDown()) position->setValue(int(p));
        };
        connect(position, &QSlider::sliderMoved, box, [this, box](int value) {
            if (player_ && content_ == box) player_->setPosition(value);
        });
        // Connected first: the length may be known as soon as the source is set
        // (a slider left at its default range of 100 sat at its end).
        player->setFile(file);
        position->setRange(0, int(player->duration()));
        content_ = box;
    } else if (auto pictures = picturesWithoutSound(file)) {
        // Without the playback module (its sound libraries missing) a file
        // without sound needs none of it: the video engine shows it.
        content_ = pictures;
    } else {
        auto *notice = new QLabel(
            LocalizedFailure::joined(L10n::video(VideoUIKey::error_preview), L10n::libraryFailure(*failure)));
        notice->setObjectName(QStringLiteral("generatedPreviewFailure"));
        notice->setAlignment(Qt::AlignCenter);
        notice->setWordWrap(true);
        notice->setMargin(16);
        content_ = notice;
    }
    layout()->addWidget(content_);
}

} // namespace tessaron
