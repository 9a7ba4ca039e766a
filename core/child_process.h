#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

namespace tessaron::core {

// One hand-over of work to a child program: a fresh 0700 temporary folder,
// inputs written 0600 into it, a fixed argument list and environment, standard
// output into a file of that folder, standard input and error on /dev/null,
// a deadline enforced by polling, an optional memory ceiling measured on the
// child's process group, termination of the whole group on cancellation,
// time-out or limit, the output read back under a size limit, and the folder
// removed on every path.
struct ChildProcessRequest {
    QString program; // absolute path of the executable
    // Both receive the temporary folder so that they can name files in it.
    std::function<QStringList(const QString &folder)> arguments;
    std::function<QStringList(const QString &folder)> environment; // "NAME=value"; empty when unset
    QMap<QString, QByteArray> inputFiles;                          // file name -> contents
    QStringList readBackFiles;                                     // further files to read back after a clean exit
    // Every file name above is a plain name inside the folder (no "/", not
    // hidden); any other makes the run fail before it starts.
    QString outputFileName = QStringLiteral("stdout.txt");
    int timeoutMs = 30000;
    qint64 memoryCeilingBytes = 0;              // 0: no ceiling
    qint64 outputLimitBytes = 16 * 1024 * 1024; // standard output and each read-back file
    int pollIntervalMs = 20;
    int terminationGraceMs = 1000;     // SIGTERM, then SIGKILL after this
    std::function<bool()> isCancelled; // polled; may be empty
};

struct ChildProcessResult {
    enum class Status {
        Exited,   // the child ended by itself; see exitCode
        Signaled, // the child died of a signal it was not sent by us
        TimedOut,
        Cancelled,
        MemoryLimit,
        OutputLimit,
        LaunchFailed, // folder, input or exec failed; see message
    };
    Status status = Status::LaunchFailed;
    int exitCode = -1;
    int signal = 0;
    QByteArray output;               // standard output (only after Exited)
    QMap<QString, QByteArray> files; // read-back files that existed (only after Exited)
    qint64 peakMemoryBytes = 0;
    qint64 elapsedMs = 0;
    QString message;        // what went wrong, for diagnostics
    QStringList leftBehind; // parts of the folder that could not be removed

    bool succeeded() const { return status == Status::Exited && exitCode == 0; }
};

// Blocks the calling thread until the child has ended and the folder is gone.
ChildProcessResult runChildProcess(const ChildProcessRequest &request);

// The minimal environment children get: PATH and LANG fixed, HOME in the folder.
QStringList minimalChildEnvironment(const QString &folder);

} // namespace tessaron::core
