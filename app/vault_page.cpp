#include "app/vault_page.h"

#include "vault/session/private_vault_session.h"
#include "vault/window/private_vault_view.h"
#include "workspace/workspace_page_registry.h"

namespace tessaron {

void installVaultPage() {
    WorkspacePageProvider provider;
    provider.make = [](WorkspaceNavigation &) -> QWidget * {
        return new vault::PrivateVaultView(vault::PrivateVaultSession::shared());
    };
    WorkspacePageRegistry::install(WorkspacePage::vault, std::move(provider));
}

} // namespace tessaron
