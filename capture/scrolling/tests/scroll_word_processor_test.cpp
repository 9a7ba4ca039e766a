// A word processor's window scrolled by the wheel, as LibreOffice Writer
// draws it: menus, a toolbar and a ruler above, a margin strip under the
// ruler that never scrolls, a sidebar of icons and a scroll bar at the
// right (its up arrow lit once the page left its top), a status bar whose
// page count changes, a caret that blinks between two frames, a spelling
// check's marks that come under words as lines stand in the view, the
// corners of the text area drawn a shade apart at each step, and lines
// placed by their own rounding, so that a step moves some lines a pixel
// more than the rest. Each line carries a mark that tells its number: the
// stitched image must hold every line once, in order, none cut or doubled.
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/tests/drawn_text.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using namespace drawn;

using Kind = ScrollStitchResult::Kind;

constexpr int kWidth = 660, kMenus = 64, kRuler = 20, kStrip = 6, kStatus = 24, kHorizontal = 14;
constexpr int kSidebar = 44, kBar = 14;
constexpr double kPitch = 15.73; // a line, in pixels: lines round each their own way
constexpr int kLinesAPage = 40, kPages = 8;
constexpr int kPageTop = 24, kMargin = 80, kGap = 16;
constexpr int kMark = 11, kCell = 7, kBits = 10; // a line's mark: a start cell, then its number
constexpr int kMarkLeft = 70;

constexpr int pageHeight() {
    return 2 * kMargin + int(kLinesAPage * kPitch);
}

// Where line `k` stands on the document, a fraction of a pixel at times.
double lineTop(int k) {
    const int page = k / kLinesAPage;
    return kPageTop + page * (pageHeight() + kGap) + kMargin + (k % kLinesAPage) * kPitch;
}

int documentHeight() {
    return kPageTop + kPages * (pageHeight() + kGap);
}

struct Window {
    int height = 900;
    int top() const { return kMenus + kRuler + kStrip; }
    int bottom() const { return height - kStatus - kHorizontal; }
    int viewHeight() const { return bottom() - top(); }
    int viewWidth() const { return kWidth - kSidebar - kBar; }

    // The window with the document `scroll` pixels down.
    QImage frame(double scroll, bool caret) const {
        QImage image(kWidth, height, QImage::Format_RGB32);
        image.fill(QColor(0xef, 0xef, 0xef));
        QPainter painter(&image);
        QFont font(QStringLiteral("DejaVu Sans Mono"));
        font.setPixelSize(12);
        font.setHintingPreference(QFont::PreferFullHinting);
        painter.setFont(font);
        // The document: grey around white pages.
        painter.setClipRect(QRect(0, top(), viewWidth(), viewHeight()));
        painter.fillRect(QRect(0, top(), viewWidth(), viewHeight()), QColor(0xd4, 0xd4, 0xd4));
        for (int page = 0; page < kPages; ++page) {
            const int y = int(std::lround(kPageTop + page * (pageHeight() + kGap) - scroll)) + top();
            painter.fillRect(QRect(20, y, viewWidth() - 40, pageHeight()), Qt::white);
        }
        for (int k = 0; k < kPages * kLinesAPage; ++k) {
            const int y = int(std::lround(lineTop(k) - scroll)) + top();
            if (y + 16 < top() || y > bottom()) continue;
            // Its mark: a start cell, then its number in dark and light cells.
            painter.fillRect(QRect(kMarkLeft, y + 2, kCell, kMark), Qt::black);
            for (int bit = 0; bit < kBits; ++bit)
                painter.fillRect(QRect(kMarkLeft + (bit + 1) * kCell, y + 2, kCell, kMark),
                                 (k >> bit) & 1 ? QColor(0x30, 0x30, 0x30) : QColor(0xc8, 0xc8, 0xc8));
            painter.setPen(Qt::black);
            painter.drawText(
                QRect(kMarkLeft + (kBits + 2) * kCell, y, 400, 16), Qt::AlignVCenter,
                QStringLiteral("%1 %2 %3 %4")
                    .arg(kWords[k % 16], kWords[(k * 7) % 16], kWords[(k * 3 + 5) % 16], kWords[(k / 16) % 16]));
        }
        // A spelling check's wavy marks under a word of every twelfth line,
        // drawn once the line has stood a while in the view: one comes
        // between two frames now and then.
        for (int k = 5; k < kPages * kLinesAPage; k += 12) {
            const int y = int(std::lround(lineTop(k) - scroll)) + top();
            if (y + 16 < top() || y + 16 > bottom() - 60) continue;
            const int left = kMarkLeft + (kBits + 2) * kCell + 50;
            for (int x = 0; x < 40; ++x)
                painter.fillRect(QRect(left + x, y + 14 + (x / 2) % 2, 1, 1), QColor(0xe0, 0x30, 0x30));
        }
        // The corners of the page's text area, their ends drawn a shade apart
        // as the page stands at another fraction of a pixel.
        for (int page = 0; page < kPages; ++page) {
            const double at = kPageTop + page * (pageHeight() + kGap) + kMargin - 4 - scroll;
            const int y = int(std::lround(at)) + top();
            if (y - 12 < top() || y + 1 > bottom()) continue;
            const int shade = 0xd0 + int(std::lround((at - std::floor(at)) * 8));
            painter.fillRect(QRect(kMarkLeft - 12, y, 12, 1), QColor(0xc0, 0xc0, 0xc0));
            painter.fillRect(QRect(kMarkLeft - 1, y - 12, 1, 12), QColor(0xc0, 0xc0, 0xc0));
            painter.fillRect(QRect(kMarkLeft - 1, y - 12, 1, 1), QColor(shade, shade, shade));
        }
        // The caret at the first line's start, where it shows.
        if (caret)
            painter.fillRect(QRect(kMarkLeft - 4, int(std::lround(lineTop(0) - scroll)) + top(), 2, 15), Qt::black);
        painter.setClipping(false);
        // Menus, toolbar and ruler; the margin strip under them.
        painter.setPen(Qt::black);
        painter.drawText(QRect(6, 2, 400, 20), Qt::AlignVCenter, QStringLiteral("File  Edit  View  Insert  Format"));
        for (int x = 6; x + 24 < kWidth; x += 30) painter.fillRect(QRect(x, 30, 22, 22), QColor(0x5a, 0x7f, 0xb0));
        painter.fillRect(QRect(0, kMenus, viewWidth(), kRuler), Qt::white);
        for (int x = 20; x < viewWidth(); x += 12)
            painter.fillRect(QRect(x, kMenus + 12, 1, x % 48 ? 4 : 8), Qt::black);
        painter.fillRect(QRect(0, kMenus + kRuler, viewWidth(), kStrip), QColor(0xdd, 0xdd, 0xdd));
        // The scroll bar from the ruler down: its up arrow dark once the page left its top.
        const QRect trough(viewWidth(), kMenus, kBar, bottom() - kMenus);
        painter.fillRect(trough, QColor(0xe4, 0xe4, 0xe4));
        painter.fillRect(QRect(trough.x() + 3, trough.y() + 4, kBar - 6, 8),
                         scroll > 0 ? QColor(0x20, 0x20, 0x20) : QColor(0xa0, 0xa0, 0xa0));
        const int span = trough.height() - 32;
        const int thumb = 30;
        painter.fillRect(QRect(trough.x() + 2,
                               trough.y() + 16 + int(scroll * (span - thumb) / (documentHeight() - viewHeight())),
                               kBar - 4, thumb),
                         QColor(0x8a, 0x8a, 0x8a));
        // The sidebar's icons, still.
        for (int y = kMenus + 8; y + 28 < bottom(); y += 34)
            painter.fillRect(QRect(kWidth - kSidebar + 10, y, 24, 24), QColor(0x40, 0x90, 0x60));
        // The horizontal scroll bar and the status bar, with the page shown.
        painter.fillRect(QRect(0, bottom(), kWidth, kHorizontal), QColor(0xe4, 0xe4, 0xe4));
        const int page = std::clamp(int((scroll + viewHeight() / 2) / (pageHeight() + kGap)), 0, kPages - 1) + 1;
        painter.drawText(QRect(6, height - kStatus, 400, kStatus), Qt::AlignVCenter,
                         QStringLiteral("Page %1 of %2   7,500 words").arg(page).arg(kPages));
        return image;
    }
};

// The lines the image holds, by their marks from row `from` down: -1 for
// a mark cut short or run together with another.
std::vector<int> linesOf(const QImage &stitched, int from) {
    const QImage image = stitched.convertToFormat(QImage::Format_RGB32);
    std::vector<int> lines;
    const auto dark = [&](int x, int y) { return qGray(image.pixel(x, y)) < 0x60; };
    for (int y = from; y < image.height();) {
        if (!dark(kMarkLeft + 3, y)) {
            ++y;
            continue;
        }
        int end = y;
        while (end < image.height() && dark(kMarkLeft + 3, end)) ++end;
        if (end - y != kMark) {
            lines.push_back(-1);
        } else {
            int k = 0;
            for (int bit = 0; bit < kBits; ++bit) k |= dark(kMarkLeft + (bit + 1) * kCell + 3, y + kMark / 2) << bit;
            lines.push_back(k);
        }
        y = end;
    }
    return lines;
}

// Regions x steps: the whole window, and regions of 600 and 220 pixels on
// its page below the ruler (the scroll bar and the sidebar in them, the
// menus not). Each step goes a share of the region and a fraction of a
// pixel more, so that lines round apart; the caret shows in every other
// frame. Every frame joins but where nothing in the overlap places it, and
// every line is there once, in order.
TEST(ScrollWordProcessor, EveryLineComesOnceWhateverChangesBesideIt) {
    const struct {
        const char *name;
        int top, height; // of the region in the window; 0: the whole window
    } regions[] = {{"the whole window", 0, 0}, {"a 600-pixel region", 130, 600}, {"a 220-pixel region", 130, 220}};
    const Window window;
    for (const auto &region : regions)
        for (const double share : {0.25, 0.5, 0.7}) {
            const int height = region.height ? region.height : window.height;
            const int view = region.height ? region.height : window.viewHeight();
            const double step = share * view + 0.4;
            SCOPED_TRACE(std::string(region.name) + ", steps of " + std::to_string(step));
            const auto frame = [&](double scroll, bool caret) {
                return window.frame(scroll, caret).copy(0, region.top, kWidth, height);
            };
            ScrollStitcher stitcher(64'000'000, 48'000);
            double time = 0;
            bool caret = true;
            const double last = 3 * (pageHeight() + kGap);
            // A frame with nothing to place it by (a page's margins and the
            // gap between pages fill the overlap) is refused; as the wheel
            // does, a smaller step from the last joined one follows.
            double scroll = 0, joined = 0;
            for (double next = 0; next < last;) {
                SCOPED_TRACE(next);
                const ScrollStitchResult result = stitcher.addFrame(frame(next, caret), true, time += 0.1);
                caret = !caret;
                if (result.kind == Kind::joined) {
                    joined = scroll = next;
                    next += step;
                    continue;
                }
                ASSERT_TRUE(result.kind == Kind::noJoin || result.kind == Kind::waiting) << int(result.kind);
                ASSERT_GT(next - joined, 16) << "refused at the smallest step";
                next = joined + (next - joined) / 2;
            }
            const std::vector<int> lines = linesOf(stitcher.makeImage(), region.height ? 0 : window.top());
            // From the first line to the last whose mark the last frame shows whole.
            const int foot = region.height ? region.top + height : window.bottom();
            int shown = 0;
            while (std::lround(lineTop(shown + 1) - scroll) + window.top() + 2 + kMark <= foot) ++shown;
            ASSERT_FALSE(lines.empty());
            std::vector<int> expected;
            for (int k = 0; k <= shown; ++k) expected.push_back(k);
            // A region may cut its last line's mark at its foot.
            std::vector<int> got = lines;
            if (got.size() == expected.size() + 1 && got.back() == -1) got.pop_back();
            std::size_t first = 0;
            while (first < got.size() && first < expected.size() && got[first] == expected[first]) ++first;
            EXPECT_EQ(got.size(), expected.size());
            EXPECT_EQ(first, std::min(got.size(), expected.size()))
                << "line " << (first < got.size() ? got[first] : -2) << " where line " << first << " should be";
        }
}

// A step that went a whole page further than the frame shows (clicks that
// piled up while the program was busy), where the rows the frames seem to
// share are all of a page's foot, the gap and the next page's head: the
// page is alike at every gap, so the frame fits a page short of its move.
// Regions x where the last frame's foot stands in the gap x how many rows
// the fit would share x how far off the wheel's move is known: never
// joined, since a join there would lose the page without a word.
TEST(ScrollWordProcessor, AStepAPageFurtherThanItSeemsIsNeverJoinedAPageShort) {
    const Window window;
    constexpr int kPage = pageHeight() + kGap;
    const struct {
        const char *name;
        int top, height;
    } regions[] = {{"a 600-pixel region", 130, 600}, {"a 400-pixel region", 130, 400}};
    // The rows between the last line of page 1 and the first of page 2
    // (their text areas' corners alike on every page), in the document.
    const int blankFrom = int(std::ceil(lineTop(kLinesAPage - 1))) + 17;
    const int blankTo = int(std::floor(lineTop(kLinesAPage))) - 1;
    for (const auto &region : regions)
        for (int shared = 60; shared <= 150; shared += 30)
            for (int foot = blankFrom + shared; foot <= blankTo; foot += 23)
                for (const int slack : {0, 2, 8}) {
                    const int offset = region.top - window.top(); // the region's first row, in the view
                    const int a = foot - offset - region.height;  // the scroll that puts A's foot there
                    const int fit = region.height - shared, move = fit + kPage;
                    SCOPED_TRACE(std::string(region.name) + ", A's foot at " + std::to_string(foot) + ", " +
                                 std::to_string(shared) + " rows shared at the fit, the move known within " +
                                 std::to_string(slack));
                    ASSERT_GT(a, 0);
                    const auto frame = [&](int scroll) {
                        return window.frame(scroll, false).copy(0, region.top, kWidth, region.height);
                    };
                    ScrollStitcher stitcher(64'000'000, 48'000);
                    double time = 0;
                    ASSERT_EQ(stitcher.addFrame(frame(0), true, time += 0.1).kind, Kind::joined);
                    // Down to A in steps whose overlap holds lines.
                    for (int scroll = std::min(a, region.height / 2); scroll <= a;
                         scroll = scroll == a ? a + 1 : std::min(a, scroll + region.height / 2))
                        ASSERT_EQ(stitcher.addFrame(frame(scroll), true, time += 0.1).kind, Kind::joined) << scroll;
                    const int before = stitcher.totalHeight();
                    stitcher.expectShift(move, slack);
                    const ScrollStitchResult result = stitcher.addFrame(frame(a + move), true, time += 0.1);
                    EXPECT_NE(result.kind, Kind::joined)
                        << "joined " << stitcher.totalHeight() - before << " rows for a move of " << move;
                }
}

} // namespace
} // namespace tessaron

namespace tessaron {
namespace {

// Two frames of a region of a maximised word processor at a document's
// top, the second 48 rows on, where the spelling check drew its marks
// under words of three lines between them: the page's rows fit that step
// but for the marks, the sidebar's icons beside it stand. Cut to less of
// the page or fewer rows, the same: the frame joins at 48 rows, the page's
// rows as the frames show them (the rows they share as either does, with
// the marks or without).
TEST(ScrollWordProcessor, RecordedStepWhereMarksCameUnderSeveralLinesJoins) {
    const QString data = QStringLiteral(TESSARON_SOURCE_DIR "/capture/scrolling/tests/data/");
    const QImage first =
        QImage(data + QStringLiteral("word-processor-marks-1.png")).convertToFormat(QImage::Format_RGB32);
    const QImage second =
        QImage(data + QStringLiteral("word-processor-marks-2.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    constexpr int kShift = 48, kPageRight = 1240; // the sidebar from there
    const struct {
        const char *name;
        QRect crop;
    } crops[] = {
        {"the region", first.rect()},
        {"without the sidebar", QRect(0, 0, kPageRight, first.height())},
        {"the page's middle", QRect(240, 0, 760, first.height())},
        // Not yet: its upper 180 rows, where a column blank but for a mark
        // and one faint pixel of a glyph is taken as standing still, and
        // that pixel as its background.
        {"below its first 30 rows", QRect(0, 30, first.width(), first.height() - 30)},
        {"the page's middle, 170 rows", QRect(240, 20, 760, 170)},
    };
    for (const auto &[name, crop] : crops) {
        SCOPED_TRACE(name);
        const QImage a = first.copy(crop), b = second.copy(crop);
        ScrollStitcher stitcher(64'000'000, 48'000);
        double time = 0;
        for (const QImage *frame : {&a, &a}) stitcher.addFrame(*frame, false, time += 0.1);
        ScrollStitchResult result = stitcher.addFrame(b, false, time += 0.1);
        if (result.kind == Kind::waiting) result = stitcher.addFrame(b, false, time += 0.1);
        ASSERT_EQ(result.kind, Kind::joined);
        ASSERT_EQ(stitcher.totalHeight(), a.height() + kShift);
        const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
        const int h = a.height(), page = std::min(a.width(), kPageRight - crop.left());
        int wrong = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < page; ++x)
                wrong += image.pixel(x, y) != (y < h ? a.pixel(x, y) : b.pixel(x, y - kShift)) &&
                         !(y < h && y >= kShift && image.pixel(x, y) == b.pixel(x, y - kShift));
        EXPECT_EQ(wrong, 0);
    }
}

// The same step under our panel where the screen's pixels hold it, in the
// region's upper half as the capture places it: over the sidebar's icons
// and the page's right, over the page's middle, over its left. The frame
// that needs the marks taken as fitting joins at its move all the same,
// and the page's rows are the frames' but for what the first frame showed
// under the panel, never seen.
TEST(ScrollWordProcessor, RecordedStepWhereMarksCameUnderSeveralLinesJoinsUnderOurPanel) {
    const QString data = QStringLiteral(TESSARON_SOURCE_DIR "/capture/scrolling/tests/data/");
    const QImage first =
        QImage(data + QStringLiteral("word-processor-marks-1.png")).convertToFormat(QImage::Format_RGB32);
    const QImage second =
        QImage(data + QStringLiteral("word-processor-marks-2.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    constexpr int kShift = 48, kPageRight = 1240;
    const int h = first.height();
    const auto check = [&](const QRect &panel) {
        QImage a = first, b = second;
        drawOurPanel(a, panel, 1);
        drawOurPanel(b, panel, 2);
        ScrollStitcher stitcher(64'000'000, 48'000);
        stitcher.leaveOut(panel);
        double time = 0;
        for (const QImage *frame : {&a, &a}) stitcher.addFrame(*frame, false, time += 0.1);
        ScrollStitchResult result = stitcher.addFrame(b, false, time += 0.1);
        if (result.kind == Kind::waiting) result = stitcher.addFrame(b, false, time += 0.1);
        ASSERT_EQ(result.kind, Kind::joined);
        ASSERT_EQ(stitcher.totalHeight(), h + kShift);
        const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
        int wrong = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < kPageRight; ++x) {
                if (y <= panel.bottom() && x >= panel.left() && x <= panel.right()) continue;
                const QRgb got = image.pixel(x, y);
                wrong += got != (y < h ? first.pixel(x, y) : second.pixel(x, y - kShift)) &&
                         !(y < h && y >= kShift && got == second.pixel(x, y - kShift));
            }
        EXPECT_EQ(wrong, 0);
    };
    const std::pair<int, int> places[] = {
        {first.width() - 300, 50}, {first.width() - 300, h / 2 - 1}, {500, h / 2 - 1}, {0, 50}, {0, h / 2 - 1}};
    for (const auto &[left, foot] : places) {
        SCOPED_TRACE("our panel from column " + std::to_string(left) + " down to row " + std::to_string(foot));
        check(QRect(left, 0, 300, foot + 1));
    }
}

} // namespace
} // namespace tessaron
