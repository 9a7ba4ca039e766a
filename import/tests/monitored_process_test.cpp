#include "import/monitored_process.h"

#include "import/local_document_converter.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/notes/vault_error.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <thread>

namespace tessaron {
namespace {

MonitoredProcess shell(const QString &script, double timeoutSeconds = 60) {
    MonitoredProcess process;
    process.program = QStringLiteral("/bin/sh");
    process.arguments = [script](const QString &) { return QStringList{QStringLiteral("-c"), script}; };
    process.timeoutSeconds = timeoutSeconds;
    return process;
}

// The error's class and case, "" when the run returned.
QString outcome(const MonitoredProcess &process) {
    try {
        runMonitoredProcess(process);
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
    // Only the fixed environment reaches the child; standard input is empty
    // and standard error is dropped.
    qputenv("TESSARON_SECRET_OF_THE_PARENT", "1");
    const MonitoredResult environment = runMonitoredProcess(shell(QStringLiteral("env | sort; exit 3")));
    EXPECT_EQ(environment.status, 3);
    QStringList seen = QString::fromUtf8(environment.output).split(u'\n', Qt::SkipEmptyParts);
    // The shell adds its own working-folder variable.
    seen.erase(std::remove_if(seen.begin(), seen.end(),
                              [](const QString &line) { return line.startsWith(QLatin1String("PWD=")); }),
               seen.end());
    EXPECT_EQ(seen, defaultChildEnvironment());

    const MonitoredResult quiet = runMonitoredProcess(shell(QStringLiteral("cat; echo lost >&2; printf kept")));
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.output, "kept");

    MonitoredProcess input = shell(QString());
    input.inputFiles.insert(QStringLiteral("in.txt"), "copied");
    input.arguments = [](const QString &folder) {
        return QStringList{QStringLiteral("-c"), QStringLiteral("cat '%1/in.txt'").arg(folder)};
    };
    EXPECT_EQ(runMonitoredProcess(input).output, "copied");

    const MonitoredResult crashed = runMonitoredProcess(shell(QStringLiteral("printf partial; kill -SEGV $$")));
    EXPECT_NE(crashed.status, 0);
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
    };
    for (const auto &c : cases) EXPECT_EQ(outcome(c.process), c.expected) << c.name;
    EXPECT_EQ(outcome(missing), QStringLiteral("process"));

    // Cancelled while running: the child is stopped and the call returns.
    std::atomic_bool cancel = false;
    MonitoredProcess cancelled = shell(QStringLiteral("trap '' TERM; sleep 60"));
    cancelled.isCancelled = [&] { return cancel.load(); };
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    EXPECT_EQ(outcome(cancelled), QStringLiteral("cancelled"));
    canceller.join();
}

} // namespace
} // namespace tessaron
