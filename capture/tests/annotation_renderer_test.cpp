// The renderer draws each kind into a small image; the checks look at the
// pixels that show each rule. TESSARON_CONTACT_SHEET=<file.png> also writes a
// sheet of every kind and arrow style for a person to look at.
#include "capture/annotations/annotation_renderer.h"
#include "capture/annotations/handwritten_ink.h"
#include "imaging/effect_images.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace tessaron;

namespace {
QImage canvasImage(int w, int h, QColor fill = Qt::white) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(fill);
    return image;
}

PaintItemRef item(PaintKind kind, QPointF a, std::optional<QPointF> b = std::nullopt, QColor color = Qt::red,
                  double width = 4) {
    auto i = std::make_shared<PaintItem>(kind, color, a, width);
    if (b) i->points.push_back(*b);
    return i;
}

QImage render(const QImage &base, std::vector<PaintItemRef> items, double scale = 1) {
    auto out = renderAnnotations(base, items, nullptr, QSizeF(base.width() / scale, base.height() / scale));
    EXPECT_TRUE(out);
    return out ? *out : QImage();
}

bool isRed(QRgb p) {
    return qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) < 60;
}

// Bounding box of pixels that are not the background.
QRect inkBox(const QImage &image, QRgb background) {
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background) box = box.united(QRect(x, y, 1, 1));
    return box;
}
} // namespace

TEST(RenderAnnotations, NoItemsSameImageAndBadCanvas) {
    const QImage base = canvasImage(20, 20);
    const auto same = renderAnnotations(base, {}, nullptr, QSizeF(20, 20));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->cacheKey(), base.cacheKey());
    EXPECT_FALSE(renderAnnotations(base, {item(PaintKind::rect, {1, 1}, QPointF{5, 5})}, nullptr, QSizeF(0, 20)));

    QImage p3 = canvasImage(10, 10);
    p3.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    const QImage outP3 = render(p3, {item(PaintKind::line, {0, 0}, QPointF{9, 9})});
    EXPECT_EQ(outP3.colorSpace().primaries(), QColorSpace::Primaries::DciP3D65);
    EXPECT_EQ(render(canvasImage(10, 10), {item(PaintKind::line, {0, 0}, QPointF{9, 9})}).colorSpace(),
              QColorSpace(QColorSpace::SRgb));
    EXPECT_EQ(outP3.format(), QImage::Format_ARGB32_Premultiplied);
}

TEST(RenderAnnotations, FilledArrowHeadVersusOpenHead) {
    const QImage base = canvasImage(200, 100);
    auto filled = item(PaintKind::arrow, {10, 50}, QPointF{190, 50});
    filled->arrowStyle = ArrowStyle::filled;
    auto open = item(PaintKind::arrow, {10, 50}, QPointF{190, 50});
    const QImage a = render(base, {filled});
    const QImage b = render(base, {open});
    EXPECT_TRUE(isRed(a.pixel(175, 53)));     // inside the filled head, beside the shaft
    EXPECT_EQ(b.pixel(175, 53), 0xffffffffu); // between the open head's two strokes
    EXPECT_TRUE(isRed(b.pixel(100, 50)));     // both have a shaft
    EXPECT_EQ(a.pixel(100, 60), 0xffffffffu);
}

TEST(RenderAnnotations, MosaicAndBlurAverageTheirArea) {
    // One-pixel black and white stripes average to mid grey.
    QImage base = canvasImage(120, 60);
    for (int x = 0; x < base.width(); x += 2)
        for (int y = 0; y < base.height(); ++y) base.setPixel(x, y, 0xff000000);
    for (auto kind : {PaintKind::mosaic, PaintKind::blur}) {
        auto effect = item(kind, {20, 10}, QPointF{100, 50});
        effect->effectStrength = 2;
        const QImage out = render(base, {effect});
        for (auto [x, y] : {std::pair{40, 30}, {41, 30}, {70, 20}}) {
            const int g = qGreen(out.pixel(x, y));
            EXPECT_NEAR(g, 128, 40) << PaintKinds::rawValue(kind).toStdString() << " " << x;
        }
        EXPECT_EQ(out.pixel(10, 30), base.pixel(10, 30)); // outside is untouched
        EXPECT_EQ(out.pixel(11, 30), base.pixel(11, 30));
    }
    // Half opacity keeps some stripe contrast.
    auto half = item(PaintKind::mosaic, {20, 10}, QPointF{100, 50});
    half->effectOpacity = 0.5;
    const QImage out = render(base, {half});
    EXPECT_GT(std::abs(qGreen(out.pixel(40, 30)) - qGreen(out.pixel(41, 30))), 60);
}

TEST(RenderAnnotations, MosaicWithoutEffectImageIsGrey) {
    QImage base = canvasImage(40, 40, Qt::black);
    auto mosaic = item(PaintKind::mosaic, {5, 5}, QPointF{35, 35});
    QImage out = base.copy();
    QPainter p(&out);
    drawPaintItem(p, *mosaic, AnnotationCanvas{QSizeF(40, 40), nullptr, nullptr});
    p.end();
    EXPECT_EQ(out.pixel(20, 20), QColor(142, 142, 147).rgba());
}

TEST(RenderAnnotations, TextStaysInsideItsBox) {
    const QImage base = canvasImage(300, 120);
    auto text = item(PaintKind::text, {20, 30}, std::nullopt, Qt::black);
    text->text = "Hello WWW";
    text->fontName.reset();
    text->textWidth = 200;
    const QImage out = render(base, {text});
    const QRect ink = inkBox(out, 0xffffffff);
    ASSERT_FALSE(ink.isNull());
    const QRectF box = text->textBox();
    EXPECT_GE(ink.left(), box.left() - 1);
    EXPECT_LE(ink.right(), box.right() + 1);
    EXPECT_GE(ink.top(), box.top() - 1);
    EXPECT_LE(ink.bottom(), box.bottom() + 1);
    EXPECT_GT(ink.width(), 50);

    // A thick white outline shows around black text on black.
    auto outlined = item(PaintKind::text, {20, 30}, std::nullopt, Qt::black);
    outlined->text = "Hello";
    outlined->outlineColor = QColor(Qt::white);
    outlined->outlineWeight = TextOutlineWeight::thick;
    EXPECT_FALSE(inkBox(render(canvasImage(300, 120, Qt::black), {outlined}), 0xff000000).isNull());
    // An empty text draws nothing.
    auto empty = item(PaintKind::text, {20, 30});
    empty->textBackground = QColor(Qt::yellow);
    EXPECT_TRUE(inkBox(render(base, {empty}), 0xffffffff).isNull());
}

TEST(RenderAnnotations, BackdropSpansTheTextBox) {
    auto text = item(PaintKind::text, {10, 10}, std::nullopt, Qt::black);
    text->text = "x";
    text->textBackground = QColor(Qt::blue);
    text->textBackdrop = TextBackdrop::plain;
    const QImage out = render(canvasImage(400, 100), {text});
    EXPECT_EQ(out.pixel(300, 12), QColor(Qt::blue).rgba());
}

TEST(RenderAnnotations, NumberBadgeCircleAboveItsTip) {
    auto badge = item(PaintKind::number, {100, 100});
    badge->text = "7";
    const QImage out = render(canvasImage(200, 200), {badge});
    // r = 13.5, centre 21.6 above the tip.
    EXPECT_TRUE(isRed(out.pixel(100 - 11, 100 - 22)));
    EXPECT_EQ(out.pixel(100, 100 - 21.6 - 15), 0xffffffffu);
    EXPECT_TRUE(isRed(out.pixel(100, 97))); // the pointer
    // The label is white inside the circle.
    bool white = false;
    for (int y = 72; y < 86; ++y)
        for (int x = 94; x < 106; ++x) white = white || out.pixel(x, y) == 0xffffffffu;
    EXPECT_TRUE(white);
}

TEST(RenderAnnotations, StickerBoundingBoxScalesWithCanvas) {
    auto sticker = item(PaintKind::sticker, {20, 20}, std::nullopt, Qt::black);
    sticker->sticker = DoodleSticker::check;
    const QRect one = inkBox(render(canvasImage(120, 120), {sticker}, 1), 0xffffffff);
    const QRect two = inkBox(render(canvasImage(240, 240), {sticker}, 2), 0xffffffff);
    ASSERT_FALSE(one.isNull());
    // The tick spans x 12...89 and y 13...87 of the design square, stroke 2.8.
    EXPECT_NEAR(one.left(), 20 + 0.64 * 12 - 0.9, 1.5);
    EXPECT_NEAR(one.right(), 20 + 0.64 * 89 + 0.9, 1.5);
    EXPECT_NEAR(two.left() / 2.0, one.left(), 1.0);
    EXPECT_NEAR(two.right() / 2.0, one.right(), 1.0);
    EXPECT_NEAR(two.bottom() / 2.0, one.bottom(), 1.0);
    // Mirrored, the tick's long stroke rises to the left.
    sticker->stickerMirrored = true;
    const QRect mirrored = inkBox(render(canvasImage(120, 120), {sticker}, 1), 0xffffffff);
    EXPECT_NEAR(mirrored.left(), 20 + 64 - (one.right() - 20) - 1, 2);
}

TEST(RenderAnnotations, SpotlightDimsOutsideAndIgnoresSlivers) {
    auto spot = item(PaintKind::spotlight, {20, 20}, QPointF{60, 60});
    spot->effectOpacity = 1;
    auto sliver = item(PaintKind::spotlight, {80, 10}, QPointF{81.5, 90});
    const QImage out = render(canvasImage(100, 100), {spot, sliver});
    EXPECT_EQ(out.pixel(40, 40), 0xffffffffu);
    EXPECT_NEAR(qRed(out.pixel(5, 5)), 255 * 0.15, 2);
    EXPECT_NEAR(qRed(out.pixel(80, 50)), 255 * 0.15, 2);
    EXPECT_NEAR(qRed(out.pixel(20, 20)), 255 * 0.15, 40); // the rounded corner stays dim

    // Overlapping spotlights cut out their union, and dim once elsewhere.
    auto a = item(PaintKind::spotlight, {10, 10}, QPointF{50, 50});
    auto b = item(PaintKind::spotlight, {30, 30}, QPointF{90, 90});
    b->effectOpacity = 0.5;
    const QImage two = render(canvasImage(100, 100), {a, b}, 0.5); // at half scale
    for (auto [x, y] : {std::pair{40, 40}, {80, 80}, {20, 40}}) EXPECT_EQ(two.pixel(x / 2, y / 2), 0xffffffffu) << x;
    EXPECT_NEAR(qRed(two.pixel(45, 5)), 255 * 0.5, 2);
    EXPECT_NEAR(qRed(two.pixel(5, 45)), 255 * 0.5, 2);
}

TEST(RenderAnnotations, CoversHighlighterAndWatermarkOrder) {
    auto rounded = item(PaintKind::cover, {10, 10}, QPointF{20, 50});
    rounded->rectangularEffect = false;
    auto square = item(PaintKind::cover, {30, 10}, QPointF{40, 50});
    const QImage covers = render(canvasImage(60, 60), {rounded, square});
    EXPECT_EQ(covers.pixel(10, 10), 0xffffffffu); // radius 5 rounds the corner
    EXPECT_TRUE(isRed(covers.pixel(15, 30)));
    EXPECT_TRUE(isRed(covers.pixel(30, 10)));

    auto highlight = item(PaintKind::highlighter, {0, 30}, QPointF{100, 30}, Qt::red, 2);
    const QImage h = render(canvasImage(100, 60), {highlight});
    EXPECT_NEAR(qGreen(h.pixel(50, 36)), 255 * 0.65, 3); // 14 wide at alpha 0.35
    EXPECT_EQ(h.pixel(50, 38), 0xffffffffu);
    // Crossing itself, a highlight stays one even tint.
    auto crossing = item(PaintKind::highlighter, {10, 30}, QPointF{90, 30}, Qt::red, 2);
    crossing->points.push_back({50, 5});
    crossing->points.push_back({50, 55});
    const QImage x = render(canvasImage(100, 60), {crossing});
    EXPECT_NEAR(qGreen(x.pixel(50, 30)), qGreen(x.pixel(20, 30)), 2);
    EXPECT_NEAR(qGreen(x.pixel(20, 30)), 255 * 0.65, 3);

    struct Fill : AnnotationWatermark {
        void draw(QPainter &p, const QSizeF &size) const override { p.fillRect(QRectF({0, 0}, size), Qt::blue); }
        bool equals(const AnnotationWatermark &) const override { return true; }
    };
    auto mark = item(PaintKind::rect, {0, 0});
    mark->watermark = std::make_shared<Fill>();
    const QImage w = render(canvasImage(60, 60), {mark, square});
    EXPECT_EQ(w.pixel(35, 30), QColor(Qt::blue).rgba());
}

TEST(RenderAnnotations, MagnifierEnlargesOtherAnnotations) {
    auto dot = item(PaintKind::cover, {48, 48}, QPointF{52, 52});
    auto lens = item(PaintKind::magnifier, {20, 20}, QPointF{80, 80});
    lens->effectStrength = 5; // zoom 4
    const QImage plain = render(canvasImage(100, 100), {dot});
    const QImage zoomed = render(canvasImage(100, 100), {dot, lens});
    EXPECT_EQ(plain.pixel(56, 50), 0xffffffffu);
    EXPECT_TRUE(isRed(zoomed.pixel(56, 50))); // 4 x 2 points from the centre
    EXPECT_FALSE(isRed(zoomed.pixel(64, 50)));
}

// Every annotation kind and every arrow style on one sheet.
TEST(ContactSheet, EveryKindAndArrowStyleLeavesInk) {
    const double W = 1200, H = 920;
    QImage base(2400, 1840, QImage::Format_ARGB32_Premultiplied);
    base.fill(QColor(250, 250, 246));
    {
        QPainter p(&base);
        for (int x = 0; x < base.width(); x += 40) p.fillRect(x, 0, 20, base.height(), QColor(200, 220, 240));
        p.setPen(Qt::black);
        QFont f;
        f.setPixelSize(26);
        p.setFont(f);
        for (int y = 40; y < base.height(); y += 60)
            p.drawText(10, y, QStringLiteral("Tessaron contact sheet 0123456789 ").repeated(4));
    }
    std::vector<PaintItemRef> items;
    std::vector<QRectF> cells;
    auto cell = [&](int index) {
        const int col = index % 8, row = index / 8;
        return QRectF(10 + col * 148, 10 + row * 150, 138, 140);
    };
    int n = 0;
    for (auto style : ArrowStyles::allCases()) {
        const QRectF c = cell(n++);
        auto a = item(PaintKind::arrow, c.bottomLeft() + QPointF(10, -20), c.topRight() + QPointF(-10, 20),
                      QColor(255, 59, 48), 3);
        a->arrowStyle = style;
        items.push_back(a);
        cells.push_back(c);
    }
    auto add = [&](PaintItemRef i) {
        items.push_back(i);
        cells.push_back(cell(n++));
    };
    auto inset = [&](int k) { return cell(k).adjusted(15, 15, -15, -15); };
    add(item(PaintKind::cover, inset(n).topLeft(), inset(n).bottomRight(), QColor(40, 40, 40)));
    add(item(PaintKind::rect, inset(n).topLeft(), inset(n).bottomRight(), Qt::blue, 3));
    add(item(PaintKind::ellipse, inset(n).topLeft(), inset(n).bottomRight(), Qt::darkGreen, 3));
    add(item(PaintKind::line, inset(n).topLeft(), inset(n).bottomRight(), Qt::magenta, 3));
    for (auto kind : {PaintKind::pencil, PaintKind::highlighter}) {
        const QRectF c = inset(n);
        auto stroke = item(kind, c.topLeft(), std::nullopt, kind == PaintKind::pencil ? Qt::black : Qt::yellow, 3);
        for (int k = 1; k <= 20; ++k)
            stroke->points.push_back(
                QPointF(c.left() + c.width() * k / 20, c.center().y() + std::sin(k / 3.0) * c.height() / 3));
        add(stroke);
    }
    add(item(PaintKind::mosaic, inset(n).topLeft(), inset(n).bottomRight()));
    add(item(PaintKind::blur, inset(n).topLeft(), inset(n).bottomRight()));
    auto text = item(PaintKind::text, inset(n).topLeft(), std::nullopt, Qt::black);
    text->text = QStringLiteral("Text 文字 wraps in its box");
    text->textWidth = 108;
    text->textBackground = HandwrittenInk::palette()[4].color;
    text->textBackdrop = TextBackdrop::marker;
    add(text);
    auto badge = item(PaintKind::number, inset(n).center() + QPointF(0, 30));
    badge->text = "12";
    add(badge);
    auto spot = item(PaintKind::spotlight, inset(n).topLeft(), inset(n).bottomRight());
    spot->effectOpacity = 0.4;
    add(spot);
    auto lens = item(PaintKind::magnifier, inset(n).topLeft(), inset(n).bottomRight());
    lens->effectStrength = 2;
    add(lens);
    auto outlined = item(PaintKind::text, inset(n).topLeft(), std::nullopt, Qt::white);
    outlined->text = QStringLiteral("Outline");
    outlined->fontSize = 26;
    outlined->bold = true;
    outlined->outlineColor = QColor(Qt::black);
    outlined->outlineWeight = TextOutlineWeight::thick;
    add(outlined);
    auto ruler = item(PaintKind::line, inset(n).bottomLeft(), inset(n).bottomRight());
    ruler->measurement = PixelRulerMark{QSizeF(2, 2)};
    add(ruler);
    for (auto backdrop : {TextBackdrop::brush, TextBackdrop::tape}) {
        auto t = item(PaintKind::text, inset(n).topLeft(), std::nullopt, Qt::black);
        t->text = TextBackdrops::rawValue(backdrop);
        t->textWidth = 108;
        t->fontSize = 22;
        t->textBackground = HandwrittenInk::palette()[1].color;
        t->textBackdrop = backdrop;
        add(t);
    }
    for (auto sticker : DoodleStickers::allCases()) {
        const QRectF c = cell(n);
        auto s = item(PaintKind::sticker, c.topLeft() + QPointF(25, 25), std::nullopt,
                      HandwrittenInk::palette()[static_cast<int>(sticker) % 6].color);
        s->sticker = sticker;
        s->stickerSize = 88;
        s->stickerRotation = sticker == DoodleSticker::star ? 15 : 0;
        add(s);
    }
    const auto sheet = renderAnnotations(base, items, nullptr, QSizeF(W, H));
    ASSERT_TRUE(sheet);
    const QByteArray path = qgetenv("TESSARON_CONTACT_SHEET");
    if (!path.isEmpty()) {
        EXPECT_TRUE(sheet->save(QString::fromLocal8Bit(path)));
    }
    // Each cell (except the spotlight, which dims around it) differs from the base.
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i]->kind() == PaintKind::spotlight) continue;
        const QRect px(QPoint(cells[i].left() * 2, cells[i].top() * 2),
                       QSize(cells[i].width() * 2, cells[i].height() * 2));
        int changed = 0;
        for (int y = px.top(); y < px.bottom(); y += 3)
            for (int x = px.left(); x < px.right(); x += 3) changed += sheet->pixel(x, y) != base.pixel(x, y);
        EXPECT_GT(changed, 20) << "cell " << i << " " << PaintKinds::rawValue(items[i]->kind()).toStdString();
    }
}

// A large capture is painted in bands on several threads; the result must be
// the one painter's picture, pixel for pixel, also for items that cross the
// bands' edges, translucent strokes, effects, text and the spotlight.
TEST(RenderAnnotations, BandsPaintWhatOnePainterPaints) {
    QImage base(1600, 1000, QImage::Format_RGB32);
    for (int y = 0; y < base.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(base.scanLine(y));
        for (int x = 0; x < base.width(); ++x) row[x] = qRgb(x * 7 % 256, y * 3 % 256, (x ^ y) % 256);
    }
    const QSizeF canvas(800, 500); // scale 2
    std::vector<PaintItemRef> items;
    const PaintKind kinds[] = {PaintKind::rect,  PaintKind::ellipse,     PaintKind::arrow,  PaintKind::pencil,
                               PaintKind::text,  PaintKind::highlighter, PaintKind::number, PaintKind::sticker,
                               PaintKind::cover, PaintKind::mosaic,      PaintKind::blur,   PaintKind::line};
    for (int i = 0; i < 36; ++i) {
        const PaintKind kind = kinds[i % std::size(kinds)];
        const QPointF a(30 + (i * 97) % 600, 20 + (i * 53) % 420);
        auto it = std::make_shared<PaintItem>(kind, QColor(20 + i * 6, 200 - i * 4, 90), a, 2 + i % 5);
        if (kind == PaintKind::pencil || kind == PaintKind::highlighter)
            for (int k = 1; k < 30; ++k) it->points.push_back(a + QPointF(k * 4, 60 * std::sin(k / 4.0) + k * 3));
        else
            it->points.push_back(a + QPointF(70 + i * 3, 90 + i * 2)); // tall: crosses band edges
        if (kind == PaintKind::text) {
            it->text = QStringLiteral("Band edge %1").arg(i);
            it->textWidth = 160;
        }
        if (kind == PaintKind::number) it->text = QString::number(i);
        items.push_back(it);
    }
    auto spot = std::make_shared<PaintItem>(PaintKind::spotlight, QColor(Qt::black), QPointF(200, 120), 1);
    spot->points.push_back(QPointF(520, 390));
    items.push_back(spot);

    EffectImages effects(base, canvas.width());
    const std::optional<QImage> banded = renderAnnotations(base, items, &effects, canvas);
    ASSERT_TRUE(banded);

    QImage reference = base.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&reference);
        painter.scale(2, 2);
        const AnnotationCanvas c{canvas, &effects, nullptr};
        drawSpotlight(painter, items, canvas);
        for (const auto &i : items) drawPaintItem(painter, *i, c);
    }
    ASSERT_EQ(banded->size(), reference.size());
    ASSERT_EQ(banded->format(), reference.format());
    int differing = 0;
    for (int y = 0; y < reference.height(); ++y)
        differing +=
            std::memcmp(banded->constScanLine(y), reference.constScanLine(y), size_t(reference.bytesPerLine())) ? 1 : 0;
    EXPECT_EQ(differing, 0) << "rows that differ";
}
