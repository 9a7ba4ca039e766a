#pragma once

#include <functional>
#include <vector>

namespace tessaron {

class ExperienceTasks;

namespace platform {
class UserDefaults;
}

// Whether the user is in the middle of something that an update relaunch or
// a backup or restore must not interrupt. Main thread only; changes nothing.
//
// Unfinished onboarding and the running entries of `tasks` are read here; the other areas
// (the onboarding and practice windows, capture sessions, recording,
// sharing, the note editor, chat, the studio, the library's enrichment
// queue ...) are asked through the probes the application passes, in its
// own order.
using ActiveWorkProbe = std::function<bool()>;
bool hasActiveWork(const ExperienceTasks &tasks, const std::vector<ActiveWorkProbe> &probes);
bool hasActiveWork(platform::UserDefaults &defaults, const ExperienceTasks &tasks,
                   const std::vector<ActiveWorkProbe> &probes);

} // namespace tessaron
