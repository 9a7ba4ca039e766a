#include "core/sandbox.h"

#include "core/child_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <seccomp.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <linux/sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/personality.h>
#include <unistd.h>

namespace tessaron::core {

namespace {

// Top-level folders that hold programs and libraries; on a merged /usr they
// are links into it and are made as the same links.
constexpr const char *systemFolders[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

// What of /etc programs read before and while they run: the dynamic loader's
// cache and configuration, the font configuration and the alternatives that
// some programs in /usr are links to. No account, network or key files.
constexpr const char *systemFiles[] = {"/etc/ld.so.cache",  "/etc/ld.so.conf", "/etc/ld.so.conf.d",    "/etc/fonts",
                                       "/etc/alternatives", "/etc/localtime",  "/var/cache/fontconfig"};

struct Probe {
    bool works = false;
    QString failure;
};

// Runs a trivial program in the sandbox; on failure runs it once more with
// bubblewrap's own error output captured, to say why.
Probe probe() {
    Probe result;
    if (!QFileInfo(sandboxProgram()).isExecutable()) {
        result.failure = QStringLiteral("%1 is not installed").arg(sandboxProgram());
        return result;
    }
    const QStringList environment{QStringLiteral("PATH=/usr/bin:/bin")};
    ChildProcessRequest request;
    request.program = sandboxProgram();
    request.arguments = [&](const QString &folder) {
        return sandboxArguments(folder, environment, {}) << QStringLiteral("/bin/true");
    };
    request.environment = [&](const QString &) { return environment; };
    request.timeoutMs = 10'000;
    const ChildProcessResult first = runChildProcess(request);
    if (first.succeeded()) {
        result.works = true;
        return result;
    }
    ChildProcessRequest told = request;
    told.program = QStringLiteral("/bin/sh");
    told.arguments = [&](const QString &folder) {
        return QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" 2>&1"), sandboxProgram()} +
                   sandboxArguments(folder, environment, {})
               << QStringLiteral("/bin/true");
    };
    const QString said = QString::fromLocal8Bit(runChildProcess(told).output).trimmed();
    result.failure = said.isEmpty() ? first.message : said;
    if (result.failure.isEmpty())
        result.failure = QStringLiteral("bubblewrap ended with status %1").arg(first.exitCode);
    return result;
}

const Probe &probed() {
    static std::once_flag once;
    static Probe result;
    std::call_once(once, [] {
        result = probe();
        // Said once, where someone who starts the application may read it.
        if (!result.works)
            std::fprintf(stderr, "Tessaron: documents are converted and read without a sandbox: %s\n",
                         qPrintable(result.failure));
    });
    return result;
}

// What a reader of documents never calls; each fails with EPERM.
constexpr const char *deniedCalls[] = {
    // The user's kernel keyrings.
    "keyctl", "add_key", "request_key",
    // Other processes' memory and execution, the kernel's counters and programs.
    "ptrace", "process_vm_readv", "process_vm_writev", "perf_event_open", "bpf", "userfaultfd", "kcmp",
    // The kernel's old segment tables and the placement of memory on NUMA
    // nodes: old ground for kernel exploits, never needed to read a file.
    "modify_ldt", "mbind", "set_mempolicy", "get_mempolicy", "migrate_pages", "move_pages",
    // io_uring works without system calls the filter could see (sockets among them).
    "io_uring_setup", "io_uring_enter", "io_uring_register",
    // Mounts, old and new, and namespaces.
    "mount", "umount", "umount2", "pivot_root", "chroot", "move_mount", "open_tree", "fsopen", "fsmount", "fsconfig",
    "fspick", "mount_setattr", "unshare", "setns",
    // The kernel itself.
    "init_module", "finit_module", "delete_module", "kexec_load", "kexec_file_load", "reboot", "swapon", "swapoff",
    "syslog", "acct", "quotactl", "uselib", "lookup_dcookie", "vm86", "vm86old"};

constexpr unsigned long namespaceFlags[] = {CLONE_NEWNS,  CLONE_NEWUSER, CLONE_NEWPID,   CLONE_NEWNET,
                                            CLONE_NEWUTS, CLONE_NEWIPC,  CLONE_NEWCGROUP};

QByteArray buildSyscallFilter() {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter) return {};
    bool built = true;
    const auto rule = [&](uint32_t action, const char *name, unsigned count, const scmp_arg_cmp *compare) {
        const int call = seccomp_syscall_resolve_name(name);
        if (call == __NR_SCMP_ERROR) return; // not a call of this architecture
        if (seccomp_rule_add_array(filter, action, call, count, compare) != 0) built = false;
    };
    const uint32_t refuse = SCMP_ACT_ERRNO(EPERM);
    for (const char *name : deniedCalls) rule(refuse, name, 0, nullptr);
    for (const unsigned long flag : namespaceFlags) {
        const scmp_arg_cmp creates = SCMP_A0(SCMP_CMP_MASKED_EQ, flag, flag);
        rule(refuse, "clone", 1, &creates);
    }
    rule(SCMP_ACT_ERRNO(ENOSYS), "clone3", 0, nullptr);
    const scmp_arg_cmp otherPersonality = SCMP_A0(SCMP_CMP_NE, PER_LINUX);
    rule(refuse, "personality", 1, &otherPersonality);
    for (const unsigned long request : {TIOCSTI, TIOCLINUX}) {
        const scmp_arg_cmp types = SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, request);
        rule(refuse, "ioctl", 1, &types);
    }
    const scmp_arg_cmp notLocal = SCMP_A0(SCMP_CMP_NE, AF_UNIX);
    rule(refuse, "socket", 1, &notLocal);
    QByteArray program;
    const int memory = built ? ::memfd_create("tessaron-syscall-filter", MFD_CLOEXEC) : -1;
    if (memory >= 0) {
        if (seccomp_export_bpf(filter, memory) == 0 && ::lseek(memory, 0, SEEK_SET) == 0) {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(memory, buffer, sizeof buffer)) > 0) program.append(buffer, n);
            if (n < 0) program.clear();
        }
        ::close(memory);
    }
    seccomp_release(filter);
    return program;
}

} // namespace

QByteArray sandboxSyscallFilter() {
    static std::once_flag once;
    static QByteArray program;
    std::call_once(once, [] { program = buildSyscallFilter(); });
    return program;
}

QString sandboxProgram() {
    return QStringLiteral("/usr/bin/bwrap");
}

QStringList sandboxArguments(const QString &folder, const QStringList &environment, const Sandbox &sandbox,
                             int filterDescriptor) {
    QStringList arguments{
        QStringLiteral("--unshare-all"), QStringLiteral("--new-session"), QStringLiteral("--die-with-parent"),
        QStringLiteral("--cap-drop"),    QStringLiteral("ALL"),           QStringLiteral("--clearenv")};
    for (const QString &entry : environment) {
        const qsizetype equals = entry.indexOf(u'=');
        if (equals <= 0) continue;
        arguments << QStringLiteral("--setenv") << entry.left(equals) << entry.mid(equals + 1);
    }
    arguments << QStringLiteral("--ro-bind") << QStringLiteral("/usr") << QStringLiteral("/usr");
    for (const char *path : systemFolders) {
        const QString name = QString::fromLatin1(path);
        struct stat st {};
        if (::lstat(path, &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t length = ::readlink(path, target, sizeof target - 1);
            if (length <= 0) continue;
            arguments << QStringLiteral("--symlink") << QFile::decodeName(QByteArray(target, length)) << name;
        } else if (S_ISDIR(st.st_mode)) {
            arguments << QStringLiteral("--ro-bind") << name << name;
        }
    }
    for (const char *path : systemFiles)
        arguments << QStringLiteral("--ro-bind-try") << QString::fromLatin1(path) << QString::fromLatin1(path);
    arguments << QStringLiteral("--proc") << QStringLiteral("/proc") << QStringLiteral("--dev")
              << QStringLiteral("/dev") << QStringLiteral("--tmpfs") << QStringLiteral("/tmp");
    // The kernel lists every key the user may view there, whatever keyring
    // the child is in: ids, types, descriptions and sizes, and the quotas.
    for (const char *listing : {"/proc/keys", "/proc/key-users"}) {
        if (::access(listing, F_OK) == 0) // absent where the kernel has no keyrings
            arguments << QStringLiteral("--ro-bind") << QStringLiteral("/dev/null") << QString::fromLatin1(listing);
    }
    // The program's own files, then the run folder; both may lie below /tmp.
    for (const QString &path : sandbox.readOnlyPaths) {
        const QString clean = QDir::cleanPath(path);
        if (!QDir::isAbsolutePath(clean)) continue;
        arguments << QStringLiteral("--ro-bind-try") << clean << clean;
        const QString canonical = QFileInfo(clean).canonicalFilePath();
        if (!canonical.isEmpty() && canonical != clean)
            arguments << QStringLiteral("--ro-bind-try") << canonical << canonical;
    }
    arguments << QStringLiteral("--bind") << folder << folder << QStringLiteral("--chdir") << folder;
    if (filterDescriptor >= 0) arguments << QStringLiteral("--seccomp") << QString::number(filterDescriptor);
    arguments << QStringLiteral("--");
    return arguments;
}

bool sandboxWorks() {
    return probed().works;
}

QString sandboxFailure() {
    return probed().works ? QString() : probed().failure;
}

} // namespace tessaron::core
