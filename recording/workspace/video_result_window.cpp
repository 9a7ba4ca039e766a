#include "recording/workspace/video_result_window.h"

#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/video_editor/video_editor_model.h"
#include "recording/video_editor/video_preview_surface.h"
#include "recording/video_editor/video_timeline.h"
#include "recording/recording_coordinator.h"
#include "recording/window/generated_recording_preview.h"
#include "recording/workspace/video_delivery_actions.h"
#include "recording/workspace/video_delivery_model.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tessaron {

namespace {

std::vector<VideoResultWindow *> &windows() {
    static std::vector<VideoResultWindow *> list;
    return list;
}

QString video(VideoUIKey key) {
    return L10n::video(key);
}

// The preview's frame: whatever it shows is cut to a rounded rectangle.
class RoundedClip : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void resizeEvent(QResizeEvent *event) override {
        QWidget::resizeEvent(event);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 8, 8);
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }
};

} // namespace

const std::vector<VideoResultWindow *> &VideoResultWindow::openWindows() {
    return windows();
}

void VideoResultWindow::present(const RecordingProject &project, const RecordingStore &store,
                                SelectInWorkspace select) {
    if (project.phase != RecordingPhase::ready) return;
    auto *window = new VideoResultWindow(project, store, std::move(select));
    windows().push_back(window);
    window->show();
    window->raise();
    window->activateWindow();
}

VideoResultWindow::VideoResultWindow(const RecordingProject &project, const RecordingStore &store,
                                     SelectInWorkspace select)
    : QWidget(nullptr, Qt::Window), project_(project), store_(store), select_(std::move(select)) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(video(VideoUIKey::result_title));
    playback_ = new VideoEditorModel(VideoEditorModel::defaultServices(), this);
    delivery_ = new VideoDeliveryModel(VideoDeliveryModel::defaultServices(), this);
    hasNotice_ = !project.message.trimmed().isEmpty();
    resize(600, hasNotice_ ? 540 : 440);
    setMinimumSize(520, hasNotice_ ? 480 : 380);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, WorkspaceTheme::current(ThemeColor::windowBackground));
    setPalette(background);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto *header = new QHBoxLayout();
    auto *titles = new QVBoxLayout();
    titles->setSpacing(3);
    auto *title = makeLabel(project.title, AppFonts::emphasis(), this);
    title->setTextFormat(Qt::PlainText);
    titles->addWidget(title);
    double length = project.duration;
    try {
        length = RecordingTimeMap(project.edit, project.duration).duration();
    } catch (const std::exception &) {
        // An edit the map rejects shows the recorded length.
        length = project.duration;
    }
    titles->addWidget(makeLabel(video(VideoUIKey::result_savedPrefix) + formatVideoTime(length), AppFonts::caption(),
                                this, {TextTone::secondary}));
    header->addLayout(titles);
    header->addStretch(1);
    auto *edit = new QPushButton(video(VideoUIKey::action_edit), this);
    connect(edit, &QPushButton::clicked, this, &VideoResultWindow::openInWorkspace);
    header->addWidget(edit);
    column->addLayout(header);

    if (hasNotice_) {
        auto *notice = new QFrame(this);
        notice->setObjectName(QStringLiteral("videoResultNotice"));
        notice->setStyleSheet(QStringLiteral("#videoResultNotice { background: rgba(255,149,0,26); border: 1px solid "
                                             "rgba(255,149,0,77); border-radius: 8px; }"));
        auto *row = new QHBoxLayout(notice);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(10);
        auto *icon = new QLabel(notice);
        icon->setPixmap(symbolPixmap(QStringLiteral("exclamationmark.triangle.fill"), 16, QColor(255, 149, 0),
                                     devicePixelRatioF()));
        row->addWidget(icon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(4);
        texts->addWidget(makeLabel(video(VideoUIKey::result_noticeTitle), AppFonts::emphasis(), notice));
        texts->addWidget(
            makeLabel(project.message.trimmed(), AppFonts::caption(), notice, {TextTone::primary, true, true}));
        row->addLayout(texts, 1);
        column->addWidget(notice);
    }

    auto *previews = new RoundedClip(this);
    previews->setObjectName(QStringLiteral("video.result.preview"));
    previews->setMinimumHeight(200);
    auto *stack = new QStackedLayout(previews);
    surface_ = new VideoPreviewSurface(playback_, false, previews);
    filePreview_ = new GeneratedRecordingPreview(previews);
    stack->addWidget(surface_);
    stack->addWidget(filePreview_);
    column->addWidget(previews, 1);

    auto *line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: rgba(127,127,127,102);"));
    column->addWidget(line);
    const bool gif = project.output && project.output->format == RecordingOutputFormat::gif;
    const int quality = project.output ? project.output->quality : 100;
    column->addWidget(makeLabel((gif ? QStringLiteral("GIF") : QStringLiteral("MP4")) + QStringLiteral(" · ") +
                                    QString::number(quality) + QLatin1Char('%'),
                                AppFonts::caption(), this, {TextTone::secondary}));
    column->addWidget(new VideoDeliveryActions(
        delivery_, [this] { delivery_->prepare(project_, store_); }, this));
    auto *status = makeLabel({}, AppFonts::caption(), this, {TextTone::secondary, true, true});
    column->addWidget(status);
    status->hide();
    connect(playback_, &VideoEditorModel::changed, status, [this, status] {
        status->setText(playback_->status());
        status->setVisible(!playback_->status().isEmpty());
    });
    connect(delivery_, &VideoDeliveryModel::changed, this, [this, stack] {
        // The delivered file replaces the editor's picture once it is there.
        if (delivery_->file()) {
            playback_->pausePlayback();
            filePreview_->load(*delivery_->file());
            stack->setCurrentWidget(filePreview_);
        } else {
            stack->setCurrentWidget(surface_);
        }
    });

    playback_->load(project, store);
    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

VideoResultWindow::~VideoResultWindow() {
    std::erase(windows(), this);
}

void VideoResultWindow::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    delivery_->prepare(project_, store_);
}

void VideoResultWindow::stop() {
    playback_->pausePlayback();
    delivery_->cancelPreparation();
}

void VideoResultWindow::closeEvent(QCloseEvent *event) {
    stop();
    std::erase(windows(), this);
    QWidget::closeEvent(event);
}

void VideoResultWindow::openInWorkspace() {
    const QUuid id = project_.id;
    close();
    if (select_) select_(id);
}

} // namespace tessaron
