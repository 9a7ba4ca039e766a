#include "workspace/workspace_frame.h"
#include "appearance/theme.h"

#include <gtest/gtest.h>

#include <QPalette>

using namespace tessaron;

namespace {

TEST(WorkspaceTheme, ColoursFollowTheAppearance) {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xEE, 0xEE, 0xEE));
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Base, Qt::white);
    using A = ThemeAppearance;
    using C = ThemeColor;
    struct Case {
        C color;
        A appearance;
        QColor expected;
    };
    const Case cases[] = {
        {C::accent, A::light, QColor::fromRgbF(0.18f, 0.46f, 0.44f)},
        {C::accent, A::dark, QColor::fromRgbF(0.46f, 0.74f, 0.70f)},
        {C::accent, A::highContrast, QColor::fromRgbF(0.18f, 0.46f, 0.44f)},
        {C::canvas, A::dark, QColor(0x29, 0x2C, 0x2F)},
        {C::canvas, A::light, QColor::fromRgbF(0.96f, 0.97f, 0.975f)},
        {C::canvas, A::highContrast, QColor(0xEE, 0xEE, 0xEE)},
        {C::surface, A::light, Qt::white},
        {C::surface, A::dark, QColor(0x34, 0x38, 0x3B)},
        {C::secondaryText, A::dark, QColor(0xB9, 0xBE, 0xC2)},
        {C::secondaryText, A::highContrast, Qt::black},
        {C::windowBackground, A::light, QColor(0xEE, 0xEE, 0xEE)},
        {C::windowBackground, A::dark, QColor(0x29, 0x2C, 0x2F)},
        {C::cardBackground, A::light, QColor(0xEE, 0xEE, 0xEE)},
        {C::cardBackground, A::dark, QColor(0x34, 0x38, 0x3B)},
        {C::hairline, A::dark, QColor(255, 255, 255, 26)},
        {C::hairline, A::highContrast, QColor(0, 0, 0, 140)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WorkspaceTheme::color(c.color, c.appearance, palette).rgba(), c.expected.rgba())
            << int(c.color) << " in " << int(c.appearance);

    EXPECT_EQ(WorkspaceTheme::appearanceOf(palette), A::light);
    palette.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    EXPECT_EQ(WorkspaceTheme::appearanceOf(palette), A::dark);
    EXPECT_EQ(&AppFonts::small(), &AppFonts::caption());
    EXPECT_EQ(AppFonts::caption().pixelSize(), 10);
    EXPECT_EQ(AppFonts::pageTitle().weight(), QFont::DemiBold);
}

TEST(WorkspaceFrame, FittedToTheScreenOnceAndThenKept) {
    const QRectF mac(0, 0, 1440, 900);
    const QRectF first = fittedWorkspaceFrame(std::nullopt, true, mac, 28);
    EXPECT_EQ(first.size(), QSizeF(980, 648));
    EXPECT_EQ(first.center(), mac.center());
    EXPECT_EQ(workspaceMinimumContentSize(mac, 28), QSizeF(640, 560));
    // Half of a 1366 px screen, as a tiling window manager gives it, is wide enough.
    EXPECT_LE(workspaceMinimumContentSize(QRectF(0, 0, 1366, 768), 28).width(), 1366 / 2);

    const QRectF wide(0, 0, 1920, 1080);
    const QRectF saved(100, 40, 1600, 1000);
    const QRectF shrunk = fittedWorkspaceFrame(saved, true, wide, 28);
    EXPECT_EQ(shrunk.size(), QSizeF(980, 648));
    EXPECT_EQ(shrunk.center(), wide.center());
    // Once fitted, a frame the user set is kept where it lies.
    const QRectF userSet(30, 30, 1400, 900);
    EXPECT_EQ(fittedWorkspaceFrame(userSet, false, wide, 28), userSet);
    // A frame partly off screen moves back inside the inset area; a tiny one grows to the minimum.
    EXPECT_EQ(fittedWorkspaceFrame(QRectF(1500, 900, 1000, 700), false, wide, 28), QRectF(896, 356, 1000, 700));
    EXPECT_EQ(fittedWorkspaceFrame(QRectF(50, 50, 300, 200), false, wide, 28).size(), QSizeF(860, 588));

    // A small screen sets the minimum: its size less 48, less the title bar for the height.
    const QRectF small(0, 0, 800, 600);
    EXPECT_EQ(workspaceMinimumContentSize(small, 28), QSizeF(640, 524));
    EXPECT_EQ(workspaceMinimumContentSize(QRectF(0, 0, 600, 500), 28), QSizeF(552, 424));
    const QRectF fitted = fittedWorkspaceFrame(std::nullopt, false, small, 28);
    EXPECT_TRUE(small.adjusted(24, 24, -24, -24).contains(fitted));
}

} // namespace
