#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

namespace tessaron::testing {

// A private X server (and optionally openbox) for tests that need a real
// display. `available()` is false when Xvfb cannot be started; such tests
// skip with a message instead of failing. With a window manager, the
// constructor returns once the manager answers.
class VirtualDisplay {
  public:
    explicit VirtualDisplay(bool withWindowManager = false, QString geometry = QStringLiteral("1280x800x24"));
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    bool available() const { return serverPid_ > 0; }
    QString name() const { return name_; } // e.g. ":117"
    // Saves the screen as the X server holds it (the root window's pixels) as
    // PNG; false on failure.
    bool screenshot(const QString &pngPath) const;
    // Leaves the server and its manager running until this process has ended,
    // instead of ending them in the destructor: threads of libraries (the web
    // engine's) keep their own connection and exit the process with an X I/O
    // error when the server goes first, which a slow exit (the sanitizers'
    // leak check) gives them time to do.
    void endWithProcess();
    // The server's and its manager's process ids (-1 where none), for a
    // program that must end them on a path that skips the destructor.
    qint64 serverProcess() const { return serverPid_; }
    qint64 managerProcess() const { return managerPid_; }

  private:
    bool endsWithProcess_ = false;
    qint64 serverPid_ = -1;
    qint64 managerPid_ = -1;
    // Their start times: the ids alone may name another program's process
    // once these have ended.
    quint64 serverStart_ = 0;
    quint64 managerStart_ = 0;
    QString name_;
};

// For test mains: points HOME and the XDG folders (config, data, cache,
// state, and runtime at 0700) at fresh folders below `home`, and, when given,
// the resources at `resources`.
void useTestHome(const QString &home, const QByteArray &resources = {});

// For the mains of display test programs: a private Xvfb with openbox, made
// the display of this process (DISPLAY, the xcb platform) once the window
// manager answers, since windows mapped before it may stay unmanaged. Null
// when the program only lists its tests or no X server can be started; the
// program then runs offscreen.
std::unique_ptr<VirtualDisplay> startTestDisplay(int argc, char **argv);

} // namespace tessaron::testing
