// A long listing in xterm on a private X server, scrolled one wheel click at
// a time as a hand scrolls it, and by the session's own automatic driver,
// is stitched back into the listing as xterm shows it whole. Two listings:
// bare line numbers, and lines that are all alike but for their number, the
// content that repeats almost row for row. With
// TESSARON_RECORD_SCROLL_FRAMES set to a folder the frames and the reference
// are written there: that is how the recorded terminal fixtures were made
// (capture/tests/data/scrolling/README.md).
#include "capture/scrolling/scroll_stitcher.h"
#include "capture/scrolling/scrolling_session.h"
#include "tests/support/browser_page.h"
#include "tests/support/terminal_window.h"
#include "tests/support/wait.h"
#include "tests/support/xvfb.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include "platform/screen_source.h"
#include "tests/support/test_screen.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tessaron::testing {
extern VirtualDisplay *g_overlayDisplay;
}

namespace tessaron {
namespace {

using tessaron::testing::testScreen;

constexpr int kRows = 24;
constexpr int kLinesPerClick = 5; // xterm's wheel

struct Listing {
    const char *name;
    const char *format; // of seq: one line per number
};

void PrintTo(const Listing &listing, std::ostream *out) {
    *out << listing.name;
}

const Listing kListings[] = {
    {"numbered", "%g"},
    {"repeating", "%g the quick brown fox"},
};

// The region once it differs from `previous` (the wheel's step has come:
// xterm scrolls at once) and has held still for two grabs in a row; the
// last grab after `ms`.
QImage stillFrame(ScrollingFrameSource &source, const QImage &previous = {}, int ms = 3000) {
    QImage last;
    testing::waitUntil(
        [&] {
            QImage next = source.capture();
            const bool still = !last.isNull() && next == last && next != previous;
            last = std::move(next);
            return still;
        },
        std::chrono::milliseconds(ms));
    return last;
}

#define REQUIRE_TERMINAL()                                                                                             \
    if (!testing::g_overlayDisplay) GTEST_SKIP() << "Xvfb is not available";                                           \
    if (testing::xtermPath().isEmpty()) GTEST_SKIP() << "xterm is not installed (./dev deps installs it)"

class TerminalListing : public ::testing::TestWithParam<Listing> {
  protected:
    void SetUp() override {
        REQUIRE_TERMINAL();
        const Listing &listing = GetParam();
        terminal_ = std::make_unique<testing::TerminalWindow>(
            QLatin1String(listing.format), 600, kRows, QString(),
            QStringLiteral("tessaron-scroll-%1").arg(QLatin1String(listing.name)));
        const std::optional<QRect> window = terminal_->waitForWindow();
        ASSERT_TRUE(window) << "xterm showed no window";
        region_ = *window;
        terminal_->scrollToTop(region_);
        reference_ = reference(listing);
        ASSERT_FALSE(reference_.isNull()) << "xterm showed no whole listing";
    }

    // The listing's first lines as xterm shows them in one tall window, on a
    // display of its own tall enough for them.
    QImage reference(const Listing &listing) {
        testing::VirtualDisplay tall(false, QStringLiteral("800x2600x24"));
        if (!tall.available()) return {};
        // One line fewer than rows, so that nothing scrolls.
        testing::TerminalWindow whole(QLatin1String(listing.format), 129, 130, tall.name(),
                                      QStringLiteral("tessaron-scroll-reference"));
        const std::optional<QRect> window = whole.waitForWindow();
        if (!window) return {};
        const QString png = dir_.filePath(QStringLiteral("reference.png"));
        QImage image;
        // Painted once two screenshots agree.
        QImage last;
        testing::waitUntil(
            [&] {
                if (!tall.screenshot(png)) return false;
                image = QImage(png).copy(*window);
                const bool same = !last.isNull() && image == last;
                last = image;
                return same;
            },
            std::chrono::milliseconds(10'000));
        return image;
    }

    QImage stitchedByHand(ScrollingFrameSource &source, int clicks, std::vector<QImage> &frames) {
        AutomaticScrollDriver driver(testScreen(), terminal_->pid(), region_, std::nullopt);
        ScrollStitcher stitcher(64'000'000, 48'000);
        frames = {stillFrame(source)};
        double time = 0;
        EXPECT_EQ(stitcher.addFrame(frames.back(), true, time += 0.1), ScrollStitchResult::joined(1, region_.height()));
        for (int i = 0; i < clicks; ++i) {
            EXPECT_TRUE(driver.postWheel(region_.center(), 1, Qt::NoModifier));
            frames.push_back(stillFrame(source, frames.back()));
            const ScrollStitchResult result = stitcher.addFrame(frames.back(), true, time += 0.1);
            EXPECT_EQ(result.kind, ScrollStitchResult::Kind::joined) << "frame " << frames.size();
            EXPECT_EQ(stitcher.addFrame(frames.back(), true, time += 0.1).kind, ScrollStitchResult::Kind::unchanged);
        }
        return stitcher.makeImage();
    }

    // Lines 1 … n of the listing, as xterm shows them whole.
    void expectTheListing(const QImage &stitched, int lines) const {
        ASSERT_FALSE(stitched.isNull());
        const int lineHeight = (region_.height() - 4) / kRows;
        EXPECT_EQ(stitched.height(), region_.height() + (lines - kRows) * lineHeight);
        EXPECT_EQ(stitched.width(), reference_.width());
        // The last frame's bottom border stands where the reference shows the next line.
        const int rows = std::min(stitched.height() - 2, reference_.height());
        EXPECT_LT(testing::mismatchShare(stitched.copy(0, 0, stitched.width(), rows),
                                         reference_.copy(0, 0, stitched.width(), rows), 16),
                  0.001);
    }

    QTemporaryDir dir_;
    std::unique_ptr<testing::TerminalWindow> terminal_;
    QRect region_;
    QImage reference_;
};

TEST_P(TerminalListing, ScrolledClickByClickItIsStitchedBackIntoTheListing) {
    QScreen *screen = QGuiApplication::primaryScreen();
    ScreenRegionSource source(testScreen(), screen, region_.translated(-screen->geometry().topLeft()));
    constexpr int clicks = 11;
    std::vector<QImage> frames;
    const QImage stitched = stitchedByHand(source, clicks, frames);
    if (const QByteArray out = qgetenv("TESSARON_RECORD_SCROLL_FRAMES"); !out.isEmpty()) {
        const QDir target(QString::fromLocal8Bit(out));
        const QString prefix = QStringLiteral("xterm-%1-").arg(QLatin1String(GetParam().name));
        for (std::size_t i = 0; i < frames.size(); ++i)
            frames[i].save(target.filePath(prefix + QStringLiteral("frame-%1.png").arg(i + 1, 2, 10, QLatin1Char('0'))),
                           "PNG", 0);
        // As far as the frames reach, and a line more.
        reference_.copy(0, 0, reference_.width(), std::min(reference_.height(), stitched.height() + 20))
            .save(target.filePath(prefix + QStringLiteral("listing.png")), "PNG", 0);
    }
    expectTheListing(stitched, kRows + clicks * kLinesPerClick);
}

INSTANTIATE_TEST_SUITE_P(Listings, TerminalListing, ::testing::ValuesIn(kListings),
                         [](const ::testing::TestParamInfo<Listing> &info) { return std::string(info.param.name); });

} // namespace
} // namespace tessaron
