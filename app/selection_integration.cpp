#include "app/selection_integration.h"

#include "capture/snip_session.h"
#include "selection/selection_coordinator.h"
#include "settings/capture_permissions.h"

#include <QPointer>

namespace tessaron {

void installSelectionAssistant() {
    SelectionHooks &hooks = SelectionCoordinator::hooks();
    hooks.accessibilityTrusted = [] { return CapturePermissions::shared().snapshot().accessibility; };
    hooks.monitorPermission = [](std::function<void(bool)> changed) {
        CapturePermissions &permissions = CapturePermissions::shared();
        std::shared_ptr<QObject> token = permissions.startMonitoring();
        auto last = std::make_shared<bool>(permissions.snapshot().accessibility);
        QObject::connect(&permissions, &CapturePermissions::snapshotChanged, token.get(), [changed, last] {
            const bool now = CapturePermissions::shared().snapshot().accessibility;
            if (now == *last) return; // only changes of this permission
            *last = now;
            changed(now);
        });
        changed(*last);
        return token;
    };
    hooks.overlayActive = [] { return SnipSession::active() != nullptr; };
}

} // namespace tessaron
