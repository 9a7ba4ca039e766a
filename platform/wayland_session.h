#pragma once

namespace tessaron::platform {

// Whether this copy runs as a Wayland client: the session names a Wayland
// display and Qt drew its windows there. Such a session keeps global keys,
// other windows and the screen's pixels to the compositor and its portals.
bool isWaylandSession();

// Whether the session bus has the desktop portal or can start it, through
// which a Wayland session gives the screen's pixels.
bool desktopPortalPresent();

} // namespace tessaron::platform
