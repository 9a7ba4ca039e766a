#include "imaging/color_format.h"
#include "imaging/effect_images.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

using namespace tessaron;

TEST(ColorFormat, TextsOfTheFiveFormats) {
    struct Case {
        double r, g, b, a;
        const char *rgb, *hex, *rgbaHex, *hsl, *integer;
    };
    const Case cases[] = {
        {1, 0, 0, 1, "RGB(255, 0, 0)", "#FF0000", "#FF0000FF", "hsl(0, 100%, 50%)", "0xFF0000"},
        {0.8, 0.6, 0.2, 0.5, "RGB(204, 153, 51)", "#CC9933", "#CC993380", "hsl(40, 60%, 50%)", "0xCC9933"},
        {0.5, 0.5, 0.5, 1, "RGB(128, 128, 128)", "#808080", "#808080FF", "hsl(0, 0%, 50%)", "0x808080"},
        {0, 0, 1, 1, "RGB(0, 0, 255)", "#0000FF", "#0000FFFF", "hsl(240, 100%, 50%)", "0xFF"},
        {0, 0, 0, 0, "RGB(0, 0, 0)", "#000000", "#00000000", "hsl(0, 0%, 0%)", "0x0"},
        {1, 0, 0.0035, 1, "RGB(255, 0, 1)", "#FF0001", "#FF0001FF", "hsl(0, 100%, 50%)", "0xFF0001"}, // hue 359.8 -> 0
        {1.4, -0.2, NAN, 1, "RGB(255, 0, 0)", "#FF0000", "#FF0000FF", "hsl(0, 100%, 50%)", "0xFF0000"},
    };
    for (const Case &c : cases) {
        using namespace ColorFormats;
        EXPECT_EQ(string(ColorFormat::rgb, c.r, c.g, c.b, c.a), QString::fromUtf8(c.rgb));
        EXPECT_EQ(string(ColorFormat::hex, c.r, c.g, c.b, c.a), QString::fromUtf8(c.hex));
        EXPECT_EQ(string(ColorFormat::rgbaHex, c.r, c.g, c.b, c.a), QString::fromUtf8(c.rgbaHex));
        EXPECT_EQ(string(ColorFormat::hsl, c.r, c.g, c.b, c.a), QString::fromUtf8(c.hsl));
        EXPECT_EQ(string(ColorFormat::int_, c.r, c.g, c.b, c.a), QString::fromUtf8(c.integer));
    }
    EXPECT_EQ(ColorFormats::fromRawValue(QStringLiteral("int")), ColorFormat::int_);
    EXPECT_FALSE(ColorFormats::fromRawValue(QStringLiteral("HEX")).has_value());
}

TEST(EffectImages, KeysMosaicSizeBlurAndCache) {
    EXPECT_EQ(EffectImages::cacheKey(QStringLiteral("mosaic"), 0.4), QStringLiteral("mosaic-1"));
    EXPECT_EQ(EffectImages::cacheKey(QStringLiteral("blur"), 7.5), QStringLiteral("blur-8"));
    EXPECT_EQ(EffectImages::cacheKey(QStringLiteral("blur"), 11), QStringLiteral("blur-10"));
    EXPECT_EQ(EffectImages::cacheKey(QStringLiteral("mosaic"), NAN), QStringLiteral("mosaic-5"));
    EXPECT_FALSE(EffectImages::cacheKey(QStringLiteral("rect"), 5).has_value());

    QImage source(1000, 400, QImage::Format_RGB32);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixel(x, y, ((x / 50 + y / 50) % 2) ? 0xffffffff : 0xff000000);
    EffectImages effects(source, 500); // scale 2
    EXPECT_DOUBLE_EQ(effects.scale(), 2.0);
    const auto mosaic = effects.image(QStringLiteral("mosaic"), 5);
    ASSERT_TRUE(mosaic.has_value());
    EXPECT_EQ(mosaic->width(), 25); // 40-pixel blocks
    EXPECT_EQ(mosaic->height(), 10);
    EXPECT_FALSE(effects.image(QStringLiteral("text"), 5).has_value());

    const auto blur = effects.image(QStringLiteral("blur"), 2);
    ASSERT_TRUE(blur.has_value());
    EXPECT_EQ(blur->size(), source.size());
    // A checkerboard edge becomes grey; the far edge repeats outwards (no dark border).
    const QColor mid = blur->pixelColor(100, 25);
    EXPECT_GT(mid.red(), 40);
    EXPECT_LT(mid.red(), 215);
    EXPECT_LT(blur->pixelColor(0, 0).red(), 60);

    EffectImages narrow(QImage(10, 10, QImage::Format_RGB32), 10);
    EXPECT_EQ(narrow.image(QStringLiteral("mosaic"), 5)->width(), 1);
    for (int s = 1; s <= 6; ++s) effects.image(QStringLiteral("mosaic"), s);
    EXPECT_LE(effects.cachedCount(), EffectImages::kCountLimit);
}
