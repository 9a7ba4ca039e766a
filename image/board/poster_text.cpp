#include "image/board/poster_text.h"

#include "image/board/board_text.h"

#include <QPainter>

#include <algorithm>

namespace tessaron::PosterTextDrawing {

namespace {

BoardText styled(const QString &text, QFont font, double size, const QColor &color, Qt::Alignment alignment,
                 double kern) {
    font.setPointSizeF(std::max(size, 0.5));
    BoardText t;
    t.text = text;
    t.font = font;
    t.color = color;
    t.alignment = alignment;
    t.kern = kern;
    return t;
}

void fitAndDraw(QPainter &painter, const QString &text, const QFont &font, double start, const QColor &color,
                Qt::Alignment alignment, double kern, const QRectF &block) {
    if (text.isEmpty() || !(block.width() > 0) || !(block.height() > 0)) return;
    const double size = fittedSize(text, font, start, kern, alignment, block);
    BoardText t = styled(text, font, size, color, alignment, kern);
    t.truncateTail = true;
    BoardTextDrawing::draw(painter, t, block);
}

QColor faded(QColor color, double opacity) {
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

} // namespace

double fittedSize(const QString &text, const QFont &font, double start, double kern, Qt::Alignment alignment,
                  const QRectF &block) {
    const double floor = std::max(start / 2, 8.0);
    double size = start;
    while (size > floor) {
        const BoardText t = styled(text, font, size, Qt::black, alignment, kern);
        if (BoardTextMeasurer::standard().height(t, block.width()) <= block.height()) break;
        size -= 1;
    }
    return size;
}

void draw(QPainter &painter, const PosterText &text, PosterStyle style, const QColor &color, const QRectF &R) {
    painter.save();
    painter.setClipRect(R, Qt::IntersectClip);
    const double k = std::min(R.height() / 176, 1.0);
    const QRectF I = R.adjusted(4, 0, -4, 0);
    const Qt::Alignment alignment = style == PosterStyle::artbook ? Qt::AlignHCenter : Qt::AlignLeft;
    const double base = style == PosterStyle::minimal ? 64 : style == PosterStyle::travel ? 54 : 58;
    const QFont::Weight weight = style == PosterStyle::minimal ? QFont::Bold : QFont::DemiBold;
    const bool serif = style != PosterStyle::travel && style != PosterStyle::minimal;
    const QFont headline = serif ? BoardFonts::serif(base * k, weight) : BoardFonts::system(base * k, weight);
    fitAndDraw(painter, text.eyebrow, BoardFonts::system(12 * k, QFont::Medium), 12 * k, faded(color, 0.65), alignment,
               2 * k, QRectF(I.x(), I.y() + 8 * k, I.width(), 24 * k));
    fitAndDraw(painter, text.headline, headline, base * k, color, alignment, style == PosterStyle::artbook ? 1 : 0,
               QRectF(I.x(), I.y() + 36 * k, I.width(), 88 * k));
    fitAndDraw(painter, text.subtitle, BoardFonts::system(13 * k), 13 * k, faded(color, 0.7), alignment, 0,
               QRectF(I.x(), I.y() + 132 * k, I.width(), 26 * k));
    const QColor ornament = faded(color, 0.45);
    if (style == PosterStyle::travel)
        painter.fillRect(QRectF(I.x(), I.bottom() - 3 * k, 50, 3 * k), ornament);
    else if (style != PosterStyle::minimal)
        painter.fillRect(QRectF(I.x(), I.bottom() - k, I.width(), 0.7 * k), ornament);
    painter.restore();
}

void drawTitle(QPainter &painter, const QString &title, const QColor &color, const QRectF &R) {
    if (!(R.width() > 0) || !(R.height() > 0)) return;
    painter.save();
    painter.setClipRect(R, Qt::IntersectClip);
    const double d = std::min({R.width() * 0.04, 24.0, R.height() * 0.16});
    const QRectF inner = R.adjusted(d, d, -d, -d);
    const double size = std::min({inner.height() * 0.64, 58.0, inner.width() * 0.1});
    fitAndDraw(painter, title, BoardFonts::system(size, QFont::Medium), size, color, Qt::AlignLeft, 0, inner);
    painter.restore();
}

} // namespace tessaron::PosterTextDrawing
