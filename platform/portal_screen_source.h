#pragma once

#include "platform/portal_still.h"
#include "platform/screen_source.h"

namespace tessaron::platform {

// The screen source of a Wayland session: pixels through the desktop
// portal's stills. Wayland gives no program other windows' places or pixels,
// and keeps window stacking to the compositor, so those parts give nothing.
std::unique_ptr<ScreenSource> makePortalScreenSource(QDBusConnection bus = QDBusConnection::sessionBus());

// The whole still of every output as the portal gives it (the output layout
// at the portal's pixel size); null when it did not come or when `source` is
// not a portal source.
QImage grabPortalStill(ScreenSource &source);

// Why the portal source's last grab gave nothing; none after a grab that worked
// or when `source` is not a portal source.
PortalStill::Failure lastPortalFailure(const ScreenSource &source);

} // namespace tessaron::platform
