#include "platform/directory_watcher.h"

#include <QFile>
#include <QHash>
#include <QSocketNotifier>
#include <QTimer>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace tessaron::platform {

namespace {

constexpr uint32_t watchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                               IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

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

    ~Impl() {
        notifier.reset();
        if (descriptor >= 0) ::close(descriptor);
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
    if (root.isEmpty() || !fileSystemReportsChanges(root)) return nullptr;
    std::unique_ptr<DirectoryWatcher> watcher(new DirectoryWatcher(root, std::move(handler), latencyMilliseconds));
    Impl &impl = *watcher->impl_;
    impl.descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (impl.descriptor < 0) return nullptr;
    if (!watcher->watchTree(QFile::encodeName(root)) || impl.exhausted || impl.failedStart) return nullptr;
    impl.notifier = std::make_unique<QSocketNotifier>(impl.descriptor, QSocketNotifier::Read);
    DirectoryWatcher *self = watcher.get();
    connect(impl.notifier.get(), &QSocketNotifier::activated, self, [self] { self->readEvents(); });
    return watcher;
}

bool DirectoryWatcher::exhausted() const {
    return impl_->exhausted;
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
