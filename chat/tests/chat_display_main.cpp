// Main of the chat window tests: a private Xvfb with openbox, fresh HOME and
// XDG folders, and a QApplication on xcb that can host the web engine.
#include "platform/web_engine_process.h"
#include "tests/support/xvfb.h"
#include "tests/support/required_session_listener.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

namespace tessaron::testing {
VirtualDisplay *g_chatDisplay = nullptr;
} // namespace tessaron::testing

int main(int argc, char **argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tessaron-chat-display-XXXXXX"));
    tessaron::testing::useTestHome(home.path(), TESSARON_BUNDLE_DIR "/share/tessaron");
    const std::unique_ptr<tessaron::testing::VirtualDisplay> display = tessaron::testing::startTestDisplay(argc, argv);
    tessaron::testing::g_chatDisplay = display.get();
    if (!display) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleMock(&argc, argv);
    tessaron::testing::requireSessionsWhereSet();
    int rc = 0;
    {
        tessaron::platform::decideWebEngineSandbox();
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        rc = RUN_ALL_TESTS();
    }
    return rc;
}
