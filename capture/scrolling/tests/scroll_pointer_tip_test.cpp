// What a program draws under the pointer resting where the wheel turned (a
// tooltip with the name of the icon under it, an item lit): told from what
// a list draws as it loads (a thumb shortened at the edge, a row across the
// view), so that the end is not waited for again from a tooltip.
// The session's header names its windows by a forward declaration of QWidget.
#include <QWidget>

#include "capture/scrolling/scrolling_session.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <string>

namespace tessaron {
namespace {

// Rows of words (dark bars of their own lengths) on white, and a scroll bar
// at the right edge whose thumb is `thumb` rows high.
QImage page(QSize size, int top = 0, int thumb = 120, qreal scale = 1) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    const int line = int(20 * scale);
    for (int y = -(top % line); y < size.height(); y += line) {
        const int row = (top + y) / line;
        for (int x = int(8 * scale), k = 0; x < size.width() - 40 * scale; ++k) {
            const int word = int((18 + (row * 7 + k * 13) % 40) * scale);
            painter.fillRect(QRect(x, y + int(5 * scale), word, int(10 * scale)), QColor(40, 40, 40));
            x += word + int(8 * scale);
        }
    }
    const int bar = int(12 * scale);
    painter.fillRect(QRect(size.width() - bar, 0, bar, size.height()), QColor(230, 230, 230));
    painter.fillRect(QRect(size.width() - bar + 2, 4, bar - 4, thumb), QColor(150, 150, 150));
    return image;
}

QImage withBox(QImage image, const QRect &box, QColor fill) {
    QPainter painter(&image);
    painter.fillRect(box, fill);
    painter.setPen(Qt::black);
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    return image;
}

TEST(ScrollPointerTip, ATooltipOrAnItemLitAtThePointerIsToldFromWhatALoadDraws) {
    const struct {
        const char *name;
        QSize size;
        QPoint pointer;
        qreal scale;
    } frames[] = {
        {"a file manager's whole window", {640, 480}, {320, 240}, 1},
        {"a short region", {620, 220}, {310, 110}, 1},
        {"a tall region", {780, 600}, {390, 300}, 1},
        {"a whole window at twice the pixels", {1280, 960}, {640, 480}, 2},
    };
    for (const auto &f : frames) {
        const qreal s = f.scale;
        const auto px = [s](int v) { return int(v * s); };
        const QImage before = page(f.size, 0, 120, s);
        const QPoint at = f.pointer;
        // A tooltip: below and right of the pointer's tip, centred below it,
        // or turned above and left near a screen's edge; of one line or three.
        const std::pair<std::string, QRect> tips[] = {
            {"a tip below and right", QRect(at + QPoint(px(9), px(9)), QSize(px(73), px(24)))},
            {"a tip further below", QRect(at + QPoint(px(4), px(22)), QSize(px(140), px(24)))},
            {"a tip centred below", QRect(at + QPoint(-px(70), px(20)), QSize(px(140), px(24)))},
            {"a tip above and left", QRect(at - QPoint(px(150), px(30)), QSize(px(146), px(26)))},
            {"a tip of three lines", QRect(at + QPoint(px(10), px(12)), QSize(px(200), px(60)))},
            {"an item lit under the pointer", QRect(at - QPoint(px(45), px(40)), QSize(px(90), px(90)))},
        };
        for (const auto &[name, box] : tips) {
            SCOPED_TRACE(std::string(f.name) + ", " + name);
            const QImage shown = withBox(before, box, QColor(240, 230, 170));
            EXPECT_TRUE(drawnAtPointer(before, shown, at, s));
            // Hidden again as the wheel turns: as much its doing.
            EXPECT_TRUE(drawnAtPointer(shown, before, at, s));
            // The same box with a thumb shortened at the edge: rows loaded too.
            EXPECT_FALSE(drawnAtPointer(before, withBox(page(f.size, 0, 90, s), box, QColor(240, 230, 170)), at, s));
            // The same box far from where the wheel turns: not the pointer's.
            const QPoint away(f.size.width() / 8, f.size.height() / 8);
            EXPECT_FALSE(
                drawnAtPointer(before, withBox(before, QRect(away, box.size()), QColor(240, 230, 170)), at, s));
        }
        const std::pair<std::string, QImage> loads[] = {
            {"the thumb shortened as rows loaded below", page(f.size, 0, 90, s)},
            {"the view scrolled", page(f.size, px(40), 120, s)},
            {"a row loaded across the view's foot",
             withBox(before, QRect(0, f.size.height() - px(30), f.size.width() - px(12), px(30)),
                     QColor(200, 220, 255))},
            {"a spinner row across the view at the pointer",
             withBox(before, QRect(px(8), at.y() - px(10), f.size.width() - px(40), px(24)), QColor(220, 220, 220))},
            {"nothing", before},
        };
        for (const auto &[name, after] : loads) {
            SCOPED_TRACE(std::string(f.name) + ", " + name);
            EXPECT_FALSE(drawnAtPointer(before, after, at, s));
        }
        SCOPED_TRACE(f.name);
        // Frames of two sizes tell nothing.
        EXPECT_FALSE(drawnAtPointer(before, page(f.size + QSize(0, 10), 0, 120, s), at, s));
    }
}

} // namespace
} // namespace tessaron
