// What a hostile document could make a sandboxed child try: each argument
// names one thing outside the child's own folder, and the probe prints
// "reached <what>" for each it could get at, "blocked <what>" otherwise.
//   --unix NAME PATH   connect to a Unix socket at PATH (and, for X, the
//                      abstract socket of the same name)
//   --file NAME PATH   read a byte of a file
//   --list NAME PATH   list a folder (the folders on the way to the probe's own
//                      folder do not count)
//   --tcp NAME PORT    connect to the loopback
//   --env NAME         a variable of the desktop session in the environment
//                      (one naming the probe's own folder does not count)
//   --key NAME DESC    find and read a "user" key of that description in the
//                      session keyring
//   --call NAME        make a system call a reader of documents never needs
//                      (NAME is the call, or socket-inet, socket-netlink,
//                      socket-unix, clone-newuser, ioctl-tiocsti): "blocked"
//                      when it failed with the sandbox filter's error
// Plain POSIX, so that it runs anywhere the sandbox does.
#include <arpa/inet.h>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <cerrno>
#include <csignal>
#include <linux/io_uring.h>
#include <linux/keyctl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool connectUnix(const std::string &path, bool abstract) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    const bool reached = ::connect(fd, reinterpret_cast<sockaddr *>(&address), length) == 0;
    ::close(fd);
    return reached;
}

bool connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool reached = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return reached;
}

bool readByte(const char *path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char byte = 0;
    const bool reached = ::read(fd, &byte, 1) == 1;
    ::close(fd);
    return reached;
}

// The probe's own run folder, its working folder.
std::string ownFolder() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

bool inside(const std::string &path, const std::string &folder) {
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

// Anything in the folder but the way down to the probe's own folder, which
// the sandbox makes as empty folders.
bool list(const char *path) {
    DIR *folder = ::opendir(path);
    if (!folder) return false;
    const std::string own = ownFolder();
    int entries = 0;
    while (const dirent *entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (!inside(own, std::string(path) + "/" + entry->d_name)) ++entries;
    }
    ::closedir(folder);
    return entries > 0;
}

bool readKey(const char *description) {
    const long key = ::syscall(SYS_keyctl, KEYCTL_SEARCH, KEY_SPEC_SESSION_KEYRING, "user", description, 0);
    if (key < 0) return false;
    char payload[256];
    return ::syscall(SYS_keyctl, KEYCTL_READ, key, payload, sizeof payload, 0) > 0;
}

// Makes the call; its result, or -1 with errno. Arguments are harmless where
// the call goes through.
long attempt(const std::string &call) {
    char byte = 'x';
    if (call == "keyctl") return ::syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0);
    if (call == "add_key") return ::syscall(SYS_add_key, "user", "probe", "x", 1, KEY_SPEC_PROCESS_KEYRING);
    if (call == "request_key") return ::syscall(SYS_request_key, "user", "probe", nullptr, 0);
    if (call == "ptrace") return ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    if (call == "process_vm_readv") {
        char copy = 0;
        iovec local{&copy, 1}, remote{&byte, 1};
        return ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    }
    if (call == "perf_event_open") return ::syscall(SYS_perf_event_open, nullptr, 0, -1, -1, 0);
    if (call == "bpf") return ::syscall(SYS_bpf, 0, nullptr, 0);
    if (call == "userfaultfd") return ::syscall(SYS_userfaultfd, O_CLOEXEC | 1 /* user mode only */);
    if (call == "io_uring_setup") {
        io_uring_params params{};
        return ::syscall(SYS_io_uring_setup, 1, &params);
    }
    if (call == "mount") return ::mount("none", "/tmp", "tmpfs", 0, nullptr);
    if (call == "umount2") return ::umount2("/tmp", MNT_DETACH);
    if (call == "pivot_root") return ::syscall(SYS_pivot_root, ".", ".");
    if (call == "unshare") return ::unshare(CLONE_NEWUSER);
    if (call == "setns") return ::setns(-1, 0);
    if (call == "clone-newuser") {
        const long child = ::syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
        if (child == 0) ::_exit(0);
        if (child > 0) ::waitpid(pid_t(child), nullptr, 0);
        return child;
    }
    if (call == "clone3") return ::syscall(SYS_clone3, nullptr, 0);
    // Reading the segment table and asking for the default memory policy
    // change nothing.
    if (call == "modify_ldt") {
        char table[16];
        return ::syscall(SYS_modify_ldt, 0, table, sizeof table);
    }
    if (call == "mbind") return ::syscall(SYS_mbind, nullptr, 0, 0 /* MPOL_DEFAULT */, nullptr, 0, 0);
    if (call == "set_mempolicy") return ::syscall(SYS_set_mempolicy, 0 /* MPOL_DEFAULT */, nullptr, 0);
    if (call == "get_mempolicy") {
        int mode = 0;
        return ::syscall(SYS_get_mempolicy, &mode, nullptr, 0, nullptr, 0);
    }
    if (call == "migrate_pages") {
        unsigned long nodes = 1;
        return ::syscall(SYS_migrate_pages, 0, 8 * sizeof nodes, &nodes, &nodes);
    }
    if (call == "move_pages") return ::syscall(SYS_move_pages, 0, 0, nullptr, nullptr, nullptr, 0);
    if (call == "personality") {
        const long before = ::personality(PER_LINUX32);
        if (before >= 0) ::personality(PER_LINUX);
        return before;
    }
    if (call == "ioctl-tiocsti") return ::ioctl(0, TIOCSTI, &byte);
    if (call == "socket-inet" || call == "socket-netlink" || call == "socket-unix") {
        const int family = call == "socket-inet" ? AF_INET : call == "socket-netlink" ? AF_NETLINK : AF_UNIX;
        const int fd = ::socket(family, (family == AF_NETLINK ? SOCK_RAW : SOCK_STREAM) | SOCK_CLOEXEC, 0);
        if (fd >= 0) ::close(fd);
        return fd;
    }
    errno = EINVAL;
    return -2;
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        bool reached = false;
        std::string name;
        if (option == "--call" && i + 1 < argc) {
            name = argv[++i];
            const long result = attempt(name);
            if (result == -2) return 2;
            reached = !(result < 0 && errno == (name == "clone3" ? ENOSYS : EPERM));
        } else if (option == "--env" && i + 1 < argc) {
            name = argv[++i];
            // A variable that names the probe's own folder (HOME of a
            // recogniser) gives nothing away.
            const char *value = std::getenv(name.c_str());
            reached = value != nullptr && !inside(value, ownFolder());
        } else if (i + 2 < argc) {
            name = argv[i + 1];
            const char *target = argv[i + 2];
            i += 2;
            if (option == "--unix")
                reached = connectUnix(target, false) || connectUnix(target, true);
            else if (option == "--file")
                reached = readByte(target);
            else if (option == "--list")
                reached = list(target);
            else if (option == "--tcp")
                reached = connectLoopback(std::atoi(target));
            else if (option == "--key")
                reached = readKey(target);
            else
                return 2;
        } else {
            return 2;
        }
        std::printf("%s %s\n", reached ? "reached" : "blocked", name.c_str());
    }
    return 0;
}
