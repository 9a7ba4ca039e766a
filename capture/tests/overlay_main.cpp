// Main of the overlay tests: a private Xvfb with openbox, fresh HOME and XDG
// folders, and a QApplication on xcb.
#include "tests/support/xvfb.h"
#include "tests/support/required_session_listener.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace tessaron::testing {
VirtualDisplay *g_overlayDisplay = nullptr;
} // namespace tessaron::testing

namespace {
QString *homeFolder = nullptr;
} // namespace

int main(int argc, char **argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaron-overlay-test-XXXXXX"));
    // Removed last, after the process-wide stores made during the tests have
    // written their final state into it at exit.
    home.setAutoRemove(false);
    homeFolder = new QString(home.path());
    std::atexit([] { QDir(*homeFolder).removeRecursively(); });
    tessaron::testing::useTestHome(home.path(), TESSARON_BUNDLE_DIR "/share/tessaron");
    ::unsetenv("XDG_SESSION_TYPE");

    const std::unique_ptr<tessaron::testing::VirtualDisplay> display = tessaron::testing::startTestDisplay(argc, argv);
    tessaron::testing::g_overlayDisplay = display.get();
    if (!display) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    ::testing::InitGoogleMock(&argc, argv);
    tessaron::testing::requireSessionsWhereSet();
    int rc = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        rc = RUN_ALL_TESTS();
    }
    return rc;
}
