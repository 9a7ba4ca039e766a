#include "core/launch_hooks.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace tessaron::core {

namespace {
struct Entry {
    const char *name;
    bool (*installed)();
};
// Reached from other files' static initialisers, so made on first use.
std::vector<Entry> &entries() {
    static std::vector<Entry> list;
    return list;
}
std::mutex &entriesMutex() {
    static std::mutex mutex;
    return mutex;
}
} // namespace

LaunchHook::LaunchHook(const char *name, bool (*installed)()) {
    const std::lock_guard lock(entriesMutex());
    entries().push_back({name, installed});
}

std::vector<LaunchHook::State> LaunchHook::all() {
    std::vector<Entry> copy;
    {
        const std::lock_guard lock(entriesMutex());
        copy = entries();
    }
    std::vector<State> states;
    states.reserve(copy.size());
    for (const Entry &e : copy) states.push_back({e.name, e.installed()});
    std::sort(states.begin(), states.end(), [](const State &a, const State &b) { return a.name < b.name; });
    return states;
}

} // namespace tessaron::core
