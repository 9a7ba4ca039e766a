#include "app/desktop_services.h"

#include "graph_views/graph_motion_power.h"
#include "ocr/engines/background_budget.h"
#include "ocr/engines/runtime_preferences.h"
#include "platform/accessibility_bridge.h"
#include "platform/desktop_settings.h"
#include "platform/global_hotkeys.h"
#include "platform/power_profiles.h"
#include "platform/session_events.h"
#include "platform/user_defaults.h"

namespace tessaron {

platform::DesktopSettings &desktopSettings() {
    static auto *settings = new platform::DesktopSettings(platform::DesktopSettings::preparedSessionBus());
    return *settings;
}

platform::PowerProfiles &powerProfiles() {
    static auto *profiles = new platform::PowerProfiles(QDBusConnection::systemBus());
    return *profiles;
}

BackgroundBudget &backgroundBudget() {
    static auto *budget = new BackgroundBudget();
    return *budget;
}

RuntimePreferences &runtimePreferences() {
    static auto *runtime =
        new RuntimePreferences(platform::UserDefaults::standard(), backgroundBudget(), powerProfiles());
    return *runtime;
}

GraphMotionPower &graphMotionPower() {
    static auto *power = new GraphMotionPower(desktopSettings(), powerProfiles(), QDBusConnection::systemBus());
    return *power;
}

SessionEvents &sessionEvents() {
    static auto *events = new SessionEvents();
    return *events;
}

platform::GlobalHotkeys &globalHotkeys() {
    static auto *hotkeys = new platform::GlobalHotkeys();
    return *hotkeys;
}

platform::AccessibilityBridge &accessibilityBridge() {
    static auto *bridge = new platform::AccessibilityBridge();
    return *bridge;
}

} // namespace tessaron
