#include "app/share_page.h"

#include "analytics/analytics_runtime_configuration.h"
#include "share/local_share_model.h"
#include "share/share_address.h"
#include "share/local_share_view.h"
#include "workspace/workspace_page_set.h"

namespace tessaron {

LocalShareModel &localShare() {
    static auto *share = new LocalShareModel(std::nullopt, true, &ShareAddress::available, &appAnalytics());
    return *share;
}

void addSharePage(WorkspacePageSet &pages) {
    WorkspacePageProvider provider;
    provider.make = [](WorkspaceNavigation &) -> QWidget * { return new LocalShareView(localShare()); };
    pages.add(WorkspacePage::sharing, std::move(provider));
}

} // namespace tessaron
