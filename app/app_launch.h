#pragma once

// The interface's launch, shared by the program and the composition test, so
// what the test checks is what the running application installed.

#include <QStringList>

namespace tessaron {

class AppDelegate;

// Installs the page providers, services and hooks of every built area.
void installApplicationServices();

// The delegate, every area's services, then the delegate's launch sequence.
// Null when this copy ended itself because another one runs.
AppDelegate *launchInterface(const QStringList &arguments);

} // namespace tessaron
