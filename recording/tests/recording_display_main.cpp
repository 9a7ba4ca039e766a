// Main of the recorder's display tests: a private Xvfb with openbox, fresh
// HOME and XDG folders, and a QApplication on xcb. With "--record-child
// <file>" it only records the screen into that file until it is killed (the
// interrupted-recording test); with "--full-disk-child <folder>" it records
// onto a file system of its own that it fills (the full-disk test).
#include "recording/capture/recording_session.h"
#include "tests/support/xvfb.h"
#include "tests/support/required_session_listener.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace tessaron::testing {
VirtualDisplay *g_recordingDisplay = nullptr;
} // namespace tessaron::testing

int runFullDiskChild(const char *folder);

int main(int argc, char **argv) {
    // Before any thread: it takes a mount namespace of its own.
    if (argc == 3 && std::strcmp(argv[1], "--full-disk-child") == 0) return runFullDiskChild(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--record-child") == 0) {
        QApplication app(argc, argv);
        tessaron::CapturePlan plan;
        plan.area = QRect(0, 0, 320, 240);
        plan.size = QSize(320, 240);
        plan.clicks = false;
        auto session = tessaron::makeX11RecordingSession(plan);
        session->start(QString::fromLocal8Bit(argv[2]), [](std::exception_ptr error) {
            if (error) std::_Exit(3);
        });
        return app.exec();
    }
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaron-recording-test-XXXXXX"));
    tessaron::testing::useTestHome(home.path(), TESSARON_BUNDLE_DIR "/share/tessaron");
    ::unsetenv("XDG_SESSION_TYPE");
    ::setenv("TESSARON_TEST_RUNNER", "1", 1);
    const std::unique_ptr<tessaron::testing::VirtualDisplay> display = tessaron::testing::startTestDisplay(argc, argv);
    tessaron::testing::g_recordingDisplay = display.get();
    if (!display) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    tessaron::testing::requireSessionsWhereSet();
    int rc = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        rc = RUN_ALL_TESTS();
    }
    return rc;
}
