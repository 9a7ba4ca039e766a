#include "import/monitored_process.h"

#include "core/child_process.h"
#include "import/local_document_converter.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/notes/vault_error.h"

#include <QFileInfo>

#include <cerrno>
#include <cmath>
#include <mutex>

namespace tessaron {

namespace {

const QString bubblewrap = QStringLiteral("/usr/bin/bwrap");

// No network, IPC, host names or other processes in view, devices and
// processes of its own, and the file system read-only except the run folder.
// The program is not the namespace's first process: that one ignores the
// signals it sends itself, so a child that kills itself would seem to succeed.
QStringList sandboxArguments(const QString &folder) {
    static const QStringList head = {QStringLiteral("--ro-bind"), QStringLiteral("/"),     QStringLiteral("/"),
                                     QStringLiteral("--dev"),     QStringLiteral("/dev"),  QStringLiteral("--proc"),
                                     QStringLiteral("/proc"),     QStringLiteral("--bind")};
    static const QStringList tail = {QStringLiteral("--unshare-all"), QStringLiteral("--die-with-parent"),
                                     QStringLiteral("--")};
    return head + QStringList{folder, folder} + tail;
}

// Whether bubblewrap starts here (user namespaces may be off); asked once.
bool sandboxWorks() {
    static std::once_flag once;
    static bool works = false;
    std::call_once(once, [] {
        if (!QFileInfo(bubblewrap).isExecutable()) return;
        core::ChildProcessRequest request;
        request.program = bubblewrap;
        request.arguments = [](const QString &folder) {
            return sandboxArguments(folder) << QStringLiteral("/bin/true");
        };
        request.environment = [](const QString &) { return defaultChildEnvironment(); };
        request.timeoutMs = 10'000;
        works = core::runChildProcess(request).succeeded();
    });
    return works;
}

} // namespace

QStringList defaultChildEnvironment() {
    return {QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("TESSARON_CONVERTER_WORKERS=2")};
}

bool monitoredProcessesSandboxed() {
    return sandboxWorks();
}

MonitoredResult runMonitoredProcess(const MonitoredProcess &process) {
    // Inside the sandbox a program that cannot start would look like one
    // that failed; tell them apart before the launch.
    const QFileInfo program(process.program);
    if (!program.isAbsolute() || !program.isFile() || !program.isExecutable())
        throw Error(QStringLiteral("process"), ENOENT, QStringLiteral("cannot start %1").arg(process.program));
    const bool sandbox = sandboxWorks();
    core::ChildProcessRequest request;
    request.program = sandbox ? bubblewrap : process.program;
    request.arguments = [&](const QString &folder) {
        const QStringList own = process.arguments ? process.arguments(folder) : QStringList();
        return sandbox ? sandboxArguments(folder) << process.program << own : own;
    };
    const QStringList environment = process.environment.value_or(defaultChildEnvironment());
    request.environment = [&](const QString &) { return environment; };
    request.inputFiles = process.inputFiles;
    request.outputFileName = QStringLiteral("output");
    request.timeoutMs = static_cast<int>(std::clamp(std::ceil(process.timeoutSeconds * 1000), 0.0, 86'400'000.0));
    request.memoryCeilingBytes = process.memoryLimit;
    request.outputLimitBytes = process.outputLimit;
    request.pollIntervalMs = 20;
    request.terminationGraceMs = 50;
    request.isCancelled = process.isCancelled;

    core::ChildProcessResult result = core::runChildProcess(request);
    using Status = core::ChildProcessResult::Status;
    switch (result.status) {
    case Status::Exited:
        return {result.exitCode, std::move(result.output)};
    case Status::Signaled:
        return {128 + result.signal, {}};
    case Status::TimedOut:
        throw LocalDocumentConverter::Failure(LocalDocumentConverter::Failure::timeout);
    case Status::Cancelled:
        throw OperationCancelled();
    case Status::MemoryLimit:
    case Status::OutputLimit:
        throw NoteImportError(NoteImportError::tooLarge);
    case Status::LaunchFailed:
        break;
    }
    throw Error(QStringLiteral("process"), 1, result.message);
}

} // namespace tessaron
