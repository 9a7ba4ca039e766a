// Pins on a real X server: a private Xvfb with openbox, fresh HOME and XDG
// folders, a QApplication on xcb. Skips when Xvfb cannot start.
#include "library/pins/pin_window.h"
#include "shortcuts/shortcut_store.h"
#include "platform/user_defaults.h"
#include "library/pins/pin_window_stack.h"
#include "library/store/library_store.h"
#include "platform/screen_source.h"
#include "tests/support/xvfb.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include "tests/support/wait.h"
#include "tests/support/screen_settle.h"
#include "tests/support/test_screen.h"
#include "tests/support/test_ocr.h"
#include "tests/support/required_session_listener.h"

using namespace tessaron;

namespace {

tessaron::testing::VirtualDisplay *g_display = nullptr;

QString xprop(QWidget *w, const char *property) {
    QProcess p;
    p.start(QStringLiteral("xprop"),
            {QStringLiteral("-id"), QString::number(w->winId()), QString::fromLatin1(property)});
    p.waitForFinished(3000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// Polls (events included) until the condition holds; false after a generous wait.
template <typename F> bool eventually(F condition) {
    return tessaron::testing::waitUntil([&] { return bool(condition()); }, std::chrono::milliseconds(10000));
}

QImage sample(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(40, 110, 105));
    QPainter p(&image);
    p.setPen(Qt::white);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 20));
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Pinned %1 x %2").arg(w).arg(h));
    return image;
}

// What the application hands its pins, with this program's own screen.
const PinServices &onScreen() {
    static ShortcutStore *shortcuts = new ShortcutStore(platform::UserDefaults::standard());
    // This program's own library, in its test home: closed pins are filed there.
    static auto *library = new LibraryStore(LibraryStore::libraryDirectory(), tessaron::testing::testOcr());
    static auto *saves = new ImageSaveQueue();
    static const PinServices services = std::make_shared<const PinWindowServices>(
        PinWindowServices{tessaron::testing::testScreen(), *shortcuts, *library, *saves});
    return services;
}

} // namespace

TEST(PinDisplayTest, OpenMoveLockCloseAndRestoreOnX11) {
    if (!g_display) GTEST_SKIP() << "no virtual display";
    auto *pin = new PinWindow(sample(420, 260), QRect(80, 90, 420, 260), onScreen());
    pin->show();
    ASSERT_TRUE(eventually([&] { return pin->isVisible() && xprop(pin, "_NET_WM_STATE").contains("ABOVE"); }));
    // On every desktop: openbox answers with the all-desktops number, other
    // window managers with the sticky state.
    EXPECT_TRUE(eventually([&] {
        return xprop(pin, "_NET_WM_STATE").contains("STICKY") || xprop(pin, "_NET_WM_DESKTOP").contains("4294967295");
    }));

    // Drag by the background.
    const QPoint start = pin->pos();
    QTest::mousePress(pin, Qt::LeftButton, {}, QPoint(20, 20));
    QMouseEvent move(QEvent::MouseMove, QPointF(80, 60), pin->mapToGlobal(QPointF(80, 60)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pin, &move);
    QTest::mouseRelease(pin, Qt::LeftButton, {}, QPoint(80, 60));
    EXPECT_TRUE(eventually([&] { return pin->pos() == start + QPoint(60, 40); }));

    auto *second = new PinWindow(sample(240, 160), QRect(620, 420, 240, 160), onScreen());
    second->show();
    second->toggleLock();
    second->toggleThrough();
    EXPECT_TRUE(eventually([&] { return second->isVisible(); }));
    tessaron::testing::settleScreen();
    if (const char *out = std::getenv("TESSARON_PIN_SCREENSHOT")) g_display->screenshot(QString::fromLocal8Bit(out));

    const QRect frame = pin->geometry();
    pin->closeDiscard();
    EXPECT_TRUE(eventually([&] { return PinWindowStack::pins().size() == 1; }));
    PinWindowStack::pinLastCapture(onScreen());
    ASSERT_EQ(PinWindowStack::pins().size(), 2);
    PinWindow *back = PinWindowStack::pins().last();
    EXPECT_TRUE(eventually([&] { return back->isVisible() && back->geometry() == frame; }));

    // Restore Previous Pins brings back what was closed, shows the hidden, frees the locked.
    auto *third = new PinWindow(sample(200, 120), QRect(100, 400, 200, 120), onScreen());
    third->show();
    EXPECT_TRUE(eventually([&] { return third->isVisible(); }));
    const QRect thirdFrame = third->geometry();
    third->closeDiscard();
    EXPECT_TRUE(eventually([&] { return PinWindowStack::pins().size() == 2; }));
    PinWindowStack::setAllHidden(true);
    PinWindowStack::restorePins(onScreen());
    ASSERT_EQ(PinWindowStack::pins().size(), 3);
    EXPECT_TRUE(PinWindowStack::closedPins().empty());
    PinWindow *restored = PinWindowStack::pins().last();
    EXPECT_TRUE(eventually([&] { return restored->isVisible() && restored->geometry() == thirdFrame; }));
    EXPECT_TRUE(second->isVisible());
    EXPECT_FALSE(second->locked());
    EXPECT_FALSE(second->clickThrough());
    for (PinWindow *p : PinWindowStack::pins()) p->closeDiscard();
    PinWindowStack::dropClosedPins();
}

int main(int argc, char **argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaron-pin-test-XXXXXX"));
    tessaron::testing::useTestHome(home.path(), TESSARON_BUNDLE_DIR "/share/tessaron");
    ::setenv("TESSARON_TEST_RUNNER", "1", 1);
    const std::unique_ptr<tessaron::testing::VirtualDisplay> display = tessaron::testing::startTestDisplay(argc, argv);
    g_display = display.get();
    if (!g_display) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    tessaron::testing::requireSessionsWhereSet();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return RUN_ALL_TESTS();
}
