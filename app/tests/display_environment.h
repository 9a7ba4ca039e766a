#pragma once

#include "tests/support/test_environment.h"

#include <QProcessEnvironment>
#include <QString>

namespace tessaron::testing {
class VirtualDisplay;
// The environment of a Tessaron started as a user would, on `display`, with
// a home of its own.
QProcessEnvironment userEnvironment(const QString &home, const QString &display);
// The private X server of this test run, none when Xvfb is not available.
VirtualDisplay *display();
// Whether a tray host holds the tray of `displayName`'s first screen within
// `timeoutMs`.
bool waitForTrayHost(const QString &displayName, int timeoutMs);
} // namespace tessaron::testing
