// A place taken again: the view stands where the last frame joined, but the
// program drew part of it anew since (a spelling check's marks under words,
// a status bar's count). Its changed pixels replace the image's end and the
// next frame joins to it; a view that moved, even by one row, or that shows
// nothing new, is never taken so, and the image stays as it was. The same
// under our panel where the screen's pixels hold it, and below a fixed bar.
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/tests/drawn_text.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tessaron {
namespace {

using namespace drawn;

using Kind = ScrollStitchResult::Kind;

constexpr int kWidth = 420, kPitch = 19, kLines = 160;

// The page, whole: numbered lines of words, a thin rule under each; with
// `marked`, a red mark under a word of every line from `markedFrom` on.
QImage page(bool marked, int markedFrom = 0) {
    QImage image(kWidth, kLines * kPitch, QImage::Format_RGB32);
    image.fill(QColor(0xfb, 0xfa, 0xf7));
    QPainter painter(&image);
    painter.setFont(mono(13));
    for (int line = 0; line < kLines; ++line) {
        const int y = line * kPitch;
        QString text = QStringLiteral("L%1 ").arg(line + 1, 4, 10, QLatin1Char('0'));
        for (int k = 0; k < 4; ++k) text += QString::fromLatin1(kWords[(line * 7 + k * 5) % 16]) + QLatin1Char(' ');
        painter.setPen(Qt::black);
        painter.drawText(QRect(8, y, kWidth - 16, kPitch), Qt::AlignVCenter, text);
        if (marked && line >= markedFrom)
            for (int x = 56 + line % 3 * 40, k = 0; k < 6; ++k, x += 8)
                painter.fillRect(QRect(x, y + kPitch - 4 + k % 2, 5, 1), QColor(0xe0, 0x20, 0x20));
        painter.fillRect(QRect(0, y + kPitch - 1, kWidth, 1), QColor(0xdd, 0xdd, 0xdd));
    }
    return image;
}

// The view `top` rows down, `height` tall, under a fixed bar of `bar` rows
// (a toolbar) and with our panel's place `panel` drawn over it.
QImage view(const QImage &source, int top, int height, int bar, const QRect &panel) {
    QImage frame(kWidth, height, QImage::Format_RGB32);
    QPainter painter(&frame);
    painter.drawImage(QPoint(0, bar), source.copy(0, top, kWidth, height - bar));
    if (bar > 0) {
        painter.fillRect(QRect(0, 0, kWidth, bar), QColor(0xe4, 0xe4, 0xe8));
        for (int x = 8; x + 22 <= kWidth; x += 34)
            painter.fillRect(QRect(x, 8, 22, 22), QColor(0x50 + x % 0x70, 0x70, 0xa0));
    }
    if (!panel.isEmpty()) {
        painter.fillRect(panel, QColor(0x30, 0x34, 0x3c));
        painter.setPen(Qt::white);
        painter.drawText(panel.adjusted(6, 0, 0, 0), Qt::AlignVCenter, QStringLiteral("Panel"));
    }
    return frame;
}

// The frame given as the session gives it, again while it stands still:
// joined where either time joined it.
Kind give(ScrollStitcher &stitcher, const QImage &frame, double &time) {
    const Kind first = stitcher.addFrame(frame, false, time += 0.1).kind;
    if (first == Kind::joined) return first;
    return stitcher.addFrame(frame, false, time += 0.1).kind;
}

struct Layout {
    const char *name;
    int height, bar;
    QRect panel;
};

const Layout kLayouts[] = {
    {"a plain view", 300, 0, {}},
    {"a short view", 160, 0, {}},
    {"a view under a fixed bar", 360, 40, {}},
    {"a view under our panel", 300, 0, QRect(220, 0, 200, 60)},
};

TEST(ScrollRetake, APlaceDrawnAnewIsTakenAgainAndTheNextFrameJoinsToIt) {
    const QImage plain = page(false), marked = page(true);
    for (const Layout &layout : kLayouts)
        for (const int first : {57, 95}) {
            SCOPED_TRACE(std::string(layout.name) + ", the first step " + std::to_string(first) + " rows");
            const int moving = layout.height - layout.bar;
            ScrollStitcher stitcher(64'000'000, 48'000);
            stitcher.leaveOut(layout.panel);
            double time = 0;
            ASSERT_EQ(give(stitcher, view(plain, 0, layout.height, layout.bar, layout.panel), time), Kind::joined);
            ASSERT_EQ(give(stitcher, view(plain, first, layout.height, layout.bar, layout.panel), time), Kind::joined);
            const int before = stitcher.totalHeight();
            // Marked since: the next step's frame is refused against the unmarked one.
            const int step = moving / 3;
            const QImage further = view(marked, first + step, layout.height, layout.bar, layout.panel);
            EXPECT_NE(give(stitcher, further, time), Kind::joined);
            ASSERT_EQ(stitcher.totalHeight(), before);
            // Taken again where it joined, and the step then joins.
            ASSERT_TRUE(stitcher.retake(view(marked, first, layout.height, layout.bar, layout.panel)));
            EXPECT_EQ(stitcher.totalHeight(), before);
            ASSERT_EQ(give(stitcher, further, time), Kind::joined);
            ASSERT_EQ(stitcher.totalHeight(), before + step);
            // The image: the first view's own rows unmarked above the rows
            // the retaken place shows, marked from there down.
            const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
            const QImage want = page(true, (first + kPitch - 1) / kPitch);
            int wrong = 0, firstWrong = -1;
            const int from = layout.panel.isEmpty() ? layout.bar : layout.panel.bottom() + 1;
            for (int y = from; y < image.height(); ++y)
                if (std::memcmp(image.constScanLine(y), want.constScanLine(y - layout.bar),
                                std::size_t(kWidth) * sizeof(QRgb)) != 0) {
                    ++wrong;
                    if (firstWrong < 0) firstWrong = y;
                }
            EXPECT_EQ(wrong, 0) << "rows wrong, the first at " << firstWrong;
        }
}

TEST(ScrollRetake, AViewThatMovedOrShowsNothingNewIsNotTakenAgain) {
    const QImage plain = page(false), marked = page(true);
    for (const Layout &layout : kLayouts)
        // Back a row short or past, a line, half the view; and the place as it was.
        for (const int off : {1, -1, kPitch, -kPitch, 3, layout.height / 2, 0}) {
            SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(off) + " rows off");
            ScrollStitcher stitcher(64'000'000, 48'000);
            stitcher.leaveOut(layout.panel);
            double time = 0;
            const int at = 95;
            ASSERT_EQ(give(stitcher, view(plain, 0, layout.height, layout.bar, layout.panel), time), Kind::joined);
            ASSERT_EQ(give(stitcher, view(plain, at, layout.height, layout.bar, layout.panel), time), Kind::joined);
            const QImage before = stitcher.makeImage();
            const QImage &shown = off == 0 ? plain : marked;
            EXPECT_FALSE(stitcher.retake(view(shown, at + off, layout.height, layout.bar, layout.panel)));
            EXPECT_EQ(stitcher.makeImage(), before);
        }
}

} // namespace
} // namespace tessaron
