#include "capture/annotations/annotation_tool.h"

#include "capture/annotations/annotation_renderer.h"
#include "capture/pixels/window_hover_outline.h"
#include "capture/tools/snip_tool_model.h"

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace tessaron {

namespace {
QRectF spanned(const QPointF &a, const QPointF &b) {
    return QRectF(std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(a.x() - b.x()), std::abs(a.y() - b.y()));
}
} // namespace

void AnnotationTool::paint(QPainter &painter, const AnnotationCanvas &canvas) const {
    if (const PaintItemRef item = drawing()) drawPaintItem(painter, *item, canvas);
}

// --- Two points ---

bool TwoPointTool::press(AnnotationToolContext &canvas, const QPointF &local) {
    SnipToolModel &tools = canvas.tools();
    auto item = std::make_shared<PaintItem>(kind_, tools.color(), local, tools.lineWidth());
    item->cornerRadius = tools.cornerRadius();
    item->arrowStyle = tools.arrowStyle();
    item->rectangularEffect = tools.rectangularEffect();
    item->effectOpacity = tools.effectOpacity();
    item->effectStrength = tools.effectStrength();
    prepare(canvas, *item, local);
    // Press and pointer coincide until the first move.
    item->points.push_back(local);
    drawing_ = item;
    canvas.items().push_back(item);
    const bool effect = kind_ == PaintKind::mosaic || kind_ == PaintKind::blur;
    canvas.pick(item, PaintKinds::isRegion(kind_) ? item : nullptr, effect ? item : nullptr);
    return true;
}

void TwoPointTool::move(AnnotationToolContext &, const QPointF &local) {
    if (drawing_ && drawing_->points.size() >= 2) drawing_->points[1] = local;
}

void TwoPointTool::release(AnnotationToolContext &canvas) {
    const bool needsArea = this->needsArea();
    const PaintItemRef item = std::exchange(drawing_, nullptr);
    if (!item || item->points.size() < 2 || !needsArea) return;
    const QPointF d = item->points[1] - item->points[0];
    if (std::abs(d.x()) >= 1 && std::abs(d.y()) >= 1) return;
    std::erase(canvas.items(), item);
    canvas.pick(nullptr, nullptr, nullptr);
}

void CoverTool::prepare(AnnotationToolContext &canvas, PaintItem &item, const QPointF &local) {
    sampling_ = canvas.tools().backgroundCover();
    if (!sampling_) return;
    if (std::optional<QColor> color = canvas.colorAt(local)) {
        color->setAlphaF(1);
        item.color = *color;
    }
}

void CoverTool::move(AnnotationToolContext &canvas, const QPointF &local) {
    TwoPointTool::move(canvas, local);
    if (!sampling_ || !drawing_) return;
    // The dominant colour around the area it hides.
    const QImage image = canvas.areaImage();
    if (image.isNull()) return;
    if (auto color = surroundingColor(image, spanned(drawing_->points[0], local), canvas.areaSize()))
        drawing_->color = *color;
}

void MagnifierTool::prepare(AnnotationToolContext &canvas, PaintItem &item, const QPointF &) {
    item.effectStrength = canvas.tools().magnifierZoom();
}

void SpotlightTool::prepare(AnnotationToolContext &canvas, PaintItem &item, const QPointF &) {
    double opacity = canvas.tools().spotlightOpacity();
    const std::vector<PaintItemRef> &items = canvas.items();
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if ((*it)->kind() == PaintKind::spotlight) {
            opacity = (*it)->effectOpacity;
            break;
        }
    item.effectOpacity = opacity;
    canvas.tools().setSpotlightOpacity(opacity);
}

void FreehandTool::move(AnnotationToolContext &, const QPointF &local) {
    if (drawing_) drawing_->points.push_back(local);
}

void EffectTool::move(AnnotationToolContext &, const QPointF &local) {
    if (!drawing_) return;
    if (drawing_->rectangularEffect && drawing_->points.size() >= 2)
        drawing_->points[1] = local;
    else
        drawing_->points.push_back(local);
}

// --- Placed items ---

bool StickerTool::press(AnnotationToolContext &canvas, const QPointF &local) {
    SnipToolModel &tools = canvas.tools();
    const QSizeF area = canvas.areaSize();
    const double size = std::min({tools.stickerSize(), area.width(), area.height()});
    const QPointF corner(std::min(std::max(local.x() - size / 2, 0.0), area.width() - size),
                         std::min(std::max(local.y() - size / 2, 0.0), area.height() - size));
    auto item = std::make_shared<PaintItem>(PaintKind::sticker, tools.color(), corner, 1.5);
    item->sticker = tools.sticker();
    item->stickerRotation = tools.stickerRotation();
    item->stickerMirrored = tools.stickerMirrored();
    item->stickerSize = size;
    canvas.items().push_back(item);
    canvas.pick(item, item, nullptr);
    // The same gesture moves the new sticker.
    canvas.dragItem(item, local);
    return false;
}

bool TypedTool::key(AnnotationToolContext &canvas, const QKeyEvent &event) {
    const bool command = event.modifiers() & Qt::ControlModifier;
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        canvas.commitText();
        return true;
    case Qt::Key_Escape:
        canvas.cancelText();
        return true;
    case Qt::Key_B:
    case Qt::Key_I:
    case Qt::Key_U:
        if (!command) return false;
        canvas.toggleTextStyle(event.key() == Qt::Key_B   ? QStringLiteral("b")
                               : event.key() == Qt::Key_I ? QStringLiteral("i")
                                                          : QStringLiteral("u"));
        return true;
    default:
        return false;
    }
}

bool TextTool::press(AnnotationToolContext &canvas, const QPointF &local) {
    canvas.beginText(PaintKind::text, local);
    return false;
}

bool NumberTool::press(AnnotationToolContext &canvas, const QPointF &local) {
    SnipToolModel &tools = canvas.tools();
    auto item = std::make_shared<PaintItem>(PaintKind::number, tools.color(), local, 2);
    item->text = QString::number(tools.nextNumber);
    item->fontSize = tools.fontSize();
    item->face = tools.face();
    item->fontName = tools.fontName();
    item->outlineColor = tools.outlineColor();
    item->outlineWeight = tools.outlineWeight();
    tools.nextNumber = nextAnnotationNumber({item->text});
    canvas.items().push_back(item);
    canvas.pick(nullptr, item, nullptr);
    return false;
}

bool EraserTool::press(AnnotationToolContext &canvas, const QPointF &local) {
    std::erase_if(canvas.items(),
                  [&](const PaintItemRef &item) { return !item->watermark && item->bounds().contains(local); });
    return false;
}

std::unique_ptr<AnnotationTool> makeAnnotationTool(PaintKind kind) {
    switch (kind) {
    case PaintKind::none:
        return nullptr;
    case PaintKind::cover:
        return std::make_unique<CoverTool>();
    case PaintKind::rect:
        return std::make_unique<RectangleTool>();
    case PaintKind::ellipse:
        return std::make_unique<EllipseTool>();
    case PaintKind::line:
        return std::make_unique<LineTool>();
    case PaintKind::arrow:
        return std::make_unique<ArrowTool>();
    case PaintKind::pencil:
        return std::make_unique<PencilTool>();
    case PaintKind::highlighter:
        return std::make_unique<HighlighterTool>();
    case PaintKind::mosaic:
        return std::make_unique<MosaicTool>();
    case PaintKind::blur:
        return std::make_unique<BlurTool>();
    case PaintKind::text:
        return std::make_unique<TextTool>();
    case PaintKind::number:
        return std::make_unique<NumberTool>();
    case PaintKind::sticker:
        return std::make_unique<StickerTool>();
    case PaintKind::magnifier:
        return std::make_unique<MagnifierTool>();
    case PaintKind::spotlight:
        return std::make_unique<SpotlightTool>();
    case PaintKind::eraser:
        return std::make_unique<EraserTool>();
    }
    return nullptr;
}

} // namespace tessaron
