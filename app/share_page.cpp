#include "app/share_page.h"

#include "share/local_share_model.h"
#include "share/local_share_view.h"
#include "workspace/workspace_page_set.h"

namespace tessaron {

void addSharePage(WorkspacePageSet &pages) {
    WorkspacePageProvider provider;
    provider.make = [](WorkspaceNavigation &) -> QWidget * { return new LocalShareView(LocalShareModel::shared()); };
    pages.add(WorkspacePage::sharing, std::move(provider));
}

} // namespace tessaron
