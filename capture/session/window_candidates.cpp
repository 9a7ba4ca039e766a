#include "capture/session/window_candidates.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include "platform/screen_source.h"

namespace tessaron {

std::vector<WindowCandidate> WindowCandidate::list(platform::ScreenSource &screen, const std::set<quint32> &excluded) {
    std::vector<WindowCandidate> out;
    const QString fallbackOwner = L10n::capture(CaptureUIKey::window_application);
    for (platform::ScreenWindow &window : screen.windows(excluded)) {
        if (window.frame.width() < 20 || window.frame.height() < 20) continue;
        WindowCandidate candidate;
        candidate.rect = window.frame;
        candidate.windowID = window.id;
        candidate.level = window.above ? 1 : 0;
        candidate.ownerPID = window.pid;
        candidate.owner = window.appClass.isEmpty() ? fallbackOwner : std::move(window.appClass);
        out.push_back(std::move(candidate));
    }
    return out;
}

const WindowCandidate *WindowCandidate::topmost(const QPoint &point, const std::vector<WindowCandidate> &candidates) {
    for (const WindowCandidate &candidate : candidates)
        if (candidate.rect.contains(point)) return &candidate;
    return nullptr;
}

} // namespace tessaron
