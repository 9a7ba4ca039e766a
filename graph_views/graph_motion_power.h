#pragma once

// Whether the machine asks animations to stop: running on battery (UPower's
// OnBattery over the system bus) or in the power-saver profile
// (platform::PowerProfiles), both followed while they change. Without a bus
// (or those services) nothing stops. Also the desktop's animation switch
// (platform::DesktopSettings), followed while it changes.

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace tessaron {

namespace platform {
class DesktopSettings;
class PowerProfiles;
} // namespace platform

class GraphMotionPower : public QObject {
    Q_OBJECT
  public:
    // Follows `desktop` and `profiles`, and UPower on `system`.
    GraphMotionPower(platform::DesktopSettings &desktop, platform::PowerProfiles &profiles, QDBusConnection system,
                     QObject *parent = nullptr);
    // Watches nothing: the flags are set by hand.
    explicit GraphMotionPower(QObject *parent = nullptr);

    bool onBattery() const { return onBattery_; }
    bool powerSaver() const { return powerSaver_; }
    bool restricted() const { return onBattery_ || powerSaver_; }
    // The desktop turned animations off.
    bool reduceMotion() const { return reduceMotion_; }

    void setOnBattery(bool value);
    void setPowerSaver(bool value);
    void setReduceMotion(bool value);

  signals:
    void changed();

  private slots:
    void upowerChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

  private:
    bool onBattery_ = false;
    bool batteryHeard_ = false;
    bool powerSaver_ = false;
    bool reduceMotion_ = false;
};

} // namespace tessaron
