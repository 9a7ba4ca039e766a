#pragma once

// Lines of text in a frozen screen image, which the overlay offers as
// selections while Ctrl is held.

#include <QImage>
#include <QRectF>

#include <vector>

namespace tessaron {

// The text lines of `image` in a width x height space (top-left origin), in
// reading order, lines lower than 4 points left out; empty when there are
// none or the recogniser fails. Thread-safe; takes a while on a whole screen.
std::vector<QRectF> detectTextBlocks(const QImage &image, double width, double height);

} // namespace tessaron
