#include "platform/directory_watcher.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaron::platform {

namespace {

constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// What one walk of a polled tree found, folded into one number: the sum of a
// hash per entry (so the order the folders list their entries in does not
// matter), over the folders and the Markdown notes, with the device the root
// stands on. Equal walks give equal numbers; any size, time, name or device
// that differs changes it.
constexpr quint64 goneSignature = 1;

quint64 mixed(quint64 value) {
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

quint64 hashBytes(quint64 hash, const void *data, size_t size) {
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ULL;
    return hash;
}

quint64 entryHash(const QByteArray &path, const struct stat &info, bool folder) {
    quint64 hash = hashBytes(0xCBF29CE484222325ULL, path.constData(), size_t(path.size()));
    const qint64 fields[] = {qint64(folder),
                             qint64(info.st_ino),
                             folder ? 0 : qint64(info.st_size),
                             qint64(info.st_mtim.tv_sec),
                             qint64(info.st_mtim.tv_nsec),
                             folder ? 0 : qint64(info.st_ctim.tv_sec),
                             folder ? 0 : qint64(info.st_ctim.tv_nsec)};
    return mixed(hashBytes(hash, fields, sizeof fields));
}

bool isNote(const char *name) {
    const char *dot = std::strrchr(name, '.');
    return dot && (::strcasecmp(dot, ".md") == 0 || ::strcasecmp(dot, ".markdown") == 0);
}

// One walk of the tree below `root` on the calling thread, as the folder scan
// lists it (hidden names and links are not entered), bounded in entries. It
// pauses briefly between slices of entries, so that a walk of a large tree
// on a slow share leaves the disk and the network to others, and gives up
// when `stopped` says.
template <typename Stopped> quint64 walkSignature(const QByteArray &root, Stopped stopped) {
    struct stat rootInfo {};
    if (::stat(root.constData(), &rootInfo) != 0 || !S_ISDIR(rootInfo.st_mode)) return goneSignature;
    quint64 signature = mixed(quint64(rootInfo.st_dev)) + entryHash(QByteArray(), rootInfo, true);
    constexpr int slice = 2'000;
    int entries = 0;
    std::vector<QByteArray> pending{root};
    while (!pending.empty() && entries < DirectoryWatcher::pollEntryLimit) {
        const QByteArray folder = std::move(pending.back());
        pending.pop_back();
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // The root that can no longer be listed is as good as gone.
            if (folder == root) return goneSignature;
            signature += mixed(hashBytes(0x51ED270B27ULL, folder.constData(), size_t(folder.size())));
            continue;
        }
        DIR *dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            if (folder == root) return goneSignature;
            continue;
        }
        while (dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue; // hidden names, "." and ".."
            if (++entries > DirectoryWatcher::pollEntryLimit) break;
            if (entries % slice == 0) {
                if (stopped()) {
                    ::closedir(dir);
                    return signature;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            const bool maybeFolder = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
            const bool maybeNote = (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) && isNote(entry->d_name);
            if (!maybeFolder && !maybeNote) continue;
            struct stat info {};
            if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            const QByteArray path = folder + '/' + entry->d_name;
            if (S_ISDIR(info.st_mode)) {
                signature += entryHash(path, info, true);
                pending.push_back(path);
            } else if (S_ISREG(info.st_mode) && isNote(entry->d_name)) {
                signature += entryHash(path, info, false);
            }
        }
        ::closedir(dir);
    }
    // Never the value of a folder that is gone.
    return signature == goneSignature ? goneSignature + 1 : signature;
}

// The poll's worker thread and what it shares with the watcher. The thread
// outlives a watcher destroyed while it walks (a stat on a hung share can
// take long): it hears the stop and ends by itself.
struct PollWorker {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    bool requested = false;
    DirectoryWatcher *owner = nullptr; // set while the watcher lives; under `mutex`
    QByteArray root;

    bool stopped() {
        std::lock_guard lock(mutex);
        return stop;
    }
};

} // namespace

bool fileSystemReportsChanges(const QString &path) {
    struct statfs info {};
    if (::statfs(QFile::encodeName(path).constData(), &info) != 0) return false;
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969UL:     // NFS
    case 0x517BUL:     // SMB
    case 0xFF534D42UL: // CIFS
    case 0xFE534D42UL: // SMB2
    case 0x65735546UL: // FUSE
    case 0x01021997UL: // 9P
    case 0x00C36400UL: // Ceph
    case 0x5346414FUL: // AFS
    case 0x013111A8UL: // IBRIX
    case 0x47504653UL: // GPFS
        return false;
    default:
        return true;
    }
}

struct DirectoryWatcher::Impl {
    int descriptor = -1;
    QHash<int, QByteArray> folders; // watch descriptor -> folder path
    std::unique_ptr<QSocketNotifier> notifier;
    QTimer batch;
    std::function<void()> handler;
    bool exhausted = false;
    bool failedStart = false;

    // Polling.
    std::shared_ptr<PollWorker> worker;
    QTimer pollTimer;
    int pollInterval = DirectoryWatcher::frontPollInterval;
    bool walking = false;
    int completedPolls = 0;
    quint64 lastSignature = 0;
    bool reportNext = false;

    ~Impl() {
        notifier.reset();
        if (descriptor >= 0) ::close(descriptor);
        if (worker) {
            std::lock_guard lock(worker->mutex);
            worker->stop = true;
            worker->owner = nullptr;
            worker->wake.notify_all();
        }
    }
};

DirectoryWatcher::DirectoryWatcher(const QString &root, std::function<void()> handler, int latency)
    : impl_(std::make_unique<Impl>()), root_(root) {
    impl_->handler = std::move(handler);
    impl_->batch.setSingleShot(true);
    impl_->batch.setInterval(latency);
    connect(&impl_->batch, &QTimer::timeout, this, [this] {
        if (impl_->handler) impl_->handler();
    });
}

DirectoryWatcher::~DirectoryWatcher() = default;

std::unique_ptr<DirectoryWatcher> DirectoryWatcher::start(const QString &root, std::function<void()> handler,
                                                          int latencyMilliseconds) {
    if (root.isEmpty()) return nullptr;
    if (!fileSystemReportsChanges(root)) return startPolling(root, std::move(handler), latencyMilliseconds);
    std::unique_ptr<DirectoryWatcher> watcher(new DirectoryWatcher(root, handler, latencyMilliseconds));
    Impl &impl = *watcher->impl_;
    impl.descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl.descriptor < 0 || !watcher->watchTree(QFile::encodeName(root)) || impl.exhausted || impl.failedStart) {
        watcher.reset();
        return startPolling(root, std::move(handler), latencyMilliseconds);
    }
    impl.notifier = std::make_unique<QSocketNotifier>(impl.descriptor, QSocketNotifier::Read);
    DirectoryWatcher *self = watcher.get();
    connect(impl.notifier.get(), &QSocketNotifier::activated, self, [self] { self->readEvents(); });
    return watcher;
}

std::unique_ptr<DirectoryWatcher> DirectoryWatcher::startPolling(const QString &root, std::function<void()> handler,
                                                                 int latencyMilliseconds) {
    if (root.isEmpty()) return nullptr;
    std::unique_ptr<DirectoryWatcher> watcher(new DirectoryWatcher(root, std::move(handler), latencyMilliseconds));
    watcher->startPollingWalks();
    return watcher;
}

bool DirectoryWatcher::exhausted() const {
    return impl_->exhausted;
}

bool DirectoryWatcher::polling() const {
    return bool(impl_->worker);
}

int DirectoryWatcher::pollInterval() const {
    return impl_->pollInterval;
}

int DirectoryWatcher::completedPolls() const {
    return impl_->completedPolls;
}

void DirectoryWatcher::setPollInterval(int milliseconds) {
    impl_->pollInterval = std::max(milliseconds, 0);
    // A shorter pause applies at once to the wait under way.
    if (impl_->worker && !impl_->walking && impl_->pollTimer.isActive() &&
        impl_->pollTimer.remainingTime() > impl_->pollInterval)
        schedulePoll(impl_->pollInterval);
}

void DirectoryWatcher::reportNextPoll() {
    impl_->reportNext = true;
}

void DirectoryWatcher::pollSoon() {
    if (impl_->worker && !impl_->walking) schedulePoll(0);
}

void DirectoryWatcher::startPollingWalks() {
    auto worker = std::make_shared<PollWorker>();
    worker->owner = this;
    worker->root = QFile::encodeName(root_);
    impl_->worker = worker;
    impl_->pollTimer.setSingleShot(true);
    connect(&impl_->pollTimer, &QTimer::timeout, this, [this] {
        impl_->walking = true;
        std::lock_guard lock(impl_->worker->mutex);
        impl_->worker->requested = true;
        impl_->worker->wake.notify_all();
    });
    std::thread([worker] {
        for (;;) {
            {
                std::unique_lock lock(worker->mutex);
                worker->wake.wait(lock, [&] { return worker->stop || worker->requested; });
                if (worker->stop) return;
                worker->requested = false;
            }
            QElapsedTimer clock;
            clock.start();
            const quint64 signature = walkSignature(worker->root, [&] { return worker->stopped(); });
            const qint64 elapsed = clock.elapsed();
            std::lock_guard lock(worker->mutex);
            if (worker->stop || !worker->owner) return;
            // Posted to the watcher's thread; a watcher destroyed before it
            // arrives takes its posted calls with it.
            DirectoryWatcher *owner = worker->owner;
            QMetaObject::invokeMethod(
                owner, [owner, signature, elapsed] { owner->pollFinished(signature, elapsed); }, Qt::QueuedConnection);
        }
    }).detach();
    // The first walk records the tree as it is now.
    schedulePoll(0);
}

void DirectoryWatcher::schedulePoll(int milliseconds) {
    impl_->pollTimer.start(milliseconds);
}

void DirectoryWatcher::pollFinished(quint64 signature, qint64 elapsed) {
    impl_->walking = false;
    const bool changed = (impl_->completedPolls > 0 && signature != impl_->lastSignature) || impl_->reportNext;
    impl_->reportNext = false;
    impl_->lastSignature = signature;
    ++impl_->completedPolls;
    if (changed && !impl_->batch.isActive()) impl_->batch.start();
    schedulePoll(int(std::max<qint64>(impl_->pollInterval, std::min<qint64>(elapsed, 60'000))));
}

// Adds a watch on `path` and every folder below it that is neither hidden
// nor a link. False when the root itself cannot be watched.
bool DirectoryWatcher::watchTree(const QByteArray &path) {
    std::vector<QByteArray> pending{path};
    bool first = true;
    while (!pending.empty()) {
        const QByteArray folder = std::move(pending.back());
        pending.pop_back();
        if (impl_->folders.size() >= folderLimit) {
            impl_->exhausted = true;
            return !first;
        }
        const int wd = ::inotify_add_watch(impl_->descriptor, folder.constData(), watchMask);
        if (wd < 0) {
            if (errno == ENOSPC || errno == ENOMEM) impl_->exhausted = true;
            if (first) return false;
            continue; // vanished or unreadable meanwhile
        }
        first = false;
        impl_->folders.insert(wd, folder);
        const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        DIR *dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        while (dirent *entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue; // hidden names, "." and ".."
            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                isFolder = ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
            }
            if (isFolder) pending.push_back(folder + '/' + entry->d_name);
        }
        ::closedir(dir);
    }
    return true;
}

void DirectoryWatcher::readEvents() {
    alignas(inotify_event) char buffer[16384];
    bool changed = false;
    for (;;) {
        const ssize_t length = ::read(impl_->descriptor, buffer, sizeof buffer);
        if (length <= 0) break;
        for (ssize_t offset = 0; offset < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + offset);
            offset += ssize_t(sizeof(inotify_event) + event->len);
            if (event->mask & IN_IGNORED) {
                impl_->folders.remove(event->wd);
                continue;
            }
            changed = true;
            if (event->mask & IN_Q_OVERFLOW) continue;
            const bool newFolder = (event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO));
            if (newFolder && event->len > 0 && event->name[0] != '.') {
                const auto parent = impl_->folders.constFind(event->wd);
                if (parent != impl_->folders.constEnd()) watchTree(*parent + '/' + event->name);
            }
        }
    }
    if (impl_->exhausted && !impl_->failedStart) {
        impl_->failedStart = true; // reported once
        emit watchesExhausted();
    }
    if (changed && !impl_->batch.isActive()) impl_->batch.start();
}

} // namespace tessaron::platform

// The class's meta-object code goes into this object rather than one shared
// by the library's classes, so a program that links one class is not given
// every other and the libraries they call.
#include "moc_directory_watcher.cpp"
