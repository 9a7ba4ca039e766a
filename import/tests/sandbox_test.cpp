// The sandbox of the children that read untrusted documents, tried from the
// inside: a probe program run through the real launcher attempts what a
// hostile document would, against a desktop session of this test's own.
#include "core/child_process.h"
#include "core/sandbox.h"
#include "import/monitored_process.h"
#include "import/tests/import_test_support.h"
#include "ocr/engines/local_ocr_process.h"
#include "ocr/engines/ocr_work.h"
#include "platform/single_instance.h"
#include "tests/support/test_environment.h"
#include "tests/support/xvfb.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <thread>
#include <linux/filter.h>
#include <linux/keyctl.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tessaron {
namespace {

// A session bus of this test's own, at a path in the runtime folder.
class SessionBus {
  public:
    explicit SessionBus(const QString &path) : path_(path) {
        daemon_.setProgram(QStringLiteral("/usr/bin/dbus-daemon"));
        daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                              QStringLiteral("--address=unix:path=") + path, QStringLiteral("--print-address")});
        daemon_.start();
        // It prints its address once it listens.
        while (daemon_.waitForReadyRead(60'000) && !daemon_.readAllStandardOutput().contains("unix:")) {
        }
    }
    ~SessionBus() {
        daemon_.kill();
        daemon_.waitForFinished();
        QFile::remove(path_);
    }
    bool listening() const { return QFileInfo::exists(path_); }

  private:
    QString path_;
    QProcess daemon_;
};

// Everything the probe tries, and whether it got there, line by line.
std::string probeLines(const QByteArray &output) {
    return QString::fromUtf8(output).trimmed().toStdString();
}

TEST(Sandbox, AChildReachesNothingOfTheDesktopSession) {
    if (!monitoredProcessesSandboxed())
        GTEST_SKIP() << "bubblewrap cannot build the sandbox here: " << qPrintable(core::sandboxFailure());
    testing::useBuildResources(); // the launcher

    const QString home = qEnvironmentVariable("HOME");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    ASSERT_FALSE(runtime.isEmpty());

    // What the desktop holds: an X server with its cookie file, the session
    // bus, the application's own socket, the user's files, the loopback.
    testing::VirtualDisplay display;
    QFile cookie(home + QStringLiteral("/.Xauthority"));
    ASSERT_TRUE(cookie.open(QIODevice::WriteOnly));
    cookie.write("cookie of the display");
    cookie.close();
    SessionBus bus(runtime + QStringLiteral("/bus"));
    ASSERT_TRUE(bus.listening());
    platform::SingleInstance application(QStringLiteral("tessaron-sandbox-test"));
    ASSERT_TRUE(application.listen()) << qPrintable(application.error());
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);

    const QByteArray savedDisplay = qgetenv("DISPLAY");
    if (display.available()) qputenv("DISPLAY", display.name().toUtf8());
    qputenv("XAUTHORITY", QFile::encodeName(cookie.fileName()));
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(runtime) + "/bus");

    QStringList attempts = {QStringLiteral("--unix"),
                            QStringLiteral("session-bus"),
                            runtime + QStringLiteral("/bus"),
                            QStringLiteral("--unix"),
                            QStringLiteral("application-socket"),
                            application.socketPath(),
                            QStringLiteral("--file"),
                            QStringLiteral("home-file"),
                            cookie.fileName(),
                            QStringLiteral("--list"),
                            QStringLiteral("home-folder"),
                            home,
                            QStringLiteral("--list"),
                            QStringLiteral("runtime-folder"),
                            runtime,
                            QStringLiteral("--tcp"),
                            QStringLiteral("network"),
                            QString::number(ntohs(address.sin_port))};
    if (display.available())
        attempts << QStringLiteral("--unix") << QStringLiteral("x-display")
                 << QStringLiteral("/tmp/.X11-unix/X") + display.name().mid(1);
    else
        std::fprintf(stderr, "no X server here: the display is not tried\n");
    const QStringList variables = {QStringLiteral("DISPLAY"), QStringLiteral("XAUTHORITY"),
                                   QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("XDG_RUNTIME_DIR"),
                                   QStringLiteral("HOME")};
    for (const QString &variable : variables) attempts << QStringLiteral("--env") << variable;
    const QString probe = QStringLiteral(SANDBOX_PROBE);

    // Outside the sandbox the probe gets everywhere (but to the variables,
    // which no child ever inherits): it can tell.
    core::ChildProcessRequest outside;
    outside.program = probe;
    outside.arguments = [&](const QString &) { return attempts; };
    outside.environment = [](const QString &) { return defaultChildEnvironment(); };
    QStringList expectedOutside;
    for (qsizetype i = 0; i < attempts.size(); i += attempts[i] == QLatin1String("--env") ? 2 : 3)
        expectedOutside << (attempts[i] == QLatin1String("--env") ? QStringLiteral("blocked ")
                                                                  : QStringLiteral("reached ")) +
                               attempts[i + 1];
    EXPECT_EQ(probeLines(core::runChildProcess(outside).output), expectedOutside.join(u'\n').toStdString());
    QStringList inside;
    for (const QString &line : expectedOutside) inside << QStringLiteral("blocked ") + line.section(u' ', 1);
    const std::string expectedInside = inside.join(u'\n').toStdString();

    MonitoredProcess process;
    process.program = probe;
    process.arguments = [&](const QString &) { return attempts; };
    // Started on its own, and handed to a sandbox waiting with the launcher.
    EXPECT_EQ(probeLines(runMonitoredProcess(process).output), expectedInside) << "own sandbox";
    prestartMonitoredProcess();
    ASSERT_TRUE(waitingSandbox(60'000));
    EXPECT_EQ(probeLines(runMonitoredProcess(process).output), expectedInside) << "waiting sandbox";

    // The recogniser of a page rendered from a document runs in it too.
    OCRWork::Context context;
    context.untrustedSource = true;
    OCRWork::Scope scope(context);
    QImage page(40, 40, QImage::Format_RGB32);
    page.fill(Qt::white);
    LocalOCRProcess recogniser(0.25);
    const QString recognised = recogniser.runOcrProcess(
        page, probe, [&](const QString &) { return attempts; }, 120, LocalOCRError::makeTotalTimedOut());
    EXPECT_EQ(probeLines(recognised.toUtf8()), expectedInside) << "page recogniser";

    ::close(listener);
    if (savedDisplay.isEmpty())
        qunsetenv("DISPLAY");
    else
        qputenv("DISPLAY", savedDisplay);
    qunsetenv("XAUTHORITY");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// What the kernel would give a hostile document besides files and sockets:
// the desktop session's keys and the system calls no reader of documents
// needs. Each is tried in the child's own sandbox and in a waiting one.
TEST(Sandbox, AChildHasNoKeysAndIsRefusedTheCallsItCannotNeed) {
    if (!monitoredProcessesSandboxed())
        GTEST_SKIP() << "bubblewrap cannot build the sandbox here: " << qPrintable(core::sandboxFailure());
    testing::useBuildResources(); // the launcher
    const QString probe = QStringLiteral(SANDBOX_PROBE);

    // A login secret in the session keyring, as desktops keep them: in one
    // of this test's own, so that the key goes with the test.
    const QByteArray description = "tessaron-sandbox-test-" + QByteArray::number(::getpid());
    const long key =
        ::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) < 0
            ? -1
            : ::syscall(SYS_add_key, "user", description.constData(), "login secret", 12, KEY_SPEC_SESSION_KEYRING);
    QStringList attempts;
    QStringList expected;
    if (key >= 0) {
        // The kernel's key listings show every key the user may view, from any keyring.
        attempts << QStringLiteral("--key") << QStringLiteral("session-key") << QString::fromLatin1(description)
                 << QStringLiteral("--file") << QStringLiteral("key-list") << QStringLiteral("/proc/keys")
                 << QStringLiteral("--file") << QStringLiteral("key-users") << QStringLiteral("/proc/key-users");
        core::ChildProcessRequest outside;
        outside.program = probe;
        outside.arguments = [&](const QString &) { return attempts; };
        EXPECT_EQ(probeLines(core::runChildProcess(outside).output),
                  "reached session-key\nreached key-list\nreached key-users");
        expected << QStringLiteral("blocked session-key") << QStringLiteral("blocked key-list")
                 << QStringLiteral("blocked key-users");
    } else {
        std::fprintf(stderr, "no kernel keyring here (%s): the session key is not tried\n", std::strerror(errno));
    }
    const char *calls[] = {"keyctl",          "add_key",     "request_key",   "ptrace",         "process_vm_readv",
                           "perf_event_open", "bpf",         "userfaultfd",   "io_uring_setup", "mount",
                           "umount2",         "pivot_root",  "unshare",       "setns",          "clone-newuser",
                           "clone3",          "personality", "ioctl-tiocsti", "socket-inet",    "socket-netlink",
                           "modify_ldt",      "mbind",       "set_mempolicy", "get_mempolicy",  "migrate_pages",
                           "move_pages"};
    for (const char *call : calls) {
        attempts << QStringLiteral("--call") << QString::fromLatin1(call);
        expected << QStringLiteral("blocked ") + QString::fromLatin1(call);
    }
    // What a child does need still works: local sockets, ordinary threads.
    attempts << QStringLiteral("--call") << QStringLiteral("socket-unix");
    expected << QStringLiteral("reached socket-unix");

    MonitoredProcess process;
    process.program = probe;
    process.arguments = [&](const QString &) { return attempts; };
    const std::string lines = expected.join(u'\n').toStdString();
    EXPECT_EQ(probeLines(runMonitoredProcess(process).output), lines) << "own sandbox";
    prestartMonitoredProcess();
    ASSERT_TRUE(waitingSandbox(60'000));
    EXPECT_EQ(probeLines(runMonitoredProcess(process).output), lines) << "waiting sandbox";
}

// Where the thread that starts a sandboxed child cannot join an empty
// session keyring (the user's key quota is full), the child would start
// with the desktop's keyring: it is not started at all, and the launch
// says why.
TEST(Sandbox, NoChildStartsWhereAnEmptyKeyringCannotBeJoined) {
    if (!monitoredProcessesSandboxed())
        GTEST_SKIP() << "bubblewrap cannot build the sandbox here: " << qPrintable(core::sandboxFailure());
    core::ChildProcessRequest request;
    request.program = QStringLiteral("/bin/sh");
    request.arguments = [&](const QString &) {
        return QStringList{QStringLiteral("-c"), QStringLiteral("echo started")};
    };
    request.sandbox = core::Sandbox{};
    struct Seen {
        core::ChildProcessResult run;
        bool waitingStarted = true;
        QString waitingError;
    } seen;
    // A thread of its own whose keyring calls fail as with a full quota; the
    // filter stays with that thread.
    std::thread([&] {
        sock_filter program[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_keyctl, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EDQUOT & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0)
            return;
        seen.run = core::runChildProcess(request);
        seen.waitingStarted = core::startChildProcess(request, &seen.waitingError) != nullptr;
    }).join();
    EXPECT_EQ(seen.run.status, core::ChildProcessResult::Status::LaunchFailed);
    EXPECT_TRUE(seen.run.output.isEmpty());
    EXPECT_TRUE(seen.run.message.contains(QStringLiteral("keyring"))) << qPrintable(seen.run.message);
    EXPECT_FALSE(seen.waitingStarted);
    EXPECT_TRUE(seen.waitingError.contains(QStringLiteral("keyring"))) << qPrintable(seen.waitingError);
    // Other threads still start their children.
    EXPECT_TRUE(core::runChildProcess(request).output.startsWith("started"));
}

} // namespace
} // namespace tessaron
