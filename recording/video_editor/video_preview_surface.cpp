#include "recording/video_editor/video_preview_surface.h"

#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "recording/video_editor/video_editor_model.h"
#include "recording/video_editor/video_player_control.h"
#include "recording/overlays/overlay_composition.h"
#include "recording/overlays/overlay_drawing.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QGuiApplication>
#include <QDropEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTransform>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>

namespace tessaron {

namespace {

constexpr double handleSize = 10;

QTransform overlayTransform(const QRectF &rect, double rotation) {
    QTransform t;
    t.translate(rect.center().x(), rect.center().y());
    t.rotate(rotation);
    t.translate(-rect.center().x(), -rect.center().y());
    return t;
}

constexpr int barThickness = 10;

} // namespace

const std::vector<VideoPreviewZoom> &allVideoPreviewZooms() {
    static const std::vector<VideoPreviewZoom> all{VideoPreviewZoom::fit, VideoPreviewZoom::actual,
                                                   VideoPreviewZoom::double_};
    return all;
}

QString rawValue(VideoPreviewZoom zoom) {
    switch (zoom) {
    case VideoPreviewZoom::fit:
        return QStringLiteral("适合窗口");
    case VideoPreviewZoom::actual:
        return QStringLiteral("原始像素");
    case VideoPreviewZoom::double_:
        return QStringLiteral("200%");
    }
    return {};
}

std::optional<VideoPreviewZoom> videoPreviewZoomFromRawValue(const QString &raw) {
    for (auto zoom : allVideoPreviewZooms())
        if (rawValue(zoom) == raw) return zoom;
    return std::nullopt;
}

QString pickerLabel(VideoPreviewZoom zoom) {
    switch (zoom) {
    case VideoPreviewZoom::fit:
        return L10n::video(VideoUIKey::zoom_fit);
    case VideoPreviewZoom::actual:
        return L10n::video(VideoUIKey::zoom_actual);
    case VideoPreviewZoom::double_:
        return QStringLiteral("200%"); // the same in every language
    }
    return {};
}

QSizeF previewPictureSize(VideoPreviewZoom zoom, const QSizeF &video, const QSizeF &visible, double scale) {
    if (video.width() <= 0 || video.height() <= 0 || visible.width() <= 0 || visible.height() <= 0) return {0, 0};
    double k = 1;
    switch (zoom) {
    case VideoPreviewZoom::fit:
        k = std::min(visible.width() / video.width(), visible.height() / video.height());
        break;
    case VideoPreviewZoom::actual:
        k = 1 / std::max(scale, 1.0);
        break;
    case VideoPreviewZoom::double_:
        k = 2 / std::max(scale, 1.0);
        break;
    }
    return {video.width() * k, video.height() * k};
}

VideoPreviewSurface::VideoPreviewSurface(VideoEditorModel *editor, bool allowsEditing, QWidget *parent)
    : QWidget(parent), editor_(editor), allowsEditing_(allowsEditing) {
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    setMouseTracking(true);
    setMinimumSize(320, 180);
    setAccessibleName(L10n::video(allowsEditing ? VideoUIKey::preview_editedLabel : VideoUIKey::preview_originalLabel));
    horizontal_ = new QScrollBar(Qt::Horizontal, this);
    vertical_ = new QScrollBar(Qt::Vertical, this);
    for (QScrollBar *bar : {horizontal_, vertical_}) {
        bar->hide();
        bar->setCursor(Qt::ArrowCursor);
        connect(bar, &QScrollBar::valueChanged, this, [this] {
            if (placingBars_) return;
            scrollTo(QPointF(horizontal_->value(), vertical_->value()));
        });
    }
    connect(editor, &VideoEditorModel::changed, this, &VideoPreviewSurface::modelChanged);
    connect(editor, &VideoEditorModel::frameChanged, this, qOverload<>(&QWidget::update));
}

double VideoPreviewSurface::backingScale() const {
    // Without a window the picture is laid out for a high-density screen.
    const QWindow *handle = window()->windowHandle();
    return handle ? handle->devicePixelRatio() : 2.0;
}

QSizeF VideoPreviewSurface::pictureSize() const {
    if (!editor_) return {0, 0};
    return previewPictureSize(zoom_, editor_->videoSize(), QSizeF(size()), backingScale());
}

QSizeF VideoPreviewSurface::documentSize() const {
    const QSizeF p = pictureSize();
    return {std::max<double>(width(), p.width()), std::max<double>(height(), p.height())};
}

void VideoPreviewSurface::setZoom(VideoPreviewZoom zoom) {
    if (zoom != zoom_) {
        zoom_ = zoom;
        centerNextLayout_ = true;
    }
    layoutDocument();
}

void VideoPreviewSurface::scrollTo(const QPointF &origin) {
    const QSizeF d = documentSize();
    const QPointF limit(std::max(0.0, d.width() - width()), std::max(0.0, d.height() - height()));
    const QPointF next(std::clamp(origin.x(), 0.0, limit.x()), std::clamp(origin.y(), 0.0, limit.y()));
    if (next == scroll_) return;
    scroll_ = next;
    layoutDocument();
}

void VideoPreviewSurface::modelChanged() {
    if (!editor_) return;
    const VideoPlayerControl *player = editor_->player();
    if (player != shownPlayer_ || editor_->videoSize() != shownSize_) {
        shownPlayer_ = player;
        shownSize_ = editor_->videoSize();
        centerNextLayout_ = true;
    }
    layoutDocument();
}

void VideoPreviewSurface::layoutDocument() {
    const QSizeF d = documentSize();
    const QPointF limit(std::max(0.0, d.width() - width()), std::max(0.0, d.height() - height()));
    if (centerNextLayout_ && width() > 0 && height() > 0 && isVisible()) {
        scroll_ = QPointF(limit.x() / 2, limit.y() / 2);
        centerNextLayout_ = false;
    } else {
        scroll_ = QPointF(std::clamp(scroll_.x(), 0.0, limit.x()), std::clamp(scroll_.y(), 0.0, limit.y()));
    }
    // Scroll bars float over the picture, so the visible area stays the widget.
    placingBars_ = true;
    const bool h = limit.x() >= 1, v = limit.y() >= 1;
    horizontal_->setVisible(h);
    vertical_->setVisible(v);
    if (h) {
        horizontal_->setGeometry(0, height() - barThickness, width() - (v ? barThickness : 0), barThickness);
        horizontal_->setRange(0, int(std::ceil(limit.x())));
        horizontal_->setPageStep(width());
        horizontal_->setValue(int(std::lround(scroll_.x())));
        horizontal_->raise();
    }
    if (v) {
        vertical_->setGeometry(width() - barThickness, 0, barThickness, height() - (h ? barThickness : 0));
        vertical_->setRange(0, int(std::ceil(limit.y())));
        vertical_->setPageStep(height());
        vertical_->setValue(int(std::lround(scroll_.y())));
        vertical_->raise();
    }
    placingBars_ = false;
    syncTextEditor();
    update();
}

bool VideoPreviewSurface::overlayEditing() const {
    return allowsEditing_ && allowsOverlayEditing_ && editor_ && !editor_->exporting();
}

void VideoPreviewSurface::setAllowsOverlayEditing(bool allowed) {
    if (allowed == allowsOverlayEditing_) return;
    // A gesture under way ends here, so its undo step closes.
    endTextInput();
    if (drag_ == Drag::move || drag_ == Drag::resize) {
        if (editor_) editor_->endEditGesture();
    }
    if (drag_ != Drag::pan) drag_ = Drag::none;
    allowsOverlayEditing_ = allowed;
    unsetCursor();
    syncTextEditor();
    update();
}

QRectF VideoPreviewSurface::pictureRect() const {
    const QSizeF p = pictureSize();
    if (p.isEmpty()) return {};
    // The picture sits in the middle of the document; the document scrolls.
    const QSizeF d = documentSize();
    return QRectF(QPointF((d.width() - p.width()) / 2, (d.height() - p.height()) / 2) - scroll_, p);
}

QRectF VideoPreviewSurface::canvasRect() const {
    return editor_ ? contentRect(editor_->appliedPresentation(), pictureRect()) : QRectF();
}

QRectF VideoPreviewSurface::overlayRect(const QUuid &id) const {
    const QRectF canvas = canvasRect();
    for (const auto &o : editor_->edit().overlays)
        if (o.id == id) return overlayFrameRect(o, canvas.size()).translated(canvas.topLeft());
    return {};
}

std::optional<QUuid> VideoPreviewSurface::overlayAt(const QPointF &point) const {
    if (!editor_) return std::nullopt;
    const double t = editor_->position();
    const auto &overlays = editor_->edit().overlays;
    for (auto it = overlays.rbegin(); it != overlays.rend(); ++it) {
        if (!it->visible(t)) continue;
        const QRectF r = overlayRect(it->id);
        const QPointF local = overlayTransform(r, it->rotation).inverted().map(point);
        if (r.adjusted(-4, -4, 4, 4).contains(local)) return it->id;
    }
    return std::nullopt;
}

void VideoPreviewSurface::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!editor_) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF picture = pictureRect();
    const QRectF canvas = canvasRect();
    const VideoPresentation style = editor_->appliedPresentation();
    QImage frame = editor_->player() ? editor_->player()->currentFrame() : QImage();
    if (style != VideoPresentation::original) {
        const bool dusk = style == VideoPresentation::dusk;
        p.fillRect(picture, dusk ? QColor::fromRgbF(0.1f, 0.13f, 0.17f) : QColor::fromRgbF(0.91f, 0.94f, 0.93f));
    }
    const double radius = cornerFraction(style) * std::min(picture.width(), picture.height());
    QPainterPath clip;
    clip.addRoundedRect(canvas, radius, radius);
    p.save();
    p.setClipPath(clip);
    if (!frame.isNull())
        p.drawImage(canvas, frame);
    else
        p.fillRect(canvas, QColor(24, 24, 24));

    // Overlays visible at the playhead, drawn from the editor's cache at the video's size.
    const auto &edit = editor_->edit();
    if (editor_->project() && editor_->overlayStore() && !edit.overlays.empty()) {
        std::map<QUuid, QImage> images;
        try {
            images = editor_->overlayCache().images(edit.overlays, *editor_->overlayStore(), editor_->project()->id,
                                                    editor_->videoSize());
        } catch (const std::exception &) {
            // An overlay that cannot be drawn is left out of the preview.
            images.clear();
        }
        const double t = editor_->position();
        const double scale = canvas.width() / std::max(1.0, editor_->videoSize().width());
        for (const auto &o : edit.overlays) {
            auto it = images.find(o.id);
            if (it == images.end() || !o.visible(t)) continue;
            // The text being typed in place shows in its editor alone.
            if (textEditorID_ == o.id && textEditor_ && textEditor_->isVisible()) continue;
            const QRectF pixel = pixelRect(o, editor_->videoSize());
            const QRectF r(canvas.topLeft() + pixel.topLeft() * scale, pixel.size() * scale);
            p.save();
            p.setTransform(overlayTransform(r, o.rotation), true);
            p.drawImage(r, it->second);
            p.restore();
        }
    }
    p.restore();

    // Only where overlays can be edited does the selection show.
    if (const auto selected = editor_->selectedOverlay(); selected && overlayEditing()) {
        const QRectF r = overlayRect(selected->id);
        p.save();
        p.setTransform(overlayTransform(r, selected->rotation), true);
        QPen pen(QColor(255, 255, 255, 230), 1.5, Qt::DashLine);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(r);
        if (!selected->isRegionEffect() || selected->kind == VideoOverlayKind::redaction ||
            selected->kind == VideoOverlayKind::spotlight) {
            p.setPen(QPen(Qt::black, 1));
            p.setBrush(Qt::white);
            p.drawRect(
                QRectF(r.bottomRight() - QPointF(handleSize / 2, handleSize / 2), QSizeF(handleSize, handleSize)));
        }
        p.restore();
    }
    if (drag_ == Drag::region) {
        p.setPen(QPen(Qt::white, 1.5, Qt::DashLine));
        p.setBrush(QColor(255, 255, 255, 40));
        p.drawRect(region_.normalized());
    }
}

void VideoPreviewSurface::mousePressEvent(QMouseEvent *event) {
    setFocus(Qt::MouseFocusReason);
    if (!editor_ || event->button() != Qt::LeftButton) return;
    const QPointF point = event->position();
    if (overlayEditing() && editor_->drawingEffect() && canvasRect().contains(point)) {
        drag_ = Drag::region;
        region_ = QRectF(point, point);
        return;
    }
    if (overlayEditing()) {
        if (const auto selected = editor_->selectedOverlay()) {
            const QRectF r = overlayRect(selected->id);
            const QPointF local = overlayTransform(r, selected->rotation).inverted().map(point);
            if (QRectF(r.bottomRight() - QPointF(handleSize, handleSize), QSizeF(2 * handleSize, 2 * handleSize))
                    .contains(local)) {
                drag_ = Drag::resize;
                dragID_ = selected->id;
                dragOrigin_ = point;
                dragStartRect_ = QRectF(selected->x, selected->y, selected->width, selected->height);
                editor_->beginEditGesture();
                return;
            }
        }
        if (const auto hit = overlayAt(point)) {
            if (editor_->selectedOverlayID() != hit) editor_->selectOverlay(*hit);
            for (const auto &o : editor_->edit().overlays)
                if (o.id == *hit) dragStartRect_ = QRectF(o.x, o.y, o.width, o.height);
            drag_ = Drag::move;
            dragID_ = *hit;
            dragOrigin_ = point;
            editor_->beginEditGesture();
            return;
        }
        endTextInput();
        editor_->selectOverlay(std::nullopt);
    }
    // The background pans the picture like a hand tool.
    drag_ = Drag::pan;
    dragOrigin_ = event->globalPosition();
    panStart_ = scroll_;
}

void VideoPreviewSurface::mouseMoveEvent(QMouseEvent *event) {
    if (!editor_) return;
    const QPointF point = event->position();
    if (drag_ == Drag::region) {
        region_.setBottomRight(point);
        update();
        return;
    }
    if (drag_ == Drag::pan) {
        scrollTo(panStart_ + (dragOrigin_ - event->globalPosition()));
        return;
    }
    if (drag_ == Drag::none) {
        setCursor(overlayEditing() && (overlayAt(point) || editor_->drawingEffect()) ? Qt::SizeAllCursor
                                                                                     : Qt::ArrowCursor);
        return;
    }
    const QRectF canvas = canvasRect();
    if (canvas.width() <= 0 || canvas.height() <= 0) return;
    const double dx = (point.x() - dragOrigin_.x()) / canvas.width();
    const double dy = (point.y() - dragOrigin_.y()) / canvas.height();
    const QRectF start = dragStartRect_;
    if (drag_ == Drag::move) {
        editor_->updateOverlay(dragID_, [&](VideoOverlay &o) {
            o.x = std::clamp(start.x() + dx, 0.0, 1 - o.width);
            o.y = std::clamp(start.y() + dy, 0.0, 1 - o.height);
        });
    } else if (drag_ == Drag::resize) {
        editor_->updateOverlay(dragID_, [&](VideoOverlay &o) {
            o.width = std::clamp(start.width() + dx, 0.015, 1 - o.x);
            o.height = std::clamp(start.height() + dy, 0.015, 1 - o.y);
        });
    }
}

void VideoPreviewSurface::mouseReleaseEvent(QMouseEvent *) {
    if (!editor_) return;
    if (drag_ == Drag::region) {
        drag_ = Drag::none;
        const QRectF canvas = canvasRect();
        const QRectF r = region_.normalized();
        if (canvas.width() > 0 && canvas.height() > 0)
            editor_->addRegionEffect(QRectF((r.x() - canvas.x()) / canvas.width(),
                                            (r.y() - canvas.y()) / canvas.height(), r.width() / canvas.width(),
                                            r.height() / canvas.height()));
        update();
        return;
    }
    if (drag_ == Drag::move || drag_ == Drag::resize) editor_->endEditGesture();
    drag_ = Drag::none;
}

void VideoPreviewSurface::mouseDoubleClickEvent(QMouseEvent *event) {
    if (!editor_) return;
    if (overlayEditing()) {
        if (const auto hit = overlayAt(event->position())) {
            for (const auto &o : editor_->edit().overlays)
                if (o.id == *hit && (o.kind == VideoOverlayKind::text || o.kind == VideoOverlayKind::number)) {
                    editor_->selectOverlay(*hit);
                    editor_->setEditingTextID(*hit);
                    return;
                }
            return;
        }
    }
    if (openLarge) openLarge();
}

void VideoPreviewSurface::syncTextEditor() {
    if (!editor_) return;
    const auto id = editor_->editingTextID();
    std::optional<VideoOverlay> target;
    if (id)
        for (const auto &o : editor_->edit().overlays)
            if (o.id == *id) target = o;
    if (!target || !overlayEditing()) {
        if (textEditor_) {
            textEditorID_.reset();
            textEditor_->hide();
        }
        return;
    }
    if (!textEditor_) {
        textEditor_ = new QPlainTextEdit(this);
        textEditor_->setFrameStyle(0);
        textEditor_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(0,0,0,217); }"));
        textEditor_->document()->setDocumentMargin(5);
        textEditor_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        textEditor_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        textEditor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        textEditor_->installEventFilter(this);
        connect(textEditor_, &QPlainTextEdit::textChanged, this, [this] {
            if (!editor_ || !textEditorID_ || !textEditor_->isVisible()) return;
            // Typing in place is one undo step, closed when the editing ends.
            editor_->beginEditGesture();
            editor_->setOverlayText(*textEditorID_, textEditor_->toPlainText().left(2000));
        });
    }
    // Exactly over the overlay, unrotated.
    const QRectF frame = overlayFrameRect(*target, canvasRect().size());
    textEditor_->setGeometry(frame.translated(canvasRect().topLeft()).toAlignedRect());
    QPalette palette = textEditor_->palette();
    palette.setColor(QPalette::Text, overlayColor(target->color));
    textEditor_->setPalette(palette);
    const double scale = canvasRect().height();
    textEditor_->setFont(overlayFont(target->font, std::max(10.0, target->fontSize * scale), target->bold));
    if (textEditorID_ != target->id) {
        textEditorID_ = target->id;
        const QSignalBlocker block(textEditor_);
        textEditor_->setPlainText(target->text);
        textEditor_->selectAll();
    }
    const bool opening = !textEditor_->isVisible();
    textEditor_->show();
    textEditor_->raise();
    textEditor_->setFocus();
    if (opening) update(); // the overlay's own picture goes from under it
}

void VideoPreviewSurface::endTextInput() {
    if (!editor_ || !textEditorID_) return;
    textEditorID_.reset();
    if (textEditor_) textEditor_->hide();
    update();
    editor_->setEditingTextID(std::nullopt);
    editor_->endEditGesture();
    setFocus();
}

bool VideoPreviewSurface::eventFilter(QObject *watched, QEvent *event) {
    if (watched == textEditor_) {
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() == Qt::Key_Escape || ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                                                 !(key->modifiers() & Qt::ShiftModifier))) {
                endTextInput();
                return true;
            }
        } else if (event->type() == QEvent::FocusOut && textEditor_->isVisible()) {
            endTextInput();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void VideoPreviewSurface::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // A resize keeps the user's scroll position (clamped to the new document).
    layoutDocument();
}

void VideoPreviewSurface::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    layoutDocument(); // a centring asked for while hidden happens now
}

bool VideoPreviewSurface::event(QEvent *event) {
    const bool handled = QWidget::event(event);
    // Actual pixels and 200 % depend on the screen's pixel density.
    if (event->type() == QEvent::ScreenChangeInternal) layoutDocument();
    return handled;
}

void VideoPreviewSurface::wheelEvent(QWheelEvent *event) {
    const QSizeF d = documentSize();
    if (d.width() <= width() && d.height() <= height()) {
        event->ignore();
        return;
    }
    QPointF delta = event->pixelDelta();
    if (delta.isNull()) delta = QPointF(event->angleDelta()) / 8.0 * 3.0;
    if (event->modifiers() & Qt::ShiftModifier) delta = QPointF(delta.y(), delta.x());
    scrollTo(scroll_ - delta);
    event->accept();
}

void VideoPreviewSurface::contextMenuEvent(QContextMenuEvent *event) {
    if (!overlayEditing()) return;
    const auto hit = overlayAt(event->pos());
    if (!hit) return;
    editor_->selectOverlay(*hit);
    QMenu menu(this);
    QPointer<VideoEditorModel> editor = editor_;
    menu.addAction(L10n::video(VideoUIKey::annotation_styleTime), this, [editor] {
        if (editor) editor->setShowingOverlayInspector(true);
    });
    menu.addAction(L10n::video(VideoUIKey::annotation_duplicate), this, [editor] {
        if (editor) editor->duplicateSelectedOverlay();
    });
    menu.addAction(L10n::video(VideoUIKey::annotation_front), this, [editor] {
        if (editor) editor->moveSelectedOverlay(true);
    });
    menu.addAction(L10n::video(VideoUIKey::annotation_back), this, [editor] {
        if (editor) editor->moveSelectedOverlay(false);
    });
    menu.addAction(L10n::video(VideoUIKey::annotation_delete), this, [editor] {
        if (editor) editor->deleteSelectedOverlay();
    });
    menu.exec(event->globalPos());
}

bool VideoPreviewSurface::handleKey(QKeyEvent *event) {
    if (!editor_) return false;
    const auto mods = event->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool blocking = mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const int key = event->key();
    const bool deleteKey = key == Qt::Key_Backspace || key == Qt::Key_Delete;
    if (overlayEditing()) {
        if (editor_->drawingEffect() && key == Qt::Key_Escape) {
            editor_->setDrawingEffect(std::nullopt);
            editor_->setStatus({});
            return true;
        }
        if (ctrl && key == Qt::Key_B) {
            editor_->splitAtPlayhead();
            return true;
        }
        if (ctrl && key == Qt::Key_V) {
            insertPictures(nullptr);
            return true;
        }
        if (ctrl && key == Qt::Key_D && editor_->selectedOverlay()) {
            editor_->duplicateSelectedOverlay();
            return true;
        }
        if (deleteKey && editor_->selectedOverlay()) {
            editor_->deleteSelectedOverlay();
            return true;
        }
        if (deleteKey && editor_->selectedClip()) {
            editor_->deleteSelectedClip();
            return true;
        }
        if (key == Qt::Key_Escape && editor_->selectedOverlay()) {
            editor_->selectOverlay(std::nullopt);
            return true;
        }
    }
    if (ctrl && key == Qt::Key_Z) {
        if (!allowsEditing_) return false;
        if (mods & Qt::ShiftModifier)
            editor_->redo();
        else
            editor_->undo();
        return true;
    }
    if (blocking) return false;
    switch (key) {
    case Qt::Key_Right:
        editor_->stepFrame(1);
        return true;
    case Qt::Key_Left:
        editor_->stepFrame(-1);
        return true;
    case Qt::Key_Space:
        editor_->togglePlayback();
        return true;
    case Qt::Key_I:
        if (!allowsEditing_) return false;
        editor_->setTrimStart(editor_->position());
        return true;
    case Qt::Key_O:
        if (!allowsEditing_) return false;
        editor_->setTrimEnd(editor_->position());
        return true;
    default:
        return false;
    }
}

void VideoPreviewSurface::keyPressEvent(QKeyEvent *event) {
    if (!handleKey(event)) QWidget::keyPressEvent(event);
}

void VideoPreviewSurface::insertPictures(const QMimeData *mime) {
    if (!editor_ || !editor_->canAddOverlay()) return;
    const QMimeData *data = mime;
    if (!data) data = QGuiApplication::clipboard()->mimeData();
    if (!data) return;
    std::vector<std::pair<QImage, QString>> images;
    if (data->hasUrls()) {
        for (const QUrl &url : data->urls()) {
            if (!url.isLocalFile()) continue;
            try {
                images.emplace_back(loadOverlayImage(url.toLocalFile()),
                                    QFileInfo(url.toLocalFile()).completeBaseName());
            } catch (const std::exception &error) {
                editor_->setStatus(L10n::video(VideoUIKey::error_addImage) + L10n::describe(error));
            }
        }
    } else if (data->hasImage()) {
        images.emplace_back(qvariant_cast<QImage>(data->imageData()), L10n::video(VideoUIKey::image_clipboardName));
    }
    if (images.empty() && !mime) {
        editor_->setStatus(L10n::video(VideoUIKey::image_clipboardEmpty));
        return;
    }
    for (const auto &[image, title] : images) {
        if (image.isNull()) continue;
        if (keepAsSticker) {
            try {
                keepAsSticker(image, title);
            } catch (const std::exception &error) {
                editor_->setStatus(L10n::video(VideoUIKey::error_addImage) + L10n::describe(error));
                return;
            }
        }
        if (!editor_->addImageOverlay(image)) break;
    }
}

void VideoPreviewSurface::dragEnterEvent(QDragEnterEvent *event) {
    if (overlayEditing() && editor_->canAddOverlay() && (event->mimeData()->hasUrls() || event->mimeData()->hasImage()))
        event->acceptProposedAction();
}

void VideoPreviewSurface::dropEvent(QDropEvent *event) {
    if (!overlayEditing() || !editor_->canAddOverlay()) return;
    insertPictures(event->mimeData());
    event->acceptProposedAction();
}

} // namespace tessaron
