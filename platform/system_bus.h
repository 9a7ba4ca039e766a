#pragma once

namespace tessaron::platform {

// Connecting to the system bus (its socket, the authentication, the Hello)
// blocks the thread that first asks for it, and the first window needs
// nothing of it: the launch has a worker connect. Later callers of
// QDBusConnection::systemBus() find the connection made, or wait for the
// worker's; none connects twice.
void prepareSystemBus();

} // namespace tessaron::platform
