#pragma once

// Pauses analytics presence records while the machine sleeps, the screen is
// locked or the login session is not the active one. Sleep comes from
// systemd-logind's PrepareForSleep, lock from the session's LockedHint or
// org.freedesktop.ScreenSaver, activity from the session's Active property.
// Without D-Bus or logind the wiring does nothing.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

namespace tessaron {

class AnalyticsClient;

class AnalyticsLifecycle : public QObject {
    Q_OBJECT
  public:
    explicit AnalyticsLifecycle(QObject *parent = nullptr);
    ~AnalyticsLifecycle() override;

    // Called once at launch, right before the client's start(); later calls do nothing.
    void install(AnalyticsClient *client);

    bool asleep() const { return asleep_; }
    bool inactive() const { return inactive_; }
    bool locked() const { return locked_; }
    bool installed() const { return installed_; }
    int observerCount() const { return observers_; }

  private slots:
    void prepareForSleep(bool start);
    void sessionPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);
    void screenSaverActiveChanged(bool active);

  private:
    void setAsleep(bool value);
    void setInactive(bool value);
    void setLocked(bool value);
    void apply();
    void readSession();

    bool installed_ = false;
    int observers_ = 0;
    QString sessionPath_;
    bool asleep_ = false;
    bool inactive_ = false;
    bool locked_ = false;
    QPointer<AnalyticsClient> client_;
};

AnalyticsLifecycle &analyticsLifecycle();

// "TessaronAnalyticsConsentChanged", posted on core::NotificationCenter's
// default center with no user information when the consent decision changes.
const QString &analyticsConsentChanged();

} // namespace tessaron
