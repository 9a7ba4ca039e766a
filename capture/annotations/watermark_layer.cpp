#include "capture/annotations/watermark_layer.h"

namespace tessaron {

void ImageWatermarkLayer::draw(QPainter &painter, const QSizeF &canvasSize) const {
    style_.draw(painter, canvasSize);
}

bool ImageWatermarkLayer::equals(const AnnotationWatermark &other) const {
    const auto *o = dynamic_cast<const ImageWatermarkLayer *>(&other);
    return o && o->style_ == style_;
}

std::optional<WatermarkStyle> watermarkStyleOf(const WatermarkLayer &layer) {
    if (const auto *image = dynamic_cast<const ImageWatermarkLayer *>(layer.get())) return image->style();
    return std::nullopt;
}

WatermarkLayer watermarkLayerOf(const std::optional<WatermarkStyle> &style) {
    if (!style || !style->isValid()) return nullptr;
    return std::make_shared<ImageWatermarkLayer>(*style);
}

WatermarkLayer lastWatermarkLayer() {
    if (!WatermarkStyle::hasLastStyle()) return nullptr;
    WatermarkStyle style = WatermarkStyle::loadLast();
    style.enabled = true;
    return watermarkLayerOf(style);
}

} // namespace tessaron
