#include "app/app_launch.h"

#include "app/app_delegate.h"
#include "app/card_windows.h"
#include "app/first_frame.h"
#include "app/screenshot_actions_integration.h"
#include "app/scrolling_integration.h"
#include "app/selection_integration.h"
#include "app/studio_integration.h"
#include "platform/single_instance.h"

#include <QCoreApplication>

namespace tessaron {

std::optional<int> handOverToRunningCopy(int argc, char **argv) {
    platform::SingleInstance probe;
    if (probe.claim() != platform::SingleInstance::Claim::heldElsewhere) return std::nullopt;
    // Another copy runs: it is handed the command line as the delegate's
    // launch would hand it, without this copy's window system, services or
    // delegate (a desktop shortcut's command then takes a moment, not the
    // start of a second program). This copy ends here whatever the answer.
    QCoreApplication core(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (const auto action = AppDelegate::commandLineAction(arguments))
        probe.requestAction(rawValue(*action));
    else if (const auto page = AppDelegate::commandLinePage(arguments))
        probe.requestAction(*page);
    else
        probe.activateRunningInstance();
    return 0;
}

void installApplicationServices() {
    installStudio();
    installScreenshotActions();
}

AppDelegate *launchInterface(const QStringList &arguments) {
    auto *delegate = new AppDelegate(arguments);
    launchMark("delegate");
    installApplicationServices();
    launchMark("application services");
    if (!delegate->applicationDidFinishLaunching()) return nullptr;
    return delegate;
}

} // namespace tessaron
