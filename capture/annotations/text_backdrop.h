#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

class QPainter;
class QPainterPath;

namespace tessaron {

// Shape drawn behind a text annotation. Raw values are stored by documents.
enum class TextBackdrop { plain, marker, brush, tape };

namespace TextBackdrops {
const std::vector<TextBackdrop> &allCases();
QString rawValue(TextBackdrop backdrop);
std::optional<TextBackdrop> fromRawValue(const QString &raw);
// The closed outline in the 100 x 100 unit box (empty for plain).
QPainterPath unitPath(TextBackdrop backdrop);
// Fills `rect` with the backdrop in `color`; the shape stretches with the
// rectangle. `opacity` multiplies the colour's alpha (none: the style's own,
// 0.24 for tape, 0.3 for marker and brush, 1 for plain). Nothing is drawn for
// an empty rectangle; the painter's state is restored.
void draw(QPainter &painter, TextBackdrop backdrop, const QRectF &rect, const QColor &color,
          std::optional<double> opacity = std::nullopt);
} // namespace TextBackdrops

} // namespace tessaron
