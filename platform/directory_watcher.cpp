#include "platform/directory_watcher.h"

namespace tessaron::platform {

struct DirectoryWatcher::Impl {};

std::unique_ptr<DirectoryWatcher> DirectoryWatcher::start(const QString &, std::function<void()>, int) {
    return nullptr;
}

DirectoryWatcher::~DirectoryWatcher() = default;

int DirectoryWatcher::watchCount() const {
    return 0;
}

bool fileSystemReportsChanges(const QString &) {
    return false;
}

} // namespace tessaron::platform
