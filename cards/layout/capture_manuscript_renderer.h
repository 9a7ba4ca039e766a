#pragma once

// The manuscript knowledge card: a hand-corrected study sheet. Its layout,
// the measures layout and drawing share, and the page drawing.

#include "cards/layout/capture_card_layout.h"
#include "cards/layout/capture_flexible_renderer.h"

#include <QColor>

class QPainter;

namespace tessaron::CaptureManuscriptRenderer {

QColor ink();
QColor blue();
QColor red();
QColor yellow();

struct Piece {
    CardStyledText value;
    CardContentKind kind = CardContentKind::paragraph;
    qint64 number = 0;
};

QFont font(const CaptureCardDocument &document, bool bold, double size);
// Text in the manuscript face with line spacing 2.
CardStyledText styled(const CaptureCardDocument &document, const QString &text, double size, const QColor &color,
                      bool bold = false, double lineSpacing = 2);
QString tagsLine(const CaptureCardDocument &document);
double tagsLineHeight(const CaptureCardDocument &document, double width);
CaptureFlexibleRenderer::FooterMetrics footerMetrics(const CaptureCardDocument &document, double width);
double tagsColumnHeight(const CaptureCardDocument &document);
std::vector<Piece> pieces(const CaptureCardDocument &document, double bodySize);

CaptureCardLayout makeLayout(const CaptureCardDocument &document, double bodySize,
                             const CaptureFlexibleRenderer::Cancelled &cancelled = {});
CaptureCardLayout layout(const CaptureCardDocument &document, const CaptureFlexibleRenderer::Cancelled &cancelled = {});
CaptureCardLayout spreadVertically(CaptureCardLayout layout);

// Pen strokes, in page points with y downwards.
void strokePolyline(QPainter &painter, const std::vector<QPointF> &points, const QColor &color, double width);
void drawHighlighter(QPainter &painter, const QColor &color, const QRectF &rect);
void drawRing(QPainter &painter, const QRectF &rect);

QImage renderPage(const CaptureCardLayout &layout, int index, std::optional<double> maxPixelSize);

} // namespace tessaron::CaptureManuscriptRenderer
