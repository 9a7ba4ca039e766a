#pragma once

// The flexible card design: one or two columns on any page size, the brief
// and illustrated knowledge cards, and every card with a look of its own
// (typeface, illustration, format or palette). Layout is in points on a page
// 540 or 800 points wide; drawing scales to the canvas. Pure; any thread.

#include "cards/layout/capture_card_layout.h"

#include <QColor>

#include <functional>
#include <optional>
#include <vector>

namespace tessaron::CaptureFlexibleRenderer {

struct Metrics {
    double canvasWidth = 0;
    double canvasHeight = 0;
    double width = 0;
    double height = 0;
    int columns = 1;
};

struct Palette {
    QColor page, card, accent, tint, ink;
};

struct Piece {
    QString text;
    CardContentKind kind = CardContentKind::paragraph;
    qint64 number = 0;
    std::optional<CardStyledText> source;
    bool startsPage = false;
};

struct FooterMetrics {
    double height = 0;
    double textHeight = 0;
};

Metrics metrics(const CaptureCardDocument &document, std::optional<QSizeF> canvasSize = std::nullopt);
Palette palette(CaptureCardPalette palette);
QFont font(const CaptureCardDocument &document, bool bold, double size);
FooterMetrics footerMetrics(const CaptureCardDocument &document, double width);
std::vector<QRectF> bulletGroups(const std::vector<CaptureCardBlock> &blocks);
std::vector<Piece> pieces(const CaptureCardDocument &document);

// Text in the card's font and ink with a line spacing.
CardStyledText styled(const CaptureCardDocument &document, const QString &text, double size, double lineSpacing,
                      bool bold = false);

using Cancelled = std::function<bool()>;

// One pass. Throws CaptureCardError (invalid, typographyOverflow,
// invalidSize, pageLimit, image) or AICancelledError.
CaptureCardLayout makeLayout(const CaptureCardDocument &document, bool compact,
                             const std::optional<std::vector<Piece>> &pieces, double bodySize, double firstPageReserve,
                             const Cancelled &cancelled = {});
// The entry: the size search, the pinned summary and the vertical spread.
CaptureCardLayout layout(const CaptureCardDocument &document, const Cancelled &cancelled = {});
std::optional<CaptureCardLayout> pinnedSummaryLayout(const CaptureCardDocument &document,
                                                     const Cancelled &cancelled = {});
CaptureCardLayout spreadVertically(CaptureCardLayout layout, const CaptureCardDocument &document);

// Throws CaptureCardError::image for a page outside the layout or a bitmap
// that cannot be made.
QImage renderPage(const CaptureCardLayout &layout, int index, std::optional<double> maxPixelSize);

} // namespace tessaron::CaptureFlexibleRenderer
