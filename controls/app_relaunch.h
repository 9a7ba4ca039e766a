#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace tessaron {

// "Quit now and come back" for the language restart button: refused while
// work is in progress, else a quit through the normal quit path, and as the
// process ends a small shell script that waits for it and starts it again.
namespace AppRelaunch {

bool pending();
void setPending(bool value); // the quit path clears it when a quit is refused

// Refused with a notice while `workInProgress` says so; else marks the
// relaunch and asks the application to quit (`terminate`, which goes through
// the quit gate).
void request(const std::function<bool()> &workInProgress, const std::function<void()> &terminate);
void runIfRequested();

// The child process of a relaunch: program and arguments.
QString scriptProgram();
QStringList scriptArguments(qint64 pid, const QString &executable);

} // namespace AppRelaunch

} // namespace tessaron
