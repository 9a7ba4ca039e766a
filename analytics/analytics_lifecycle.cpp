#include "analytics/analytics_lifecycle.h"

#include "analytics/analytics_client.h"
#include "core/notification_names.h"
#include "platform/session_events.h"

namespace tessaron {

AnalyticsLifecycle::AnalyticsLifecycle(QObject *parent) : QObject(parent) {}

AnalyticsLifecycle::~AnalyticsLifecycle() = default;

void AnalyticsLifecycle::install(AnalyticsClient *client) {
    if (session_) return;
    client_ = client;
    session_ = new SessionEvents(this);
    apply();
    connect(session_, &SessionEvents::asleepChanged, this, &AnalyticsLifecycle::apply);
    connect(session_, &SessionEvents::lockedChanged, this, &AnalyticsLifecycle::apply);
    connect(session_, &SessionEvents::inactiveChanged, this, &AnalyticsLifecycle::apply);
}

bool AnalyticsLifecycle::asleep() const {
    return session_ && session_->asleep();
}
bool AnalyticsLifecycle::inactive() const {
    return session_ && session_->inactive();
}
bool AnalyticsLifecycle::locked() const {
    return session_ && session_->locked();
}
int AnalyticsLifecycle::observerCount() const {
    return session_ ? session_->observerCount() : 0;
}

void AnalyticsLifecycle::apply() {
    if (client_) client_->setPresenceSuspended(asleep() || inactive() || locked());
}

AnalyticsLifecycle &analyticsLifecycle() {
    static AnalyticsLifecycle *const lifecycle = new AnalyticsLifecycle;
    return *lifecycle;
}

const QString &analyticsConsentChanged() {
    return core::Notifications::analyticsConsentChanged();
}

} // namespace tessaron

// The class's meta-object code goes into this object rather than one shared
// by the library's classes, so a program that links one class is not given
// every other and the libraries they call.
#include "moc_analytics_lifecycle.cpp"
