#pragma once

// Runtime preferences of a test's own: a settings folder of their own, a
// budget never constrained, no power profile (a bus that does not exist).

#include "ocr/engines/background_budget.h"
#include "ocr/engines/runtime_preferences.h"
#include "platform/power_profiles.h"
#include "platform/user_defaults.h"

#include <QDBusConnection>
#include <QTemporaryDir>

namespace tessaron::testing {

struct TestRuntime {
    QTemporaryDir dir;
    platform::UserDefaults defaults{dir.filePath(QStringLiteral("runtime.json"))};
    BackgroundBudget budget{[] { return false; }};
    platform::PowerProfiles profiles{QDBusConnection(QStringLiteral("no bus"))};
    RuntimePreferences preferences{defaults, budget, profiles};
};

} // namespace tessaron::testing
