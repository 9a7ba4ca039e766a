// Main of the overlay tests: a private Xvfb with openbox, fresh HOME and XDG
// folders, and a QApplication on xcb.
#include "tests/support/xvfb.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace tessaron::testing {
VirtualDisplay *g_overlayDisplay = nullptr;
} // namespace tessaron::testing

int main(int argc, char **argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;

    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaron-overlay-test-XXXXXX"));
    const QByteArray base = QFile::encodeName(home.path());
    for (const char *sub : {"config", "data", "cache", "runtime"}) QDir(home.path()).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ::setenv("HOME", base.constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (base + "/config").constData(), 1);
    ::setenv("XDG_DATA_HOME", (base + "/data").constData(), 1);
    ::setenv("XDG_CACHE_HOME", (base + "/cache").constData(), 1);
    ::setenv("XDG_RUNTIME_DIR", (base + "/runtime").constData(), 1);
    ::setenv("TESSARON_RESOURCES", TESSARON_BUNDLE_DIR "/share/tessaron", 1);
    ::unsetenv("XDG_SESSION_TYPE");

    std::unique_ptr<tessaron::testing::VirtualDisplay> display;
    if (!listing) {
        display = std::make_unique<tessaron::testing::VirtualDisplay>(true);
        if (display->available()) {
            tessaron::testing::g_overlayDisplay = display.get();
            ::setenv("DISPLAY", display->name().toLocal8Bit().constData(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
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
        }
    }
    if (!tessaron::testing::g_overlayDisplay) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    ::testing::InitGoogleMock(&argc, argv);
    int rc = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        rc = RUN_ALL_TESTS();
    }
    return rc;
}
