#pragma once

// The main colours of a capture, found by k-means on a small thumbnail, and
// their code texts.

#include "capture/tools/snip_change.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <vector>

namespace tessaron {

// Exactly `count` opaque colours (at least one), brightest first by r + g + b;
// one red colour when the image is empty.
std::vector<QColor> extractPalette(const QImage &image, int count);

// "#RRGGBB" in upper case, components rounded half away from zero.
QString hexCode(const QColor &color);

// The palette as text in a format, without a trailing line break.
QString formatPalette(PaletteFormat format, const std::vector<QColor> &palette);

} // namespace tessaron
