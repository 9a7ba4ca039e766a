// A word processor's view whose foot cuts the next page's corner mark, a
// still sidebar of icons and a scroll bar beside it, one click on, told
// nothing of the move. The overlap holds a page's foot, the gap and the
// next page's blank head: one row again and again above the gap fits a far
// shift as well, which places nothing and must not refuse the join.
#include "capture/scrolling/scroll_stitcher.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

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

} // namespace
} // namespace tessaron
