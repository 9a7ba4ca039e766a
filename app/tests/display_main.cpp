// Main of the tests that need a real X server: a private Xvfb with openbox
// and a tray host, fresh HOME and XDG folders, and a QApplication on xcb.
#include "platform/web_engine_process.h"
#include "app/tests/display_environment.h"

#include "tests/support/processes.h"
#include "tests/support/xvfb.h"
#include "tests/support/required_session_listener.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {
tessaron::testing::VirtualDisplay *g_display = nullptr;
QString g_home;
} // namespace

namespace tessaron::testing {
QString testHome() {
    return g_home;
}
VirtualDisplay *display() {
    return g_display;
}

bool waitForTrayHost(const QString &displayName, int timeoutMs) {
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t *)> c(
        xcb_connect(displayName.toLocal8Bit().constData(), nullptr), &xcb_disconnect);
    if (!c || xcb_connection_has_error(c.get())) return false;
    static constexpr char name[] = "_NET_SYSTEM_TRAY_S0";
    const std::unique_ptr<xcb_intern_atom_reply_t, void (*)(void *)> atom(
        xcb_intern_atom_reply(c.get(), xcb_intern_atom(c.get(), 0, sizeof name - 1, name), nullptr), &std::free);
    if (!atom) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        const std::unique_ptr<xcb_get_selection_owner_reply_t, void (*)(void *)> owner(
            xcb_get_selection_owner_reply(c.get(), xcb_get_selection_owner(c.get(), atom->atom), nullptr), &std::free);
        if (owner && owner->owner != XCB_NONE) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}
} // namespace tessaron::testing

int main(int argc, char **argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaron-display-test-XXXXXX"));
    g_home = home.path();
    tessaron::testing::useTestHome(g_home, TESSARON_BUNDLE_DIR "/share/tessaron");
    ::setenv("TESSARON_TEST_RUNNER", "1", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); // the tray goes through the X11 tray protocol

    const std::unique_ptr<tessaron::testing::VirtualDisplay> display = tessaron::testing::startTestDisplay(argc, argv);
    g_display = display.get();
    qint64 trayPid = -1;
    if (g_display) {
        QProcess tray;
        tray.setProgram(QStringLiteral("trayer"));
        tray.setArguments({QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                           QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                           QStringLiteral("--height"), QStringLiteral("28"), QStringLiteral("--transparent"),
                           QStringLiteral("false"), QStringLiteral("--tint"), QStringLiteral("0x303030")});
        tray.setStandardOutputFile(QProcess::nullDevice());
        tray.setStandardErrorFile(QProcess::nullDevice());
        tray.startDetached(&trayPid);
        // Until the host holds the tray, a program started finds none and
        // opens its workspace by itself.
        if (trayPid > 0 && !tessaron::testing::waitForTrayHost(g_display->name(), 20000))
            std::fprintf(stderr, "display tests: the tray host did not take the tray\n");
    }
    if (!g_display) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    ::testing::InitGoogleMock(&argc, argv);
    tessaron::testing::requireSessionsWhereSet();
    int rc = 0;
    {
        tessaron::platform::decideWebEngineSandbox();
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        rc = RUN_ALL_TESTS();
    }
    if (trayPid > 0) ::kill(static_cast<pid_t>(trayPid), SIGTERM);
    // A document portal a test's session bus started may still hold its mount.
    tessaron::testing::detachDocumentMount(g_home + QStringLiteral("/runtime"));
    return rc;
}
