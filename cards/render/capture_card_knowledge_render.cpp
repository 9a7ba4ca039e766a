// The classic knowledge card page: panel, badge, date, title with its
// stroke, framed points with check marks, boxed summary, tags and credit.

#include "cards/document/capture_card_error.h"
#include "cards/layout/capture_card_layout.h"
#include "cards/layout/capture_flexible_renderer.h"
#include "cards/layout/card_fonts.h"
#include "cards/render/card_paint.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <QPainter>
#include <QPainterPath>

namespace tessaron {

QFont knowledgeTitleFont(CaptureCardStyle style, double size);

namespace {

using namespace cardpaint;

CardStyledText item(const QString &text, const QFont &font, const QColor &color) {
    CardTextAttributes a;
    a.font = font;
    a.color = color;
    return CardStyledText(text, a);
}

} // namespace

QImage CaptureCardLayout::renderKnowledgePage(const CaptureCardLayout &layout, int index,
                                              std::optional<double> maxPixelSize) {
    const CaptureCardDocument &d = layout.document;
    if (d.mode == CaptureCardMode::knowledge && d.series) {
        if (isIllustratedFamily(d.series)) return CaptureFlexibleRenderer::renderPage(layout, index, maxPixelSize);
        return renderEditorialPage(layout, index, maxPixelSize);
    }
    if (index != 0 || layout.pages.empty()) throw CaptureCardError(CaptureCardError::image);
    QImage image = makeBitmap(1080, 1440, maxPixelSize);
    const CaptureCardStyle style = d.style;
    const QColor ink = cardfonts::ink(style), accent = cardfonts::accent(style), paper = cardfonts::paper(style);
    const bool linen = style == CaptureCardStyle::linen;
    const CaptureCardPage &page = layout.pages.front();

    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    p.scale(image.width() / 540.0, image.height() / 720.0);
    p.fillRect(QRectF(0, 0, 540, 720), paper);
    if (linen) {
        const QColor grid = withOpacity(accent, 0.045);
        for (int x = 18; x <= 540; x += 18) p.fillRect(QRectF(x, 0, 0.4, 720), grid);
        for (int y = 18; y <= 720; y += 18) p.fillRect(QRectF(0, y, 540, 0.4), grid);
    }
    fillRounded(p, QRectF(24, 22, 492, 676), 20,
                style == CaptureCardStyle::graphite ? QColor(48, 54, 56) : QColor(255, 255, 255, 179));
    fillRounded(p, QRectF(36, 35, 104, 25), 12, withOpacity(accent, 0.12));
    drawSymbol(p, QStringLiteral("lightbulb.fill"), accent, QRectF(47, 40, 11, 14));
    drawText(p, item(L10n::capture(CaptureUIKey::card_knowledgeMode), cardfonts::system(10, QFont::DemiBold), accent),
             QRectF(63, 40, 73, 17));
    if (d.showsDate.value_or(true))
        drawText(p, item(cardDateText(d), cardfonts::system(11), accent), QRectF(401, 41, 106, 18));
    drawText(p, item(layout.title, knowledgeTitleFont(style, layout.titleSize), ink),
             QRectF(43, 78, 446, layout.titleHeight + 5));
    const double th = layout.titleHeight;
    QPainterPath stroke;
    stroke.moveTo(46, th + 90);
    stroke.cubicTo(115, th + 82, 195, th + 84, 241, th + 90);
    p.strokePath(stroke, QPen(withOpacity(linen ? QColor(131, 175, 229) : accent, 0.45), 4, Qt::SolidLine, Qt::RoundCap,
                              Qt::RoundJoin));

    if (!d.knowledge) {
        drawText(p,
                 item(L10n::capture(CaptureUIKey::card_knowledgeEmpty), cardfonts::system(19), withOpacity(ink, 0.6)),
                 QRectF(45, page.bodyTop + 65, 440, 110));
    } else {
        const CaptureCardBlock *first = nullptr, *last = nullptr;
        for (const auto &block : page.blocks)
            if (block.kind == CardContentKind::bullet) {
                if (!first) first = &block;
                last = &block;
            }
        if (first) {
            strokeRounded(p, QRectF(34, first->frame.top() - 14, 472, last->frame.bottom() - first->frame.top() + 23),
                          15, withOpacity(accent, 0.13), 0.7);
            fillRounded(p, QRectF(36, first->frame.top() - 28, 123, 27), 13,
                        linen ? QColor(220, 232, 241) : withOpacity(accent, 0.17));
        }
        for (const auto &block : page.blocks) {
            const QRectF f = block.frame;
            if (block.kind != CardContentKind::paragraph) {
                if (block.number == 1)
                    drawText(p,
                             item(L10n::capture(CaptureUIKey::card_keyPoints), cardfonts::system(12, QFont::DemiBold),
                                  accent),
                             QRectF(49, f.top() - 23, 112, 20));
                fillRounded(p, QRectF(43, f.top() + 11, 16, 16), 8, withOpacity(accent, 0.13));
                drawText(p, item(QStringLiteral("\u2713"), cardfonts::system(12, QFont::DemiBold), accent),
                         QRectF(46, f.top() + 10, 14, 18));
            } else {
                fillRounded(p, f, 18, linen ? QColor(246, 236, 217) : withOpacity(accent, 0.09));
                // A lone mark whose line is taller than its box is still drawn.
                drawText(p, item(QStringLiteral("\u201C"), cardfonts::system(35, QFont::Bold), QColor(222, 184, 109)),
                         QRectF(43, f.top() + 3, 28, 76));
                drawSymbol(p, QStringLiteral("book.closed"), withOpacity(accent, 0.65),
                           QRectF(455, f.bottom() - 45, 28, 30));
            }
            drawText(p, *block.text, block.textFrame);
        }
        QStringList tags;
        for (const QString &tag : d.knowledge->tags) tags << QLatin1Char('#') + tag;
        drawText(p, item(tags.join(QStringLiteral("  ")), cardfonts::system(10), accent), QRectF(37, 663, 330, 18));
    }
    const QString credit = d.footer.isEmpty() ? L10n::capture(CaptureUIKey::card_aiLabel) : d.footer;
    drawText(p, item(credit, cardfonts::system(9), withOpacity(ink, 0.5)), QRectF(37, 686, 460, 18));
    p.end();
    return image;
}

} // namespace tessaron
