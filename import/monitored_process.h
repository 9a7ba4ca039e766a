#pragma once

// One short-lived helper program (the document converter, a PDF worker)
// run as a watched child: inputs copied into a private 0700 folder, a fixed
// environment, standard output into a file of that folder, standard input
// and error on /dev/null, and polling every 20 ms for cancellation, the
// deadline and the memory ceiling; a child that must stop gets SIGTERM, then
// SIGKILL 50 ms later, and is always waited for. Where bubblewrap works the
// child runs in the core's sandbox (core/sandbox.h), which also binds the
// application's resources and executable folder read-only. A sandbox is
// kept waiting for the next run, so that run does not wait for bubblewrap
// to start.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tessaron {

struct MonitoredProcess {
    QString program; // absolute path
    // Receives the private folder, so that arguments can name input files.
    std::function<QStringList(const QString &folder)> arguments;
    QMap<QString, QByteArray> inputFiles; // plain names inside the folder
    qint64 memoryLimit = 0;               // bytes; 0: none
    double timeoutSeconds = 30;
    std::optional<QStringList> environment; // "NAME=value"; default: defaultEnvironment()
    qint64 outputLimit = 80'000'000;        // more output is NoteImportError::tooLarge
    std::function<bool()> isCancelled;
};

struct MonitoredResult {
    int status = 0; // exit status, or 128 + signal for a child that died of one
    QByteArray output;
};

// The whole environment both helper programs get: PATH and the converter's
// worker-thread cap.
QStringList defaultChildEnvironment();

// Blocks until the child has ended and its folder is gone. Throws
// OperationCancelled, LocalDocumentConverter::Failure::timeout,
// NoteImportError::tooLarge (memory or output above its limit), or Error with
// the launch failure. A non-zero status is the caller's to judge.
MonitoredResult runMonitoredProcess(const MonitoredProcess &process);

// Starts a sandbox for the next run if none waits (the import sheet does on
// opening; every sandboxed run does when it ends). Returns without waiting
// for it, once bubblewrap is known to work here.
void prestartMonitoredProcess();

// The sandbox waiting for the next run, if one waits or comes up within
// `waitMs`.
struct WaitingSandbox {
    qint64 processGroup = 0;
    QString folder; // the run folder, the only writable one inside
};
std::optional<WaitingSandbox> waitingSandbox(int waitMs = 0);

// False once bubblewrap could not start here and children run without it;
// the import sheet says so once.
bool monitoredProcessesSandboxed();

} // namespace tessaron
