#pragma once

// The desktop's animation switch, which every animation of ours follows:
// followDesktopAnimations() keeps Qt's general interface effect (which Qt's
// own widgets follow too) in step with the desktop's setting.

namespace tessaron {

namespace platform {
class DesktopSettings;
}

// Whether animations may run now.
bool animationsAllowed();
// Reads the setting of `desktop` and follows its changes; once, at launch.
void followDesktopAnimations(platform::DesktopSettings &desktop);

} // namespace tessaron
