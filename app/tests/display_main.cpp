// Main of the tests that need a real X server: a private Xvfb with openbox
// and a tray host, fresh HOME and XDG folders, and a QApplication on xcb.
#include "app/tests/display_environment.h"

#include "tests/support/xvfb.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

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
} // namespace tessaron::testing

int main(int argc, char **argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;

    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaron-display-test-XXXXXX"));
    g_home = home.path();
    const QByteArray base = QFile::encodeName(g_home);
    for (const char *sub : {"config", "data", "cache", "state", "runtime"})
        QDir(g_home).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(g_home + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ::setenv("HOME", base.constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
    ::setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (base + "/cache").constData(), 1);
    ::setenv("XDG_STATE_HOME", (base + "/state").constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", (base + "/runtime").constData(), 1);
    ::setenv("TESSARON_TEST_RUNNER", "1", 1);
    ::setenv("TESSARON_RESOURCES", TESSARON_BUNDLE_DIR "/share/tessaron", 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); // the tray goes through the X11 tray protocol

    std::unique_ptr<tessaron::testing::VirtualDisplay> display;
    qint64 trayPid = -1;
    if (!listing) {
        display = std::make_unique<tessaron::testing::VirtualDisplay>(true);
        if (display->available()) {
            g_display = display.get();
            ::setenv("DISPLAY", display->name().toLocal8Bit().constData(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            // Windows mapped before the window manager is up may stay unmanaged.
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 5000) {
                QProcess probe;
                probe.start(QStringLiteral("xprop"),
                            {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                probe.waitForFinished(2000);
                if (probe.readAllStandardOutput().contains("window id")) break;
                QThread::msleep(100);
            }
            QProcess tray;
            tray.setProgram(QStringLiteral("trayer"));
            tray.setArguments({QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                               QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                               QStringLiteral("--height"), QStringLiteral("28"), QStringLiteral("--transparent"),
                               QStringLiteral("false"), QStringLiteral("--tint"), QStringLiteral("0x303030")});
            tray.setStandardOutputFile(QProcess::nullDevice());
            tray.setStandardErrorFile(QProcess::nullDevice());
            tray.startDetached(&trayPid);
        }
    }
    if (!g_display) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    ::testing::InitGoogleMock(&argc, argv);
    int rc = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        rc = RUN_ALL_TESTS();
    }
    if (trayPid > 0) ::kill(static_cast<pid_t>(trayPid), SIGTERM);
    return rc;
}
