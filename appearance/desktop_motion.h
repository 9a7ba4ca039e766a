#pragma once

// The desktop's animation switch, which every animation of ours follows:
// followDesktopAnimations() keeps Qt's general interface effect (which Qt's
// own widgets follow too) in step with the desktop's setting.

namespace tessaron {

// Whether animations may run now.
bool animationsAllowed();
// Reads the desktop's setting and follows its changes; once, at launch.
void followDesktopAnimations();

} // namespace tessaron
