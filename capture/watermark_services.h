#pragma once

// What the capture overlay needs of the watermark tools, which live in a
// later part of the application: the last used watermark and the editor
// window. The application installs them; without them the overlay's
// watermark actions are shown disabled.

#include "capture/annotations/paint_item.h"

#include <QImage>
#include <QSizeF>

#include <functional>
#include <memory>

class QWidget;

namespace tessaron {

using WatermarkLayer = std::shared_ptr<const AnnotationWatermark>;

struct WatermarkServices {
    // The last used watermark, enabled; none when none is stored or it is invalid.
    std::function<WatermarkLayer()> loadLast;
    // Opens the editor over `parent` on a preview of the capture (at most
    // 1600 px on its longer side) of `size` points, starting from `initial`
    // (or none). `finished` runs at most once with the chosen watermark (none
    // removes it); `dismissed` runs once when the editor closes.
    std::function<void(WatermarkLayer initial, const QImage &preview, const QSizeF &size, QWidget *parent,
                       std::function<void(WatermarkLayer)> finished, std::function<void()> dismissed)>
        openEditor;
};

void setWatermarkServices(WatermarkServices services);
const WatermarkServices &watermarkServices();

} // namespace tessaron
