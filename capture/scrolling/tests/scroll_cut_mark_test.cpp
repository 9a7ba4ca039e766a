// A word processor's view whose foot cuts the next page's corner mark or
// its first line, a still sidebar of icons and a scroll bar beside it, one
// click on, told nothing of the move. The overlap holds a page's foot, the
// gap and the next page's blank head: one row again and again above the
// gap fits a far shift as well, which places nothing and must not refuse
// the join.
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/tests/drawn_text.h"

#include <QImage>
#include <QPainter>
#include <QString>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using Kind = ScrollStitchResult::Kind;

// Rows of `image` that are neither `a`'s nor `b`'s `move` rows on, in the
// columns `from` to `to`.
int rowsOfNeither(const QImage &image, const QImage &a, const QImage &b, int move, int from, int to) {
    const int h = a.height();
    const std::size_t bytes = std::size_t(to - from) * 4;
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y) {
        const auto fits = [&](const QImage &f, int fy) {
            return fy >= 0 && fy < h &&
                   std::memcmp(image.constScanLine(y) + 4 * from, f.constScanLine(fy) + 4 * from, bytes) == 0;
        };
        wrong += !fits(a, y) && !fits(b, y - move);
    }
    return wrong;
}

// The two frames of a recorded capture, one click (48 rows) apart; the
// scroll bar and sidebar start at column 598. Told nothing, or the move
// within a click's slack.
TEST(ScrollCutMark, RecordedFootThroughACornerMarkJoinsAtItsMove) {
    const QString data = QStringLiteral(TESSARON_SOURCE_DIR "/capture/scrolling/tests/data/");
    const QImage a =
        QImage(data + QStringLiteral("word-processor-cut-mark-1.png")).convertToFormat(QImage::Format_RGB32);
    const QImage b =
        QImage(data + QStringLiteral("word-processor-cut-mark-2.png")).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(a.isNull());
    ASSERT_EQ(b.size(), a.size());
    constexpr int kMove = 48, kSidebar = 598;
    const int h = a.height();
    for (const std::optional<int> slack : {std::optional<int>(), std::optional<int>(0), std::optional<int>(2)}) {
        SCOPED_TRACE(slack ? "told the move within " + std::to_string(*slack) : std::string("told nothing"));
        ScrollStitcher stitcher(64'000'000, 48'000);
        ASSERT_EQ(stitcher.addFrame(a, false, 0.1).kind, Kind::waiting);
        ASSERT_EQ(stitcher.addFrame(a, false, 0.2).kind, Kind::joined);
        ASSERT_EQ(stitcher.addFrame(a, false, 0.3).kind, Kind::unchanged);
        if (slack) stitcher.expectShift(kMove, *slack);
        ScrollStitchResult result = stitcher.addFrame(b, false, 0.4);
        if (result.kind == Kind::waiting) result = stitcher.addFrame(b, false, 0.5);
        // Refused, the capture steps back and takes the same frames again.
        EXPECT_EQ(result.kind, Kind::joined);
        ASSERT_EQ(stitcher.totalHeight(), h + kMove);
        const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(rowsOfNeither(image, a, b, kMove, 0, kSidebar), 0);
    }
}

// Pages drawn as the recorded program draws them, a still side `side`
// columns wide (a scroll bar next to the view, icons beyond it) at the
// right or the left.
struct View {
    static constexpr int kWidth = 660, kBar = 16, kPage = 400, kGap = 17, kMargin = 80, kPitch = 16, kPages = 3;
    int side = 62;
    bool left = false;
    QImage document;

    // `markApart`: the corner mark over the foot of the page above the gap
    // drawn a pixel longer at both ends of its stroke, as the program
    // redraws it now and then.
    View(int sideColumns, bool atLeft, bool markApart = false) : side(sideColumns), left(atLeft) {
        const int w = kWidth - side;
        document = QImage(w, kPages * (kPage + kGap) + 32, QImage::Format_RGB32);
        document.fill(QColor(0xdf, 0xdf, 0xde));
        QPainter painter(&document);
        painter.setFont(drawn::mono(12));
        int line = 0;
        for (int p = 0; p < kPages; ++p)
            drawn::wordProcessorPage(painter, {18, w - 2, kPage, kMargin, 100, kPitch}, pageTop(p), 0, line);
        if (!markApart) return;
        const int mark = pageTop(1) + kPage - kMargin;
        painter.fillRect(QRect(100 - 15, mark, 1, 1), QColor(0xc0, 0xc0, 0xc0));
        painter.fillRect(QRect(100, mark, 1, 1), QColor(0xc0, 0xc0, 0xc0));
    }
    static int pageTop(int p) { return kGap + p * (kPage + kGap); }
    int viewLeft() const { return left ? side : 0; }
    // The region `height` rows tall, the document `scroll` rows down; the
    // thumb a row lower for every 16 rows scrolled.
    QImage frame(int scroll, int height) const {
        QImage image(kWidth, height, QImage::Format_RGB32);
        image.fill(QColor(0xef, 0xef, 0xef));
        QPainter painter(&image);
        painter.drawImage(QPoint(viewLeft(), 0), document, QRect(0, scroll, document.width(), height));
        const int bar = left ? side - kBar : kWidth - side;
        painter.fillRect(QRect(bar, 0, kBar, height), QColor(0xe4, 0xe4, 0xe4));
        painter.fillRect(QRect(bar + 3, 20 + scroll / 16, kBar - 6, 30), QColor(0x8a, 0x8a, 0x8a));
        const int icons = left ? 0 : kWidth - side + kBar;
        for (int y = 6; y + 18 < height; y += 31)
            for (int x = icons + 4; x + 18 <= icons + side - kBar; x += 24) {
                painter.fillRect(QRect(x, y, 18, 18), QColor(0x3a, 0x6e, 0xa8));
                painter.fillRect(QRect(x + 4, y + 4, 10, 6), QColor(0xf0, 0xc0, 0x40));
            }
        return image;
    }
};

struct Case {
    int height = 220, side = 62, move = 48, into = 0;
    bool left = false, words = false, markApart = false;
    std::optional<int> told;
    std::string name() const {
        return std::to_string(height) + " px, a " + std::to_string(side) + "-column side at the " +
               (left ? "left" : "right") + ", moved " + std::to_string(move) + ", the foot " + std::to_string(into) +
               " rows into the next page's " + (words ? "first line" : "corner mark") +
               (markApart ? ", the mark above the gap drawn longer" : "") +
               (told ? ", told within " + std::to_string(*told) : ", told nothing");
    }
};

std::vector<Case> cases() {
    std::vector<Case> out;
    for (const int height : {220, 300, 600})
        for (const int side : {40, 62, 100})
            for (const bool left : {false, true})
                for (const int move : {40, 48, 52})
                    for (const bool words : {false, true})
                        for (const int into : {2, 7, 12})
                            for (const bool apart : {false, true}) {
                                const bool told = (side + move + into) % 3 == 0;
                                out.push_back({height, side, move, into, left, words, apart,
                                               told ? std::optional<int>(2) : std::nullopt});
                            }
    return out;
}

TEST(ScrollCutMark, FootThroughTheNextPagesMarkOrLineJoinsAtItsMove) {
    const std::vector<Case> table = cases();
    ASSERT_GT(table.size(), 300u);
    int refused = 0, wrong = 0;
    for (const Case &c : table) {
        SCOPED_TRACE(c.name());
        const View view(c.side, c.left), first(c.side, c.left, c.markApart);
        // The mark's stroke starts 14 rows above the text area; the first line at it.
        const int next = View::pageTop(2) + View::kMargin;
        const int foot = (c.words ? next : next - 14) + c.into;
        const int scroll = foot - c.height + 1;
        ASSERT_GE(scroll, 0);
        const QImage a = first.frame(scroll, c.height), b = view.frame(scroll + c.move, c.height);
        ScrollStitcher stitcher(64'000'000, 48'000);
        ASSERT_EQ(stitcher.addFrame(a, false, 0.1).kind, Kind::waiting);
        ASSERT_EQ(stitcher.addFrame(a, false, 0.2).kind, Kind::joined);
        ASSERT_EQ(stitcher.addFrame(a, false, 0.3).kind, Kind::unchanged);
        if (c.told) stitcher.expectShift(c.move, *c.told);
        ScrollStitchResult result = stitcher.addFrame(b, false, 0.4);
        if (result.kind == Kind::waiting) result = stitcher.addFrame(b, false, 0.5);
        EXPECT_EQ(result.kind, Kind::joined);
        refused += result.kind != Kind::joined;
        if (result.kind != Kind::joined) continue;
        EXPECT_EQ(stitcher.totalHeight(), c.height + c.move);
        if (stitcher.totalHeight() != c.height + c.move) {
            ++wrong;
            continue;
        }
        // Row for row the document as either frame shows it, the line at
        // the foot whole.
        const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
        const std::size_t bytes = std::size_t(view.document.width()) * 4;
        int differ = 0;
        for (int y = 0; y < image.height(); ++y) {
            const uchar *row = image.constScanLine(y) + 4 * view.viewLeft();
            differ += std::memcmp(row, view.document.constScanLine(scroll + y), bytes) != 0 &&
                      std::memcmp(row, first.document.constScanLine(scroll + y), bytes) != 0;
        }
        EXPECT_EQ(differ, 0);
        wrong += differ != 0;
    }
    EXPECT_EQ(refused, 0) << "of " << table.size();
    EXPECT_EQ(wrong, 0) << "of " << table.size();
}

} // namespace
} // namespace tessaron
