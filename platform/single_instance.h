#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace tessaron::platform {

// One running copy per user: the first copy listens on a local socket named
// after the bundle identifier (in $XDG_RUNTIME_DIR, private to the user); a
// later copy finds it there, asks it to come forward and quits.
class SingleInstance : public QObject {
    Q_OBJECT
  public:
    explicit SingleInstance(QString name = QString(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Full path of the socket.
    QString socketPath() const { return path_; }

    // True when another copy answered; it has been asked to come forward.
    bool activateRunningInstance(int timeoutMs = 2000);

    // Starts listening (removing a stale socket left by a crashed copy);
    // false when the socket cannot be created.
    bool listen();

  signals:
    // Another copy was launched and asked this one to come forward.
    void reopenRequested();

  private:
    QString path_;
    QLocalServer *server_ = nullptr;
};

} // namespace tessaron::platform
