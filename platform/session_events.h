#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace tessaron {

// Signs from the desktop session that the user has stepped away: system sleep
// (logind PrepareForSleep), the session locked (logind Lock, or the
// freedesktop or GNOME screen saver starting) and the session switched away
// from (logind's Active turning false). Without a bus nothing is sent.
class SessionEvents : public QObject {
    Q_OBJECT

  public:
    explicit SessionEvents(QObject *parent = nullptr);

  signals:
    void sleepStarting();
    void sessionLocked();
    void sessionDeactivated();

  private slots:
    void onSleep(bool starting);
    void onScreenSaver(bool active);
    void onSessionProperties(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);
};

} // namespace tessaron
