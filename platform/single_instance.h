#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <utility>

class QSocketNotifier;

namespace tessaron::platform {

// One running copy per user. The first copy takes an exclusive lock on a file
// in the private runtime folder ($XDG_RUNTIME_DIR, else a 0700 folder of
// ours under the temporary folder) for the life of the process, then listens
// on a local socket beside it; a later copy finds the lock taken, asks the
// running copy through the socket to come forward, or to run one of its
// actions (a desktop shortcut bound to a command line), and quits.
class SingleInstance : public QObject {
    Q_OBJECT
  public:
    enum class Claim {
        claimed,       // this copy holds the lock: it is the one that runs
        heldElsewhere, // another copy holds it
        unavailable,   // no private runtime folder or lock: see error()
    };

    explicit SingleInstance(QString name = QString(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Path of the socket (empty when the runtime folder was refused); in a
    // runtime folder too deep for a socket address, a path through this
    // object's handle on the folder.
    QString socketPath() const { return path_; }
    // Why the runtime folder or the lock is unavailable.
    QString error() const { return error_; }

    // Takes the lock without waiting; the same answer on later calls.
    Claim claim();

    // True when another copy answered; it has been asked to come forward.
    // Keeps trying to connect for `timeoutMs`, since a copy that has just
    // taken the lock may not listen yet.
    bool activateRunningInstance(int timeoutMs = 2000);

    // True when another copy answered; it has been asked to run the action
    // named `action` (letters only, at most 48). Same waiting as above.
    bool requestAction(const QString &action, int timeoutMs = 2000);

    // Claims the lock when not yet done, then listens, replacing a socket
    // left by a copy that did not end cleanly (only the lock holder may).
    // False when the lock is not ours or the socket cannot be created.
    bool listen();

    // Stops listening, removes the socket and releases the lock (a clean quit).
    void release();

    // The private runtime folder for `name` (tests); empty with error() set
    // when the folder is not private to this user.
    static QString runtimeFolder(QString *error = nullptr);

    // The activation token the desktop handed the copy whose request came
    // last (empty where it handed none), taken once; the window that comes
    // forward for the request uses it (acceptActivationToken()).
    QString takeActivationToken() { return std::exchange(activationToken_, QString()); }

  signals:
    // Another copy was launched and asked this one to come forward.
    void reopenRequested();
    // Another copy was launched to have this one run an action; the name is
    // as sent (letters only) and still to be checked by the receiver.
    void actionRequested(const QString &action);

  private:
    // A copy that connected and has not yet sent its whole line.
    struct Client {
        std::unique_ptr<QSocketNotifier> notifier;
        QByteArray received;
    };

    bool send(const QByteArray &line, int timeoutMs);
    void acceptClients();
    void readClient(int fd);
    void closeClient(int fd);

    QString path_;
    QString lockPath_;
    QString error_;
    // The listening socket: a plain Unix socket, so that listening loads no
    // network library before the first window.
    int serverFd_ = -1;
    std::unique_ptr<QSocketNotifier> serverNotifier_;
    std::map<int, Client> clients_;
    int lockFd_ = -1;
    int dirFd_ = -1; // the runtime folder, where its path is too long for a socket address
    bool claimed_ = false;
    QString activationToken_;
};

} // namespace tessaron::platform
