// The overlay without a display server: selection geometry, pointer and
// keyboard dispatch on a window built over a synthetic frozen screen.
#include "capture/annotations/annotation_text_view.h"
#include "shortcuts/shortcut_store.h"
#include "platform/user_defaults.h"
#include "capture/session/overlay_geometry.h"
#include "capture/session/snip_overlay_window.h"
#include "capture/tools/snip_tool_model.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"
#include "tests/support/test_screen.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "platform/screen_source.h"

#include <gtest/gtest.h>

namespace tessaron {
namespace {

using tessaron::testing::testScreen;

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

    // Option rows came and went: the side chosen for the tallest toolbar
    // stays, the toolbar grows away from the selection.
    const QRectF low(300, 500, 200, 100); // 92 points below it
    const struct {
        double height, tallest;
        QRectF frame;
    } rows[] = {
        {40, 0, {250, 608, 300, 40}},   // fits below
        {120, 0, {250, 372, 300, 120}}, // an options row: above
        {40, 120, {250, 452, 300, 40}}, // the row gone: still above, next to the selection
        {80, 80, {250, 608, 300, 80}},  // never taller than fits below: below
    };
    for (const auto &r : rows)
        EXPECT_EQ(overlay::toolbarFrame(low, QSizeF(300, r.height), bounds, r.tallest), r.frame)
            << r.height << " tall, " << r.tallest << " at most";
}

TEST(OverlayGeometry, TheHoverLabelNamesTheKindOnce) {
    const QSize size(300, 200);
    EXPECT_EQ(overlay::hoverLabel(QStringLiteral("Firefox"), size), QStringLiteral("Window · Firefox  300 × 200"));
    // A panel inside a window (Alt held) and a panel detected on its own.
    EXPECT_EQ(overlay::hoverLabel(QStringLiteral("Panel · Firefox"), size),
              QStringLiteral("Panel · Firefox  300 × 200"));
    EXPECT_EQ(overlay::hoverLabel(QStringLiteral("Panel"), size), QStringLiteral("Panel  300 × 200"));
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
    // Both sizes where a point is not a pixel; one where they are the same.
    const struct {
        QRectF selection;
        double scale;
        QString prefix, label;
    } labels[] = {
        {{0, 0, 100.4, 50.6}, 2, {}, QStringLiteral("100 × 50 pt  ·  201 × 101 px")},
        {{0, 0, 100.4, 50.6}, 1.5, {}, QStringLiteral("100 × 50 pt  ·  151 × 76 px")},
        {{10, 20, 500, 300}, 1, {}, QStringLiteral("500 × 300 px")},
        {{0, 0, 99.6, 0.4}, 1, {}, QStringLiteral("100 × 0 px")},
        {{0, 0, 500, 300}, 1, QStringLiteral("Window · "), QStringLiteral("Window · 500 × 300 px")},
    };
    for (const auto &c : labels) EXPECT_EQ(overlay::sizeLabel(c.selection, c.scale, c.prefix), c.label) << c.scale;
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
    ShortcutStore shortcuts{platform::UserDefaults::standard()};
    // The overlay's watermark editor, set before SetUp makes the overlay.
    WatermarkEditorOpener openWatermarkEditor;

    void SetUp() override {
        FrozenScreen frozen;
        frozen.geometry = QRect(0, 0, 800, 600);
        frozen.image = QImage(800, 600, QImage::Format_RGB32);
        for (int y = 0; y < 600; ++y)
            for (int x = 0; x < 800; ++x) frozen.image.setPixel(x, y, patternAt(x, y));
        window = std::make_unique<SnipOverlayWindow>(testScreen(), shortcuts, std::move(frozen), PrivacyBandReader{},
                                                     openWatermarkEditor);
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
    drag({250, 120}, {950, 120});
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

// A loaded compositor or toolkit may merge a drag's last moves into its
// release, or drop them: the selection still ends where the button went up.
TEST_F(OverlayWindowTest, ADragEndsWhereTheButtonIsReleasedWhateverMovesCameBefore) {
    struct Case {
        const char *what;
        std::vector<QPointF> moves;
    } cases[] = {
        {"the first moves only", {{133, 118}, {167, 137}}},
        {"no move at all", {}},
        {"every move", {{300, 250}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        mouse(QEvent::MouseMove, {100, 100}, Qt::NoButton);
        mouse(QEvent::MouseButtonPress, {100, 100});
        for (const QPointF &at : c.moves) mouse(QEvent::MouseMove, at, Qt::NoButton);
        mouse(QEvent::MouseButtonRelease, {300, 250});
        EXPECT_EQ(window->phase(), SnipOverlayWindow::Phase::edit);
        EXPECT_EQ(window->selection(), QRectF(100, 100, 200, 150));
    }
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

TEST_F(OverlayWindowTest, ScreenReadersHearTheSelectionAndFindTheFinishingActions) {
    const auto text = [](CaptureUIKey key) { return L10n::capture(key); };
    EXPECT_EQ(window->accessibilityValueText(), text(CaptureUIKey::accessibility_noSelection));
    EXPECT_EQ(window->accessibilityActionNames(),
              QStringList({text(CaptureUIKey::accessibility_fullScreen), text(CaptureUIKey::action_cancel)}));
    drag({100, 100}, {200, 150});
    EXPECT_EQ(window->accessibilityValueText(),
              L10n::capture(CaptureUIKey::loupe_selectionSize, {QStringLiteral("100"), QStringLiteral("50")}));
    EXPECT_EQ(window->accessibilityActionNames(),
              QStringList({text(CaptureUIKey::action_cancel), text(CaptureUIKey::action_copy),
                           text(CaptureUIKey::action_save)}));
    QAccessibleInterface *element = QAccessible::queryAccessibleInterface(window.get());
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role(), QAccessible::Grouping);
    EXPECT_EQ(element->text(QAccessible::Value), window->accessibilityValueText());
    ASSERT_NE(element->actionInterface(), nullptr);
    EXPECT_EQ(element->actionInterface()->actionNames(), window->accessibilityActionNames());
    EXPECT_FALSE(window->selectFullScreen()); // only while picking
    EXPECT_TRUE(window->performAccessibilityAction(text(CaptureUIKey::action_copy)));
    EXPECT_EQ(lastFinish(), SnipFinishAction::copy);
    EXPECT_TRUE(window->accessibilityActionNames().isEmpty());

    // In a recognition session the whole screen goes to OCR at once.
    SetUp();
    window->setQuickOCR(true);
    EXPECT_TRUE(window->performAccessibilityAction(text(CaptureUIKey::accessibility_fullScreen)));
    EXPECT_EQ(window->selection(), QRectF(0, 0, 800, 600));
    EXPECT_EQ(lastFinish(), SnipFinishAction::ocr);
}

TEST_F(OverlayWindowTest, ScrollingAndRecordingNeedAPlainLargeEnoughRegion) {
    QSignalSpy extras(window.get(), &SnipOverlayWindow::extraRequested);
    const auto scroll = SnipExtraAction::of(SnipExtraAction::Kind::scrolling);
    const auto record = SnipExtraAction::of(SnipExtraAction::Kind::recording);
    drag({100, 100}, {160, 160}); // 60 x 60: enough to record, not to scroll
    window->performExtra(scroll);
    EXPECT_EQ(window->toolModel()->hint(), L10n::capture(CaptureUIKey::capture_minimumScroll));
    window->toolModel()->select(PaintKind::rect);
    drag({125, 125}, {145, 145});
    ASSERT_EQ(window->items().size(), 1u);
    window->performExtra(record);
    EXPECT_EQ(window->toolModel()->hint(), L10n::capture(CaptureUIKey::capture_clearBeforeRecord));
    EXPECT_TRUE(extras.isEmpty());
    window->undo();
    window->performExtra(record);
    ASSERT_EQ(extras.size(), 1);
}

// --- Annotations ---

class AnnotationEditingTest : public OverlayWindowTest {
  protected:
    void SetUp() override {
        OverlayWindowTest::SetUp();
        drag({100, 100}, {500, 400}); // selection (100, 100, 400, 300)
    }
    void tool(PaintKind kind) {
        window->toolModel()->select(kind);
        window->perform(kind);
    }
    void click(QPointF at) {
        mouse(QEvent::MouseMove, at, Qt::NoButton);
        mouse(QEvent::MouseButtonPress, at);
        mouse(QEvent::MouseButtonRelease, at);
    }
    void doubleClick(QPointF at) {
        click(at);
        mouse(QEvent::MouseButtonDblClick, at);
        mouse(QEvent::MouseButtonRelease, at);
    }
    QPointF local(QPointF view) const { return view - window->selection().topLeft(); }
    const std::vector<PaintItemRef> &items() const { return window->items(); }
};

TEST_F(AnnotationEditingTest, APressOnAnItemPicksItWithItsStyleAndDragsItInOneStep) {
    tool(PaintKind::arrow);
    window->toolModel()->setColor(Qt::blue);
    drag({150, 150}, {250, 150});
    tool(PaintKind::rect);
    window->toolModel()->setColor(Qt::red);
    drag({300, 250}, {400, 350});
    ASSERT_EQ(items().size(), 2u);
    const PaintItemRef arrow = items()[0];

    // With the rectangle tool, a press on the arrow picks it and drags it.
    drag({200, 150}, {230, 190});
    EXPECT_EQ(window->selectedObject(), arrow);
    EXPECT_EQ(window->toolModel()->kind(), PaintKind::arrow);
    EXPECT_EQ(window->toolModel()->color(), QColor(Qt::blue));
    EXPECT_EQ(arrow->points[0], local({180, 190}));
    // A colour change recolours only the picked item.
    window->toolModel()->setColor(Qt::green);
    window->perform(QColor(Qt::green));
    EXPECT_EQ(arrow->color, QColor(Qt::green));
    EXPECT_EQ(items()[1]->color, QColor(Qt::red));
    // An arrow key nudges it; Delete removes it.
    key(Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(arrow->points[0], local({190, 190}));
    key(Qt::Key_Delete);
    ASSERT_EQ(items().size(), 1u);
    EXPECT_EQ(window->selectedObject(), nullptr);
    EXPECT_FALSE(window->completed());

    // Each of delete, nudge, recolour and drag is one step back.
    const QPointF expected[] = {{190, 190}, {180, 190}, {180, 190}, {150, 150}};
    for (const QPointF &at : expected) {
        window->undo();
        ASSERT_EQ(items().size(), 2u);
        EXPECT_EQ(items()[0]->points[0], local(at));
    }
    EXPECT_EQ(items()[0]->color, QColor(Qt::blue));
    // Clear, then one undo brings everything back.
    window->perform(SnipChanges::clear);
    EXPECT_TRUE(items().empty());
    window->undo();
    EXPECT_EQ(items().size(), 2u);
}

TEST_F(AnnotationEditingTest, ClicksEraserAndHandlesShapeWhatIsLeft) {
    struct Case {
        PaintKind kind;
        size_t left;
    } cases[] = {{PaintKind::rect, 0},   {PaintKind::ellipse, 0}, {PaintKind::spotlight, 0},
                 {PaintKind::mosaic, 0}, {PaintKind::line, 1},    {PaintKind::arrow, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(PaintKinds::rawValue(c.kind).toStdString());
        window->perform(SnipChanges::clear);
        tool(c.kind);
        click({200, 200});
        EXPECT_EQ(items().size(), c.left);
    }
    window->perform(SnipChanges::clear);
    tool(PaintKind::rect);
    drag({150, 150}, {250, 250});
    drag({160, 160}, {240, 240});
    tool(PaintKind::line);
    drag({300, 300}, {400, 300});
    ASSERT_EQ(items().size(), 3u);

    // The shape's corner handle stops at the selection's edge.
    tool(PaintKind::none);
    click({150, 245}); // the outer rectangle's left side
    const PaintItemRef outer = items()[0];
    ASSERT_EQ(window->selectedObject(), outer);
    drag({250, 250}, {700, 700});
    EXPECT_EQ(outer->points[1], local({500, 400}));
    // One end of the line never comes closer than 2 points to the other.
    click({350, 300});
    ASSERT_EQ(window->selectedObject(), items()[2]);
    drag({400, 300}, {301, 300}); // passes 350.5 on its way
    EXPECT_EQ(items()[2]->points[1], local({350.5, 300}));
    drag({350.5, 300}, {303, 300});
    EXPECT_EQ(items()[2]->points[1], local({303, 300}));

    // The eraser takes every item whose bounds hold the point.
    tool(PaintKind::eraser);
    click({200, 200});
    ASSERT_EQ(items().size(), 1u) << PaintKinds::rawValue(items()[0]->kind()).toStdString();
    EXPECT_EQ(items()[0]->kind(), PaintKind::line);
}

TEST_F(AnnotationEditingTest, TextIsTypedCommittedReopenedAndClearedAway) {
    tool(PaintKind::text);
    click({200, 200});
    ASSERT_NE(window->textEditor(), nullptr);
    QTest::keyClicks(window->textEditor(), QStringLiteral("Hello"));
    // Undo while typing keeps the text as one step first, then takes it back.
    window->undo();
    EXPECT_EQ(window->textEditor(), nullptr);
    EXPECT_TRUE(items().empty());
    window->redo();
    ASSERT_EQ(items().size(), 1u);
    EXPECT_EQ(items()[0]->text, QStringLiteral("Hello"));
    EXPECT_EQ(items()[0]->points[0], local({200, 200}));
    EXPECT_NE(window->selectedImage(), window->selectionImage());

    // A double click opens it again; emptied, it goes in one step.
    tool(PaintKind::none);
    doubleClick(QPointF(220, 210));
    ASSERT_NE(window->textEditor(), nullptr);
    EXPECT_EQ(window->textEditor()->toPlainText(), QStringLiteral("Hello"));
    window->textEditor()->clear();
    click({450, 380}); // a press beside the editor only closes it
    EXPECT_EQ(window->textEditor(), nullptr);
    EXPECT_TRUE(items().empty());
    window->undo();
    EXPECT_EQ(items().size(), 1u);

    // Numbers count up; a typed label is clamped, anything else keeps the old one.
    tool(PaintKind::number);
    click({150, 150});
    click({180, 150});
    ASSERT_EQ(items().size(), 3u);
    EXPECT_EQ(items()[1]->text, QStringLiteral("1"));
    EXPECT_EQ(items()[2]->text, QStringLiteral("2"));
    const struct { QString typed, label; } labels[] = {{"12", "12"}, {"abc", "12"}, {"20000", "9999"}};
    for (const auto &l : labels) {
        doubleClick(QPointF(180, 140));
        ASSERT_NE(window->textEditor(), nullptr);
        window->textEditor()->setPlainText(l.typed);
        window->commitTextEditing();
        EXPECT_EQ(items()[2]->text, l.label);
    }
}

TEST_F(AnnotationEditingTest, StickerStaysInsideAndRotatesInStepsWithShift) {
    window->toolModel()->setStickerSize(64);
    tool(PaintKind::sticker);
    click({120, 113}); // near the corner: kept inside
    ASSERT_EQ(items().size(), 1u);
    const PaintItemRef sticker = items()[0];
    EXPECT_EQ(sticker->points[0], QPointF(0, 0));
    ASSERT_EQ(window->selectedText(), sticker);

    // The handle 22 points above the top middle; Shift steps by 15 degrees.
    const QPointF handle(100 + 32, 100 - 22);
    mouse(QEvent::MouseMove, handle);
    mouse(QEvent::MouseButtonPress, handle);
    mouse(QEvent::MouseMove, QPointF(100 + 32 + 20, 100 - 22), Qt::NoButton, Qt::ShiftModifier);
    const double stepped = sticker->stickerRotation;
    EXPECT_EQ(std::fmod(std::abs(stepped), 15.0), 0.0);
    key(Qt::Key_Shift, Qt::NoModifier); // press: already stepped
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &release);
    EXPECT_NE(sticker->stickerRotation, stepped); // the free angle again
    mouse(QEvent::MouseButtonRelease, QPointF(100 + 32 + 20, 100 - 22));
    EXPECT_GT(sticker->stickerRotation, 0);
}

} // namespace
} // namespace tessaron

namespace tessaron {
namespace {

TEST_F(AnnotationEditingTest, MeasureDragsRulerReadingsIntoAnnotationsAndEndsWithEscapeOrASecondPress) {
    const auto measure = SnipExtraAction::of(SnipExtraAction::Kind::measure);
    tool(PaintKind::rect);
    drag({150, 150}, {250, 250});
    ASSERT_EQ(items().size(), 1u);
    window->performExtra(measure);
    ASSERT_TRUE(window->captureRuler());
    EXPECT_TRUE(window->toolModel()->measuring());
    EXPECT_EQ(window->toolModel()->kind(), PaintKind::none);
    EXPECT_FALSE(window->showsPixelInspector());

    // A free-hand drag along a row gives one measurement, in image pixels.
    drag({120, 300}, {320, 300});
    ASSERT_EQ(items().size(), 2u);
    const PaintItem &mark = *items().back();
    ASSERT_TRUE(mark.measurement);
    EXPECT_EQ(mark.points.front(), QPointF(20, 200));
    EXPECT_EQ(mark.points.back(), QPointF(220, 200));
    ASSERT_TRUE(window->captureRuler()->reading());
    EXPECT_EQ(window->captureRuler()->reading()->text(),
              L10n::capture(CaptureUIKey::ruler_horizontal) + QStringLiteral(" 200 px · X 20–220 · Y 200"));
    QSignalSpy copied(window.get(), &SnipOverlayWindow::colorTextCopied);
    key(Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(copied.size(), 1);
    EXPECT_EQ(window->toolModel()->hint(), L10n::capture(CaptureUIKey::ruler_copied));

    // Undo keeps the ruler, rebuilt over the image without the measurement.
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(items().size(), 1u);
    ASSERT_TRUE(window->captureRuler());
    drag({120, 300}, {320, 300});
    // Delete takes the latest measurement only.
    key(Qt::Key_Delete);
    key(Qt::Key_Delete);
    ASSERT_EQ(items().size(), 1u);
    EXPECT_EQ(items().front()->kind(), PaintKind::rect);
    ASSERT_TRUE(window->captureRuler());

    key(Qt::Key_Escape);
    EXPECT_FALSE(window->captureRuler());
    EXPECT_FALSE(window->toolModel()->measuring());
    EXPECT_EQ(window->selection(), QRectF(100, 100, 400, 300)); // Escape ended measuring only
    window->performExtra(measure);
    window->performExtra(measure);
    EXPECT_FALSE(window->captureRuler());
}

} // namespace
} // namespace tessaron

#include "platform/settings_schema.h"

namespace tessaron {
namespace {

class TestWatermark : public AnnotationWatermark {
  public:
    explicit TestWatermark(QString text) : text(std::move(text)) {}
    void draw(QPainter &, const QSizeF &) const override {}
    bool equals(const AnnotationWatermark &other) const override {
        const auto *o = dynamic_cast<const TestWatermark *>(&other);
        return o && o->text == text;
    }
    QString text;
};

// An overlay whose watermark editor only records how it was opened.
class WatermarkEditingTest : public AnnotationEditingTest {
  protected:
    struct Opened {
        WatermarkLayer initial;
        QSize preview;
        std::function<void(WatermarkLayer)> finished;
        std::function<void()> dismissed;
    };
    std::optional<Opened> opened;

    WatermarkEditingTest() {
        openWatermarkEditor = [this](WatermarkLayer initial, const QImage &preview, const QSizeF &, QWidget *,
                                     std::function<void(WatermarkLayer)> finished, std::function<void()> dismissed) {
            opened = Opened{initial, preview.size(), std::move(finished), std::move(dismissed)};
        };
    }
};

TEST_F(WatermarkEditingTest, WatermarksAreOneAnnotationAtMostAndTheEditorBlocksTheOverlay) {
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    WatermarkStyle stored;
    stored.text = QStringLiteral("last");
    stored.saveAsLast(defaults);
    auto watermarks = [&] {
        std::vector<QString> texts;
        for (const PaintItemRef &item : items())
            if (const auto style = watermarkStyleOf(item->watermark))
                texts.push_back(style->text);
            else if (item->watermark)
                texts.push_back(dynamic_cast<const TestWatermark &>(*item->watermark).text);
        return texts;
    };
    const auto last = SnipExtraAction::of(SnipExtraAction::Kind::lastWatermark);
    window->performExtra(last);
    window->performExtra(last);
    EXPECT_EQ(watermarks(), std::vector<QString>{QStringLiteral("last")});

    // The editor starts from the watermark there is and replaces it.
    window->show();
    window->performExtra(SnipExtraAction::of(SnipExtraAction::Kind::watermark));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(window->watermarkEditing());
    ASSERT_TRUE(opened->initial);
    EXPECT_TRUE(opened->initial->equals(ImageWatermarkLayer(stored)));
    EXPECT_EQ(opened->preview, QSize(400, 300));
    key(Qt::Key_Escape); // ignored while the editor is open
    window->performExtra(SnipExtraAction::of(SnipExtraAction::Kind::measure));
    EXPECT_FALSE(window->captureRuler());
    opened->finished(std::make_shared<TestWatermark>(QStringLiteral("new")));
    opened->dismissed();
    EXPECT_FALSE(window->watermarkEditing());
    EXPECT_EQ(watermarks(), std::vector<QString>{QStringLiteral("new")});

    // No stored style: the watermark goes; undo brings it back.
    defaults.remove(platform::Settings::watermarkLastStyle.key());
    window->performExtra(last);
    EXPECT_TRUE(watermarks().empty());
    window->undo();
    EXPECT_EQ(watermarks(), std::vector<QString>{QStringLiteral("new")});
}

} // namespace
} // namespace tessaron
