#include "capture/pixels/loupe_panel.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tessaron {

void drawLoupePanel(QPainter &p, const QRectF &panel, const QImage &neighbourhood, const QColor &color,
                    ColorFormat format) {
    if (panel.width() < 24 || panel.height() < 40 || neighbourhood.isNull()) return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    frame.addRoundedRect(panel, 8, 8);
    p.fillPath(frame, QColor(24, 24, 26, 235));
    const double side = std::min(panel.width() - 8, panel.height() - 8 - 22);
    const QRectF loupe(panel.center().x() - side / 2, panel.top() + 4, side, side);
    // Transparent cells (beyond the image edge) show a checkerboard.
    const int n = neighbourhood.width();
    const double cell = side / n;
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            p.fillRect(QRectF(loupe.left() + x * cell, loupe.top() + y * cell, cell, cell),
                       (x + y) % 2 ? QColor(90, 90, 90) : QColor(120, 120, 120));
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(loupe, neighbourhood);
    const int centre = n / 2;
    const QRectF middle(loupe.left() + centre * cell, loupe.top() + centre * cell, cell, cell);
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(middle.adjusted(-1, -1, 1, 1));
    p.setPen(QPen(Qt::white, 1));
    p.drawRect(middle);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF row(panel.left() + 6, loupe.bottom() + 3, panel.width() - 12, 18);
    p.setPen(QPen(QColor(255, 255, 255, 120), 1));
    p.setBrush(color);
    p.drawRoundedRect(QRectF(row.left(), row.top() + 3, 12, 12), 3, 3);
    QFont font;
    font.setPixelSize(11);
    font.setFamilies({QStringLiteral("monospace")});
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(row.adjusted(18, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, ColorFormats::string(format, color));
    p.restore();
}

} // namespace tessaron
