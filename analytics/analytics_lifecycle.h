#pragma once

// Pauses analytics presence records while the machine sleeps, the screen is
// locked or the login session is not the active one, as the desktop session
// tells (platform/session_events.h). Without D-Bus or logind the wiring does
// nothing.

#include <QObject>
#include <QPointer>
#include <QString>

namespace tessaron {

class AnalyticsClient;
class SessionEvents;

class AnalyticsLifecycle : public QObject {
    Q_OBJECT
  public:
    explicit AnalyticsLifecycle(QObject *parent = nullptr);
    ~AnalyticsLifecycle() override;

    // Called once at launch, right before the client's start(); later calls do nothing.
    void install(AnalyticsClient *client);

    bool asleep() const;
    bool inactive() const;
    bool locked() const;
    bool installed() const { return session_ != nullptr; }
    int observerCount() const;

  private:
    void apply();

    SessionEvents *session_ = nullptr;
    QPointer<AnalyticsClient> client_;
};

AnalyticsLifecycle &analyticsLifecycle();

// "TessaronAnalyticsConsentChanged", posted on core::NotificationCenter's
// default center with no user information when the consent decision changes.
const QString &analyticsConsentChanged();

} // namespace tessaron
