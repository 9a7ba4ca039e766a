#include "ai/legacy_api_key.h"

#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tessaron {

namespace {
QPixmap drawGlyph(int side, const QColor &ink) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = side / 18.0;
    // A viewfinder frame with a text line inside.
    QPen pen(ink, 1.6 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    const double a = 2.5 * s, b = side - 2.5 * s, c = 5 * s;
    QPainterPath corners;
    corners.moveTo(a, a + c);
    corners.lineTo(a, a);
    corners.lineTo(a + c, a);
    corners.moveTo(b - c, a);
    corners.lineTo(b, a);
    corners.lineTo(b, a + c);
    corners.moveTo(b, b - c);
    corners.lineTo(b, b);
    corners.lineTo(b - c, b);
    corners.moveTo(a + c, b);
    corners.lineTo(a, b);
    corners.lineTo(a, b - c);
    p.drawPath(corners);
    p.setBrush(ink);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(6 * s, 6.2 * s, 6 * s, 1.8 * s), 0.9 * s, 0.9 * s);
    p.drawRoundedRect(QRectF(6 * s, 9.9 * s, 4 * s, 1.8 * s), 0.9 * s, 0.9 * s);
    return pixmap;
}
} // namespace

QIcon statusItemImage() {
    QIcon icon;
    // Trays differ in background: a light glyph over a soft dark halo reads
    // on light and dark panels alike.
    for (int side : {18, 22, 24, 32, 36, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        const QPixmap halo = drawGlyph(side, QColor(0, 0, 0, 110));
        for (const QPoint offset : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)})
            p.drawPixmap(offset, halo);
        p.drawPixmap(0, 0, drawGlyph(side, QColor(0xf2, 0xf2, 0xf2)));
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace tessaron
