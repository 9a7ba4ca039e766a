#pragma once

// power-profiles-daemon (net.hadess.PowerProfiles on the system bus): the
// active profile, asked once without waiting and followed through its
// property changes; activeProfileChanged() tells the first answer too.
// Without the bus or the daemon the profile is empty and nothing changes.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace tessaron::platform {

class PowerProfiles : public QObject {
    Q_OBJECT
  public:
    // Main thread only.
    explicit PowerProfiles(QDBusConnection bus, QObject *parent = nullptr);

    // "power-saver", "balanced", "performance", or empty.
    QString activeProfile() const { return activeProfile_; }
    bool powerSaver() const { return activeProfile_ == QLatin1String("power-saver"); }

  signals:
    void activeProfileChanged(const QString &profile);

  private slots:
    void propertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

  private:
    QDBusConnection bus_;
    QString activeProfile_;
    bool answered_ = false;
};

} // namespace tessaron::platform
