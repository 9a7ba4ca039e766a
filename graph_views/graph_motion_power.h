#pragma once

// Whether the machine asks animations to stop: running on battery (UPower's
// OnBattery over the system bus) or in the power-saver profile
// (platform::PowerProfiles), both followed while they change. Without a bus
// (or those services) nothing stops. Also the desktop's animation switch
// (platform::DesktopSettings), followed while it changes.

#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace tessaron {

class GraphMotionPower : public QObject {
    Q_OBJECT
  public:
    static GraphMotionPower &shared();
    // Tests construct one that watches nothing and set the flags themselves.
    explicit GraphMotionPower(bool watchSystemBus, QObject *parent = nullptr);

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
    bool powerSaver_ = false;
    bool reduceMotion_ = false;
};

} // namespace tessaron
