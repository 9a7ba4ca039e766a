// Where the recorder's windows go (y grows upwards in these rectangles).
#include "recording/capture/display_snapshot_cache.h"
#include "recording/window/recording_placement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

using namespace tessaron;

TEST(RecordingPlacement, ControlsPanelBesideTheRecordedArea) {
    const QRectF screen(0, 0, 1920, 1080);
    const QSizeF size(360, 200);
    struct Case {
        const char *name;
        std::optional<QRectF> anchor;
        QRectF screen;
        QRectF expected;
    } cases[] = {
        {"below, left-aligned", QRectF(500, 400, 600, 300), screen, QRectF(500, 190, 360, 200)},
        {"touching the bottom: above", QRectF(500, 0, 600, 300), screen, QRectF(500, 310, 360, 200)},
        {"full height: right", QRectF(100, 0, 600, 1080), screen, QRectF(710, 872, 360, 200)},
        {"full height at the right: left", QRectF(1300, 0, 620, 1080), screen, QRectF(930, 872, 360, 200)},
        {"whole screen: first fallback", screen, screen, QRectF(8, 8, 360, 200)},
        {"no capture frame", std::nullopt, screen, QRectF(8, 8, 360, 200)},
        {"narrow screen shrinks", std::nullopt, QRectF(0, 0, 300, 800), QRectF(8, 8, 284, 200)},
    };
    for (const auto &c : cases) EXPECT_EQ(controlsPanelFrame(size, c.anchor, c.screen), c.expected) << c.name;

    const std::vector<QRectF> screens{QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 1280, 1024)};
    const QRectF fallback(0, 0, 800, 600);
    EXPECT_EQ(bestScreenFrame(QRectF(2000, 100, 100, 100), screens, fallback), screens[1]);
    EXPECT_EQ(bestScreenFrame(QRectF(1800, 100, 300, 100), screens, fallback), screens[1]);
    EXPECT_EQ(bestScreenFrame(QRectF(1870, 100, 100, 100), screens, fallback), screens[0]); // equal overlap
    EXPECT_EQ(bestScreenFrame(QRectF(5000, 100, 100, 100), screens, fallback), fallback);
    EXPECT_EQ(bestScreenFrame(std::nullopt, screens, fallback), fallback);
    EXPECT_EQ(bestScreenFrame(QRectF(0, 0, 10, 10), {}, fallback), fallback);
}

TEST(RecordingPlacement, DockOriginAndDisplayChanges) {
    const QRectF visible(0, 0, 1920, 1050);
    EXPECT_EQ(dockOrigin(QRectF(100, 300, 400, 300), visible), QPointF(512, 536));
    EXPECT_EQ(dockOrigin(QRectF(1500, 300, 420, 300), visible), QPointF(1860, 536));        // right edge
    EXPECT_EQ(dockOrigin(QRectF(100, 0, 400, 50), visible), QPointF(512, 8));               // near the bottom
    EXPECT_EQ(dockOrigin(QRectF(0, 0, 100, 100), QRectF(0, 0, 50, 50)), QPointF(-10, -10)); // upper clamp wins

    const RecordingDisplayGeometry a{QRectF(0, 0, 1920, 1080), 1920, 1080, 0};
    RecordingDisplays before{{1, a}};
    auto rotated = a;
    rotated.rotation = 90;
    auto resized = a;
    resized.pixelWidth = 1280;
    EXPECT_FALSE(displayGeometryChanged(std::nullopt, before, {}));
    EXPECT_FALSE(displayGeometryChanged(1, {}, before));
    EXPECT_FALSE(displayGeometryChanged(2, before, {}));
    EXPECT_TRUE(displayGeometryChanged(1, before, {}));
    EXPECT_TRUE(displayGeometryChanged(1, before, {{2, a}}));
    EXPECT_TRUE(displayGeometryChanged(1, before, {{1, rotated}}));
    EXPECT_TRUE(displayGeometryChanged(1, before, {{1, resized}}));
    EXPECT_FALSE(displayGeometryChanged(1, before, {{1, a}}));
}

// The screen is read as it is: neither the dock (collapsed or grown to 300
// points) nor the low-disk card may cover the recorded area.
TEST(RecordingPlacement, TheDockAndTheLowDiskCardStayOutOfTheRecordedArea) {
    const QRectF screen(0, 0, 1280, 800), second(1280, 0, 1024, 768);
    const auto clear = [](const QRectF &window, const QRectF &area) {
        return !window.intersects(area.adjusted(-2, -2, 2, 2));
    };
    struct Case {
        const char *name;
        QRectF area;
        std::vector<QRectF> screens;
        bool placed;
    } cases[] = {
        {"middle of the screen", QRectF(300, 200, 400, 300), {screen}, true},
        {"at the right edge", QRectF(900, 300, 376, 300), {screen}, true},
        {"at the left edge, full height", QRectF(4, 0, 900, 800), {screen}, true},
        {"whole width, a strip free below", QRectF(0, 140, 1280, 660), {screen}, true},
        {"whole screen", screen, {screen}, false},
        {"whole screen, a second screen", screen, {screen, second}, true},
        {"almost whole screen", QRectF(40, 40, 1200, 720), {screen}, false},
    };
    for (const auto &c : cases) {
        const auto dock = dockPlacementOutside(c.area, c.screens);
        EXPECT_EQ(dock.has_value(), c.placed) << c.name;
        if (!dock) continue;
        const QRectF collapsed(dock->origin, QSizeF(52, 52));
        const QRectF expanded(dock->expandsRight ? dock->origin.x() : dock->origin.x() - 248, dock->origin.y(), 300,
                              52);
        EXPECT_TRUE(clear(collapsed, c.area)) << c.name;
        EXPECT_TRUE(clear(expanded, c.area)) << c.name;
        bool onScreen = false;
        for (const QRectF &s : c.screens) onScreen |= s.contains(collapsed) && s.contains(expanded);
        EXPECT_TRUE(onScreen) << c.name;
    }
    // Where it fits, the dock sits where it always did: right of the area, near its top.
    EXPECT_EQ(dockPlacementOutside(QRectF(300, 200, 400, 300), {screen}),
              (DockPlacement{dockOrigin(QRectF(300, 200, 400, 300), screen), true}));
    // At the right edge it goes left of the area and grows to the left.
    const auto left = dockPlacementOutside(QRectF(900, 300, 376, 300), {screen});
    ASSERT_TRUE(left);
    EXPECT_LT(left->origin.x(), 900);

    struct CardCase {
        const char *name;
        QRectF area;
        std::vector<QRectF> screens;
        bool placed;
    } cards[] = {
        {"middle of the screen", QRectF(300, 200, 400, 300), {screen}, true},
        {"right half", QRectF(640, 0, 640, 800), {screen}, true},
        {"whole screen", screen, {screen}, false},
        {"whole screen, a second screen", screen, {screen, second}, true},
        {"no room for the card's height", QRectF(0, 200, 1280, 400), {screen}, false},
    };
    for (const auto &c : cards) {
        const auto frame = countdownFrameOutside(c.area, c.screens);
        EXPECT_EQ(frame.has_value(), c.placed) << c.name;
        if (!frame) continue;
        EXPECT_EQ(frame->size(), QSizeF(272, 310)) << c.name;
        EXPECT_TRUE(clear(*frame, c.area)) << c.name;
        // Clear of the grown dock beside the area too.
        const auto dock = dockPlacementOutside(c.area, c.screens);
        if (!dock) continue;
        const QRectF grown(dock->expandsRight ? dock->origin.x() : dock->origin.x() - 248, dock->origin.y(), 300, 52);
        const auto apart = countdownFrameOutside(c.area, c.screens, {grown});
        ASSERT_TRUE(apart) << c.name;
        EXPECT_TRUE(clear(*apart, c.area)) << c.name;
        EXPECT_FALSE(apart->intersects(grown)) << c.name;
    }
}

TEST(RecordingPlacement, CountdownCardPlacementAndAnimation) {
    const auto inf = std::numeric_limits<double>::infinity();
    const std::vector<QRectF> frames{QRectF(0, 0, 1920, 1080), QRectF(1920, 0, 1280, 1024)};
    const std::vector<QRectF> visible{QRectF(0, 0, 1920, 1050), QRectF(1920, 0, 1280, 1000)};
    EXPECT_EQ(countdownScreenFrame(QRectF(2000, 10, 50, 50), frames, visible, {5, 5}), visible[1]);
    EXPECT_EQ(countdownScreenFrame(QRectF(9000, 10, 50, 50), frames, visible, {2500, 5}), visible[1]); // mouse
    EXPECT_EQ(countdownScreenFrame(QRectF(10, 10, 0, 50), frames, visible, {2500, 5}), visible[1]);    // unusable
    EXPECT_EQ(countdownScreenFrame(QRectF(10, 10, inf, 50), frames, visible, {9000, 9000}), visible[0]);
    EXPECT_EQ(countdownScreenFrame(std::nullopt, {}, {}, {0, 0}), QRectF(0, 0, 1024, 768));

    const QRectF small = countdownPanelFrame(QRectF(0, 0, 10, 10), QRectF(0, 0, 200, 200));
    EXPECT_NEAR(small.height(), 168, 1e-9);
    EXPECT_NEAR(small.width(), 272.0 * 168 / 310, 1e-9);
    EXPECT_EQ(small.topLeft(), QPointF(16, 16));
    EXPECT_EQ(countdownPanelFrame(QRectF(500, 500, 200, 100), QRectF(0, 0, 1920, 1050)), QRectF(464, 395, 272, 310));
    EXPECT_EQ(countdownPanelFrame(std::nullopt, QRectF(0, 0, 0, 0)), QRectF(376, 229, 272, 310));

    EXPECT_EQ(countdownPhase(0.3, true), (RecordingCountdownPhase{1, 1}));
    EXPECT_EQ(countdownPhase(std::nan(""), false), (RecordingCountdownPhase{1, 0}));
    EXPECT_EQ(countdownPhase(-1, false), (RecordingCountdownPhase{1.24, 1}));
    EXPECT_EQ(countdownPhase(0, false), (RecordingCountdownPhase{1.24, 1}));
    EXPECT_EQ(countdownPhase(0.65, false).scale, 1);
    EXPECT_DOUBLE_EQ(countdownPhase(0.5, false).remaining, 0.5);
    EXPECT_EQ(countdownPhase(1, false), (RecordingCountdownPhase{1, 0}));
    EXPECT_EQ(dockPulse(123, false), 0.5);
    EXPECT_NEAR(dockPulse(0.7, true), 1.0, 1e-12);
}

TEST(RecordingDisplays, SnapshotCacheSharesOneLoadAndDropsOvertakenOnes) {
    std::vector<std::function<void(std::optional<std::map<quint32, int>>)>> loads;
    DisplaySnapshotCache<int> cache([&](auto finish) { loads.push_back(finish); });
    std::vector<std::optional<int>> answers;
    const auto record = [&](std::optional<int> v) { answers.push_back(v); };

    cache.value(1, record);
    cache.value(2, record);
    cache.value(3, record);
    ASSERT_EQ(loads.size(), 1u); // one load for every asker
    loads[0](std::map<quint32, int>{{1, 10}, {2, 20}});
    // The one the load does not hold gets none; the values stay for the others.
    EXPECT_EQ(answers, (std::vector<std::optional<int>>{10, 20, std::nullopt}));
    EXPECT_EQ(cache.values().size(), 2u);
    cache.value(2, record); // cached: no load
    EXPECT_EQ(loads.size(), 1u);
    EXPECT_EQ(answers.back(), 20);

    // An invalidation while a load runs: every waiting asker gets none.
    cache.invalidate();
    answers.clear();
    cache.value(1, record);
    ASSERT_EQ(loads.size(), 2u);
    cache.invalidate();
    EXPECT_EQ(answers, (std::vector<std::optional<int>>{std::nullopt}));
    loads[1](std::map<quint32, int>{{1, 11}}); // late: publishes nothing
    EXPECT_TRUE(cache.values().empty());
    EXPECT_FALSE(cache.loading());

    // A failing load leaves the values as they were and the next asker tries again.
    cache.value(1, record);
    ASSERT_EQ(loads.size(), 3u);
    loads[2](std::nullopt);
    EXPECT_EQ(answers.back(), std::nullopt);
    cache.value(1, record);
    EXPECT_EQ(loads.size(), 4u);
    loads[3](std::map<quint32, int>{{1, 12}});
    EXPECT_EQ(answers.back(), 12);

    EXPECT_FALSE((CaptureDisplayGeometry{1, QRectF(0, 0, 10, 10), 1}) ==
                 (CaptureDisplayGeometry{1, QRectF(0, 0, 10, 10), 2}));
}
