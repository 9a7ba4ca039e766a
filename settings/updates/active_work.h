#pragma once

#include <functional>
#include <vector>

namespace tessaron {

namespace platform {
class UserDefaults;
}

// Whether the user is in the middle of something that an update relaunch or
// a backup or restore must not interrupt. Main thread only; changes nothing.
//
// Onboarding, the first-run practice and the task log are read here; the
// other areas (capture sessions, recording, sharing, the note editor, chat,
// the studio, the library's enrichment queue ...) are asked through probes
// the application installs at launch, in its own order.
bool hasActiveWork();
bool hasActiveWork(platform::UserDefaults &defaults);

using ActiveWorkProbe = std::function<bool()>;
void setActiveWorkProbes(std::vector<ActiveWorkProbe> probes);

} // namespace tessaron
