#include "core/on_demand_libraries_signals.h"

namespace tessaron {

bool connectSignalByName(QObject *sender, const char *signal, const QObject *context, std::function<void()> function) {
    // A child of the sender: it lives in the sender's thread and goes with it.
    auto *relay = new detail::SignalRelay(sender);
    if (!QObject::connect(sender, signal, relay, SLOT(relay()))) {
        delete relay;
        return false;
    }
    QObject::connect(relay, &detail::SignalRelay::relayed, context, std::move(function));
    return true;
}

} // namespace tessaron
