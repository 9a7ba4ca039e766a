#pragma once

// Where agent executables are looked for (also the agents' PATH), the Kimi
// Code version rule, the per-run cancellation flag and process-tree kill.

#include <QList>
#include <QString>
#include <QStringList>

#include <mutex>

#include <sys/types.h>

namespace tessaron {

QStringList cliSearchDirectories();
QStringList cliSearchDirectories(const QString &pathVariable, const QString &home);

bool isSupportedKimiVersion(const QString &probeOutput);

// The per-run flag between the waiting caller and the thread driving the child.
class LocalCLIProcess {
  public:
    void cancel() {
        std::lock_guard guard(lock_);
        cancelled_ = true;
    }
    bool cancelled() const {
        std::lock_guard guard(lock_);
        return cancelled_;
    }

  private:
    mutable std::mutex lock_;
    bool cancelled_ = false;
};

// Descendants of `pid`, each listed after its own descendants; at most eight
// generations below the agent.
QList<pid_t> descendantProcessIDs(pid_t pid, int depth = 0);

// SIGKILL to every descendant (deepest first), SIGTERM to the process, then
// SIGKILL after about 0.2 s. Does not reap the process.
void terminateProcessTree(pid_t pid);

} // namespace tessaron
