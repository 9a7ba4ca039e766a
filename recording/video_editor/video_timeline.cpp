#include "recording/video_editor/video_timeline.h"

#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/video_editor/video_editor_model.h"
#include "appearance/symbol_icon.h"
#include "appearance/theme.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <cmath>

namespace tessaron {

QString formatVideoTime(double seconds) {
    if (!std::isfinite(seconds)) return QStringLiteral("00:00.0");
    const double tenths = std::round(std::max(seconds, 0.0) * 10);
    if (tenths >= 9.2233720368547758e18) return QStringLiteral("00:00.0");
    const long long t = (long long)tenths;
    const long long minutes = t / 600;
    return QString::asprintf("%02lld:%02lld.%lld", minutes, t / 10 - minutes * 60, t % 10);
}

VideoTimeline::VideoTimeline(VideoEditorModel *editor, bool allowsTrimming, QWidget *parent)
    : QWidget(parent), editor_(editor), allowsTrimming_(allowsTrimming) {
    setFixedHeight(52);
    setMouseTracking(true);
    connect(editor, &VideoEditorModel::changed, this, qOverload<>(&QWidget::update));
}

double VideoTimeline::duration() const {
    const double d = editor_ && editor_->project() ? editor_->project()->duration : 0;
    return std::max(d, 0.1);
}

double VideoTimeline::timeAt(double x) const {
    return (x - 12) / trackWidth() * duration();
}

double VideoTimeline::xAt(double time) const {
    return 12 + time * trackWidth() / duration();
}

VideoTimeline::Handle VideoTimeline::handleAt(const QPointF &point) const {
    if (!allowsTrimming_ || !editor_) return Handle::none;
    // The end handle wins where both overlap, so a collapsed trim can still grow.
    if (std::abs(point.x() - xAt(editor_->trimEnd())) <= 7) return Handle::end;
    if (std::abs(point.x() - xAt(editor_->edit().start)) <= 7) return Handle::start;
    return Handle::none;
}

void VideoTimeline::paintEvent(QPaintEvent *) {
    if (!editor_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = trackWidth(), d = duration();
    const QColor accent = WorkspaceTheme::current(ThemeColor::accent);
    const QRectF track(12, 4, w, 44);
    // 1. thumbnails
    QPainterPath rounded;
    rounded.addRoundedRect(track, 5, 5);
    p.save();
    p.setClipPath(rounded);
    const auto &frames = editor_->frames();
    if (frames.empty()) {
        QColor faint = palette().color(QPalette::WindowText);
        faint.setAlphaF(0.07f);
        p.fillRect(track, faint);
    } else {
        const double cell = std::max(w / double(frames.size()) - 1, 1.0);
        for (size_t i = 0; i < frames.size(); ++i) {
            const QRectF r(12 + i * (cell + 1), 4, cell, 44);
            const QImage &image = frames[i];
            const QSizeF filled = QSizeF(image.size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
            p.save();
            p.setClipRect(r, Qt::IntersectClip);
            p.drawImage(QRectF(r.center() - QPointF(filled.width() / 2, filled.height() / 2), filled), image);
            p.restore();
        }
    }
    p.restore();
    // 2, 3. dims
    const double startX = editor_->edit().start * w / d, endX = editor_->trimEnd() * w / d;
    p.fillRect(QRectF(12, 4, std::max(startX, 0.0), 44), QColor(0, 0, 0, 140));
    p.fillRect(QRectF(12 + endX, 4, std::max(w - endX, 0.0), 44), QColor(0, 0, 0, 140));
    // 4. kept range
    p.setPen(QPen(accent, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(12 + startX + 1, 3, std::max(endX - startX, 1.0) - 2, 46));
    // 5. clips
    const auto selected = editor_->selectedClip();
    for (const auto &clip : editor_->clips()) {
        const QRectF r(12 + clip.start * w / d, 4, std::max(clip.duration() * w / d, 1.0), 44);
        const bool isSelected = selected && *selected == clip;
        p.setPen(isSelected ? QPen(accent, 3) : QPen(QColor(255, 255, 255, 166), 1));
        const double inset = isSelected ? 1.5 : 0.5;
        p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), 3, 3);
    }
    // 6. removed ranges
    const QPixmap scissors =
        symbolPixmap(QStringLiteral("scissors"), 10, QColor(255, 255, 255, 178), devicePixelRatioF());
    for (const auto &range : editor_->edit().removedRanges) {
        const QRectF r(12 + range.start * w / d, 4, std::max(range.duration() * w / d, 1.0), 44);
        p.fillRect(r, QColor(0, 0, 0, 217));
        if (!scissors.isNull() && r.width() > 12) {
            p.save();
            p.setClipRect(r);
            p.drawPixmap(QPointF(r.center().x() - 5, r.center().y() - 5), scissors);
            p.restore();
        }
    }
    // 7. playhead
    const double x = std::clamp(editor_->position() / d, 0.0, 1.0) * w + 11;
    p.fillRect(QRectF(x - 0.5, 0, 3, 52), QColor(0, 0, 0, 90));
    p.fillRect(QRectF(x, 0, 2, 52), Qt::white);
    // 8. handles
    if (allowsTrimming_) {
        for (double hx : {12 + startX, 12 + endX}) {
            const QRectF handle(hx - 7, 0, 14, 52);
            p.setPen(Qt::NoPen);
            p.setBrush(accent);
            p.drawRoundedRect(handle, 4, 4);
            p.setBrush(QColor(255, 255, 255, 230));
            p.drawRoundedRect(QRectF(hx - 1, 17, 2, 18), 1, 1);
        }
    }
}

void VideoTimeline::mousePressEvent(QMouseEvent *event) {
    if (!editor_ || event->button() != Qt::LeftButton) return;
    dragging_ = handleAt(event->position());
    if (dragging_ == Handle::none) editor_->selectClip(timeAt(event->position().x()));
}

void VideoTimeline::mouseMoveEvent(QMouseEvent *event) {
    if (!editor_) return;
    if (dragging_ == Handle::none) {
        setCursor(handleAt(event->position()) != Handle::none ? Qt::SizeHorCursor : Qt::ArrowCursor);
        return;
    }
    editor_->beginEditGesture();
    const double t = timeAt(event->position().x());
    if (dragging_ == Handle::start)
        editor_->setTrimStart(t);
    else
        editor_->setTrimEnd(t);
}

void VideoTimeline::mouseReleaseEvent(QMouseEvent *) {
    if (editor_ && dragging_ != Handle::none) editor_->endEditGesture();
    dragging_ = Handle::none;
}

void VideoTimeline::contextMenuEvent(QContextMenuEvent *event) {
    if (!editor_) return;
    const double t = timeAt(event->pos().x());
    for (const auto &range : editor_->edit().removedRanges) {
        if (t < range.start || t >= range.end) continue;
        QMenu menu(this);
        const RecordingSpan span = range;
        menu.addAction(L10n::video(VideoUIKey::timeline_restore), [editor = editor_, span] {
            if (editor) editor->restoreRemovedRange(span);
        });
        menu.exec(event->globalPos());
        return;
    }
}

bool VideoTimeline::event(QEvent *event) {
    if (event->type() == QEvent::ToolTip && editor_) {
        auto *help = static_cast<QHelpEvent *>(event);
        const Handle handle = handleAt(help->pos());
        QString text;
        if (handle == Handle::start) text = L10n::video(VideoUIKey::timeline_startHint);
        if (handle == Handle::end) text = L10n::video(VideoUIKey::timeline_endHint);
        const double t = timeAt(help->pos().x());
        if (text.isEmpty())
            for (const auto &range : editor_->edit().removedRanges)
                if (t >= range.start && t < range.end) text = L10n::video(VideoUIKey::timeline_removed);
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this);
        return true;
    }
    return QWidget::event(event);
}

} // namespace tessaron
