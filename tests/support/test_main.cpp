// Shared main of the Qt-aware test executables: each run gets a fresh HOME and
// fresh XDG folders, and a QApplication on the offscreen platform unless the
// environment asks for another.
#include "platform/web_engine_process.h"
#include "tests/support/required_session_listener.h"
#include "tests/support/test_environment.h"
#include "tests/support/xvfb.h"

#include <QApplication>
#include <QDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString g_home;

// Removes the home folder once this process is gone, however it ends: a
// normal return, `_exit`, a signal or a crash. A guard process, child of
// nobody, waits for the end of a pipe only this process holds open. It keeps
// standard output and error open until the folder is gone, so a runner that
// reads them to the end sees the folder removed.
void removeWhenGone(const QByteArray &home) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    const pid_t first = ::fork();
    if (first == 0) {
        if (::fork() != 0) ::_exit(0);
        ::setsid(); // an interrupt of the test's group leaves the guard to finish
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0) ::dup2(devNull, 0);
        ::dup2(ends[0], 3);
        ::syscall(SYS_close_range, 4U, ~0U, 0U);
        char byte;
        while (::read(3, &byte, 1) < 0 && errno == EINTR) {
        }
        // Folders a test left without rights get them back first.
        ::execl("/bin/sh", "sh", "-c", "chmod -R u+rwx \"$0\" 2>/dev/null; rm -rf \"$0\" 2>/dev/null", home.constData(),
                static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(ends[0]);
    if (first > 0) {
        while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    // ends[1] stays open for the life of this process and closes on exec.
}

} // namespace

QString tessaron::testing::testHome() {
    return g_home;
}

int main(int argc, char **argv) {
    QByteArray base = QFile::encodeName(QDir::tempPath() + QStringLiteral("/tessaron-test-XXXXXX"));
    if (!::mkdtemp(base.data())) {
        std::perror("cannot create the test home");
        return 1;
    }
    removeWhenGone(base);
    g_home = QFile::decodeName(base);
    tessaron::testing::useTestHome(g_home);
    ::setenv("TESSARON_TEST_RUNNER", "1", 1);
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // OpenMP threads of child programs (Tesseract) sleep rather than spin
    // while they wait, as the application's do: spinning starves a busy machine.
    ::setenv("OMP_WAIT_POLICY", "PASSIVE", 0);

    ::testing::InitGoogleMock(&argc, argv);
    int rc = 0;
    {
        tessaron::platform::decideWebEngineSandbox();
        QApplication app(argc, argv);
        tessaron::testing::requireSessionsWhereSet();
        rc = RUN_ALL_TESTS();
    }
    // The guard removes the home once the process is gone, not here: what
    // still runs at exit would find its runtime folder missing, and Qt then
    // makes one of its own in the shared temporary folder.
    return rc;
}
