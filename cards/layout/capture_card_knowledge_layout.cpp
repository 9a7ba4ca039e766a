// Knowledge cards that the flexible design does not take: the editorial
// series go to their own design, a card without a series is the classic
// knowledge card, one 540 x 720 page of points and a boxed summary.

#include "ai/ai_errors.h"
#include "cards/document/capture_card_error.h"
#include "cards/document/card_text.h"
#include "cards/layout/capture_card_layout.h"
#include "cards/layout/capture_flexible_renderer.h"
#include "cards/layout/capture_manuscript_renderer.h"
#include "cards/layout/card_fonts.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

namespace tessaron {

namespace {

CardStyledText knowledgeText(const QString &text, double size, const CaptureCardDocument &d) {
    CardTextAttributes a;
    a.font = cardfonts::system(size);
    a.color = cardfonts::ink(d.style);
    CardStyledText out(text, a);
    out.lineSpacing = 4;
    // A short label ending in a colon leads the point in semibold.
    qsizetype colon = -1;
    for (qsizetype i = 0; i < text.size(); ++i)
        if (text[i] == u':' || text[i] == QChar(0xFF1A)) {
            colon = i;
            break;
        }
    if (colon >= 0 && cardtext::characters(text.left(colon)) <= 16)
        for (qsizetype i = 0; i <= colon; ++i)
            out.attributes[std::size_t(i)].font = cardfonts::system(size, QFont::DemiBold);
    return out;
}

} // namespace

QFont knowledgeTitleFont(CaptureCardStyle style, double size) {
    // The bundled Kai face stands in for the Kaiti faces of the linen style.
    if (style == CaptureCardStyle::linen) return cardfonts::kai(size);
    return cardfonts::system(size, QFont::Bold);
}

CaptureCardLayout CaptureCardLayout::knowledgeLayout(const CaptureCardDocument &d,
                                                     const std::function<bool()> &cancelled) {
    if (d.mode == CaptureCardMode::knowledge && d.series) {
        if (isIllustratedFamily(d.series)) return CaptureFlexibleRenderer::layout(d, cancelled);
        return editorialLayout(d);
    }
    CaptureCardLayout out;
    out.document = d;
    out.title = d.title.isEmpty() ? L10n::capture(CaptureUIKey::card_knowledgeMode) : d.title;
    out.titleSize = cardtext::characters(out.title) >= 25 ? 25 : 31;
    CardTextAttributes titleAttributes;
    titleAttributes.font = knowledgeTitleFont(d.style, out.titleSize);
    out.titleHeight = measuredHeight(CardStyledText(out.title, titleAttributes), 446);
    if (out.titleHeight > 164) throw CaptureCardError(CaptureCardError::invalid);

    CaptureCardPage page;
    // The points' tab (28 above the first point) starts under the title's
    // curve (down to 92 below the title's top line), not across it.
    page.bodyTop = std::max(79 + out.titleHeight + 43, 160.0);
    if (!d.knowledge) {
        page.text = std::make_shared<CardStyledText>();
        out.pages.push_back(std::move(page));
        return out;
    }
    const CaptureCardKnowledge &k = *d.knowledge;
    for (double size = std::min(d.fontSize, 17.0);; size -= 0.5) {
        if (cancelled && cancelled()) throw AICancelledError();
        std::vector<CaptureCardBlock> blocks;
        double y = page.bodyTop;
        qint64 number = 0;
        for (const auto &point : k.points) {
            auto text = std::make_shared<CardStyledText>(knowledgeText(point.text, size, d));
            const double h = measuredHeight(*text, 420);
            CaptureCardBlock block;
            block.sourceLength = point.text.size();
            block.text = text;
            block.frame = QRectF(34, y, 472, h + 16);
            block.textFrame = QRectF(68, y + 8, 420, h);
            block.kind = CardContentKind::bullet;
            block.number = ++number;
            blocks.push_back(block);
            y = block.frame.bottom() + 5;
        }
        y += 17;
        CardStyledText summary = knowledgeText(k.summary, size, d);
        for (auto &a : summary.attributes) a.font = cardfonts::system(size);
        const double h = measuredHeight(summary, 362);
        CaptureCardBlock block;
        block.sourceLength = k.summary.size();
        block.text = std::make_shared<CardStyledText>(summary);
        block.frame = QRectF(34, y, 472, h + 34);
        block.textFrame = QRectF(67, y + 17, 362, h);
        block.kind = CardContentKind::paragraph;
        blocks.push_back(block);
        if (block.frame.bottom() <= 645) {
            page.blocks = std::move(blocks);
            break;
        }
        if (size - 0.5 < 13) throw CaptureCardError(CaptureCardError::knowledgeTooLong);
    }
    QStringList texts{k.summary};
    for (const auto &point : k.points) texts << point.text;
    const QString joined = texts.join(QLatin1Char('\n'));
    page.text = std::make_shared<CardStyledText>(joined, CardTextAttributes{});
    page.rangeLength = joined.size();
    out.pages.push_back(std::move(page));
    return out;
}

CaptureCardLayout CaptureCardLayout::manuscriptLayout(const CaptureCardDocument &document,
                                                      const std::function<bool()> &cancelled) {
    return CaptureManuscriptRenderer::layout(document, cancelled);
}

QImage CaptureCardLayout::renderManuscriptPage(const CaptureCardLayout &layout, int index,
                                               std::optional<double> maxPixelSize) {
    return CaptureManuscriptRenderer::renderPage(layout, index, maxPixelSize);
}

} // namespace tessaron
