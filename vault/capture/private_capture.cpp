#include "vault/capture/private_capture.h"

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

using Hooks = std::shared_ptr<const PrivateCaptureHooks>;

void showVaultPage(const PrivateCaptureHooks &hooks) {
    if (hooks.showVaultPage) hooks.showVaultPage();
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

void startPrivateCapture(PrivateVaultSession &session, const PrivateCaptureHooks &hooks) {
    // Kept by the run: the page that gave them may be gone when the overlay ends.
    const Hooks h = std::make_shared<const PrivateCaptureHooks>(hooks);
    session.lock();
    if (h->hideWorkspace) h->hideWorkspace();
    if (h->recordingRunning && h->recordingRunning()) {
        if (h->feedback) h->feedback(L10n::capture(CaptureUIKey::capture_recordingBusy));
        showVaultPage(*h);
        return;
    }
    if (!h->openOverlay) {
        showVaultPage(*h);
        return;
    }
    // An overlay still open from an earlier private capture closes without
    // bringing the vault back; the new one takes over.
    if (const std::shared_ptr<PrivateRun> previous = std::exchange(currentRun(), nullptr)) {
        previous->suppressReturn = true;
        dropLifetime(*previous);
        if (h->cancelOverlay) h->cancelOverlay();
    }
    auto run = std::make_shared<PrivateRun>();
    currentRun() = run;
    const std::weak_ptr<PrivateRun> weak = run;
    run->lifetime = std::make_unique<PrivateCaptureLifetime>([weak, h] {
        const std::shared_ptr<PrivateRun> r = weak.lock();
        if (!r || r->suppressReturn) return;
        r->suppressReturn = true;
        if (h->cancelOverlay) h->cancelOverlay();
    });
    QPointer<PrivateVaultSession> target(&session);
    // The overlay freezes the screen as it opens: the workspace window must be
    // gone by then, and X servers unmap it (and window managers its frame)
    // only after the request is processed.
    QTimer::singleShot(kHideSettleMs, &session, [weak, target, h] {
        const std::shared_ptr<PrivateRun> run = weak.lock();
        if (!run || currentRun() != run) return;
        if (run->suppressReturn) {
            dropLifetime(*run);
            currentRun().reset();
            return;
        }
        h->openOverlay(
            [weak, target, h](const QImage &image) {
                const std::shared_ptr<PrivateRun> r = weak.lock();
                if (!target || image.isNull() || (r && r->suppressReturn)) return;
                deliverPrivateCapture(*target, image, *h);
            },
            [run, h] {
                dropLifetime(*run);
                if (currentRun() == run) currentRun().reset();
                if (!run->suppressReturn) showVaultPage(*h);
            });
    });
}

void deliverPrivateCapture(PrivateVaultSession &session, const QImage &image, const PrivateCaptureHooks &hooks) {
    const QUuid generation = session.generation();
    QPointer<PrivateVaultSession> target(&session);
    const Hooks h = std::make_shared<const PrivateCaptureHooks>(hooks);
    auto handOver = [target, generation, image, h](bool mayLeave) {
        if (!target) return;
        if (!mayLeave) {
            if (h->feedback) h->feedback(L10n::vault(VaultUIKey::capture_busy));
            return;
        }
        if (target->generation() != generation) return;
        showVaultPage(*h);
        target->holdPendingCapture(image);
        if (target->unlocked()) target->savePendingCapture();
    };
    QTimer::singleShot(0, &session, [handOver, h] {
        if (h->prepareToLeave)
            h->prepareToLeave(handOver);
        else
            handOver(true);
    });
}

} // namespace tessaron::vault
