#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include "core/sandbox.h"

#include <functional>
#include <memory>
#include <optional>

namespace tessaron::core {

// One hand-over of work to a child program: a fresh 0700 folder in the
// user's private runtime folder,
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
    // Runs the program inside this sandbox where bubblewrap works here;
    // elsewhere without it (see sandboxFailure()).
    std::optional<Sandbox> sandbox;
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

// A child started before its work is known, so that the work does not wait
// for the program to come up: its folder exists, its standard output is
// already the output file, and its standard input is a pipe that stays open
// and empty until the work is handed over. Dropped unused, it is killed with
// its group and its folder removed.
class StartedChild {
  public:
    StartedChild(const StartedChild &) = delete;
    StartedChild &operator=(const StartedChild &) = delete;
    ~StartedChild();

    const QString &folder() const { return folder_; }
    qint64 processGroup() const { return pid_; }
    // False once the child has ended or its folder has gone.
    bool isRunning();

  private:
    StartedChild() = default;
    friend std::unique_ptr<StartedChild> startChildProcess(const ChildProcessRequest &, QString *);
    friend ChildProcessResult runStartedChildProcess(std::unique_ptr<StartedChild>, const ChildProcessRequest &);

    QString folder_;
    QString outputFileName_;
    int pid_ = -1;
    int pidfd_ = -1;
    int outputFd_ = -1;
    int inputFd_ = -1;
    bool reaped_ = false;
};

// Starts the request's program with its arguments and environment in a fresh
// folder, its standard input the hand-over pipe; nullptr (and `error`) when
// it cannot start. Only program, arguments, environment and outputFileName
// are read.
std::unique_ptr<StartedChild> startChildProcess(const ChildProcessRequest &request, QString *error = nullptr);

// Hands the work over: writes the request's input files into the child's
// folder, then closes its standard input, and from then on watches it as
// runChildProcess does (deadline, ceiling, limits and cancellation counted
// from now). The request's program, arguments, environment and output file
// name were those of the start.
ChildProcessResult runStartedChildProcess(std::unique_ptr<StartedChild> child, const ChildProcessRequest &request);

// The minimal environment children get: PATH and LANG fixed, HOME in the folder.
QStringList minimalChildEnvironment(const QString &folder);

// Where run folders are made: "tessaron-children", 0700, in the private
// runtime folder ($XDG_RUNTIME_DIR, else Qt's private fallback). Empty when
// it cannot be made private.
QString childFoldersRoot();

// Removes the run folders that processes no longer running left behind (a
// killed application), and those of earlier versions in the shared temporary
// folder.
void sweepStaleChildFolders();
// The same, at most once in a process: at the application's start, else at
// its first run folder (the shared temporary folder may hold thousands of
// entries, not to be listed again as the user's first child starts).
void sweepStaleChildFoldersOnce();

} // namespace tessaron::core
