// Tool model transitions, style copying and the sticker angle rule.
#include "capture/annotations/system_colors.h"
#include "capture/tools/snip_change.h"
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
