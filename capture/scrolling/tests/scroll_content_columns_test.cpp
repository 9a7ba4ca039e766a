// Frames joined by the rows they hold, on pages drawn here as programs draw
// them: lines alike but for their number (a terminal's editor), a grid of
// the same icon under other names, a list of striped rows, a document with
// gaps between its pages, a picture that loads late, beside a fixed sidebar
// and a scroll bar, under a tooltip. Each frame is a window of the page; the
// stitched image must hold every row of the page once, the sidebar and the
// scroll bar once (below the first frame their own background), and a frame
// that shares no row with the last one is refused, not joined at a row that
// only looks alike.
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/tests/drawn_text.h"
#include "capture/scrolling/tests/stitched_in_steps.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using namespace drawn;

using Kind = ScrollStitchResult::Kind;

// Lines of 17 pixels whose words come back every ten lines: alike but for their number.
QImage numberedLines(int width, int height) {
    QImage page(width, height, QImage::Format_RGB32);
    page.fill(QColor(0x1e, 0x1e, 0x1e));
    QPainter painter(&page);
    painter.setFont(mono(13));
    for (int line = 0; line * 17 < height; ++line) {
        painter.setPen(QColor(0xd0, 0xb0, 0x40));
        painter.drawText(QRect(4, line * 17, 40, 17), Qt::AlignRight | Qt::AlignVCenter, QString::number(line + 1));
        painter.setPen(QColor(0xe0, 0xe0, 0xe0));
        QString text;
        for (int k = 0; k < 4; ++k) text += QString::fromLatin1(kWords[(line % 10 + k * 3) % 16]) + QLatin1Char(' ');
        painter.drawText(QRect(52, line * 17, width - 56, 17), Qt::AlignVCenter, text);
    }
    return page;
}

// Rows of six cells 110 pixels high: the same folder icon, each under its own name.
QImage iconGrid(int width, int height) {
    QImage page(width, height, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.setFont(mono(11));
    const int cell = width / 6;
    for (int row = 0; row * 110 < height; ++row)
        for (int column = 0; column < 6; ++column) {
            const QPoint at(column * cell, row * 110);
            painter.setPen(QColor(0x30, 0x60, 0xa0));
            painter.setBrush(QColor(0x5a, 0x8f, 0xd0));
            painter.drawRoundedRect(QRect(at + QPoint(cell / 2 - 24, 14), QSize(48, 38)), 4, 4);
            painter.fillRect(QRect(at + QPoint(cell / 2 - 24, 10), QSize(20, 6)), QColor(0x30, 0x60, 0xa0));
            painter.setPen(Qt::black);
            painter.drawText(QRect(at + QPoint(2, 60), QSize(cell - 4, 18)), Qt::AlignCenter,
                             QStringLiteral("file-%1.txt").arg(row * 6 + column + 1));
        }
    return page;
}

// Rows of 24 pixels on alternating backgrounds, each with its own words.
QImage stripedList(int width, int height) {
    QImage page(width, height, QImage::Format_RGB32);
    QPainter painter(&page);
    painter.setFont(mono(12));
    for (int row = 0; row * 24 < height; ++row) {
        painter.fillRect(QRect(0, row * 24, width, 24), row % 2 ? QColor(0xee, 0xf1, 0xf7) : QColor(Qt::white));
        painter.setPen(Qt::black);
        painter.drawText(
            QRect(8, row * 24, width - 16, 24), Qt::AlignVCenter,
            QStringLiteral("%1  %2 %3").arg(kWords[row % 16], kWords[(row * 5 + 3) % 16]).arg(row * 37 % 1000));
    }
    return page;
}

// Pages of 380 pixels with grey gaps of 24 between them; text in the
// middle of each page, blank margins above and below.
QImage pagesWithGaps(int width, int height) {
    QImage page(width, height, QImage::Format_RGB32);
    page.fill(QColor(0x88, 0x88, 0x8c));
    QPainter painter(&page);
    painter.setFont(mono(12));
    int line = 0;
    for (int top = 12; top < height; top += 404) {
        painter.fillRect(QRect(30, top, width - 60, 380), Qt::white);
        painter.setPen(Qt::black);
        for (int y = top + 50; y + 18 < top + 330; y += 18, ++line)
            painter.drawText(QRect(60, y, width - 120, 18), Qt::AlignVCenter,
                             QStringLiteral("%1 %2 %3 %4")
                                 .arg(kWords[line % 16], kWords[(line * 7) % 16], kWords[(line * 3 + 1) % 16])
                                 .arg(line));
    }
    return page;
}

// Text with a picture at rows 500 to 620: `loaded` false shows its flat placeholder.
QImage lateText(int width, int height, bool loaded) {
    QImage page = stripedList(width, height);
    QPainter painter(&page);
    const QRect picture(60, 500, 220, 120);
    if (!loaded) {
        painter.fillRect(picture, QColor(0xdd, 0xdd, 0xdd));
        return page;
    }
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            page.setPixel(picture.x() + x, picture.y() + y,
                          qRgb((x * 7 + y * 3) % 256, (x * x + y * 11) % 256, (x ^ y) * 5 % 256));
    return page;
}

constexpr QRgb kSidebarBackground = 0xff2b2f36, kTrough = 0xffe4e4e4, kThumb = 0xff8a8a8a;

// A region over a page: a fixed sidebar at the left, the page, a scroll bar at the right.
struct Region {
    int width = 600, height = 420;
    int sidebar = 0, scrollBar = 0;
    std::function<QImage(int width, int height)> page;
    // When the page is drawn anew from a scroll position on (a picture loaded).
    std::function<QImage(int width, int height)> laterPage;
    int laterFrom = 0;
    int pageHeight = 3000;

    int contentWidth() const { return width - sidebar - scrollBar; }
    QImage pageFor(int top) const {
        return laterPage && top >= laterFrom ? laterPage(contentWidth(), pageHeight) : page(contentWidth(), pageHeight);
    }
    QImage frame(int top) const {
        QImage image(width, height, QImage::Format_RGB32);
        QPainter painter(&image);
        painter.drawImage(QPoint(sidebar, 0), pageFor(top), QRect(0, top, contentWidth(), height));
        if (sidebar > 0) {
            painter.fillRect(QRect(0, 0, sidebar, height), QColor::fromRgb(kSidebarBackground));
            painter.setFont(mono(12));
            painter.setPen(QColor(0xc8, 0xcc, 0xd4));
            for (int item = 0; item * 26 + 26 <= height; ++item)
                painter.drawText(QRect(14, item * 26, sidebar - 20, 26), Qt::AlignVCenter,
                                 QStringLiteral("Folder %1").arg(kWords[item % 16]));
        }
        if (scrollBar > 0) {
            const QRect trough(width - scrollBar, 0, scrollBar, height);
            painter.fillRect(trough, QColor::fromRgb(kTrough));
            const int thumb = std::max(24, height * height / pageHeight);
            painter.fillRect(
                QRect(trough.x() + 3, top * (height - thumb) / (pageHeight - height), scrollBar - 6, thumb),
                QColor::fromRgb(kThumb));
        }
        return image;
    }
};

struct Case {
    const char *name;
    Region region;
    // Scroll positions of the frames, in order, and what each frame gives.
    std::vector<std::pair<int, Kind>> frames;
};

// The page's rows 0 to `bottom`, each once; the sidebar and the scroll bar
// as the first frame shows them, then their background.
void expectWhole(const QImage &stitched, const Region &region, int bottom) {
    ASSERT_EQ(stitched.width(), region.width);
    ASSERT_EQ(stitched.height(), bottom);
    const QImage image = stitched.convertToFormat(QImage::Format_RGB32);
    const QImage page = region.pageFor(1 << 20).convertToFormat(QImage::Format_RGB32);
    const QImage first = region.frame(0);
    int wrongContent = 0, wrongFixed = 0;
    for (int y = 0; y < bottom; ++y)
        for (int x = 0; x < region.width; ++x) {
            const QRgb got = image.pixel(x, y) | 0xff000000;
            const bool content = x >= region.sidebar && x < region.width - region.scrollBar;
            if (content) {
                wrongContent += got != page.pixel(x - region.sidebar, y);
            } else if (y < region.height) {
                wrongFixed += got != first.pixel(x, y);
            } else {
                wrongFixed += got != (x < region.sidebar ? kSidebarBackground : kTrough);
            }
        }
    EXPECT_EQ(wrongContent, 0);
    EXPECT_EQ(wrongFixed, 0);
}

TEST(ScrollContentColumns, RowsAreJoinedOnceAndAFrameThatSharesNoneIsRefused) {
    const auto plain = [](auto draw) {
        Region region;
        region.page = draw;
        return region;
    };
    const auto beside = [](auto draw, int sidebar, int scrollBar) {
        Region region;
        region.page = draw;
        region.sidebar = sidebar;
        region.scrollBar = scrollBar;
        return region;
    };
    Region late = plain(stripedList);
    late.page = [](int w, int h) { return lateText(w, h, false); };
    late.laterPage = [](int w, int h) { return lateText(w, h, true); };
    late.laterFrom = 400;
    const Case cases[] = {
        // 454 rows on: no row shared, the words fit 170 rows back; the next frame shares rows again.
        {"numbered lines",
         plain(numberedLines),
         {{0, Kind::joined}, {300, Kind::joined}, {754, Kind::noJoin}, {600, Kind::joined}, {900, Kind::joined}}},
        {"numbered lines beside a scroll bar",
         beside(numberedLines, 0, 14),
         {{0, Kind::joined}, {300, Kind::joined}, {754, Kind::noJoin}, {600, Kind::joined}}},
        // Four rows of icons on: the icons fit a row or two back, their names do not.
        {"icon grid with a scroll bar",
         beside(iconGrid, 0, 14),
         {{0, Kind::joined}, {330, Kind::joined}, {800, Kind::noJoin}, {660, Kind::joined}, {990, Kind::joined}}},
        {"a fixed 200-pixel sidebar",
         beside(numberedLines, 200, 0),
         {{0, Kind::joined}, {250, Kind::joined}, {500, Kind::joined}, {810, Kind::joined}}},
        {"a sidebar, a scroll bar and striped rows",
         beside(stripedList, 200, 14),
         {{0, Kind::joined}, {300, Kind::joined}, {760, Kind::noJoin}, {600, Kind::joined}, {900, Kind::joined}}},
        {"striped rows",
         plain(stripedList),
         {{0, Kind::joined}, {300, Kind::joined}, {600, Kind::joined}, {1060, Kind::noJoin}, {900, Kind::joined}}},
        {"a document with page gaps",
         plain(pagesWithGaps),
         {{0, Kind::joined}, {300, Kind::joined}, {600, Kind::joined}, {900, Kind::joined}, {1200, Kind::joined}}},
        // The picture shows once it has loaded, in the rows the image already holds.
        {"a picture that loads late",
         late,
         {{0, Kind::joined}, {300, Kind::joined}, {400, Kind::joined}, {700, Kind::joined}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScrollStitcher stitcher(64'000'000, 48'000);
        double time = 0;
        int bottom = 0;
        for (const auto &[top, verdict] : c.frames) {
            SCOPED_TRACE(top);
            ScrollStitchResult result = stitcher.addFrame(c.region.frame(top), true, time += 0.1);
            // Not joined while it may still be moving; the same frame again is the verdict.
            if (result.kind == Kind::waiting) result = stitcher.addFrame(c.region.frame(top), true, time += 0.1);
            EXPECT_EQ(result.kind, verdict);
            if (result.kind == Kind::joined) bottom = top + c.region.height;
        }
        expectWhole(stitcher.makeImage(), c.region, bottom);
    }
}

// A step of exactly whole rows of icons that shares no row with the last
// frame: every icon fits one or more rows back, only the names under them
// do not. Such a frame is refused, never joined a row of icons off; the
// frame after it, which shares rows again, joins.
TEST(ScrollContentColumns, AStepOfWholeIconRowsWithNoSharedRowIsRefused) {
    struct Layout {
        const char *name;
        int sidebar, scrollBar, height;
    };
    const Layout layouts[] = {{"alone", 0, 0, 420},
                              {"beside a scroll bar", 0, 14, 420},
                              {"beside a sidebar", 200, 0, 420},
                              {"a short region", 0, 14, 220},
                              {"a tall region", 0, 14, 600}};
    for (const Layout &layout : layouts)
        for (const int rows : {1, 2, 3, 4, 5, 6}) {
            Region region;
            region.page = iconGrid;
            region.sidebar = layout.sidebar;
            region.scrollBar = layout.scrollBar;
            region.height = layout.height;
            region.pageHeight = 3300;
            const int step = rows * 110;
            if (step < region.height) continue; // these share rows
            SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(rows) + " rows of icons");
            ScrollStitcher stitcher(64'000'000, 48'000);
            double time = 0;
            // Each frame twice, as the wheel waits for it to hold still.
            const auto add = [&](int top) {
                ScrollStitchResult result = stitcher.addFrame(region.frame(top), true, time += 0.1);
                if (result.kind == Kind::waiting) result = stitcher.addFrame(region.frame(top), true, time += 0.1);
                if (result.kind == Kind::joined) {
                    EXPECT_EQ(stitcher.addFrame(region.frame(top), true, time += 0.1).kind, Kind::unchanged);
                }
                return result.kind;
            };
            const int start = region.height / 2;
            ASSERT_EQ(add(0), Kind::joined);
            ASSERT_EQ(add(start), Kind::joined);
            EXPECT_EQ(add(start + step), Kind::noJoin);
            // Back to a step that shares rows: it joins, and every row is there once.
            const int smaller = start + region.height / 2;
            EXPECT_EQ(add(smaller), Kind::joined);
            expectWhole(stitcher.makeImage(), region, smaller + region.height);
        }
}

// A fixed bar whose lower edge is drawn over the content under it (a
// shade, a border that the first row of a sheet's grid takes): those rows
// differ in every frame, and the rows below them still join. Shades of one
// to three rows, under a bar and at the frame's top.
TEST(ScrollContentColumns, RowsDrawnAsAFixedBarsEdgeDoNotStopTheJoin) {
    for (const int bar : {0, 40})
        for (const int shade : {1, 2, 3}) {
            SCOPED_TRACE(std::to_string(bar) + "-pixel bar, " + std::to_string(shade) + " rows of its edge");
            Region region;
            region.page = stripedList;
            const auto frame = [&](int top) {
                QImage image = region.frame(top);
                QPainter painter(&image);
                if (bar > 0) painter.fillRect(QRect(0, 0, region.width, bar), QColor(0x1d, 0x35, 0x57));
                // The edge: the content under it, darkened.
                for (int y = bar; y < bar + shade; ++y) {
                    auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
                    for (int x = 0; x < region.width; ++x)
                        row[x] = qRgb(qRed(row[x]) * 3 / 4, qGreen(row[x]) * 3 / 4, qBlue(row[x]) * 3 / 4);
                }
                return image;
            };
            ScrollStitcher stitcher(64'000'000, 48'000);
            double time = 0;
            int bottom = 0;
            for (const int top : {0, 150, 300, 450}) {
                SCOPED_TRACE(top);
                ScrollStitchResult result = stitcher.addFrame(frame(top), true, time += 0.1);
                if (result.kind == Kind::waiting) result = stitcher.addFrame(frame(top), true, time += 0.1);
                EXPECT_EQ(result.kind, Kind::joined);
                bottom = top + region.height;
            }
            // Every row once, the rows below the first frame as the page has them.
            const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
            ASSERT_EQ(image.height(), bottom);
            const QImage page = region.page(region.width, region.pageHeight).convertToFormat(QImage::Format_RGB32);
            int wrong = 0, firstWrong = -1;
            for (int y = region.height; y < bottom; ++y)
                if (std::memcmp(image.constScanLine(y), page.constScanLine(y), std::size_t(region.width) * 4) != 0) {
                    ++wrong;
                    if (firstWrong < 0) firstWrong = y;
                }
            EXPECT_EQ(wrong, 0) << "first at row " << firstWrong;
        }
}

// Where the content can go no further, the wheel moves a terminal's cursor
// instead (w3m, a pager): nothing scrolled, and the image stays as it is.
TEST(ScrollContentColumns, ACursorTheWheelMovedAtTheEndChangesNothing) {
    const struct {
        const char *name;
        QRect from, to; // the cursor's block before and after; empty: none
    } cases[] = {
        {"a block cursor ten lines down", QRect(0, 68, 8, 17), QRect(0, 238, 8, 17)},
        {"a block cursor one line down", QRect(0, 68, 8, 17), QRect(0, 85, 8, 17)},
        {"a bar cursor that shows", QRect(), QRect(60, 100, 2, 17)},
        {"an underline cursor along the line", QRect(0, 83, 8, 2), QRect(120, 83, 8, 2)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Region region;
        region.page = numberedLines;
        const auto frame = [&](int top, const QRect &cursor) {
            QImage image = region.frame(top);
            if (!cursor.isNull()) {
                QPainter painter(&image);
                painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
                painter.fillRect(cursor, Qt::white);
            }
            return image;
        };
        ScrollStitcher stitcher(64'000'000, 48'000);
        ASSERT_EQ(stitcher.addFrame(frame(0, QRect()), true, 0.1).kind, Kind::joined);
        ASSERT_EQ(stitcher.addFrame(frame(300, c.from), true, 0.2).kind, Kind::joined);
        EXPECT_EQ(stitcher.addFrame(frame(300, c.to), true, 0.3).kind, Kind::unchanged);
        EXPECT_EQ(stitcher.addFrame(frame(300, c.to), true, 0.4).kind, Kind::unchanged);
        EXPECT_EQ(stitcher.makeImage().height(), 300 + region.height);
    }
}

// A tooltip over the end of the content does not make the frame a new one:
// the image stays as the content is, and nothing is refused.
TEST(ScrollContentColumns, ATooltipOverStillContentChangesNothing) {
    for (const auto &[name, box] : std::vector<std::pair<const char *, QRect>>{
             {"under the pointer", QRect(300, 212, 150, 24)}, {"at the left", QRect(20, 60, 220, 40)}}) {
        SCOPED_TRACE(name);
        Region region;
        region.page = iconGrid;
        region.scrollBar = 14;
        ScrollStitcher stitcher(64'000'000, 48'000);
        ASSERT_EQ(stitcher.addFrame(region.frame(0), true, 0.1).kind, Kind::joined);
        ASSERT_EQ(stitcher.addFrame(region.frame(330), true, 0.2).kind, Kind::joined);
        QImage tooltip = region.frame(330);
        QPainter painter(&tooltip);
        painter.fillRect(box, QColor(0xff, 0xff, 0xe1));
        painter.setPen(Qt::black);
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        painter.setFont(mono(11));
        painter.drawText(box, Qt::AlignCenter, QStringLiteral("Type: plain text"));
        painter.end();
        EXPECT_EQ(stitcher.addFrame(tooltip, true, 0.3).kind, Kind::unchanged);
        EXPECT_EQ(stitcher.addFrame(tooltip, true, 0.4).kind, Kind::unchanged);
        expectWhole(stitcher.makeImage(), region, 330 + region.height);
    }
}

// Lines that all begin alike (numbered lines of one run, a listing's
// permissions, a comment block, a diff's added lines), in an editor whose
// cursor the wheel keeps on the window's top line: the
// columns of that start are the same at the same place in every frame and
// miss the shift only where the cursor stands. They are the content's,
// taken from each frame like the rest of its rows; a fixed sidebar beside
// them is still taken once.
TEST(ScrollContentColumns, ColumnsOfALineStartEveryLineSharesAreContent) {
    constexpr int kPitch = 17, kHeight = 420;
    const struct {
        const char *name, *start;
    } starts[] = {{"numbered", "L"}, {"a listing", "-rw-r--r--"}, {"comments", "# "}, {"added lines", "+"}};
    const struct {
        const char *name;
        int line; // the cursor's line in the window; -1: none
    } cursors[] = {{"no cursor", -1}, {"the cursor on the top line", 0}};
    // The cell under the cursor, inverted.
    const auto cursorOver = [](QImage &image, int x, int y) {
        for (int row = y; row < y + kPitch && row < image.height(); ++row) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(row));
            for (int k = x; k < x + 8; ++k)
                line[k] = qRgb(255 - qRed(line[k]), 255 - qGreen(line[k]), 255 - qBlue(line[k]));
        }
    };
    for (const auto &start : starts)
        for (const auto &cursor : cursors)
            for (const int sidebar : {0, 160})
                for (const int lines : {1, 3, 7, 12, 21}) {
                    SCOPED_TRACE(std::string(start.name) + ", " + cursor.name + ", a " + std::to_string(sidebar) +
                                 "-pixel sidebar, " + std::to_string(lines) + " lines a step");
                    Region region;
                    region.sidebar = sidebar;
                    region.height = kHeight;
                    const QString lead = QString::fromLatin1(start.start);
                    region.page = [lead](int width, int height) {
                        QImage page(width, height, QImage::Format_RGB32);
                        page.fill(Qt::white);
                        QPainter painter(&page);
                        painter.setFont(mono(13));
                        painter.setPen(Qt::black);
                        for (int line = 0; line * kPitch < height; ++line)
                            painter.drawText(QRect(2, line * kPitch, width - 4, kPitch), Qt::AlignVCenter,
                                             lead + QStringLiteral("%1 the quick brown %2 jumps over %3")
                                                        .arg(line + 1, 4, 10, QLatin1Char('0'))
                                                        .arg(kWords[line % 16], kWords[(line * 5 + 3) % 16]));
                        return page;
                    };
                    const auto frame = [&](int top) {
                        QImage image = region.frame(top);
                        if (cursor.line >= 0) cursorOver(image, sidebar + 2, cursor.line * kPitch);
                        return image;
                    };
                    ScrollStitcher stitcher(64'000'000, 48'000);
                    double time = 0;
                    int bottom = 0;
                    for (int k = 0; k < 5; ++k) {
                        const int top = k * lines * kPitch;
                        SCOPED_TRACE(top);
                        ScrollStitchResult result = stitcher.addFrame(frame(top), true, time += 0.1);
                        if (result.kind == Kind::waiting) result = stitcher.addFrame(frame(top), true, time += 0.1);
                        EXPECT_EQ(result.kind, Kind::joined);
                        if (result.kind == Kind::joined) bottom = top + kHeight;
                    }
                    // The first frame as it was, cursor and all; below it the
                    // page's rows and the sidebar's background.
                    const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
                    ASSERT_EQ(image.height(), bottom);
                    const QImage first = frame(0);
                    const QImage page = region.pageFor(0).convertToFormat(QImage::Format_RGB32);
                    int wrong = 0, firstWrong = -1;
                    for (int y = 0; y < bottom; ++y)
                        for (int x = 0; x < region.width; ++x) {
                            const QRgb want = y < kHeight   ? first.pixel(x, y)
                                              : x < sidebar ? kSidebarBackground
                                                            : page.pixel(x - sidebar, y);
                            if ((image.pixel(x, y) | 0xff000000) != (want | 0xff000000)) {
                                if (firstWrong < 0) firstWrong = y * 10000 + x;
                                ++wrong;
                            }
                        }
                    EXPECT_EQ(wrong, 0) << "first at row " << firstWrong / 10000 << ", column " << firstWrong % 10000;
                }
}

} // namespace
} // namespace tessaron

namespace tessaron {
namespace {

// Rows that load where a list's "Loading" row stood, nothing scrolled:
// the image takes them at its end, beside the sidebar as it stands there.
TEST(ScrollContentColumns, RowsThatLoadAtTheEndAreTakenBesideTheSidebar) {
    for (const int sidebar : {0, 200}) {
        SCOPED_TRACE(sidebar);
        const auto loaded = [](int rows) {
            return [rows](int w, int h) {
                QImage page = stripedList(w, h);
                QPainter painter(&page);
                painter.fillRect(QRect(0, rows * 24, w, h - rows * 24), QColor(0xfb, 0xfa, 0xf7));
                painter.setFont(mono(12));
                painter.setPen(QColor(0x88, 0x88, 0x88));
                painter.drawText(QRect(8, rows * 24, w - 16, 24), Qt::AlignVCenter, QStringLiteral("Loading…"));
                return page;
            };
        };
        Region first;
        first.sidebar = sidebar;
        first.page = loaded(30); // 720 rows, the "Loading" row below them
        first.pageHeight = 3000;
        Region more = first;
        more.page = loaded(60);
        ScrollStitcher stitcher(64'000'000, 48'000);
        double time = 0;
        for (const int top : {0, 330}) {
            SCOPED_TRACE(top);
            ScrollStitchResult result = stitcher.addFrame(first.frame(top), false, time += 0.1);
            if (result.kind == Kind::waiting) result = stitcher.addFrame(first.frame(top), false, time += 0.1);
            EXPECT_EQ(result.kind, Kind::joined);
        }
        // The rows come; the frames are as still as before.
        ScrollStitchResult result = stitcher.addFrame(more.frame(330), false, time += 0.1);
        if (result.kind == Kind::waiting) result = stitcher.addFrame(more.frame(330), false, time += 0.1);
        EXPECT_TRUE(result.kind == Kind::joined || result.kind == Kind::unchanged) << int(result.kind);
        EXPECT_EQ(stitcher.endRefreshes() > 0 || result.kind == Kind::joined, true);
        Region shown = more;
        expectWhole(stitcher.makeImage(), shown, 330 + first.height);
    }
}

// Rows that load where the "Loading" row stood while the page moves on a
// little (a browser's scroll anchoring, the rest of a smooth scroll): the
// rows above fit the shift, the rows below them are the loaded ones, beside
// a fixed sidebar and without one.
TEST(ScrollContentColumns, RowsThatLoadAsThePageMovesAreJoinedWhole) {
    for (const int sidebar : {0, 200})
        for (const int moved : {7, 19, 44}) {
            SCOPED_TRACE(std::to_string(sidebar) + "-pixel sidebar, moved " + std::to_string(moved));
            const auto loaded = [](int rows) {
                return [rows](int w, int h) {
                    QImage page = stripedList(w, h);
                    QPainter painter(&page);
                    painter.fillRect(QRect(0, rows * 24, w, h - rows * 24), QColor(0xfb, 0xfa, 0xf7));
                    painter.setFont(mono(12));
                    painter.setPen(QColor(0x88, 0x88, 0x88));
                    painter.drawText(QRect(8, rows * 24, w - 16, 24), Qt::AlignVCenter, QStringLiteral("Loading…"));
                    painter.fillRect(QRect(0, rows * 24 + 60, w, 50), QColor(0x45, 0x7b, 0x9d));
                    return page;
                };
            };
            Region first;
            first.sidebar = sidebar;
            first.page = loaded(30); // 720 rows, the "Loading" row and the list's end below them
            Region more = first;
            more.page = loaded(60);
            ScrollStitcher stitcher(64'000'000, 48'000);
            double time = 0;
            const auto add = [&](const QImage &frame) {
                ScrollStitchResult result = stitcher.addFrame(frame, false, time += 0.1);
                for (int k = 0; k < 3 && result.kind == Kind::waiting; ++k)
                    result = stitcher.addFrame(frame, false, time += 0.1);
                return result.kind;
            };
            EXPECT_EQ(add(first.frame(0)), Kind::joined);
            EXPECT_EQ(add(first.frame(210)), Kind::joined);
            EXPECT_EQ(add(first.frame(420)), Kind::joined);
            EXPECT_EQ(add(first.frame(420)), Kind::unchanged); // the end shows and holds still
            EXPECT_EQ(add(more.frame(420 + moved)), Kind::joined);
            expectWhole(stitcher.makeImage(), more, 420 + moved + first.height);
        }
}

} // namespace
} // namespace tessaron

namespace tessaron {
namespace {

// A file manager's window: a toolbar of icons above, a status bar below,
// and beside the content a scroll bar with shaded arrow buttons at both
// ends, each dark while the content can go its way and grey at the end.
// Counted down the whole window, the arrows and the toolbar's icons turn
// such a column as often as a line of text turns; where the content is, it
// is still a scroll bar: only its thumb moved and an arrow changed shade.
struct FileWindow {
    int width = 640, height = 480;
    static constexpr int kToolbar = 68, kStatus = 24, kBar = 14, kArrow = 15;
    std::function<QImage(int width, int height)> page;
    int pageHeight = 3000;

    int contentHeight() const { return height - kToolbar - kStatus; }
    int lastTop() const { return pageHeight - contentHeight(); }
    QImage content() const { return page(width - kBar, pageHeight).convertToFormat(QImage::Format_RGB32); }
    QImage frame(int top) const {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(0xdc, 0xda, 0xd5));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // Toolbar buttons with their icons, the same in every frame.
        for (int x = 8; x + 28 < width; x += 36) {
            painter.setPen(QColor(0x9e, 0x9a, 0x91));
            painter.setBrush(QColor(0xe8, 0xe6, 0xe2));
            painter.drawRoundedRect(QRectF(x, 34, 28, 28), 3, 3);
            painter.setBrush(QColor(0xa7, 0x8d, 0x1b));
            painter.drawEllipse(QRectF(x + 7, 41, 14, 14));
        }
        painter.setFont(mono(12));
        painter.setPen(Qt::black);
        painter.drawText(QRect(8, 4, width - 16, 24), Qt::AlignVCenter, QStringLiteral("File  Edit  View  Go  Help"));
        painter.drawImage(QPoint(0, kToolbar), page(width - kBar, pageHeight),
                          QRect(0, top, width - kBar, contentHeight()));
        painter.drawText(QRect(4, height - kStatus, width - 8, kStatus), Qt::AlignVCenter, QStringLiteral("240 items"));
        // The scroll bar: trough, thumb and the two shaded arrows.
        const QRect trough(width - kBar, kToolbar, kBar, contentHeight());
        painter.fillRect(trough, QColor::fromRgb(kTrough));
        const int span = contentHeight() - 2 * kArrow;
        const int thumb = std::max(24, span * contentHeight() / pageHeight);
        painter.fillRect(QRect(trough.x() + 2, kToolbar + kArrow + top * (span - thumb) / lastTop(), kBar - 4, thumb),
                         QColor::fromRgb(kThumb));
        for (const bool up : {true, false}) {
            const QRect button(trough.x(), up ? trough.top() : trough.bottom() + 1 - kArrow, kBar, kArrow);
            painter.setPen(QColor(0x9e, 0x9a, 0x91));
            painter.setBrush(QColor(0xdc, 0xda, 0xd5));
            painter.drawRect(QRectF(button).adjusted(0.5, 0.5, -0.5, -0.5));
            const bool enabled = up ? top > 0 : top < lastTop();
            painter.setPen(Qt::NoPen);
            painter.setBrush(enabled ? QColor(Qt::black) : QColor(0x9e, 0x9a, 0x91));
            const QPointF c = QRectF(button).center();
            const double d = up ? -3.5 : 3.5;
            const QPointF triangle[] = {c + QPointF(-4.5, -d), c + QPointF(4.5, -d), c + QPointF(0, d)};
            painter.drawPolygon(triangle, 3);
        }
        return image;
    }
};

// Window heights x steps x content: every step joins from the first, at
// the top, to the last, at the end, and the image holds the toolbar once,
// each row of the content once, the scroll bar as the first frame shows it
// and its trough below, and the status bar once at the end.
TEST(ScrollContentColumns, AScrollBarWithShadedArrowsUnderAToolbarIsTakenOnce) {
    const struct {
        const char *name;
        std::function<QImage(int, int)> page;
    } kinds[] = {{"lines alike but for their number", numberedLines},
                 {"striped rows", stripedList},
                 {"icons alike but for their names", iconGrid}};
    for (const int height : {220, 300, 480, 700})
        for (const double share : {0.2, 0.35, 0.5})
            for (const auto &kind : kinds) {
                FileWindow window;
                window.height = height;
                window.page = kind.page;
                // What a click moves, a share of the content's height.
                const int step = std::max(8, int(share * window.contentHeight()));
                SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(height) + "-pixel window, " +
                             std::to_string(step) + "-pixel steps");
                [&] {
                    const QImage image = stitchedInSteps(window, step);
                    ASSERT_FALSE(image.isNull());
                    const int bar = window.width - FileWindow::kBar;
                    ASSERT_EQ(image.height(), window.height + window.lastTop());
                    const QImage first = window.frame(0), last = window.frame(window.lastTop());
                    const QImage content = window.content();
                    int wrongContent = 0, wrongBar = 0, wrongFixed = 0, firstWrong = -1;
                    for (int y = 0; y < image.height(); ++y) {
                        const int row = y - FileWindow::kToolbar; // of the content
                        const QRgb *got = reinterpret_cast<const QRgb *>(image.constScanLine(y));
                        if (row < 0 || row >= window.pageHeight) {
                            const QImage &fixed = row < 0 ? first : last;
                            const int at = row < 0 ? y : y - (image.height() - window.height);
                            wrongFixed += std::memcmp(got, fixed.constScanLine(at), std::size_t(window.width) * 4) != 0;
                            continue;
                        }
                        if (std::memcmp(got, content.constScanLine(row), std::size_t(bar) * 4) != 0) {
                            ++wrongContent;
                            if (firstWrong < 0) firstWrong = row;
                        }
                        // The last frame's own bottom rows may hold its grey arrow's edge.
                        const int lastRow = y - (image.height() - window.height);
                        for (int x = bar; x < window.width; ++x) {
                            const QRgb expected = row < window.contentHeight() ? first.pixel(x, y) : QRgb(kTrough);
                            const QRgb pixel = got[x] | 0xff000000;
                            // Rows the first frame took as its bottom bar may be its trough.
                            wrongBar +=
                                pixel != expected &&
                                !(row >= window.pageHeight - FileWindow::kArrow && pixel == last.pixel(x, lastRow)) &&
                                !(row >= window.contentHeight() - FileWindow::kArrow && pixel == kTrough);
                        }
                    }
                    EXPECT_EQ(wrongContent, 0) << "first at content row " << firstWrong;
                    EXPECT_EQ(wrongFixed, 0);
                    EXPECT_EQ(wrongBar, 0);
                }();
            }
}

} // namespace
} // namespace tessaron

namespace tessaron {
namespace {

// Pages whose text ends far above their edge, as a viewer shows a document
// of wide margins: from the last line of one page to the first of the next,
// `blank` rows of white but for the one grey line where the pages meet.
QImage pagesWithWideMargins(int width, int height, int blank) {
    QImage page(width, height, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.setFont(mono(12));
    painter.setPen(Qt::black);
    const int text = 360, pitch = text + blank;
    int line = 0;
    for (int top = 0; top < height; top += pitch) {
        for (int y = top + 20; y + 18 < top + text; y += 30, ++line)
            painter.drawText(QRect(60, y, width - 120, 18), Qt::AlignVCenter,
                             QStringLiteral("%1 %2 %3").arg(kWords[line % 16], kWords[(line * 7) % 16]).arg(line));
        painter.fillRect(QRect(0, top + text + blank / 2, width, 2), QColor(0x88, 0x88, 0x88));
    }
    return page;
}

// Short regions stepping through wide margins: where the overlap holds
// nothing to place a frame by, the distance the wheel went at every step
// before places it, and every row comes once; without that distance such a
// frame is refused, never joined where blank rows only look alike. A frame
// whose rows of detail tell another distance joins where they tell.
TEST(ScrollContentColumns, AFrameWithNothingToPlaceItByIsPlacedByTheWheelsStep) {
    for (const int height : {160, 220, 300})
        for (const int blank : {200, 250, 400})
            for (const double share : {0.4, 0.6}) {
                // A frame of white alone is the same frame wherever it stands:
                // nothing tells that it moved.
                if (height <= blank / 2) continue;
                Region region;
                region.height = height;
                region.page = [blank](int w, int h) { return pagesWithWideMargins(w, h, blank); };
                const int step = int(share * height);
                SCOPED_TRACE(std::to_string(height) + "-pixel region, " + std::to_string(blank) + "-pixel margins, " +
                             std::to_string(step) + "-pixel steps");
                for (const bool known : {true, false}) {
                    SCOPED_TRACE(known ? "the wheel's step known" : "the wheel's step not known");
                    ScrollStitcher stitcher(64'000'000, 48'000);
                    double time = 0;
                    int bottom = 0, refused = 0;
                    for (int top = 0; top + region.height <= 2 * (360 + blank) + 200; top += step) {
                        stitcher.expectShift(known && top > 0 ? std::optional<int>(step) : std::nullopt);
                        ScrollStitchResult result = stitcher.addFrame(region.frame(top), true, time += 0.1);
                        if (result.kind == Kind::waiting)
                            result = stitcher.addFrame(region.frame(top), true, time += 0.1);
                        if (result.kind != Kind::joined) {
                            // Never joined elsewhere: the image stays as it was.
                            EXPECT_EQ(result.kind, Kind::noJoin) << top;
                            ++refused;
                            break;
                        }
                        bottom = top + region.height;
                    }
                    if (known) {
                        EXPECT_EQ(refused, 0);
                    }
                    expectWhole(stitcher.makeImage(), region, bottom);
                }
                // The wheel said one distance, the rows of detail tell another: they decide.
                ScrollStitcher stitcher(64'000'000, 48'000);
                ASSERT_EQ(stitcher.addFrame(region.frame(0), true, 0.1).kind, Kind::joined);
                stitcher.expectShift(step + 15);
                ASSERT_EQ(stitcher.addFrame(region.frame(step / 2), true, 0.2).kind, Kind::joined);
                expectWhole(stitcher.makeImage(), region, step / 2 + region.height);
            }
}

} // namespace
} // namespace tessaron

namespace tessaron {
namespace {

// The lines of a terminal's editor that end at row kEndedLines, blank below.
constexpr int kEndedLines = 65 * 17;
QImage endedLines(int width, int height) {
    QImage page = numberedLines(width, height);
    QPainter(&page).fillRect(QRect(0, kEndedLines, width, height), QColor(0x1e, 0x1e, 0x1e));
    return page;
}

// Our own panel over the region's top, as a screen grabbed without a
// compositing manager shows it: its words change at every frame. Only its
// rectangle is left out: its place shows the colour around it in the first
// frame, and the content's rows join as if it were not there. Over
// a file manager's toolbar and over content that scrolls to the region's
// top (a terminal's lines, striped rows, icons), past the end of lines that then
// stand beside it only, panels of two heights, steps of two sizes.
TEST(ScrollContentColumns, OurPanelOverTheRegionIsLeftOutOfTheJoins) {
    const auto withPanel = [](QImage image, const QRect &panel, int frame) {
        QPainter painter(&image);
        painter.fillRect(panel, QColor(0x2d, 0x2d, 0x30));
        painter.setPen(Qt::white);
        painter.setFont(mono(12));
        painter.drawText(panel.adjusted(8, 4, -8, -4), Qt::AlignLeft | Qt::AlignTop,
                         QStringLiteral("Joined %1 frames\nScrolling automatically").arg(frame));
        return image;
    };
    const struct {
        const char *name;
        std::function<QImage(int top)> frame;
        int height, contentTop, contentHeight, pageHeight;
        std::function<QImage()> content; // the page the content rows show
        int end = 1 << 20;               // the last frame's top, where the page ends before the frames do
        int besideFrom = 0;              // the content's columns from here on; a ruler left of them
    } kinds[] = {
        {"a toolbar",
         [](int top) {
             FileWindow window;
             window.page = stripedList;
             return window.frame(top);
         },
         480, FileWindow::kToolbar, 480 - FileWindow::kToolbar - FileWindow::kStatus, 3000,
         [] {
             FileWindow window;
             window.page = stripedList;
             return window.content();
         }},
        {"a terminal's lines",
         [](int top) {
             Region region;
             region.page = numberedLines;
             region.height = 480;
             return region.frame(top);
         },
         480, 0, 480, 3000, [] { return numberedLines(600, 3000).convertToFormat(QImage::Format_RGB32); }},
        {"striped rows",
         [](int top) {
             Region region;
             region.page = stripedList;
             region.height = 480;
             return region.frame(top);
         },
         480, 0, 480, 3000, [] { return stripedList(600, 3000).convertToFormat(QImage::Format_RGB32); }},
        // A ruler beside the page marks where it stands: its column does not follow the rows.
        {"a page beside its ruler",
         [](int top) {
             Region region;
             region.page = stripedList;
             region.height = 480;
             QImage frame = region.frame(top);
             QPainter painter(&frame);
             painter.fillRect(QRect(64, 0, 20, 480), QColor(0xe8, 0xe8, 0xe8));
             painter.fillRect(QRect(66, 200 - top % 150, 16, 30), QColor(0x60, 0x60, 0x60));
             return frame;
         },
         480, 0, 480, 3000, [] { return stripedList(600, 3000).convertToFormat(QImage::Format_RGB32); }, 1 << 20, 84},
        {"a grid of icons alike but for their names",
         [](int top) {
             Region region;
             region.page = iconGrid;
             region.height = 480;
             return region.frame(top);
         },
         480, 0, 480, 3000, [] { return iconGrid(600, 3000).convertToFormat(QImage::Format_RGB32); }},
        // An editor scrolled past its last line: at the end only the rows
        // beside the panel hold lines, the rest is blank.
        {"a terminal's last lines",
         [](int top) {
             Region region;
             region.page = endedLines;
             region.height = 480;
             return region.frame(top);
         },
         480, 0, 480, 3000, [] { return endedLines(600, 3000).convertToFormat(QImage::Format_RGB32); },
         kEndedLines - 34},
        {"a list's last rows under a toolbar",
         [](int top) {
             FileWindow window;
             window.page = endedLines;
             return window.frame(top);
         },
         480, FileWindow::kToolbar, 480 - FileWindow::kToolbar - FileWindow::kStatus, 3000,
         [] {
             FileWindow window;
             window.page = endedLines;
             return window.content();
         },
         kEndedLines - 51},
    };
    for (const auto &kind : kinds)
        for (const int panelHeight : {44, 110})
            for (const double share : {0.3, 0.55}) {
                const QImage first = kind.frame(0);
                const QRect panel(first.width() - 300 - 12, 12, 300, panelHeight);
                const int step = int(share * kind.contentHeight);
                SCOPED_TRACE(std::string(kind.name) + ", a " + std::to_string(panelHeight) + "-pixel panel, " +
                             std::to_string(step) + "-pixel steps");
                ScrollStitcher stitcher(64'000'000, 48'000);
                stitcher.leaveOut(panel);
                double time = 0;
                int frames = 0, last = 0;
                std::vector<int> tops;
                for (int top = 0; top + kind.contentHeight <= 1500 && top < kind.end; top += step) tops.push_back(top);
                if (kind.end < (1 << 20)) tops.push_back(kind.end);
                for (const int top : tops) {
                    SCOPED_TRACE(top);
                    ScrollStitchResult result =
                        stitcher.addFrame(withPanel(kind.frame(top), panel, ++frames), true, time += 0.1);
                    if (result.kind == Kind::waiting)
                        result = stitcher.addFrame(withPanel(kind.frame(top), panel, ++frames), true, time += 0.1);
                    ASSERT_EQ(result.kind, Kind::joined);
                    EXPECT_EQ(result.height, stitcher.totalHeight());
                    EXPECT_NE(stitcher.motionStatus().kind, ScrollMotionStatus::Kind::dynamicSnapshot);
                    // A step must not bring rows in under the panel: they would never be seen.
                    EXPECT_GT(stitcher.fixedRows(), panel.bottom());
                    last = top;
                }
                const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
                ASSERT_EQ(image.height(), last + kind.height);
                // Above the panel's foot: the first frame, but nothing of the panel.
                int wrongTop = 0, otherFill = 0;
                const QRgb fill = image.pixel(panel.topLeft()) | 0xff000000;
                for (int y = 0; y <= panel.bottom(); ++y)
                    for (int x = 0; x < image.width(); ++x) {
                        const QRgb got = image.pixel(x, y) | 0xff000000;
                        if (panel.contains(x, y)) {
                            otherFill += got != fill;
                        } else {
                            wrongTop += got != first.pixel(x, y);
                        }
                    }
                EXPECT_EQ(wrongTop, 0);
                // One colour of its surroundings, not the panel's words on its own.
                EXPECT_EQ(otherFill, 0);
                EXPECT_NE(fill, qRgb(0x2d, 0x2d, 0x30));
                // Below it, the content's rows each once.
                const QImage content = kind.content();
                const int width = std::min(content.width(), image.width() - (kind.contentTop ? FileWindow::kBar : 0));
                int wrongContent = 0, firstWrong = -1;
                for (int y = panel.bottom() + 1; y < kind.contentTop + last + kind.contentHeight; ++y) {
                    const int row = y - kind.contentTop;
                    if (row < 0) continue;
                    if (std::memcmp(image.constScanLine(y) + kind.besideFrom * 4,
                                    content.constScanLine(row) + kind.besideFrom * 4,
                                    std::size_t(width - kind.besideFrom) * 4) != 0) {
                        ++wrongContent;
                        if (firstWrong < 0) firstWrong = row;
                    }
                }
                EXPECT_EQ(wrongContent, 0) << "first at content row " << firstWrong;
            }
}

// Two real frames joined with our panel's rectangle left out: the newer
// must join `shift` rows on, and the image hold the older frame down to the
// newer frame's toolbar, then the newer frame row for row, in the content's
// columns left of the panel. The first `fixedEdge` columns stand still (a
// pane's edge with its grip): below the older frame, their own grey.
void expectRecordedPairJoinsBesidePanel(const char *older, const char *newer, const QRect &panel, int shift,
                                        int toolbar, int columns, int fixedEdge = 0) {
    const QString data = QStringLiteral(TESSARON_SOURCE_DIR "/capture/scrolling/tests/data/");
    const QImage first = QImage(data + QLatin1String(older)).convertToFormat(QImage::Format_RGB32);
    const QImage second = QImage(data + QLatin1String(newer)).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    ScrollStitcher stitcher(64'000'000, 48'000);
    stitcher.leaveOut(panel);
    ASSERT_EQ(stitcher.addFrame(first, true, 0.1).kind, Kind::joined);
    const ScrollStitchResult result = stitcher.addFrame(second, true, 0.2);
    ASSERT_EQ(result.kind, Kind::joined);
    EXPECT_EQ(result.height, first.height() + shift);
    const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(image.height(), first.height() + shift);
    int wrongFirst = 0, wrongSecond = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < columns; ++x) {
            const QRgb got = image.pixel(x, y);
            // The toolbar once, then the older frame's rows down to where the newer one's are new.
            if (y < shift + toolbar)
                wrongFirst += got != first.pixel(x, y);
            else if (x < fixedEdge && y < image.height() - 24)
                wrongSecond += got != second.pixel(x, toolbar + 1);
            else
                wrongSecond += got != second.pixel(x, y - shift);
        }
    EXPECT_EQ(wrongFirst, 0);
    EXPECT_EQ(wrongSecond, 0);
}

// Two frames of an editor scrolled past its last line, our panel drawn over
// the window's top right down to the eighth line: the newer frame shows the
// last line only, beside the panel, and blank rows below it. It joins 13
// lines (234 rows) on, by the rows beside the panel, and the image holds the
// older frame's lines once and ends with the newer frame, row for row.
TEST(ScrollContentColumns, RecordedFramesPastTheEndJoinByTheRowsBesideOurPanel) {
    // 470: the text's columns, left of the panel and the scroll bar; 68: the
    // menu and the toolbar, the same in both.
    expectRecordedPairJoinsBesidePanel("emacs-past-the-end-1.png", "emacs-past-the-end-2.png", QRect(477, 0, 45, 217),
                                       234, 68, 470);
}

// Two frames of a browser's page 55 rows apart, our panel over the window's
// top right: between them the page drew a picture over its grey placeholder
// in the rows both frames share. The newer frame joins 55 rows on, and the
// image holds the picture as it shows drawn, not the grey box.
TEST(ScrollContentColumns, RecordedPictureDrawnInTheOverlapBesideOurPanelIsTakenDrawn) {
    expectRecordedPairJoinsBesidePanel("browser-late-picture-1.png", "browser-late-picture-2.png",
                                       QRect(708, 0, 92, 238), 55, 0, 700);
}

// Two frames of a file manager's icons, our panel over the window's top
// right, the sidebar of places cut off: the newer frame is eight rows of
// icons (607 rows) on and shares less than a quarter of its rows with the
// older one. Icons alike but for their names: the rows of an icon between
// two names fit a row of icons on as well, but only the move fits every
// row the frames share. It joins there, and the image ends with the newer
// frame, row for row.
TEST(ScrollContentColumns, RecordedIconsALongStepOnJoinBesideOurPanel) {
    // 557: the icons' columns, left of the panel; 4: the sidebar's edge with
    // its grip halfway down, taken once.
    expectRecordedPairJoinsBesidePanel("file-manager-beside-panel-1.png", "file-manager-beside-panel-2.png",
                                       QRect(557, 0, 53, 217), 607, 68, 557, 4);
}

} // namespace
} // namespace tessaron
