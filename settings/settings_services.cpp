#include "settings/capture_permissions.h"
#include "settings/update_service.h"

#include "platform/x11_display.h"

namespace tessaron {

CapturePermissions &CapturePermissions::shared() {
    static CapturePermissions *instance = new CapturePermissions();
    return *instance;
}

bool CapturePermissions::screenCaptureAllowed() {
    return platform::x11Connection() != nullptr;
}

void CapturePermissions::refresh() {
    const Snapshot now{screenCaptureAllowed(), screenCaptureAllowed()};
    if (now.screenRecording == snapshot_.screenRecording && now.accessibility == snapshot_.accessibility) return;
    snapshot_ = now;
    emit snapshotChanged();
}

SettingsWindowController &SettingsWindowController::shared() {
    static SettingsWindowController *instance = new SettingsWindowController();
    return *instance;
}

ExperienceCenter &ExperienceCenter::shared() {
    static ExperienceCenter *instance = new ExperienceCenter();
    return *instance;
}

} // namespace tessaron
