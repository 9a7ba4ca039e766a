#include "app/vault_page.h"
#include "app/workspace_window.h"

#include "app/capture_receivers.h"
#include "app/page_content.h"
#include "app/recording_integration.h"
#include "app/share_page.h"

#include "capture/snip_session.h"
#include "recording/recording_coordinator.h"
#include "share/local_share_model.h"
#include "controls/feedback_hud.h"
#include "library/page/library_preview_window.h"
#include "library/store/library_store.h"
#include "vault/capture/private_capture.h"
#include "vault/session/private_vault_session.h"
#include "vault/store/vault_store.h"
#include "vault/transfer/library_vault_transfer.h"
#include "vault/transfer/vault_transfer_sheet.h"
#include "vault/window/private_vault_view.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_page_set.h"
#include "workspace/workspace_window_controller.h"

#include <QMainWindow>
#include <QUrl>

namespace tessaron {

vault::PrivateVaultSession &privateVault() {
    static auto *session = [] {
        vault::VaultStore::adoptEarlierDefaultDirectory();
        return new vault::PrivateVaultSession(
            std::make_shared<vault::VaultStore>(vault::VaultStore::defaultDirectory()), true);
    }();
    return *session;
}

vault::LibraryVaultTransfer &libraryVaultTransfer() {
    static auto *transfer = new vault::LibraryVaultTransfer(libraryStore());
    return *transfer;
}

vault::VaultTransferHooks vaultTransferHooks() {
    vault::VaultTransferHooks hooks;
    hooks.stopSharing = [](const QString &file) { localShare().stopIfSharing(QUrl::fromLocalFile(file)); };
    // No image projects are kept in this build, so no entry has one.
    hooks.hasLinkedProject = [](const QUuid &) { return false; };
    hooks.showVaultPage = [] { workspaceWindow().show(WorkspacePage::vault); };
    hooks.closePreview = [](const QUuid &entryID) { libraryPreview().closeIfShowing(entryID); };
    return hooks;
}

vault::PrivateCaptureHooks privateCaptureHooks() {
    // The private capture rides on the overlay's practice session: one
    // selection is handed straight back, never to the clipboard, library,
    // recogniser or further actions.
    vault::PrivateCaptureHooks capture;
    capture.hideWorkspace = [] {
        if (workspaceWindow().hasWindow()) workspaceWindow().window()->hide();
    };
    capture.showVaultPage = [] { workspaceWindow().show(WorkspacePage::vault); };
    capture.recordingRunning = [] { return recordingCoordinator().isRecording(); };
    capture.feedback = [](const QString &text) { FeedbackHUD::show(text); };
    static quint64 overlayGeneration = 0;
    capture.openOverlay = [](std::function<void(const QImage &)> image, std::function<void()> ended) {
        SnipSession::PracticeHooks practice;
        practice.deliver = [image](const QImage &picture, SnipFinishAction) { image(picture); };
        practice.ended = std::move(ended);
        practice.privateCapture = true;
        SnipSession::startPractice(captureServices(), std::move(practice));
        overlayGeneration = SnipSession::generation();
    };
    capture.cancelOverlay = [] {
        if (SnipSession *open = SnipSession::active(); open && SnipSession::generation() == overlayGeneration)
            open->dismiss();
    };
    capture.prepareToLeave = [](std::function<void(bool)> done) {
        workspaceWindow().navigation().prepareToLeave(std::move(done));
    };
    return capture;
}

void addVaultPage(WorkspacePageSet &pages) {
    WorkspacePageProvider provider;
    provider.make = [](WorkspaceNavigation &) -> QWidget * {
        return new vault::PrivateVaultView(privateVault(), libraryVaultTransfer(), vaultTransferHooks(),
                                           privateCaptureHooks());
    };
    pages.add(WorkspacePage::vault, std::move(provider));
}

void presentVaultTransfer(const LibraryEntry &entry) {
    QWidget *parent = workspaceWindow().hasWindow() ? static_cast<QWidget *>(workspaceWindow().window()) : nullptr;
    vault::VaultTransferSheet::present({entry}, privateVault(), libraryVaultTransfer(), vaultTransferHooks(), parent);
}

} // namespace tessaron
