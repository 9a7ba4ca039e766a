#include "capture/session/screen_freeze.h"
#include "platform/wayland/screen_copy.h"

#include <gtest/gtest.h>

using tessaron::ScreenPlace;
using tessaron::platform::OutputStill;

namespace {

QImage filled(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

// Which picture a screen gets from a copy of the compositor's: its own
// output's (by name, else by place), at that output's scale; the cut of the
// whole still at Qt's ratio only where no output of its size is at hand.
TEST(PortalStillSplit, EachScreenIsItsOwnOutputsStillWhereTheCompositorGaveOne) {
    // The whole still at the largest scale, 2: the left screen red, the right green.
    QImage whole(1600, 600, QImage::Format_RGB32);
    whole.fill(Qt::red);
    for (int y = 0; y < 600; ++y)
        for (int x = 800; x < 1600; ++x) whole.setPixel(x, y, qRgb(0, 255, 0));
    const QRect left(-400, 0, 400, 300), right(0, 0, 400, 300);
    const QImage own = filled({600, 450}, Qt::blue); // the left output's, at 1.5
    const struct {
        const char *name;
        std::vector<OutputStill> outputs;
        std::vector<ScreenPlace> screens;
        QSize leftSize;
        qreal leftScale;
        QColor leftColour;
    } cases[] = {
        {"by name, listed in another order",
         {{QStringLiteral("B"), right, filled({800, 600}, Qt::green)}, {QStringLiteral("A"), left, own}},
         {{nullptr, QStringLiteral("A"), left, 2}, {nullptr, QStringLiteral("B"), right, 2}},
         {600, 450},
         1.5,
         Qt::blue},
        {"by place, with no names",
         {{QString(), left, own}},
         {{nullptr, QString(), left, 2}, {nullptr, QString(), right, 2}},
         {600, 450},
         1.5,
         Qt::blue},
        {"a name no output has: the output at its place",
         {{QStringLiteral("C"), left, own}},
         {{nullptr, QStringLiteral("A"), left, 2}, {nullptr, QStringLiteral("B"), right, 2}},
         {600, 450},
         1.5,
         Qt::blue},
        {"an output of another size is not the screen's",
         {{QStringLiteral("A"), QRect(-400, 0, 300, 300), own}},
         {{nullptr, QStringLiteral("A"), left, 2}, {nullptr, QStringLiteral("B"), right, 2}},
         {800, 600},
         2,
         Qt::red},
        {"the portal's still alone",
         {},
         {{nullptr, QStringLiteral("A"), left, 2}, {nullptr, QStringLiteral("B"), right, 2}},
         {800, 600},
         2,
         Qt::red},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto frozen = tessaron::splitPortalStill(whole, c.outputs, c.screens);
        ASSERT_EQ(frozen.size(), 2u);
        EXPECT_EQ(frozen[0].geometry, left);
        EXPECT_EQ(frozen[0].image.size(), c.leftSize);
        EXPECT_DOUBLE_EQ(frozen[0].scale, c.leftScale);
        EXPECT_DOUBLE_EQ(frozen[0].image.devicePixelRatio(), c.leftScale);
        EXPECT_EQ(frozen[0].image.pixelColor(5, 5), c.leftColour);
        EXPECT_EQ(frozen[1].image.size(), QSize(800, 600));
        EXPECT_EQ(frozen[1].image.pixelColor(5, 5), QColor(Qt::green));
    }
    // A still that does not cover the screens gives none.
    EXPECT_TRUE(tessaron::splitPortalStill(QImage(), {}, {{nullptr, QString(), left, 1}}).empty());
}
