// Rows alike but for their number, whose words come back every sixteen rows
// (a log, a list): a frame that shares no row with the last one fits a shift
// by whole periods in the samples, and is not joined there; one that shares
// rows joins where it stands.
#include "capture/scrolling/scroll_stitcher.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>

namespace tessaron {
namespace {

constexpr int kWidth = 420, kHeight = 532, kRowHeight = 19, kRows = 180;

// The list `top` pixels down, as a window of it shows it; `redrawn` with its
// glyphs' edges anew (another hinting), as a program that draws its text
// again for each frame may.
QImage listAt(int top, bool redrawn = false) {
    static const char *const words[] = {"amber",   "basin",   "cedar",  "delta",  "ember",   "fjord",
                                        "glacier", "harbour", "island", "kettle", "lantern", "meadow",
                                        "north",   "orchard", "pebble", "quarry"};
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(0xfb, 0xfa, 0xf7));
    painter.setPen(Qt::black);
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(13);
    if (redrawn) font.setHintingPreference(QFont::PreferNoHinting);
    painter.setFont(font);
    for (int row = top / kRowHeight; row < kRows && row * kRowHeight < top + kHeight; ++row) {
        const int y = row * kRowHeight - top;
        QString text = QStringLiteral("L%1 ").arg(row + 1, 4, 10, QLatin1Char('0'));
        for (int k = 0; k < 4; ++k) text += QString::fromLatin1(words[(row * 7 + k * 5) % 16]) + QLatin1Char(' ');
        painter.drawText(QRect(8, y, kWidth - 16, kRowHeight), Qt::AlignVCenter, text);
        painter.fillRect(QRect(0, y + kRowHeight - 1, kWidth, 1), QColor(0xdd, 0xdd, 0xdd));
    }
    return image;
}

TEST(ScrollRepeatingRows, AFrameThatSharesNoRowIsNotJoinedAtAWholePeriod) {
    using Kind = ScrollStitchResult::Kind;
    const struct {
        int moved;
        bool redrawn;
        Kind verdict;
        int height;
    } cases[] = {
        {266, false, Kind::joined, kHeight + 266}, // half the frame shared
        {266, true, Kind::joined, kHeight + 266},  // and drawn anew
        {532, false, Kind::noJoin, kHeight},       // right below it
        {798, false, Kind::noJoin, kHeight},       // further on
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 px%2").arg(c.moved).arg(c.redrawn ? " redrawn" : "").toStdString());
        ScrollStitcher stitcher(64'000'000, 48'000);
        double time = 0;
        ASSERT_EQ(stitcher.addFrame(listAt(0), false, time += 0.1).kind, Kind::waiting);
        ASSERT_EQ(stitcher.addFrame(listAt(0), false, time += 0.1).kind, Kind::joined);
        // Waited for while it settles, then the verdict.
        Kind verdict = Kind::waiting;
        for (int k = 0; k < 3 && verdict == Kind::waiting; ++k)
            verdict = stitcher.addFrame(listAt(c.moved, c.redrawn), false, time += 0.1).kind;
        EXPECT_EQ(verdict, c.verdict);
        EXPECT_EQ(stitcher.totalHeight(), c.height);
        // Text drawn anew joins; where the two frames' rows meet is not asked.
        if (c.redrawn) continue;
        const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
        QImage truth(kWidth, c.height, QImage::Format_RGB32);
        // The first frame whole, then what the second adds below it.
        if (c.height > kHeight) QPainter(&truth).drawImage(0, c.moved, listAt(c.moved, c.redrawn));
        QPainter(&truth).drawImage(0, 0, listAt(0));
        ASSERT_EQ(image.size(), truth.size());
        int differing = 0;
        for (int y = 0; y < truth.height(); ++y)
            for (int x = 0; x < truth.width(); ++x) differing += image.pixel(x, y) != truth.pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}

} // namespace
} // namespace tessaron
