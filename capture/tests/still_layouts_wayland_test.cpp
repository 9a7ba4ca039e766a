#include "capture/session/screen_freeze.h"
#include "platform/wayland/screen_copy.h"

#include "tests/support/wayland_session.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>

using tessaron::FrozenScreen;
using tessaron::ScreenPlace;
using tessaron::testing::WaylandSession;

namespace {

qsizetype differingPixels(const QImage &a, const QImage &b) {
    if (a.isNull() || a.size() != b.size()) return -1;
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    qsizetype differing = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col)
            if ((x.pixel(col, row) & 0xffffff) != (y.pixel(col, row) & 0xffffff)) ++differing;
    return differing;
}

// A background that changes at every pixel, so that any resampling shows.
QImage finePattern() {
    QImage image(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y,
                           qRgb((x * 37 + y * 11) & 0xff, ((x * 13) ^ (y * 7)) & 0xff, ((x + y) & 1) ? 0xd0 : 0x30));
    return image;
}

// The pattern has far more colours than a screen before its background
// comes, which both copies would agree on.
bool showsThePattern(const QImage &image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 5) {
            colours.insert(image.pixel(x, y) & 0xffffff);
            if (colours.size() > 64) return true;
        }
    return false;
}

QString geometry(const QRect &r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString scaleArgument(qreal scale) {
    return QString::number(scale, 'g', 4);
}

} // namespace

// The screens the overlay opens on, from the compositor's own copy: every
// output at its own scale, so that a region on any of them is what grim
// gives of it at that scale, pixel for pixel, on layouts of mixed and
// fractional scales, an output left of the origin and a turned one.
TEST(StillLayouts, ARegionOfEachOutputIsTheScreensPixelsAtItsOwnScale) {
    struct Region {
        QRect logical;
        qreal scale;
    };
    const struct {
        const char *name;
        QStringList commands;
        int outputs;
        QList<Region> regions;
    } layouts[] = {
        {"scales 1, 1.5 and 2, the second left of the origin",
         {QStringLiteral("output HEADLESS-1 resolution 640x480 position 0 0 scale 1%1"),
          QStringLiteral("output HEADLESS-2 resolution 600x450 position -400 0 scale 1.5%1"),
          QStringLiteral("output HEADLESS-3 resolution 800x600 position 640 0 scale 2%1")},
         3,
         {{QRect(40, 30, 400, 300), 1},
          {QRect(-360, 20, 300, 200), 1.5},
          {QRect(-120, 250, 100, 40), 1.5},
          {QRect(700, 40, 200, 150), 2}}},
        {"a single 3840 x 2160 output at 1.5",
         {QStringLiteral("output HEADLESS-1 resolution 3840x2160 position 0 0 scale 1.5%1")},
         1,
         {{QRect(100, 60, 1000, 700), 1.5}, {QRect(2000, 1000, 560, 440), 1.5}}},
        {"turned a quarter at 1.5",
         {QStringLiteral("output HEADLESS-1 resolution 900x600 position 0 0 scale 1.5 transform 90%1")},
         1,
         {{QRect(20, 40, 300, 200), 1.5}}},
    };
    for (const auto &layout : layouts) {
        SCOPED_TRACE(layout.name);
        // A desktop of its own each: the compositor keeps an output it made.
        WaylandSession session(QSize(640, 480));
        if (!session.start()) GTEST_SKIP() << qPrintable(session.skipReason());
        const QString background = session.sharedPath(QStringLiteral("pattern.png"));
        ASSERT_TRUE(finePattern().save(background));
        QFile::setPermissions(background, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ReadOther);
        const QString bg = QStringLiteral(" bg %1 tile").arg(background);
        for (int more = 1; more < layout.outputs; ++more) ASSERT_TRUE(session.command(QStringLiteral("create_output")));
        for (const QString &command : layout.commands)
            ASSERT_TRUE(session.command(command.arg(bg))) << qPrintable(command);
        QElapsedTimer clock;
        clock.start();
        std::vector<FrozenScreen> frozen;
        std::vector<ScreenPlace> places;
        const auto matches = [&] {
            if (session.outputs().size() != layout.outputs) return false;
            const auto copy = tessaron::platform::copyScreens(session.waylandDisplay(), 5000);
            places.clear();
            // Qt's device pixel ratio is the output's scale rounded up.
            for (const WaylandSession::Output &output : session.outputs())
                places.push_back({nullptr, output.name, output.rect, std::ceil(output.scale)});
            frozen = tessaron::splitPortalStill(copy.image, copy.outputs, places);
            if (frozen.size() != places.size()) return false;
            for (std::size_t i = 0; i < places.size(); ++i) {
                if (!showsThePattern(frozen[i].image)) return false;
                const QImage theirs = session.grim({QStringLiteral("-o"), places[i].name, QStringLiteral("-s"),
                                                    scaleArgument(session.outputs()[int(i)].scale)});
                if (differingPixels(frozen[i].image, theirs) != 0) return false;
            }
            // A frame the background has not yet redrawn for the new layout
            // would be copied alike by both; it must also hold still.
            const auto again = tessaron::platform::copyScreens(session.waylandDisplay(), 5000);
            return differingPixels(again.image, copy.image) == 0;
        };
        // The background is drawn anew for each layout.
        while (!matches() && clock.elapsed() < 15000) QThread::msleep(200);
        ASSERT_EQ(frozen.size(), std::size_t(layout.outputs)) << [&] {
            QString seen;
            for (const WaylandSession::Output &output : session.outputs())
                seen += QStringLiteral("%1 %2 at %3; ").arg(output.name, geometry(output.rect)).arg(output.scale);
            return seen.toStdString() +
                   tessaron::platform::copyScreens(session.waylandDisplay(), 5000).failure.toStdString();
        }();
        for (const Region &region : layout.regions) {
            SCOPED_TRACE(qPrintable(geometry(region.logical)));
            const FrozenScreen *on = nullptr;
            for (const FrozenScreen &screen : frozen)
                if (screen.geometry.contains(region.logical)) on = &screen;
            ASSERT_NE(on, nullptr);
            EXPECT_DOUBLE_EQ(on->scale, region.scale);
            const QRect pixels = tessaron::selectionPixels(QRectF(region.logical.translated(-on->geometry.topLeft())),
                                                           on->scale, on->image.size());
            const QImage ours = on->image.copy(pixels);
            const QImage theirs = session.grim(
                {QStringLiteral("-g"), geometry(region.logical), QStringLiteral("-s"), scaleArgument(region.scale)});
            ASSERT_FALSE(theirs.isNull());
            EXPECT_EQ(ours.size(), QSize(int(std::lround(region.logical.width() * region.scale)),
                                         int(std::lround(region.logical.height() * region.scale))));
            EXPECT_EQ(differingPixels(ours, theirs), 0);
        }
    }
}
