// Frames recorded once from chromium scrolling a long page under X11 (the
// region as a scrolling capture grabs it, one driver step between frames)
// are stitched into the page that chromium itself rendered whole.
#include "capture/scrolling/scroll_stitcher.h"
#include "tests/support/browser_page.h"

#include <QColorSpace>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <vector>

using namespace tessaron;

namespace {

const QString kData = QStringLiteral(TESSARON_SOURCE_DIR "/capture/tests/data/scrolling/");

std::vector<QImage> recordedFrames() {
    std::vector<QImage> frames;
    for (int i = 1;; ++i) {
        const QString path = kData + QStringLiteral("browser-frame-%1.png").arg(i, 2, 10, QLatin1Char('0'));
        if (!QFileInfo::exists(path)) break;
        frames.emplace_back(path);
    }
    return frames;
}

// Pixels alone: the stitched image is tagged sRGB, the grabs are untagged.
QImage pixels(const QImage &image) {
    QImage plain = image.convertToFormat(QImage::Format_RGB32);
    plain.setColorSpace(QColorSpace());
    return plain;
}

TEST(ScrollStitch, FramesRecordedFromABrowserJoinIntoItsPage) {
    const std::vector<QImage> frames = recordedFrames();
    ASSERT_GE(frames.size(), 8u);
    for (const QImage &frame : frames) ASSERT_EQ(frame.size(), frames.front().size());
    const QImage page(kData + QStringLiteral("browser-page.png"));
    ASSERT_FALSE(page.isNull());
    const int barHeight = tessaron::testing::LongPage::barHeight;

    // By hand every frame is joined at once; in automatic mode the first
    // frame waits for a still one. Each frame comes twice, as when the
    // content held still after the step.
    for (const bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual" : "automatic");
        ScrollStitcher stitcher(64'000'000, 48'000);
        double time = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const ScrollStitchResult first = stitcher.addFrame(frames[i], manual, time += 0.1);
            const ScrollStitchResult again = stitcher.addFrame(frames[i], manual, time += 0.1);
            if (i == 0 && !manual) {
                EXPECT_EQ(first.kind, ScrollStitchResult::Kind::waiting);
                EXPECT_EQ(again, ScrollStitchResult::joined(1, frames[0].height()));
                continue;
            }
            EXPECT_EQ(first.kind, ScrollStitchResult::Kind::joined) << "frame " << i + 1;
            EXPECT_EQ(first.frames, int(i) + 1);
            EXPECT_EQ(again.kind, ScrollStitchResult::Kind::unchanged) << "frame " << i + 1;
        }
        const QImage stitched = stitcher.makeImage();
        ASSERT_FALSE(stitched.isNull());
        EXPECT_NEAR(stitched.height(), page.height(), 3);
        EXPECT_EQ(stitched.width(), page.width());
        // The fixed bar once, at the top.
        EXPECT_EQ(tessaron::testing::barRowsAtTop(stitched), barHeight);
        EXPECT_EQ(tessaron::testing::barRows(stitched), barHeight);
        // The first view on top, the last one (under its bar) at the bottom, pixel for pixel.
        const QImage &last = frames.back();
        EXPECT_EQ(pixels(stitched.copy(0, 0, stitched.width(), last.height())), pixels(frames.front()));
        EXPECT_EQ(pixels(stitched.copy(0, stitched.height() - (last.height() - barHeight), stitched.width(),
                                       last.height() - barHeight)),
                  pixels(last.copy(0, barHeight, last.width(), last.height() - barHeight)));
        // The page as chromium rendered it whole (its headless
        // screenshot; the recorded frames match it pixel for pixel).
        const int rows = std::min(stitched.height(), page.height());
        EXPECT_LT(tessaron::testing::mismatchShare(stitched.copy(0, 0, page.width(), rows),
                                                   page.copy(0, 0, page.width(), rows), 16),
                  0.002);
    }
}

} // namespace
