#include "app/capture_receivers.h"

#include "capture/snip_session.h"
#include "chat/chat_model.h"
#include "share/local_share_model.h"
#include "vault/session/private_vault_session.h"
#include "ui/workspace_page.h"
#include "workspace/workspace_window_controller.h"

namespace tessaron {

void installCaptureReceivers() {
    // Ask: a new chat about the annotated capture, shown on the chat page.
    SnipSession::setExtraReceiver(SnipExtraAction::Kind::ask, [](const CaptureHandOver &handOver) {
        ChatModel::shared().askAboutImage(handOver.image);
        WorkspaceWindowController::shared().show(WorkspacePage::chat);
    });
    // Share: the overlay waits for the share item; the sharing page follows.
    SnipSession::setShareReceiver([](const CaptureHandOver &handOver, std::function<void(bool)> done) {
        LocalShareModel::shareCapture(handOver.image, [done](bool shared) {
            done(shared);
            if (shared) WorkspaceWindowController::shared().show(WorkspacePage::sharing);
        });
    });
    // Vault: kept in memory only until the vault is unlocked, then stored in
    // its current folder; a locked vault opens its page to be unlocked.
    SnipSession::setExtraReceiver(SnipExtraAction::Kind::vault, [](const CaptureHandOver &handOver) {
        vault::PrivateVaultSession &session = vault::PrivateVaultSession::shared();
        session.holdPendingCapture(handOver.image);
        if (session.unlocked())
            session.savePendingCapture();
        else
            WorkspaceWindowController::shared().show(WorkspacePage::vault);
    });
}

} // namespace tessaron
