#include "app/vault_page.h"

#include "share/local_share_model.h"
#include "vault/session/private_vault_session.h"
#include "vault/transfer/vault_transfer_sheet.h"
#include "vault/window/private_vault_view.h"
#include "workspace/workspace_page_registry.h"
#include "workspace/workspace_window_controller.h"

#include <QUrl>

namespace tessaron {

void installVaultPage() {
    WorkspacePageProvider provider;
    provider.make = [](WorkspaceNavigation &) -> QWidget * {
        return new vault::PrivateVaultView(vault::PrivateVaultSession::shared());
    };
    WorkspacePageRegistry::install(WorkspacePage::vault, std::move(provider));

    vault::VaultTransferHooks hooks;
    hooks.stopSharing = [](const QString &file) { LocalShareModel::shared().stopIfSharing(QUrl::fromLocalFile(file)); };
    // No image projects are kept in this build, so no entry has one.
    hooks.hasLinkedProject = [](const QUuid &) { return false; };
    hooks.showVaultPage = [] { WorkspaceWindowController::shared().show(WorkspacePage::vault); };
    vault::setVaultTransferHooks(std::move(hooks));
}

void presentVaultTransfer(const LibraryEntry &entry) {
    QWidget *parent = WorkspaceWindowController::exists()
                          ? static_cast<QWidget *>(WorkspaceWindowController::shared().window())
                          : nullptr;
    vault::VaultTransferSheet::present({entry}, vault::PrivateVaultSession::shared(), parent);
}

} // namespace tessaron
