#pragma once

// The brand stamps: inked rubber-stamp artwork carrying the word mark, drawn
// as vectors in a fixed design space and worn by a fixed pattern of specks
// and blots, so every draw shows the same wear.

#include "watermark/watermark_style.h"

#include <QColor>
#include <QFont>
#include <QRectF>

#include <optional>
#include <vector>

class QPainter;
class QPainterPath;

namespace tessaron {

namespace BrandStamps {
const std::vector<BrandStamp> &allCases();
QString rawValue(BrandStamp stamp);
std::optional<BrandStamp> fromRawValue(const QString &raw); // exact, case-sensitive
double aspectRatio(BrandStamp stamp);                       // 1, 1, 2.15
double designHeight(BrandStamp stamp);                      // 512, 512, 512 / 2.15
QColor inkColor();
// The localized name shown under a stamp's thumbnail.
QString title(BrandStamp stamp);

struct WearTexture {
    const QPainterPath &specks; // 14,000 ellipses over the 512 x 512 square
    const QPainterPath &blots;  // 190 ten-sided polygons over the same square
};
// Built once per process on first use; read-only afterwards.
WearTexture wearTexture();

// Draws the stamp so that its design space fills `rect` (stretched when the
// rectangle has another aspect ratio). The wear erases only the stamp's own
// ink. The painter's state is left as it was.
void draw(BrandStamp stamp, QPainter &painter, const QRectF &rect);
} // namespace BrandStamps

// The face the watermark texts and stamps use in place of the system font:
// the sans face the application ships, so marks measure the same on every
// machine. Sizes in pixels of the drawing space.
QFont watermarkFont(int pixelSize, QFont::Weight weight);

} // namespace tessaron
