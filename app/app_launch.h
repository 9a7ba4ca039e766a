#pragma once

// The interface's launch, shared by the program and the composition test, so
// what the test checks is what the running application installed.

#include <QStringList>

#include <optional>

namespace tessaron {

class AppDelegate;

// Where another copy of this user's runs: hands it this command line (an
// action, a page, or coming forward) and gives the exit status; nothing
// where this copy is the one to run. Before any application object.
std::optional<int> handOverToRunningCopy(int argc, char **argv);

// Installs the services and hooks of every built area (the workspace pages
// come with the workspace window).
void installApplicationServices();

// The delegate, every area's services, then the delegate's launch sequence.
// Null when this copy ended itself because another one runs.
AppDelegate *launchInterface(const QStringList &arguments);

} // namespace tessaron
