#include "core/child_process.h"

#include "core/files.h"
#include "tests/support/unprivileged.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QTemporaryFile>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include "tests/support/wait.h"

using namespace tessaron::core;
using Status = ChildProcessResult::Status;

namespace {

ChildProcessRequest shell(const QString &script) {
    ChildProcessRequest r;
    r.program = QStringLiteral("/bin/sh");
    r.arguments = [script](const QString &) { return QStringList{QStringLiteral("-c"), script}; };
    r.timeoutMs = 5000;
    r.terminationGraceMs = 300;
    return r;
}

bool processAlive(pid_t pid) {
    return ::kill(pid, 0) == 0;
}

} // namespace

TEST(ChildProcess, RunsInAPrivateFolderWithInputsAndFixedEnvironment) {
    auto request = shell(QStringLiteral(
        "stat -c %a . ; stat -c %a input.bin; cat input.bin; echo; echo \"$HOME\" | grep -c /tessaron-children/; "
        "env | sort | cut -d= -f1 | tr '\\n' ' '; echo; pwd; echo extra > side.txt; exit 3"));
    request.inputFiles.insert(QStringLiteral("input.bin"), "payload");
    request.readBackFiles = {QStringLiteral("side.txt"), QStringLiteral("absent.txt")};
    const auto result = runChildProcess(request);
    ASSERT_EQ(result.status, Status::Exited) << result.message.toStdString();
    EXPECT_EQ(result.exitCode, 3);
    const QList<QByteArray> lines = result.output.split('\n');
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], "700");
    EXPECT_EQ(lines[1], "600");
    EXPECT_EQ(lines[2], "payload");
    EXPECT_EQ(lines[3], "1");
    EXPECT_EQ(lines[4].trimmed(), "HOME LANG PATH PWD TMPDIR");
    EXPECT_EQ(result.files.value(QStringLiteral("side.txt")), "extra\n");
    EXPECT_FALSE(result.files.contains(QStringLiteral("absent.txt")));
    ASSERT_GE(lines.size(), 6);
    // In the private runtime folder, never in the shared temporary folder.
    EXPECT_TRUE(QString::fromLocal8Bit(lines[5]).startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") +
                                                            QStringLiteral("/tessaron-children/")));
    EXPECT_EQ(QFileInfo(childFoldersRoot()).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                               QFileDevice::ExeOwner | QFileDevice::ReadUser |
                                                               QFileDevice::WriteUser | QFileDevice::ExeUser);
    EXPECT_FALSE(QFile::exists(QString::fromLocal8Bit(lines[5]))); // removed on the way out
}

TEST(ChildProcess, StandardErrorAndInputAreTheNullDevice) {
    auto result = runChildProcess(shell(QStringLiteral("echo noise >&2; cat; readlink /proc/self/fd/0")));
    ASSERT_TRUE(result.succeeded());
    EXPECT_EQ(result.output, "/dev/null\n");
}

TEST(ChildProcess, NoParentDescriptorLeaksIntoTheChild) {
    int fd = ::open("/dev/null", O_RDONLY); // not close-on-exec on purpose
    ASSERT_GE(fd, 0);
    auto result = runChildProcess(shell(QStringLiteral("ls /proc/self/fd | sort -n | tr '\\n' ' '")));
    ::close(fd);
    ASSERT_TRUE(result.succeeded());
    // 0-2 and the descriptor `ls` opens to list the folder.
    EXPECT_EQ(result.output.trimmed(), "0 1 2 3");
}

TEST(ChildProcess, StopsChildrenThatMisbehave) {
    struct Case {
        const char *name;
        QString script;
        int timeoutMs;
        qint64 outputLimit;
        qint64 memory;
        Status expected;
    };
    const Case cases[] = {
        {"sleeps past its deadline", QStringLiteral("sleep 30"), 300, 1 << 20, 0, Status::TimedOut},
        {"ignores SIGTERM", QStringLiteral("trap '' TERM; while :; do sleep 0.05; done"), 300, 1 << 20, 0,
         Status::TimedOut},
        {"floods its output", QStringLiteral("yes flood"), 5000, 64 * 1024, 0, Status::OutputLimit},
        {"allocates memory", QStringLiteral("x=$(head -c 300000000 /dev/zero | tr '\\0' a); sleep 10"), 8000, 1 << 20,
         64 * 1024 * 1024, Status::MemoryLimit},
        // Handed to init, out of the child's tree but still in its group.
        {"allocates in an orphan",
         QStringLiteral("(sh -c 'x=$(head -c 300000000 /dev/zero | tr \"\\0\" a); sleep 10' &); sleep 10"), 8000,
         1 << 20, 64 * 1024 * 1024, Status::MemoryLimit},
    };
    for (const auto &c : cases) {
        auto request = shell(c.script);
        request.timeoutMs = c.timeoutMs;
        request.outputLimitBytes = c.outputLimit;
        request.memoryCeilingBytes = c.memory;
        const auto result = runChildProcess(request);
        EXPECT_EQ(result.status, c.expected) << c.name << ": " << result.message.toStdString();
        EXPECT_TRUE(result.output.isEmpty()) << c.name;
    }
}

TEST(ChildProcess, KillsTheWholeProcessGroup) {
    // The child records its grandchild's pid in a file outside the folder, then hangs.
    QTemporaryFile pidFile;
    ASSERT_TRUE(pidFile.open());
    auto request = shell(QStringLiteral("sleep 60 & echo $! > '%1'; trap '' TERM; wait").arg(pidFile.fileName()));
    request.timeoutMs = 400;
    // A busy machine may not have run the shell that far within the deadline:
    // the watch looks here before it checks the deadline, so it waits for the pid.
    const QString written = pidFile.fileName();
    request.isCancelled = [written] {
        tessaron::testing::waitUntil([&] { return QFileInfo(written).size() != 0; }, std::chrono::milliseconds(60000));
        return false;
    };
    const auto result = runChildProcess(request);
    EXPECT_EQ(result.status, Status::TimedOut);
    QFile f(pidFile.fileName());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t pid = f.readAll().trimmed().toInt();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(processAlive(pid));
}

// Running and not a zombie waiting for whoever took it over.
bool processRuns(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray fields = stat.readAll();
    const qsizetype close = fields.lastIndexOf(')');
    return close > 0 && fields.size() > close + 2 && fields[close + 2] != 'Z';
}

TEST(ChildProcess, HelperStartsAChildAndIsKilled) {
    // Run by the test below in a copy of this program: a worker thread
    // starts a child that records its pid and waits; once it has, this
    // process is killed without any chance to end it.
    const QString pidFile = qEnvironmentVariable("TESSARON_TEST_CHILD_PID_FILE");
    if (pidFile.isEmpty()) return;
    auto request = shell(QStringLiteral("echo $$ > '%1'; trap '' TERM INT HUP; exec sleep 120").arg(pidFile));
    request.timeoutMs = 120000;
    QThread *worker = QThread::create([request] { runChildProcess(request); });
    worker->start();
    tessaron::testing::waitUntil([&] { return QFileInfo(pidFile).size() != 0; }, std::chrono::seconds(60));
    ::kill(::getpid(), SIGKILL);
}

TEST(ChildProcess, AChildEndsWithTheProcessThatStartedIt) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString pidFile = folder.filePath(QStringLiteral("child.pid"));
    QProcess copy;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TESSARON_TEST_CHILD_PID_FILE"), pidFile);
    copy.setProcessEnvironment(env);
    copy.start(QCoreApplication::applicationFilePath(),
               {QStringLiteral("--gtest_filter=ChildProcess.HelperStartsAChildAndIsKilled")});
    ASSERT_TRUE(copy.waitForFinished(120000));
    EXPECT_EQ(copy.exitStatus(), QProcess::CrashExit);
    QFile f(pidFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t pid = f.readAll().trimmed().toInt();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(tessaron::testing::waitUntil([&] { return !processRuns(pid); }, std::chrono::seconds(30)))
        << "the child " << pid << " outlived the process that started it";
    if (processRuns(pid)) ::kill(pid, SIGKILL);
}

TEST(ChildProcess, CancellationIsReportedAsCancelled) {
    std::atomic<int> polls{0};
    auto request = shell(QStringLiteral("sleep 30"));
    request.isCancelled = [&] { return ++polls > 5; };
    const auto result = runChildProcess(request);
    EXPECT_EQ(result.status, Status::Cancelled);
}

TEST(ChildProcess, ExitCodesSignalsAndLaunchFailures) {
    EXPECT_EQ(runChildProcess(shell(QStringLiteral("exit 0"))).exitCode, 0);
    EXPECT_EQ(runChildProcess(shell(QStringLiteral("exit 42"))).exitCode, 42);
    const auto crashed = runChildProcess(shell(QStringLiteral("kill -SEGV $$")));
    EXPECT_EQ(crashed.status, Status::Signaled);
    EXPECT_EQ(crashed.signal, SIGSEGV);

    ChildProcessRequest missing;
    missing.program = QStringLiteral("/nonexistent/program");
    const auto failed = runChildProcess(missing);
    EXPECT_EQ(failed.status, Status::LaunchFailed);
    EXPECT_TRUE(failed.message.contains(QStringLiteral("/nonexistent/program")));

    auto badName = shell(QStringLiteral("true"));
    badName.inputFiles.insert(QStringLiteral("../escape"), "x");
    EXPECT_EQ(runChildProcess(badName).status, Status::LaunchFailed);
}

TEST(ChildProcess, ReadBackRespectsTheLimit) {
    auto request = shell(QStringLiteral("head -c 5000 /dev/zero > big.bin"));
    request.outputLimitBytes = 1000;
    request.readBackFiles = {QStringLiteral("big.bin")};
    const auto result = runChildProcess(request);
    EXPECT_EQ(result.status, Status::OutputLimit);
    EXPECT_TRUE(result.files.isEmpty());
}

TEST(ChildProcess, FileNamesStayInsideTheFolder) {
    const QString escape = QStringLiteral("tessaron-escape-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString outside = QDir::tempPath() + QLatin1Char('/') + escape;
    for (const QString &name : {QStringLiteral("../") + escape, QStringLiteral("a/b"), QStringLiteral(".hidden"),
                                QStringLiteral(".."), QString()}) {
        for (int which = 0; which < 3; ++which) {
            auto request = shell(QStringLiteral("echo hi; echo side > side.txt"));
            if (which == 0) request.outputFileName = name;
            if (which == 1) request.inputFiles.insert(name, "x");
            if (which == 2) request.readBackFiles = {name};
            const auto result = runChildProcess(request);
            EXPECT_EQ(result.status, Status::LaunchFailed) << name.toStdString() << " as " << which;
            EXPECT_TRUE(result.message.contains(QStringLiteral("invalid file name"))) << result.message.toStdString();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(outside));
    QFile::remove(outside);
}

TEST(ChildProcess, FolderGoesEvenWhenTheChildTakesAwayItsRights) {
    // File modes bind only an unprivileged user, which is how this is seen.
    const int outcome = tessaron::testing::runUnprivileged([] {
        // A runtime folder this user owns.
        QByteArray runtime = "/tmp/tessaron-runtime-XXXXXX";
        if (!::mkdtemp(runtime.data())) return false;
        ::setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
        const auto result = runChildProcess(shell(QStringLiteral(
            "mkdir -p locked/inner && echo x > locked/inner/f && chmod 0 locked/inner && chmod 0500 locked && pwd")));
        const QString folder = QString::fromLocal8Bit(result.output.trimmed());
        const bool ok = result.succeeded() && folder.startsWith(QFile::decodeName(runtime)) &&
                        !QFileInfo::exists(folder) && result.leftBehind.isEmpty();
        return removeTree(QFile::decodeName(runtime)) && ok;
    });
    if (outcome < 0) GTEST_SKIP() << "cannot drop privileges";
    EXPECT_EQ(outcome, 1);
}

TEST(ChildProcess, AStartedChildWaitsForItsWorkAndIsCleanedUpEitherWay) {
    // Given its work: the inputs are in place when its standard input ends,
    // and it holds no descriptor of ours but the hand-over pipe.
    auto waiter = shell(QStringLiteral("ls /proc/self/fd | sort -n | tr '\\n' ' '; cat; cat in.txt; pwd"));
    auto started = startChildProcess(waiter);
    ASSERT_TRUE(started);
    const QString folder = started->folder();
    EXPECT_TRUE(started->isRunning());
    auto work = shell(QString());
    work.inputFiles.insert(QStringLiteral("in.txt"), "payload ");
    const auto result = runStartedChildProcess(std::move(started), work);
    ASSERT_TRUE(result.succeeded()) << result.message.toStdString();
    EXPECT_EQ(result.output, "0 1 2 3 payload " + QFile::encodeName(folder) + "\n");
    EXPECT_FALSE(QFileInfo::exists(folder));

    // Its deadline counts from the hand-over and it is stopped as any other.
    auto hangs = shell(QStringLiteral("cat; trap '' TERM; sleep 30"));
    auto late = startChildProcess(hangs);
    ASSERT_TRUE(late);
    hangs.timeoutMs = 300;
    EXPECT_EQ(runStartedChildProcess(std::move(late), hangs).status, Status::TimedOut);

    // Dropped unused, or ended before its work came: stopped and gone.
    for (const bool killFirst : {false, true}) {
        auto unused = startChildProcess(shell(QStringLiteral("cat; sleep 30")));
        ASSERT_TRUE(unused);
        const QString unusedFolder = unused->folder();
        const pid_t pid = static_cast<pid_t>(unused->processGroup());
        if (killFirst) {
            ::kill(-pid, SIGKILL);
            // Once it is a zombie, it no longer runs.
            tessaron::testing::waitUntil([&] { return !unused->isRunning(); }, std::chrono::milliseconds(5000));
            EXPECT_FALSE(unused->isRunning());
            EXPECT_EQ(runStartedChildProcess(std::move(unused), shell(QString())).status, Status::LaunchFailed);
        } else {
            unused.reset();
        }
        EXPECT_FALSE(QFileInfo::exists(unusedFolder)) << killFirst;
        EXPECT_FALSE(processAlive(pid)) << killFirst;
    }
    ChildProcessRequest missing;
    missing.program = QStringLiteral("/nonexistent/program");
    QString error;
    EXPECT_EQ(startChildProcess(missing, &error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("/nonexistent/program")));
}

TEST(ChildProcess, RunFoldersThatDeadProcessesLeftAreSwept) {
    // A killed application leaves its children's folders: in the runtime
    // folder (named after it), and from earlier versions in the shared
    // temporary folder.
    const QString root = childFoldersRoot();
    ASSERT_FALSE(root.isEmpty());
    const QString shared = QDir::tempPath() + QStringLiteral("/.tessaron-child-");
    const struct {
        const char *name;
        QString path;
        qint64 ageSeconds;
        bool swept;
    } cases[] = {
        {"of a process long gone", root + QStringLiteral("/999999999-aB3dE9"), 0, true},
        {"of this process", root + QStringLiteral("/%1-aB3dE9").arg(::getpid()), 0, false},
        {"of a running process", root + QStringLiteral("/1-aB3dE9"), 0, false},
        {"not a run folder", root + QStringLiteral("/other"), 0, false},
        {"earlier version, old", shared + QUuid::createUuid().toString(QUuid::Id128).left(6), 7200, true},
        {"earlier version, in use", shared + QUuid::createUuid().toString(QUuid::Id128).left(6), 0, false},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(QDir().mkpath(c.path + QStringLiteral("/copy/of/a/document"))) << c.name;
        if (c.ageSeconds) {
            const struct timespec times[2] = {{std::time(nullptr) - c.ageSeconds, 0},
                                              {std::time(nullptr) - c.ageSeconds, 0}};
            ::utimensat(AT_FDCWD, QFile::encodeName(c.path).constData(), times, AT_SYMLINK_NOFOLLOW);
        }
    }
    sweepStaleChildFolders();
    for (const auto &c : cases) {
        EXPECT_EQ(QFileInfo::exists(c.path), !c.swept) << c.name;
        removeTree(c.path);
    }
}

// A process sweeps once: the application at its start, and its first child
// then lists nothing again (the shared temporary folder may hold thousands
// of entries); each later sweep asked for by name still runs.
TEST(ChildProcess, RunFoldersAreSweptOncePerProcess) {
    sweepStaleChildFoldersOnce();
    const QString stale = childFoldersRoot() + QStringLiteral("/999999998-cD4eF0");
    ASSERT_TRUE(QDir().mkpath(stale));
    sweepStaleChildFoldersOnce();
    EXPECT_EQ(runChildProcess(shell(QStringLiteral("true"))).status, ChildProcessResult::Status::Exited);
    EXPECT_TRUE(QFileInfo::exists(stale)) << "swept again as a child started";
    sweepStaleChildFolders();
    EXPECT_FALSE(QFileInfo::exists(stale));
    removeTree(stale);
}
