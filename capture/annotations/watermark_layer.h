#pragma once

// The watermark layer a style travels in through the capture editor's items,
// and the remembered last style as one.

#include "capture/annotations/paint_item.h"
#include "watermark/watermark_style.h"

#include <memory>

namespace tessaron {

class ImageWatermarkLayer : public AnnotationWatermark {
  public:
    explicit ImageWatermarkLayer(WatermarkStyle style) : style_(std::move(style)) {}
    const WatermarkStyle &style() const { return style_; }
    void draw(QPainter &painter, const QSizeF &canvasSize) const override;
    bool equals(const AnnotationWatermark &other) const override;

  private:
    WatermarkStyle style_;
};

using WatermarkLayer = std::shared_ptr<const AnnotationWatermark>;

// The style of a layer; none for no layer or a layer of another kind.
std::optional<WatermarkStyle> watermarkStyleOf(const WatermarkLayer &layer);
// A layer for a valid style; none otherwise.
WatermarkLayer watermarkLayerOf(const std::optional<WatermarkStyle> &style);
// The last used watermark, enabled; none when none is stored.
WatermarkLayer lastWatermarkLayer();

} // namespace tessaron
