#include "platform/system_bus.h"

#include <QDBusConnection>

#include <future>
#include <mutex>
#include <system_error>

namespace tessaron::platform {
namespace {
// Kept until exit, so that the worker is waited for there and never outlives
// the library.
std::future<void> g_connected;
std::once_flag g_asked;
} // namespace

void prepareSystemBus() {
    std::call_once(g_asked, [] {
        try {
            g_connected = std::async(std::launch::async, [] { (void)QDBusConnection::systemBus(); });
        } catch (const std::system_error &) {
            // No thread to spare: the first caller connects, as it always could.
        }
    });
}

} // namespace tessaron::platform
