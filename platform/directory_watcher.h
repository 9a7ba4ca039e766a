#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tessaron::platform {

// Watches a folder tree with inotify, one watch per folder, adding watches as
// folders appear (hidden names and links are not entered). Events are
// coalesced: the handler runs once per batch on the owner's thread, `latency`
// after the first event of the batch. Changes to the watched folder itself
// (moved, deleted) count too.
class DirectoryWatcher : public QObject {
    Q_OBJECT
  public:
    // Null when the tree cannot be watched: no inotify, the watch limit
    // reached, or a file system without events (network, FUSE).
    static std::unique_ptr<DirectoryWatcher> start(const QString &root, std::function<void()> handler,
                                                   int latencyMilliseconds = 500);
    ~DirectoryWatcher() override;

    const QString &root() const { return root_; }
    // The watch limit was reached for a folder that appeared later: changes
    // below it go unseen, so the owner should stop relying on this watcher.
    bool exhausted() const;

    // Most folders one watcher takes on; a larger tree is not watched.
    static constexpr int folderLimit = 20'000;

  signals:
    void watchesExhausted();

  private:
    DirectoryWatcher(const QString &root, std::function<void()> handler, int latency);
    bool watchTree(const QByteArray &path);
    void readEvents();

    struct Impl;
    std::unique_ptr<Impl> impl_;
    QString root_;
};

// Whether a file system carries inotify events for changes made elsewhere
// (false for network and FUSE file systems).
bool fileSystemReportsChanges(const QString &path);

} // namespace tessaron::platform
