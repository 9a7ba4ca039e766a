#pragma once

// The session and power state a review model waits for, of the test's own:
// preferences in a folder of their own over a budget that is never
// constrained and no power profile, and a session watcher on the process's buses.

#include "ocr/engines/background_budget.h"
#include "ocr/engines/runtime_preferences.h"
#include "platform/power_profiles.h"
#include "platform/session_events.h"
#include "platform/user_defaults.h"

#include <QDBusConnection>
#include <QTemporaryDir>

namespace tessaron::testing {

struct ReviewMachine {
    QTemporaryDir dir;
    platform::UserDefaults defaults{dir.filePath(QStringLiteral("runtime.json"))};
    BackgroundBudget budget{[] { return false; }};
    platform::PowerProfiles profiles{QDBusConnection(QStringLiteral("no bus"))};
    RuntimePreferences runtime{defaults, budget, profiles};
    SessionEvents session;
};

} // namespace tessaron::testing
