#pragma once

// Whether the screen is locked, from the login session's LockedHint (logind)
// or, without logind, the freedesktop screen saver. Follows both while the
// application runs; without a bus the screen counts as unlocked.

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace tessaron {

class ScreenLockWatch : public QObject {
    Q_OBJECT
  public:
    explicit ScreenLockWatch(QObject *parent = nullptr);
    ~ScreenLockWatch() override;
    static ScreenLockWatch &shared();

    bool locked() const { return locked_; }

  signals:
    void lockedChanged(bool locked);

  private slots:
    void sessionPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);
    void screenSaverActiveChanged(bool active);
    void sessionLock();
    void sessionUnlock();

  private:
    void setLocked(bool value);

    QString sessionPath_;
    bool locked_ = false;
};

} // namespace tessaron
