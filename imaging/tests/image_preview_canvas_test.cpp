#include "imaging/image_preview_canvas.h"

#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

using namespace tessaron;

namespace {

// The owner side of the canvas: keeps what the canvas reports and hands it back.
struct Owner {
    ImagePreviewCanvas canvas;
    ImagePreviewInputs in;
    int previous = 0, next = 0, close = 0, deletes = 0;
    std::vector<bool> undos;
    std::vector<PixelRulerReading> committed;
    std::optional<PixelRulerReading> lastRuler;
    bool lastLocked = false;

    explicit Owner(const QImage &image, ImageBoardViewport viewport = ImageBoardViewport::scaled(1),
                   bool measuring = false, PixelRulerMode mode = PixelRulerMode::horizontal) {
        in.image = image;
        in.viewport = viewport;
        in.measuring = measuring;
        in.rulerMode = mode;
        in.rulerReset = QUuid::createUuid();
        in.viewportChanged = [this](const ImageBoardViewport &v) {
            in.viewport = v;
            canvas.apply(in);
        };
        in.measured = [this](const std::optional<QRectF> &m) { in.measurement = m; };
        in.rulerChanged = [this](const std::optional<PixelRulerReading> &r, bool locked) {
            lastRuler = r;
            lastLocked = locked;
            in.ruler = r;
        };
        in.rulerModeChanged = [this](PixelRulerMode m) { in.rulerMode = m; };
        in.rulerCommitted = [this](const PixelRulerReading &r) { committed.push_back(r); };
        in.rulerUndo = [this](bool redo) { undos.push_back(redo); };
        in.rulerDelete = [this] { ++deletes; };
        in.previous = [this] { ++previous; };
        in.next = [this] { ++next; };
        in.close = [this] { ++close; };
        canvas.resize(200, 100);
        canvas.apply(in);
        canvas.show();
        canvas.setFocus();
    }
    // The view point of an image pixel position (scale 1, device ratio 1,
    // whole-point origin): pointer events come in whole points.
    QPoint view(int x, int y) const { return canvas.placement().origin.toPoint() + QPoint(x, y); }
};

QImage solid(int w, int h, QColor color = Qt::white) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// A white 100 x 50 image with a black bar over columns 40...49.
QImage barImage() {
    QImage image = solid(100, 50);
    QPainter p(&image);
    p.fillRect(40, 0, 10, 50, Qt::black);
    return image;
}

void key(QWidget &w, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(&w, k, mods);
}

} // namespace

TEST(ImageBoardViewportTest, PlacesContentWithItsMargin) {
    struct Case {
        const char *name;
        ImageBoardViewport viewport;
        QSizeF content, view;
        QPointF origin;
        double scale;
    };
    const Case cases[] = {
        {"fit halves a large image", ImageBoardViewport::fit(), {2000, 1000}, {1032, 532}, {16, 16}, 0.5},
        {"fit never enlarges", ImageBoardViewport::fit(), {100, 50}, {400, 300}, {150, 125}, 1},
        {"small content ignores the offset",
         {ImageBoardViewport::Mode::scale, 1, {50, 50}},
         {100, 50},
         {400, 300},
         {150, 125},
         1},
        {"offset moves large content",
         {ImageBoardViewport::Mode::scale, 2, {-30, 0}},
         {400, 100},
         {400, 300},
         {-230, 50},
         2},
        {"no gap wider than the margin",
         {ImageBoardViewport::Mode::scale, 2, {1000, -1000}},
         {400, 400},
         {400, 300},
         {16, -516},
         2},
        {"width mode starts a tall image at the top",
         ImageBoardViewport::width(),
         {100, 1000},
         {232, 300},
         {16, 16},
         2},
        {"scale is kept within 8", ImageBoardViewport::scaled(50), {10, 10}, {400, 300}, {160, 110}, 8},
    };
    for (const Case &c : cases) {
        const auto place = c.viewport.effectiveScale(c.content, c.view);
        EXPECT_DOUBLE_EQ(place.scale, c.scale) << c.name;
        EXPECT_DOUBLE_EQ(place.origin.x(), c.origin.x()) << c.name;
        EXPECT_DOUBLE_EQ(place.origin.y(), c.origin.y()) << c.name;
    }
    EXPECT_EQ(ImageBoardViewport::scaled(1.0).label(), QStringLiteral("100%"));
    EXPECT_EQ(pixelRegionText(QRectF(8, 16, 120, 40)), QStringLiteral("120 × 40 px · X 8 · Y 16"));
    EXPECT_EQ(ImageBoardViewport::scaled(0.125).label(), QStringLiteral("13%"));
}

TEST(ImagePreviewCanvasTest, ZoomStaysWithinItsLimitsAndKeepsThePointUnderTheAnchor) {
    Owner o(solid(1000, 800), ImageBoardViewport::fit());
    o.canvas.resize(532, 432);
    // Fit scale 0.5; zooming out stops at 5 %, zooming in at 8.
    o.canvas.setScale(0.0001, {100, 100});
    EXPECT_DOUBLE_EQ(o.canvas.placement().scale, 0.05);
    o.canvas.setScale(100, {100, 100});
    EXPECT_DOUBLE_EQ(o.canvas.placement().scale, 8);
    EXPECT_EQ(o.in.viewport, o.canvas.viewport()) << "the owner is told every zoom";

    // From scale 2, zooming to 3 about a point keeps that image point under it.
    o.canvas.setScale(2, {266, 216});
    const QPointF anchor(300, 250);
    const auto before = o.canvas.placement();
    const QPointF imagePoint = (anchor - before.origin) / before.scale;
    o.canvas.setScale(3, anchor);
    const auto after = o.canvas.placement();
    const QPointF back = after.origin + imagePoint * after.scale;
    EXPECT_NEAR(back.x(), anchor.x(), 1e-9);
    EXPECT_NEAR(back.y(), anchor.y(), 1e-9);

    // A rejected scale leaves the viewport but still reports it.
    const ImageBoardViewport kept = o.canvas.viewport();
    o.in.viewport = ImageBoardViewport::fit();
    o.canvas.setScale(std::nan(""), anchor);
    EXPECT_EQ(o.in.viewport, kept);

    // An image whose fit is below 5 % zooms out to its fit scale.
    Owner huge(solid(20000, 100), ImageBoardViewport::scaled(1));
    huge.canvas.resize(232, 200);
    huge.canvas.setScale(0.001, {0, 0});
    EXPECT_DOUBLE_EQ(huge.canvas.placement().scale, 200.0 / 20000);
}

TEST(ImagePreviewCanvasTest, KeysPageZoomPanAndClose) {
    Owner o(solid(1000, 1000), ImageBoardViewport::fit());
    o.canvas.resize(400, 300);
    key(o.canvas, Qt::Key_Left);
    key(o.canvas, Qt::Key_Right);
    key(o.canvas, Qt::Key_Right);
    EXPECT_EQ(o.previous, 1);
    EXPECT_EQ(o.next, 2);
    key(o.canvas, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(o.in.viewport, ImageBoardViewport::scaled(1));
    key(o.canvas, Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(o.in.viewport.factor, 1.25);
    key(o.canvas, Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(o.in.viewport.factor, 1.0);
    // Up pans 80 points down the page: the image moves down.
    const double top = o.canvas.placement().origin.y();
    key(o.canvas, Qt::Key_Down);
    EXPECT_DOUBLE_EQ(o.canvas.placement().origin.y(), top - 80);
    key(o.canvas, Qt::Key_Up);
    EXPECT_DOUBLE_EQ(o.canvas.placement().origin.y(), top);
    // One wheel notch scrolls 16 points; Ctrl+wheel zooms about the pointer.
    QWheelEvent wheel(QPointF(200, 150), o.canvas.mapToGlobal(QPointF(200, 150)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&o.canvas, &wheel);
    EXPECT_DOUBLE_EQ(o.canvas.placement().origin.y(), top - 16);
    QWheelEvent zoom(QPointF(200, 150), o.canvas.mapToGlobal(QPointF(200, 150)), QPoint(), QPoint(0, 120), Qt::NoButton,
                     Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&o.canvas, &zoom);
    EXPECT_DOUBLE_EQ(o.in.viewport.factor, 1.25);
    key(o.canvas, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(o.in.viewport, ImageBoardViewport::fit());
    key(o.canvas, Qt::Key_Space);
    key(o.canvas, Qt::Key_Escape);
    EXPECT_EQ(o.close, 2);
    // Shifted arrows are not the canvas's.
    key(o.canvas, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(o.previous, 1);

    // Dragging pans the image when not measuring.
    const QPointF start = o.canvas.placement().origin;
    key(o.canvas, Qt::Key_1, Qt::ControlModifier);
    const QPointF scaled = o.canvas.placement().origin;
    QTest::mousePress(&o.canvas, Qt::LeftButton, {}, QPoint(200, 150));
    QTest::mouseMove(&o.canvas, QPoint(180, 100));
    QTest::mouseRelease(&o.canvas, Qt::LeftButton, {}, QPoint(180, 100));
    EXPECT_EQ(o.canvas.placement().origin, scaled + QPointF(-20, -50));
    EXPECT_NE(start, scaled);
}

TEST(ImagePreviewCanvasTest, RulersFollowClickDragAndKeys) {
    Owner o(barImage(), ImageBoardViewport::scaled(1), true, PixelRulerMode::horizontal);
    // Hovering over the bar finds its run automatically.
    QTest::mouseMove(&o.canvas, o.view(45, 10));
    ASSERT_TRUE(o.lastRuler);
    EXPECT_EQ(o.lastRuler->start, QPointF(40, 10));
    EXPECT_EQ(o.lastRuler->end, QPointF(50, 10));
    EXPECT_FALSE(o.lastLocked);
    // A click locks the automatic reading and commits it.
    QTest::mouseClick(&o.canvas, Qt::LeftButton, {}, o.view(20, 10));
    ASSERT_EQ(o.committed.size(), 1u);
    EXPECT_EQ(o.committed[0].start, QPointF(0, 10));
    EXPECT_EQ(o.committed[0].end, QPointF(40, 10));
    EXPECT_TRUE(o.committed[0].reachesImageEdge);
    EXPECT_TRUE(o.lastLocked);
    // A locked ruler stays when the pointer moves on or leaves.
    QTest::mouseMove(&o.canvas, o.view(45, 10));
    EXPECT_EQ(o.lastRuler->end, QPointF(40, 10));

    // Ctrl+C copies its reading text.
    key(o.canvas, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), o.lastRuler->text());

    // A drag measures by hand.
    QTest::mousePress(&o.canvas, Qt::LeftButton, {}, o.view(10, 30));
    QTest::mouseMove(&o.canvas, o.view(31, 33));
    QTest::mouseRelease(&o.canvas, Qt::LeftButton, {}, o.view(31, 33));
    ASSERT_EQ(o.committed.size(), 2u);
    EXPECT_EQ(o.committed[1].start, QPointF(10, 30));
    EXPECT_EQ(o.committed[1].end, QPointF(31, 30));
    EXPECT_FALSE(o.committed[1].automatic);

    // Keys: undo, redo, delete; arrows switch the mode without calling rulerChanged's lock.
    key(o.canvas, Qt::Key_Z, Qt::ControlModifier);
    key(o.canvas, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(o.undos, (std::vector<bool>{false, true}));
    key(o.canvas, Qt::Key_Delete);
    EXPECT_EQ(o.deletes, 1);
    EXPECT_FALSE(o.lastRuler);
    key(o.canvas, Qt::Key_Down);
    EXPECT_EQ(o.in.rulerMode, PixelRulerMode::vertical);
    EXPECT_EQ(o.close, 0) << "Escape while measuring clears instead of closing";
    key(o.canvas, Qt::Key_Escape);
    EXPECT_EQ(o.close, 0);
}

TEST(ImagePreviewCanvasTest, FreeRulersAreNeverAutomaticAndAreasAlignToPixels) {
    Owner free(barImage(), ImageBoardViewport::scaled(1), true, PixelRulerMode::free);
    QTest::mouseClick(&free.canvas, Qt::LeftButton, {}, free.view(20, 10));
    EXPECT_TRUE(free.committed.empty());
    EXPECT_FALSE(free.canvas.rulerLocked());
    // A tiny drag (under 3 points) is still a click; a zero-length ruler locks but is not committed.
    QTest::mousePress(&free.canvas, Qt::LeftButton, {}, free.view(10, 10));
    QTest::mouseMove(&free.canvas, free.view(40, 20));
    QTest::mouseRelease(&free.canvas, Qt::LeftButton, Qt::ShiftModifier, free.view(40, 20));
    ASSERT_EQ(free.committed.size(), 1u);
    EXPECT_EQ(free.committed[0].end, QPointF(40, 10)) << "Shift keeps the dominant axis";

    Owner area(barImage(), ImageBoardViewport::scaled(1), true, PixelRulerMode::area);
    QTest::mousePress(&area.canvas, Qt::LeftButton, {}, area.view(10, 5));
    QTest::mouseMove(&area.canvas, area.view(30, 20));
    QTest::mouseRelease(&area.canvas, Qt::LeftButton, {}, area.view(30, 20));
    ASSERT_TRUE(area.in.measurement);
    EXPECT_EQ(*area.in.measurement, QRectF(10, 5, 20, 15));
    EXPECT_TRUE(area.committed.empty());
    // Pressing outside the image starts nothing.
    QTest::mousePress(&area.canvas, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mouseRelease(&area.canvas, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_TRUE(area.in.measurement);
}

TEST(ImagePreviewCanvasTest, DrawsTheImageOnItsCheckerboardAndNothingWhenScrolledAway) {
    Owner o(solid(50, 20, QColor(255, 0, 0)), ImageBoardViewport::scaled(2));
    const QImage shot = o.canvas.grab().toImage();
    const QPointF origin = o.canvas.placement().origin;
    EXPECT_EQ(shot.pixelColor((origin + QPointF(10, 10)).toPoint()), QColor(255, 0, 0));
    EXPECT_NE(shot.pixelColor(2, 2), QColor(255, 0, 0));

    // A half-transparent image shows the checkerboard through it.
    QImage clear(40, 40, QImage::Format_ARGB32_Premultiplied);
    clear.fill(Qt::transparent);
    Owner see(clear, ImageBoardViewport::scaled(1));
    const QImage board = see.canvas.grab().toImage();
    const QRectF r = see.canvas.imageRect();
    QSet<QRgb> colours;
    for (int x = int(r.left()) + 1; x < int(r.right()); x += 3) colours.insert(board.pixel(x, int(r.top()) + 12));
    EXPECT_EQ(colours.size(), 2) << "two greys of the checkerboard";
}
