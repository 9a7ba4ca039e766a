// A scrolling capture's frames in a Wayland session: the portal's screen
// cast of each headless desktop, with a painter window of known pixels on it.
#include "capture/scrolling/cast_region_source.h"
#include "platform/portal_screen_source.h"
#include "platform/screen_source.h"
#include "platform/settings_schema.h"
#include "platform/user_defaults.h"

#include "tests/support/wayland_painter.h"
#include "tests/support/painted_wayland_session.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>

using tessaron::CastRegionSource;
using tessaron::ScrollingCaptureError;
using tessaron::testing::Desktop;
using tessaron::testing::PaintedWaylandSession;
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
// Gets the source ready, waiting as a test may (the session never does),
// and sharing the screen in the desktop's chooser as a user would: the
// failure, null when it is ready; `inside` tells whether the answer came
// inside the call that asked.
std::exception_ptr prepared(CastRegionSource &source, WaylandSession &session, bool *inside = nullptr) {
    bool answered = false;
    std::exception_ptr failure;
    const QImage before = session.still();
    source.prepare(
        [&](std::exception_ptr f) {
            failure = f;
            answered = true;
        },
        {});
    if (inside) *inside = answered;
    if (!answered && session.desktop() != Desktop::sway)
        (void)session.answer(before, WaylandSession::Answer::share, [&] { return answered; });
    if (!QTest::qWaitFor([&] { return answered; }, 30000))
        return std::make_exception_ptr(std::runtime_error("no answer"));
    return failure;
}

int failureCode(std::exception_ptr failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const ScrollingCaptureError &error) {
        return error.code();
    } catch (...) {
        return -1;
    }
    return 0;
}
} // namespace

class ScrollingCastTest : public ::testing::TestWithParam<Desktop> {
  protected:
    static void TearDownTestSuite() {
        delete bus_;
        bus_ = nullptr;
        QDBusConnection::disconnectFromBus(QStringLiteral("scroll-cast"));
        delete painted_;
        painted_ = nullptr;
    }
    void SetUp() override {
        // One desktop for the run's tests of each kind.
        if (!painted_ || session().desktop() != GetParam()) {
            TearDownTestSuite();
            painted_ = new PaintedWaylandSession(kScreen.size(), GetParam());
            if (painted_->ready())
                bus_ = new QDBusConnection(
                    QDBusConnection::connectToBus(session().busAddress(), QStringLiteral("scroll-cast")));
        }
        if (!bus_ || !bus_->isConnected()) GTEST_SKIP() << "no Wayland session: " << qPrintable(painted_->skipReason());
    }
    WaylandSession &session() { return painted_->session(); }
    QTemporaryDir dir_;
    tessaron::platform::UserDefaults defaults_{dir_.filePath(QStringLiteral("defaults.json"))};
    static PaintedWaylandSession *painted_;
    static QDBusConnection *bus_;
};
PaintedWaylandSession *ScrollingCastTest::painted_ = nullptr;
QDBusConnection *ScrollingCastTest::bus_ = nullptr;

INSTANTIATE_TEST_SUITE_P(, ScrollingCastTest, ::testing::Values(Desktop::sway, Desktop::gnome),
                         [](const ::testing::TestParamInfo<Desktop> &info) {
                             return tessaron::testing::desktopName(info.param).toStdString();
                         });

TEST_P(ScrollingCastTest, EachFrameIsTheRegionsExactPixelsAsTheScreenChanges) {
    QElapsedTimer clock;
    {
        const QRect region(100, 40, 200, 120);
        CastRegionSource source(kScreen, region, *bus_, defaults_);
        bool inside = true;
        ASSERT_EQ(failureCode(prepared(source, session(), &inside)), 0);
        EXPECT_FALSE(inside);
        // The painter's window comes up: wait for its pattern in the region.
        QImage frame;
        clock.start();
        while (clock.elapsed() < 20000) {
            frame = source.capture();
            if (frame.size() == region.size() && mismatches(frame, region.topLeft()) == 0) break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        EXPECT_EQ(frame.size(), region.size());
        EXPECT_EQ(mismatches(frame, region.topLeft()), 0);
    } // its cast ends here: a capture has one cast at a time

    // A region over the part that repaints: later frames show the change.
    CastRegionSource band(kScreen, QRect(10, 300, 64, 32), *bus_, defaults_);
    ASSERT_EQ(failureCode(prepared(band, session())), 0);
    const QImage first = band.capture();
    bool changed = false;
    clock.restart();
    while (!changed && clock.elapsed() < 5000) {
        changed = band.capture().pixel(5, 5) != first.pixel(5, 5);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_TRUE(changed) << "the frames did not follow the screen";
}

// Three scrolling captures in one run of the program, as three Automatic
// runs: the later ones restore the cast by its kept token and ask nothing,
// and each gives the region's exact pixels as the first does, over every
// frame of its first moments.
TEST_P(ScrollingCastTest, ARestoredCastGivesTheFramesOfANewOne) {
    const QRect regions[] = {QRect(100, 40, 200, 120), QRect(20, 120, 300, 100), QRect(330, 20, 240, 200)};
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const QRect region = regions[run];
        CastRegionSource source(kScreen, region, *bus_, defaults_);
        ASSERT_EQ(failureCode(prepared(source, session())), 0);
        if (run > 0) {
            EXPECT_FALSE(tessaron::platform::Settings::screenCastRestoreToken.read(defaults_).isEmpty());
        }
        QElapsedTimer clock;
        clock.start();
        int frames = 0, wrong = 0;
        qsizetype worst = 0;
        QSize size;
        while (clock.elapsed() < 1500) {
            const QImage frame = source.capture();
            ++frames;
            const qsizetype off = frame.size() == region.size() ? mismatches(frame, region.topLeft()) : -1;
            if (off != 0) {
                ++wrong;
                worst = std::max(worst, off);
                size = frame.size();
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
        }
        EXPECT_EQ(wrong, 0) << wrong << " of " << frames << " frames are not the region's pixels (worst " << worst
                            << ", size " << size.width() << "x" << size.height() << ")";
    }
}

// Where the remote desktop session that turns the wheel shares the screen
// (GNOME), a scrolling capture's frames come from its stream: the desktop
// asks once for the screen, not again for a screen cast, and each of three
// captures in one run gives the region's exact pixels. Where the wheel turns
// otherwise (sway's virtual pointer), the capture asks for a cast of its own,
// once in the run.
TEST_P(ScrollingCastTest, TheScreenTheRemoteDesktopSharesIsNotAskedForAgain) {
    using tessaron::platform::ScreenCapability;
    const auto screens = tessaron::platform::makePortalScreenSource(*bus_);
    const bool remote = GetParam() == Desktop::gnome;
    if (remote) {
        const QImage before = session().still();
        screens->offers(ScreenCapability::scrollAutomatically); // the first question opens the session
        ASSERT_TRUE(session().answer(before, WaylandSession::Answer::remote));
        ASSERT_TRUE(QTest::qWaitFor([&] { return screens->offers(ScreenCapability::scrollAutomatically); }, 20000))
            << "the remote desktop session did not open";
    }
    const QRect regions[] = {QRect(100, 40, 200, 120), QRect(20, 120, 300, 100), QRect(330, 20, 240, 200)};
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const QRect region = regions[run];
        const int questions = session().screenCastQuestions();
        CastRegionSource source(kScreen, region, *bus_, defaults_, screens.get());
        std::exception_ptr failure;
        // A source is prepared once, as the session does: a second call
        // would start a second cast and hand its one node two streams.
        if (remote) {
            bool answered = false;
            source.prepare(
                [&](std::exception_ptr f) {
                    failure = f;
                    answered = true;
                },
                {});
            // Nobody answers here: a question the desktop asked would hold it.
            ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 20000)) << "the desktop asked again";
        } else {
            failure = prepared(source, session());
        }
        ASSERT_EQ(failureCode(failure), 0);
        EXPECT_EQ(source.shared(), remote);
        // The cast of its own asked once, and then restored by its token.
        if (!remote) {
            EXPECT_EQ(session().screenCastQuestions(), run == 0 ? questions + 1 : questions);
        }
        QElapsedTimer clock;
        clock.start();
        QImage frame;
        while (clock.elapsed() < 20000) {
            frame = source.capture();
            if (frame.size() == region.size() && mismatches(frame, region.topLeft()) == 0) break;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        EXPECT_EQ(frame.size(), region.size());
        EXPECT_EQ(mismatches(frame, region.topLeft()), 0);
    }
}

TEST_P(ScrollingCastTest, ARegionOffTheScreenIsRefusedBeforeAnyCast) {
    const int before = session().screenCastQuestions();
    for (const QRect &rect : {QRect(600, 400, 100, 100), QRect(), QRect(-5, 0, 20, 20)}) {
        try {
            CastRegionSource source(kScreen, rect, *bus_, defaults_);
            ADD_FAILURE() << "accepted " << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
        } catch (const ScrollingCaptureError &error) {
            EXPECT_EQ(error.code(), ScrollingCaptureError::invalidRegion);
        }
    }
    EXPECT_EQ(session().screenCastQuestions(), before);
}

// PipeWire gone: the source says so, without waiting for the portal's
// chooser and without a frame; the program asking it goes on.
TEST_P(ScrollingCastTest, WithoutPipeWireTheSourceFailsAsSuch) {
    ASSERT_TRUE(session().stopPipeWire());
    CastRegionSource source(kScreen, QRect(10, 10, 100, 100), *bus_, defaults_);
    bool inside = true;
    EXPECT_EQ(failureCode(prepared(source, session(), &inside)), ScrollingCaptureError::pipeWireMissing);
    EXPECT_FALSE(inside);
    EXPECT_THROW(source.capture(), ScrollingCaptureError);
}
