// Drawing compositions: the background and shadow rules, framing inside a
// frame, the bitmap limits, and whole collages, posters and step guides at
// native scale against golden images made with the bundled fonts.

#include "image/board/collage_kinds.h"
#include "image/board/composition_shadow.h"
#include "image/export/image_native_export.h"
#include "image/render/image_composition.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <limits>

using namespace tessaron;

namespace {

QImage solid(QSize size, QColor color) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

// Four coloured quadrants, to see which part of an image is drawn.
QImage quadrants(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    const int w = size.width() / 2, h = size.height() / 2;
    p.fillRect(0, 0, w, h, Qt::red);
    p.fillRect(w, 0, size.width() - w, h, Qt::green);
    p.fillRect(0, h, w, size.height() - h, Qt::blue);
    p.fillRect(w, h, size.width() - w, size.height() - h, Qt::yellow);
    return image;
}

struct Fixture {
    ImageDocument doc;
    QHash<QUuid, QImage> images;
};

Fixture make(const std::vector<QImage> &images) {
    Fixture f;
    std::vector<ImagePiece> pieces;
    for (const QImage &image : images) {
        pieces.push_back(makeImagePiece(QSizeF(image.size()), QStringLiteral("test")));
        f.images.insert(pieces.back().id, image);
    }
    f.doc = ImageDocument::make(pieces, QStringLiteral("Weekly review"));
    return f;
}

int difference(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b)),
                     std::abs(qAlpha(a) - qAlpha(b))});
}

// Compares with a golden image; TESSARON_UPDATE_GOLDENS=1 writes it instead.
void expectGolden(const QImage &rendered, const char *name) {
    const QString path = QStringLiteral(TESSARON_SOURCE_DIR "/image/tests/data/board/") + QLatin1String(name);
    const QImage image = rendered.convertToFormat(QImage::Format_ARGB32);
    if (qEnvironmentVariableIntValue("TESSARON_UPDATE_GOLDENS") == 1) {
        ASSERT_TRUE(image.save(path, "PNG"));
        return;
    }
    const QImage golden = QImage(path).convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(golden.isNull()) << name;
    ASSERT_EQ(image.size(), golden.size()) << name;
    // Antialiased edges may move by a shade; anything more is a change.
    qint64 off = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (difference(image.pixel(x, y), golden.pixel(x, y)) > 24) ++off;
    EXPECT_LE(off, qint64(image.width()) * image.height() / 500) << name;
}

// Every pixel of the outermost rows and columns: a canvas taken up to whole
// pixels must be painted to its last row and column.
int leastEdgeAlpha(const QImage &image) {
    int least = 255;
    for (int x = 0; x < image.width(); ++x)
        least = std::min({least, qAlpha(image.pixel(x, 0)), qAlpha(image.pixel(x, image.height() - 1))});
    for (int y = 0; y < image.height(); ++y)
        least = std::min({least, qAlpha(image.pixel(0, y)), qAlpha(image.pixel(image.width() - 1, y))});
    return least;
}

} // namespace

TEST(CompositionRendering, BackgroundsShadowsAndFraming) {
    // A plain capture keeps its transparent corners: no background fill.
    QImage rounded(40, 30, QImage::Format_ARGB32_Premultiplied);
    rounded.fill(Qt::transparent);
    QPainter(&rounded).fillRect(5, 5, 30, 20, Qt::red);
    Fixture plain = make({rounded});
    const QImage bare = ImageComposition::renderImage(plain.doc, plain.images, false);
    EXPECT_EQ(bare.size(), QSize(40, 30));
    EXPECT_EQ(qAlpha(bare.pixel(0, 0)), 0);
    EXPECT_EQ(QColor(bare.pixel(20, 15)), QColor(Qt::red));

    // The report look: a soft shadow under the card; the same in poster mode has none.
    Fixture card = make({solid({200, 100}, Qt::blue)});
    card.doc.appearance = ImageAppearance::forLook(ImageLook::report);
    card.doc.appearance.background = ImageInk{{1, 1, 1, 1}};
    const QImage shadowed = ImageComposition::renderImage(card.doc, card.images, false);
    const ImageLayout layout = ImageComposition::layout(card.doc);
    const QRectF frame = layout.pieces[0].image;
    const QPoint below(int(frame.center().x()), int(frame.bottom() + 5));
    EXPECT_LT(qRed(shadowed.pixel(below)), 250);
    EXPECT_GT(qRed(shadowed.pixel(below)), 200);
    EXPECT_EQ(QColor(shadowed.pixel(below.x(), int(frame.bottom() + 30))), QColor(Qt::white));
    card.doc.collageMode = CollageMode::poster;
    card.doc.collageTemplate = CollageTemplate::grid;
    const QImage poster = ImageComposition::renderImage(card.doc, card.images, false);
    const ImageLayout posterLayout = ImageComposition::layout(card.doc);
    const QRectF posterFrame = posterLayout.pieces[0].image;
    EXPECT_EQ(QColor(poster.pixel(int(posterFrame.center().x()), int(posterFrame.bottom() + 3))), QColor(Qt::white));

    // Filling with position (0, 0) and zoom 10: zoom 5 from the top-left corner, so only red shows.
    Fixture fill = make({quadrants({400, 400})});
    fill.doc.collageMode = CollageMode::layout;
    fill.doc.appearance.ratio = QStringLiteral("1:1");
    fill.doc.pieces[0].fillsFrame = true;
    fill.doc.pieces[0].imagePosition = QPointF(0, 0);
    const ImageLayout fl = ImageComposition::layout(fill.doc);
    fill.doc.pieces[0].imageZoom = 10; // beyond what a document may store: drawing caps it
    QImage canvas(fl.size.toSize(), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter p(&canvas);
        ImageComposition::render(p, fill.doc, fl, fill.images);
    }
    const QRectF ff = fl.pieces[0].image;
    EXPECT_EQ(QColor(canvas.pixel(int(ff.right() - 20), int(ff.bottom() - 20))), QColor(Qt::red));
    EXPECT_EQ(QColor(canvas.pixel(int(ff.left() + 20), int(ff.top() + 20))), QColor(Qt::red));
    fill.doc.pieces[0].imageZoom = 1.0;
    fill.doc.pieces[0].imagePosition = QPointF(1, 1);
    EXPECT_EQ(QColor(ImageComposition::renderImage(fill.doc, fill.images, false)
                         .pixel(int(ff.right() - 20), int(ff.bottom() - 20))),
              QColor(Qt::yellow));
}

TEST(CompositionRendering, BitmapLimitsAndMissingImages) {
    // 50,000 pixels wide at native scale: refused; as a 320-pixel thumbnail it renders.
    Fixture wide = make({solid({48000, 200}, Qt::gray), solid({2000, 200}, Qt::gray)});
    wide.doc.collageMode = CollageMode::stitch;
    wide.doc.arrangement = ImageArrangement::horizontal;
    wide.doc.gap = 0;
    try {
        ImageComposition::renderImage(wide.doc, wide.images, false);
        ADD_FAILURE() << "no limit";
    } catch (const ImageEditingError &e) {
        EXPECT_EQ(e.kind(), ImageEditingError::limit);
    }
    const QImage thumb = ImageComposition::renderImage(wide.doc, wide.images, true, std::nullopt, 320);
    EXPECT_EQ(thumb.width(), 320);
    // A longest side of 20 is raised to 64; a non-finite one is 1400.
    Fixture small = make({solid({2000, 1000}, Qt::gray)});
    EXPECT_EQ(ImageComposition::renderImage(small.doc, small.images, true, std::nullopt, 20).width(), 64);
    EXPECT_EQ(ImageComposition::renderImage(small.doc, small.images, true, std::nullopt,
                                            std::numeric_limits<double>::infinity())
                  .width(),
              1400);
    // A missing image: the bitmap fails, drawing leaves the piece out.
    Fixture two = make({solid({100, 100}, Qt::red), solid({100, 100}, Qt::blue)});
    two.doc.appearance.look = ImageLook::report;
    QHash<QUuid, QImage> one = two.images;
    one.remove(two.doc.pieces[1].id);
    try {
        ImageComposition::renderImage(two.doc, one, false);
        ADD_FAILURE() << "no failure";
    } catch (const ImageEditingError &e) {
        EXPECT_EQ(e.kind(), ImageEditingError::missing);
    }
    const ImageLayout l = ImageComposition::layout(two.doc);
    QImage canvas(l.size.toSize(), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter p(&canvas);
        ImageComposition::render(p, two.doc, l, one);
    }
    EXPECT_EQ(QColor(canvas.pixel(l.pieces[0].image.center().toPoint())), QColor(Qt::red));
    EXPECT_NE(QColor(canvas.pixel(l.pieces[1].image.center().toPoint())), QColor(Qt::blue));
}

TEST(CompositionRendering, ShadowBlurMatchesAWholeBlur) {
    // The sliced shadow equals blurring the whole rounded rectangle.
    QImage sliced(200, 160, QImage::Format_ARGB32_Premultiplied);
    sliced.fill(Qt::white);
    {
        QPainter p(&sliced);
        CompositionShadow::draw(p, QRectF(30, 30, 140, 100), 10, QColor(0, 0, 0, 255), QPointF(0, 0), 12);
    }
    QImage mask(200, 160, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter m(&mask);
        m.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(30, 30, 140, 100), 10, 10);
        m.fillPath(path, Qt::black);
    }
    const QImage whole = CompositionShadow::blurred(mask, 12);
    int worst = 0;
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 200; ++x)
            worst = std::max(worst, std::abs((255 - qRed(sliced.pixel(x, y))) - whole.pixelColor(x, y).alpha()));
    EXPECT_LE(worst, 3);
}

TEST(CompositionRendering, GoldenCollagePosterAndGuide) {
    const std::vector<QImage> shots = {quadrants({320, 200}), solid({200, 300}, QColor(70, 130, 180)),
                                       solid({300, 200}, QColor(240, 180, 60)), solid({240, 240}, QColor(90, 160, 90))};
    Fixture layout = make(shots);
    CollageKinds::applyModeDefaults(layout.doc, CollageMode::layout);
    layout.doc.collageTemplate = CollageTemplate::leading;
    layout.doc.appearance.radius = 10;
    const QImage leading = ImageComposition::renderImage(layout.doc, layout.images, false);
    EXPECT_EQ(leastEdgeAlpha(leading), 255);
    expectGolden(leading, "collage_leading.png");

    Fixture poster = make(shots);
    CollageKinds::applyModeDefaults(poster.doc, CollageMode::poster); // magazine with its texts
    poster.doc.posterText = PosterText{QStringLiteral("FIELD NOTES"), QStringLiteral("Four screens, one story"),
                                       QStringLiteral("Collected from the library")};
    const QImage magazine = ImageComposition::renderImage(poster.doc, poster.images, false);
    EXPECT_EQ(leastEdgeAlpha(magazine), 255);
    expectGolden(magazine, "poster_magazine.png");

    Fixture guide = make({shots[0], shots[2]});
    CollageKinds::applyModeDefaults(guide.doc, CollageMode::steps);
    guide.doc.stepLayout = StepGuideLayout::side;
    guide.doc.pieces[0].stepTitle = QStringLiteral("Open the panel");
    guide.doc.pieces[0].caption = QStringLiteral("Choose 设置 from the menu.");
    guide.doc.pieces[1].stepTitle = QStringLiteral("Save");
    const QImage side = ImageComposition::renderImage(guide.doc, guide.images, false);
    EXPECT_EQ(leastEdgeAlpha(side), 255);
    expectGolden(side, "guide_side.png");
}

// Canvases whose native size is not whole pixels (margins, ratios, pieces
// scaled to a strip) are painted to their last row and column, in memory and
// in the streamed full-size PNG alike.
TEST(CompositionRendering, ComposedPicturesAreOpaqueToTheirEdges) {
    const std::vector<QImage> shots = {solid({333, 211}, QColor(70, 130, 180)), solid({250, 377}, QColor(240, 180, 60)),
                                       solid({301, 199}, QColor(90, 160, 90))};
    struct Case {
        const char *name;
        std::function<void(ImageDocument &)> shape;
    };
    const Case cases[] = {
        {"layout 4:3", [](ImageDocument &d) { CollageKinds::applyModeDefaults(d, CollageMode::layout); }},
        {"poster", [](ImageDocument &d) { CollageKinds::applyModeDefaults(d, CollageMode::poster); }},
        {"stitch vertical",
         [](ImageDocument &d) {
             CollageKinds::applyModeDefaults(d, CollageMode::stitch);
             d.arrangement = ImageArrangement::vertical;
         }},
        {"stitch horizontal",
         [](ImageDocument &d) {
             CollageKinds::applyModeDefaults(d, CollageMode::stitch);
             d.arrangement = ImageArrangement::horizontal;
         }},
        {"report grid",
         [](ImageDocument &d) {
             d.appearance = ImageAppearance::forLook(ImageLook::report);
             d.arrangement = ImageArrangement::grid;
         }},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        Fixture f = make(shots);
        c.shape(f.doc);
        const QImage picture = ImageComposition::renderImage(f.doc, f.images, false);
        EXPECT_EQ(leastEdgeAlpha(picture), 255) << c.name;
        const QString path = dir.path() + QStringLiteral("/native.png");
        const QSize written = ImageNativeExport::writeNativePNG(f.doc, f.images, path);
        const QImage streamed(path);
        EXPECT_EQ(streamed.size(), written) << c.name;
        EXPECT_EQ(streamed.size(), picture.size()) << c.name;
        EXPECT_EQ(leastEdgeAlpha(streamed), 255) << c.name;
    }
}

// The fitted render (previews, looks, the tools sheet) of every look and
// arrangement with one to three pieces, at several longest sides: a filled
// background reaches every edge pixel fully, as the native one does.
TEST(CompositionRendering, FittedRendersAreOpaqueToTheirEdges) {
    const std::vector<QImage> shots = {solid({333, 211}, QColor(70, 130, 180)), solid({250, 377}, QColor(240, 180, 60)),
                                       solid({301, 199}, QColor(90, 160, 90))};
    const ImageLook looks[] = {ImageLook::report, ImageLook::showcase, ImageLook::card, ImageLook::extend};
    const ImageArrangement arrangements[] = {ImageArrangement::vertical, ImageArrangement::horizontal,
                                             ImageArrangement::grid};
    const std::optional<CollageMode> modes[] = {std::nullopt, CollageMode::layout, CollageMode::poster,
                                                CollageMode::stitch, CollageMode::steps};
    for (const std::optional<CollageMode> &mode : modes)
        for (ImageLook look : looks)
            for (ImageArrangement arrangement : arrangements)
                for (size_t count = 1; count <= shots.size(); ++count)
                    for (double longest : {1400.0, 641.0, 333.0, 320.0}) {
                        Fixture f = make(std::vector<QImage>(shots.begin(), shots.begin() + qsizetype(count)));
                        f.doc.appearance = ImageAppearance::forLook(look);
                        if (mode) CollageKinds::applyModeDefaults(f.doc, *mode);
                        f.doc.arrangement = arrangement;
                        const QImage fitted =
                            ImageComposition::renderImage(f.doc, f.images, true, std::nullopt, longest);
                        // Reduced renders at a scale of their own, as the outputs make them.
                        const QImage reduced = ImageComposition::renderImage(f.doc, f.images, false, 0.37);
                        for (const QImage &picture : {fitted, reduced})
                            EXPECT_EQ(leastEdgeAlpha(picture), 255)
                                << (mode ? int(*mode) : -1) << ", " << ImageEnums::rawValue(look).toStdString()
                                << ", arrangement " << int(arrangement) << ", " << count << " pieces, longest side "
                                << longest << ": " << picture.width() << " x " << picture.height();
                    }
}

// The fitted render of every framing of a piece (as laid out, filling its
// frame, fitted into it), canvas ratio and device pixel ratio of the source
// (a piece's logical size is its pixels over that ratio), for each filled
// look and the preview sides: the background reaches every edge pixel.
TEST(CompositionRendering, FittedRendersOfEveryFramingRatioAndPixelRatioAreOpaqueToTheirEdges) {
    const std::optional<bool> framings[][2] = {{std::nullopt, std::nullopt}, {true, false}, {false, true}};
    const double pixelRatios[] = {1.0, 1.5, 2.0};
    const QSize logical[] = {{333, 211}, {250, 377}};
    int layouts = 0;
    for (const auto &framing : framings)
        for (const QString &ratio : imageRatioTexts())
            for (double dpr : pixelRatios) {
                ++layouts;
                std::vector<QImage> shots;
                for (const QSize size : logical) {
                    QImage shot =
                        solid(QSize(int(std::lround(size.width() * dpr)), int(std::lround(size.height() * dpr))),
                              QColor(70, 130, 180));
                    shot.setDevicePixelRatio(dpr);
                    shots.push_back(shot);
                }
                for (const ImageLook look :
                     {ImageLook::report, ImageLook::showcase, ImageLook::card, ImageLook::extend})
                    for (size_t count = 1; count <= shots.size(); ++count)
                        for (double longest : {1400.0, 641.0, 320.0, 333.0, 97.0}) {
                            Fixture f;
                            std::vector<ImagePiece> pieces;
                            for (size_t i = 0; i < count; ++i) {
                                ImagePiece piece = makeImagePiece(QSizeF(logical[i]), QStringLiteral("test"));
                                piece.fillsFrame = framing[0];
                                piece.fitsImageInFrame = framing[1];
                                f.images.insert(piece.id, shots[i]);
                                pieces.push_back(piece);
                            }
                            f.doc = ImageDocument::make(pieces, QStringLiteral("Weekly review"));
                            f.doc.appearance = ImageAppearance::forLook(look);
                            f.doc.appearance.ratio = ratio;
                            const QImage fitted =
                                ImageComposition::renderImage(f.doc, f.images, true, std::nullopt, longest);
                            EXPECT_EQ(leastEdgeAlpha(fitted), 255)
                                << "framing " << (framing[0] ? int(*framing[0]) : -1) << "/"
                                << (framing[1] ? int(*framing[1]) : -1) << ", ratio " << ratio.toStdString()
                                << ", pixel ratio " << dpr << ", " << ImageEnums::rawValue(look).toStdString() << ", "
                                << count << " pieces, longest side " << longest << ": " << fitted.width() << " x "
                                << fitted.height();
                        }
            }
    EXPECT_EQ(layouts, 72);
}

// A strip whose pieces are scaled to its width meets on one whole pixel row:
// every pixel of the seam is one screenshot's or the other's, never a blend,
// and a piece drawn at its own size is copied pixel for pixel.
TEST(CompositionRendering, StitchedPiecesMeetOnWholePixels) {
    QImage stripes(300, 90, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < stripes.height(); ++y)
        for (int x = 0; x < stripes.width(); ++x)
            stripes.setPixel(x, y, (x / 3 + y / 3) % 2 ? qRgb(200, 30, 30) : qRgb(250, 240, 20));
    for (const bool horizontal : {false, true}) {
        // The narrow first piece is scaled up, so the second starts at a fraction of a point.
        Fixture f = make({solid(horizontal ? QSize(100, 70) : QSize(210, 100), QColor(20, 60, 220)),
                          horizontal ? stripes.transformed(QTransform().rotate(90)) : stripes});
        CollageKinds::applyModeDefaults(f.doc, CollageMode::stitch);
        f.doc.arrangement = horizontal ? ImageArrangement::horizontal : ImageArrangement::vertical;
        f.doc.gap = 0;
        f.doc.appearance.look = ImageLook::original;
        f.doc.appearance.padding = 0;
        f.doc.appearance.radius = 0; // square corners: no pixel of the seam is a rounded edge
        const ImageLayout l = ImageComposition::layout(f.doc);
        const double seam = horizontal ? l.pieces[1].image.left() : l.pieces[1].image.top();
        ASSERT_NE(seam, std::round(seam)) << "the fixture must put the seam between pixels";
        const QImage picture = ImageComposition::renderImage(f.doc, f.images, false);
        const int at = int(std::round(seam));
        const QRgb blue = qRgb(20, 60, 220);
        const int length = horizontal ? picture.height() : picture.width();
        int blended = 0;
        for (int i = 0; i < length; ++i)
            for (const int edge : {at - 1, at}) {
                const QRgb px = horizontal ? picture.pixel(edge, i) : picture.pixel(i, edge);
                const bool fromFirst = px == blue;
                const bool fromSecond = px == qRgb(200, 30, 30) || px == qRgb(250, 240, 20);
                if (!fromFirst && !fromSecond) ++blended;
            }
        EXPECT_EQ(blended, 0) << (horizontal ? "horizontal" : "vertical");
        // The second piece keeps its own pixels: drawn at its size, copied unchanged.
        const QImage second = f.images.value(f.doc.pieces[1].id).convertToFormat(QImage::Format_ARGB32);
        const QImage drawn = picture
                                 .copy(horizontal ? QRect(at, 0, second.width(), second.height())
                                                  : QRect(0, at, second.width(), second.height()))
                                 .convertToFormat(QImage::Format_ARGB32);
        int changed = 0;
        for (int y = 0; y < second.height(); ++y)
            for (int x = 0; x < second.width(); ++x) changed += drawn.pixel(x, y) != second.pixel(x, y);
        EXPECT_EQ(changed, 0) << (horizontal ? "horizontal" : "vertical");
        EXPECT_EQ(leastEdgeAlpha(picture), 255);
    }
}
