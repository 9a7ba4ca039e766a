// A window whose status bar holds a busy part that moves between frames
// while the list above it stands still or scrolls. A frame that only moved
// the busy part adds no rows: it is no join, the count and the image's
// height stay, and the image ends with the newest frame's bar, its own
// rows whole, the list's rows exact above it.
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/tests/drawn_text.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace tessaron {
namespace {

using namespace drawn;

using Kind = ScrollStitchResult::Kind;

constexpr int kWidth = 560, kHeight = 500, kPitch = 19, kStep = 95;

struct Bar {
    int height = 0;    // the status bar's rows
    int busyWidth = 0; // its busy part's width, at the bar's right
    bool scrolls = false;
    std::string name() const {
        return "bar " + std::to_string(height) + ", busy part " + std::to_string(busyWidth) +
               (scrolls ? ", scrolling" : ", standing");
    }
    int listHeight() const { return kHeight - height; }

    QImage list(int from, int rows) const {
        QImage image(kWidth, rows, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setFont(sans(13));
        painter.setPen(Qt::black);
        for (int k = from / kPitch; k * kPitch < from + rows; ++k) {
            const int y = k * kPitch - from;
            painter.fillRect(QRect(0, y + kPitch - 1, kWidth, 1), QColor(0xdd, 0xdd, 0xdd));
            painter.drawText(QRect(10, y, kWidth - 20, kPitch), Qt::AlignVCenter,
                             QStringLiteral("%1 %2 %3 %4")
                                 .arg(k, 4)
                                 .arg(kWords[k % 16], kWords[(k * 7 + 3) % 16], kWords[(k * 5 + 1) % 16]));
        }
        return image;
    }

    // The bar with its busy part's stripes `phase` pixels on.
    QImage bar(int phase) const {
        QImage image(kWidth, height, QImage::Format_RGB32);
        image.fill(QColor(0xe4, 0xe4, 0xe8));
        QPainter painter(&image);
        painter.fillRect(QRect(0, 0, kWidth, 1), QColor(0xb0, 0xb0, 0xb8));
        painter.setFont(sans(12));
        painter.setPen(QColor(0x40, 0x40, 0x48));
        painter.drawText(QRect(10, 1, kWidth / 2, height - 2), Qt::AlignVCenter, QStringLiteral("Page view, 100%"));
        const QRect busy(kWidth - busyWidth - 8, height / 4, busyWidth, std::max(4, height / 2));
        painter.setClipRect(busy);
        painter.fillRect(busy, QColor(0x2a, 0x6f, 0xd6));
        for (int x = busy.left() - 24 + phase % 24; x < busy.right(); x += 24)
            painter.fillRect(QRect(x, busy.top(), 12, busy.height()), QColor(0xa8, 0xc8, 0xf4));
        return image;
    }

    QImage frame(int top, int phase) const {
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        QPainter painter(&image);
        painter.drawImage(0, 0, list(top, listHeight()));
        painter.drawImage(0, listHeight(), bar(phase));
        return image;
    }
};

TEST(ScrollBusyBar, AFrameThatOnlyMovedTheBusyPartAddsNothing) {
    std::vector<Bar> bars;
    for (const int height : {24, 40, 64})
        for (const int busyWidth : {30, 120, 260})
            for (const bool scrolls : {false, true}) bars.push_back({height, busyWidth, scrolls});
    const auto capture = [](const Bar &bar) {
        ScrollStitcher stitcher(64'000'000, 48'000);
        double time = 0;
        int phase = 0, joins = 0;
        // Each frame shown again while the stitcher waits for it to settle.
        const auto add = [&](const QImage &frame) {
            ScrollStitchResult result = stitcher.addFrame(frame, false, time += 0.1);
            if (result.kind == Kind::waiting) result = stitcher.addFrame(frame, false, time += 0.1);
            return result;
        };
        const int steps = bar.scrolls ? 4 : 0;
        for (int step = 0; step <= steps; ++step) {
            SCOPED_TRACE(step);
            const ScrollStitchResult joined = add(bar.frame(step * kStep, phase += 5));
            ASSERT_EQ(joined.kind, Kind::joined);
            ASSERT_EQ(joined.height, kHeight + step * kStep);
            ++joins;
            // The busy part moves on, nothing else does.
            for (int still = 0; still < 5; ++still) {
                SCOPED_TRACE(still);
                const ScrollStitchResult result = add(bar.frame(step * kStep, phase += 7));
                ASSERT_NE(result.kind, Kind::joined) << "counted as a join";
                ASSERT_NE(result.kind, Kind::noJoin);
                ASSERT_EQ(stitcher.frameCount(), joins);
                ASSERT_EQ(stitcher.totalHeight(), kHeight + step * kStep);
            }
        }
        const QImage image = stitcher.makeImage().convertToFormat(QImage::Format_RGB32);
        const int listRows = steps * kStep + bar.listHeight();
        ASSERT_EQ(image.height(), listRows + bar.height);
        QImage expected(kWidth, listRows + bar.height, QImage::Format_RGB32);
        {
            QPainter painter(&expected);
            painter.drawImage(0, 0, bar.list(0, listRows));
            painter.drawImage(0, listRows, bar.bar(phase));
        }
        std::vector<int> wrong;
        for (int y = 0; y < image.height(); ++y)
            if (std::memcmp(image.constScanLine(y), expected.constScanLine(y), std::size_t(kWidth) * 4) != 0)
                wrong.push_back(y);
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " rows differ, the first " << wrong.front()
                                   << (wrong.front() >= listRows ? " (in the bar)" : " (in the list)");
    };
    for (const Bar &bar : bars) {
        SCOPED_TRACE(bar.name());
        capture(bar);
    }
}

} // namespace
} // namespace tessaron
