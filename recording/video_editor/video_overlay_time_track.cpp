#include "recording/video_editor/video_overlay_time_track.h"

#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/video_editor/video_editor_model.h"
#include "recording/overlays/overlay_drawing.h"
#include "appearance/theme.h"

#include <QMouseEvent>
#include <QPainter>

namespace tessaron {

VideoOverlayTimeTrack::VideoOverlayTimeTrack(VideoEditorModel *editor, QWidget *parent)
    : QWidget(parent), editor_(editor) {
    setFixedHeight(24);
    setMouseTracking(true);
    connect(editor, &VideoEditorModel::changed, this, [this] {
        if (editor_) {
            if (const auto o = editor_->selectedOverlay())
                setToolTip(L10n::video(VideoUIKey::annotation_intervalPrefix) + displayTitle(*o) +
                           L10n::video(VideoUIKey::annotation_intervalHint));
        }
        update();
    });
}

double VideoOverlayTimeTrack::duration() const {
    return editor_ && editor_->project() ? editor_->project()->duration : 0;
}

double VideoOverlayTimeTrack::xAt(double time) const {
    const double d = duration();
    return d > 0 ? 6 + time * width_() / d : 6;
}

VideoOverlayTimeTrack::Part VideoOverlayTimeTrack::partAt(const QPointF &point) const {
    const auto o = editor_ ? editor_->selectedOverlay() : std::nullopt;
    if (!o || duration() <= 0) return Part::none;
    if (std::abs(point.x() - xAt(o->end)) <= 6) return Part::end;
    if (std::abs(point.x() - xAt(o->start)) <= 6) return Part::start;
    if (point.x() > xAt(o->start) && point.x() < xAt(o->end)) return Part::bar;
    return Part::none;
}

void VideoOverlayTimeTrack::paintEvent(QPaintEvent *) {
    const auto o = editor_ ? editor_->selectedOverlay() : std::nullopt;
    if (!o || duration() <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor faint = palette().color(QPalette::WindowText);
    faint.setAlphaF(0.06f);
    p.setPen(Qt::NoPen);
    p.setBrush(faint);
    p.drawRoundedRect(QRectF(6, 9, width_(), 6), 3, 3);
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    const double sx = xAt(o->start), ex = xAt(o->end);
    QColor bar = accent;
    bar.setAlphaF(0.22f);
    p.setBrush(bar);
    const QRectF barRect(sx, 1, std::max(ex - sx, 2.0), 22);
    p.drawRoundedRect(barRect, 4, 4);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(AppFonts::body());
    p.drawText(barRect.adjusted(12, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(displayTitle(*o), Qt::ElideRight, int(std::max(0.0, barRect.width() - 24))));
    p.setPen(Qt::NoPen);
    for (double x : {sx, ex}) {
        p.setBrush(accent);
        p.drawRoundedRect(QRectF(x - 6, 0, 12, 24), 3, 3);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(x - 1, 7, 2, 10), 1, 1);
    }
}

void VideoOverlayTimeTrack::mousePressEvent(QMouseEvent *event) {
    dragging_ = partAt(event->position());
    pressX_ = event->position().x();
    original_.reset();
}

void VideoOverlayTimeTrack::mouseMoveEvent(QMouseEvent *event) {
    if (!editor_) return;
    if (dragging_ == Part::none) {
        const Part part = partAt(event->position());
        setCursor(part == Part::bar ? Qt::OpenHandCursor : part == Part::none ? Qt::ArrowCursor : Qt::SizeHorCursor);
        return;
    }
    const auto selected = editor_->selectedOverlay();
    if (!selected) return;
    const double d = duration();
    if (dragging_ == Part::bar) {
        if (!original_) {
            original_ = selected;
            editor_->beginEditGesture();
        }
        const VideoOverlay o = *original_;
        const double length = o.end - o.start;
        const double dx = event->position().x() - pressX_;
        const double start = std::min(d - length, std::max(o.start + dx * d / width_(), 0.0));
        editor_->updateOverlay(o.id, [&](VideoOverlay &overlay) {
            overlay.start = start;
            overlay.end = start + length;
        });
        return;
    }
    editor_->beginEditGesture();
    editor_->moveOverlayEdge(selected->id, dragging_ == Part::start, (event->position().x() - 6) * d / width_(), d);
}

void VideoOverlayTimeTrack::mouseReleaseEvent(QMouseEvent *) {
    if (!editor_ || dragging_ == Part::none) return;
    dragging_ = Part::none;
    original_.reset();
    editor_->endEditGesture();
    if (const auto o = editor_->selectedOverlay()) editor_->seek(o->start, false);
}

} // namespace tessaron
