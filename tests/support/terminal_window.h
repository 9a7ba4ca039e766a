#pragma once

// xterm showing a listing made by seq (one line per number), for tests that
// scroll a real terminal. xterm is one of the packages ./dev deps installs;
// tests skip when it is absent.

#include <QProcess>
#include <QRect>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace tessaron::testing {

QString xtermPath();

class TerminalWindow {
  public:
    // The lines `seq -f format 1 lines` prints, in `rows` rows of 80
    // columns, black on white, the cursor hidden, on `display` (this
    // process's when empty); `name` finds the window. The view ends at the
    // listing's end. The terminal ends with this object.
    TerminalWindow(const QString &format, int lines, int rows, const QString &display, const QString &name);
    ~TerminalWindow();
    TerminalWindow(const TerminalWindow &) = delete;
    TerminalWindow &operator=(const TerminalWindow &) = delete;

    qint64 pid() const { return process_.processId(); }
    // The text area in root coordinates, once mapped and the whole listing
    // taken in by the terminal.
    std::optional<QRect> waitForWindow(int ms = 20'000);
    // Wheel clicks up at the window's centre, as many as reach the top of
    // the scroll-back.
    void scrollToTop(const QRect &window);

  private:
    QString listed() const;
    std::optional<QRect> window() const;

    QTemporaryDir marks_;
    QProcess process_;
    QString display_;
    QString name_;
};

} // namespace tessaron::testing
