#pragma once

// The desktop's services, one wrapper of each, and the runtime preferences
// over them, made where the application is composed (on first use) and
// handed to every area that follows them.

namespace tessaron {

class BackgroundBudget;
class GraphMotionPower;
class RuntimePreferences;
namespace platform {
class AccessibilityBridge;
class DesktopSettings;
class GlobalHotkeys;
class PowerProfiles;
} // namespace platform
class SessionEvents;

// The desktop's settings portal, on the session bus the launch prepared.
platform::DesktopSettings &desktopSettings();

// power-profiles-daemon's active profile, on the system bus.
platform::PowerProfiles &powerProfiles();

// The one gate of all OCR work, held by the machine's state below.
BackgroundBudget &backgroundBudget();

// Launch at login, the workspace at launch, and the machine's sleep and
// constraint, which hold the OCR budget.
RuntimePreferences &runtimePreferences();

// The session's lock, sleep and activity.
SessionEvents &sessionEvents();

// What asks the graph's motion to stop: the desktop's animation switch, the
// power profile and the battery.
GraphMotionPower &graphMotionPower();

// The system-wide key grabs of the global actions.
platform::GlobalHotkeys &globalHotkeys();

// The reach into other applications over AT-SPI, on a thread of its own.
platform::AccessibilityBridge &accessibilityBridge();

} // namespace tessaron
