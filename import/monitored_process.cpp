#include "import/monitored_process.h"

#include "core/child_process.h"
#include "core/sandbox.h"
#include "import/local_document_converter.h"
#include "knowledge/notes/note_import.h"
#include "knowledge/notes/vault_error.h"
#include "platform/app_paths.h"
#include "platform/modules.h"

#include <QFileInfo>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tessaron {

namespace {

// Besides the system, every sandbox of these children sees the
// application's resources (the converter, the launcher), its modules (the
// PDF worker reads with one) and the folder of its own executable (the PDF
// worker) read-only.
QStringList sharedReadOnlyPaths() {
    QStringList paths{platform::resourcesDirectory(), platform::modulesDirectory()};
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!executable.isEmpty()) paths << QFileInfo(executable).absolutePath();
    return paths;
}

bool isBelow(const QString &path, const QString &folder) {
    return path == folder || path.startsWith(folder + u'/');
}

// Whether a sandbox with the shared paths can run the program.
bool coveredByShared(const QString &program) {
    const QString canonical = QFileInfo(program).canonicalFilePath();
    if (canonical.isEmpty()) return false;
    if (isBelow(canonical, QStringLiteral("/usr"))) return true;
    for (const QString &path : sharedReadOnlyPaths()) {
        const QString folder = QFileInfo(path).canonicalFilePath();
        if (!folder.isEmpty() && isBelow(canonical, folder)) return true;
    }
    return false;
}

core::Sandbox sandboxFor(const QString &program) {
    core::Sandbox sandbox{sharedReadOnlyPaths()};
    if (!coveredByShared(program)) sandbox.readOnlyPaths << QFileInfo(program).absolutePath();
    return sandbox;
}

// The launcher's job file in the run folder; see import/launcher.
const QString jobFileName = QStringLiteral("sandbox-job");
const QString outputFileName = QStringLiteral("output");

QString launcherPath() {
    const QString path = platform::resourcePath(QStringLiteral("Sandbox/tessaron-sandbox-launcher"));
    return QFileInfo(path).isExecutable() ? path : QString();
}

// What the launcher becomes: the argument count, the arguments, the
// environment. Each string ends at its first NUL, as it would in an argument
// vector, so that none can shift the ones after it.
QByteArray launcherJob(const QStringList &arguments, const QStringList &environment) {
    const auto cString = [](QByteArray bytes) {
        const qsizetype end = bytes.indexOf('\0');
        if (end >= 0) bytes.truncate(end);
        return bytes + '\0';
    };
    QByteArray job = QByteArray::number(arguments.size()) + '\0';
    for (const QString &text : arguments) job += cString(QFile::encodeName(text));
    for (const QString &text : environment) job += cString(text.toLocal8Bit());
    return job;
}

// One sandbox kept waiting for the next run, so that run does not wait for
// bubblewrap's start. A thread of its own starts it and lives as long as the
// application: --die-with-parent ends a sandbox with the thread that started
// it. A waiting sandbox that ended or lost its folder is replaced; one left
// unused for some minutes is stopped, not to keep processes for nothing.
class SandboxReserve {
  public:
    static SandboxReserve &instance() {
        // Never destroyed: its thread may still wait while statics go.
        static SandboxReserve *reserve = [] {
            auto *made = new SandboxReserve;
            std::atexit([] { SandboxReserve::instance().close(); });
            return made;
        }();
        return *reserve;
    }

    // Asks for a waiting sandbox if none waits; returns at once. After a
    // run it starts a moment later, so that its start does not compete with
    // what the caller does with the result (writing the note) on a busy
    // machine.
    void refill(bool afterRun) {
        {
            std::lock_guard lock(mutex_);
            if (closing_) return;
            wanted_ = true;
            startAfter_ = Clock::now() + (afterRun ? settleTime : Clock::duration::zero());
            if (!thread_) {
                thread_ = true;
                std::thread([this] { loop(); }).detach();
            }
        }
        changed_.notify_all();
    }

    // The waiting sandbox, if it still runs.
    std::unique_ptr<core::StartedChild> take() {
        std::unique_ptr<core::StartedChild> child;
        {
            std::lock_guard lock(mutex_);
            child = std::move(ready_);
        }
        if (child && !child->isRunning()) child.reset();
        return child;
    }

    std::optional<WaitingSandbox> waiting(int waitMs) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return ready_ || closing_; });
        if (!ready_) return std::nullopt;
        return WaitingSandbox{ready_->processGroup(), ready_->folder()};
    }

  private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto idleLimit = std::chrono::minutes(5);
    static constexpr auto settleTime = std::chrono::milliseconds(250);

    void close() {
        std::unique_ptr<core::StartedChild> child;
        {
            std::unique_lock lock(mutex_);
            closing_ = true;
            child = std::move(ready_);
            changed_.notify_all();
            // A sandbox being started or stopped meanwhile is finished by
            // the thread before the process goes, not left half made.
            changed_.wait_for(lock, std::chrono::seconds(5), [this] { return !busy_; });
        }
    }

    static std::unique_ptr<core::StartedChild> start() {
        const QString launcher = launcherPath();
        if (launcher.isEmpty()) return nullptr;
        core::ChildProcessRequest request;
        request.program = launcher;
        request.arguments = [&](const QString &folder) { return QStringList{folder + u'/' + jobFileName}; };
        request.environment = [](const QString &) { return defaultChildEnvironment(); };
        request.sandbox = sandboxFor(launcher);
        request.outputFileName = outputFileName;
        return core::startChildProcess(request);
    }

    void loop() {
        std::unique_lock lock(mutex_);
        while (!closing_) {
            std::unique_ptr<core::StartedChild> dropped;
            if (ready_ && (Clock::now() - readySince_ > idleLimit || (wanted_ && !ready_->isRunning())))
                dropped = std::move(ready_);
            if (dropped) {
                busy_ = true;
                lock.unlock();
                dropped.reset();
                lock.lock();
                busy_ = false;
                changed_.notify_all();
                continue;
            }
            if (wanted_ && !ready_ && Clock::now() < startAfter_) {
                changed_.wait_until(lock, startAfter_);
                continue;
            }
            if (wanted_ && !ready_) {
                wanted_ = false;
                busy_ = true;
                lock.unlock();
                std::unique_ptr<core::StartedChild> child = start();
                lock.lock();
                if (closing_) {
                    lock.unlock();
                    child.reset();
                    lock.lock();
                }
                busy_ = false;
                ready_ = std::move(child);
                readySince_ = Clock::now();
                changed_.notify_all();
                continue;
            }
            wanted_ = false;
            if (ready_)
                changed_.wait_until(lock, readySince_ + idleLimit);
            else
                changed_.wait(lock);
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::unique_ptr<core::StartedChild> ready_;
    Clock::time_point readySince_;
    Clock::time_point startAfter_;
    bool wanted_ = false;
    bool closing_ = false;
    bool thread_ = false;
    bool busy_ = false; // starting or stopping a sandbox outside the lock
};

} // namespace

QStringList defaultChildEnvironment() {
    return {QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("TESSARON_CONVERTER_WORKERS=2")};
}

bool monitoredProcessesSandboxed() {
    return core::sandboxWorks();
}

void prestartMonitoredProcess() {
    if (core::sandboxWorks()) SandboxReserve::instance().refill(false);
}

std::optional<WaitingSandbox> waitingSandbox(int waitMs) {
    return SandboxReserve::instance().waiting(waitMs);
}

MonitoredResult runMonitoredProcess(const MonitoredProcess &process) {
    // Inside the sandbox a program that cannot start would look like one
    // that failed; tell them apart before the launch.
    const QFileInfo program(process.program);
    if (!program.isAbsolute() || !program.isFile() || !program.isExecutable())
        throw Error(QStringLiteral("process"), ENOENT, QStringLiteral("cannot start %1").arg(process.program));
    const bool sandbox = core::sandboxWorks();
    const QStringList environment = process.environment.value_or(defaultChildEnvironment());
    core::ChildProcessRequest request;
    request.program = process.program;
    request.arguments = [&](const QString &folder) {
        return process.arguments ? process.arguments(folder) : QStringList();
    };
    request.environment = [&](const QString &) { return environment; };
    request.sandbox = sandboxFor(process.program);
    request.inputFiles = process.inputFiles;
    request.outputFileName = outputFileName;
    request.timeoutMs = static_cast<int>(std::clamp(std::ceil(process.timeoutSeconds * 1000), 0.0, 86'400'000.0));
    request.memoryCeilingBytes = process.memoryLimit;
    request.outputLimitBytes = process.outputLimit;
    request.pollIntervalMs = 20;
    request.terminationGraceMs = 50;
    request.isCancelled = process.isCancelled;

    // A waiting sandbox takes the job; without one this run starts its own.
    // Either way the next run finds one waiting.
    std::unique_ptr<core::StartedChild> waiting;
    if (sandbox && !process.inputFiles.contains(jobFileName) && coveredByShared(process.program))
        waiting = SandboxReserve::instance().take();
    struct Refill {
        bool sandbox;
        ~Refill() {
            if (sandbox) SandboxReserve::instance().refill(true);
        }
    } refill{sandbox};
    core::ChildProcessResult result;
    if (waiting) {
        const QString folder = waiting->folder();
        const QStringList own = process.arguments ? process.arguments(folder) : QStringList();
        request.inputFiles.insert(jobFileName, launcherJob(QStringList{process.program} + own, environment));
        result = core::runStartedChildProcess(std::move(waiting), request);
    } else {
        result = core::runChildProcess(request);
    }
    using Status = core::ChildProcessResult::Status;
    // A run cancelled as its child ended is still cancelled: its result is
    // no longer wanted.
    if ((result.status == Status::Exited || result.status == Status::Signaled) && process.isCancelled &&
        process.isCancelled())
        throw OperationCancelled();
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
