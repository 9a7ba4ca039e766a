#include "app/share_page.h"

#include "share/local_share_model.h"
#include "share/local_share_view.h"
#include "workspace/workspace_page_registry.h"

namespace tessaron {

void installSharePage() {
    WorkspacePageProvider provider;
    provider.make = [](WorkspaceNavigation &) -> QWidget * { return new LocalShareView(LocalShareModel::shared()); };
    WorkspacePageRegistry::install(WorkspacePage::sharing, std::move(provider));
}

} // namespace tessaron
