#pragma once

// The software-update glue on Linux: updates come from the distribution's
// packages, so the service reports them as unavailable.

namespace tessaron {

class UpdateService {
  public:
    static UpdateService &shared();
    void start() {}
    // Shows that no in-application update is available.
    void check();
};

// Placeholder of the task center window: the task log it shows is
// ExperienceTasks (settings/task_log.h); the window comes with its issue.
class ExperienceCenter {
  public:
    static ExperienceCenter &shared();
    void show() {}
};

} // namespace tessaron
