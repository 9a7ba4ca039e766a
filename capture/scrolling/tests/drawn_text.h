#pragma once

// The words and faces the stitcher's tests draw their pages with: rows alike
// in shape, each with words of its own, hinted as a desktop draws them.
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

#include <functional>

namespace tessaron::drawn {

inline const char *const kWords[] = {"amber",  "basin",  "cedar",   "delta",  "ember", "fjord",   "glacier", "harbour",
                                     "island", "kettle", "lantern", "meadow", "north", "orchard", "pebble",  "quarry"};

inline QFont face(const QString &family, int pixels) {
    QFont font(family);
    font.setPixelSize(pixels);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}
inline QFont sans(int pixels) {
    return face(QStringLiteral("DejaVu Sans"), pixels);
}
inline QFont mono(int pixels) {
    return face(QStringLiteral("DejaVu Sans Mono"), pixels);
}

// A list of rows `pitch` pixels tall on alternating backgrounds, each row's
// words from `label`, in 12-pixel DejaVu Sans.
inline QImage stripedRows(int width, int height, int pitch, const std::function<QString(int)> &label) {
    QImage page(width, height, QImage::Format_RGB32);
    QPainter painter(&page);
    painter.setFont(sans(12));
    for (int row = 0; row * pitch < height; ++row) {
        painter.fillRect(QRect(0, row * pitch, width, pitch), row % 2 ? QColor(0xf0, 0xf2, 0xf6) : QColor(Qt::white));
        painter.setPen(Qt::black);
        painter.drawText(QRect(10, row * pitch, width - 20, pitch), Qt::AlignVCenter, label(row));
    }
    return page;
}

// Our own panel as a screen grabbed without a compositing manager shows it
// over the region: dark, its words new with each frame `frame`.
inline void drawOurPanel(QImage &image, const QRect &panel, int frame) {
    if (panel.isEmpty()) return;
    QPainter painter(&image);
    painter.fillRect(panel, QColor(0x2d, 0x2d, 0x30));
    painter.setPen(Qt::white);
    painter.setFont(mono(12));
    painter.drawText(panel.adjusted(8, 4, -8, -4), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("Joined %1 frames\nScrolling automatically").arg(frame));
}

} // namespace tessaron::drawn
