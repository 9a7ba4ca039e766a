#include "platform/quit_signals.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tessaron::platform::QuitSignals {

namespace {

int g_pipe[2] = {-1, -1};
std::mutex g_mutex;
std::function<void()> g_onQuit;
std::function<void()> g_onStuck;
std::chrono::milliseconds g_grace = defaultGrace;

void handle(int signal) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a request: nothing is lost.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

// Reads one signal number; -1 when the pipe is gone.
int nextSignal(int timeoutMs) {
    for (;;) {
        pollfd fd{g_pipe[0], POLLIN, 0};
        const int ready = ::poll(&fd, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return 0;
        unsigned char byte = 0;
        const ssize_t got = ::read(g_pipe[0], &byte, 1);
        if (got == 1) return byte;
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return -1;
    }
}

void watch() {
    int signal = 0;
    while ((signal = nextSignal(-1)) == 0) {
    }
    if (signal < 0) return;
    if (QCoreApplication *application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            application,
            [] {
                std::function<void()> onQuit;
                {
                    std::lock_guard lock(g_mutex);
                    onQuit = g_onQuit;
                }
                if (onQuit) onQuit();
            },
            Qt::QueuedConnection);
    }
    // Later signals change nothing: the first one's end is under way.
    std::function<void()> onStuck;
    std::chrono::milliseconds grace;
    {
        std::lock_guard lock(g_mutex);
        onStuck = g_onStuck;
        grace = g_grace;
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    for (auto now = std::chrono::steady_clock::now(); now < deadline; now = std::chrono::steady_clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (nextSignal(int(std::max<qint64>(1, left.count()))) < 0) return;
    }
    // The main thread did not end the process in time (it is busy, or
    // waits on something): the session's SIGKILL would come next.
    if (onStuck) onStuck();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    ::raise(signal);
}

} // namespace

bool install(std::function<void()> onQuitSignal, std::function<void()> onStuck, std::chrono::milliseconds grace) {
    {
        std::lock_guard lock(g_mutex);
        g_onQuit = std::move(onQuitSignal);
        g_onStuck = std::move(onStuck);
        g_grace = grace;
    }
    if (g_pipe[0] >= 0) return true;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    try {
        // Ends with the process; it holds nothing that needs an orderly end.
        std::thread(watch).detach();
    } catch (const std::system_error &) {
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
        return false;
    }
    struct sigaction action {};
    action.sa_handler = handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    bool installed = true;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        installed = ::sigaction(signal, &action, nullptr) == 0 && installed;
    return installed;
}

} // namespace tessaron::platform::QuitSignals
