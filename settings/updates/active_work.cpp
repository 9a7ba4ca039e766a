#include "settings/updates/active_work.h"

#include "platform/settings_schema.h"
#include "platform/user_defaults.h"
#include "tasks/task_log.h"

namespace tessaron {

bool hasActiveWork(const ExperienceTasks &tasks, const std::vector<ActiveWorkProbe> &probes) {
    return hasActiveWork(platform::UserDefaults::standard(), tasks, probes);
}

bool hasActiveWork(platform::UserDefaults &defaults, const ExperienceTasks &tasks,
                   const std::vector<ActiveWorkProbe> &probes) {
    // Before onboarding was completed or skipped once, nothing may interrupt it.
    if (platform::Settings::onboardingVersion.read(defaults) == 0 && !platform::Settings::welcomeShown.read(defaults))
        return true;
    for (const ActiveWorkProbe &probe : probes)
        if (probe && probe()) return true;
    return tasks.hasRunningTask();
}

} // namespace tessaron
