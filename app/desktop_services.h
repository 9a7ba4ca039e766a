#pragma once

// The desktop's services, one wrapper of each, made where the application is
// composed (on first use) and handed to every area that follows them.

namespace tessaron {

class GraphMotionPower;
namespace platform {
class AccessibilityBridge;
class GlobalHotkeys;
} // namespace platform
class SessionEvents;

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
