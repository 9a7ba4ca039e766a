// The journal, quote and reading knowledge cards: one 540 x 810 page, the
// wrapped title, then excerpt, summary, numbered points and the user's note
// in one column, the body type shrinking in half points until it fits.

#include "cards/document/capture_card_error.h"
#include "cards/document/card_text.h"
#include "cards/layout/capture_card_layout.h"
#include "cards/layout/card_editorial.h"
#include "cards/layout/card_fonts.h"

namespace tessaron {

namespace {

CardStyledText inFont(const QString &text, const QFont &font, const QColor &color, double lineSpacing) {
    CardTextAttributes a;
    a.font = font;
    a.color = color;
    CardStyledText out(text, a);
    out.lineSpacing = lineSpacing;
    return out;
}

CaptureCardBlock makeBlock(std::shared_ptr<CardStyledText> text, QRectF frame, QRectF textFrame, CardContentKind kind,
                           qint64 number, bool highlighted) {
    CaptureCardBlock block;
    block.sourceLength = text->size();
    block.text = std::move(text);
    block.frame = frame;
    block.textFrame = textFrame;
    block.kind = kind;
    block.number = number;
    block.highlighted = highlighted;
    return block;
}

} // namespace

CaptureCardLayout CaptureCardLayout::editorialLayout(const CaptureCardDocument &d) {
    if (!d.series) throw CaptureCardError(CaptureCardError::invalid);
    const CaptureCardSeries series = *d.series;
    const bool journal = series == CaptureCardSeries::journal, quote = series == CaptureCardSeries::quote;
    const bool reading = !journal && !quote;
    const QColor ink = editorial::ink(series);

    CaptureCardLayout out;
    out.document = d;
    const QString title = d.title.isEmpty() ? seriesTitle(series) : d.title;
    const double titleWidth = journal ? 378 : 442;
    out.titleSize = quote ? 25 : cardtext::characters(title) >= 27 ? 29 : 36;
    const QFont titleFont = editorial::titleFont(out.titleSize);
    out.title = editorial::wrapTitle(title, titleFont, titleWidth);
    out.titleHeight = measuredHeight(inFont(out.title, titleFont, ink, 0), titleWidth);
    if (out.titleHeight > 180) throw CaptureCardError(CaptureCardError::invalid);

    CaptureCardPage page;
    page.bodyTop = reading   ? std::max(91 + out.titleHeight + 28, 198.0)
                   : journal ? std::max(91 + out.titleHeight + 32, 186.0)
                             : std::max(91 + out.titleHeight + 32, 155.0);
    if (!d.knowledge) {
        page.text = std::make_shared<CardStyledText>();
        out.pages.push_back(std::move(page));
        return out;
    }
    const CaptureCardKnowledge &k = *d.knowledge;
    const double pointX = journal ? 82 : 70, pointWidth = 490 - pointX;
    const QString annotation = d.annotation ? d.annotation->trimmed() : QString();
    for (double s = quote ? 15 : 17;; s -= 0.5) {
        std::vector<CaptureCardBlock> blocks;
        double y = page.bodyTop;
        if (quote && k.excerpt) {
            const QFont big = editorial::titleFont(s + 18);
            auto text =
                std::make_shared<CardStyledText>(inFont(editorial::wrapTitle(*k.excerpt, big, 440), big, ink, 7));
            const double h = measuredHeight(*text, 440);
            blocks.push_back(makeBlock(text, QRectF(38, y, 464, h + 54), QRectF(50, y + 39, 440, h),
                                       CardContentKind::quote, -1, true));
            y = blocks.back().frame.bottom() + 23;
        }
        {
            const bool large = quote && !k.excerpt;
            std::shared_ptr<CardStyledText> text;
            double p = 8;
            if (large) {
                const QFont big = editorial::titleFont(s + 18);
                text = std::make_shared<CardStyledText>(inFont(editorial::wrapTitle(k.summary, big, 440), big, ink, 7));
                p = 15;
            } else {
                text = std::make_shared<CardStyledText>(inFont(k.summary, cardfonts::system(s), ink, 4));
            }
            const double h = measuredHeight(*text, 440);
            blocks.push_back(makeBlock(text, QRectF(38, y, 464, h + 24 + 2 * p), QRectF(50, y + 24 + p, 440, h),
                                       CardContentKind::paragraph, 0, large));
            y = blocks.back().frame.bottom() + (large ? 23 : 15);
        }
        for (std::size_t i = 0; i < k.points.size(); ++i) {
            const QString &pointText = k.points[i].text;
            auto text = std::make_shared<CardStyledText>(inFont(pointText, cardfonts::system(s), ink, 4));
            const qsizetype colon = [&] {
                for (qsizetype c = 0; c < pointText.size(); ++c)
                    if (pointText[c] == u':' || pointText[c] == QChar(0xFF1A)) return c;
                return qsizetype(-1);
            }();
            if (colon >= 0 && colon <= 16)
                for (qsizetype c = 0; c <= colon; ++c)
                    text->attributes[std::size_t(c)].font = cardfonts::system(s, QFont::DemiBold);
            const double t = i == 0 ? 24 : 0;
            const double h = measuredHeight(*text, pointWidth);
            blocks.push_back(makeBlock(text, QRectF(38, y, 464, t + h + 16), QRectF(pointX, y + t + 8, pointWidth, h),
                                       CardContentKind::bullet, qint64(i + 1), false));
            y = blocks.back().frame.bottom() + 5;
        }
        if (!quote && k.excerpt) {
            auto text =
                std::make_shared<CardStyledText>(inFont(*k.excerpt, cardfonts::system(s, QFont::Medium), ink, 4));
            const double h = measuredHeight(*text, 440);
            blocks.push_back(makeBlock(text, QRectF(38, y, 464, h + 40), QRectF(50, y + 32, 440, h),
                                       CardContentKind::quote, -1, false));
            y = blocks.back().frame.bottom() + 15;
        }
        if (!annotation.isEmpty()) {
            auto text = std::make_shared<CardStyledText>(inFont(annotation, editorial::noteFont(s + 1), ink, 4));
            const double h = measuredHeight(*text, 440);
            blocks.push_back(makeBlock(text, QRectF(38, y, 464, h + 40), QRectF(50, y + 32, 440, h),
                                       CardContentKind::heading, 0, false));
            y = blocks.back().frame.bottom() + 15;
        }
        if (y <= 742) {
            page.blocks = std::move(blocks);
            break;
        }
        if (s - 0.5 < 12.5) throw CaptureCardError(CaptureCardError::knowledgeTooLong);
    }
    QStringList texts;
    for (const auto &block : page.blocks) texts << block.text->text;
    const QString joined = texts.join(QLatin1Char('\n'));
    page.text = std::make_shared<CardStyledText>(joined, CardTextAttributes{});
    page.rangeLength = joined.size();
    out.pages.push_back(std::move(page));
    return out;
}

} // namespace tessaron
