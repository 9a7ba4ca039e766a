#include "core/child_process.h"
#include "core/leaf_pool.h"

#include "core/files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <linux/keyctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

namespace tessaron::core {
namespace {

using Status = ChildProcessResult::Status;

// A plain name inside the hand-over folder: no path, no hidden or dot name.
bool isPlainFileName(const QString &name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.')) &&
           !name.contains(QChar(0));
}

bool writeInput(const QString &path, const QByteArray &data) {
    int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const char *p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        p += n;
        left -= n;
    }
    return ::close(fd) == 0;
}

// Resident memory of every process in the group, in bytes.
qint64 groupResidentBytes(pid_t group) {
    static const long pageSize = ::sysconf(_SC_PAGESIZE);
    qint64 total = 0;
    DIR *proc = ::opendir("/proc");
    if (!proc) return 0;
    while (dirent *entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        char path[300];
        std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char buffer[1024];
        ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
        ::close(fd);
        if (n <= 0) continue;
        buffer[n] = 0;
        // Fields after the command name, which may hold spaces and parentheses.
        const char *tail = std::strrchr(buffer, ')');
        if (!tail) continue;
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (std::sscanf(tail + 2, "%c %ld %ld", &state, &ppid, &pgrp) != 3 || pgrp != group) continue;
        // rss is field 24; count from field 3 (state).
        const char *p = tail + 2;
        for (int field = 3; field < 24 && p; ++field) {
            p = std::strchr(p, ' ');
            if (p) ++p;
        }
        if (p) total += std::atoll(p) * pageSize;
    }
    ::closedir(proc);
    return total;
}

// Reads a small /proc file whole; false when it is gone.
bool readProcFile(const char *path, char *buffer, size_t size, ssize_t &length) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    length = ::read(fd, buffer, size - 1);
    ::close(fd);
    if (length < 0) return false;
    buffer[length] = 0;
    return true;
}

// Resident memory of the process and everything under it, walking down each
// thread's list of children: a handful of reads, where a scan of /proc reads
// one file per process on the machine.
qint64 treeResidentBytes(pid_t root) {
    static const long pageSize = ::sysconf(_SC_PAGESIZE);
    qint64 total = 0;
    std::vector<long> pending{root};
    for (size_t visited = 0; !pending.empty() && visited < 4096; ++visited) {
        const long pid = pending.back();
        pending.pop_back();
        char path[96];
        char buffer[4096];
        ssize_t length = 0;
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        if (!readProcFile(path, buffer, sizeof buffer, length)) continue;
        // rss is field 24; count from field 3 (state), after the command name.
        const char *p = std::strrchr(buffer, ')');
        for (int field = 2; field < 24 && p; ++field) {
            p = std::strchr(p, ' ');
            if (p) ++p;
        }
        if (p) total += std::atoll(p) * pageSize;
        std::snprintf(path, sizeof path, "/proc/%ld/task", pid);
        DIR *tasks = ::opendir(path);
        if (!tasks) continue;
        while (dirent *task = ::readdir(tasks)) {
            if (task->d_name[0] < '0' || task->d_name[0] > '9') continue;
            char childrenPath[300];
            std::snprintf(childrenPath, sizeof childrenPath, "/proc/%ld/task/%s/children", pid, task->d_name);
            if (!readProcFile(childrenPath, buffer, sizeof buffer, length)) continue;
            char *cursor = buffer;
            while (*cursor) {
                char *end = nullptr;
                const long child = std::strtol(cursor, &end, 10);
                if (end == cursor) break;
                if (child > 0) pending.push_back(child);
                cursor = end;
            }
        }
        ::closedir(tasks);
    }
    return total;
}

std::vector<QByteArray> toBytes(const QStringList &list) {
    std::vector<QByteArray> out;
    out.reserve(list.size());
    for (const auto &s : list) out.push_back(s.toLocal8Bit());
    return out;
}

std::vector<char *> toPointers(std::vector<QByteArray> &bytes) {
    std::vector<char *> out;
    for (auto &b : bytes) out.push_back(b.data());
    out.push_back(nullptr);
    return out;
}

void sleepMs(int ms) {
    struct timespec ts {
        ms / 1000, (ms % 1000) * 1000000L
    };
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Sleeps up to `ms`, but wakes as soon as the child ends when its process
// descriptor is at hand, so a short child is not kept a whole interval.
void waitForExit(int pidfd, int ms) {
    if (pidfd < 0) return sleepMs(ms);
    struct pollfd watch {
        pidfd, POLLIN, 0
    };
    while (::poll(&watch, 1, ms) < 0 && errno == EINTR) {
    }
}

} // namespace

QStringList minimalChildEnvironment(const QString &folder) {
    return {QStringLiteral("PATH=/usr/local/bin:/usr/bin:/bin"), QStringLiteral("LANG=C.UTF-8"),
            QStringLiteral("HOME=") + folder, QStringLiteral("TMPDIR=") + folder};
}

namespace {

// A running child as the watch sees it.
struct Spawned {
    pid_t pid = -1;
    int pidfd = -1;
    int outputFd = -1; // the parent's own descriptor of the output file
    int inputFd = -1;  // write end of the hand-over pipe; -1 without one
};

bool writeInputs(const ChildProcessRequest &request, const QString &folderPath, ChildProcessResult &result) {
    for (auto it = request.inputFiles.cbegin(); it != request.inputFiles.cend(); ++it) {
        if (!writeInput(folderPath + QLatin1Char('/') + it.key(), it.value())) {
            result.message = QStringLiteral("cannot write input %1").arg(it.key());
            return false;
        }
    }
    return true;
}

// Every name the request gives stays inside the folder.
bool namesArePlain(const QStringList &names, ChildProcessResult &result) {
    for (const QString &name : names) {
        if (!isPlainFileName(name)) {
            result.message = QStringLiteral("invalid file name %1").arg(name);
            return false;
        }
    }
    return true;
}

constexpr const char *legacyPrefix = ".tessaron-child-";

// A run folder's name starts with the process id of its maker.
bool makerIsGone(const char *name) {
    char *end = nullptr;
    const long pid = std::strtol(name, &end, 10);
    if (end == name || *end != '-' || pid <= 0) return false;
    return pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

std::optional<QString> makeFolder(ChildProcessResult &result) {
    sweepStaleChildFoldersOnce();
    const QString root = childFoldersRoot();
    if (root.isEmpty()) {
        result.message = QStringLiteral("cannot create a private folder for the child");
        return std::nullopt;
    }
    QByteArray pattern = QFile::encodeName(root + QStringLiteral("/%1-XXXXXX").arg(::getpid()));
    if (!::mkdtemp(pattern.data())) {
        result.message =
            QStringLiteral("cannot create temporary folder: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    ::chmod(pattern.constData(), 0700);
    return QFile::decodeName(pattern);
}

void removeFolder(const QString &folder, ChildProcessResult &result) {
    // The child may have left folders without rights; what still cannot go is reported.
    if (!removeTree(folder, &result.leftBehind)) {
        if (!result.message.isEmpty()) result.message += QStringLiteral("; ");
        result.message += QStringLiteral("could not remove %1").arg(result.leftBehind.join(QStringLiteral(", ")));
    }
}

// A session keyring is part of a thread's credentials, which a child
// inherits. A thread that starts sandboxed children first joins a new,
// empty one of its own, so that no key of the desktop's session reaches
// them; the application's other threads keep theirs. The child is started
// from the thread that watches it (bubblewrap ends with that thread), so
// the thread keeps the empty keyring; nothing can be put into it, since the
// children's filter refuses every keyring call. Where the join fails (the
// user's key quota is full, keyrings are off), no sandboxed child starts
// from this thread: it would get the desktop's keyring.
bool leaveTheSessionKeyring() {
    thread_local bool left = false;
    if (!left) left = ::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) >= 0;
    return left;
}

// Where sandboxed children's bubblewrap finds the system call filter.
constexpr int sandboxFilterDescriptor = 3;

// A fresh file holding the filter, read from its start, with a number above
// the standard descriptors and the one it is moved to; -1 on failure.
int filterDescriptor(const QByteArray &filter) {
    const int memory = ::memfd_create("tessaron-syscall-filter", MFD_CLOEXEC);
    if (memory < 0) return -1;
    qsizetype written = 0;
    while (written < filter.size()) {
        const ssize_t n = ::write(memory, filter.constData() + written, size_t(filter.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(memory);
            return -1;
        }
        written += n;
    }
    const int moved = ::lseek(memory, 0, SEEK_SET) == 0 ? ::fcntl(memory, F_DUPFD_CLOEXEC, 10) : -1;
    const int saved = errno;
    ::close(memory);
    errno = saved;
    return moved;
}

// What a starting child does before it becomes the program; filled by the
// parent, read (and `failure` written) by the child in the parent's memory.
struct ChildStart {
    const char *program = nullptr;
    char *const *argv = nullptr;
    char *const *envp = nullptr;
    const char *folder = nullptr;
    int descriptors[4] = {-1, -1, -1, -1}; // become 0, 1, 2 and 3; -1: none
    int closeFrom = 3;
    pid_t parent = -1;
    int failure = 0; // errno of the step that failed
};

// Runs in the child on a stack of its own while the parent waits; only
// system calls, nothing that takes a lock or allocates.
__attribute__((no_sanitize_address)) int becomeChild(void *argument) {
    auto *start = static_cast<ChildStart *>(argument);
    const auto fail = [start] {
        start->failure = errno != 0 ? errno : EINVAL;
        ::_exit(127);
    };
    // The parent's handlers mean nothing here; the signals we send end the child.
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0) continue;
        const bool sent = signal == SIGPIPE || signal == SIGTERM || signal == SIGINT;
        if (current.sa_handler == SIG_DFL || (current.sa_handler == SIG_IGN && !sent)) continue;
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        ::sigaction(signal, &byDefault, nullptr);
    }
    if (::setpgid(0, 0) != 0) fail();
    // Killed when the thread that started it ends, the application with it
    // (also by SIGKILL); a parent already gone is caught by the check after.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != start->parent) fail();
    for (int target = 0; target < 4; ++target) {
        const int source = start->descriptors[target];
        if (source < 0) continue;
        if (source == target ? ::fcntl(source, F_SETFD, 0) != 0 : ::dup2(source, target) != target) fail();
    }
    if (::syscall(SYS_close_range, unsigned(start->closeFrom), ~0U, 0) != 0) {
        struct rlimit open {};
        const int top = ::getrlimit(RLIMIT_NOFILE, &open) == 0 && open.rlim_cur < 65536 ? int(open.rlim_cur) : 65536;
        for (int fd = start->closeFrom; fd < top; ++fd) ::close(fd);
    }
    if (::chdir(start->folder) != 0) fail();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(start->program, start->argv, start->envp);
    fail();
    return 127;
}

// Starts the child; 0, or the errno of what failed (the child then reaped).
int startChild(ChildStart &start, pid_t &pid) {
    constexpr size_t stackSize = 256 * 1024;
    void *stack = ::mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return errno;
    // No handler of ours may run in the child before it has reset them.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid = ::clone(becomeChild, static_cast<char *>(stack) + stackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int cloneError = pid < 0 ? errno : 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::munmap(stack, stackSize);
    if (cloneError != 0) return cloneError;
    if (start.failure != 0) {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        return start.failure;
    }
    return 0;
}

// Starts the request's program in the folder. With `inputPipe` its standard
// input is a pipe whose write end the parent keeps; otherwise /dev/null.
bool spawnChild(const ChildProcessRequest &request, const QString &folderPath, bool inputPipe, Spawned &spawned,
                ChildProcessResult &result) {
    const QString outputPath = folderPath + QLatin1Char('/') + request.outputFileName;
    const QStringList environment =
        request.environment ? request.environment(folderPath) : minimalChildEnvironment(folderPath);
    QStringList arguments =
        QStringList{request.program} + (request.arguments ? request.arguments(folderPath) : QStringList{});
    QString program = request.program;
    const bool sandboxed = request.sandbox && sandboxWorks();
    // The filter reaches bubblewrap as descriptor 3, from a file of its own
    // for each child (bubblewrap reads it from wherever the last left it).
    int filterFd = -1;
    if (sandboxed) {
        program = sandboxProgram();
        const QByteArray filter = sandboxSyscallFilter();
        if (filter.isEmpty()) {
            result.message = QStringLiteral("cannot build the system call filter of the sandbox");
            return false;
        }
        filterFd = filterDescriptor(filter);
        if (filterFd < 0) {
            result.message = QStringLiteral("cannot prepare the system call filter: %1")
                                 .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        arguments = QStringList{program} +
                    sandboxArguments(folderPath, environment, *request.sandbox, sandboxFilterDescriptor) + arguments;
    }
    auto argBytes = toBytes(arguments);
    auto envBytes = toBytes(environment);
    auto argv = toPointers(argBytes);
    auto envp = toPointers(envBytes);
    const QByteArray programBytes = QFile::encodeName(program);
    const QByteArray folderBytes = QFile::encodeName(folderPath);
    const QByteArray outputBytes = QFile::encodeName(outputPath);

    int outputFd = ::open(outputBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int pipeFds[2] = {-1, -1};
    if (outputFd < 0 || nullFd < 0 || (inputPipe && ::pipe2(pipeFds, O_CLOEXEC) != 0)) {
        result.message = QStringLiteral("cannot prepare child: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        for (int fd : {outputFd, nullFd, pipeFds[0], pipeFds[1], filterFd})
            if (fd >= 0) ::close(fd);
        return false;
    }

    // Started in the parent's memory rather than forked: the application is
    // large and nothing is copied; the child gets a new process group, the
    // default handling of the signals we send, only the descriptors it is
    // given, and dies with the thread that watches it. A failed change of
    // folder or exec comes back as the start's error.
    ChildStart start;
    start.program = programBytes.constData();
    start.argv = argv.data();
    start.envp = envp.data();
    start.folder = folderBytes.constData();
    start.descriptors[0] = inputPipe ? pipeFds[0] : nullFd;
    start.descriptors[1] = outputFd;
    start.descriptors[2] = nullFd;
    start.descriptors[3] = filterFd;
    start.closeFrom = filterFd >= 0 ? sandboxFilterDescriptor + 1 : 3;
    start.parent = ::getpid();
    pid_t pid = -1;
    if (sandboxed && !leaveTheSessionKeyring()) {
        result.message = QStringLiteral("cannot join an empty session keyring: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)));
        for (int fd : {outputFd, nullFd, pipeFds[0], pipeFds[1], filterFd})
            if (fd >= 0) ::close(fd);
        return false;
    }
    const int spawnError = startChild(start, pid);
    if (filterFd >= 0) ::close(filterFd);
    ::close(nullFd);
    if (pipeFds[0] >= 0) ::close(pipeFds[0]);
    if (spawnError != 0) {
        ::close(outputFd);
        if (pipeFds[1] >= 0) ::close(pipeFds[1]);
        result.status = Status::LaunchFailed;
        result.message = QStringLiteral("cannot start %1: %2")
                             .arg(request.program, QString::fromLocal8Bit(std::strerror(spawnError)));
        return false;
    }

    ::setpgid(pid, pid); // also from the parent, so the group exists before we signal it
    spawned.pid = pid;
    spawned.pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    spawned.outputFd = outputFd;
    spawned.inputFd = pipeFds[1];
    return true;
}

// Watches the child until it ends or must stop, then reads back its output.
void watchChild(const ChildProcessRequest &request, const QString &folderPath, Spawned &spawned,
                const QElapsedTimer &clock, ChildProcessResult &result) {
    const PoolWait lent; // a helper program may run for minutes
    const pid_t pid = spawned.pid;
    const QString outputPath = folderPath + QLatin1Char('/') + request.outputFileName;
    int waitStatus = 0;
    bool reaped = false;
    auto reap = [&](int flags) {
        if (reaped) return true;
        pid_t r;
        do {
            r = ::waitpid(pid, &waitStatus, flags);
        } while (r < 0 && errno == EINTR);
        if (r == pid) reaped = true;
        return reaped;
    };

    auto terminateGroup = [&](Status why) {
        result.status = why;
        ::kill(-pid, SIGTERM);
        QElapsedTimer grace;
        grace.start();
        while (!reap(WNOHANG) && grace.elapsed() < request.terminationGraceMs) sleepMs(10);
        ::kill(-pid, SIGKILL);
        reap(0);
    };

    bool stopped = false;
    int polls = 0;
    while (!reap(WNOHANG)) {
        if (request.isCancelled && request.isCancelled()) {
            terminateGroup(Status::Cancelled);
            stopped = true;
            break;
        }
        if (clock.elapsed() > request.timeoutMs) {
            terminateGroup(Status::TimedOut);
            stopped = true;
            break;
        }
        struct stat st {};
        if (::fstat(spawned.outputFd, &st) == 0 && st.st_size > request.outputLimitBytes) {
            terminateGroup(Status::OutputLimit);
            stopped = true;
            break;
        }
        if (request.memoryCeilingBytes > 0) {
            // The walk down the tree is cheap; a process that left it (an
            // orphan handed to init) but not the group is seen by the full
            // scan every tenth time.
            const qint64 used =
                ++polls % 10 == 0 ? std::max(groupResidentBytes(pid), treeResidentBytes(pid)) : treeResidentBytes(pid);
            result.peakMemoryBytes = std::max(result.peakMemoryBytes, used);
            if (used > request.memoryCeilingBytes) {
                terminateGroup(Status::MemoryLimit);
                stopped = true;
                break;
            }
        }
        waitForExit(spawned.pidfd, request.pollIntervalMs);
    }
    // Whatever the child left behind in its group goes with it.
    ::kill(-pid, SIGKILL);
    for (int *fd : {&spawned.outputFd, &spawned.pidfd, &spawned.inputFd}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    result.elapsedMs = clock.elapsed();

    if (stopped) {
        result.message = QStringLiteral("child stopped");
        return;
    }
    if (WIFSIGNALED(waitStatus)) {
        result.status = Status::Signaled;
        result.signal = WTERMSIG(waitStatus);
        result.message = QStringLiteral("child died of signal %1").arg(result.signal);
        return;
    }
    result.status = Status::Exited;
    result.exitCode = WEXITSTATUS(waitStatus);
    try {
        result.output = readFileLimited(outputPath, request.outputLimitBytes);
        for (const QString &name : request.readBackFiles) {
            const QString path = folderPath + QLatin1Char('/') + name;
            if (!QFile::exists(path) && !isSymbolicLink(path)) continue;
            result.files.insert(name, readFileLimited(path, request.outputLimitBytes));
        }
    } catch (const FileError &error) {
        result.status = error.code() == FileError::TooLarge ? Status::OutputLimit : Status::LaunchFailed;
        result.output.clear();
        result.files.clear();
        result.message = error.message();
    }
}

void runInFolder(const ChildProcessRequest &request, const QString &folderPath, const QElapsedTimer &clock,
                 ChildProcessResult &result) {
    if (!writeInputs(request, folderPath, result)) return;
    Spawned spawned;
    if (!spawnChild(request, folderPath, false, spawned, result)) {
        result.elapsedMs = clock.elapsed();
        return;
    }
    watchChild(request, folderPath, spawned, clock, result);
}

} // namespace

ChildProcessResult runChildProcess(const ChildProcessRequest &request) {
    ChildProcessResult result;
    QElapsedTimer clock;
    clock.start();
    if (!namesArePlain(QStringList(request.inputFiles.keys()) << request.outputFileName << request.readBackFiles,
                       result))
        return result;
    const std::optional<QString> folder = makeFolder(result);
    if (!folder) return result;
    runInFolder(request, *folder, clock, result);
    removeFolder(*folder, result);
    return result;
}

StartedChild::~StartedChild() {
    if (pid_ > 0 && !reaped_) {
        ::kill(-pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    for (int fd : {pidfd_, outputFd_, inputFd_})
        if (fd >= 0) ::close(fd);
    if (!folder_.isEmpty()) removeTree(folder_);
}

bool StartedChild::isRunning() {
    if (reaped_ || pid_ <= 0) return false;
    pid_t r;
    do {
        r = ::waitpid(pid_, nullptr, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid_) {
        reaped_ = true;
        ::kill(-pid_, SIGKILL); // anything it left in its group
        return false;
    }
    struct stat st {};
    return ::lstat(QFile::encodeName(folder_).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::unique_ptr<StartedChild> startChildProcess(const ChildProcessRequest &request, QString *error) {
    ChildProcessResult result;
    std::unique_ptr<StartedChild> child;
    if (namesArePlain({request.outputFileName}, result)) {
        if (const std::optional<QString> folder = makeFolder(result)) {
            Spawned spawned;
            if (spawnChild(request, *folder, true, spawned, result)) {
                child.reset(new StartedChild);
                child->folder_ = *folder;
                child->outputFileName_ = request.outputFileName;
                child->pid_ = spawned.pid;
                child->pidfd_ = spawned.pidfd;
                child->outputFd_ = spawned.outputFd;
                child->inputFd_ = spawned.inputFd;
            } else {
                removeTree(*folder);
            }
        }
    }
    if (!child && error) *error = result.message;
    return child;
}

ChildProcessResult runStartedChildProcess(std::unique_ptr<StartedChild> child, const ChildProcessRequest &request) {
    ChildProcessResult result;
    QElapsedTimer clock;
    clock.start();
    if (!child || !child->isRunning()) {
        result.message = QStringLiteral("the started child is gone");
        return result;
    }
    if (!namesArePlain(QStringList(request.inputFiles.keys()) << request.readBackFiles, result) ||
        !writeInputs(request, child->folder_, result))
        return result; // the child goes with its folder
    // Closing its standard input is the go.
    ::close(child->inputFd_);
    child->inputFd_ = -1;
    Spawned spawned{child->pid_, child->pidfd_, child->outputFd_, -1};
    child->pidfd_ = child->outputFd_ = -1;
    child->reaped_ = true; // the watch waits for it from here on
    ChildProcessRequest watched = request;
    watched.outputFileName = child->outputFileName_;
    watchChild(watched, child->folder_, spawned, clock, result);
    removeFolder(child->folder_, result);
    child->folder_.clear();
    return result;
}

QString childFoldersRoot() {
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime) || !QFileInfo(runtime).isDir())
        runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) return {};
    const QString root = QDir::cleanPath(runtime) + QStringLiteral("/tessaron-children");
    try {
        ensurePrivateDirectory(root);
    } catch (const FileError &) {
        return {};
    }
    return root;
}

void sweepStaleChildFoldersOnce() {
    static std::once_flag once;
    std::call_once(once, [] { sweepStaleChildFolders(); });
}

void sweepStaleChildFolders() {
    const QString root = childFoldersRoot();
    if (!root.isEmpty()) {
        const QDir folder(root);
        for (const QString &name :
             folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            if (makerIsGone(QFile::encodeName(name).constData())) removeTree(folder.filePath(name));
    }
    // Earlier versions made them in the shared temporary folder; only this
    // user's, and only those nothing touched for an hour.
    const QDir shared(QDir::tempPath());
    const QByteArray sharedPath = QFile::encodeName(shared.path());
    const int sharedFd = ::open(sharedPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sharedFd < 0) return;
    const time_t cutoff = ::time(nullptr) - 3600;
    for (const QString &name : shared.entryList({QString::fromLatin1(legacyPrefix) + u'*'},
                                                QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot)) {
        struct stat st {};
        if (::fstatat(sharedFd, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && st.st_mtime < cutoff) removeTree(shared.filePath(name));
    }
    ::close(sharedFd);
}

} // namespace tessaron::core
