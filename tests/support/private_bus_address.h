#pragma once

#include <QString>
#include <QUuid>

namespace tessaron::testing {

// A listening address for a test's own dbus-daemon. The session
// configuration's default listens on a socket file in /tmp, which stays
// behind whenever the daemon is killed; an abstract socket leaves no file.
inline QString privateBusListenArgument() {
    return QStringLiteral("--address=unix:abstract=tessaron-test-bus-") + QUuid::createUuid().toString(QUuid::Id128);
}

} // namespace tessaron::testing
