#include "ai/ai_errors.h"
#include "cards/document/capture_card_error.h"
#include "cards/layout/capture_manuscript_renderer.h"
#include "cards/layout/card_fonts.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <cmath>

namespace tessaron::CaptureManuscriptRenderer {

QColor ink() {
    return {39, 39, 34};
}
QColor blue() {
    return {65, 109, 177};
}
QColor red() {
    return {201, 94, 73};
}
QColor yellow() {
    return {255, 207, 66};
}

QFont font(const CaptureCardDocument &d, bool bold, double size) {
    if (auto own = cardfonts::documentFont(d, size, bold)) return *own;
    return cardfonts::kai(size);
}

CardStyledText styled(const CaptureCardDocument &d, const QString &text, double size, const QColor &color, bool bold,
                      double lineSpacing) {
    CardTextAttributes a;
    a.font = font(d, bold, size);
    a.color = color;
    CardStyledText out(text, a);
    out.lineSpacing = lineSpacing;
    return out;
}

QString tagsLine(const CaptureCardDocument &d) {
    if (d.knowledge && !d.knowledge->tags.isEmpty()) return d.knowledge->tags.join(QStringLiteral(" \u00B7 "));
    return L10n::capture(CaptureUIKey::card_seriesManuscript);
}

double tagsLineHeight(const CaptureCardDocument &d, double width) {
    return measuredHeight(styled(d, tagsLine(d), 12, ink()), width - 260);
}

CaptureFlexibleRenderer::FooterMetrics footerMetrics(const CaptureCardDocument &d, double width) {
    const double text = measuredHeight(styled(d, d.footer, 10, ink()), width - 190);
    return {std::max(tagsLineHeight(d, width) + 62, 88.0) + text, text};
}

double tagsColumnHeight(const CaptureCardDocument &d) {
    if (!d.knowledge || d.knowledge->tags.isEmpty()) return 0;
    double sum = 0;
    for (const QString &tag : d.knowledge->tags) sum += measuredHeight(styled(d, tag, 13, blue()), 92) + 15;
    return sum;
}

std::vector<Piece> pieces(const CaptureCardDocument &d, double s) {
    if (!d.knowledge)
        return {
            {styled(d, L10n::capture(CaptureUIKey::card_knowledgeEmpty), 18, blue()), CardContentKind::heading, -1}};
    std::vector<Piece> out;
    out.push_back({styled(d, d.knowledge->summary, s, ink()), CardContentKind::paragraph, 0});
    qint64 n = 0;
    for (const auto &point : d.knowledge->points)
        out.push_back({styled(d, point.text, s, ink()), CardContentKind::bullet, ++n});
    if (d.annotation && !d.annotation->trimmed().isEmpty())
        out.push_back({styled(d, *d.annotation, s, blue()), CardContentKind::heading, 0});
    if (d.manuscriptOriginal && d.manuscriptReplacement && !d.manuscriptOriginal->trimmed().isEmpty() &&
        !d.manuscriptReplacement->trimmed().isEmpty()) {
        CardStyledText correction = styled(d, *d.manuscriptOriginal, s, ink());
        for (auto &a : correction.attributes) a.strike = true;
        const CardStyledText rest = styled(d, QStringLiteral("  \u2192  ") + *d.manuscriptReplacement, s, blue());
        correction.text += rest.text;
        correction.attributes.insert(correction.attributes.end(), rest.attributes.begin(), rest.attributes.end());
        out.push_back({correction, CardContentKind::heading, -2});
    }
    return out;
}

CaptureCardLayout makeLayout(const CaptureCardDocument &d, double s,
                             const CaptureFlexibleRenderer::Cancelled &cancelled) {
    const QSizeF canvas = d.format == CaptureCardFormat::long_ ? QSizeF(1080, 8000) : QSizeF(d.canvasSize());
    const auto m = CaptureFlexibleRenderer::metrics(d, canvas);
    const double W = m.width, H = m.height;
    const int C = m.columns;
    const QString title = d.title.isEmpty() ? L10n::capture(CaptureUIKey::card_seriesManuscript) : d.title;
    const double T = d.showsDate.value_or(true) ? 70 : 42;
    double titleSize = d.titleFontSize ? *d.titleFontSize : C == 2 ? 30 : 36;
    const double limit = std::min(0.28 * H, 150.0);
    double titleHeight = measuredHeight(styled(d, title, titleSize, ink(), true, 1), W - 88);
    while (titleHeight > limit) {
        if (d.titleFontSize || titleSize <= 22) throw CaptureCardError(CaptureCardError::typographyOverflow);
        titleSize -= 1;
        titleHeight = measuredHeight(styled(d, title, titleSize, ink(), true, 1), W - 88);
    }
    const double bodyTop = T + titleHeight + 24;
    const auto footer = footerMetrics(d, W);
    const double contentBottom = H - footer.height;
    const double available = contentBottom - bodyTop;
    if (available < 80) throw CaptureCardError(CaptureCardError::invalidSize);
    const double columnWidth = (W - 84 - 22 * (C - 1)) / C;
    auto columnX = [&](int k) { return 42 + k * (columnWidth + 22); };
    const double tagsColumn = tagsColumnHeight(d);
    const bool hasTags = d.knowledge && !d.knowledge->tags.isEmpty();

    CaptureCardLayout out;
    out.document = d;
    std::vector<CaptureCardBlock> pending;
    int column = 0;
    double y = bodyTop, deepest = bodyTop;
    auto closePage = [&] {
        CaptureCardPage page;
        QStringList texts;
        for (const auto &block : pending) texts << block.text->text;
        const QString joined = texts.join(QLatin1Char('\n'));
        page.text = std::make_shared<CardStyledText>(joined, CardTextAttributes{});
        page.rangeLength = joined.size();
        page.bodyTop = bodyTop;
        page.blocks = std::move(pending);
        out.pages.push_back(std::move(page));
        if (out.pages.size() > std::size_t(CaptureCardLayout::kMaxPages))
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

    for (const Piece &piece : pieces(d, s)) {
        if (y > bodyTop && !pending.empty() && pending.back().kind == CardContentKind::bullet &&
            piece.kind != CardContentKind::bullet)
            y += 12;
        if (piece.value.isEmpty()) continue;
        const double left = piece.kind == CardContentKind::bullet ? 26 : 4;
        const double gap = piece.kind == CardContentKind::bullet ? 2 : 8;
        qsizetype offset = 0;
        while (offset < piece.value.size()) {
            const double x = columnX(column);
            double top = 16;
            if (piece.kind == CardContentKind::paragraph)
                top = 32;
            else if (piece.kind == CardContentKind::heading && piece.number == -1)
                top = 4;
            else if (piece.kind == CardContentKind::bullet)
                top = !pending.empty() && pending.back().kind == CardContentKind::bullet &&
                              pending.back().frame.left() == x
                          ? 4
                          : 32;
            const bool besideTags =
                C == 1 && piece.kind == CardContentKind::paragraph && hasTags && available >= tagsColumn + 36;
            const double right = besideTags ? 122 : 8;
            const double minHeight = besideTags ? tagsColumn + 36 : 0;
            const double textWidth = columnWidth - left - right;
            if (cancelled && cancelled()) throw AICancelledError();
            const CardStyledText remaining = piece.value.mid(offset, piece.value.size() - offset);
            const CardTextMeasure measure(remaining, textWidth);
            const double needed = std::max(minHeight, measure.measuredHeight() + top + 8);
            const double room = contentBottom - y;
            if (needed > room && y > bodyTop) {
                advance();
                continue;
            }
            const double height = std::min(needed, room);
            const qsizetype n = measure.visibleCount(height - top - 8);
            if (n < 1) throw CaptureCardError(CaptureCardError::invalidSize);
            CaptureCardBlock block;
            block.sourceStart = offset;
            block.sourceLength = n;
            block.text = std::make_shared<CardStyledText>(remaining.mid(0, n));
            block.frame = QRectF(x, y, columnWidth, height);
            block.textFrame = QRectF(x + left, y + top, textWidth, height - top - 8);
            block.kind = piece.kind;
            block.number = piece.number;
            block.continued = offset > 0;
            pending.push_back(std::move(block));
            y += height + gap;
            deepest = std::max(deepest, y);
            offset += n;
            if (offset < piece.value.size()) advance();
        }
    }
    if (!pending.empty() || out.pages.empty()) closePage();
    QSizeF size = canvas;
    if (d.format == CaptureCardFormat::long_)
        size.setHeight(std::min(2 * std::ceil(footer.height + std::max(deepest, bodyTop + 100)), 8000.0));
    out.title = title;
    out.titleSize = titleSize;
    out.titleHeight = titleHeight;
    out.canvasSize = size;
    return out;
}

CaptureCardLayout layout(const CaptureCardDocument &d, const CaptureFlexibleRenderer::Cancelled &cancelled) {
    if (hasCustomTypography(d) || d.format == CaptureCardFormat::long_)
        return spreadVertically(makeLayout(d, d.bodyFontSize.value_or(19), cancelled));
    // A size whose pass needs more than twenty pages gives way to the next
    // smaller one rather than ending the search.
    std::optional<CaptureCardLayout> best;
    for (double size : {19.0, 18.0, 17.0, 16.0}) {
        if (best && best->pages.size() < 2) break;
        try {
            CaptureCardLayout candidate = makeLayout(d, size, cancelled);
            if (!best || candidate.pages.size() < best->pages.size()) best = std::move(candidate);
        } catch (const CaptureCardError &error) {
            if (error.kind() != CaptureCardError::pageLimit) throw;
        }
    }
    if (!best) throw CaptureCardError(CaptureCardError::pageLimit);
    return spreadVertically(std::move(*best));
}

CaptureCardLayout spreadVertically(CaptureCardLayout layout) {
    const CaptureCardDocument &d = layout.document;
    const auto m = layout.canvasSize ? CaptureFlexibleRenderer::metrics(d, layout.canvasSize)
                                     : CaptureFlexibleRenderer::metrics(d);
    if (d.format == CaptureCardFormat::long_ || m.columns != 1 || m.height <= m.width || layout.pages.size() != 1 ||
        !d.knowledge || layout.pages.front().blocks.empty())
        return layout;
    auto &blocks = layout.pages.front().blocks;
    std::vector<double> weights;
    double sum = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const double w = i == 0 ? 10
                         : blocks[i].kind == CardContentKind::bullet && blocks[i - 1].kind == CardContentKind::bullet
                             ? 7
                             : 28;
        weights.push_back(w);
        sum += w;
    }
    const double spare = std::max(0.0, m.height - footerMetrics(d, m.width).height - 18 - blocks.back().frame.bottom());
    const double unit = std::min(spare / sum, 1.0);
    double shift = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        shift += unit * weights[i];
        blocks[i].frame.translate(0, shift);
        blocks[i].textFrame.translate(0, shift);
    }
    return layout;
}

} // namespace tessaron::CaptureManuscriptRenderer
