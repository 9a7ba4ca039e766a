#pragma once

#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QPointF>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

#include <functional>
#include <memory>
#include <ostream>

namespace tessaron::testing {

// The desktops a session can be: sway with the wlroots and GTK portals;
// GNOME Shell (mutter) with the GNOME portal.
enum class Desktop { sway, gnome };

// Its name in a test's name and in messages.
QString desktopName(Desktop desktop);
// How a test names its desktop.
inline void PrintTo(Desktop desktop, std::ostream *out) {
    *out << desktopName(desktop).toStdString();
}

// A Wayland desktop of its own for one test: the compositor on its headless
// backend showing one output of a solid colour, a private session bus,
// PipeWire with WirePlumber, and xdg-desktop-portal with the desktop's back
// ends. Nothing of the user's session is touched; under the super-user, the
// compositor (which refuses to run as root, or wants a session of its own)
// runs as the unprivileged user. Everything stops with the object.
class WaylandSession {
  public:
    WaylandSession(QSize output = QSize(640, 480), QColor background = QColor(0x33, 0x66, 0xcc),
                   Desktop desktop = Desktop::sway);
    ~WaylandSession();
    WaylandSession(const WaylandSession &) = delete;
    WaylandSession &operator=(const WaylandSession &) = delete;

    // Starts every part, waiting for each to be ready; false with
    // skipReason() set when one is missing or does not come up.
    bool start();
    QString skipReason() const { return skipReason_; }
    Desktop desktop() const { return desktop_; }

    // The compositor's socket (an absolute path, as WAYLAND_DISPLAY may be).
    QString waylandDisplay() const { return waylandDisplay_; }
    QString busAddress() const { return busAddress_; }
    QString runtimeDir() const { return runtime_; }

    // What a program run as a client of this session is given: its runtime
    // folder, bus and compositor, Qt on its Wayland platform, no X display,
    // and a temporary folder that goes with the session.
    QProcessEnvironment clientEnvironment() const;
    // A program of the desktop's own user (the unprivileged one under the
    // super-user, which the compositor and its portal run as): the command
    // line that starts it so, and its environment, whose runtime folder is
    // the compositor's. Files the desktop writes for it are then its own.
    QStringList asDesktopUser(const QString &program, const QStringList &arguments) const;
    QProcessEnvironment desktopUserEnvironment() const;
    unsigned desktopUser() const;
    // The compositor's tree of outputs and windows (swaymsg -t get_tree);
    // empty on the other desktops.
    QJsonObject tree() const;
    // The compositor's IPC socket (SWAYSOCK), for a client that follows its
    // events; empty before it is up and on the other desktops.
    QString ipcSocket() const;

    // The screen as the compositor draws it, through the desktop's own
    // screenshot interface (grim on sway); null when it gives none.
    QImage still() const;
    // grim's still with its own arguments ("-o", "HEADLESS-2", "-s", "1.5"),
    // on sway; null elsewhere or when it fails.
    QImage grim(const QStringList &arguments) const;
    // A path for a file the compositor (its background, say) is to read:
    // beside the session's own, the desktop's user may read it once its
    // mode lets others read.
    QString sharedPath(const QString &name) const { return root_.filePath(name); }
    // The folder the desktop's portal writes its stills to (its home's).
    QString portalHome() const { return portalHome_; }

    // A key as a user types it, by its X keysym, pressed and released,
    // through the desktop's remote-desktop interface (GNOME); false where
    // the desktop offers none or refused.
    bool pressKey(quint32 keysym);
    // One half of a key press; and the pointer, moved to a point of the
    // screen or its left button pressed or let go. Each returns once the
    // desktop has taken the event in; false where it offers no such input.
    bool keysym(quint32 keysym, bool pressed);
    bool movePointer(QPointF point);
    bool pointerButton(bool pressed);

    // The desktop's questions, answered as a user would with the keyboard.
    enum class Answer {
        share,  // the screen-cast chooser: its only monitor, then Share
        allow,  // "Allow Applications to Take Screenshots?": Allow
        remote, // "Remote desktop": its only monitor (chosen already), remote interaction on, then Share
        cancel, // any: Esc
    };
    // Waits (events running) until the desktop shows its question, seen as a
    // change of the screen's middle from `before` (a still taken before the
    // program asked); false when none came in time, or `settled` says the
    // program needs none any more (its portal remembered the answer).
    bool waitForQuestion(const QImage &before, const std::function<bool()> &settled = {}, int timeoutMs = 20000);
    // Answers the question on the screen; false where the desktop takes no input.
    bool respond(Answer answer);
    // Both; true at once on sway, whose portals ask nobody.
    bool answer(const QImage &before, Answer answer, const std::function<bool()> &settled = {}, int timeoutMs = 20000);

    // The windows the desktop lists for the window chooser of its screen
    // cast (GNOME Shell's own list, which it gives only its portal: the test
    // takes the name of one); empty elsewhere or when the shell refused.
    struct Window {
        QString title;
        QString appId;
        bool hidden = false; // minimised, or on no workspace shown
        bool focused = false;
        QSize size;
    };
    QList<Window> windows() const;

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
    // Keeps the wlroots portal's chooser open (as a user still choosing an
    // output) until let go: its question is noted at once, its answer only
    // then. False when the chooser's flag could not be set or taken away.
    bool holdScreenCastChooser(bool held);
    // Ends one part of the session at once (SIGKILL), as a crash would:
    // "pipewire", say. False when the session started no such program.
    bool crash(const QString &program);
    // Stops one part of the session (SIGSTOP), as a part that hangs, or lets
    // it go on (SIGCONT): "/usr/libexec/xdg-desktop-portal", say. False when
    // the session started no such program.
    bool hang(const QString &program, bool hung);

  private:
    bool startSway();
    bool startGnome();
    QByteArray swaymsg(const QStringList &arguments) const;
    QProcess *launch(const QString &program, const QStringList &arguments, const QStringList &environment);
    // As launch, as the compositor's user (the unprivileged one under the
    // super-user), its home and runtime folder the compositor's.
    QProcess *launchAsDesktop(const QString &program, const QStringList &arguments, const QStringList &environment);
    bool startBuses();
    bool startStreams(const QString &runtime);
    bool startDesktopPortal(const QStringList &backends);
    bool remoteDesktop();
    bool remoteCall(const QString &method, const QVariantList &arguments);
    bool waitForBusName(const QString &name, QProcess *process, const QString &what);
    bool fail(const QString &reason);
    QString writeScreenCastChooser();

    QSize output_;
    QColor background_;
    Desktop desktop_;
    QString portalHome_;
    QString remoteSession_; // the remote-desktop session's object, once made
    QString remoteStream_;  // its monitor's stream, which places the pointer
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
