// A window of ours found on a frame of the whole screen by its own pixels,
// where the compositor placed it: over the area a capture reads, beside it,
// at the screen's corners, with some of its rows drawn anew since, and not
// mistaken for a list of rows like its own or for a window much redrawn.
#include "capture/scrolling/window_on_screen.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace tessaron {
namespace {

// Text-like marks: short runs of dark pixels on a light row, as glyphs are.
void marks(QImage &image, const QRect &rect, quint32 seed, QRgb ink) {
    quint32 state = seed * 2654435761u + 1;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        if ((y - rect.top()) % 12 >= 8) continue; // gaps between the lines
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x) {
            state = state * 1664525u + 1013904223u;
            if ((state >> 28) < 5) row[x] = ink;
        }
    }
}

// A list of rows under the window: the same light ground and dark marks.
QImage screenOfRows(QSize size) {
    QImage screen(size, QImage::Format_RGB32);
    screen.fill(QColor(0xfb, 0xfa, 0xf7));
    marks(screen, screen.rect(), 7, qRgb(20, 20, 20));
    return screen;
}

// A panel: its ground, a title, buttons with borders, a message.
QImage panel(quint32 message = 1) {
    QImage image(180, 90, QImage::Format_RGB32);
    image.fill(QColor(0xef, 0xef, 0xef));
    marks(image, QRect(10, 8, 90, 10), 3, qRgb(30, 30, 30));
    QPainter painter(&image);
    painter.setPen(QColor(0x9a, 0x9a, 0x9a));
    for (int x : {10, 70, 130}) {
        painter.fillRect(QRect(x, 62, 44, 20), QColor(0xf8, 0xf8, 0xf8));
        painter.drawRect(QRect(x, 62, 43, 19));
    }
    painter.end();
    marks(image, QRect(10, 28, 160, 22), message, qRgb(40, 40, 40));
    return image;
}

QImage placed(QImage screen, const QImage &window, QPoint at) {
    QPainter painter(&screen);
    painter.drawImage(at, window);
    return screen;
}

struct Case {
    const char *name;
    QPoint at; // where the panel is drawn; none drawn where null
    bool drawn = true;
    QRect over;                     // the area asked about
    quint32 messageNow = 1;         // what its message shows now (1: as grabbed)
    std::optional<QPoint> expected; // the place found
};

void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

class WindowOnScreen : public ::testing::TestWithParam<Case> {};

const QRect kArea(200, 120, 240, 160);

INSTANTIATE_TEST_SUITE_P(
    , WindowOnScreen,
    ::testing::Values(
        Case{"overTheArea", {230, 150}, true, kArea, 1, QPoint(230, 150)},
        Case{"overlappingItsTopLeftCorner", {40, 50}, true, kArea, 1, QPoint(40, 50)},
        Case{"overlappingByOnePixel",
             {kArea.right(), kArea.bottom()},
             true,
             kArea,
             1,
             QPoint(kArea.right(), kArea.bottom())},
        Case{"besideTheArea", {kArea.right() + 1, 150}, true, kArea, 1, std::nullopt},
        Case{"belowTheArea", {220, kArea.bottom() + 1}, true, kArea, 1, std::nullopt},
        Case{"besideButAskedAnywhere", {kArea.right() + 1, 150}, true, {}, 1, QPoint(kArea.right() + 1, 150)},
        Case{"atTheScreensTopLeft", {0, 0}, true, {}, 1, QPoint(0, 0)},
        Case{"atTheScreensBottomRight", {640 - 180, 400 - 90}, true, {}, 1, QPoint(640 - 180, 400 - 90)},
        // The frame came before the panel drew its new message: most rows are as grabbed.
        Case{"itsMessageDrawnAnew", {230, 150}, true, kArea, 2, QPoint(230, 150)},
        Case{"noPanelOnTheScreen", {}, false, {}, 1, std::nullopt},
        Case{"cutByTheScreensEdge", {640 - 100, 50}, true, {}, 1, std::nullopt}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST_P(WindowOnScreen, IsFoundWhereItStands) {
    const Case &c = GetParam();
    const QImage grabbed = panel(1);
    const QImage screen =
        c.drawn ? placed(screenOfRows({640, 400}), panel(c.messageNow), c.at) : screenOfRows({640, 400});
    const std::optional<QRect> found = windowOnScreen(screen, grabbed, c.over);
    ASSERT_EQ(found.has_value(), c.expected.has_value())
        << (found ? found->x() : -1) << "," << (found ? found->y() : -1);
    if (c.expected) {
        EXPECT_EQ(*found, QRect(*c.expected, grabbed.size()));
    }
}

// A window with nothing but its ground (no row to tell it by) and one drawn
// anew almost everywhere are not claimed anywhere.
TEST(WindowOnScreenNot, PlainOrMuchRedrawnWindowsAreNotClaimed) {
    QImage plain(120, 60, QImage::Format_RGB32);
    plain.fill(QColor(0xfb, 0xfa, 0xf7));
    EXPECT_FALSE(windowOnScreen(screenOfRows({640, 400}), plain).has_value());
    QImage other = panel(1);
    marks(other, QRect(0, 0, other.width(), other.height()), 99, qRgb(200, 0, 0));
    EXPECT_FALSE(windowOnScreen(placed(screenOfRows({640, 400}), other, {100, 100}), panel(1)).has_value());
}

} // namespace
} // namespace tessaron
