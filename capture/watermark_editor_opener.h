#pragma once

// The watermark editor window, which lives in a later part of the
// application; the application hands it to the capture services. Without it
// the overlay's Watermark action is shown disabled.

#include "capture/annotations/watermark_layer.h"

#include <QImage>
#include <QSizeF>

#include <functional>

class QWidget;

namespace tessaron {

// Opens the editor over `parent` on a preview of the capture (at most 1600 px
// on its longer side) of `size` points, starting from `initial` (or none).
// `finished` runs at most once with the chosen watermark (none removes it);
// `dismissed` runs once when the editor closes.
using WatermarkEditorOpener =
    std::function<void(WatermarkLayer initial, const QImage &preview, const QSizeF &size, QWidget *parent,
                       std::function<void(WatermarkLayer)> finished, std::function<void()> dismissed)>;

} // namespace tessaron
