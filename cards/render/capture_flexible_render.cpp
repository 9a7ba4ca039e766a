// The flexible card page: backdrop, card surface with its shadow, header,
// key-point groups, blocks with their decorations, body area and footer.

#include "cards/document/capture_card_error.h"
#include "cards/layout/capture_flexible_renderer.h"
#include "cards/layout/card_fonts.h"
#include "cards/render/card_illustration.h"
#include "cards/render/card_paint.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <QFontMetricsF>
#include <QPainter>

namespace tessaron::CaptureFlexibleRenderer {

namespace {

using namespace cardpaint;

struct Page {
    const CaptureCardDocument &document;
    Palette colors;
    bool letter;
    bool knowledge;
    bool illustrated;
    bool brief;
    bool reading;
};

CardStyledText textItem(const Page &page, const QString &text, double size, const QColor &color,
                        Qt::Alignment alignment = Qt::AlignLeft, bool bold = false, double lineSpacing = 4) {
    CardStyledText out = styled(page.document, text, size, lineSpacing, bold);
    for (auto &a : out.attributes) a.color = color;
    out.alignment = alignment;
    return out;
}

void checkMark(QPainter &p, const Page &page, const CaptureCardBlock &block) {
    const QRectF f = block.frame, t = block.textFrame;
    fillRounded(p, QRectF(f.x() + 13, t.y() + 5, 14, 14), 7, page.colors.accent);
    const QColor glyph = resolvedPalette(page.document) == CaptureCardPalette::ink ? page.colors.card : Qt::white;
    drawText(p, textItem(page, QStringLiteral("\u2713"), 12, glyph), QRectF(f.x() + 15, t.y() + 3, 14, 20));
}

void illustration(QPainter &p, const Page &page, const CaptureCardBlock &block) {
    drawCardIllustration(p, resolvedIllustration(page.document), withOpacity(page.colors.ink, 0.7),
                         QPointF(block.frame.right() - 73, block.frame.bottom() - 68));
}

void keyPointGroups(QPainter &p, const Page &page, const std::vector<CaptureCardBlock> &blocks) {
    for (const QRectF &r : bulletGroups(blocks)) {
        const QRectF box(r.x(), r.y() + 4, r.width(), r.height() + 4);
        if (!page.letter) fillRounded(p, box, 17, withOpacity(page.colors.accent, 0.035));
        strokeRounded(p, box, 17, withOpacity(page.colors.accent, 0.18), 0.7);
        const QRectF tab(r.x() + 4, r.y() - 13, 151, 30);
        fillRounded(p, tab, 15, page.colors.card);
        if (!page.letter) fillRounded(p, tab, 15, withOpacity(page.colors.accent, 0.16));
        drawSymbol(p, QStringLiteral("book"), page.colors.ink, QRectF(r.x() + 15, r.y() - 6, 20, 20));
        drawText(p, textItem(page, L10n::capture(CaptureUIKey::card_keyPoints), 16, page.colors.ink),
                 QRectF(r.x() + 44, r.y() - 7, 109, 24));
    }
}

void decorations(QPainter &p, const Page &page, const CaptureCardBlock &block) {
    const QRectF f = block.frame;
    if (page.illustrated && block.kind == CardContentKind::paragraph) {
        fillRounded(p, f, 21, page.colors.tint);
        strokeRounded(p, f, 21, withOpacity(page.colors.accent, 0.08), 0.7);
        const QColor mark = page.letter ? page.colors.ink : withOpacity(QColor(220, 179, 102), 0.8);
        drawSymbol(p, QStringLiteral("quote.opening"), mark, QRectF(f.x() + 13, f.y() + 16, 25, 29));
        illustration(p, page, block);
        return;
    }
    if (page.brief && block.kind == CardContentKind::bullet) {
        p.fillRect(QRectF(f.x(), f.y(), f.width(), 0.7), withOpacity(page.colors.ink, 0.2));
        if (block.number == 1 && !block.continued)
            drawText(p, textItem(page, L10n::capture(CaptureUIKey::card_keyPoints), 11, page.colors.accent),
                     QRectF(f.x() + 12, f.y() + 6, f.width() - 24, 19));
        if (!block.continued)
            drawText(
                p,
                textItem(page, QStringLiteral("%1").arg(block.number, 2, 10, QLatin1Char('0')), 14, page.colors.accent),
                QRectF(f.x() + 8, block.textFrame.y() + 1, 24, 22));
        return;
    }
    if (page.illustrated && block.kind == CardContentKind::bullet) {
        checkMark(p, page, block);
        return;
    }
    if (!page.letter)
        fillRounded(p, f, page.reading ? 3 : 14,
                    block.highlighted ? page.colors.tint : withOpacity(page.colors.accent, 0.045));
    if (page.reading) p.fillRect(QRectF(f.x(), f.y() + 12, 2, f.height() - 24), withOpacity(page.colors.accent, 0.5));
    if (page.knowledge) {
        std::optional<CaptureUIKey> label;
        if (block.number == -1 && block.kind != CardContentKind::bullet)
            label = CaptureUIKey::card_sourceExcerpt;
        else if (block.kind == CardContentKind::bullet)
            label = block.number == 1 ? std::optional(CaptureUIKey::card_keyPoints) : std::nullopt;
        else if (block.kind == CardContentKind::paragraph)
            label = CaptureUIKey::card_overview;
        else
            label = CaptureUIKey::card_annotation;
        if (label)
            drawText(p, textItem(page, L10n::capture(*label), 11, page.colors.accent),
                     QRectF(f.x() + 17, f.y() + 9, f.width() - 34, 20));
    }
    if (block.kind == CardContentKind::bullet)
        checkMark(p, page, block);
    else if (block.kind == CardContentKind::paragraph && page.knowledge)
        illustration(p, page, block);
}

// The tagline centred under the word mark, shrunk until it is 90 points wide.
void brandTagline(QPainter &p, const Page &page, const QRectF &wordBox) {
    const QFont wordFont = font(page.document, false, 14);
    const QFontMetricsF wordMetrics(wordFont);
    const QString word = QStringLiteral("Tessaron");
    const QRectF wordGlyphs =
        wordMetrics.tightBoundingRect(word).translated(wordBox.left(), wordBox.top() + wordMetrics.ascent());
    const QString tagline = L10n::capture(CaptureUIKey::card_brandTagline);
    double size = 6.5;
    QFont taglineFont = font(page.document, false, size);
    QRectF bounds = QFontMetricsF(taglineFont).tightBoundingRect(tagline);
    while (bounds.width() > 90 && size - 0.25 >= 5) {
        size -= 0.25;
        taglineFont = font(page.document, false, size);
        bounds = QFontMetricsF(taglineFont).tightBoundingRect(tagline);
    }
    const QPointF baseline(wordGlyphs.center().x() - bounds.center().x(), wordGlyphs.bottom() + 2.5 - bounds.top());
    p.save();
    p.setFont(taglineFont);
    p.setPen(withOpacity(page.colors.ink, 0.5));
    p.drawText(baseline, tagline);
    p.restore();
}

} // namespace

QImage renderPage(const CaptureCardLayout &layout, int index, std::optional<double> maxPixelSize) {
    const CaptureCardDocument &d = layout.document;
    if (d.isManuscript()) return CaptureCardLayout::renderManuscriptPage(layout, index, maxPixelSize);
    if (index < 0 || index >= int(layout.pages.size())) throw CaptureCardError(CaptureCardError::image);
    const QSizeF canvas = layout.canvasSize ? *layout.canvasSize : QSizeF(d.canvasSize());
    const Metrics m = metrics(d, canvas);
    QImage image = CaptureCardLayout::makeBitmap(m.canvasWidth, m.canvasHeight, maxPixelSize);
    const double W = m.width, H = m.height;
    const CaptureCardPalette paletteName = resolvedPalette(d);
    const Page page{d,
                    palette(paletteName),
                    paletteName == CaptureCardPalette::letter,
                    d.mode == CaptureCardMode::knowledge,
                    d.mode == CaptureCardMode::knowledge && isIllustratedFamily(d.series),
                    d.isBrief(),
                    d.series == CaptureCardSeries::reading};
    const Palette &c = page.colors;
    const CaptureCardPage &content = layout.pages[std::size_t(index)];

    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    p.scale(image.width() / W, image.height() / H);

    p.fillRect(QRectF(0, 0, W, H), c.page);
    const QRectF cardRect(15, 15, W - 30, H - 30);
    const double cardRadius = page.reading ? 10 : 28;
    if (!page.letter) dropShadow(p, cardRect, cardRadius, QColor(0, 0, 0, 33), 12, QPointF(0, 4));
    fillRounded(p, cardRect, cardRadius, c.card);

    if (!page.letter) {
        const bool darkPill = paletteName == CaptureCardPalette::paper && page.illustrated;
        fillRounded(p, QRectF(43, 35, 142, 32), 16, darkPill ? QColor(64, 65, 61) : c.accent);
    }
    const QColor labelColor = page.letter ? c.ink : paletteName == CaptureCardPalette::ink ? c.card : QColor(Qt::white);
    if (page.knowledge) {
        drawSymbol(p, QStringLiteral("lightbulb.fill"), labelColor, QRectF(54, 42, 15, 19));
        drawText(p, textItem(page, L10n::capture(CaptureUIKey::card_knowledgeMode), 16, labelColor),
                 QRectF(78, 41, 103, 25));
    } else {
        const CaptureUIKey key =
            d.mode == CaptureCardMode::image ? CaptureUIKey::card_imageMode : CaptureUIKey::card_textMode;
        drawText(p, textItem(page, L10n::capture(key), 16, labelColor), QRectF(57, 41, 120, 25));
    }
    if (d.showsDate.value_or(true))
        drawText(p, textItem(page, cardDateText(d), 13, withOpacity(c.ink, 0.65), Qt::AlignRight),
                 QRectF(W - 162, 43, 120, 22));
    drawText(p, textItem(page, layout.title, layout.titleSize, c.ink, Qt::AlignLeft, true, 1),
             QRectF(45, 88, W - 90, layout.titleHeight + 3));
    fillRounded(p, QRectF(45, layout.titleHeight + 97, std::min(0.4 * W, 220.0), 3), 1.5, withOpacity(c.accent, 0.5));

    if (page.illustrated) keyPointGroups(p, page, content.blocks);
    for (const CaptureCardBlock &block : content.blocks) {
        decorations(p, page, block);
        drawText(p, *block.text, block.textFrame);
    }

    const FooterMetrics footer = footerMetrics(d, W);
    const double F = footer.height;
    if (d.mode == CaptureCardMode::image && d.sourcePNG) {
        const QImage source = CaptureCardLayout::decodeImage(*d.sourcePNG, maxPixelSize);
        const QRectF box(42, content.bodyTop, W - 84, H - F - content.bodyTop);
        const double s = std::min(box.width() / source.width(), box.height() / source.height());
        const QSizeF drawn(source.width() * s, source.height() * s);
        p.drawImage(QRectF(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2, drawn.width(),
                           drawn.height()),
                    source);
    } else if (page.knowledge && !d.knowledge) {
        drawText(p, textItem(page, L10n::capture(CaptureUIKey::card_knowledgeEmpty), 19, withOpacity(c.ink, 0.55)),
                 QRectF(44, content.bodyTop, W - 88, H - F - content.bodyTop));
    }

    const double footerTop = H - F;
    QString tags;
    if (d.knowledge) {
        QStringList marked;
        for (const QString &tag : d.knowledge->tags) marked << QLatin1Char('#') + tag;
        tags = marked.join(QStringLiteral("  "));
    }
    const CardStyledText tagLine = textItem(page, tags, 10, withOpacity(c.ink, 0.6));
    const double t = measuredHeight(tagLine, W - 88);
    drawText(p, tagLine, QRectF(44, footerTop + 17, W - 88, t));
    drawText(p, textItem(page, d.footer, 9, withOpacity(c.ink, 0.6)),
             QRectF(44, footerTop + 24 + t, W - 205, F - 56 - t));
    const QRectF wordBox(W - 126, H - 55, 90, 23);
    drawText(p, textItem(page, QStringLiteral("Tessaron"), 14, withOpacity(c.ink, 0.65)), wordBox);
    brandTagline(p, page, wordBox);
    if (layout.pages.size() >= 2)
        drawText(p,
                 textItem(page,
                          QStringLiteral("%1 / %2")
                              .arg(index + 1, 2, 10, QLatin1Char('0'))
                              .arg(int(layout.pages.size()), 2, 10, QLatin1Char('0')),
                          10, c.accent),
                 QRectF(W - 120, H - 78, 90, 20));
    p.end();
    return image;
}

} // namespace tessaron::CaptureFlexibleRenderer
