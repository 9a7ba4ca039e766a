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
//
// Where inotify cannot see changes (network and FUSE file systems, past the
// watch limit) the tree is polled instead: a worker thread walks it, taking
// the size and times of every Markdown note and folder, and the handler runs
// when anything differs from the walk before, or when the folder is gone or
// stands on another device (an unmount, a mount put back).
class DirectoryWatcher : public QObject {
    Q_OBJECT
  public:
    // Watches with inotify where it can, by polling otherwise; null only
    // when `root` is empty.
    static std::unique_ptr<DirectoryWatcher> start(const QString &root, std::function<void()> handler,
                                                   int latencyMilliseconds = 500);
    // Polls whatever the file system: for an owner that ran out of watches.
    static std::unique_ptr<DirectoryWatcher> startPolling(const QString &root, std::function<void()> handler,
                                                          int latencyMilliseconds = 500);
    ~DirectoryWatcher() override;

    const QString &root() const { return root_; }
    // The watch limit was reached for a folder that appeared later: changes
    // below it go unseen, so the owner should stop relying on this watcher.
    bool exhausted() const;

    bool polling() const;
    // The pause between the end of one walk and the start of the next; a
    // walk that took longer than the pause makes the pause that long, so
    // polling never takes more than half of one core.
    void setPollInterval(int milliseconds);
    int pollInterval() const;
    // Walks again now, unless a walk is under way.
    void pollSoon();
    // Completed walks since the start (the first one only records).
    int completedPolls() const;
    // The next walk to complete runs the handler whatever it found: for an
    // owner waiting for a folder to come back, whose return a walk may not
    // tell from how it was before it went (a share mounted again under the
    // same device number, with the same inodes and times).
    void reportNextPoll();

    // Default pauses: while the program is in front, and behind.
    static constexpr int frontPollInterval = 2'000;
    static constexpr int backPollInterval = 15'000;
    // Most entries one walk looks at, as for a scan of the folder.
    static constexpr int pollEntryLimit = 30'000;

    // Most folders one watcher takes on; a larger tree is not watched.
    static constexpr int folderLimit = 20'000;

  signals:
    void watchesExhausted();

  private:
    DirectoryWatcher(const QString &root, std::function<void()> handler, int latency);
    bool watchTree(const QByteArray &path);
    void readEvents();
    void startPollingWalks();
    void schedulePoll(int milliseconds);
    void pollFinished(quint64 signature, qint64 elapsed);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    QString root_;
};

// Whether a file system carries inotify events for changes made elsewhere
// (false for network and FUSE file systems).
bool fileSystemReportsChanges(const QString &path);

} // namespace tessaron::platform
