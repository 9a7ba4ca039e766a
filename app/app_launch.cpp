#include "app/app_launch.h"

#include "app/app_delegate.h"
#include "app/card_windows.h"
#include "app/chat_page.h"
#include "app/home_page.h"
#include "app/knowledge_pages.h"
#include "app/page_content.h"
#include "app/screenshot_actions_integration.h"
#include "app/scrolling_integration.h"
#include "app/selection_integration.h"
#include "app/share_page.h"
#include "app/studio_integration.h"
#include "app/vault_page.h"

namespace tessaron {

void installApplicationServices() {
    installPageContent();
    installVaultPage();
    installSharePage();
    installHomePages();
    installChatPage();
    installKnowledgePages();
    installCardWindows();
    installStudio();
    installScreenshotActions();
    installScrollingCapture();
    installSelectionAssistant();
}

AppDelegate *launchInterface(const QStringList &arguments) {
    auto *delegate = new AppDelegate(arguments);
    installApplicationServices();
    if (!delegate->applicationDidFinishLaunching()) return nullptr;
    return delegate;
}

} // namespace tessaron
