// A scrolling capture's frames in a Wayland session: the portal's screen
// cast of headless sway, with a painter window of known pixels on it.
#include "capture/scrolling/cast_region_source.h"
#include "platform/user_defaults.h"

#include "tests/support/wayland_painter.h"
#include "tests/support/wayland_session.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

using tessaron::CastRegionSource;
using tessaron::ScrollingCaptureError;
using tessaron::testing::WaylandSession;

namespace {
const QRect kScreen(0, 0, 640, 480);

// Pixels of `image` that are not the painter's pattern seen from `origin`.
qsizetype mismatches(const QImage &image, QPoint origin) {
    qsizetype wrong = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xffffff) !=
                (tessaron::testing::paintedPattern(origin.x() + x, origin.y() + y) & 0xffffff))
                ++wrong;
    return wrong;
}
} // namespace

class ScrollingCastTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        session_ = new WaylandSession(kScreen.size());
        if (!session_->start()) return;
        painter_ = new QProcess;
        painter_->setProcessEnvironment(session_->clientEnvironment());
        painter_->start(QStringLiteral(TESSARON_WAYLAND_PAINTER), {});
        if (!painter_->waitForStarted(5000)) return;
        bus_ =
            new QDBusConnection(QDBusConnection::connectToBus(session_->busAddress(), QStringLiteral("scroll-cast")));
    }
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
        QDBusConnection::disconnectFromBus(QStringLiteral("scroll-cast"));
        if (painter_) {
            painter_->kill();
            painter_->waitForFinished(5000);
        }
        delete painter_;
        painter_ = nullptr;
        delete session_;
        session_ = nullptr;
    }
    void SetUp() override {
        if (!bus_ || !bus_->isConnected()) GTEST_SKIP() << "no Wayland session: " << qPrintable(session_->skipReason());
    }
    QTemporaryDir dir_;
    tessaron::platform::UserDefaults defaults_{dir_.filePath(QStringLiteral("defaults.json"))};
    static WaylandSession *session_;
    static QProcess *painter_;
    static QDBusConnection *bus_;
};
WaylandSession *ScrollingCastTest::session_ = nullptr;
QProcess *ScrollingCastTest::painter_ = nullptr;
QDBusConnection *ScrollingCastTest::bus_ = nullptr;

TEST_F(ScrollingCastTest, EachFrameIsTheRegionsExactPixelsAsTheScreenChanges) {
    const QRect region(100, 40, 200, 120);
    CastRegionSource source(kScreen, region, *bus_, defaults_);
    // The painter's window comes up: wait for its pattern in the region.
    QImage frame;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        frame = source.capture();
        if (frame.size() == region.size() && mismatches(frame, region.topLeft()) == 0) break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(frame.size(), region.size());
    EXPECT_EQ(mismatches(frame, region.topLeft()), 0);

    // A region over the part that repaints: later frames show the change.
    CastRegionSource band(kScreen, QRect(10, 300, 64, 32), *bus_, defaults_);
    const QImage first = band.capture();
    bool changed = false;
    clock.restart();
    while (!changed && clock.elapsed() < 5000) {
        changed = band.capture().pixel(5, 5) != first.pixel(5, 5);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_TRUE(changed) << "the frames did not follow the screen";
}

TEST_F(ScrollingCastTest, ARegionOffTheScreenIsRefusedBeforeAnyCast) {
    const int before = session_->screenCastQuestions();
    for (const QRect &rect : {QRect(600, 400, 100, 100), QRect(), QRect(-5, 0, 20, 20)}) {
        try {
            CastRegionSource source(kScreen, rect, *bus_, defaults_);
            ADD_FAILURE() << "accepted " << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
        } catch (const ScrollingCaptureError &error) {
            EXPECT_EQ(error.code(), ScrollingCaptureError::invalidRegion);
        }
    }
    EXPECT_EQ(session_->screenCastQuestions(), before);
}
