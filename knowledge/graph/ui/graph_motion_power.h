#pragma once

// Whether the machine asks animations to stop: running on battery (UPower's
// OnBattery) or in the power-saver profile (power-profiles-daemon's
// ActiveProfile), both read over the system bus and followed through their
// property-change signals. Without a bus (or those services) nothing stops.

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

    void setOnBattery(bool value);
    void setPowerSaver(bool value);

  signals:
    void changed();

  private slots:
    void upowerChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);
    void profilesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

  private:
    void readAll();

    bool onBattery_ = false;
    bool powerSaver_ = false;
};

} // namespace tessaron
