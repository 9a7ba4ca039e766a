// The overlay without a display server: selection geometry, pointer and
// keyboard dispatch on a window built over a synthetic frozen screen.
#include "capture/session/overlay_geometry.h"
#include "capture/session/snip_overlay_window.h"
#include "capture/tools/snip_tool_model.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace tessaron {
namespace {

using overlay::clipSelection;
using overlay::constrainMoved;

TEST(OverlayGeometry, GripsAreFoundCornersFirstWithinTheirReach) {
    const QRectF s(100, 100, 200, 100);
    struct Case {
        QPointF point;
        std::optional<SelectionEdge> edge;
    } cases[] = {
        {{100, 100}, SelectionEdge::tl}, {{111, 111}, SelectionEdge::tl}, {{289, 95}, SelectionEdge::tr},
        {{300, 200}, SelectionEdge::br}, {{100, 200}, SelectionEdge::bl}, {{200, 91}, SelectionEdge::t},
        {{200, 209}, SelectionEdge::b},  {{92, 150}, SelectionEdge::l},   {{310, 150}, SelectionEdge::r},
        {{200, 150}, std::nullopt},      {{200, 80}, std::nullopt},       {{75, 150}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.point.x() << "," << c.point.y());
        EXPECT_EQ(overlay::selectionEdge(s, c.point), c.edge);
    }
    EXPECT_EQ(overlay::selectionEdge(QRectF(), QPointF(0, 0)), std::nullopt);
}

TEST(OverlayGeometry, MovesStayInsideAndClipsKeepTwoPoints) {
    const QRectF area(0, 0, 800, 600);
    EXPECT_EQ(constrainMoved({-30, 50, 100, 80}, area), QRectF(0, 50, 100, 80));
    EXPECT_EQ(constrainMoved({750, 590, 100, 80}, area), QRectF(700, 520, 100, 80));
    EXPECT_EQ(constrainMoved({10, 10, 900, 80}, area), QRectF(0, 10, 900, 80)); // wider than the area: left edge
    EXPECT_EQ(clipSelection({-10, -10, 110, 60}, area), QRectF(0, 0, 100, 50));
    EXPECT_EQ(clipSelection({799, 100, 50, 50}, area), QRectF(799, 100, 2, 50));
}

TEST(OverlayGeometry, ToolbarGoesBelowElseAboveAndKeepsFromTheEdges) {
    const QSizeF bar(300, 40), bounds(1000, 700);
    struct Case {
        QRectF selection;
        QRectF frame;
    } cases[] = {
        {{300, 100, 200, 100}, {250, 208, 300, 40}}, // centred below
        {{300, 600, 200, 80}, {250, 552, 300, 40}},  // no room below: above
        {{300, 10, 200, 680}, {250, 4, 300, 40}},    // no room either way: 4 from the top
        {{0, 100, 50, 50}, {4, 158, 300, 40}},       // 4 from the left edge
        {{950, 100, 50, 50}, {696, 158, 300, 40}},   // 4 from the right edge
    };
    for (const Case &c : cases) EXPECT_EQ(overlay::toolbarFrame(c.selection, bar, bounds), c.frame);
}

TEST(OverlayGeometry, NewSelectionSquaresWithShiftAndSnapsWithOption) {
    const QRectF window(200, 100, 300, 200);
    // Plain, squared (towards the pointer), snapped within 8 points.
    EXPECT_EQ(overlay::createRect({203, 105}, {400, 295}, false, false, window), QRectF(203, 105, 197, 190));
    EXPECT_EQ(overlay::createRect({100, 100}, {40, 180}, true, false, window), QRectF(40, 100, 60, 60));
    EXPECT_EQ(overlay::createRect({203, 105}, {495, 250}, false, true, window), QRectF(200, 100, 300, 150));
    // Shift turns the attraction off; far sides stay.
    EXPECT_EQ(overlay::createRect({203, 105}, {495, 397}, true, true, window), QRectF(203, 105, 292, 292));
    EXPECT_EQ(overlay::createRect({150, 50}, {300, 90}, false, true, window), QRectF(150, 50, 150, 40));
}

TEST(OverlayGeometry, LabelsMagnifierAndTextBlocks) {
    EXPECT_EQ(overlay::sizeLabel({0, 0, 100.4, 50.6}, 2), QStringLiteral("100 × 50 pt  ·  201 × 101 px"));
    // The wheel walks 7, 11, 17, 23 and stops at both ends.
    EXPECT_EQ(overlay::stepMagnifier(1, 120), 2);
    EXPECT_EQ(overlay::stepMagnifier(3, 120), 3);
    EXPECT_EQ(overlay::stepMagnifier(1, -120), 0);
    EXPECT_EQ(overlay::stepMagnifier(0, -120), 0);
    EXPECT_EQ(overlay::stepMagnifier(2, 0), 2);
    const std::vector<QRectF> blocks = {{100, 100, 200, 20}, {100, 140, 200, 20}};
    EXPECT_EQ(overlay::nearestBlock(blocks, {150, 130}), blocks[0]); // equally near: the earlier one
    EXPECT_EQ(overlay::nearestBlock(blocks, {150, 175}), blocks[1]);
    EXPECT_EQ(overlay::nearestBlock(blocks, {150, 190}), std::nullopt); // 30 points away
}

// --- The window ---

QRgb patternAt(int x, int y) {
    return qRgb(x % 256, y % 256, (x + y) % 256);
}

class OverlayWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FrozenScreen frozen;
        frozen.geometry = QRect(0, 0, 800, 600);
        frozen.image = QImage(800, 600, QImage::Format_RGB32);
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 800; ++x) frozen.image.setPixel(x, y, patternAt(x, y));
        window = std::make_unique<SnipOverlayWindow>(std::move(frozen));
        window->resize(800, 600);
        finished = std::make_unique<QSignalSpy>(window.get(), &SnipOverlayWindow::finishRequested);
    }

    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, at, window->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : button,
                          type == QEvent::MouseMove ? Qt::MouseButtons(pressed_) : held, modifiers);
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) pressed_ = button;
        if (type == QEvent::MouseButtonRelease) pressed_ = Qt::NoButton;
        QCoreApplication::sendEvent(window.get(), &event);
    }
    void drag(QPointF from, QPointF to, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        mouse(QEvent::MouseMove, from, Qt::NoButton, modifiers);
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, modifiers);
        mouse(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, modifiers);
        mouse(QEvent::MouseMove, to, Qt::NoButton, modifiers);
        mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, modifiers);
    }
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, QString(), repeat);
        QCoreApplication::sendEvent(window.get(), &event);
    }
    std::optional<SnipFinishAction> lastFinish() const {
        if (finished->isEmpty()) return std::nullopt;
        return finished->last().at(1).value<SnipFinishAction>();
    }

    std::unique_ptr<SnipOverlayWindow> window;
    std::unique_ptr<QSignalSpy> finished;
    Qt::MouseButton pressed_ = Qt::NoButton;
};

TEST_F(OverlayWindowTest, GripsResizeWithAnnotationsFixedAndMovesCarryThem) {
    drag({100, 100}, {300, 250});
    ASSERT_EQ(window->phase(), SnipOverlayWindow::Phase::edit);
    EXPECT_EQ(window->selection(), QRectF(100, 100, 200, 150));

    window->toolModel()->setKind(PaintKind::rect);
    drag({150, 150}, {200, 200});
    ASSERT_EQ(window->items().size(), 1u);
    const QPointF drawnAt = window->items().front()->points.front() + window->selection().topLeft();
    window->toolModel()->setKind(PaintKind::none);

    // The top-left grip, dragged up and left: the rectangle stays where it was on screen.
    drag({101, 99}, {60, 40});
    EXPECT_EQ(window->selection(), QRectF(60, 40, 240, 210));
    EXPECT_EQ(window->items().front()->points.front() + window->selection().topLeft(), drawnAt);

    // A move carries the annotation along and stops at the screen's edge.
    drag({200, 200}, {900, 200});
    EXPECT_EQ(window->selection(), QRectF(560, 40, 240, 210));
    EXPECT_EQ(window->items().front()->points.front() + window->selection().topLeft(), drawnAt + QPointF(500, 0));

    // Each gesture is one undo step.
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(window->selection(), QRectF(60, 40, 240, 210));
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(window->selection(), QRectF(100, 100, 200, 150));
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(window->selection(), QRectF(60, 40, 240, 210));
}

TEST_F(OverlayWindowTest, ClicksCountAsClicksAndNothingUnderThemKeepsPicking) {
    drag({100, 100}, {103, 300}); // 3 x 200: a click, over nothing
    EXPECT_EQ(window->phase(), SnipOverlayWindow::Phase::pick);
    EXPECT_TRUE(window->selection().isEmpty());

    // A panel found in the image is taken whole by a click.
    window->setDetectedRegions({QRectF(200, 150, 300, 200)});
    mouse(QEvent::MouseMove, {250, 200});
    EXPECT_EQ(window->hoveredWindow(), QRect(200, 150, 300, 200));
    drag({250, 200}, {250, 200});
    EXPECT_EQ(window->phase(), SnipOverlayWindow::Phase::edit);
    EXPECT_EQ(window->selection(), QRectF(200, 150, 300, 200));

    // A double click inside with the select tool copies.
    mouse(QEvent::MouseButtonPress, {300, 250});
    mouse(QEvent::MouseButtonRelease, {300, 250});
    mouse(QEvent::MouseButtonDblClick, {300, 250});
    EXPECT_EQ(lastFinish(), SnipFinishAction::copy);
    EXPECT_TRUE(window->completed());
}

TEST_F(OverlayWindowTest, KeyboardMovesResizesAndFinishes) {
    key(Qt::Key_Return);
    EXPECT_TRUE(finished->isEmpty()); // nothing selected yet
    drag({100, 100}, {200, 160});
    struct Step {
        int key;
        Qt::KeyboardModifiers modifiers;
        QRectF selection;
    } steps[] = {
        {Qt::Key_Right, Qt::NoModifier, {101, 100, 100, 60}},
        {Qt::Key_Down, Qt::ShiftModifier, {101, 110, 100, 60}},
        {Qt::Key_Left, Qt::ControlModifier, {101, 110, 99, 60}},
        {Qt::Key_Up, Qt::ControlModifier | Qt::ShiftModifier, {101, 110, 99, 50}},
        {Qt::Key_Comma, Qt::NoModifier, {102, 111, 97, 48}},
        {Qt::Key_Period, Qt::NoModifier, {101, 110, 99, 50}},
    };
    for (const Step &step : steps) {
        key(step.key, step.modifiers);
        EXPECT_EQ(window->selection(), step.selection) << step.key;
    }
    // Shrinking stops at 2 points however often the key repeats.
    for (int i = 0; i < 150; ++i) key(Qt::Key_Left, Qt::ControlModifier, i > 0);
    EXPECT_EQ(window->selection().width(), 2);
    // Moving never leaves the screen.
    for (int i = 0; i < 100; ++i) key(Qt::Key_Up, Qt::ShiftModifier, true);
    EXPECT_EQ(window->selection().top(), 0);

    key(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(lastFinish(), SnipFinishAction::save);
    key(Qt::Key_Escape); // a finished overlay ignores everything
    EXPECT_EQ(finished->size(), 1);
}

TEST_F(OverlayWindowTest, SelectAllAndEscape) {
    key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(window->selection(), QRectF(0, 0, 800, 600));
    EXPECT_EQ(window->phase(), SnipOverlayWindow::Phase::edit);
    key(Qt::Key_Return);
    EXPECT_EQ(lastFinish(), SnipFinishAction::copy);
    EXPECT_EQ(window->selectedImage().pixel(517, 333), patternAt(517, 333));
}

TEST_F(OverlayWindowTest, PixelInspectorFollowsLocksStepsAndZooms) {
    mouse(QEvent::MouseMove, {40, 30});
    ASSERT_TRUE(window->showsPixelInspector());
    EXPECT_EQ(window->currentPixelSample()->pixel, QPoint(40, 30));
    EXPECT_EQ(window->currentPixelSample()->color.rgb(), patternAt(40, 30));

    key(Qt::Key_Space);
    EXPECT_TRUE(window->isPixelLocked());
    key(Qt::Key_Space, Qt::NoModifier, true); // a held space does not toggle back
    EXPECT_TRUE(window->isPixelLocked());
    mouse(QEvent::MouseMove, {400, 300});
    key(Qt::Key_Right);
    key(Qt::Key_Up);
    EXPECT_EQ(window->currentPixelSample()->pixel, QPoint(41, 29));
    key(Qt::Key_Escape); // unlocks without cancelling
    EXPECT_FALSE(window->isPixelLocked());
    EXPECT_TRUE(finished->isEmpty());

    auto wheel = [this](int delta) {
        QWheelEvent event({400, 300}, window->mapToGlobal(QPointF(400, 300)), {}, {0, delta}, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window.get(), &event);
    };
    EXPECT_EQ(window->magnifierIndex(), 1);
    for (int i = 0; i < 5; ++i) wheel(120);
    EXPECT_EQ(window->magnifierIndex(), 3);
    for (int i = 0; i < 5; ++i) wheel(-120);
    EXPECT_EQ(window->magnifierIndex(), 0);

    // In the edit phase the loupe is off until asked for.
    drag({100, 100}, {200, 200});
    EXPECT_FALSE(window->showsPixelInspector());
    wheel(120);
    EXPECT_EQ(window->magnifierIndex(), 0);
}

TEST_F(OverlayWindowTest, SecondFinishAndTinySelectionsDoNothing) {
    window->setSelection(QRectF(10, 10, 1, 50)); // 1 point wide
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(finished->isEmpty());
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);
    ASSERT_EQ(finished->size(), 1);
    EXPECT_EQ(lastFinish(), SnipFinishAction::cancel);
}

} // namespace
} // namespace tessaron
