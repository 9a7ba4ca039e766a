#pragma once

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace tessaron {

// The desktop session's state and the signs that the user has stepped away:
// system sleep (logind PrepareForSleep), the session locked (logind's
// LockedHint, Lock and Unlock, or the freedesktop or GNOME screen saver) and
// the session switched away from (logind's Active). The state is asked at
// construction without waiting (logind first, else the freedesktop screen
// saver), comes as a change when answered, and is followed afterwards.
// Without a bus nothing is observed and nothing is sent.
class SessionEvents : public QObject {
    Q_OBJECT

  public:
    explicit SessionEvents(QObject *parent = nullptr);
    ~SessionEvents() override;

    bool asleep() const { return asleep_; }
    bool locked() const { return locked_; }
    bool inactive() const { return inactive_; }
    // How many bus signals are followed.
    int observerCount() const { return observers_; }

  signals:
    void asleepChanged(bool asleep);
    void lockedChanged(bool locked);
    void inactiveChanged(bool inactive);
    // The moments the user steps away: sleep begins, the session locks, the
    // session stops being the active one.
    void sleepStarting();
    void sessionLocked();
    void sessionDeactivated();

  private slots:
    void onSleep(bool starting);
    void onScreenSaver(bool active);
    void onSessionProperties(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);
    void onLock();
    void onUnlock();

  private:
    void readSession();
    void readScreenSaver();
    void answered(const QDBusPendingCall &call, std::function<void(const QDBusMessage &)> then);
    void setAsleep(bool value);
    // `moment` false: the state as first read, not the user stepping away.
    void setLocked(bool value, bool moment = true);
    void setInactive(bool value, bool moment = true);

    QString sessionPath_;
    bool asleep_ = false;
    bool locked_ = false;
    bool inactive_ = false;
    int observers_ = 0;
    bool heardLock_ = false;
    bool heardActive_ = false;
};

} // namespace tessaron
