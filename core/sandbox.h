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
// given environment. Its system calls pass a filter (see
// sandboxSyscallFilter) and it starts with a session keyring of its own,
// empty, so that no key of the desktop's session reaches it (it is not
// started where that keyring cannot be joined), and /proc/keys and
// /proc/key-users read empty.
struct Sandbox {
    QStringList readOnlyPaths; // the program's own files, bound where they are
};

// Path of the bubblewrap program.
QString sandboxProgram();

// bubblewrap's arguments up to and including "--"; the command follows.
// `environment` ("NAME=value") becomes the child's whole environment.
// `filterDescriptor`, where not -1, is the descriptor the child's
// bubblewrap reads the system call filter from.
QStringList sandboxArguments(const QString &folder, const QStringList &environment, const Sandbox &sandbox,
                             int filterDescriptor = -1);

// The system call filter of sandboxed children, as the kernel's BPF program
// bubblewrap installs before it starts the command: the calls a document
// reader never needs and a hostile document would use fail with EPERM
// (keyrings, tracing and reading other processes, performance counters,
// BPF, user faults, io_uring, mounts, namespaces, kernel modules, changes of
// personality, the segment table, NUMA memory placement, typing into the
// terminal, sockets but AF_UNIX); clone3 fails
// with ENOSYS, so that the C library falls back to clone, whose flags the
// filter can read. Built once; empty where libseccomp cannot build it.
QByteArray sandboxSyscallFilter();

// Whether bubblewrap builds the sandbox here (it cannot where user
// namespaces are off or a container forbids them); tried once.
bool sandboxWorks();

// Why it cannot, in bubblewrap's words; empty while it works.
QString sandboxFailure();

} // namespace tessaron::core
