#include "image/board/image_board_view.h"

#include "image/image_editor/image_editor_selection.h"
#include "core/continuation.h"
#include "image/board/board_text.h"
#include "image/board/composition_shadow.h"
#include "image/image_editor/image_editor_model.h"
#include "image/render/image_composition.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "appearance/theme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QtConcurrent>

#include <cmath>

namespace tessaron {

namespace {

constexpr double kHoldTolerance = 4;

QColor accent(double alpha = 1) {
    QColor c = WorkspaceTheme::current(ThemeColor::accent);
    c.setAlphaF(float(alpha));
    return c;
}

// The copy of a piece that decides its board image.
ImagePiece signature(const ImagePiece &p) {
    ImagePiece s;
    s.id = p.id;
    s.logicalSize = p.logicalSize;
    s.crop = p.crop;
    s.annotations = p.annotations;
    return s;
}

// The board image of a piece: annotated pieces share a budget of about 24
// megapixels; others are only cut to their crop.
QImage displayImage(const ImagePiece &piece, const QImage &source, int pieceCount) {
    if (piece.annotations.empty()) return renderedImage(piece, source, 0, true);
    const double area = double(source.width()) * source.height();
    const double b = std::sqrt(24'000'000.0 / std::max(pieceCount, 1) / std::max(area, 1.0));
    const int limit = int(std::max(source.width(), source.height()) * std::min(b, 1.0));
    return renderedImage(piece, source, std::max(limit, 1), false);
}

bool extends(Qt::KeyboardModifiers m) {
    return m & (Qt::ShiftModifier | Qt::ControlModifier);
}

} // namespace

ImageBoardView::ImageBoardView(ImageEditorModel *model, QWidget *parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("image.board"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAccessibleName(L10n::image(ImageUIKey::canvas_accessibility));
    swapHold_ = new QTimer(this);
    swapHold_->setSingleShot(true);
    swapHold_->setInterval(400);
    connect(swapHold_, &QTimer::timeout, this, [this] {
        // Held still on a framed photo: the press becomes a swap drag.
        if (!positionDrag_ || !model_ || model_->busy() || !swapHoldID_) return;
        const QPointF start = positionDrag_->start;
        endPositionDrag(true);
        slotDragID_ = swapHoldID_;
        slotDropID_.reset();
        startPoint_ = start;
        swapGhost_ = start;
        setCursor(Qt::ClosedHandCursor);
        update();
    });
    connect(model_, &ImageEditorModel::documentChanged, this, &ImageBoardView::modelChanged);
    connect(&model_->selection(), &ImageEditorSelection::changed, this, &ImageBoardView::modelChanged);
    connect(model_, &ImageEditorModel::boardViewportChanged, this, qOverload<>(&QWidget::update));
    modelChanged();
}

ImageBoardView::~ImageBoardView() = default;

void ImageBoardView::modelChanged() {
    if (!model_) return;
    std::vector<ImagePiece> signatures;
    for (const ImagePiece &p : model_->document().pieces) signatures.push_back(signature(p));
    if (!(signatures == signatures_)) {
        signatures_ = std::move(signatures);
        startPreparation();
    }
    if (titleEditor_) {
        if (const auto r = titleRect()) titleEditor_->setGeometry(r->adjusted(-2, -2, 2, 2).toRect());
    }
    // A step guide scrolls to the selected step, one turn later.
    if (model_->document().collageMode == CollageMode::steps) {
        if (focusedGuide_ != model_->selection().selectedID()) {
            focusedGuide_ = model_->selection().selectedID();
            QTimer::singleShot(0, this, [this, id = *focusedGuide_] { focusStep(id); });
        }
    } else {
        focusedGuide_.reset();
    }
    update();
}

void ImageBoardView::focusStep(const QUuid &id) {
    if (!model_ || model_->document().collageMode != CollageMode::steps || model_->selection().selectedID() != id)
        return;
    const auto &layout = currentLayout();
    if (!layout) return;
    const auto placement =
        std::find_if(layout->pieces.begin(), layout->pieces.end(), [&](const ImagePlacement &p) { return p.id == id; });
    if (placement == layout->pieces.end()) return;
    const double top = model_->selection().selectedIndex() == 0 ? 0 : placement->image.top();
    const BoardGeometry::Transform t = currentTransform();
    ImageBoardViewport next = model_->boardViewport();
    next.offset.ry() += 16 - (top * t.scale + t.origin.y());
    normalizeAndStore(next);
}

void ImageBoardView::startPreparation() {
    const quint64 generation = ++generation_;
    const std::vector<ImagePiece> signatures = signatures_;
    const QHash<QUuid, QImage> images = model_->images();
    const QHash<QUuid, QImage> previous = prepared_;
    QtConcurrent::run([signatures, images]() -> std::optional<QHash<QUuid, QImage>> {
        QHash<QUuid, QImage> out;
        for (const ImagePiece &piece : signatures) {
            const QImage source = images.value(piece.id);
            if (source.isNull()) return std::nullopt;
            const QImage shown = displayImage(piece, source, int(signatures.size()));
            if (shown.isNull()) return std::nullopt;
            out.insert(piece.id, shown);
        }
        return out;
    }) | core::then(this, [this, generation, previous](const std::optional<QHash<QUuid, QImage>> &result) {
        if (generation != generation_) return; // a newer preparation owns the board
        if (!result) {
            if (model_)
                model_->setStatus(ImageEditingError(ImageEditingError::missing).errorDescription().value_or(QString()));
            prepared_ = previous;
            return;
        }
        prepared_ = *result;
        screenCache_.clear();
        update();
        emit prepared();
    });
}

const std::optional<ImageLayout> &ImageBoardView::currentLayout() const {
    // One layout per document state: every geometry question of a frame shares it.
    static const std::optional<ImageLayout> none;
    if (!model_) return none;
    if (!layoutCache_ || !(layoutCache_->first == model_->document())) {
        std::optional<ImageLayout> layout;
        try {
            layout = ImageComposition::layout(model_->document());
        } catch (const std::exception &) {
            layout.reset(); // such a document draws only the background
        }
        layoutCache_ = std::make_pair(model_->document(), std::move(layout));
    }
    return layoutCache_->second;
}

BoardGeometry::Transform ImageBoardView::currentTransform() const {
    if (heldTransform_) return *heldTransform_;
    const auto &layout = currentLayout();
    if (!layout || !model_) return {};
    return BoardGeometry::transform(model_->boardViewport(), layout->size, QSizeF(size()));
}

bool ImageBoardView::isIdle() const {
    return !startPoint_ && !marqueeStart_ && !positionDrag_ && !slotDragID_ && !dividerDrag_;
}

std::optional<QRectF> ImageBoardView::viewRect(const QUuid &id) const {
    const auto &layout = currentLayout();
    if (!layout) return std::nullopt;
    const auto r = BoardGeometry::canvasRect(model_->document(), *layout, id);
    if (!r) return std::nullopt;
    return currentTransform().toView(*r);
}

std::optional<QRectF> ImageBoardView::selectionBounds() const {
    if (!model_) return std::nullopt;
    std::optional<QRectF> out;
    for (const QUuid &id : model_->selection().selectedIDs())
        if (const auto r = viewRect(id)) out = out ? out->united(*r) : *r;
    return out;
}

std::optional<QRectF> ImageBoardView::titleRect() const {
    const auto &layout = currentLayout();
    if (!layout || !layout->title) return std::nullopt;
    return currentTransform().toView(*layout->title);
}

std::vector<std::pair<LinkedCollage::Divider, QRectF>> ImageBoardView::dividerRects() const {
    std::vector<std::pair<LinkedCollage::Divider, QRectF>> out;
    if (!model_ || !model_->document().collageTracks || !model_->document().isValid()) return out;
    const LinkedCollage::Result solved = LinkedCollage::solve(model_->document());
    const BoardGeometry::Transform t =
        heldTransform_ ? *heldTransform_
                       : BoardGeometry::transform(model_->boardViewport(), solved.layout.size, QSizeF(size()));
    for (const LinkedCollage::Divider &d : solved.dividers)
        for (const QRectF &segment : d.segments) out.emplace_back(d, t.toView(segment));
    return out;
}

std::optional<LinkedCollage::Divider> ImageBoardView::dividerAt(const QPointF &p) const {
    const double g = BoardGeometry::dividerGrab;
    for (const auto &[divider, rect] : dividerRects())
        if (rect.adjusted(-g, -g, g, g).contains(p)) return divider;
    return std::nullopt;
}

std::vector<QUuid> ImageBoardView::swapCandidates() const {
    std::vector<QUuid> out;
    if (!model_ || !model_->usesLinkedCollage() || model_->document().pieces.size() < 2) return out;
    out.push_back(model_->selection().selectedID());
    if (hoveredID_ && *hoveredID_ != model_->selection().selectedID()) out.push_back(*hoveredID_);
    return out;
}

std::optional<QRectF> ImageBoardView::badgeFor(const QUuid &id, const QString &title) const {
    const auto r = viewRect(id);
    if (!r) return std::nullopt;
    return BoardGeometry::swapBadgeRect(BoardTextDrawing::width(title, BoardFonts::system(12)), *r, QRectF(rect()));
}

namespace {

void drawBadge(QPainter &p, const QString &title, bool active, const QRectF &r) {
    p.save();
    QPainterPath path;
    path.addRoundedRect(r, 7, 7);
    QColor fill = QApplication::palette().color(QPalette::Base);
    fill.setAlphaF(0.97f);
    p.fillPath(path, fill);
    p.setPen(active ? QPen(accent(), 1.5) : QPen(QApplication::palette().color(QPalette::Mid), 0.7));
    p.drawPath(path);
    const QColor label = QApplication::palette().color(QPalette::Text);
    QPen glyph(label, 1.25, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(glyph);
    const double x0 = r.left() + 7, y0 = r.top() + 8;
    p.drawLine(QPointF(x0, y0 + 2), QPointF(x0 + 12, y0 + 2));
    p.drawPolyline(QPolygonF({{x0 + 9, y0 - 1}, {x0 + 12, y0 + 2}, {x0 + 9, y0 + 5}}));
    p.drawLine(QPointF(x0 + 12, y0 + 8), QPointF(x0, y0 + 8));
    p.drawPolyline(QPolygonF({{x0 + 3, y0 + 5}, {x0, y0 + 8}, {x0 + 3, y0 + 11}}));
    if (r.width() > 30) {
        BoardText t;
        t.text = title;
        t.font = BoardFonts::system(12);
        t.color = label;
        t.truncateTail = true;
        const double h = BoardTextMeasurer::standard().height(t, 1000);
        BoardTextDrawing::draw(p, t, QRectF(r.left() + 27, r.center().y() - h / 2, r.width() - 30, h));
    }
    p.restore();
}

} // namespace

void ImageBoardView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0.16f, 0.17f, 0.18f));
    const auto &layout = currentLayout();
    if (!layout) return;
    const ImageDocument &d = model_->document();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const BoardGeometry::Transform t = currentTransform();
    const QRectF page(t.origin, layout->size * t.scale);
    CompositionShadow::draw(p, page, 0, QColor(0, 0, 0, 26), QPointF(0, 2), 12);
    p.fillRect(page, Qt::white);
    p.save();
    p.translate(t.origin);
    p.scale(t.scale, t.scale);
    ImageComposition::render(p, d, *layout, screenImages(*layout, t.scale * devicePixelRatioF()));
    p.restore();
    for (const ImagePlacement &placement : layout->pieces)
        if (!prepared_.contains(placement.id))
            if (const auto r = viewRect(placement.id)) p.fillRect(*r, palette().color(QPalette::Midlight));
    auto rounded = [&](const QRectF &r) {
        QPainterPath path;
        const double radius = ImageComposition::cornerRadius(d, QRectF(QPointF(), r.size() / t.scale)) * t.scale;
        path.addRoundedRect(r, radius, radius);
        return path;
    };
    const std::optional<QUuid> target = slotDropID_ ? slotDropID_ : hoveredID_;
    if (target && *target != model_->selection().selectedID())
        if (const auto r = viewRect(*target)) {
            const QPainterPath path = rounded(*r);
            if (slotDragID_ && target == slotDropID_) {
                p.fillPath(path, accent(0.18));
                p.setPen(QPen(accent(), 2));
            } else {
                p.setPen(QPen(accent(0.45), 1));
            }
            p.drawPath(path);
        }
    if (const auto bounds = selectionBounds()) {
        p.setPen(QPen(accent(), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(model_->selection().selectedIDs().size() == 1 ? rounded(*bounds) : [&] {
            QPainterPath plain;
            plain.addRect(*bounds);
            return plain;
        }());
        const CollageMode mode = d.collageMode.value_or(CollageMode::free);
        if (!d.collageTracks && mode == CollageMode::free) {
            const QPointF corners[] = {bounds->topLeft(), bounds->topRight(), bounds->bottomRight(),
                                       bounds->bottomLeft()};
            p.setBrush(Qt::white);
            for (const QPointF &c : corners) p.drawRoundedRect(QRectF(c - QPointF(4, 4), QSizeF(8, 8)), 2, 2);
            p.setBrush(Qt::NoBrush);
        }
    }
    if (model_->selection().selectedIDs().size() >= 2) {
        p.setPen(QPen(accent(0.5), 1));
        for (const QUuid &id : model_->selection().selectedIDs())
            if (const auto r = viewRect(id)) p.drawRect(*r);
    }
    if (marquee_) {
        p.fillRect(*marquee_, accent(0.1));
        p.setPen(QPen(accent(), 1));
        p.drawRect(*marquee_);
    }
    p.setPen(QPen(QColor(255, 45, 85), 1));
    if (guideX_) {
        const double x = t.origin.x() + *guideX_ * t.scale;
        p.drawLine(QPointF(x, page.top()), QPointF(x, page.bottom()));
    }
    if (guideY_) {
        const double y = t.origin.y() + *guideY_ * t.scale;
        p.drawLine(QPointF(page.left(), y), QPointF(page.right(), y));
    }
    for (const auto &[divider, r] : dividerRects()) {
        const auto same = [&](const std::optional<LinkedCollage::Divider> &o) {
            return o && o->vertical == divider.vertical && o->index == divider.index;
        };
        if (same(hoveredDivider_) || same(dividerDrag_)) {
            p.setPen(QPen(accent(0.65), 1));
            p.drawLine(r.topLeft(), r.bottomRight());
        }
        const QSizeF grip = divider.vertical ? QSizeF(4, 22) : QSizeF(22, 4);
        QRectF g(QPointF(), grip);
        g.moveCenter(r.center());
        QPainterPath path;
        path.addRoundedRect(g, 2, 2);
        p.fillPath(path, accent(0.65));
    }
    if (!slotDragID_) {
        const QString title = L10n::image(ImageUIKey::photo_dragSwap);
        const CollageMode mode = d.collageMode.value_or(CollageMode::free);
        const bool slotLayout = d.collageTracks || mode == CollageMode::layout || mode == CollageMode::stitch ||
                                mode == CollageMode::poster;
        if (slotLayout && d.pieces.size() >= 2)
            for (const QUuid &id : swapCandidates())
                if (const auto badge = badgeFor(id, title)) drawBadge(p, title, false, *badge);
    } else {
        if (slotDropID_ && slotDropID_ != slotDragID_) {
            const QString title = L10n::image(ImageUIKey::photo_dropSwap);
            if (const auto badge = badgeFor(*slotDropID_, title)) drawBadge(p, title, true, *badge);
        }
        const QImage ghost = prepared_.value(*slotDragID_);
        if (swapGhost_ && !ghost.isNull()) {
            const double k = std::min(110.0 / ghost.width(), 110.0 / ghost.height());
            const QSizeF s(ghost.width() * k, ghost.height() * k);
            QPointF corner = *swapGhost_ + QPointF(14, 14);
            corner.setX(std::min(corner.x(), width() - 8 - s.width()));
            corner.setY(std::min(corner.y(), height() - 8 - s.height()));
            const QRectF thumb(corner, s);
            p.fillRect(thumb.adjusted(-2, 0, 2, 5), QColor(0, 0, 0, 60));
            p.fillRect(thumb.adjusted(-2, -2, 2, 2), Qt::white);
            p.drawImage(thumb, ghost);
        }
    }
}

QHash<QUuid, QImage> ImageBoardView::screenImages(const ImageLayout &layout, double scale) {
    // Big pieces are drawn from copies near their size on screen, made once
    // per zoom step, so that a frame never resamples whole 4K images.
    QHash<QUuid, QImage> out = prepared_;
    const ImageDocument &d = model_->document();
    for (size_t i = 0; i < layout.pieces.size() && i < d.pieces.size(); ++i) {
        const QUuid id = d.pieces[i].id;
        const auto it = prepared_.constFind(id);
        if (it == prepared_.constEnd()) continue;
        const QRectF drawn = ImageComposition::drawnRect(d.pieces[i], layout.pieces[i].image, QSizeF(it->size()));
        const double wanted = drawn.width() * scale;
        if (!(wanted > 0) || wanted * 1.5 >= it->width()) continue;
        const int width = std::min(it->width(), (int(std::ceil(wanted * 1.25)) / 64 + 1) * 64);
        QImage &cached = screenCache_[id];
        if (cached.width() != width) cached = it->scaledToWidth(width, Qt::SmoothTransformation);
        out.insert(id, cached);
    }
    return out;
}

void ImageBoardView::press(const QPointF &p, Qt::KeyboardModifiers modifiers, int clicks) {
    if (!model_) return;
    const auto &layout = currentLayout();
    if (!layout) return;
    cancelSlotDrag();
    setFocus(Qt::MouseFocusReason);
    const ImageDocument &d = model_->document();
    const CollageMode mode = d.collageMode.value_or(CollageMode::free);
    const bool option = modifiers & Qt::AltModifier;
    if (spaceHeld_) {
        viewPanStart_ = p;
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    const bool slotLayout =
        d.collageTracks || mode == CollageMode::layout || mode == CollageMode::stitch || mode == CollageMode::poster;
    if (!model_->busy() && slotLayout && d.pieces.size() >= 2) {
        const QString title = L10n::image(ImageUIKey::photo_dragSwap);
        for (const QUuid &id : swapCandidates())
            if (const auto badge = badgeFor(id, title); badge && badge->contains(p)) {
                model_->selection().selectPiece(id, false, false);
                slotDragID_ = id;
                slotDropID_.reset();
                startPoint_ = p;
                swapGhost_ = p;
                setCursor(Qt::ClosedHandCursor);
                update();
                return;
            }
    }
    if (const auto title = titleRect(); title && title->contains(p)) return beginTitleEditing();
    if (!model_->busy() && !option)
        if (const auto divider = dividerAt(p)) {
            if (clicks == 2) {
                model_->resetPieceFitting();
                setViewport(ImageBoardViewport::fit());
            } else {
                dividerDrag_ = divider;
                startPoint_ = p;
                heldTransform_ = currentTransform();
                model_->beginDividerEdit();
            }
            return;
        }
    const BoardGeometry::Transform t = currentTransform();
    if (mode == CollageMode::steps && d.collageMode) {
        const QPointF c = t.toCanvas(p);
        for (const ImagePlacement &placement : layout->pieces)
            if (placement.caption && placement.caption->contains(c)) {
                model_->selection().selectPiece(placement.id, false, false);
                return;
            }
    }
    corner_.reset();
    if (const auto bounds = selectionBounds()) corner_ = BoardGeometry::cornerAt(*bounds, p);
    if (d.collageTracks || mode != CollageMode::free) corner_.reset();
    std::optional<QUuid> targetID;
    if (corner_) {
        targetID = model_->selection().selectedID();
    } else {
        std::vector<QRectF> rects;
        std::vector<QUuid> ids;
        for (const ImagePiece &piece : d.pieces)
            if (const auto r = viewRect(piece.id)) {
                rects.push_back(*r);
                ids.push_back(piece.id);
            }
        if (const auto hit = BoardGeometry::topmost(rects, p)) targetID = ids[*hit];
    }
    if (!targetID) {
        marqueeStart_ = p;
        marquee_ = QRectF(p, QSizeF(0, 0));
        marqueeBase_ = extends(modifiers) ? model_->selection().selectedIDs() : std::set<QUuid>{};
        update();
        return;
    }
    if (!corner_) {
        model_->selection().selectPiece(*targetID, extends(modifiers), !extends(modifiers));
        if (extends(modifiers)) return update();
    }
    if (clicks == 2) {
        model_->selection().selectPiece(*targetID, false, false);
        model_->setMode(ImageEditorModel::modeAnnotate);
        return;
    }
    const ImagePiece *piece = nullptr;
    for (const ImagePiece &candidate : d.pieces)
        if (candidate.id == *targetID) piece = &candidate;
    if (!corner_ && (option || model_->usesLinkedCollage()) && piece && piece->fillsFrame.value_or(false) &&
        !piece->fitsImageInFrame.value_or(false))
        if (const auto r = viewRect(*targetID)) {
            model_->selection().selectPiece(*targetID, false, false);
            const QSizeF s = CompositionLayout::sourceSize(*piece);
            double zoom = piece->imageZoom.value_or(1);
            zoom = std::isfinite(zoom) ? std::clamp(zoom, 1.0, 5.0) : 1.0;
            const double scale = std::max(r->width() / s.width(), r->height() / s.height()) * zoom;
            positionDrag_ = PositionDrag{p, piece->imagePosition.value_or(QPointF(0.5, 0.5)),
                                         QSizeF(s.width() * scale - r->width(), s.height() * scale - r->height())};
            model_->beginPositionDrag();
            if (!option && d.pieces.size() >= 2) {
                swapHoldID_ = *targetID;
                swapHold_->start();
            }
            return;
        }
    if (!corner_ && (model_->selection().selectedIDs().size() == 1 || mode == CollageMode::steps) &&
        (d.collageTracks || mode != CollageMode::free)) {
        slotDragID_ = *targetID;
        startPoint_ = p;
        return;
    }
    heldTransform_ = t;
    startPoint_ = p;
    startRect_ = model_->beginPlacementEdit(*targetID);
    dragging_ = false;
}

void ImageBoardView::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    optionHeld_ = event->modifiers() & Qt::AltModifier;
    press(event->position(), event->modifiers(), 1);
}

void ImageBoardView::mouseDoubleClickEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseDoubleClickEvent(event);
    press(event->position(), event->modifiers(), 2);
}

void ImageBoardView::mouseMoveEvent(QMouseEvent *event) {
    const QPointF p = event->position();
    if (!(event->buttons() & Qt::LeftButton)) {
        if (spaceHeld_) return setCursor(Qt::OpenHandCursor);
        hoveredDivider_ = dividerAt(p);
        if (hoveredDivider_) {
            setCursor(hoveredDivider_->vertical ? Qt::SizeHorCursor : Qt::SizeVerCursor);
            return update();
        }
        hoveredID_.reset();
        if (model_)
            for (auto it = model_->document().pieces.rbegin(); it != model_->document().pieces.rend(); ++it)
                if (const auto r = viewRect(it->id); r && r->contains(p)) {
                    hoveredID_ = it->id;
                    break;
                }
        setCursor(hoveredID_ ? Qt::OpenHandCursor : Qt::ArrowCursor);
        return update();
    }
    if (!model_) return;
    if (dividerDrag_ && startPoint_ && heldTransform_) {
        const double delta = dividerDrag_->vertical ? p.x() - startPoint_->x() : p.y() - startPoint_->y();
        model_->updateDivider(dividerDrag_->vertical, dividerDrag_->index, delta / heldTransform_->scale);
        return update();
    }
    if (viewPanStart_) {
        panBoard(p - *viewPanStart_);
        viewPanStart_ = p;
        return setCursor(Qt::ClosedHandCursor);
    }
    if (positionDrag_) {
        const QPointF moved = p - positionDrag_->start;
        if (swapHold_->isActive()) {
            if (std::hypot(moved.x(), moved.y()) <= kHoldTolerance) return;
            swapHold_->stop();
        }
        const PositionDrag &drag = *positionDrag_;
        const double x =
            drag.overflow.width() > 0.1 ? drag.position.x() - moved.x() / drag.overflow.width() : drag.position.x();
        const double y =
            drag.overflow.height() > 0.1 ? drag.position.y() - moved.y() / drag.overflow.height() : drag.position.y();
        model_->updateImagePosition(QPointF(x, y));
        setCursor(Qt::ClosedHandCursor);
        return update();
    }
    if (slotDragID_) {
        swapGhost_ = p;
        slotDropID_.reset();
        for (const ImagePiece &piece : model_->document().pieces)
            if (const auto r = viewRect(piece.id); r && r->contains(p)) {
                slotDropID_ = piece.id;
                break;
            }
        setCursor(Qt::ClosedHandCursor);
        return update();
    }
    if (marqueeStart_) {
        marquee_ = QRectF(QPointF(std::min(p.x(), marqueeStart_->x()), std::min(p.y(), marqueeStart_->y())),
                          QSizeF(std::abs(p.x() - marqueeStart_->x()), std::abs(p.y() - marqueeStart_->y())));
        std::set<QUuid> hits = marqueeBase_;
        for (const ImagePiece &piece : model_->document().pieces)
            if (const auto r = viewRect(piece.id); r && r->intersects(*marquee_)) hits.insert(piece.id);
        model_->selection().selectPieces(hits);
        return update();
    }
    if (!startPoint_ || !startRect_ || !heldTransform_) return;
    const QPointF moved = p - *startPoint_;
    if (!dragging_ && std::hypot(moved.x(), moved.y()) <= BoardGeometry::dragThreshold) return;
    dragging_ = true;
    setCursor(Qt::ClosedHandCursor);
    guideX_.reset();
    guideY_.reset();
    const double dx = moved.x() / heldTransform_->scale, dy = moved.y() / heldTransform_->scale;
    QRectF r;
    if (corner_) {
        r = BoardGeometry::resized(*startRect_, *corner_, dx, dy);
    } else {
        r = startRect_->translated(dx, dy);
        const auto &layout = currentLayout();
        if (!(event->modifiers() & Qt::AltModifier) && layout) {
            std::vector<double> xs, ys;
            for (const ImagePlacement &placement : layout->pieces) {
                if (model_->selection().selectedIDs().count(placement.id)) continue;
                const QRectF f = placement.image.translated(-layout->contentOrigin);
                xs.insert(xs.end(), {f.left(), f.center().x(), f.right()});
                ys.insert(ys.end(), {f.top(), f.center().y(), f.bottom()});
            }
            xs.insert(xs.end(), {0, layout->contentSize.width() / 2, layout->contentSize.width()});
            ys.insert(ys.end(), {0, layout->contentSize.height() / 2, layout->contentSize.height()});
            if (const auto s = BoardGeometry::snap({r.left(), r.center().x(), r.right()}, xs, heldTransform_->scale)) {
                guideX_ = s->second + layout->contentOrigin.x();
                r.translate(s->first, 0);
            }
            if (const auto s = BoardGeometry::snap({r.top(), r.center().y(), r.bottom()}, ys, heldTransform_->scale)) {
                guideY_ = s->second + layout->contentOrigin.y();
                r.translate(0, s->first);
            }
        }
    }
    model_->updatePlacement(r);
    update();
}

void ImageBoardView::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    const QPointF p = event->position();
    if (dividerDrag_) {
        endDividerDrag(false);
        return;
    }
    if (viewPanStart_) {
        viewPanStart_.reset();
        return setCursor(Qt::OpenHandCursor);
    }
    endPositionDrag(false);
    if (slotDragID_ && model_ && rect().contains(p.toPoint())) {
        for (const ImagePiece &piece : model_->document().pieces)
            if (const auto r = viewRect(piece.id); r && r->contains(p)) {
                model_->swapPieces(*slotDragID_, piece.id);
                break;
            }
    }
    cancelSlotDrag();
    marqueeStart_.reset();
    marquee_.reset();
    marqueeBase_.clear();
    if (model_) model_->endPlacementEdit(!dragging_);
    startPoint_.reset();
    startRect_.reset();
    heldTransform_.reset();
    guideX_.reset();
    guideY_.reset();
    dragging_ = false;
    corner_.reset();
    setCursor(Qt::OpenHandCursor);
    update();
}

void ImageBoardView::leaveEvent(QEvent *event) {
    hoveredID_.reset();
    hoveredDivider_.reset();
    update();
    QWidget::leaveEvent(event);
}

void ImageBoardView::endDividerDrag(bool cancel) {
    if (!dividerDrag_) return;
    if (model_) model_->endDividerEdit(cancel);
    dividerDrag_.reset();
    hoveredDivider_.reset();
    startPoint_.reset();
    heldTransform_.reset();
    update();
}

void ImageBoardView::endPositionDrag(bool cancel) {
    swapHold_->stop();
    swapHoldID_.reset();
    if (!positionDrag_) return;
    if (model_) model_->endPositionDrag(cancel);
    positionDrag_.reset();
    update();
}

void ImageBoardView::cancelSlotDrag() {
    swapHold_->stop();
    if (!slotDragID_) return;
    slotDragID_.reset();
    slotDropID_.reset();
    swapGhost_.reset();
    startPoint_.reset();
    update();
}

void ImageBoardView::endGestures() {
    endDividerDrag(false);
    endPositionDrag(false);
    cancelSlotDrag();
}

void ImageBoardView::focusOutEvent(QFocusEvent *event) {
    // A menu or a title field taking focus keeps the gestures they end themselves.
    if (event->reason() != Qt::PopupFocusReason) {
        spaceHeld_ = false;
        viewPanStart_.reset();
        endGestures();
    }
    QWidget::focusOutEvent(event);
}

void ImageBoardView::setViewport(const ImageBoardViewport &viewport) {
    if (model_) model_->setBoardViewport(viewport);
    update();
}

void ImageBoardView::normalizeAndStore(ImageBoardViewport viewport) {
    const auto &layout = currentLayout();
    if (!layout) return;
    ImageBoardViewport rest = viewport;
    rest.offset = QPointF();
    const QPointF o = BoardGeometry::transform(viewport, layout->size, QSizeF(size())).origin;
    const QPointF b = BoardGeometry::transform(rest, layout->size, QSizeF(size())).origin;
    viewport.offset = o - b;
    setViewport(viewport);
}

void ImageBoardView::zoomBoard(double requested, const QPointF &anchor) {
    if (!isIdle() || !model_) return;
    const auto &layout = currentLayout();
    if (!layout) return;
    if (titleEditor_) closeTitleEditor(true);
    if (!std::isfinite(requested) || requested <= 0) return update();
    const BoardGeometry::Transform t = currentTransform();
    const double fitScale = BoardGeometry::transform(ImageBoardViewport::fit(), layout->size, QSizeF(size())).scale;
    const double scale = std::max(std::min(fitScale, 0.05), std::min(requested, 8.0));
    ImageBoardViewport next = ImageBoardViewport::scaled(scale);
    const QPointF b = BoardGeometry::transform(next, layout->size, QSizeF(size())).origin;
    const QPointF anchored = anchor - (anchor - t.origin) * (scale / t.scale);
    next.offset = anchored - b;
    normalizeAndStore(next);
}

void ImageBoardView::panBoard(const QPointF &delta) {
    if (!isIdle() && !viewPanStart_) return;
    if (!model_ || !currentLayout()) return;
    if (titleEditor_) closeTitleEditor(true);
    ImageBoardViewport next = model_->boardViewport();
    next.offset += delta;
    normalizeAndStore(next);
}

void ImageBoardView::wheelEvent(QWheelEvent *event) {
    if (!model_) return;
    if (event->modifiers() & Qt::ControlModifier) {
        const double steps = event->angleDelta().y() / 120.0;
        zoomBoard(currentTransform().scale * std::pow(1.25, steps), event->position());
        return;
    }
    const QPointF delta =
        !event->pixelDelta().isNull() ? QPointF(event->pixelDelta()) : QPointF(event->angleDelta()) / 120.0 * 20.0;
    panBoard(delta);
}

void ImageBoardView::keyPressEvent(QKeyEvent *event) {
    if (!model_) return;
    const int key = event->key();
    if (positionDrag_ || dividerDrag_ || slotDragID_) {
        if (key == Qt::Key_Escape) {
            endPositionDrag(true);
            endDividerDrag(true);
            cancelSlotDrag();
        }
        return;
    }
    const bool command = event->modifiers() & Qt::ControlModifier;
    if (command) {
        if (key == Qt::Key_0) return setViewport(ImageBoardViewport::fit());
        if (key == Qt::Key_1) return setViewport(ImageBoardViewport::scaled(1));
        if (key == Qt::Key_Plus || key == Qt::Key_Equal || key == Qt::Key_Minus) {
            if (currentLayout()) {
                const double s = currentTransform().scale * (key == Qt::Key_Minus ? 0.8 : 1.25);
                return zoomBoard(s, QPointF(width() / 2.0, height() / 2.0));
            }
        }
        if (key == Qt::Key_A) {
            std::set<QUuid> all;
            for (const ImagePiece &p : model_->document().pieces) all.insert(p.id);
            model_->selection().selectPieces(all);
            return update();
        }
        if (key == Qt::Key_Z)
            return model_->perform(event->modifiers() & Qt::ShiftModifier ? QStringLiteral("redo")
                                                                          : QStringLiteral("undo"));
        if (key == Qt::Key_S) return model_->perform(QStringLiteral("save"));
        if (key == Qt::Key_C) return model_->perform(QStringLiteral("copy"));
        if (key == Qt::Key_V) return model_->perform(QStringLiteral("paste"));
    }
    switch (key) {
    case Qt::Key_Space:
        spaceHeld_ = true;
        setCursor(Qt::OpenHandCursor);
        return;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        return model_->removePieces();
    case Qt::Key_Escape:
        endPositionDrag(true);
        cancelSlotDrag();
        marqueeStart_.reset();
        marquee_.reset();
        model_->endPlacementEdit(true);
        startPoint_.reset();
        startRect_.reset();
        heldTransform_.reset();
        guideX_.reset();
        guideY_.reset();
        dragging_ = false;
        corner_.reset();
        return update();
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const double step = event->modifiers() & Qt::ShiftModifier ? 10 : 1;
        const auto r = model_->beginPlacementEdit(model_->selection().selectedID());
        if (!r) return;
        const QPointF by = key == Qt::Key_Left    ? QPointF(-step, 0)
                           : key == Qt::Key_Right ? QPointF(step, 0)
                           : key == Qt::Key_Down  ? QPointF(0, step)
                                                  : QPointF(0, -step);
        model_->updatePlacement(r->translated(by));
        model_->endPlacementEdit(false);
        return;
    }
    case Qt::Key_Return:
        return model_->setMode(ImageEditorModel::modeAnnotate);
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void ImageBoardView::keyReleaseEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        spaceHeld_ = false;
        setCursor(Qt::ArrowCursor);
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void ImageBoardView::contextAction(int tag) {
    if (!model_) return;
    switch (tag) {
    case 0:
        return model_->setMode(ImageEditorModel::modeAnnotate);
    case 1:
        return model_->reorderSelection(true);
    case 2:
        return model_->reorderSelection(false);
    case 3:
        return model_->removePieces();
    case 4:
        return model_->setImagePosition(QPointF(0.5, 0.5));
    default:
        return; // an item this board does not know removes nothing
    }
}

void ImageBoardView::contextMenuEvent(QContextMenuEvent *event) {
    endPositionDrag(false);
    cancelSlotDrag();
    QMenu menu(this);
    if (model_) {
        const QPointF p = event->pos();
        for (auto it = model_->document().pieces.rbegin(); it != model_->document().pieces.rend(); ++it)
            if (const auto r = viewRect(it->id); r && r->contains(p)) {
                model_->selection().selectPiece(it->id, false, true);
                break;
            }
        const ImageDocument &d = model_->document();
        if (model_->usesLinkedCollage() && d.pieces.size() >= 2) {
            QMenu *swap = menu.addMenu(L10n::image(ImageUIKey::layout_dragSwap));
            for (size_t i = 0; i < d.pieces.size(); ++i) {
                const QUuid id = d.pieces[i].id;
                if (id == model_->selection().selectedID()) continue;
                QAction *item = swap->addAction(L10n::image(ImageUIKey::photo_swapWith, {QString::number(i + 1)}));
                const QImage thumb = model_->thumbnails().value(id);
                if (!thumb.isNull())
                    item->setIcon(
                        QIcon(QPixmap::fromImage(thumb.scaled(32, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation))));
                connect(item, &QAction::triggered, this, [this, id] {
                    if (model_) model_->swapPieces(model_->selection().selectedID(), id);
                });
            }
        }
        const ImagePiece &selected = model_->selection().selectedPiece();
        if (selected.fillsFrame.value_or(false) && !selected.fitsImageInFrame.value_or(false)) {
            menu.addAction(L10n::image(ImageUIKey::layout_centerImage), this, [this] { contextAction(4); });
            menu.addSeparator();
        }
    }
    const std::pair<int, ImageUIKey> items[] = {{0, ImageUIKey::canvas_annotate},
                                                {1, ImageUIKey::shared_video_annotation_front},
                                                {2, ImageUIKey::canvas_sendBack},
                                                {3, ImageUIKey::canvas_remove}};
    for (const auto &[tag, key] : items) menu.addAction(L10n::image(key), this, [this, t = tag] { contextAction(t); });
    menu.exec(event->globalPos());
}

bool ImageBoardView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == titleEditor_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        closeTitleEditor(false); // Escape leaves the title as it was
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ImageBoardView::beginTitleEditing() {
    if (titleEditor_ || !model_) return;
    const auto r = titleRect();
    if (!r) return;
    auto *field = new QLineEdit(this);
    field->setObjectName(QStringLiteral("image.board.title"));
    field->setGeometry(r->adjusted(-2, -2, 2, 2).toRect());
    field->setText(model_->canvasTitleText());
    QFont font = AppFonts::points(std::clamp(r->height() * 0.575, 13.0, 32.0), QFont::DemiBold);
    field->setFont(font);
    field->setAccessibleName(L10n::image(ImageUIKey::canvas_cardTitle));
    connect(field, &QLineEdit::returnPressed, this, [this] { closeTitleEditor(true); });
    connect(field, &QLineEdit::editingFinished, this, [this] { closeTitleEditor(true); });
    field->installEventFilter(this);
    titleEditor_ = field;
    field->show();
    field->setFocus();
    field->selectAll();
}

void ImageBoardView::closeTitleEditor(bool commit) {
    QLineEdit *field = titleEditor_;
    if (!field) return;
    titleEditor_ = nullptr;
    if (commit && model_) model_->setCanvasTitle(field->text());
    field->hide();
    field->deleteLater();
    setFocus();
    update();
}

} // namespace tessaron
