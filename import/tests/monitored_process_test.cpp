#include "import/monitored_process.h"

#include "core/child_process.h"
#include "core/files.h"
#include "import/local_document_converter.h"
#include "import/tests/import_test_support.h"
#include "tests/support/processes.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/notes/vault_error.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaron {
namespace {

MonitoredProcess shell(const QString &script, double timeoutSeconds = 60) {
    MonitoredProcess process;
    process.program = QStringLiteral("/bin/sh");
    process.arguments = [script](const QString &) { return QStringList{QStringLiteral("-c"), script}; };
    process.timeoutSeconds = timeoutSeconds;
    return process;
}

// Every behaviour holds whether a run starts its own sandbox or finds one
// waiting. Each test process begins without the launcher in reach, so that
// nothing waits, and then brings it in.
enum class Start { own, waiting };

const char *name(Start start) {
    return start == Start::own ? "own sandbox" : "waiting sandbox";
}

MonitoredResult run(const MonitoredProcess &process, Start start) {
    if (start == Start::waiting) {
        testing::useBuildResources();
        prestartMonitoredProcess();
        (void)waitingSandbox(30'000);
    }
    return runMonitoredProcess(process);
}

// The error's class and case, "" when the run returned.
QString outcome(const MonitoredProcess &process, Start start) {
    try {
        run(process, start);
    } catch (const LocalDocumentConverter::Failure &failure) {
        return QStringLiteral("converter %1").arg(failure.code());
    } catch (const NoteImportError &error) {
        return QStringLiteral("import %1").arg(error.code());
    } catch (const OperationCancelled &) {
        return QStringLiteral("cancelled");
    } catch (const Error &error) {
        return error.domain();
    }
    return QString();
}

TEST(MonitoredProcessTest, ReportsHowAWellBehavedChildEnded) {
    for (const Start start : {Start::own, Start::waiting}) {
        // Only the fixed environment reaches the child; standard input is
        // empty and standard error is dropped.
        qputenv("TESSARON_SECRET_OF_THE_PARENT", "1");
        const MonitoredResult environment = run(shell(QStringLiteral("env | sort; exit 3")), start);
        EXPECT_EQ(environment.status, 3) << name(start);
        QStringList seen = QString::fromUtf8(environment.output).split(u'\n', Qt::SkipEmptyParts);
        // The shell adds its own working-folder variable.
        seen.erase(std::remove_if(seen.begin(), seen.end(),
                                  [](const QString &line) { return line.startsWith(QLatin1String("PWD=")); }),
                   seen.end());
        EXPECT_EQ(seen, defaultChildEnvironment()) << name(start);

        const MonitoredResult quiet = run(shell(QStringLiteral("cat; echo lost >&2; printf kept")), start);
        EXPECT_EQ(quiet.status, 0) << name(start);
        EXPECT_EQ(quiet.output, "kept") << name(start);

        // No descriptor of ours or of the sandbox's own reaches the child
        // (3 is the one `ls` opens on the folder it lists).
        const MonitoredResult descriptors =
            run(shell(QStringLiteral("readlink /proc/self/fd/0; ls /proc/self/fd | sort -n | tr '\\n' ' '")), start);
        EXPECT_EQ(descriptors.output, "/dev/null\n0 1 2 3 ") << name(start);

        MonitoredProcess input = shell(QString());
        input.inputFiles.insert(QStringLiteral("in.txt"), "copied");
        input.arguments = [](const QString &folder) {
            return QStringList{QStringLiteral("-c"), QStringLiteral("cat '%1/in.txt'").arg(folder)};
        };
        EXPECT_EQ(run(input, start).output, "copied") << name(start);

        const MonitoredResult crashed = run(shell(QStringLiteral("printf partial; kill -SEGV $$")), start);
        EXPECT_NE(crashed.status, 0) << name(start);
    }
}

TEST(MonitoredProcessTest, StopsChildrenThatHangFloodAllocateOrAreCancelled) {
    MonitoredProcess flood = shell(QStringLiteral("yes flood"));
    flood.outputLimit = 1'000'000;
    MonitoredProcess allocate = shell(QStringLiteral("x=$(head -c 300000000 /dev/zero | tr '\\0' a); sleep 60"));
    allocate.memoryLimit = 100'000'000;
    MonitoredProcess missing = shell(QString());
    missing.program = QStringLiteral("/nonexistent/program");

    const struct {
        const char *name;
        MonitoredProcess process;
        QString expected;
    } cases[] = {
        {"hangs", shell(QStringLiteral("sleep 60"), 1), QStringLiteral("converter 2")},
        {"ignores SIGTERM", shell(QStringLiteral("trap '' TERM; sleep 60 & wait; sleep 60"), 1),
         QStringLiteral("converter 2")},
        {"floods", flood, QStringLiteral("import 3")},
        {"allocates", allocate, QStringLiteral("import 3")},
        {"cannot start", missing, QStringLiteral("process")},
    };
    for (const Start start : {Start::own, Start::waiting}) {
        for (const auto &c : cases) EXPECT_EQ(outcome(c.process, start), c.expected) << c.name << ", " << name(start);

        // Cancelled while running (once it has said so): the child is
        // stopped and the call returns.
        QString running;
        MonitoredProcess cancelled = shell(QString());
        cancelled.arguments = [&running](const QString &given) {
            running = given;
            return QStringList{QStringLiteral("-c"),
                               QStringLiteral("trap '' TERM; touch '%1/running'; sleep 60").arg(given)};
        };
        cancelled.isCancelled = [&running] { return !running.isEmpty() && QFileInfo::exists(running + "/running"); };
        EXPECT_EQ(outcome(cancelled, start), QStringLiteral("cancelled")) << name(start);

        // Cancelled just as it ends by itself (the child has written its
        // last file, or its folder is already gone): still cancelled.
        QString folder;
        MonitoredProcess ending = shell(QString());
        ending.arguments = [&folder](const QString &given) {
            folder = given;
            return QStringList{QStringLiteral("-c"), QStringLiteral("touch '%1/done'").arg(given)};
        };
        ending.isCancelled = [&folder] {
            return !folder.isEmpty() && (!QFileInfo::exists(folder) || QFileInfo::exists(folder + "/done"));
        };
        EXPECT_EQ(outcome(ending, start), QStringLiteral("cancelled")) << name(start);
    }
}

TEST(MonitoredProcessTest, AWaitingSandboxTakesTheNextRunWithTheSameIsolation) {
    if (!monitoredProcessesSandboxed()) GTEST_SKIP() << "bubblewrap cannot start here";
    testing::useBuildResources(); // the launcher
    // A listening port on the loopback, reachable from outside the sandbox.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), length), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const QString network =
        QStringLiteral("if bash -c 'exec 3<>/dev/tcp/127.0.0.1/%1' 2>/dev/null; then echo network; else echo "
                       "no-network; fi")
            .arg(ntohs(address.sin_port));
    const QString probe = QStringLiteral("pwd; ") + network +
                          QStringLiteral("; if echo x > /usr/tessaron-sandbox-probe-$$ 2>/dev/null; then echo "
                                         "writable; else echo read-only; fi; echo x > inside && echo folder-writable");
    core::ChildProcessRequest outside;
    outside.program = QStringLiteral("/bin/sh");
    outside.arguments = [&](const QString &) { return QStringList{QStringLiteral("-c"), network}; };
    EXPECT_EQ(core::runChildProcess(outside).output, "network\n"); // the probe can tell

    prestartMonitoredProcess();
    std::optional<WaitingSandbox> waiting = waitingSandbox(30'000);
    ASSERT_TRUE(waiting);
    const QList<QByteArray> seen = runMonitoredProcess(shell(probe)).output.split('\n');
    ::close(listener);
    ASSERT_GE(seen.size(), 4);
    EXPECT_EQ(QFile::decodeName(seen[0]), waiting->folder);
    EXPECT_EQ(seen.mid(1, 3), (QList<QByteArray>{"no-network", "read-only", "folder-writable"}));

    // A waiting sandbox that was killed or lost its folder is replaced; the
    // run meanwhile starts its own.
    const struct {
        const char *name;
        std::function<void(const WaitingSandbox &)> spoil;
    } spoilers[] = {
        {"killed",
         [](const WaitingSandbox &sandbox) {
             ::kill(-static_cast<pid_t>(sandbox.processGroup), SIGKILL);
             tessaron::testing::waitUntil([&] { return tessaron::testing::processEnded(sandbox.processGroup); },
                                          std::chrono::seconds(10));
         }},
        {"folder removed", [](const WaitingSandbox &sandbox) { core::removeTree(sandbox.folder); }},
    };
    for (const auto &spoiler : spoilers) {
        const QString previous = waiting->folder;
        waiting = waitingSandbox(30'000);
        ASSERT_TRUE(waiting) << spoiler.name;
        EXPECT_NE(waiting->folder, previous) << spoiler.name;
        spoiler.spoil(*waiting);
        const MonitoredResult result = runMonitoredProcess(shell(QStringLiteral("pwd")));
        EXPECT_EQ(result.status, 0) << spoiler.name;
        EXPECT_NE(QFile::decodeName(result.output.trimmed()), waiting->folder) << spoiler.name;
        EXPECT_FALSE(QFileInfo::exists(waiting->folder)) << spoiler.name;
    }
    const std::optional<WaitingSandbox> replaced = waitingSandbox(30'000);
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced->folder, waiting->folder);
    EXPECT_TRUE(QFileInfo(replaced->folder).isDir());
}

} // namespace
} // namespace tessaron
