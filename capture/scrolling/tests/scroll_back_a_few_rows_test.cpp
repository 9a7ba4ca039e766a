// A step turned back by as many clicks as went forward leaves the view a few
// rows from the joined frame: clicks a toolkit rounds to its rows go a few
// rows further one way than the other. The driver tells that move (none, or
// up to the rows the clicks went apart), and the frame taken there joins at
// it, though a word processor drew its page edges, shadow, corner marks and
// scroll bar a row apart from the lines.
#include <QWidget>

#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/scrolling_session.h"
#include "capture/scrolling/tests/drawn_text.h"
#include "platform/screen_source.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using Kind = ScrollStitchResult::Kind;

// The wheel of a desktop that names no windows; it turns either way.
class TwoWayWheel : public platform::WindowlessScreenSource {
  public:
    bool available() const override { return true; }
    bool offers(platform::ScreenCapability capability) const override {
        return capability == platform::ScreenCapability::scrollAutomatically ||
               capability == platform::ScreenCapability::scrollBack;
    }
    QImage grab(const QRect &) override { return {}; }
    bool scrollDown(const QPoint &, int notches, const std::optional<QPoint> &, Qt::KeyboardModifiers) override {
        clicks += notches;
        return notches != 0;
    }
    int clicks = 0;
};

// Steps whose clicks go `base` rows each, every other step `uneven` rows
// further (a toolkit that rounds its clicks to its rows); then a step
// refused and turned back. What the driver tells holds every place the
// view may stand: the clicks back went as far as any step of as many
// clicks, or as little.
TEST(ScrollBackAFewRows, TheDriverTellsTheMoveLeftAfterAStepBack) {
    const QRect region(0, 0, 1280, 220);
    int cases = 0;
    for (const int base : {48, 52, 56})
        for (int uneven = 0; uneven <= 12; ++uneven) {
            SCOPED_TRACE("a click " + std::to_string(base) + " rows, every other step " + std::to_string(uneven) +
                         " further");
            TwoWayWheel wheel;
            AutomaticScrollDriver driver(wheel, 0, region, std::nullopt);
            driver.seesWindows = false;
            int stitched = region.height();
            std::map<int, std::pair<int, int>> moves; // least and most, by clicks
            for (int step = 0; step < 12; ++step) {
                driver.noteProgress(stitched, region.height());
                const int before = wheel.clicks;
                ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
                const int n = wheel.clicks - before;
                const int moved = n * base + (step % 2 ? uneven : 0);
                stitched += moved;
                auto [seen, added] = moves.try_emplace(n, moved, moved);
                seen->second.first = std::min(seen->second.first, moved);
                seen->second.second = std::max(seen->second.second, moved);
                driver.notePace(stitched);
            }
            driver.noteProgress(stitched, region.height());
            const int before = wheel.clicks;
            ASSERT_EQ(driver.scroll([] { return true; }), std::nullopt);
            const int n = wheel.clicks - before;
            // Refused: nothing joined; the step is turned back.
            driver.noteProgress(stitched, region.height());
            if (n < 2 || !driver.canStepBack()) continue;
            ASSERT_TRUE(driver.stepBack());
            ASSERT_EQ(wheel.clicks, before);
            const auto seen = moves.find(n);
            if (seen == moves.end()) continue;
            ++cases;
            const std::optional<int> told = driver.expectedMove();
            ASSERT_TRUE(told.has_value());
            const int slack = driver.expectedMoveSlack();
            // Forward as far as the most, back as little as the least: the
            // view stands up to their difference below the joined frame.
            EXPECT_LE(*told - slack, 0);
            EXPECT_GE(*told + slack, seen->second.second - seen->second.first);
            // Within a line's rows: nothing more than the clicks' rounding.
            EXPECT_LE(*told + slack, seen->second.second - seen->second.first + 4);
        }
    EXPECT_GT(cases, 20);
}

// White pages on a grey desk with a shadow under each, corner marks over the
// text, numbered lines of words and a scroll bar's thumb, as a word
// processor shows them; the page edges, shadows, marks and thumb drawn
// `decor` rows lower than the lines.
struct Pages {
    static constexpr int kWidth = 1280, kLeft = 194, kRight = 1022, kPage = 1123, kGap = 17, kMargin = 80;
    static constexpr int kPitch = 16, kPages = 2, kText = 275, kThumb = 1218;
    QImage document;
    int decor = 0;

    explicit Pages(int decorRows) : decor(decorRows) {
        document = QImage(kWidth, kPages * (kPage + kGap) + 32, QImage::Format_RGB32);
        document.fill(QColor(0xdf, 0xdf, 0xde));
        QPainter painter(&document);
        painter.setFont(drawn::mono(12));
        int line = 0;
        for (int p = 0; p < kPages; ++p) {
            const int top = pageTop(p), edge = top + decor;
            const QRect sheet(kLeft, edge, kRight - kLeft + 1, kPage);
            for (int k = 0; k < 6; ++k)
                painter.fillRect(QRect(kLeft + 4, edge + kPage + k, kRight - kLeft, 1),
                                 QColor(0xa0 + 6 * k, 0xa0 + 6 * k, 0xa0 + 6 * k));
            painter.fillRect(sheet, QColor(0x95, 0x95, 0x95));
            painter.fillRect(sheet.adjusted(1, 1, -1, -1), Qt::white);
            const QColor mark(0xc0, 0xc0, 0xc0);
            const int markTop = edge + kMargin - 14, markFoot = edge + kPage - kMargin;
            painter.fillRect(QRect(kText - 14, markTop + 13, 14, 1), mark);
            painter.fillRect(QRect(kText - 1, markTop, 1, 14), mark);
            painter.fillRect(QRect(kRight - 80, markTop + 13, 14, 1), mark);
            painter.fillRect(QRect(kRight - 80, markTop, 1, 14), mark);
            painter.fillRect(QRect(kText - 14, markFoot, 14, 1), mark);
            painter.fillRect(QRect(kText - 1, markFoot, 1, 14), mark);
            painter.setPen(Qt::black);
            for (int y = top + kMargin; y + kPitch <= top + kPage - kMargin; y += kPitch, ++line) {
                QString words = QStringLiteral("P%1").arg(line, 4, 10, QLatin1Char('0'));
                for (int w = 0; w < 3 + line % 3; ++w)
                    words += QLatin1Char(' ') + QLatin1String(drawn::kWords[(line * 5 + w * 3) % 16]);
                painter.drawText(QRect(kText, y, kRight - kText - 90, kPitch), Qt::AlignVCenter, words);
            }
        }
    }
    static int pageTop(int p) { return kGap + p * (kPage + kGap); }
    // The region `height` rows tall with the document `scroll` rows down;
    // the thumb stands where that scroll puts it, a row lower with the edges.
    QImage frame(int scroll, int height) const {
        QImage image(kWidth, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            std::memcpy(image.scanLine(y), document.constScanLine(scroll + y), std::size_t(kWidth) * 4);
        QPainter painter(&image);
        painter.fillRect(QRect(kThumb - 2, 0, 18, height), QColor(0xe8, 0xe8, 0xe8));
        painter.fillRect(QRect(kThumb, scroll / 16 % (height - 40) + decor, 14, 40), QColor(0x80, 0x80, 0x80));
        return image;
    }
};

// The rows of numbered lines the document shows from `scroll` on, `height` rows.
int textRows(int scroll, int height) {
    int rows = 0;
    for (int p = 0; p < Pages::kPages; ++p) {
        const int from = Pages::pageTop(p) + Pages::kMargin, to = Pages::pageTop(p) + Pages::kPage - Pages::kMargin;
        rows += std::max(0, std::min(to, scroll + height) - std::max(from, scroll));
    }
    return rows;
}

struct Case {
    int height = 0, move = 0, edge = 0, decor = 0, spread = 0;
    std::string name() const {
        return std::to_string(height) + " px, " + std::to_string(move) + " rows below, page edge at " +
               std::to_string(edge) + ", edges drawn " + std::to_string(decor) + " apart, told up to " +
               std::to_string(spread);
    }
};

// Regions of 220 and 300 rows; the view 0-12 rows below the joined frame;
// the gap between two pages anywhere in the frame (or none); the edges,
// shadow, marks and thumb of the frame taken after the step back drawn a
// row apart or not; told up to the rows the clicks went apart, and more.
std::vector<Case> cases() {
    std::vector<Case> out;
    for (const int height : {220, 300})
        for (int move = 0; move <= 12; ++move)
            for (int edge = -40; edge < height; edge += 20)
                for (const int decor : {-1, 0, 1})
                    for (const int spread : {12, 16})
                        // Standing still with its edges redrawn, or margins and a
                        // gap with few lines, are other faults': only frames whose
                        // lines place them.
                        if (move <= spread && (move > 0 || decor == 0) &&
                            textRows(Pages::pageTop(1) - edge + move, height) >= 5 * Pages::kPitch)
                            out.push_back({height, move, edge, decor, spread});
    return out;
}

TEST(ScrollBackAFewRows, TheFrameAfterAStepBackJoinsAtTheMoveLeft) {
    const Pages still(0);
    const Pages drawnApart[] = {Pages(-1), Pages(0), Pages(1)};
    const std::vector<Case> table = cases();
    ASSERT_GT(table.size(), 300u);
    int off = 0, refused = 0, joined = 0, moving = 0;
    std::vector<std::string> first;
    for (const Case &c : table) {
        const Pages &after = drawnApart[c.decor + 1];
        // The next page's top edge `edge` rows into the joined frame.
        const int scrollA = Pages::pageTop(1) - c.edge, scrollB = scrollA + c.move;
        const QImage a = still.frame(scrollA, c.height), b = after.frame(scrollB, c.height);
        ScrollStitcher stitcher(64'000'000, 48'000);
        ASSERT_EQ(stitcher.addFrame(a, false, 0.1).kind, Kind::waiting) << c.name();
        ASSERT_EQ(stitcher.addFrame(a, false, 0.2).kind, Kind::joined) << c.name();
        ASSERT_EQ(stitcher.addFrame(a, false, 0.3).kind, Kind::unchanged) << c.name();
        stitcher.expectShift(c.spread / 2, c.spread - c.spread / 2);
        const ScrollStitchResult result = stitcher.addFrame(b, true, 0.4);
        const int grown = stitcher.totalHeight() - c.height;
        if (result.kind == Kind::joined && grown != c.move) {
            if (++off <= 30) first.push_back(c.name() + ": joined " + std::to_string(grown));
            continue;
        }
        if (c.move == 0) {
            // It stands where it joined: nothing to add, whatever was drawn anew.
            EXPECT_NE(result.kind, Kind::noJoin) << c.name();
            continue;
        }
        ++moving;
        if (result.kind != Kind::joined) {
            ++refused;
            if (int(first.size()) < 16) first.push_back(c.name() + ": refused");
            continue;
        }
        ++joined;
        // Row for row the document left of the thumb; the rows drawn apart
        // may be either frame's.
        const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(image.height(), c.height + c.move) << c.name();
        const std::size_t bytes = std::size_t(Pages::kThumb - 2) * 4;
        int differ = 0;
        for (int y = 0; y < image.height(); ++y)
            differ += std::memcmp(image.constScanLine(y), still.document.constScanLine(scrollA + y), bytes) != 0 &&
                      std::memcmp(image.constScanLine(y), after.document.constScanLine(scrollA + y), bytes) != 0;
        EXPECT_EQ(differ, 0) << c.name();
    }
    std::string shown;
    for (const std::string &line : first) shown += "\n  " + line;
    EXPECT_EQ(off, 0) << "joined off the move: " << off << " of " << table.size() << shown;
    // Refused, the capture would step back again and again until it stops.
    EXPECT_EQ(refused, 0) << "refused " << refused << " of " << moving << shown;
    EXPECT_GT(joined, 0);
}

} // namespace
} // namespace tessaron
