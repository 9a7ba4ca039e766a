#include "platform/wayland/screen_copy.h"

#include "tests/support/painted_wayland_session.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QThread>

#include <gtest/gtest.h>

using tessaron::platform::CopiedOutput;
using tessaron::platform::copyScreens;
using tessaron::platform::layOutOutputs;
using tessaron::testing::PaintedWaylandSession;

namespace {

qsizetype differingPixels(const QImage &a, const QImage &b) {
    if (a.size() != b.size()) return -1;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    qsizetype differing = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            if ((x.pixel(col, row) & 0xffffff) != (y.pixel(col, row) & 0xffffff)) ++differing;
    return differing;
}

QImage filled(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

// The compositor's own frames, laid out, are what the desktop's own still
// (grim) shows, whichever way the output is turned, at any scale and over
// several outputs.
TEST(ScreenCopy, TheStillIsTheDesktopsOwnOnTurnedScaledAndSeveralOutputs) {
    PaintedWaylandSession painted(QSize(640, 480));
    if (!painted.ready()) GTEST_SKIP() << qPrintable(painted.skipReason());
    tessaron::testing::WaylandSession &session = painted.session();
    if (session.desktop() != tessaron::testing::Desktop::sway) GTEST_SKIP() << "the screen copy is wlroots'";
    const QString reset = QStringLiteral("output HEADLESS-1 transform normal scale 1");
    const struct {
        const char *name;
        QStringList commands;
        QSize size;
    } cases[] = {
        {"as it is", {}, {640, 480}},
        {"turned a quarter", {QStringLiteral("output HEADLESS-1 transform 90")}, {480, 640}},
        {"turned half", {QStringLiteral("output HEADLESS-1 transform 180")}, {640, 480}},
        {"mirrored and turned", {QStringLiteral("output HEADLESS-1 transform flipped-270")}, {480, 640}},
        {"at scale 2", {QStringLiteral("output HEADLESS-1 scale 2")}, {640, 480}},
        {"two outputs",
         {QStringLiteral("create_output"),
          QStringLiteral("output HEADLESS-2 resolution 320x240 position 640 120 bg #cc6633 solid_color")},
         {960, 480}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(session.command(reset));
        for (const QString &command : c.commands) ASSERT_TRUE(session.command(command)) << qPrintable(command);
        // The painter's window fills the first output: its upper half holds a
        // fixed pattern (its lower half keeps changing colour). Compared once
        // the painter has redrawn it for the output's new shape.
        const auto pattern = [](const QImage &still) { return still.copy(0, 0, still.width(), still.height() / 2); };
        QImage ours, theirs;
        QElapsedTimer clock;
        clock.start();
        do {
            QThread::msleep(100);
            const auto copy = copyScreens(session.waylandDisplay(), 5000);
            ASSERT_FALSE(copy.image.isNull()) << qPrintable(copy.failure);
            ours = copy.image;
            theirs = session.still();
        } while (differingPixels(pattern(ours), pattern(theirs)) != 0 && clock.elapsed() < 10000);
        EXPECT_EQ(ours.size(), c.size);
        EXPECT_EQ(ours.format(), QImage::Format_RGB32);
        EXPECT_EQ(differingPixels(pattern(ours), pattern(theirs)), 0);
        EXPECT_EQ(ours.pixelColor(ours.width() - 1, ours.height() - 1).alpha(), 255);
    }
}

// Outputs of different scales: the still is at the largest, each output in
// its place there, the smaller-scaled one brought up to it; a part no output
// covers is black.
TEST(ScreenCopy, OutputsOfDifferentScalesAreLaidOutAtTheLargest) {
    const QImage sharp = filled({200, 100}, Qt::red), plain = filled({50, 50}, Qt::blue);
    const QImage still = layOutOutputs({{sharp, 0, QRect(0, 0, 100, 50)}, {plain, 0, QRect(100, 0, 50, 50)}});
    ASSERT_EQ(still.size(), QSize(300, 100));
    EXPECT_EQ(differingPixels(still.copy(0, 0, 200, 100), sharp), 0);
    EXPECT_EQ(differingPixels(still.copy(200, 0, 100, 100), filled({100, 100}, Qt::blue)), 0);

    // Stacked with a gap beside the narrower one.
    const QImage stacked =
        layOutOutputs({{plain, 0, QRect(0, 0, 50, 50)}, {filled({100, 50}, Qt::green), 0, QRect(0, 50, 100, 50)}});
    ASSERT_EQ(stacked.size(), QSize(100, 100));
    EXPECT_EQ(stacked.pixelColor(75, 25), QColor(Qt::black));
    EXPECT_EQ(stacked.pixelColor(25, 25), QColor(Qt::blue));
    EXPECT_EQ(stacked.pixelColor(75, 75), QColor(Qt::green));

    // An output turned a quarter: the buffer's top row is its right column.
    QImage frame = filled({4, 2}, Qt::white);
    frame.setPixelColor(0, 0, Qt::red);
    const QImage turned = layOutOutputs({{frame, 1, QRect(0, 0, 2, 4)}});
    ASSERT_EQ(turned.size(), QSize(2, 4));
    EXPECT_EQ(turned.pixelColor(1, 0), QColor(Qt::red));
    EXPECT_TRUE(layOutOutputs({}).isNull());
}
