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

// Hooks the composition root installs: whether work blocks a restart, and
// the application's quit request (which goes through the quit gate).
void setWorkInProgressCheck(std::function<bool()> check);
void setTerminateRequest(std::function<void()> terminate);

void request();
void runIfRequested();

// The child process of a relaunch: program and arguments.
QString scriptProgram();
QStringList scriptArguments(qint64 pid, const QString &executable);

} // namespace AppRelaunch

} // namespace tessaron
