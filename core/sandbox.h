#pragma once

#include <QString>
#include <QStringList>

namespace tessaron::core {

// The bubblewrap jail of a child that reads untrusted input (the converter,
// the PDF worker, OCR of pages rendered from a document). The child sees the
// system's program, library and data folders and the loader's and font
// configuration read-only, the paths it is given read-only, its run folder
// writable, a private /tmp, its own /proc and a minimal /dev; nothing of the
// home, the runtime folder or any socket of the desktop. It has no network,
// no IPC, its own processes and session, no capabilities, and exactly the
// given environment.
struct Sandbox {
    QStringList readOnlyPaths; // the program's own files, bound where they are
};

// Path of the bubblewrap program.
QString sandboxProgram();

// bubblewrap's arguments up to and including "--"; the command follows.
// `environment` ("NAME=value") becomes the child's whole environment.
QStringList sandboxArguments(const QString &folder, const QStringList &environment, const Sandbox &sandbox);

// Whether bubblewrap builds the sandbox here (it cannot where user
// namespaces are off or a container forbids them); tried once.
bool sandboxWorks();

// Why it cannot, in bubblewrap's words; empty while it works.
QString sandboxFailure();

} // namespace tessaron::core
