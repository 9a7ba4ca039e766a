// Frames recorded once under X11, the region as a scrolling capture grabs
// it: chromium scrolling a long page (one driver step between frames) is
// stitched into the page chromium itself rendered whole, and xterm scrolling
// a listing (one wheel click between frames) into the listing as xterm shows
// it whole.
#include "capture/scrolling/scroll_stitcher.h"
#include "tests/support/browser_page.h"

#include <QColorSpace>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPainter>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace tessaron;

namespace {

const QString kData = QStringLiteral(TESSARON_SOURCE_DIR "/capture/tests/data/scrolling/");

std::vector<QImage> recordedFrames(const QString &prefix = QStringLiteral("browser-")) {
    std::vector<QImage> frames;
    for (int i = 1;; ++i) {
        const QString path = kData + prefix + QStringLiteral("frame-%1.png").arg(i, 2, 10, QLatin1Char('0'));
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

// --- xterm -------------------------------------------------------------------

constexpr int kTerminalRows = 24;
constexpr int kLineHeight = 19;
constexpr int kLinesPerClick = 5;

// The frames as a terminal `extra` pixels wider shows them: the same lines,
// more of the background to their right.
std::vector<QImage> widened(const std::vector<QImage> &frames, int extra) {
    std::vector<QImage> out;
    for (const QImage &frame : frames) {
        QImage wide(frame.width() + extra, frame.height(), QImage::Format_RGB32);
        wide.fill(Qt::white);
        QPainter(&wide).drawImage(0, 0, frame);
        out.push_back(wide);
    }
    return out;
}

// Bare numbers ("seq 1 600"), and lines alike but for their number
// ("N the quick brown fox"), where a shift by whole lines changes only a
// few glyphs; as recorded, and as a terminal twice and three times as wide
// would show them, by hand and in automatic mode.
TEST(ScrollStitch, FramesRecordedFromATerminalJoinIntoItsListing) {
    for (const char *listing : {"numbered", "repeating"}) {
        const QString prefix = QStringLiteral("xterm-%1-").arg(QLatin1String(listing));
        const std::vector<QImage> recorded = recordedFrames(prefix);
        ASSERT_EQ(recorded.size(), 12u) << listing;
        const QImage reference(kData + prefix + QStringLiteral("listing.png"));
        ASSERT_FALSE(reference.isNull()) << listing;
        const int expected = recorded.front().height() + int(recorded.size() - 1) * kLinesPerClick * kLineHeight;
        for (const int extra : {0, 724, 1448})
            for (const bool manual : {true, false}) {
                SCOPED_TRACE(std::string(listing) + ", " + std::to_string(extra) + " pixels wider, " +
                             (manual ? "manual" : "automatic"));
                const std::vector<QImage> frames = widened(recorded, extra);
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
                    EXPECT_EQ(first, ScrollStitchResult::joined(int(i) + 1, frames[0].height() +
                                                                                int(i) * kLinesPerClick * kLineHeight))
                        << "frame " << i + 1;
                    EXPECT_EQ(again.kind, ScrollStitchResult::Kind::unchanged) << "frame " << i + 1;
                    // Scrolled lines are no content moving in place.
                    EXPECT_EQ(stitcher.motionStatus().kind, ScrollMotionStatus::Kind::none) << "frame " << i + 1;
                }
                const QImage stitched = stitcher.makeImage();
                ASSERT_EQ(stitched.height(), expected);
                // The listing, pixel for pixel (its next line stands where the
                // last frame shows the terminal's bottom border).
                const int rows = expected - 2;
                EXPECT_EQ(pixels(stitched.copy(0, 0, reference.width(), rows)),
                          pixels(reference.copy(0, 0, reference.width(), rows)));
            }
    }
}

// Scrolled further than a frame shows, the lines alike but for their number
// cannot be placed: that is said (no join), not taken for an unchanged frame.
// A blinking block cursor still leaves a frame unchanged.
TEST(ScrollStitch, ATerminalFrameThatCannotBePlacedIsReported) {
    const std::vector<QImage> frames = recordedFrames(QStringLiteral("xterm-repeating-"));
    ASSERT_EQ(frames.size(), 12u);
    using Kind = ScrollStitchResult::Kind;
    const auto first = ScrollStitcher::makeSample(frames[0]), far = ScrollStitcher::makeSample(frames[6]),
               next = ScrollStitcher::makeSample(frames[1]);
    EXPECT_TRUE(frameChanged(*first, *far));
    EXPECT_TRUE(frameChanged(*first, *next));
    QImage blink = frames[0].convertToFormat(QImage::Format_RGB32);
    QPainter(&blink).fillRect(QRect(200, 2 + 7 * kLineHeight, 9, kLineHeight), Qt::black);
    EXPECT_FALSE(frameChanged(*first, *ScrollStitcher::makeSample(blink)));

    for (const bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual" : "automatic");
        ScrollStitcher stitcher(64'000'000, 48'000);
        double time = 0;
        stitcher.addFrame(frames[0], manual, time += 0.1);
        ASSERT_EQ(stitcher.addFrame(frames[0], manual, time += 0.1).kind, manual ? Kind::unchanged : Kind::joined);
        // Thirty lines on, six lines past the frame: waited for, then no join.
        EXPECT_EQ(stitcher.addFrame(frames[6], manual, time += 0.1).kind, Kind::waiting);
        EXPECT_EQ(stitcher.addFrame(frames[6], manual, time += 3.1).kind, Kind::noJoin);
        EXPECT_EQ(stitcher.frameCount(), 1);
        EXPECT_EQ(stitcher.addFrame(blink, manual, time += 0.1).kind, Kind::unchanged);
        // Back within reach, it joins again.
        EXPECT_EQ(stitcher.addFrame(frames[1], manual, time += 0.1),
                  ScrollStitchResult::joined(2, frames[0].height() + kLinesPerClick * kLineHeight));
    }
}

} // namespace

// --- Pagers and scroll bars ----------------------------------------------------

namespace {

struct RecordedCase {
    const char *prefix;
    int frames;
    int barRows;      // rows of a bar at the bottom that changes (a pager's prompt), 0 when none
    int padRows;      // rows of padding at the top of every frame, held once at the top of the image
    int ignoredRight; // columns of a scroll bar at the right edge, whose thumb moves with the content
};

// less -S in st: the prompt reads the file's name, then ":", and "(END)"
// once the last line shows; the last step moves one line only. lxterminal and
// a Tk text widget, each with its scroll bar inside the region.
const RecordedCase kRecordedCases[] = {
    {"pager-", 10, 15, 0, 0},
    {"scrollbar-", 12, 0, 0, 24},
    {"tk-", 10, 1, 1, 24}, // the text widget's padding, above and below the lines
};

// Pixels that differ by more than rendering noise (Tk redraws some glyphs a
// shade apart), counted in rows `from` … `to` of `part` against `image` at y.
int differingPixels(const QImage &image, int y, const QImage &part, int from, int to) {
    int differing = 0;
    for (int row = from; row < to; ++row) {
        const auto *a = reinterpret_cast<const QRgb *>(image.constScanLine(y + row));
        const auto *b = reinterpret_cast<const QRgb *>(part.constScanLine(row));
        for (int x = 0; x < part.width(); ++x)
            differing += std::abs(qRed(a[x]) - qRed(b[x])) > 16 || std::abs(qGreen(a[x]) - qGreen(b[x])) > 16 ||
                         std::abs(qBlue(a[x]) - qBlue(b[x])) > 16;
    }
    return differing;
}

// Every frame shows in the stitched image, lower than the one before and
// overlapping it (so no row was left out or added between them), the first
// at the top and the last at the bottom, its bar included. A frame's own
// changing bar and the scroll bar's columns are left out: the image holds
// only the last frame's bar.
void expectEveryFrameIn(const QImage &stitched, const std::vector<QImage> &frames, const RecordedCase &c) {
    ASSERT_FALSE(stitched.isNull());
    const QImage image = pixels(stitched);
    const int w = frames.front().width() - c.ignoredRight, h = frames.front().height();
    ASSERT_EQ(image.width(), frames.front().width());
    int previous = -1;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const bool last = i + 1 == frames.size();
        // The first frame's padding is the image's; a later one's is not content.
        const int pad = i == 0 ? 0 : c.padRows;
        const int rows = (last ? h : h - c.barRows) - pad;
        const QImage part = pixels(frames[i]).copy(0, pad, w, rows);
        const auto fits = [&](int y) {
            // A few rows first: most places are told apart by them.
            for (const int row : {rows / 4, rows / 2, rows - 1})
                if (differingPixels(image, y, part, row, row + 1) > 0) return false;
            return differingPixels(image, y, part, 0, rows) <= w * rows / 5000;
        };
        int found = -1;
        if (last) {
            if (image.height() >= rows && fits(image.height() - rows)) found = image.height() - rows - pad;
        } else {
            for (int y = std::max(0, previous); y + rows <= image.height() && found < 0; ++y)
                if (fits(y)) found = y - pad;
        }
        ASSERT_GE(found, 0) << "frame " << i + 1 << " is not in the image";
        if (i == 0) {
            EXPECT_EQ(found, 0);
        } else {
            EXPECT_GT(found, previous) << "frame " << i + 1;
            EXPECT_LT(found - previous, h - c.barRows) << "frame " << i + 1 << " does not overlap the one before";
        }
        previous = found;
    }
}

} // namespace

TEST(ScrollStitch, FramesRecordedFromPagersAndScrollBarsJoinWhole) {
    for (const RecordedCase &c : kRecordedCases) {
        const std::vector<QImage> frames = recordedFrames(QLatin1String(c.prefix));
        ASSERT_EQ(int(frames.size()), c.frames) << c.prefix;
        for (const bool manual : {true, false}) {
            SCOPED_TRACE(std::string(c.prefix) + (manual ? " manual" : " automatic"));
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
                EXPECT_EQ(again.kind, ScrollStitchResult::Kind::unchanged) << "frame " << i + 1;
                // A prompt that changed is no content changing in place.
                EXPECT_EQ(stitcher.motionStatus().kind, ScrollMotionStatus::Kind::none) << "frame " << i + 1;
            }
            expectEveryFrameIn(stitcher.makeImage(), frames, c);
        }
    }
}

// The pager draws its prompt after the lines: a frame shows the last line
// under the old ":" prompt, the next one "(END)" in its place. Nothing
// scrolled between those two, but the image ends with the bar as it is now.
TEST(ScrollStitch, APagersPromptDrawnAfterItsLinesEndsTheImage) {
    const RecordedCase &pager = kRecordedCases[0];
    std::vector<QImage> frames = recordedFrames(QLatin1String(pager.prefix));
    ASSERT_EQ(int(frames.size()), pager.frames);
    const QImage &before = frames[frames.size() - 2];
    QImage oldPrompt = pixels(frames.back());
    const int h = oldPrompt.height();
    QPainter(&oldPrompt)
        .drawImage(QPoint(0, h - pager.barRows),
                   pixels(before).copy(0, h - pager.barRows, before.width(), pager.barRows));
    for (const bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual" : "automatic");
        ScrollStitcher stitcher(64'000'000, 48'000);
        double time = 0;
        for (std::size_t i = 0; i + 1 < frames.size(); ++i)
            for (int twice = 0; twice < 2; ++twice) stitcher.addFrame(frames[i], manual, time += 0.1);
        const int height = stitcher.totalHeight();
        EXPECT_EQ(stitcher.addFrame(oldPrompt, manual, time += 0.1).kind, ScrollStitchResult::Kind::joined);
        EXPECT_EQ(stitcher.addFrame(oldPrompt, manual, time += 0.1).kind, ScrollStitchResult::Kind::unchanged);
        const int lines = stitcher.totalHeight() - height;
        EXPECT_EQ(stitcher.addFrame(frames.back(), manual, time += 0.1).kind, ScrollStitchResult::Kind::unchanged);
        EXPECT_EQ(stitcher.addFrame(frames.back(), manual, time += 0.1).kind, ScrollStitchResult::Kind::unchanged);
        EXPECT_EQ(stitcher.totalHeight(), height + lines);
        EXPECT_EQ(stitcher.motionStatus().kind, ScrollMotionStatus::Kind::none);
        expectEveryFrameIn(stitcher.makeImage(), frames, pager);
    }
}

namespace {

struct RecordedMove {
    const char *frame;
    int moved; // read off the frames' own lines
};

// Each recorded frame, added after `first`, joins it at the distance the
// content moved.
void expectEachJoinsAtItsMove(const QString &first, std::initializer_list<RecordedMove> moves) {
    const QImage joined(kData + first);
    ASSERT_FALSE(joined.isNull());
    for (const RecordedMove &move : moves) {
        SCOPED_TRACE(move.frame);
        const QImage frame(kData + QLatin1String(move.frame));
        ASSERT_EQ(frame.size(), joined.size());
        ScrollStitcher stitcher(64'000'000, 48'000);
        ASSERT_EQ(stitcher.addFrame(joined, true, 0.1).kind, ScrollStitchResult::Kind::joined);
        EXPECT_EQ(stitcher.addFrame(frame, true, 0.2), ScrollStitchResult::joined(2, joined.height() + move.moved));
    }
}

} // namespace

// A word processor's frames (Writer's whole window, beside its sidebar and
// under its ruler; and a short region of its maximised window, once with a
// line drawn a row lower at the first frame's foot, once over a page's end
// and the gap below it): each joins the frame before it at the distance the
// content moved, read off the frames' own line numbers.
TEST(ScrollStitch, FramesRecordedFromAWordProcessorJoinAtTheirMove) {
    expectEachJoinsAtItsMove(QStringLiteral("writer-frame-joined.png"), {{"writer-frame-step.png", 624},
                                                                         {"writer-frame-turned-back.png", 8},
                                                                         {"writer-frame-smaller-step.png", 312},
                                                                         {"writer-frame-three-clicks.png", 160}});
    expectEachJoinsAtItsMove(QStringLiteral("writer-frame-lines.png"), {{"writer-frame-lines-two-clicks.png", 104}});
    expectEachJoinsAtItsMove(QStringLiteral("writer-frame-page-end.png"),
                             {{"writer-frame-page-end-two-clicks.png", 104}});
}

// Writer's frames as its status count turns from page 9 to page 10: the
// count's items move aside and the horizontal scroll bar's thumb above them
// changes its length in the same frame. Each joins the frame before it at
// the move read off its lines, the step past the page's end and the smaller
// steps after the wheel turned back alike; and after the step, a frame
// turned back into the image is placed there and adds nothing.
TEST(ScrollStitch, FramesRecordedAsAWordProcessorsPageCountTurnsJoinAtTheirMove) {
    expectEachJoinsAtItsMove(QStringLiteral("writer-frame-page-nine.png"),
                             {{"writer-frame-page-ten.png", 576},
                              {"writer-frame-page-ten-back.png", 264},
                              {"writer-frame-page-ten-small-step.png", 56}});
    const QImage joined(kData + QStringLiteral("writer-frame-page-nine.png"));
    ScrollStitcher stitcher(64'000'000, 48'000);
    ASSERT_EQ(stitcher.addFrame(joined, true, 0.1).kind, ScrollStitchResult::Kind::joined);
    ASSERT_EQ(stitcher.addFrame(QImage(kData + QStringLiteral("writer-frame-page-ten.png")), true, 0.2),
              ScrollStitchResult::joined(2, joined.height() + 576));
    EXPECT_EQ(stitcher.addFrame(QImage(kData + QStringLiteral("writer-frame-page-ten-back.png")), true, 0.3),
              ScrollStitchResult::joined(3, joined.height() + 576));
}

// A short region dragged over an editor's top: its menus, toolbar and tabs
// take more than a third of the frame, the lines below are alike but for
// their number, one wheel click moves three of them. Recorded once from
// FeatherPad (Qt 5), and drawn for bars of other heights and regions of
// other sizes: every frame joins at its move, each line once.
TEST(ScrollStitch, ShortRegionsUnderTallBarsJoinAtTheirMove) {
    {
        const std::vector<QImage> frames = recordedFrames(QStringLiteral("qt-editor-short-"));
        ASSERT_EQ(frames.size(), 2u);
        ScrollStitcher stitcher(64'000'000, 48'000);
        EXPECT_EQ(stitcher.addFrame(frames[0], false, 0.1).kind, ScrollStitchResult::Kind::waiting);
        EXPECT_EQ(stitcher.addFrame(frames[0], false, 0.2), ScrollStitchResult::joined(1, 220));
        constexpr int kMove = 55; // three lines
        EXPECT_EQ(stitcher.addFrame(frames[1], false, 0.3), ScrollStitchResult::joined(2, 220 + kMove));
        const QImage stitched = stitcher.makeImage();
        ASSERT_EQ(stitched.height(), 220 + kMove);
        // The scroll bar's column aside: the lines as the frames show them.
        const int text = frames[0].width() - 20;
        EXPECT_EQ(pixels(stitched.copy(0, 0, text, 220)), pixels(frames[0].copy(0, 0, text, 220)));
        EXPECT_EQ(pixels(stitched.copy(0, 220, text, kMove)), pixels(frames[1].copy(0, 220 - kMove, text, kMove)));
    }
    constexpr int kWidth = 420, kPitch = 17, kLinesAClick = 3, kSteps = 5, kBar = 12;
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPixelSize(13);
    // The window `scroll` pixels down its text, the fixed bars `bars` rows tall.
    const auto window = [&](int height, int bars, int scroll, int textRows) {
        QImage image(kWidth, height, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.fillRect(0, 0, kWidth, bars, QColor(0xef, 0xef, 0xef));
        painter.setFont(mono);
        painter.setPen(Qt::black);
        painter.drawText(8, 16, QStringLiteral("File  Edit  Options  Search  Help"));
        for (int x = 8; x + 24 < kWidth; x += 36) painter.fillRect(x, 28, 22, 22, QColor(0x40, 0x70, 0xb0));
        painter.drawText(8, bars - 8, QStringLiteral("listing.txt  x"));
        painter.setClipRect(0, bars, kWidth - kBar, height - bars);
        const int first = scroll / kPitch;
        for (int line = first; (line - first) * kPitch < textRows + kPitch; ++line)
            painter.drawText(4, bars + line * kPitch - scroll + 13,
                             QStringLiteral("L%1 the quick brown fox jumps").arg(line + 1, 4, 10, QLatin1Char('0')));
        painter.setClipping(false);
        painter.fillRect(kWidth - kBar, bars, kBar, height - bars, QColor(0xe4, 0xe4, 0xe4));
        painter.fillRect(kWidth - kBar + 2, bars + 2 + scroll / 25, kBar - 4, 30, QColor(0x90, 0x90, 0x90));
        return image;
    };
    for (const auto &[height, bars] :
         std::vector<std::pair<int, int>>{{220, 64}, {220, 96}, {260, 96}, {260, 112}, {300, 128}}) {
        SCOPED_TRACE(std::to_string(height) + " px region, bars " + std::to_string(bars) + " px");
        const int move = kLinesAClick * kPitch;
        ScrollStitcher stitcher(64'000'000, 48'000);
        double time = 0;
        for (int step = 0; step <= kSteps; ++step) {
            const QImage frame = window(height, bars, step * move, height - bars);
            const ScrollStitchResult first = stitcher.addFrame(frame, false, time += 0.1);
            const ScrollStitchResult again = stitcher.addFrame(frame, false, time += 0.1);
            if (step == 0) {
                EXPECT_EQ(again, ScrollStitchResult::joined(1, height));
                continue;
            }
            EXPECT_EQ(first, ScrollStitchResult::joined(step + 1, height + step * move)) << "step " << step;
            EXPECT_EQ(again.kind, ScrollStitchResult::Kind::unchanged) << "step " << step;
        }
        const QImage stitched = stitcher.makeImage();
        const int total = height + kSteps * move;
        ASSERT_EQ(stitched.height(), total);
        // The whole text under the bars once, the scroll bar aside.
        const QImage whole = window(total, bars, 0, total - bars);
        EXPECT_EQ(pixels(stitched.copy(0, 0, kWidth - kBar, total)), pixels(whole.copy(0, 0, kWidth - kBar, total)));
    }
}
