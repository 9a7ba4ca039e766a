// The manuscript page: a sheet on a desk with fibres and its paper kind,
// the tags line, date stamp and title, the blocks with their hand-made marks,
// and the footer band.

#include "cards/document/capture_card_error.h"
#include "cards/layout/capture_manuscript_renderer.h"
#include "cards/render/card_illustration.h"
#include "cards/render/card_paint.h"
#include "cards/render/manuscript_fibres.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace tessaron::CaptureManuscriptRenderer {

namespace {

using namespace cardpaint;

void tilt(QPainter &p, QPointF pivot, double degrees) {
    // Positive angles turn counter-clockwise on the page.
    p.translate(pivot);
    p.rotate(-degrees);
    p.translate(-pivot);
}

void framed(QPainter &p, const CardStyledText &text, const QRectF &box) {
    drawText(p, text, box);
}

std::vector<QRectF> rectsOf(const CardStyledText &text, qsizetype start, qsizetype length, bool wholeLines,
                            const QRectF &box) {
    if (text.isEmpty()) return {};
    return CardTextMeasure(text, box.width()).lineRects(start, length, wholeLines, box);
}

struct Tilt {
    QPointF pivot;
    double degrees;
};

Tilt tiltOf(const CaptureCardBlock &block, const std::vector<QRectF> &groups) {
    switch (block.kind) {
    case CardContentKind::heading:
        return {block.frame.center(), 2.1};
    case CardContentKind::bullet:
        for (const QRectF &g : groups)
            if (g.contains(block.frame)) return {g.center(), 1.35};
        return {block.frame.center(), 1.6};
    case CardContentKind::quote:
        return {block.frame.center(), 1.8};
    default:
        return {block.frame.center(), 1.6};
    }
}

void drawBlocks(QPainter &p, const std::vector<CaptureCardBlock> &blocks, const CaptureCardDocument &d,
                const CaptureFlexibleRenderer::Metrics &m) {
    const double colW = (m.width - 84 - 22 * (m.columns - 1)) / m.columns;
    const auto groups = CaptureFlexibleRenderer::bulletGroups(blocks);
    bool ringDrawn = false;
    for (const QRectF &g : groups) {
        p.save();
        tilt(p, g.center(), 1.35);
        const QRectF r = g.adjusted(-6, -2, 6, 2);
        QPainterPath path;
        path.moveTo(r.left() + 9, r.top() + 5);
        path.cubicTo(r.right() - 25, r.top() - 4, r.right() + 2, r.top() - 2, r.right(), r.top() + 14);
        path.lineTo(r.right() - 2, r.bottom() - 10);
        path.cubicTo(r.right() - 3, r.bottom() + 6, r.left() + 7, r.bottom() - 5, r.left() + 4, r.bottom());
        path.lineTo(r.left(), r.top() + 16);
        p.strokePath(path, QPen(withOpacity(blue(), 0.3), 1));
        p.restore();
    }
    for (const CaptureCardBlock &block : blocks) {
        const QRectF F = block.frame, TF = block.textFrame;
        const CardStyledText &text = *block.text;
        p.save();
        const Tilt t = tiltOf(block, groups);
        tilt(p, t.pivot, t.degrees);

        bool opensGroup = false;
        if (block.kind == CardContentKind::bullet)
            for (const QRectF &g : groups)
                if (std::abs(g.top() - F.top()) < 0.01 && g.left() == F.left()) opensGroup = true;
        if (block.kind == CardContentKind::paragraph || opensGroup) {
            const bool summary = block.kind == CardContentKind::paragraph;
            const CardStyledText label = styled(
                d, L10n::capture(summary ? CaptureUIKey::card_manuscriptCore : CaptureUIKey::card_manuscriptPoints), 18,
                ink());
            const QRectF L(F.left() + 4, F.top(), std::min(colW - 8, 170.0), 28);
            for (const QRectF &r : rectsOf(label, 0, label.size(), true, L))
                drawHighlighter(p, summary ? yellow() : withOpacity(blue(), 0.5), r);
            framed(p, label, L);
            if (summary) {
                const QPointF S(L.right() + 33, L.top() - 10), E(L.right() + 4, L.top() + 14);
                QPainterPath arrow;
                arrow.moveTo(S);
                arrow.cubicTo(S.x() - 5, S.y() + 15, E.x() + 24, E.y() - 3, E.x(), E.y());
                p.strokePath(arrow, QPen(red(), 1.4, Qt::SolidLine, Qt::RoundCap));
                strokePolyline(p, {QPointF(E.x() + 8, E.y() - 5), E, QPointF(E.x() + 8, E.y() + 4)}, red(), 1.4);
            } else {
                const QPointF C(L.right() + 9, L.top() + 11);
                strokePolyline(p, {QPointF(C.x(), C.y() - 6), QPointF(C.x(), C.y() + 6)}, blue(), 1);
                strokePolyline(p, {QPointF(C.x() - 5, C.y() - 3), QPointF(C.x() + 5, C.y() + 3)}, blue(), 1);
                strokePolyline(p, {QPointF(C.x() - 5, C.y() + 3), QPointF(C.x() + 5, C.y() - 3)}, blue(), 1);
            }
        }
        if (block.kind == CardContentKind::bullet) {
            const QPointF C(F.left() + 10, TF.top() + 12);
            QPainterPath dot;
            dot.addEllipse(C, 7, 7);
            p.fillPath(dot, withOpacity(blue(), 0.9));
            strokePolyline(p,
                           {QPointF(C.x() - 3, C.y()), QPointF(C.x() - 0.5, C.y() + 3), QPointF(C.x() + 4, C.y() - 4)},
                           Qt::white, 1.1);
            if (!block.highlighted && block.number % 2 == 1) {
                qsizetype colon = -1;
                for (qsizetype i = 0; i < text.size(); ++i)
                    if (text.text[i] == QChar(0xFF1A) || text.text[i] == u':') {
                        colon = i;
                        break;
                    }
                if (colon >= 0 && colon <= 23) {
                    const auto rects = rectsOf(text, 0, colon, false, TF);
                    for (std::size_t i = 0; i < rects.size(); ++i) {
                        drawHighlighter(p, withOpacity(yellow(), 0.7), rects[i]);
                        if (i == 0 && block.number == 1 && !ringDrawn) {
                            drawRing(p, rects[i]);
                            ringDrawn = true;
                        }
                    }
                }
            }
        }
        if (block.kind == CardContentKind::heading) {
            if (block.number != -1)
                framed(p,
                       styled(d,
                              L10n::capture(block.number == -2 ? CaptureUIKey::card_manuscriptRevision
                                                               : CaptureUIKey::card_manuscriptAnnotation),
                              10, blue()),
                       QRectF(F.left() + 4, F.top(), colW - 8, 17));
            if (block.number == 0)
                // A lone mark whose line is taller than its box is still drawn.
                framed(p, styled(d, QStringLiteral("?"), 19, blue()), QRectF(F.right() - 17, F.top() - 4, 20, 48));
        }
        if (block.kind == CardContentKind::quote)
            for (const QRectF &r : rectsOf(text, 0, text.size(), true, TF))
                drawHighlighter(p, yellow(), r.adjusted(-3, 0, 3, 0));
        if (block.kind == CardContentKind::paragraph) {
            if (TF.width() < colW - 100 && d.knowledge) {
                const double T = tagsColumnHeight(d), y0 = F.top() + 32, gx = F.right() - 100;
                QPainterPath brace;
                brace.moveTo(gx - 6, y0);
                brace.cubicTo(gx - 20, y0 - 4, gx - 8, y0 + T / 2 - 8, gx - 15, y0 + T / 2);
                brace.cubicTo(gx - 8, y0 + T / 2 + 8, gx - 20, y0 + T + 4, gx - 6, y0 + T);
                p.strokePath(brace, QPen(withOpacity(ink(), 0.65), 1.1));
                double y = y0;
                for (const QString &tag : d.knowledge->tags) {
                    const CardStyledText tagText = styled(d, tag, 13, blue());
                    const double h = measuredHeight(tagText, 92);
                    const QRectF rect(gx, y, 92, h);
                    for (const QRectF &r : rectsOf(tagText, 0, tagText.size(), true, rect))
                        drawHighlighter(p, withOpacity(blue(), 0.5), r);
                    framed(p, tagText, rect);
                    y += h + 15;
                }
            }
            if (!ringDrawn && d.knowledge)
                for (const QString &tag : d.knowledge->tags) {
                    const qsizetype at = text.text.indexOf(tag, 0, Qt::CaseInsensitive);
                    if (at < 0 || tag.isEmpty()) continue;
                    for (const QRectF &r : rectsOf(text, at, tag.size(), false, TF)) drawRing(p, r);
                    ringDrawn = true;
                    break;
                }
        }
        framed(p, text, TF);
        // Struck runs get a quick red pen line across each of their lines.
        for (qsizetype i = 0; i < text.size();) {
            const bool strike = text.attributes[std::size_t(i)].strike;
            qsizetype j = i + 1;
            while (j < text.size() && text.attributes[std::size_t(j)].strike == strike) ++j;
            if (strike)
                for (const QRectF &r : rectsOf(text, i, j - i, false, TF))
                    strokePolyline(p,
                                   {QPointF(r.left() - 1, r.center().y() + 2),
                                    QPointF(r.center().x(), r.center().y() - 1),
                                    QPointF(r.right() + 2, r.center().y())},
                                   red(), 1.4);
            i = j;
        }
        p.restore();
    }
}

} // namespace

void strokePolyline(QPainter &p, const std::vector<QPointF> &points, const QColor &color, double width) {
    if (points.empty()) return;
    QPainterPath path;
    path.moveTo(points.front());
    for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i]);
    p.strokePath(path, QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

void drawHighlighter(QPainter &p, const QColor &color, const QRectF &rect) {
    const QRectF r = rect.adjusted(-3, 0, 3, 0);
    const double w = r.width(), h = r.height();
    QPainterPath path;
    path.moveTo(r.left() - 2, r.top() + 0.2 * h);
    path.cubicTo(r.left() + 0.3 * w, r.top() - 2, r.right() - 8, r.top() + 2, r.right() + 4, r.top() + 0.12 * h);
    path.lineTo(r.right() + 1, r.top() + 0.48 * h);
    path.lineTo(r.right() + 5, r.top() + 0.65 * h);
    path.cubicTo(r.right() - 4, r.bottom() + 1, r.left() + 9, r.bottom() - 1, r.left() - 4, r.bottom());
    path.lineTo(r.left() - 1, r.top() + 0.65 * h);
    path.lineTo(r.left() - 5, r.top() + 0.55 * h);
    path.closeSubpath();
    p.fillPath(path, withOpacity(color, 0.4));
    strokePolyline(p,
                   {QPointF(r.left() + 1, r.bottom() - 2), QPointF(r.center().x(), r.bottom() - 4),
                    QPointF(r.right() - 6, r.bottom() - 3)},
                   withOpacity(color, 0.3), 2);
}

void drawRing(QPainter &p, const QRectF &rect) {
    const struct { double dx, dy, alpha, width; } passes[] = {{5, 2, 0.8, 1.4}, {6, 3, 0.4, 0.7}};
    for (const auto &pass : passes) {
        const QRectF r = rect.adjusted(-pass.dx, -pass.dy, pass.dx, pass.dy);
        const double midY = r.center().y();
        QPainterPath path;
        path.moveTo(r.left(), midY + 2);
        path.cubicTo(r.left() + 6, r.top() - 5, r.right() - 2, r.top() + 1, r.right(), midY - 2);
        path.cubicTo(r.right() - 5, r.bottom() + 5, r.left() - 8, r.bottom() - 1, r.left() + 4, midY + 4);
        QColor c = red();
        c.setAlphaF(float(pass.alpha));
        p.strokePath(path, QPen(c, pass.width));
    }
}

QImage renderPage(const CaptureCardLayout &layout, int index, std::optional<double> maxPixelSize) {
    const CaptureCardDocument &d = layout.document;
    if (index < 0 || index >= int(layout.pages.size())) throw CaptureCardError(CaptureCardError::image);
    const QSizeF canvas = layout.canvasSize ? *layout.canvasSize : QSizeF(d.canvasSize());
    const auto m = CaptureFlexibleRenderer::metrics(d, canvas);
    QImage image = CaptureCardLayout::makeBitmap(m.canvasWidth, m.canvasHeight, maxPixelSize);
    const double W = m.width, H = m.height;
    const CaptureCardPage &page = layout.pages[std::size_t(index)];

    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    p.scale(image.width() / W, image.height() / H);
    p.fillRect(QRectF(0, 0, W, H), QColor(238, 233, 223));
    const QRectF sheet(11, 10, W - 22, H - 20);
    dropShadow(p, sheet, 24, QColor(0, 0, 0, 38), 7, QPointF(0, 3));
    fillRounded(p, sheet, 24, QColor(252, 248, 238));

    const QPen fibrePen(QColor(167, 143, 107, 18), 0.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(fibrePen);
    for (const QLineF &fibre : ManuscriptFibreGenerator::fibres(QSizeF(W, H))) p.drawLine(fibre);
    p.setPen(Qt::NoPen);

    const CaptureManuscriptPaper paper = d.manuscriptPaper.value_or(CaptureManuscriptPaper::ruled);
    if (paper == CaptureManuscriptPaper::folded) {
        for (int u = -1; u <= 2; ++u) {
            const QColor c =
                u < 1 ? withOpacity(QColor::fromRgbF(0.6f, 0.4f, 0.2f), 0.025) : withOpacity(Qt::white, 0.5);
            strokePolyline(p, {QPointF(0.52 * W + u, 26), QPointF(0.51 * W + u, H - 26)}, c, 1);
            strokePolyline(p, {QPointF(24, 0.48 * H + u), QPointF(W - 24, 0.48 * H + u + 2)}, c, 1);
        }
    } else {
        const QColor row = withOpacity(blue(), paper == CaptureManuscriptPaper::grid ? 0.085 : 0.095);
        for (double y = 38; y < H - 26; y += 24)
            strokePolyline(p, {QPointF(24, y), QPointF(W - 24, y + 0.25)}, row, 0.5);
        if (paper == CaptureManuscriptPaper::grid)
            for (double x = 36; x < W - 24; x += 24)
                strokePolyline(p, {QPointF(x, 24), QPointF(x, H - 24)}, withOpacity(blue(), 0.075), 0.5);
    }

    const double B = footerMetrics(d, W).height;
    const double t = tagsLineHeight(d, W);
    const QRectF R(82, H - B + 18, W - 260, t + 3);
    {
        const CardStyledText tags = styled(d, tagsLine(d), 12, ink());
        p.save();
        tilt(p, R.center(), 1.1);
        for (const QRectF &r : rectsOf(tags, 0, tags.size(), true, R)) drawHighlighter(p, withOpacity(blue(), 0.6), r);
        framed(p, tags, R);
        const CaptureCardIllustration art = resolvedIllustration(d);
        if (art != CaptureCardIllustration::none) {
            // The drawing's 70-point box, scaled to 0.43, sits left of the line.
            p.save();
            p.translate(44, R.top() + 30);
            p.scale(0.43, 0.43);
            drawCardIllustration(p, art, ink(), QPointF(4, -66));
            p.restore();
        }
        p.restore();
    }
    const bool showsDate = d.showsDate.value_or(true);
    if (showsDate) {
        CardStyledText date = styled(d, cardDateText(d), 15, ink());
        date.alignment = Qt::AlignRight;
        date.lineSpacing = 0;
        p.save();
        tilt(p, QPointF(W - 101, 46), 1.3);
        framed(p, date, QRectF(W - 160, 33, 118, 26));
        strokePolyline(p, {QPointF(W - 152, 57), QPointF(W - 42, 55)}, withOpacity(ink(), 0.3), 1.1);
        p.restore();
    }
    const double T = showsDate ? 70 : 42;
    {
        const CardStyledText title = styled(d, layout.title, layout.titleSize, ink(), true, 1);
        const QRectF TR(44, T, W - 88, layout.titleHeight + 3);
        p.save();
        tilt(p, TR.center(), 2.1);
        const auto rects = rectsOf(title, 0, title.size(), true, TR);
        if (!rects.empty()) drawHighlighter(p, yellow(), rects.back().adjusted(-1, 1, 1, -1));
        framed(p, title, TR);
        for (double k : {0.0, 10.0, 20.0})
            strokePolyline(p, {QPointF(25, T + 14 + k), QPointF(32, T + 18 + 0.85 * k)}, yellow(), 3);
        p.restore();
    }
    drawBlocks(p, page.blocks, d, m);
    framed(p, styled(d, d.footer, 10, blue()),
           QRectF(44, R.bottom() + 14, W - 190, std::max(H - 34 - R.bottom() - 14, 0.0)));
    const QRectF WM(W - 132, H - 43, 94, 24);
    framed(p, styled(d, QStringLiteral("Tessaron"), 14, withOpacity(ink(), 0.65)), WM);
    {
        const QFont wordFont = font(d, false, 14);
        const QFontMetricsF wm(wordFont);
        const QRectF G = wm.tightBoundingRect(QStringLiteral("Tessaron")).translated(WM.left(), WM.top() + wm.ascent());
        const QString tagline = L10n::capture(CaptureUIKey::card_brandTagline);
        double size = 6.5;
        QFont f = font(d, false, size);
        QRectF C = QFontMetricsF(f).tightBoundingRect(tagline);
        while (C.width() > 94 && size - 0.25 >= 5) {
            size -= 0.25;
            f = font(d, false, size);
            C = QFontMetricsF(f).tightBoundingRect(tagline);
        }
        p.save();
        p.setFont(f);
        p.setPen(withOpacity(ink(), 0.5));
        p.drawText(QPointF(G.center().x() - C.center().x(), G.bottom() + 2.5 - C.top()), tagline);
        p.restore();
    }
    if (layout.pages.size() >= 2)
        framed(p, styled(d, QStringLiteral("%1 / %2").arg(index + 1).arg(layout.pages.size()), 11, blue()),
               QRectF(44, H - 42, 80, 20));
    p.end();
    return image;
}

} // namespace tessaron::CaptureManuscriptRenderer
