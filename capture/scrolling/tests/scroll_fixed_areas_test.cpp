// A window whose content scrolls between fixed areas: a toolbar at the top,
// a status bar at the bottom, a sidebar at either side, a scroll bar beside
// the content or none. One of them changes its words between frames, as
// the page shown turns from 9 to 10: the status bar's items move aside for
// the longer count (across the sidebar's columns too), the toolbar's title
// likewise, the title and the count in the same frame, or the sidebar's
// own page label. The content moved by a known
// shift each step: every frame must join there, the content's rows each
// once, the sidebar taken once and its background below the first frame.
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/tests/drawn_text.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaron {
namespace {

using namespace drawn;

using Kind = ScrollStitchResult::Kind;

constexpr int kWidth = 660, kHeight = 600, kPitch = 19, kScrollBar = 14, kIconRow = 110;
constexpr QRgb kSidebarBackground = 0xfff4f4f4, kTrough = 0xffe4e4e4;

enum class Changes { toolbar, statusBar, sidebar, titleAndCount };

struct Layout {
    int toolbar = 0, statusBar = 0, sidebar = 0; // heights, width; 0: none
    bool sidebarLeft = false, scrollBar = false;
    Changes changes = Changes::statusBar;
    bool alike = false; // lines alike every ten but for their number
    // The rows under the toolbar drawn as its shadow at even page counts.
    bool shadow = false;
    bool icons = false;  // a grid of the same icon under other names, rows of kIconRow
    bool sparse = false; // a short word every fourth line, blank paper around it

    bool titleChanges() const { return changes == Changes::toolbar || changes == Changes::titleAndCount; }
    bool countChanges() const { return changes == Changes::statusBar || changes == Changes::titleAndCount; }

    int contentLeft() const { return sidebarLeft ? sidebar : 0; }
    int contentRight() const { return sidebarLeft ? kWidth : kWidth - sidebar; }
    int textRight() const { return contentRight() - (scrollBar ? kScrollBar : 0); }
    int contentHeight() const { return kHeight - toolbar - statusBar; }
    std::string name() const {
        std::string name = "toolbar " + std::to_string(toolbar) + ", status bar " + std::to_string(statusBar) +
                           ", sidebar " + std::to_string(sidebar) + (sidebarLeft ? " at the left" : " at the right") +
                           (scrollBar ? ", a scroll bar" : "");
        return name + (icons ? ", icons" : "") +
               (changes == Changes::toolbar     ? ", the toolbar's title changes"
                : changes == Changes::statusBar ? ", the status bar's count changes"
                : changes == Changes::sidebar   ? ", the sidebar's label changes"
                                                : ", the title and the count change");
    }

    // The document's lines from row `from`, `rows` rows, as wide as the text.
    QImage document(int from, int rows) const {
        QImage image(textRight() - contentLeft(), rows, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        if (icons) {
            painter.setFont(sans(11));
            const int cell = image.width() / 6;
            for (int row = from / kIconRow; row * kIconRow < from + rows; ++row)
                for (int column = 0; column < 6; ++column) {
                    const QPoint at(column * cell, row * kIconRow - from);
                    painter.setPen(QColor(0x30, 0x60, 0xa0));
                    painter.setBrush(QColor(0x5a, 0x8f, 0xd0));
                    painter.drawRoundedRect(QRect(at + QPoint(cell / 2 - 24, 14), QSize(48, 38)), 4, 4);
                    painter.setPen(Qt::black);
                    painter.drawText(QRect(at + QPoint(2, 60), QSize(cell - 4, 18)), Qt::AlignCenter,
                                     QStringLiteral("file-%1.txt").arg(row * 6 + column + 1));
                }
            return image;
        }
        painter.setFont(sans(13));
        painter.setPen(Qt::black);
        for (int k = from / kPitch; k * kPitch < from + rows; ++k) {
            const int y = 6 + k * kPitch - from;
            if (sparse) {
                if (k % 4 == 0)
                    painter.drawText(QRect(20, y, 160, kPitch), Qt::AlignVCenter,
                                     QStringLiteral("%1 %2").arg(k, 4).arg(kWords[(k / 4) % 16]));
                continue;
            }
            painter.fillRect(QRect(8, y + 4, 6, 10), QColor(0x30, 0x50, 0x90));
            const int w = alike ? k % 10 : k;
            painter.drawText(
                QRect(20, y, image.width() - 24, kPitch), Qt::AlignVCenter,
                QStringLiteral("%1 %2 %3 %4 %5")
                    .arg(k, 4)
                    .arg(kWords[w % 16], kWords[(w * 7 + 3) % 16], kWords[(w * 5 + 1) % 16], kWords[(w / 16) % 16]));
        }
        return image;
    }

    // The window `scroll` rows down the document, its page count `page`.
    // `turns`: a line over the content's foot counts the wheel's turns (a
    // window that does not scroll), none where 0.
    QImage frame(int scroll, int page, int turns = 0) const {
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        image.fill(QColor(0xe8, 0xe8, 0xe8));
        QPainter painter(&image);
        painter.setFont(sans(12));
        painter.setPen(Qt::black);
        painter.drawImage(QPoint(contentLeft(), toolbar), document(scroll, contentHeight()));
        if (scrollBar) {
            const QRect trough(textRight(), toolbar, kScrollBar, contentHeight());
            painter.fillRect(trough, QColor::fromRgb(kTrough));
            painter.fillRect(QRect(trough.x() + 3, trough.y() + 20 + scroll / 20, kScrollBar - 6, 40),
                             QColor(0x8a, 0x8a, 0x8a));
        }
        const QString count = QStringLiteral("Page %1 of 24").arg(page);
        // Items laid out one after another: a longer first one moves the rest.
        const auto items = [&](int top, int height, const QString &first, const QColor &background) {
            painter.fillRect(QRect(0, top, kWidth, height), background);
            painter.fillRect(QRect(0, top, kWidth, 1), QColor(0xb0, 0xb0, 0xb0));
            int x = 6;
            const QString words[] = {first, QStringLiteral("7,512 words"), QStringLiteral("English (UK)"),
                                     QStringLiteral("Default Page Style"), QStringLiteral("100%")};
            for (const QString &word : words) {
                const int width = painter.fontMetrics().horizontalAdvance(word);
                painter.drawText(QRect(x, top + 2, width + 2, height - 4), Qt::AlignVCenter, word);
                x += width + 24;
                painter.fillRect(QRect(x - 12, top + 4, 1, height - 8), QColor(0x90, 0x90, 0x90));
            }
        };
        if (shadow && page % 2 == 0)
            for (int y = 0; y < 5; ++y)
                painter.fillRect(QRect(contentLeft(), toolbar + y, textRight() - contentLeft(), 1),
                                 QColor(0, 0, 0, 60 - 12 * y));
        if (toolbar) {
            const bool changing = titleChanges();
            items(0, toolbar / 2, changing ? QStringLiteral("Report - %1").arg(count) : QStringLiteral("Report"),
                  QColor(0xe8, 0xe8, 0xe8));
            for (int x = 6; x + 22 < kWidth; x += 30)
                painter.fillRect(QRect(x, toolbar / 2 + 4, 22, toolbar / 2 - 8), QColor(0x5a, 0x7f, 0xb0));
        }
        if (statusBar)
            items(kHeight - statusBar, statusBar, countChanges() ? count : QStringLiteral("Page view"),
                  QColor(0xee, 0xee, 0xee));
        if (sidebar) {
            const int left = sidebarLeft ? 0 : kWidth - sidebar;
            painter.fillRect(QRect(left, toolbar, sidebar, contentHeight()), QColor::fromRgb(kSidebarBackground));
            for (int y = toolbar + 10; y + 24 < kHeight - statusBar; y += 36)
                painter.fillRect(QRect(left + (sidebar - 24) / 2, y, 24, 14), QColor(0x40, 0x90, 0x60));
            if (changes == Changes::sidebar) {
                painter.fillRect(QRect(left + 2, toolbar + 4 * 36 + 4, sidebar - 4, 16),
                                 QColor::fromRgb(kSidebarBackground));
                painter.drawText(QRect(left + 2, toolbar + 4 * 36 + 4, sidebar - 4, 16), Qt::AlignCenter,
                                 QString::number(page));
            }
        }
        if (turns > 0) {
            const QRect line(contentLeft(), kHeight - statusBar - kPitch, textRight() - contentLeft(), kPitch);
            painter.fillRect(line, QColor(0x30, 0x34, 0x3c));
            painter.setPen(Qt::white);
            painter.drawText(line.adjusted(8, 0, -8, 0), Qt::AlignVCenter,
                             QStringLiteral("The wheel turned %1 times").arg(turns));
        }
        return image;
    }
};

TEST(ScrollFixedAreas, WordsThatChangeInOneFixedAreaBesideOthersLeaveTheJoin) {
    std::vector<Layout> layouts;
    for (const int toolbar : {0, 76})
        for (const int statusBar : {0, 26})
            for (const int sidebar : {0, 34})
                for (const bool left : {false, true})
                    for (const bool scrollBar : {false, true})
                        for (const Changes changes :
                             {Changes::toolbar, Changes::statusBar, Changes::sidebar, Changes::titleAndCount}) {
                            if (left && !sidebar) continue;
                            const int area = changes == Changes::toolbar     ? toolbar
                                             : changes == Changes::statusBar ? statusBar
                                             : changes == Changes::sidebar   ? sidebar
                                             : toolbar > 0 && statusBar > 0  ? 1
                                                                             : 0;
                            // The changing area beside another fixed one.
                            if (!area || (toolbar > 0) + (statusBar > 0) + (sidebar > 0) < 2) continue;
                            layouts.push_back({toolbar, statusBar, sidebar, left, scrollBar, changes});
                        }
    ASSERT_FALSE(layouts.empty());
    // Each case on its own: one that fails leaves the rest to run.
    const auto capture = [](const Layout &layout, int shift) {
        ScrollStitcher stitcher(64'000'000, 48'000);
        double time = 0;
        constexpr int kSteps = 4;
        // The count turns from 9 to 10 at the first step, and on at each.
        for (int step = 0; step <= kSteps; ++step) {
            SCOPED_TRACE(step);
            const ScrollStitchResult result =
                stitcher.addFrame(layout.frame(step * shift, 9 + step), true, time += 0.1);
            ASSERT_EQ(result.kind, Kind::joined);
            ASSERT_EQ(result.height, kHeight + step * shift) << "joined at another shift";
        }
        const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(image.height(), kHeight + kSteps * shift);
        // The content's rows once each, in order.
        const int rows = image.height() - layout.toolbar - layout.statusBar;
        const QImage document = layout.document(0, rows);
        int wrongContent = 0, wrongSidebar = 0;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < document.width(); ++x)
                wrongContent += image.pixel(layout.contentLeft() + x, layout.toolbar + y) != document.pixel(x, y);
        // Below the first frame the sidebar is its background, not its
        // icons again.
        const int sidebarLeft = layout.sidebarLeft ? 0 : kWidth - layout.sidebar;
        for (int y = kHeight - layout.statusBar; y < image.height() - layout.statusBar; ++y)
            for (int x = sidebarLeft; x < sidebarLeft + layout.sidebar; ++x)
                wrongSidebar += image.pixel(x, y) != kSidebarBackground;
        EXPECT_EQ(wrongContent, 0);
        EXPECT_EQ(wrongSidebar, 0);
    };
    for (const Layout &layout : layouts)
        for (const int shift : {23, 97, 211, 388}) {
            SCOPED_TRACE(layout.name() + ", shifts of " + std::to_string(shift));
            capture(layout, shift);
        }
    // A word processor's view under its ruler: the rows just under it are
    // drawn as its shadow in every other frame, as the count changes.
    for (const bool left : {false, true})
        for (const Changes changes : {Changes::sidebar})
            for (const int shift : {97, 211, 388}) {
                Layout layout{76, 26, 34, left, true, changes};
                layout.shadow = true;
                SCOPED_TRACE(layout.name() + ", a shadow under the toolbar, shifts of " + std::to_string(shift));
                capture(layout, shift);
            }
}

// Lines alike but for their number, every ten: a frame where nothing
// scrolled but a fixed area's words, or one a whole number of periods on,
// fits a period's shift in all but the numbers' narrow column. That column
// is no sidebar that stands still: such a frame is never joined at a shift
// it did not move by.
TEST(ScrollFixedAreas, ANumbersColumnIsNoSidebarThatStandsStill) {
    constexpr int kPeriod = 10 * kPitch;
    for (const Changes changes : {Changes::toolbar, Changes::statusBar, Changes::sidebar, Changes::titleAndCount})
        for (const bool left : {false, true})
            for (const int moved : {0, kPeriod, 2 * kPeriod, kPeriod + kPitch}) {
                const Layout layout{76, 26, 34, left, true, changes, true};
                SCOPED_TRACE(layout.name() + ", moved by " + std::to_string(moved));
                ScrollStitcher stitcher(64'000'000, 48'000);
                ASSERT_EQ(stitcher.addFrame(layout.frame(0, 9), true, 0.1).kind, Kind::joined);
                const ScrollStitchResult result = stitcher.addFrame(layout.frame(moved, 10), true, 0.2);
                if (result.kind == Kind::joined) {
                    EXPECT_EQ(result.height, kHeight + moved);
                } else {
                    EXPECT_TRUE(result.kind == Kind::noJoin || result.kind == Kind::waiting ||
                                (moved == 0 && result.kind == Kind::unchanged))
                        << int(result.kind);
                }
            }
    // Nothing scrolls; a line over the content's foot counts the turns.
    for (const Layout &layout : {Layout{0, 0, 0, false, false, Changes::statusBar, true},
                                 Layout{0, 0, 0, false, true, Changes::statusBar, true},
                                 Layout{76, 26, 34, false, true, Changes::sidebar, true}}) {
        SCOPED_TRACE(layout.name() + ", a line counting the turns");
        ScrollStitcher stitcher(64'000'000, 48'000);
        double time = 0;
        for (int turns = 0; turns <= 3; ++turns) {
            SCOPED_TRACE(turns);
            const ScrollStitchResult result = stitcher.addFrame(layout.frame(0, 9, turns), true, time += 0.1);
            if (result.kind == Kind::joined) {
                EXPECT_EQ(result.height, kHeight);
            }
        }
    }
}

// A grid of the same icon under other names, under a title and over a
// count that change at every step, one of them or both: the icons alike a
// row on, the bars' changed words and the names that differ must never add
// up to a join a row of icons off. A move that shares too few rows is
// refused; one that shares rows joins there, a whole number of icon rows
// too, where the names in the overlap tell it.
TEST(ScrollFixedAreas, IconsUnderATitleOrACountThatChangesNeverJoinARowOff) {
    std::vector<int> moves;
    for (const int rows : {1, 2, 3, 4, 5})
        for (const int off : {-kPitch, -1, 0, 1, kPitch}) moves.push_back(rows * kIconRow + off);
    for (const int move : {23, 57, 97, 211}) moves.push_back(move);
    for (const Changes changes : {Changes::titleAndCount, Changes::toolbar, Changes::statusBar})
        for (const int sidebar : {0, 34})
            for (const bool left : {false, true})
                for (const bool scrollBar : {false, true})
                    for (const int move : moves) {
                        if (left && !sidebar) continue;
                        Layout layout{76, 26, sidebar, left, scrollBar, changes};
                        layout.icons = true;
                        SCOPED_TRACE(layout.name() + ", moved by " + std::to_string(move));
                        ScrollStitcher stitcher(64'000'000, 48'000);
                        ASSERT_EQ(stitcher.addFrame(layout.frame(0, 9), true, 0.1).kind, Kind::joined);
                        const ScrollStitchResult result = stitcher.addFrame(layout.frame(move, 10), true, 0.2);
                        if (result.kind == Kind::joined) {
                            EXPECT_EQ(result.height, kHeight + move) << "joined at another shift";
                        } else {
                            EXPECT_TRUE(result.kind == Kind::noJoin || result.kind == Kind::waiting)
                                << int(result.kind);
                            // Sharing most of the frame, the names tell the move,
                            // whole icon rows (the icons alike where they stood) too.
                            EXPECT_TRUE(move >= layout.contentHeight() / 2) << "refused a move the names tell";
                        }
                    }
}

} // namespace
} // namespace tessaron

namespace tessaron {
namespace {

// A fixed bar whose words change as the list scrolls under it (a page count,
// a title) is no moving content: an automatic capture never says it took a
// single snapshot, and every step joins at its shift.
TEST(ScrollFixedAreas, ABarWhoseWordsChangeIsNoMovingContent) {
    for (const int toolbar : {0, 40, 76})
        for (const int statusBar : {0, 26, 40})
            for (const Changes changes : {Changes::toolbar, Changes::statusBar, Changes::titleAndCount})
                for (const bool changing : {false, true})
                    for (const bool sparse : {false, true})
                        for (const int shift : {23, 97, 211}) {
                            if (!toolbar && !statusBar) continue;
                            Layout layout{toolbar, statusBar, 34, true, true, changes};
                            layout.sparse = sparse;
                            const std::string name = layout.name() + (changing ? "" : ", nothing changes") +
                                                     (sparse ? ", sparse" : "") + ", shift " + std::to_string(shift);
                            ScrollStitcher stitcher(64'000'000, 48'000);
                            double time = 0;
                            constexpr int kSteps = 8;
                            for (int step = 0; step <= kSteps; ++step) {
                                const QImage frame = layout.frame(step * shift, changing ? 9 + 7 * step : 9);
                                // The frame as the step shows it, then as it stays: it
                                // may wait for the second sight, and joins by then.
                                ScrollStitchResult joined;
                                for (int seen = 0; seen < 3; ++seen) {
                                    const ScrollStitchResult result = stitcher.addFrame(frame, false, time += 0.1);
                                    const auto motion = stitcher.motionStatus().kind;
                                    EXPECT_NE(motion, ScrollMotionStatus::Kind::dynamicSnapshot)
                                        << name << ", step " << step;
                                    EXPECT_NE(motion, ScrollMotionStatus::Kind::marqueeSnapshot)
                                        << name << ", step " << step;
                                    if (result.kind == Kind::joined) joined = result;
                                    if (seen == 1) {
                                        EXPECT_EQ(joined, ScrollStitchResult::joined(step + 1, kHeight + step * shift))
                                            << name << ", step " << step;
                                    }
                                }
                            }
                            EXPECT_EQ(stitcher.totalHeight(), kHeight + kSteps * shift) << name;
                        }
}

} // namespace
} // namespace tessaron
