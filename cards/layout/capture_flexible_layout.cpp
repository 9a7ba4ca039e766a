#include "ai/ai_errors.h"
#include "cards/document/capture_card_error.h"
#include "cards/layout/capture_card_content.h"
#include "cards/layout/capture_flexible_renderer.h"
#include "cards/layout/capture_manuscript_renderer.h"
#include "cards/layout/card_fonts.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <QBuffer>
#include <QImageReader>

#include <cmath>

namespace tessaron::CaptureFlexibleRenderer {

namespace {

QColor hex(unsigned rgb) {
    return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF));
}

void check(const Cancelled &cancelled) {
    if (cancelled && cancelled()) throw AICancelledError();
}

bool isKnowledge(const CaptureCardDocument &d) {
    return d.mode == CaptureCardMode::knowledge;
}

bool isIllustratedKnowledge(const CaptureCardDocument &d) {
    return isKnowledge(d) && isIllustratedFamily(d.series);
}

// Trailing white space takes no height, as in the other card drawings.
void collapseTrailingSpace(CardStyledText &text) {
    qsizetype end = text.size();
    while (end > 0 && text.text[end - 1].isSpace()) --end;
    for (qsizetype i = end; i < text.size(); ++i) text.attributes[std::size_t(i)].collapsed = true;
}

QString titleText(const CaptureCardDocument &d) {
    return d.title.isEmpty() ? L10n::capture(CaptureUIKey::card_knowledgeMode) : d.title;
}

struct Spacing {
    double titleGap, lineSpacing, bulletGap, otherGap, runExtra, paragraphPadding;
};

Spacing spacing(bool compact) {
    return compact ? Spacing{20, 2, 3, 8, 8, 12} : Spacing{25, 4, 6, 12, 10, 16};
}

QSizeF imagePixelSize(const CaptureCardDocument &d) {
    if (!d.sourcePNG) throw CaptureCardError(CaptureCardError::image);
    QBuffer buffer;
    buffer.setData(*d.sourcePNG);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0) throw CaptureCardError(CaptureCardError::image);
    return QSizeF(size);
}

} // namespace

Metrics metrics(const CaptureCardDocument &d, std::optional<QSizeF> canvasSize) {
    const QSizeF size = canvasSize ? *canvasSize : QSizeF(d.canvasSize());
    Metrics m;
    m.canvasWidth = size.width();
    m.canvasHeight = size.height();
    if (size.width() / size.height() >= 1.3 && d.format != CaptureCardFormat::long_) {
        m.width = 800;
        m.columns = d.mode == CaptureCardMode::image ? 1 : 2;
    } else {
        m.width = 540;
        m.columns = 1;
    }
    m.height = size.height() / size.width() * m.width;
    return m;
}

Palette palette(CaptureCardPalette p) {
    switch (p) {
    case CaptureCardPalette::paper:
        return {hex(0xF2EEE8), hex(0xFFFCF7), hex(0x4C89CB), hex(0xFBF0DA), hex(0x343936)};
    case CaptureCardPalette::letter:
        return {hex(0xFFFFFF), hex(0xFFFFFF), hex(0x000000), hex(0xFFFFFF), hex(0x000000)};
    case CaptureCardPalette::mint:
        return {hex(0xDDF2E7), hex(0xF8FFF9), hex(0x298565), hex(0xE7F5CD), hex(0x234D40)};
    case CaptureCardPalette::sky:
        return {hex(0xDDF0FF), hex(0xF8FCFF), hex(0x337DBB), hex(0xFFF2D4), hex(0x263F55)};
    case CaptureCardPalette::rose:
        return {hex(0xFFE2EB), hex(0xFFF9FB), hex(0xB74F78), hex(0xFFEBDE), hex(0x513D47)};
    case CaptureCardPalette::lavender:
        return {hex(0xEDE3FF), hex(0xFCFAFF), hex(0x8458B4), hex(0xF4E8FD), hex(0x463859)};
    case CaptureCardPalette::apricot:
        return {hex(0xFFECC5), hex(0xFFFCF3), hex(0xAE7416), hex(0xFFEDCE), hex(0x554126)};
    case CaptureCardPalette::lemon:
        return {hex(0xF5EDAA), hex(0xFFFFF5), hex(0x687B25), hex(0xF5F1C6), hex(0x42462A)};
    case CaptureCardPalette::coral:
        return {hex(0xFFD8CB), hex(0xFFFAF5), hex(0xC35B46), hex(0xFFE6D6), hex(0x573B35)};
    case CaptureCardPalette::ocean:
        return {hex(0xCEF0EF), hex(0xF5FFFE), hex(0x237F92), hex(0xDFF3ED), hex(0x22484F)};
    case CaptureCardPalette::ink:
        return {hex(0x20262C), hex(0x2C343B), hex(0x9FD8CC), hex(0x3A4A4C), hex(0xF1F4F7)};
    }
    return palette(CaptureCardPalette::paper);
}

QFont font(const CaptureCardDocument &d, bool bold, double size) {
    if (auto own = cardfonts::documentFont(d, size, bold)) return *own;
    if (d.isBrief()) return cardfonts::system(size, bold ? QFont::DemiBold : QFont::Normal);
    if (d.series && (*d.series == CaptureCardSeries::journal || isIllustratedFamily(d.series)))
        return cardfonts::kai(size);
    if (!bold) return cardfonts::system(size);
    if (d.series == CaptureCardSeries::reading || d.style == CaptureCardStyle::linen) return cardfonts::songBold(size);
    return cardfonts::system(size, QFont::Bold);
}

CardStyledText styled(const CaptureCardDocument &d, const QString &text, double size, double lineSpacing, bool bold) {
    CardTextAttributes a;
    a.font = font(d, bold, size);
    a.color = palette(resolvedPalette(d)).ink;
    CardStyledText out(text, a);
    out.lineSpacing = lineSpacing;
    return out;
}

FooterMetrics footerMetrics(const CaptureCardDocument &d, double width) {
    if (d.isManuscript()) return CaptureManuscriptRenderer::footerMetrics(d, width);
    QString tags;
    if (d.knowledge) {
        QStringList marked;
        for (const QString &tag : d.knowledge->tags) marked << QLatin1Char('#') + tag;
        tags = marked.join(QStringLiteral("  "));
    }
    const double tagsHeight = measuredHeight(styled(d, tags, 10, 4), width - 88);
    const double textHeight = measuredHeight(styled(d, d.footer, 9, 4), width - 205);
    // The drawing puts 7 points between the tag line and the footer text;
    // the band counts them too, so the footer text is never cut.
    return {std::max(78.0, tagsHeight + textHeight + 56), textHeight};
}

std::vector<QRectF> bulletGroups(const std::vector<CaptureCardBlock> &blocks) {
    std::vector<QRectF> out;
    bool previousBullet = false;
    for (const CaptureCardBlock &block : blocks) {
        if (block.kind == CardContentKind::bullet) {
            if (previousBullet && !out.empty() && out.back().left() == block.frame.left())
                out.back() = out.back().united(block.frame);
            else
                out.push_back(block.frame);
            previousBullet = true;
        } else {
            previousBullet = false;
        }
    }
    return out;
}

std::vector<Piece> pieces(const CaptureCardDocument &d) {
    std::vector<Piece> out;
    if (d.mode == CaptureCardMode::image) return out;
    if (isKnowledge(d)) {
        if (!d.knowledge) return out;
        const CaptureCardKnowledge &k = *d.knowledge;
        if (k.excerpt && (d.series == CaptureCardSeries::quote || d.series == CaptureCardSeries::reading))
            out.push_back({*k.excerpt, CardContentKind::quote, -1, std::nullopt, false});
        if (d.isBrief()) out.push_back({k.summary, CardContentKind::paragraph, 0, std::nullopt, false});
        qint64 n = 0;
        for (const auto &point : k.points)
            out.push_back({point.text, CardContentKind::bullet, ++n, std::nullopt, false});
        if (!d.isBrief()) out.push_back({k.summary, CardContentKind::paragraph, 0, std::nullopt, false});
        if (d.annotation && !d.annotation->trimmed().isEmpty())
            out.push_back({*d.annotation, CardContentKind::heading, 0, std::nullopt, false});
        return out;
    }
    QStringList sections;
    if (d.literalText.value_or(false)) {
        sections << d.body;
    } else {
        QString body = d.body;
        body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        sections = body.split(QStringLiteral("\n---\n"));
    }
    for (qsizetype s = 0; s < sections.size(); ++s) {
        const CardStyledText text = CaptureCardLayout::styledBody(sections[s], d);
        qint64 count = 0;
        for (const auto &segment : CaptureCardContent::sentences(text)) {
            CardStyledText part = text.mid(segment.location, segment.length);
            if (segment.kind == CardContentKind::bullet && part.text.startsWith(QStringLiteral("\u2022  ")))
                part = part.mid(3, part.size());
            // A sentence cut from the middle of a line starts at its first word.
            if (segment.kind == CardContentKind::paragraph) {
                qsizetype lead = 0;
                while (lead < part.size() && (part.text[lead] == u' ' || part.text[lead] == u'\t')) ++lead;
                if (lead > 0 && lead < part.size()) part = part.mid(lead, part.size() - lead);
            }
            ++count;
            out.push_back({part.text, segment.kind, count, part, s > 0 && count == 1});
        }
    }
    return out;
}

CaptureCardLayout makeLayout(const CaptureCardDocument &d, bool compact,
                             const std::optional<std::vector<Piece>> &givenPieces, double bodySize,
                             double firstPageReserve, const Cancelled &cancelled) {
    const Spacing sp = spacing(compact);
    const bool knowledge = isKnowledge(d);
    const bool illustrated = isIllustratedKnowledge(d);
    const bool hasIllustration = resolvedIllustration(d) != CaptureCardIllustration::none;

    const QSizeF canvas = d.format == CaptureCardFormat::long_ ? QSizeF(1080, 8000) : QSizeF(d.canvasSize());
    const Metrics m = metrics(d, canvas);
    const double W = m.width, H = m.height;
    const int C = m.columns;

    const QString title = titleText(d);
    double titleSize = d.titleFontSize ? *d.titleFontSize
                       : d.isBrief()   ? (C == 2 ? 32 : 34)
                       : C == 2        ? 32
                       : illustrated   ? (compact ? 32 : 38)
                                       : 42;
    const double titleLimit = std::min(0.28 * H, 150.0);
    double titleHeight = 0;
    for (;;) {
        titleHeight = measuredHeight(styled(d, title, titleSize, 1, true), W - 90);
        if (titleHeight <= titleLimit) break;
        if (d.titleFontSize) throw CaptureCardError(CaptureCardError::typographyOverflow);
        if (titleSize - 1 < 22) throw CaptureCardError(CaptureCardError::invalid);
        titleSize -= 1;
    }

    double bodyTop = 94 + titleHeight + sp.titleGap;
    if (illustrated && W < H && H >= 600) bodyTop = std::max(bodyTop, 133 + titleHeight);
    const FooterMetrics footer = footerMetrics(d, W);
    const double contentBottom = H - footer.height;
    if (contentBottom - bodyTop < 75) throw CaptureCardError(CaptureCardError::invalidSize);
    const double bodyWidth = W - 84;
    const double columnWidth = (bodyWidth - (C - 1) * 22) / C;
    auto columnX = [&](int k) { return 42 + k * (columnWidth + 22); };

    CaptureCardLayout result;
    result.document = d;
    std::vector<CaptureCardBlock> pending;
    int column = 0;
    double y = bodyTop, deepest = bodyTop;

    auto closePage = [&] {
        CaptureCardPage page;
        QStringList texts;
        for (const auto &block : pending) texts << block.text->text;
        const QString joined = texts.join(QLatin1Char('\n'));
        page.text = std::make_shared<CardStyledText>(joined, CardTextAttributes{});
        page.rangeStart = 0;
        page.rangeLength = joined.size();
        page.bodyTop = bodyTop;
        page.blocks = std::move(pending);
        result.pages.push_back(std::move(page));
        if (result.pages.size() > std::size_t(CaptureCardLayout::kMaxPages))
            throw CaptureCardError(CaptureCardError::pageLimit);
        pending.clear();
        column = 0;
        y = bodyTop;
    };
    auto advance = [&] {
        column += 1;
        if (column < C)
            y = bodyTop;
        else
            closePage();
    };

    const std::vector<Piece> list = givenPieces ? *givenPieces : pieces(d);
    for (const Piece &piece : list) {
        check(cancelled);
        if (piece.startsPage && !pending.empty()) closePage();
        if (illustrated && piece.kind != CardContentKind::bullet && !pending.empty() &&
            pending.back().kind == CardContentKind::bullet)
            y += sp.runExtra;

        const double baseSize = d.bodyFontSize                    ? *d.bodyFontSize
                                : d.mode == CaptureCardMode::text ? d.fontSize
                                : C == 2                          ? std::min(bodySize, 17.0)
                                                                  : bodySize;
        const double size =
            !d.bodyFontSize && piece.number == -1 && d.series == CaptureCardSeries::quote ? 27 : baseSize;
        CardStyledText text = styled(d, piece.text, size, sp.lineSpacing);
        if (piece.source && piece.source->size() == text.size()) {
            const QFont boldFont = font(d, true, baseSize);
            for (qsizetype i = 0; i < text.size(); ++i) {
                auto &a = text.attributes[std::size_t(i)];
                if (piece.kind == CardContentKind::heading)
                    a.font = boldFont;
                else if (piece.kind == CardContentKind::code)
                    a.font = cardfonts::monospaced(baseSize);
                else if (piece.source->attributes[std::size_t(i)].font.weight() >= QFont::DemiBold)
                    a.font = boldFont;
            }
        }
        collapseTrailingSpace(text);
        if (text.isEmpty()) continue;

        const bool paragraphWithArt = knowledge && piece.kind == CardContentKind::paragraph && hasIllustration;
        const double right = paragraphWithArt ? 88 : 17;
        const double minHeight = paragraphWithArt ? 92 : 0;

        qsizetype offset = 0;
        while (offset < text.size()) {
            check(cancelled);
            const double x = columnX(column);
            double left = 17, top = 12, bottom = 12;
            const bool startsRun = pending.empty() || pending.back().kind != CardContentKind::bullet ||
                                   pending.back().frame.left() != x || y == bodyTop;
            if (!knowledge) {
                if (piece.kind == CardContentKind::bullet) left = 35, top = 6, bottom = 6;
            } else if (!illustrated) {
                if (piece.kind == CardContentKind::bullet)
                    left = 35, top = startsRun ? 29 : 6, bottom = 6;
                else
                    left = 17, top = 29, bottom = 12;
            } else if (piece.kind == CardContentKind::bullet) {
                left = 35, top = startsRun ? 25 : sp.lineSpacing, bottom = sp.lineSpacing;
            } else if (piece.kind == CardContentKind::paragraph) {
                left = 48, top = sp.paragraphPadding, bottom = sp.paragraphPadding;
            } else {
                left = 17, top = 29, bottom = 6;
            }
            const double textWidth = columnWidth - left - right;
            const CardStyledText remaining = text.mid(offset, text.size() - offset);
            const CardTextMeasure measure(remaining, textWidth);
            const double needed = std::max(minHeight, measure.measuredHeight() + top + bottom);
            const double available = contentBottom - y - (result.pages.empty() ? firstPageReserve : 0);
            double allotted;
            if (needed <= available) {
                allotted = needed;
            } else if (y > bodyTop || (result.pages.empty() && firstPageReserve > 0)) {
                advance();
                continue;
            } else {
                allotted = available;
            }
            const qsizetype n = measure.visibleCount(allotted - top - bottom);
            if (n <= 0) throw CaptureCardError(CaptureCardError::invalidSize);
            CaptureCardBlock block;
            block.sourceStart = offset;
            block.sourceLength = n;
            auto shown = std::make_shared<CardStyledText>(remaining.mid(0, n));
            const double height =
                std::min(allotted, std::max(minHeight, measuredHeight(*shown, textWidth) + top + bottom));
            block.text = std::move(shown);
            block.frame = QRectF(x, y, columnWidth, height);
            block.textFrame = QRectF(x + left, y + top, textWidth, height - top - bottom);
            block.kind = piece.kind;
            block.number = piece.number;
            block.highlighted = piece.kind == CardContentKind::paragraph || piece.kind == CardContentKind::quote;
            block.continued = offset > 0;
            pending.push_back(std::move(block));
            y += height + (piece.kind == CardContentKind::bullet ? sp.bulletGap : sp.otherGap);
            deepest = std::max(deepest, y);
            offset += n;
            if (offset < text.size()) advance();
        }
    }
    if (!pending.empty() || result.pages.empty()) closePage();

    double contentEnd = deepest;
    if (d.mode == CaptureCardMode::image) {
        const QSizeF pixels = imagePixelSize(d);
        contentEnd = std::min((W - 84) * pixels.height() / pixels.width() + bodyTop, contentBottom);
    } else if (knowledge && !d.knowledge) {
        contentEnd =
            bodyTop + 12 + measuredHeight(styled(d, L10n::capture(CaptureUIKey::card_knowledgeEmpty), 19, 4), W - 88);
    }
    QSizeF canvasSize = canvas;
    if (d.format == CaptureCardFormat::long_)
        canvasSize.setHeight(std::min(2 * (footer.height + std::ceil(std::max(contentEnd, bodyTop + 100))), 8000.0));

    result.title = title;
    result.titleSize = titleSize;
    result.titleHeight = titleHeight;
    result.canvasSize = canvasSize;
    return result;
}

std::optional<CaptureCardLayout> pinnedSummaryLayout(const CaptureCardDocument &d, const Cancelled &cancelled) {
    CaptureCardDocument copy = d;
    if (copy.knowledge) {
        copy.knowledge->points.clear();
        copy.knowledge->excerpt.reset();
    }
    copy.annotation.reset();
    const CaptureCardLayout summary = makeLayout(copy, true, std::nullopt, 16, 0, cancelled);
    if (summary.pages.size() != 1 || summary.pages.front().blocks.empty()) return std::nullopt;
    const auto &summaryBlocks = summary.pages.front().blocks;
    const double span = summaryBlocks.back().frame.bottom() - summaryBlocks.front().frame.top();
    const double reserve = span + 20;
    const Metrics m = metrics(d);
    const double contentBottom = m.height - footerMetrics(d, m.width).height;
    if (contentBottom - summary.pages.front().bodyTop <= reserve) return std::nullopt;

    std::vector<Piece> rest;
    for (Piece &piece : pieces(d))
        if (piece.kind != CardContentKind::paragraph) rest.push_back(std::move(piece));
    CaptureCardLayout out = makeLayout(d, true, rest, 16, reserve, cancelled);
    const double shift = contentBottom - summaryBlocks.back().frame.bottom();
    CaptureCardPage &first = out.pages.front();
    for (CaptureCardBlock block : summaryBlocks) {
        block.frame.translate(0, shift);
        block.textFrame.translate(0, shift);
        first.blocks.push_back(block);
    }
    QStringList texts;
    for (const auto &block : first.blocks) texts << block.text->text;
    const QString joined = texts.join(QLatin1Char('\n'));
    first.text = std::make_shared<CardStyledText>(joined, CardTextAttributes{});
    first.rangeStart = 0;
    first.rangeLength = joined.size();
    out.document = d;
    return out;
}

CaptureCardLayout spreadVertically(CaptureCardLayout layout, const CaptureCardDocument &d) {
    if (!isIllustratedKnowledge(d) || d.format == CaptureCardFormat::long_) return layout;
    const Metrics m = layout.canvasSize ? metrics(d, layout.canvasSize) : metrics(d);
    if (m.height <= m.width || layout.pages.size() != 1) return layout;
    CaptureCardPage &page = layout.pages.front();
    if (page.blocks.empty() || page.blocks.front().kind != CardContentKind::bullet) return layout;

    const double footer = footerMetrics(d, m.width).height;
    const double freeHeight = std::max(0.0, m.height - footer - page.blocks.back().frame.bottom() - 8);
    const std::size_t count = page.blocks.size();
    std::vector<double> minimum(count), wish(count);
    for (std::size_t i = 0; i < count; ++i) {
        const CaptureCardBlock &block = page.blocks[i];
        double g, target;
        if (i == 0) {
            g = block.frame.top() - 13 - (layout.titleHeight + 100);
            minimum[i] = std::max(0.0, 20 - g);
            target = 28;
        } else {
            const CaptureCardBlock &previous = page.blocks[i - 1];
            g = block.frame.top() - previous.frame.bottom();
            const bool bothBullets = block.kind == CardContentKind::bullet && previous.kind == CardContentKind::bullet;
            const bool afterBullet = previous.kind == CardContentKind::bullet;
            if (bothBullets) {
                minimum[i] = 0;
                target = 9;
            } else {
                minimum[i] = std::max(0.0, (afterBullet ? 16 : 12) - g);
                target = afterBullet ? 22 : 20;
            }
        }
        wish[i] = std::max(0.0, target - g);
    }
    double sumMinimum = 0;
    for (double v : minimum) sumMinimum += v;
    const double f1 = sumMinimum > 0 ? std::min(1.0, freeHeight / sumMinimum) : 0;
    std::vector<double> granted(count), remainder(count);
    double sumGranted = 0, sumRemainder = 0;
    for (std::size_t i = 0; i < count; ++i) {
        granted[i] = minimum[i] * f1;
        remainder[i] = std::max(0.0, wish[i] - granted[i]);
        sumGranted += granted[i];
        sumRemainder += remainder[i];
    }
    const double f2 = sumRemainder > 0 ? std::min(1.0, (freeHeight - sumGranted) / sumRemainder) : 0;
    double shift = 0;
    for (std::size_t i = 0; i < count; ++i) {
        shift += granted[i] + remainder[i] * f2;
        page.blocks[i].frame.translate(0, shift);
        page.blocks[i].textFrame.translate(0, shift);
    }
    page.bodyTop = page.blocks.front().frame.top();
    return layout;
}

CaptureCardLayout layout(const CaptureCardDocument &d, const Cancelled &cancelled) {
    if (d.isManuscript()) return CaptureCardLayout::manuscriptLayout(d, cancelled);
    if (hasCustomTypography(d))
        return spreadVertically(makeLayout(d, false, std::nullopt, d.bodyFontSize.value_or(19), 0, cancelled), d);
    if (!isKnowledge(d)) return spreadVertically(makeLayout(d, false, std::nullopt, 19, 0, cancelled), d);

    // A size whose pass needs more than twenty pages gives way to the next
    // smaller one rather than ending the search.
    std::optional<CaptureCardLayout> best;
    auto consider = [&](bool compact, double size) {
        if (best && best->pages.size() < 2) return;
        try {
            CaptureCardLayout candidate = makeLayout(d, compact, std::nullopt, size, 0, cancelled);
            if (!best || candidate.pages.size() < best->pages.size()) best = std::move(candidate);
        } catch (const CaptureCardError &error) {
            if (error.kind() != CaptureCardError::pageLimit) throw;
        }
    };
    for (double size : {19.0, 18.0, 17.0, 16.0}) consider(false, size);
    if (isIllustratedFamily(d.series)) {
        for (double size : {18.0, 17.0, 16.0}) consider(true, size);
        if (best && best->pages.size() >= 2 && metrics(d).columns == 1 && d.format != CaptureCardFormat::long_)
            if (auto pinned = pinnedSummaryLayout(d, cancelled)) return std::move(*pinned);
    }
    if (!best) throw CaptureCardError(CaptureCardError::pageLimit);
    return spreadVertically(std::move(*best), d);
}

} // namespace tessaron::CaptureFlexibleRenderer
