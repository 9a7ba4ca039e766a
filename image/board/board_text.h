#pragma once

// Text of compositions (step texts, guide and poster titles, captions):
// measured and drawn with the fonts the application ships, so a layout is
// the same on every machine. Sizes are in canvas points.

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include <optional>

class QPainter;

namespace tessaron {

namespace BoardFonts {
// The bundled CJK sans face; `serif` the bundled CJK serif face (the sans
// one when it is missing).
QFont system(double size, QFont::Weight weight = QFont::Normal);
QFont serif(double size, QFont::Weight weight = QFont::Normal);
} // namespace BoardFonts

struct BoardText {
    QString text;
    QFont font;
    std::optional<QFont> firstLineFont; // up to the first line feed
    QColor color = Qt::black;
    std::optional<QColor> labelColor; // of the first `labelLength` characters
    int labelLength = 0;
    double lineSpacing = 0;
    double kern = 0;
    Qt::Alignment alignment = Qt::AlignLeft;
    bool truncateTail = false; // a line that does not fit ends in an ellipsis
};

// How high a text stands when wrapped by word to a width: line heights with
// leading, plus the line spacing between lines. Any thread.
class BoardTextMeasurer {
  public:
    virtual ~BoardTextMeasurer() = default;
    virtual double height(const BoardText &text, double width) const = 0;
    // The one that uses the bundled fonts.
    static const BoardTextMeasurer &standard();
};

namespace BoardTextDrawing {
// Draws the wrapped text from the rectangle's top-left, clipped to it.
void draw(QPainter &painter, const BoardText &text, const QRectF &rect);
// The width of one unwrapped line.
double width(const QString &text, const QFont &font);
} // namespace BoardTextDrawing

} // namespace tessaron
