// Pixel inspector, loupe, ruler, measurement label and surrounding colour.
#include "watermark/brand_stamp_value.h"
#include "capture/loupe/capture_loupe.h"
#include "capture/pixels/capture_pixel_source.h"
#include "capture/pixels/capture_ruler.h"
#include "capture/pixels/window_hover_outline.h"

#include <QApplication>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace tessaron;

namespace {
// 10 x 4 pixels: columns 0-5 red, 6-9 blue; the last row is a white band.
QImage bands() {
    QImage image(10, 4, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::red);
    for (int y = 0; y < 4; ++y)
        for (int x = 6; x < 10; ++x) image.setPixel(x, y, 0xff0000ff);
    for (int x = 0; x < 10; ++x) image.setPixel(x, 3, 0xffffffff);
    return image;
}
} // namespace

TEST(CapturePixelSourceSample, EdgesAlphaAndCentres) {
    QImage image(4, 2, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    image.setPixelColor(1, 0, QColor(255, 0, 0, 128));
    image.setPixelColor(0, 0, QColor(10, 20, 30));
    const CapturePixelSource source{image, QRectF(100, 50, 40, 20)};
    const auto first = source.sample({100, 50});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pixel, QPoint(0, 0));
    EXPECT_EQ(first->point, QPointF(105, 55));
    EXPECT_EQ(first->color.rgba(), QColor(10, 20, 30).rgba());
    EXPECT_FALSE(source.sample({140, 55}));
    EXPECT_FALSE(source.sample({120, 70}));
    const auto transparent = source.sampleAtPixel(3, 1);
    ASSERT_TRUE(transparent);
    EXPECT_EQ(transparent->color, QColor::fromRgbF(0, 0, 0, 0));
    const auto half = source.sampleAtPixel(1.7, 0.2);
    ASSERT_TRUE(half);
    EXPECT_NEAR(half->color.redF(), 1.0, 0.01);
    EXPECT_NEAR(half->color.alphaF(), 128 / 255.0, 0.01);
    EXPECT_FALSE(source.sampleAtPixel(-0.1, 0));
    EXPECT_FALSE((CapturePixelSource{image, QRectF(0, 0, 0, 10)}.sample({0, 0})));
}

TEST(CapturePixelSourceLoupe, SizesAndCorners) {
    const CapturePixelSource source{bands(), QRectF(0, 0, 10, 4)};
    for (int bad : {0, 2, 256, -1}) EXPECT_FALSE(source.neighbourhood(bad, {1, 1})) << bad;
    const auto one = source.neighbourhood(1, {7, 1});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->pixelColor(0, 0), QColor(Qt::blue));
    const auto corner = source.neighbourhood(5, {0, 0});
    ASSERT_TRUE(corner);
    EXPECT_EQ(corner->size(), QSize(5, 5));
    EXPECT_EQ(corner->pixelColor(2, 2), QColor(Qt::red));
    EXPECT_EQ(corner->pixelColor(1, 2).alpha(), 0);
    EXPECT_EQ(corner->pixelColor(2, 1).alpha(), 0);
    EXPECT_EQ(corner->pixelColor(4, 4), QColor(Qt::red));
    EXPECT_FALSE(source.neighbourhood(3, {10, 0}));
}

TEST(PixelRulerPrimitives, AutomaticRunsAndAlignment) {
    const QImage image = bands();
    const auto red = PixelRulerReading::automaticReading(image, PixelRulerMode::horizontal, 20, {2.5, 1.2});
    ASSERT_TRUE(red);
    EXPECT_EQ(red->start, QPointF(0, 1));
    EXPECT_EQ(red->end, QPointF(6, 1));
    EXPECT_TRUE(red->reachesImageEdge);
    EXPECT_TRUE(red->automatic);
    const auto column = PixelRulerReading::automaticReading(image, PixelRulerMode::vertical, 20, {7, 0});
    ASSERT_TRUE(column);
    EXPECT_EQ(column->end, QPointF(7, 3));
    EXPECT_FALSE(PixelRulerReading::automaticReading(image, PixelRulerMode::free, 20, {1, 1}));
    EXPECT_FALSE(PixelRulerReading::automaticReading(image, PixelRulerMode::horizontal, 20, {10, 1}));

    EXPECT_EQ(clampedPixelPoint({-3, NAN}, {10, 4}), QPointF(0, 0));
    EXPECT_EQ(clampedPixelPoint({2.5, 9}, {10, 4}), QPointF(3, 4));
    EXPECT_EQ(pixelAlignedRect({2.3, 1.0000001}, {0.7, 3.5}, {10, 3}), QRectF(0, 1, 3, 2));
}

TEST(CaptureRulerGestures, ClicksDragsAndLocks) {
    // Shown at twice its size.
    CaptureRuler ruler(bands(), QRectF(0, 0, 20, 8));
    EXPECT_EQ(ruler.imagePoint({-5, -5}), QPointF(0, 0));
    EXPECT_EQ(ruler.imagePoint({50, 50}), QPointF(10, 4));

    ruler.press({4, 2});
    const auto click = ruler.finish({5, 2}, false);
    ASSERT_TRUE(click);
    EXPECT_EQ(click->roundedLength(), 6);
    EXPECT_TRUE(ruler.locked());
    ruler.hover({15, 2});
    EXPECT_EQ(ruler.reading(), click); // locked: moves do not replace it

    ruler.begin(PixelRulerMode::area, {4, 2});
    EXPECT_EQ(ruler.mode(), PixelRulerMode::horizontal);
    EXPECT_TRUE(ruler.locked());

    ruler.begin(PixelRulerMode::free, {-1, -1});
    EXPECT_FALSE(ruler.reading());
    ruler.press({2, 2});
    EXPECT_FALSE(ruler.finish({3, 2}, false)); // no automatic run in free mode
    EXPECT_FALSE(ruler.locked());

    ruler.press({2, 2});
    ruler.drag({8, 8}, true); // equal movement counts as horizontal
    ASSERT_TRUE(ruler.reading());
    EXPECT_EQ(ruler.reading()->end.y(), ruler.reading()->start.y());
    const auto free = ruler.finish({8, 8}, true);
    ASSERT_TRUE(free);
    EXPECT_EQ(free->roundedLength(), 3);
    EXPECT_FALSE(free->automatic);

    CaptureRuler outside(bands(), QRectF(0, 0, 20, 8));
    outside.press({30, 30});
    EXPECT_FALSE(outside.finish({30, 30}, false));
}

TEST(MeasurementLabel, BoxPlacement) {
    QImage image(300, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    PixelRulerReading vertical{{100, 10}, {100, 90}, PixelRulerMode::vertical, false, false};
    drawMeasurementAnnotation(p, vertical, std::nullopt, {0, 0}, {1, 1}, QRectF(0, 0, 300, 100));
    p.end();
    // The label box starts 10 points right of the line's midpoint.
    EXPECT_NE(image.pixel(112, 50), 0xffffffffu);
    EXPECT_EQ(image.pixel(108, 50), 0xffffffffu);
    EXPECT_NE(image.pixel(100, 20), 0xffffffffu); // the line itself
}

TEST(SurroundingColour, MajorityRing) {
    QImage uniform(50, 50, QImage::Format_ARGB32);
    uniform.fill(QColor(10, 200, 30));
    EXPECT_EQ(surroundingColor(uniform, QRectF(10, 10, 20, 20), {50, 50}),
              QColor::fromRgbF(10 / 255.f, 200 / 255.f, 30 / 255.f));
    QImage clear(50, 50, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    EXPECT_FALSE(surroundingColor(clear, QRectF(10, 10, 20, 20), {50, 50}));
    EXPECT_FALSE(surroundingColor(uniform, QRectF(100, 100, 5, 5), {50, 50}));
    EXPECT_FALSE(surroundingColor(uniform, QRectF(10, 10, 5, 5), {0, 50}));
    // Top half one colour, bottom half another: equal counts go to the smaller value.
    QImage split(40, 40, QImage::Format_ARGB32);
    split.fill(QColor(0, 0, 200));
    for (int y = 20; y < 40; ++y)
        for (int x = 0; x < 40; ++x) split.setPixel(x, y, qRgb(0, 0, 100));
    EXPECT_EQ(surroundingColor(split, QRectF(12, 12, 16, 16), {40, 40}), QColor::fromRgbF(0, 0, 100 / 255.f));
    EXPECT_EQ(brandStampFromRawValue("label"), BrandStamp::label);
    EXPECT_FALSE(manuscriptPaperFromRawValue("Grid"));
}

TEST(WindowHoverOutline, ShowsHidesAndBreathesOnce) {
    // The glow breathes only while the desktop lets animations run.
    const bool animations = QApplication::isEffectEnabled(Qt::UI_General);
    QApplication::setEffectEnabled(Qt::UI_General, false);
    {
        QWidget still;
        WindowHoverOutlineView outline(&still);
        still.show();
        outline.update(QRectF(10, 10, 20, 100));
        EXPECT_FALSE(outline.breathing());
    }
    QApplication::setEffectEnabled(Qt::UI_General, true);
    QWidget parent;
    parent.resize(400, 400);
    WindowHoverOutlineView outline(&parent);
    parent.show();
    outline.update(QRectF(10, 10, 4, 100));
    EXPECT_FALSE(outline.isVisible());
    outline.update(QRectF(10, 10, 20, 100));
    EXPECT_TRUE(outline.isVisible());
    EXPECT_EQ(outline.outlinePath().size(), QSizeF(16, 96));
    EXPECT_EQ(outline.cornerRadius(), 8);
    EXPECT_TRUE(outline.breathing());
    outline.update(QRectF(10, 10, 300, 300));
    EXPECT_EQ(outline.cornerRadius(), 14);
    outline.updateBreathing(true);
    EXPECT_FALSE(outline.breathing());
    EXPECT_EQ(outline.glowOpacity(), WindowHoverOutlineView::kGlowBaseOpacity);
    outline.update(std::nullopt);
    EXPECT_FALSE(outline.isVisible());
    QApplication::setEffectEnabled(Qt::UI_General, animations);
}

// The loupe the overlay paints under the outline stays clear of it.
TEST(WindowHoverOutline, LeavesTheLoupeClear) {
    QWidget parent;
    parent.resize(400, 400);
    WindowHoverOutlineView outline(&parent);
    outline.update(QRectF(20, 20, 300, 200));
    outline.updateBreathing(true);
    auto inked = [&](QRect parentRect) {
        QImage image(outline.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        outline.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        int count = 0;
        const QRect local = parentRect.translated(-outline.pos()).intersected(image.rect());
        for (int y = local.top(); y <= local.bottom(); ++y)
            for (int x = local.left(); x <= local.right(); ++x) count += qAlpha(image.pixel(x, y)) > 0;
        return count;
    };
    // A card across the outline's bottom edge, as the loupe's hint line sits there.
    const QRect card(120, 200, 172, 60);
    EXPECT_GT(inked(card), 0);
    outline.setUncovered(QRectF(card));
    EXPECT_EQ(inked(card), 0);
    EXPECT_GT(inked(QRect(20, 20, 60, 60)), 0); // the rest of it is drawn
    outline.setUncovered(std::nullopt);
    EXPECT_GT(inked(card), 0);
}

TEST(CaptureLoupe, CardPlacement) {
    const QRectF view(0, 0, 1440, 900);
    struct Case {
        QRectF bounds;
        QPointF pointer;
        QList<QRectF> avoid;
        QRectF card;
    };
    const double small = 180.0 / 252 * 172;
    const Case cases[] = {
        {view, {700, 450}, {}, {722, 472, 172, 252}},
        {view, {100, 100}, {}, {10, 122, 172, 252}}, // straight below beats the diagonal
        {view, {1400, 450}, {}, {1258, 472, 172, 252}},
        {view, {700, 880}, {}, {722, 638, 172, 252}},
        {view, {700, 750}, {{600, 820, 300, 44}}, {722, 560, 172, 252}}, // ends at the grown toolbar's top
        {{0, 0, 800, 200}, {400, 100}, {}, {422, 10, small, 180}},
        {{0, 0, 1440, 900}, {qQNaN(), 450}, {}, {742, 472, 172, 252}}, // no x: the area's middle
    };
    for (const Case &c : cases) {
        const QRectF got = loupeFrame(c.avoid, c.bounds, c.pointer);
        EXPECT_NEAR(got.x(), c.card.x(), 1e-6) << c.pointer.x() << "," << c.pointer.y();
        EXPECT_NEAR(got.y(), c.card.y(), 1e-6) << c.pointer.x() << "," << c.pointer.y();
        EXPECT_NEAR(got.width(), c.card.width(), 1e-6);
        EXPECT_NEAR(got.height(), c.card.height(), 1e-6);
    }
    EXPECT_TRUE(loupeFrame({}, QRectF(0, 0, 0, 900), {1, 1}).isEmpty());
    EXPECT_TRUE(loupeFrame({}, QRectF(0, 0, qInf(), 900), {1, 1}).isEmpty());
}

TEST(CaptureLoupe, MagnifierAndDrawing) {
    EXPECT_EQ(loupeMagnifierRect(15, 2), QRectF(22.25, 10.25, 127.5, 127.5)); // cells of 8.5
    EXPECT_EQ(loupeMagnifierRect(255, 1), QRectF(20, 8, 132, 132));           // under a pixel a cell: no snapping

    QImage view(1440, 900, QImage::Format_ARGB32_Premultiplied);
    const auto draw = [&](const QImage &crop, bool locked) {
        view.fill(Qt::black);
        QPainter p(&view);
        CaptureLoupeInput in;
        in.color = QColor(200, 0, 0);
        in.crop = crop;
        in.locked = locked;
        in.coordinates = QStringLiteral("X 700  Y 450");
        in.anchor = {700, 450};
        in.bounds = QRectF(view.rect());
        in.source = QStringLiteral("Screen pixel");
        in.hint = QStringLiteral("A hint far too long to fit the card at any of its sizes, so it is cut");
        return drawCaptureLoupe(p, in);
    };
    EXPECT_TRUE(draw(QImage(16, 16, QImage::Format_ARGB32), false).isEmpty());
    EXPECT_TRUE(draw(QImage(15, 13, QImage::Format_ARGB32), false).isEmpty());
    EXPECT_EQ(view.pixel(800, 600), qRgb(0, 0, 0)); // nothing drawn

    QImage crop(15, 15, QImage::Format_ARGB32);
    crop.fill(Qt::white);
    crop.setPixel(7, 7, qRgb(200, 0, 0));
    ASSERT_EQ(draw(crop, true), QRectF(722, 472, 172, 252));
    // Cells of 8 on a 1x image: the magnifier is 120 wide at (26, 14) of the card.
    EXPECT_EQ(view.pixel(722 + 86, 472 + 74), qRgb(200, 0, 0));             // the framed centre pixel
    EXPECT_EQ(view.pixel(722 + 40, 472 + 30), qRgb(255, 255, 255));         // a neighbour
    EXPECT_EQ(view.pixel(722 + 20, 472 + 155), qRgb(200, 0, 0));            // the swatch
    EXPECT_EQ(view.pixel(722 + 165, 472 + 140), qRgb(255, 255, 255));       // the card's face
    EXPECT_EQ(QColor(view.pixel(722 + 154, 472 + 197)).blue() > 100, true); // the padlock's body
}
