// Tool model transitions, style copying and the sticker angle rule.
#include "capture/annotations/system_colors.h"
#include "capture/tools/snip_change.h"
#include "capture/tools/palette.h"
#include "capture/tools/snip_tool_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

using namespace tessaron;

TEST(SnipToolModelGroups, RememberTheLastToolOfEachGroup) {
    SnipToolModel model;
    EXPECT_EQ(model.kind(), PaintKind::none);
    model.selectGroup(PaintKind::eraser);
    EXPECT_EQ(model.kind(), PaintKind::cover);
    model.selectGroup(PaintKind::mosaic);
    EXPECT_EQ(model.kind(), PaintKind::mosaic);

    model.select(PaintKind::eraser);
    model.select(PaintKind::rect);
    EXPECT_EQ(model.lastErasingTool, PaintKind::eraser);
    model.selectGroup(PaintKind::eraser);
    EXPECT_EQ(model.kind(), PaintKind::eraser);

    model.select(PaintKind::blur);
    model.select(PaintKind::cover);
    model.selectGroup(PaintKind::eraser);
    EXPECT_EQ(model.kind(), PaintKind::cover);
    model.selectGroup(PaintKind::mosaic);
    EXPECT_EQ(model.kind(), PaintKind::blur);
    EXPECT_TRUE(model.obscuringGroupSelected());

    struct Case {
        PaintKind button, current;
        bool shares;
    } cases[] = {{PaintKind::mosaic, PaintKind::blur, true},   {PaintKind::eraser, PaintKind::cover, true},
                 {PaintKind::eraser, PaintKind::eraser, true}, {PaintKind::blur, PaintKind::mosaic, false},
                 {PaintKind::rect, PaintKind::ellipse, false}, {PaintKind::text, PaintKind::text, true}};
    for (const auto &c : cases) EXPECT_EQ(PaintKinds::sharesToolGroup(c.button, c.current), c.shares);
}

TEST(SnipToolModelGroups, CoverSelectionRestoresBackgroundFillAndNotifies) {
    SnipToolModel model;
    model.setBackgroundCover(false);
    model.select(PaintKind::cover);
    EXPECT_TRUE(model.backgroundCover());

    model.setKind(PaintKind::text);
    QSignalSpy spy(&model, &SnipToolModel::changed);
    model.toolDidChange();
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(model.lastErasingTool, PaintKind::cover);
    EXPECT_EQ(model.lastObscuringTool, PaintKind::mosaic);
    model.setLineWidth(model.lineWidth()); // same value still notifies
    EXPECT_EQ(spy.count(), 2);
}

TEST(SnipToolModelStyle, ApplyAdoptAndReset) {
    SnipToolModel model;
    model.setFontSize(40);
    model.setBold(true);
    model.setOutlineColor(QColor(Qt::white));
    model.setTextBackdrop(TextBackdrop::tape);
    model.setLineWidth(9);
    PaintItem item(PaintKind::text, Qt::black, {0, 0}, 2);
    model.applyStyle(item);
    EXPECT_EQ(item.fontSize, 40);
    EXPECT_TRUE(item.bold);
    EXPECT_EQ(item.outlineColor, QColor(Qt::white));
    EXPECT_EQ(item.textBackdrop, TextBackdrop::tape);
    EXPECT_EQ(item.lineWidth, 2); // not part of the text style

    model.resetTextStyle();
    EXPECT_EQ(model.fontSize(), 40);
    EXPECT_EQ(model.color(), SystemColors::red());
    EXPECT_FALSE(model.bold());
    EXPECT_EQ(model.fontName(), QStringLiteral("NotoSerifCJKsc-Regular"));

    PaintItem plain(PaintKind::number, Qt::blue, {0, 0}, 2);
    model.setOutlineColor(QColor(Qt::black));
    model.setTextBackground(QColor(Qt::yellow));
    model.adoptStyle(plain);
    EXPECT_FALSE(model.outlineColor());
    EXPECT_FALSE(model.textBackground());
    EXPECT_FALSE(model.fontName()); // numbers carry no font name
    EXPECT_EQ(model.color(), QColor(Qt::blue));
}

TEST(StickerAngle, NormalisationTable) {
    double angle = 0;
    for (int i = 0; i < 12; ++i) angle = normalisedStickerAngle(angle + 15);
    EXPECT_EQ(angle, 180);
    EXPECT_EQ(normalisedStickerAngle(angle + 15), -165);
    struct Case {
        double in, out;
    } cases[] = {{-180 - 15, 165}, {135 + 90, -135}, {-180, -180}, {180, 180}, {720, 0}, {-541, 179}};
    for (const auto &c : cases) EXPECT_DOUBLE_EQ(normalisedStickerAngle(c.in), c.out) << c.in;
    EXPECT_EQ(normalisedStickerAngle(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(normalisedStickerAngle(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(SnipChangeValues, TextsAndPayloads) {
    EXPECT_TRUE(SnipChanges::isText(SnipChange(QStringLiteral("undo")), SnipChanges::undo));
    EXPECT_FALSE(SnipChanges::isText(SnipChange(PaintKind::rect), SnipChanges::undo));
    EXPECT_EQ(std::get<double>(SnipChange(1.5)), 1.5);
    EXPECT_EQ(PaletteFormats::allCases().size(), 4u);
    EXPECT_EQ(PaletteFormats::title(PaletteFormat::swift), QStringLiteral("Swift"));
    EXPECT_EQ(SnipExtraAction::paletteExport(PaletteFormat::hex).palette, PaletteFormat::hex);
}

namespace tessaron {
namespace {

TEST(Palette, ThumbnailClustersComeOutBrightestFirst) {
    // Left half white, right half a blue: two clusters, brightest first.
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(QColor(0x33, 0x66, 0x99));
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) image.setPixel(x, y, qRgb(255, 255, 255));
    const std::vector<QColor> two = extractPalette(image, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(hexCode(two[0]), QStringLiteral("#FFFFFF"));
    EXPECT_EQ(hexCode(two[1]), QStringLiteral("#336699"));
    // One colour gives k equal colours; transparency counts as black; empty gives one red.
    QImage flat(10, 10, QImage::Format_RGB32);
    flat.fill(QColor(10, 20, 30));
    EXPECT_EQ(extractPalette(flat, 6), std::vector<QColor>(6, extractPalette(flat, 1).front()));
    QImage clear(30, 30, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    EXPECT_EQ(hexCode(extractPalette(clear, 3)[2]), QStringLiteral("#000000"));
    EXPECT_EQ(extractPalette(QImage(), 6).size(), 1u);
}

TEST(Palette, FormatsAndHalvesRoundUp) {
    const std::vector<QColor> one = {QColor::fromRgbF(0.2f, 0.4f, 0.6f)};
    const std::vector<QColor> two = {one[0], QColor(255, 255, 255)};
    struct Case {
        PaletteFormat format;
        std::vector<QColor> palette;
        QString text;
    } cases[] = {
        {PaletteFormat::css, one, "  --color-1: #336699;"},
        {PaletteFormat::tailwind, one, "colors: {\n  'brand-1': '#336699',\n}"},
        {PaletteFormat::swift, one, "Color(red: 0.20, green: 0.40, blue: 0.60)"},
        {PaletteFormat::hex, two, "#336699 #FFFFFF"},
        {PaletteFormat::swift, two,
         "Color(red: 0.20, green: 0.40, blue: 0.60), Color(red: 1.00, green: 1.00, blue: 1.00)"},
        {PaletteFormat::tailwind, {}, "colors: {\n\n}"},
        {PaletteFormat::css, {}, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(formatPalette(c.format, c.palette), c.text);
    EXPECT_EQ(hexCode(QColor::fromRgbF(0.5f, 0, 1)), QStringLiteral("#8000FF"));
}

} // namespace
} // namespace tessaron
