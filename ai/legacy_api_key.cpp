#include "ai/legacy_api_key.h"

#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tessaron {

namespace {
QPixmap drawGlyph(int side, const QColor &ink, qreal width = 1.25) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(side / 18.0, side / 18.0);
    p.setPen(QPen(ink, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The mark, in an 18 x 18 point box with y growing downwards.
    QPainterPath path;
    path.moveTo(2.75, 5.35);
    path.cubicTo(2.75, 4.85, 2.95, 4.55, 3.4, 4.25);
    path.lineTo(6, 2.55);
    path.cubicTo(6.4, 2.28, 6.65, 2.4, 6.65, 2.9);
    path.lineTo(6.65, 7.35);
    path.lineTo(10.3, 4.3);
    path.cubicTo(11.2, 3.55, 11.9, 3.4, 12.75, 3.4);
    path.lineTo(15, 3.4);
    path.cubicTo(15.45, 3.4, 15.55, 3.55, 15.3, 3.95);
    path.cubicTo(14.3, 5.6, 13.1, 7.05, 11.85, 7.65);
    path.cubicTo(11.1, 8.03, 10.4, 8.37, 9.7, 8.6);
    path.cubicTo(10.8, 8.88, 11.55, 9.35, 12.35, 10.15);
    path.lineTo(15, 13.1);
    path.cubicTo(15.9, 14.1, 15.55, 15.15, 14.2, 15.15);
    path.lineTo(12.5, 15.15);
    path.cubicTo(11.6, 15.15, 11.1, 14.9, 10.45, 14.25);
    path.lineTo(6.65, 10.4);
    path.lineTo(6.65, 14.2);
    path.cubicTo(6.65, 14.85, 6.35, 15.15, 5.7, 15.15);
    path.lineTo(4.65, 15.15);
    path.cubicTo(3.4, 15.15, 2.75, 14.5, 2.75, 13.25);
    path.closeSubpath();
    p.drawPath(path);
    return pixmap;
}
} // namespace

QIcon statusItemImage() {
    QIcon icon;
    // Trays differ in background: a light mark on a dark rounded tile with a
    // light rim reads on light and dark panels alike (a bare outline fades
    // into a light panel).
    for (int side : {16, 18, 22, 24, 32, 36, 48, 64}) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal unit = side / 18.0;
        const QRectF tile = QRectF(0, 0, side, side).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(QColor(255, 255, 255, 120), 1.0));
        p.setBrush(QColor(0x22, 0x26, 0x2e));
        p.drawRoundedRect(tile, 4 * unit, 4 * unit);
        p.drawPixmap(0, 0, drawGlyph(side, QColor(0xff, 0xff, 0xff), 1.7));
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace tessaron
