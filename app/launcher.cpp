// The program a user starts. With a copy already running and a command line
// that copy takes (a plain start, an action, a page), it hands the line over
// and ends having loaded nothing but the C++ runtime: a desktop shortcut's
// command then costs a few milliseconds, not the loading of Qt. Anything else
// loads the application from lib/tessaron/ beside the program's folder and
// runs it with the same arguments.
#include "app/command_line_modes.h"
#include "platform/single_instance_address.h"
#include "platform/web_engine_process.h"
#include "shortcuts/command_line_flags.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <csignal>
#include <future>
#include <system_error>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <initializer_list>
#include <malloc.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

namespace instance = tessaron::platform::instance;
using Clock = std::chrono::steady_clock;

// A copy that has just taken the lock may not listen yet.
constexpr auto kReachTimeout = std::chrono::milliseconds(2000);
constexpr auto kRetryPause = std::chrono::milliseconds(50);

bool isSet(const char *name) {
    const char *value = std::getenv(name);
    return value && *value;
}

// A value in a D-Bus address: bytes other than these are written %XX, or a
// comma or semicolon in the folder's name would end the address there.
std::string escapedAddressValue(const std::string &value) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : value) {
        if (std::isalnum(c) || std::strchr("-_/.\\*", c)) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// With no session bus address, the D-Bus library looks for the user's bus in
// the runtime folder, then forks this process to ask dbus-launch for the
// display's bus (the first window's accessibility asks for the bus). Where
// neither is there, the address names the runtime folder's bus, where it
// would be: the asking fails at once, as it would have, without a fork of a
// process this size for a launcher that is missing. The programs it starts
// are told the same, and would have found no bus either.
void nameMissingSessionBus() {
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (isSet("DBUS_SESSION_BUS_ADDRESS") || !runtime || *runtime != '/') return;
    const std::string bus = std::string(runtime) + "/bus";
    if (::access(bus.c_str(), F_OK) == 0) return;
    const char *path = std::getenv("PATH");
    for (const char *p = path ? path : ""; *p;) {
        const char *end = std::strchr(p, ':');
        const std::string folder(p, end ? std::size_t(end - p) : std::strlen(p));
        if (!folder.empty() && ::access((folder + "/dbus-launch").c_str(), X_OK) == 0) return;
        if (!end) break;
        p = end + 1;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + escapedAddressValue(bus)).c_str(), 0);
}

// Libraries that read their settings as they load take this program's
// defaults where the environment names none, and so do the programs it
// starts: the text recogniser's OpenMP runtime (unlimited teams, and threads
// that spin while they wait, crawl on a busy machine) and the linear algebra
// library under the image library (a pool thread per processor, started at
// load and yielding in a loop), and Qt Multimedia's backend, which the
// playback module would otherwise set when a video first plays, with threads
// running that may read the environment as it moves. Set before the
// application is loaded.
void setDefaultSettings() {
    ::setenv("OMP_THREAD_LIMIT", "2", 0);
    ::setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
    ::setenv("OPENBLAS_NUM_THREADS", "1", 0);
    ::setenv("QT_MEDIA_BACKEND", "ffmpeg", 0);
    // The web engine's sandbox setting for a program run as root, which the
    // application would otherwise set as it starts, with the font reader's
    // thread in getenv beside it.
    tessaron::platform::decideWebEngineSandbox();
    nameMissingSessionBus();
}

// The line a running copy is handed for this command line, when it is one a
// running copy takes as it stands.
// The desktop's activation token of this launch rides along, so that the
// running copy can come forward.
std::optional<std::string> handedLine(int argc, char **argv) {
    const std::string token = instance::launchActivationToken();
    if (argc == 1) return instance::withActivationToken(instance::kReopenLine, token);
    if (argc != 2) return std::nullopt;
    const auto find = [&](const auto &table) -> std::optional<std::string> {
        for (const tessaron::CommandLineName &entry : table)
            if (std::strcmp(argv[1], entry.flag) == 0)
                return instance::withActivationToken(std::string(instance::kActionPrefix) + entry.name + '\n', token);
        return std::nullopt;
    };
    if (auto line = find(tessaron::kActionFlags)) return line;
    return find(tessaron::kPageFlags);
}

bool connectTo(int fd, const std::string &path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    return ::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0;
}

// The application refuses to start on X11 without a display it can reach,
// before it hands anything over; so does this program. A display other than
// a local one (a host, a launchd path) is left to the application to judge.
bool displayAsTheApplicationNeedsIt() {
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    const bool x11 = platform && *platform ? std::strncmp(platform, "xcb", 3) == 0 : !isSet("WAYLAND_DISPLAY");
    if (!x11) return true;
    if (!isSet("DISPLAY")) return false;
    std::string display = std::getenv("DISPLAY");
    if (display.rfind("unix:", 0) == 0) display.erase(0, 4);
    if (display.empty() || display.front() != ':') return false;
    const std::string number =
        display.substr(1, display.find('.') == std::string::npos ? std::string::npos : display.find('.') - 1);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
    const std::string socketPath = "/tmp/.X11-unix/X" + number;
    for (bool abstract : {true, false}) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        const bool reached = connectTo(fd, socketPath, abstract);
        ::close(fd);
        if (reached) return true;
    }
    return false;
}

// True when a running copy took `line`; false when none runs or it could not
// be reached, and the application is to start.
bool handOver(const std::string &line) {
    const instance::Address address = instance::address(instance::kApplicationName);
    struct FolderHandle {
        int fd;
        ~FolderHandle() {
            if (fd >= 0) ::close(fd);
        }
    } folder{address.folderFd};
    if (address.socket.empty()) return false;
    const int lock = ::open(address.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return false;
    const bool held = ::flock(lock, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(lock); // releases it when it was free: the application takes it
    if (!held) return false;

    const Clock::time_point deadline = Clock::now() + kReachTimeout;
    int fd = -1;
    for (;;) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        if (connectTo(fd, address.socket, false)) break;
        ::close(fd);
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kRetryPause);
    }
    for (std::size_t sent = 0; sent < line.size();) {
        const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        sent += std::size_t(n);
    }
    // The running copy closes the connection once it has taken the line.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(std::max<long long>(left, 1)));
        if (ready < 0 && errno == EINTR) continue;
        char buffer[64];
        if (ready <= 0 || ::read(fd, buffer, sizeof buffer) <= 0 || Clock::now() >= deadline) break;
    }
    ::close(fd);
    return true;
}

// A library cut short (a full disk during an update) makes the loader fault
// as it reads past its end: said here first, with what is missing.
std::string cutShort(const std::string &library) {
    const int fd = ::open(library.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {}; // the loader says why
    struct stat st {};
    Elf64_Ehdr header{};
    std::string why;
    if (::fstat(fd, &st) == 0 && ::pread(fd, &header, sizeof header, 0) == ssize_t(sizeof header) &&
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64) {
        const auto size = std::uint64_t(st.st_size);
        std::uint64_t needed = std::uint64_t(header.e_shoff) + std::uint64_t(header.e_shnum) * header.e_shentsize;
        needed = std::max<std::uint64_t>(needed, header.e_phoff + std::uint64_t(header.e_phnum) * header.e_phentsize);
        for (unsigned i = 0; i < header.e_phnum && needed <= size; ++i) {
            Elf64_Phdr segment{};
            if (::pread(fd, &segment, sizeof segment, off_t(header.e_phoff + i * std::uint64_t(header.e_phentsize))) !=
                ssize_t(sizeof segment))
                break;
            if (segment.p_type == PT_LOAD)
                needed = std::max<std::uint64_t>(needed, segment.p_offset + segment.p_filesz);
        }
        if (needed > size)
            why = "it is cut short: " + std::to_string(size) + " of " + std::to_string(needed) + " bytes";
    }
    ::close(fd);
    return why;
}

// Damage that still gets past the loader's checks faults inside it: one
// sentence and a status rather than a core dump, naming the library being
// loaded (the application's, or the font library read ahead of it).
const char *g_library = nullptr;
const char *g_whose = "its library ";
extern "C" void loaderFault(int) {
    static const char start[] = "Tessaron cannot start: ";
    static const char end[] = " could not be loaded (it is damaged).\n";
    [[maybe_unused]] ssize_t ignored = ::write(2, start, sizeof start - 1);
    ignored = ::write(2, g_whose, std::strlen(g_whose));
    ignored = ::write(2, g_library, std::strlen(g_library));
    ignored = ::write(2, end, sizeof end - 1);
    ::_exit(1);
}

// The first window's first text waits for the font configuration (every
// configuration file parsed, the font caches read), which the application's
// font database reads only once the application object exists. A thread
// reads it while the application loads; the database then finds it ready.
// Returns once the thread has loaded the library (the loader is not shared
// with the application's load mid-way, and a fault in it names this
// library); one that is not there or no library is left for the
// application's load to name. The reading looks up environment variables:
// where the application may add some of its own as it starts (in a Wayland
// session, for a layer shell), which can move the environment's table under
// a reader on another thread, the reading is waited for before it starts.
std::future<void> prepareFontConfiguration() {
    static const char font[] = "libfontconfig.so.1";
    const char *application = g_library;
    g_library = font;
    g_whose = "the library ";
    std::promise<void> loaded, read;
    std::future<void> done = loaded.get_future();
    std::future<void> ready = read.get_future();
    try {
        std::thread([loaded = std::move(loaded), read = std::move(read)]() mutable {
            void *library = ::dlopen(font, RTLD_LAZY | RTLD_LOCAL);
            loaded.set_value();
            if (library)
                if (const auto init = reinterpret_cast<int (*)()>(::dlsym(library, "FcInit"))) init();
            read.set_value();
        }).detach();
    } catch (const std::system_error &) {
        // No thread to be had: the database reads it itself, as before.
    }
    done.wait(); // at once when no thread started: its promise is gone
    g_library = application;
    g_whose = "its library ";
    return ready;
}

int runApplication(int argc, char **argv) {
    // Two heaps for all threads instead of one per thread up to eight per
    // processor: what the decoders, encoders and thumbnail workers free stays
    // in fewer places for the next recording opened, so the Videos page no
    // longer grows by the free space of each thread's own heap.
    mallopt(M_ARENA_MAX, 2);
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::fprintf(stderr, "Tessaron cannot start: its own program file is unknown (/proc/self/exe: %s).\n",
                     std::strerror(errno));
        return 1;
    }
    std::string folder(self, std::size_t(n));
    folder.erase(folder.rfind('/')); // the program's folder
    const std::size_t parent = folder.rfind('/');
    const std::string library =
        (parent == std::string::npos ? std::string() : folder.substr(0, parent)) + "/lib/tessaron/libtessaron-app.so";
    if (const std::string why = cutShort(library); !why.empty()) {
        std::fprintf(stderr, "Tessaron cannot start: its library %s could not be loaded (%s).\n", library.c_str(),
                     why.c_str());
        return 1;
    }
    g_library = library.c_str();
    struct sigaction fault {
    }, before[2];
    fault.sa_handler = loaderFault;
    ::sigaction(SIGBUS, &fault, &before[0]);
    ::sigaction(SIGSEGV, &fault, &before[1]);
    std::future<void> fontConfiguration;
    if (!tessaron::startsWindowlessMode(argc, argv)) fontConfiguration = prepareFontConfiguration();
    // Lazily, as a program's own libraries are loaded: the calls inside the
    // system's libraries are bound at their first use, not all of them before
    // the first window. The application's library binds its own at load
    // (linked so), so one of them missing still fails here, in a sentence.
    void *handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_GLOBAL);
    ::sigaction(SIGBUS, &before[0], nullptr);
    ::sigaction(SIGSEGV, &before[1], nullptr);
    if (!handle) {
        const char *why = ::dlerror();
        std::fprintf(stderr, "Tessaron cannot start: its library %s could not be loaded (%s).\n", library.c_str(),
                     why ? why : "no reason given");
        return 1;
    }
    using Entry = int (*)(int, char **);
    const auto entry = reinterpret_cast<Entry>(::dlsym(handle, "tessaron_main"));
    if (!entry) {
        std::fprintf(stderr, "Tessaron cannot start: its library %s has no entry point.\n", library.c_str());
        return 1;
    }
    if (fontConfiguration.valid() && isSet("WAYLAND_DISPLAY")) fontConfiguration.wait();
    return entry(argc, argv);
}

} // namespace

int main(int argc, char **argv) {
    setDefaultSettings();
    if (const std::optional<std::string> line = handedLine(argc, argv))
        if (displayAsTheApplicationNeedsIt() && handOver(*line)) return 0;
    return runApplication(argc, argv);
}
