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

// Where a word processor's page stands across the document and its text
// area within it.
struct PageLayout {
    int left, right, height, margin, text, pitch;
    bool marks = true;
};

// One page of a word processor at `top`: a white sheet with a shadow under
// its foot and the text area's corner marks, `decor` rows lower than its
// lines (a redraw a row apart), and numbered lines of words on from `line`.
inline void wordProcessorPage(QPainter &painter, const PageLayout &at, int top, int decor, int &line) {
    const int edge = top + decor;
    const QRect sheet(at.left, edge, at.right - at.left + 1, at.height);
    for (int k = 0; k < 6; ++k)
        painter.fillRect(QRect(at.left + 4, edge + at.height + k, at.right - at.left, 1),
                         QColor(0xa0 + 6 * k, 0xa0 + 6 * k, 0xa0 + 6 * k));
    painter.fillRect(sheet, QColor(0x95, 0x95, 0x95));
    painter.fillRect(sheet.adjusted(1, 1, -1, -1), Qt::white);
    const QColor mark(0xc0, 0xc0, 0xc0);
    const int markTop = edge + at.margin - 14, markFoot = edge + at.height - at.margin;
    if (at.marks) {
        painter.fillRect(QRect(at.text - 14, markTop + 13, 14, 1), mark);
        painter.fillRect(QRect(at.text - 1, markTop, 1, 14), mark);
        painter.fillRect(QRect(at.right - 80, markTop + 13, 14, 1), mark);
        painter.fillRect(QRect(at.right - 80, markTop, 1, 14), mark);
        painter.fillRect(QRect(at.text - 14, markFoot, 14, 1), mark);
        painter.fillRect(QRect(at.text - 1, markFoot, 1, 14), mark);
    }
    painter.setPen(Qt::black);
    for (int y = top + at.margin; y + at.pitch <= top + at.height - at.margin; y += at.pitch, ++line) {
        QString words = QStringLiteral("P%1").arg(line, 4, 10, QLatin1Char('0'));
        for (int w = 0; w < 3 + line % 3; ++w)
            words += QLatin1Char(' ') + QLatin1String(kWords[(line * 5 + w * 3) % 16]);
        painter.drawText(QRect(at.text, y, at.right - at.text - 90, at.pitch), Qt::AlignVCenter, words);
    }
}

} // namespace tessaron::drawn
