#include "recording/video_editor/video_preview_window.h"

#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/video_editor/video_editor_model.h"
#include "recording/video_editor/video_preview_surface.h"
#include "recording/video_editor/video_timeline.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessaron {

VideoPreviewWindow::VideoPreviewWindow(const RecordingProject &project, const RecordingStore &store, double position)
    : QWidget(nullptr, Qt::Window), initialPosition_(position) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(L10n::video(VideoUIKey::preview_titlePrefix) + project.title);
    playback_ = new VideoEditorModel(VideoEditorModel::defaultServices(), this);
    QRect area(0, 0, 1200, 800);
    if (QScreen *screen = QGuiApplication::primaryScreen()) area = screen->availableGeometry();
    resize(std::min(area.width() - 40, 1120), std::min(area.height() - 40, 820));
    setMinimumSize(640, 440);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    surface_ = new VideoPreviewSurface(playback_, false, this);
    column->addWidget(surface_, 1);
    auto *row = new QHBoxLayout();
    row->setContentsMargins(14, 0, 14, 12);
    row->setSpacing(12);
    const auto button = [this, row](const QString &symbol, VideoUIKey tip, std::function<void()> action) {
        auto *b = new QToolButton(this);
        b->setIcon(symbolIcon(symbol, palette().color(QPalette::ButtonText)));
        b->setToolTip(L10n::video(tip));
        b->setAutoRaise(true);
        connect(b, &QToolButton::clicked, this, std::move(action));
        row->addWidget(b);
        return b;
    };
    button("backward.end", VideoUIKey::preview_previous, [this] { playback_->stepFrame(-1); });
    play_ = button("play.fill", VideoUIKey::preview_playPause, [this] { playback_->togglePlayback(); });
    button("forward.end", VideoUIKey::preview_next, [this] { playback_->stepFrame(1); });
    time_ = makeLabel(formatVideoTime(0), AppFonts::captionCode(), this, {TextTone::secondary});
    row->addWidget(time_);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, std::max(1, int(std::max(project.duration, 0.1) * 1000)));
    connect(slider_, &QSlider::sliderMoved, this, [this](int value) { playback_->seek(value / 1000.0, false); });
    row->addWidget(slider_, 1);
    auto *zoomLabel = makeLabel(L10n::video(VideoUIKey::zoom_title), AppFonts::caption(), this);
    auto *zoom = new QComboBox(this);
    zoom->setObjectName(QStringLiteral("video.zoom.title"));
    zoom->setAccessibleName(L10n::video(VideoUIKey::zoom_title));
    for (auto level : allVideoPreviewZooms()) zoom->addItem(pickerLabel(level), int(level));
    zoom->setMinimumWidth(120);
    zoomLabel->setBuddy(zoom);
    connect(zoom, &QComboBox::activated, this,
            [this, zoom](int index) { surface_->setZoom(VideoPreviewZoom(zoom->itemData(index).toInt())); });
    row->addWidget(zoomLabel);
    row->addWidget(zoom);
    column->addLayout(row);
    connect(playback_, &VideoEditorModel::changed, this, &VideoPreviewWindow::refresh);
    playback_->load(project, store);
    move(area.center() - rect().center());
}

void VideoPreviewWindow::refresh() {
    if (!positioned_ && playback_->player() && !playback_->loading()) {
        positioned_ = true;
        playback_->seek(initialPosition_, false);
    }
    play_->setIcon(
        symbolIcon(playback_->playing() ? "pause.fill" : "play.fill", palette().color(QPalette::ButtonText)));
    time_->setText(formatVideoTime(playback_->position()));
    if (!slider_->isSliderDown()) slider_->setValue(int(playback_->position() * 1000));
}

void VideoPreviewWindow::keyPressEvent(QKeyEvent *event) {
    if (!surface_->handleKey(event)) QWidget::keyPressEvent(event);
}

void VideoPreviewWindow::closeEvent(QCloseEvent *event) {
    playback_->pausePlayback();
    QWidget::closeEvent(event);
}

} // namespace tessaron
