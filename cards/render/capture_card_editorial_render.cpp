// The editorial knowledge page: series paper with a fixed fibre pattern,
// header, wrapped title and its rule, labelled blocks, tags and credit.

#include "cards/document/capture_card_error.h"
#include "cards/layout/capture_card_layout.h"
#include "cards/layout/card_editorial.h"
#include "cards/layout/card_fonts.h"
#include "cards/render/card_paint.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <QPainter>

namespace tessaron {

namespace {

using namespace cardpaint;

// Text drawn whole in its box, its font shrunk by tenths up to eleven times;
// left out when it never fits.
void fitted(QPainter &p, const QString &text, QFont font, const QColor &color, const QRectF &box) {
    if (text.isEmpty()) return;
    for (int attempt = 0; attempt < 12; ++attempt) {
        CardTextAttributes a;
        a.font = font;
        a.color = color;
        const CardStyledText styled(text, a);
        const CardTextMeasure measure(styled, box.width());
        if (measure.visibleCount(box.height()) >= styled.size()) {
            measure.draw(p, box);
            return;
        }
        font.setPointSizeF(font.pointSizeF() * 0.9);
    }
}

void rule(QPainter &p, QPointF from, QPointF to, const QColor &color, double width) {
    p.save();
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(from, to);
    p.restore();
}

} // namespace

QImage CaptureCardLayout::renderEditorialPage(const CaptureCardLayout &layout, int index,
                                              std::optional<double> maxPixelSize) {
    const CaptureCardDocument &d = layout.document;
    if (index != 0 || !d.series || layout.pages.empty()) throw CaptureCardError(CaptureCardError::image);
    QImage image = makeBitmap(1080, 1620, maxPixelSize);
    const CaptureCardSeries series = *d.series;
    const bool journal = series == CaptureCardSeries::journal, reading = series == CaptureCardSeries::reading;
    const QColor paper = editorial::paper(series), ink = editorial::ink(series), accent = editorial::accent(series);
    const CaptureCardPage &page = layout.pages.front();

    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    p.scale(image.width() / 540.0, image.height() / 810.0);
    p.fillRect(QRectF(0, 0, 540, 810), paper);
    const QColor fibre = withOpacity(ink, 0.045);
    for (int n = 0; n < 2100; ++n)
        p.fillRect(QRectF(((37 + 197 * n) % 1080) / 2.0, ((59 + 331 * n) % 1620) / 2.0, n % 3 == 0 ? 0.65 : 0.35, 0.35),
                   fibre);

    drawSymbol(p, QStringLiteral("lightbulb.fill"), ink, QRectF(38, 29, 12, 15));
    fitted(p, L10n::capture(CaptureUIKey::card_knowledgeMode), cardfonts::system(11, QFont::Bold), ink,
           QRectF(56, 29, 130, 18));
    fitted(p, seriesTitle(series), editorial::noteFont(14), accent, QRectF(342, 28, 160, 21));
    rule(p, QPointF(38, 58), QPointF(502, 58), ink, 1.2);
    fitted(p, QStringLiteral("01 / 01"), cardfonts::monospacedDigits(9, QFont::Medium), accent, QRectF(38, 67, 80, 17));
    if (journal) rule(p, QPointF(30, 90), QPointF(30, 738), withOpacity(accent, 0.35), 0.6);

    const double th = layout.titleHeight;
    fitted(p, layout.title, editorial::titleFont(layout.titleSize), ink,
           journal ? QRectF(42, 91, 378, th + 5) : QRectF(43, 91, 442, th + 5));
    if (journal) rule(p, QPointF(42, th + 102), QPointF(170, th + 102), accent, 2);
    if (reading) rule(p, QPointF(43, th + 104), QPointF(494, th + 104), accent, 0.6);

    for (const CaptureCardBlock &block : page.blocks) {
        const QRectF f = block.frame, t = block.textFrame;
        std::optional<CaptureUIKey> label;
        switch (block.kind) {
        case CardContentKind::paragraph:
            label = CaptureUIKey::card_overview;
            if (journal) {
                p.fillRect(f, QColor(255, 255, 255, 77));
                p.fillRect(QRectF(38, f.top(), 3, f.height()), accent);
            }
            break;
        case CardContentKind::heading:
            label = reading ? CaptureUIKey::card_personalReflection : CaptureUIKey::card_annotation;
            break;
        case CardContentKind::bullet:
            if (block.number == 1) label = CaptureUIKey::card_keyPoints;
            break;
        case CardContentKind::quote:
            label = CaptureUIKey::card_sourceExcerpt;
            if (!block.highlighted)
                rule(p, QPointF(50, f.top() - 3), QPointF(490, f.top() - 3), withOpacity(accent, 0.45), 0.6);
            break;
        case CardContentKind::code:
            break;
        }
        if (block.highlighted) {
            fitted(p, QStringLiteral("\u201C"), editorial::titleFont(72), withOpacity(accent, 0.3),
                   QRectF(432, f.top() - 12, 58, 76));
            rule(p, QPointF(50, f.bottom() + 9), QPointF(116, f.bottom() + 9), accent, 2);
        }
        if (label)
            fitted(p, L10n::capture(*label), cardfonts::system(10, QFont::DemiBold), accent,
                   QRectF(50, f.top() + 1, 350, 20));
        if (block.kind == CardContentKind::bullet) {
            fitted(p, QStringLiteral("%1").arg(block.number, 2, 10, QLatin1Char('0')),
                   cardfonts::monospacedDigits(11, QFont::Medium), accent,
                   QRectF(journal ? 48 : 43, t.top() + 2, 28, 19));
            if (journal) rule(p, QPointF(72, t.top() + 2), QPointF(72, t.bottom()), withOpacity(accent, 0.3), 0.6);
        }
        drawText(p, *block.text, t);
    }
    if (!d.knowledge)
        fitted(p, L10n::capture(CaptureUIKey::card_knowledgeEmpty), editorial::titleFont(23), withOpacity(ink, 0.55),
               QRectF(50, page.bodyTop + 40, 430, 150));
    rule(p, QPointF(38, 752), QPointF(502, 752), withOpacity(ink, 0.5), 0.6);
    if (d.knowledge) {
        QStringList tags;
        for (const QString &tag : d.knowledge->tags) tags << QLatin1Char('#') + tag;
        fitted(p, tags.join(QStringLiteral("  ")), cardfonts::system(10, QFont::Medium), accent,
               QRectF(38, 765, 410, 20));
    }
    fitted(p, d.footer.isEmpty() ? L10n::capture(CaptureUIKey::card_aiLabel) : d.footer, cardfonts::system(8),
           withOpacity(ink, 0.55), QRectF(38, 788, 460, 18));
    p.end();
    return image;
}

} // namespace tessaron
