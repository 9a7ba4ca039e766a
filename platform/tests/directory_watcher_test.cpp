// The folder watch on each file system a knowledge folder lives on: a local
// folder (inotify), a local folder polled (as past the watch limit), and
// folders seen through FUSE (bindfs), writable, of another owner, read-only,
// which are always polled. Each row meets the same outside writers; the FUSE
// rows also lose their mount and get it (or another disk) back.
#include "platform/directory_watcher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <memory>

namespace tessaron::platform {
namespace {

// Bounds only keep a broken test from hanging; nothing here is timed.
constexpr int patience = 30'000;

void put(const QString &path, const QByteArray &data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

bool run(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(20'000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A folder seen through bindfs, with the options of its row; it can be
// unmounted (leaving the empty mount point) and mounted again, from the same
// backing folder or from another one (another disk at the same point).
class FuseFolder {
  public:
    FuseFolder(const QString &root, QStringList options)
        : backing_(root + QStringLiteral("/backing")), other_(root + QStringLiteral("/other")),
          mount_(root + QStringLiteral("/mount")), options_(std::move(options)) {
        QDir().mkpath(backing_);
        QDir().mkpath(other_);
        QDir().mkpath(mount_);
    }
    ~FuseFolder() { unmount(); }
    bool mount(bool fromOther = false) {
        mounted_ = run(QStringLiteral("bindfs"), options_ + QStringList{fromOther ? other_ : backing_, mount_});
        return mounted_;
    }
    bool unmount() {
        if (!mounted_) return true;
        for (const char *tool : {"fusermount3", "fusermount"})
            if (run(QString::fromLatin1(tool), {QStringLiteral("-u"), mount_})) {
                mounted_ = false;
                return true;
            }
        return false;
    }
    const QString &path() const { return mount_; }
    const QString &backing() const { return backing_; }
    const QString &other() const { return other_; }

  private:
    QString backing_, other_, mount_;
    QStringList options_;
    bool mounted_ = false;
};

// FUSE needs a usable /dev/fuse (a container may withhold it); bindfs is in
// the project's package list.
bool fuseDevice() {
    return ::access("/dev/fuse", R_OK | W_OK) == 0;
}

// A watcher and the number of times its handler ran.
struct Watch {
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    std::unique_ptr<DirectoryWatcher> watcher;

    Watch(const QString &root, bool forcePolling) {
        auto handler = [calls = calls] { ++*calls; };
        watcher = forcePolling ? DirectoryWatcher::startPolling(root, handler, 50)
                               : DirectoryWatcher::start(root, handler, 50);
        if (watcher) watcher->setPollInterval(100);
    }
    // Until the watcher has taken in what is there now: for a polled tree a
    // first walk, for inotify nothing.
    bool ready() {
        return QTest::qWaitFor([&] { return !watcher->polling() || watcher->completedPolls() >= 1; }, patience);
    }
    // Until the handler runs once more than `before`, then until the tree is
    // quiet again (two walks more without a call, or a few batches' time for
    // inotify), so that the next case starts from a still tree.
    bool changedSince(int before) {
        if (!QTest::qWaitFor([&] { return *calls > before; }, patience)) return false;
        for (;;) {
            const int seen = *calls;
            if (watcher->polling()) {
                const int polls = watcher->completedPolls();
                if (!QTest::qWaitFor([&] { return watcher->completedPolls() >= polls + 2; }, patience)) return false;
            } else {
                QTest::qWait(300);
            }
            if (*calls == seen) return true;
        }
    }
};

// How an outside program changes the notes.
struct Writer {
    const char *what;
    std::function<void(const QString &folder)> write;
};

const Writer writers[] = {
    {"a note written", [](const QString &f) { put(f + "/new.md", "# New\n"); }},
    {"a note changed in place, same size", [](const QString &f) { put(f + "/kept.md", "# Kept\n\nbbbb\n"); }},
    {"a note changed to another size", [](const QString &f) { put(f + "/kept.md", "# Kept\n\nlonger now\n"); }},
    {"a note renamed over (vim, rsync)",
     [](const QString &f) {
         put(f + "/.kept.md.tmp", "# Kept\n\nreplaced\n");
         ASSERT_EQ(::rename(QFile::encodeName(f + "/.kept.md.tmp").constData(),
                            QFile::encodeName(f + "/kept.md").constData()),
                   0);
     }},
    {"a note in a folder made later", [](const QString &f) { put(f + "/later/deeper/second.md", "# Second\n"); }},
    {"a note dated ahead of the clock",
     [](const QString &f) {
         const QByteArray path = QFile::encodeName(f + "/kept.md");
         // Both times, as touch -d and rsync -t set them (bindfs drops a change that omits one).
         struct timespec times[2] = {{::time(nullptr), 0}, {::time(nullptr) + 86'400 * 400, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
     }},
    {"a note with a capitalised extension", [](const QString &f) { put(f + "/LOUD.MD", "# Loud\n"); }},
    {"a note removed", [](const QString &f) { ASSERT_TRUE(QFile::remove(f + "/new.md")); }},
};

// Where the folder lives and where the outside programs write.
struct Place {
    const char *what;
    enum Kind { local, localPolled, fuse } kind;
    QStringList bindfsOptions;
    bool writeThroughMount; // else into the backing folder, as another machine writes to a share
};

const Place places[] = {
    {"a local folder", Place::local, {}, true},
    {"a local folder past the watch limit", Place::localPolled, {}, true},
    {"a FUSE folder written through the mount", Place::fuse, {}, true},
    {"a FUSE folder written on the other side", Place::fuse, {}, false},
    {"a FUSE folder of another owner", Place::fuse, {QStringLiteral("--force-user=nobody")}, true},
    {"a read-only FUSE folder", Place::fuse, {QStringLiteral("-r")}, false},
};

// Every outside writer is seen on every file system, a FUSE folder by polling.
TEST(DirectoryWatcher, EveryWriterIsSeenOnEveryFileSystem) {
    for (const Place &place : places) {
        SCOPED_TRACE(place.what);
        if (place.kind == Place::fuse && !fuseDevice()) {
            std::cout << "no usable /dev/fuse: " << place.what << " is not tried\n";
            continue;
        }
        QTemporaryDir temp;
        std::unique_ptr<FuseFolder> fuse;
        QString watched = temp.path() + "/Knowledge";
        QString written = watched;
        QDir().mkpath(watched);
        if (place.kind == Place::fuse) {
            fuse = std::make_unique<FuseFolder>(temp.path(), place.bindfsOptions);
            put(fuse->backing() + "/kept.md", "# Kept\n\naaaa\n");
            ASSERT_TRUE(fuse->mount()) << "bindfs could not mount";
            watched = fuse->path();
            written = place.writeThroughMount ? fuse->path() : fuse->backing();
        } else {
            put(watched + "/kept.md", "# Kept\n\naaaa\n");
        }
        Watch watch(watched, place.kind == Place::localPolled);
        ASSERT_TRUE(watch.watcher);
        const bool polled = place.kind != Place::local || !fileSystemReportsChanges(watched);
        EXPECT_EQ(watch.watcher->polling(), polled);
        EXPECT_EQ(fileSystemReportsChanges(watched), place.kind != Place::fuse);
        ASSERT_TRUE(watch.ready());

        for (const Writer &writer : writers) {
            SCOPED_TRACE(writer.what);
            const int before = *watch.calls;
            writer.write(written);
            EXPECT_TRUE(watch.changedSince(before));
        }
        if (!fuse) continue;

        // The mount goes (an empty mount point is left), comes back, and
        // another disk is mounted at the same point.
        for (const auto &[what, change] : std::initializer_list<std::pair<const char *, std::function<bool()>>>{
                 {"unmounted", [&] { return fuse->unmount(); }},
                 {"mounted again", [&] { return fuse->mount(); }},
                 {"unmounted again", [&] { return fuse->unmount(); }},
                 {"another disk at the same point",
                  [&] {
                      put(fuse->other() + "/elsewhere.md", "# Elsewhere\n");
                      return fuse->mount(true);
                  }},
             }) {
            SCOPED_TRACE(what);
            const int before = *watch.calls;
            ASSERT_TRUE(change());
            EXPECT_TRUE(watch.changedSince(before));
        }
    }
}

// A still tree is not reported, whichever way it is watched: every walk of a
// polled one gives the same answer.
TEST(DirectoryWatcher, AStillTreeIsNotReported) {
    for (const bool polled : {false, true}) {
        SCOPED_TRACE(polled ? "polled" : "inotify");
        QTemporaryDir temp;
        for (int i = 0; i < 300; ++i) put(temp.path() + QStringLiteral("/f%1/n%2.md").arg(i % 7).arg(i), "# N\n");
        Watch watch(temp.path(), polled);
        ASSERT_TRUE(watch.watcher);
        ASSERT_TRUE(watch.ready());
        if (polled) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return watch.watcher->completedPolls() >= 6; }, patience));
        } else {
            QTest::qWait(500);
        }
        EXPECT_EQ(*watch.calls, 0);
    }
}

// An owner waiting for a folder to come back hears the next walk, even of a
// tree that did not change, and only that one; asked before the first walk,
// it hears that one too.
TEST(DirectoryWatcher, APolledTreeAskedToReportIsReportedOnce) {
    for (const bool beforeFirstWalk : {false, true}) {
        SCOPED_TRACE(beforeFirstWalk ? "asked before the first walk" : "asked after it");
        QTemporaryDir temp;
        put(temp.path() + "/a.md", "# A\n");
        Watch watch(temp.path(), true);
        ASSERT_TRUE(watch.watcher);
        if (beforeFirstWalk) {
            watch.watcher->reportNextPoll();
        } else {
            ASSERT_TRUE(watch.ready());
            ASSERT_EQ(*watch.calls, 0);
            watch.watcher->reportNextPoll();
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return *watch.calls == 1; }, patience));
        const int polls = watch.watcher->completedPolls();
        ASSERT_TRUE(QTest::qWaitFor([&] { return watch.watcher->completedPolls() >= polls + 3; }, patience));
        EXPECT_EQ(*watch.calls, 1);
    }
}

// A polled folder that is missing when the watch starts is reported when it
// appears, and again when it goes.
TEST(DirectoryWatcher, APolledFolderThatAppearsAndGoesIsReported) {
    QTemporaryDir temp;
    const QString root = temp.path() + "/Share";
    Watch watch(root, true);
    ASSERT_TRUE(watch.watcher);
    ASSERT_TRUE(watch.ready());
    int before = *watch.calls;
    put(root + "/first.md", "# First\n");
    EXPECT_TRUE(watch.changedSince(before));
    before = *watch.calls;
    ASSERT_TRUE(QDir(root).removeRecursively());
    EXPECT_TRUE(watch.changedSince(before));
}

// The pause between walks follows the owner, and a shorter one applies to the
// wait under way; a watcher destroyed while its worker walks ends cleanly.
TEST(DirectoryWatcher, ThePauseFollowsTheOwnerAndAWatcherEndsMidWalk) {
    QTemporaryDir temp;
    put(temp.path() + "/a.md", "# A\n");
    Watch watch(temp.path(), true);
    ASSERT_TRUE(watch.ready());
    watch.watcher->setPollInterval(DirectoryWatcher::backPollInterval);
    const int polls = watch.watcher->completedPolls();
    EXPECT_EQ(watch.watcher->pollInterval(), DirectoryWatcher::backPollInterval);
    watch.watcher->pollSoon();
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.watcher->completedPolls() > polls; }, patience));
    for (int i = 0; i < 20; ++i) {
        Watch brief(temp.path(), true);
        brief.watcher->pollSoon();
    }
}

} // namespace
} // namespace tessaron::platform
