#include "app/desktop_services.h"

#include "graph_views/graph_motion_power.h"
#include "platform/accessibility_bridge.h"
#include "platform/desktop_settings.h"
#include "platform/global_hotkeys.h"
#include "platform/power_profiles.h"
#include "platform/session_events.h"

namespace tessaron {

GraphMotionPower &graphMotionPower() {
    static auto *power = new GraphMotionPower(platform::DesktopSettings::shared(), platform::PowerProfiles::shared(),
                                              QDBusConnection::systemBus());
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
