#pragma once

#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace tessaron::testing {

// A Wayland desktop of its own for one test: sway on its headless backend
// showing one output of a solid colour, a private session bus, PipeWire with
// WirePlumber, and xdg-desktop-portal with the wlroots and GTK back ends.
// Nothing of the user's session is touched; under the super-user, sway (which
// refuses to run as root) runs as the unprivileged user. Everything stops
// with the object.
class WaylandSession {
  public:
    WaylandSession(QSize output = QSize(640, 480), QColor background = QColor(0x33, 0x66, 0xcc));
    ~WaylandSession();
    WaylandSession(const WaylandSession &) = delete;
    WaylandSession &operator=(const WaylandSession &) = delete;

    // Starts every part, waiting for each to be ready; false with
    // skipReason() set when one is missing or does not come up.
    bool start();
    QString skipReason() const { return skipReason_; }

    // The compositor's socket (an absolute path, as WAYLAND_DISPLAY may be).
    QString waylandDisplay() const { return waylandDisplay_; }
    QString busAddress() const { return busAddress_; }
    QString runtimeDir() const { return runtime_; }

    // What a program run as a client of this session is given: its runtime
    // folder, bus and compositor, Qt on its Wayland platform, no X display,
    // and a temporary folder that goes with the session.
    QProcessEnvironment clientEnvironment() const;
    // The compositor's tree of outputs and windows (swaymsg -t get_tree).
    QJsonObject tree() const;
    // The compositor's IPC socket (SWAYSOCK), for a client that follows its
    // events; empty before it is up.
    QString ipcSocket() const;

    struct Output {
        QString name;
        QRect rect; // logical, in the output layout
        qreal scale = 1;
    };
    // The active outputs, as the compositor lays them out.
    QList<Output> outputs() const;
    // The bounding box of every output, in logical coordinates.
    QRect layout() const;
    // Runs a compositor command ("create_output", "output HEADLESS-1 scale 2");
    // true when the compositor reports it done.
    bool command(const QString &command) const;

    // Records that this user allowed (or refused) stills without asking, as
    // the first still's question would; false when the permission store
    // refused the entry.
    bool allowStills(bool allowed = true);
    // Stops PipeWire and WirePlumber, as a crash of the user's would; the
    // portals stay. True once both have ended.
    bool stopPipeWire();

    // How often the wlroots portal asked which output to cast (its chooser
    // answers the first output at once and notes each question).
    int screenCastQuestions() const;
    // Ends one part of the session at once (SIGKILL), as a crash would:
    // "pipewire", say. False when the session started no such program.
    bool crash(const QString &program);

  private:
    QByteArray swaymsg(const QStringList &arguments) const;
    QProcess *launch(const QString &program, const QStringList &arguments, const QStringList &environment);
    bool waitForBusName(const QString &name, QProcess *process, const QString &what);
    bool fail(const QString &reason);
    QString writeScreenCastChooser();

    QSize output_;
    QColor background_;
    QTemporaryDir root_;
    QString runtime_;
    QString compositorRuntime_;
    QString scratch_; // the clients' temporary folder
    QString waylandDisplay_;
    QString busAddress_;
    QString skipReason_;
    QString connectionName_;
    QList<QProcess *> processes_; // in start order; stopped in reverse
    QProcess *pipewire_ = nullptr;
    QProcess *wireplumber_ = nullptr;
    QByteArray pipewireDirBefore_; // the test process's own, given back at the end
    bool pipewireDirSet_ = false;
    // Held while the session runs: one session at a time on this machine,
    // since the wlroots portal writes every still to the same file.
    int lock_ = -1;
};

} // namespace tessaron::testing
