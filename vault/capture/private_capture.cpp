#include "vault/capture/private_capture.h"

#include "core/launch_hooks.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "platform/session_events.h"
#include "vault/session/private_vault_session.h"

#include <QPointer>

namespace tessaron::vault {

PrivateCaptureLifetime::PrivateCaptureLifetime(std::function<void()> onEnd, QObject *parent)
    : QObject(parent), onEnd_(std::move(onEnd)), events_(std::make_unique<SessionEvents>()) {
    const auto end = [this] {
        if (onEnd_) onEnd_();
    };
    connect(events_.get(), &SessionEvents::sleepStarting, this, end);
    connect(events_.get(), &SessionEvents::sessionDeactivated, this, end);
    connect(events_.get(), &SessionEvents::sessionLocked, this, end);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, end);
    timer_.start(kLongestLifeMs);
}

PrivateCaptureLifetime::~PrivateCaptureLifetime() {
    timer_.stop();
}

namespace {

PrivateCaptureHooks &hooks() {
    static PrivateCaptureHooks h;
    return h;
}

void showVaultPage() {
    if (hooks().showVaultPage) hooks().showVaultPage();
}

constexpr int kHideSettleMs = 250;

// One private overlay at a time; a newer one replaces the state of the last.
struct PrivateRun {
    bool suppressReturn = false;
    std::unique_ptr<PrivateCaptureLifetime> lifetime;
};
std::shared_ptr<PrivateRun> &currentRun() {
    static std::shared_ptr<PrivateRun> run;
    return run;
}

// The lifetime may be the one whose signal is running.
void dropLifetime(PrivateRun &run) {
    if (run.lifetime) run.lifetime.release()->deleteLater();
}

} // namespace

const PrivateCaptureHooks &privateCaptureHooks() {
    return hooks();
}

void setPrivateCaptureHooks(PrivateCaptureHooks h) {
    hooks() = std::move(h);
}
const core::LaunchHook setPrivateCaptureHooksHook{"vault::setPrivateCaptureHooks",
                                                  [] { return bool(hooks().hideWorkspace); }};

bool privateCaptureAvailable() {
    return bool(hooks().openOverlay);
}

void startPrivateCapture(PrivateVaultSession &session) {
    const PrivateCaptureHooks &h = hooks();
    session.lock();
    if (h.hideWorkspace) h.hideWorkspace();
    if (h.recordingRunning && h.recordingRunning()) {
        if (h.feedback) h.feedback(L10n::capture(CaptureUIKey::capture_recordingBusy));
        showVaultPage();
        return;
    }
    if (!h.openOverlay) {
        showVaultPage();
        return;
    }
    // An overlay still open from an earlier private capture closes without
    // bringing the vault back; the new one takes over.
    if (const std::shared_ptr<PrivateRun> previous = std::exchange(currentRun(), nullptr)) {
        previous->suppressReturn = true;
        dropLifetime(*previous);
        if (h.cancelOverlay) h.cancelOverlay();
    }
    auto run = std::make_shared<PrivateRun>();
    currentRun() = run;
    const std::weak_ptr<PrivateRun> weak = run;
    run->lifetime = std::make_unique<PrivateCaptureLifetime>([weak] {
        const std::shared_ptr<PrivateRun> r = weak.lock();
        if (!r || r->suppressReturn) return;
        r->suppressReturn = true;
        if (hooks().cancelOverlay) hooks().cancelOverlay();
    });
    QPointer<PrivateVaultSession> target(&session);
    // The overlay freezes the screen as it opens: the workspace window must be
    // gone by then, and X servers unmap it (and window managers its frame)
    // only after the request is processed.
    QTimer::singleShot(kHideSettleMs, &session, [weak, target] {
        const std::shared_ptr<PrivateRun> run = weak.lock();
        if (!run || currentRun() != run) return;
        if (run->suppressReturn || !hooks().openOverlay) {
            dropLifetime(*run);
            currentRun().reset();
            return;
        }
        hooks().openOverlay(
            [weak, target](const QImage &image) {
                const std::shared_ptr<PrivateRun> r = weak.lock();
                if (!target || image.isNull() || (r && r->suppressReturn)) return;
                deliverPrivateCapture(*target, image);
            },
            [run] {
                dropLifetime(*run);
                if (currentRun() == run) currentRun().reset();
                if (!run->suppressReturn) showVaultPage();
            });
    });
}

void deliverPrivateCapture(PrivateVaultSession &session, const QImage &image) {
    const QUuid generation = session.generation();
    QPointer<PrivateVaultSession> target(&session);
    auto handOver = [target, generation, image](bool mayLeave) {
        if (!target) return;
        if (!mayLeave) {
            if (hooks().feedback) hooks().feedback(L10n::vault(VaultUIKey::capture_busy));
            return;
        }
        if (target->generation() != generation) return;
        showVaultPage();
        target->holdPendingCapture(image);
        if (target->unlocked()) target->savePendingCapture();
    };
    QTimer::singleShot(0, &session, [handOver] {
        if (hooks().prepareToLeave)
            hooks().prepareToLeave(handOver);
        else
            handOver(true);
    });
}

} // namespace tessaron::vault
