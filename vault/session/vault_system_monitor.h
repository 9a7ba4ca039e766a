#pragma once

#include <QObject>

namespace tessaron::vault {

// Signs that the user has left the computer or the application: the
// application becoming inactive or quitting, system sleep (logind
// PrepareForSleep), the session being locked or switched away from (logind),
// and the screen saver starting (freedesktop and GNOME screen savers).
class VaultSystemMonitor : public QObject {
    Q_OBJECT

  public:
    explicit VaultSystemMonitor(QObject *parent = nullptr);

  signals:
    void lockRequested();
    // Input of this application: clicks, keys, wheel, drags, gestures.
    void activity();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace tessaron::vault
