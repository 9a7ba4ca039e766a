#pragma once

// Needs TESSARON_WAYLAND_PAINTER, the test painter's path, from the target.

#include "tests/support/wayland_painter.h"
#include "tests/support/wayland_session.h"

#include <QElapsedTimer>
#include <QThread>

#include <QProcess>
#include <QSize>
#include <QString>

namespace tessaron::testing {

// A headless Wayland session with the test painter's window of known pixels
// on its output: what the screen-cast tests share, one per test suite.
class PaintedWaylandSession {
  public:
    explicit PaintedWaylandSession(QSize output, Desktop desktop = Desktop::sway)
        : session_(output, QColor(0x33, 0x66, 0xcc), desktop) {
        if (!session_.start()) return;
        painter_.setProcessEnvironment(session_.clientEnvironment());
        painter_.setProcessChannelMode(QProcess::ForwardedChannels);
        painter_.start(QStringLiteral(TESSARON_WAYLAND_PAINTER), {});
        ready_ = painter_.waitForStarted(5000) && painted();
    }
    ~PaintedWaylandSession() {
        if (painter_.state() == QProcess::NotRunning) return;
        painter_.kill();
        painter_.waitForFinished(5000);
    }
    PaintedWaylandSession(const PaintedWaylandSession &) = delete;
    PaintedWaylandSession &operator=(const PaintedWaylandSession &) = delete;

    bool ready() const { return ready_; }
    WaylandSession &session() { return session_; }
    QString skipReason() const {
        if (ready_) return {};
        return session_.skipReason().isEmpty() ? QStringLiteral("the painter did not start") : session_.skipReason();
    }

  private:
    // Up once the screen shows its pattern, where the desktop's stills can say.
    bool painted() {
        if (session_.still().isNull()) return true;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000 && painter_.state() == QProcess::Running) {
            const QImage shot = session_.still();
            const QPoint at(shot.width() / 3, shot.height() / 5);
            if (!shot.isNull() && (shot.pixel(at) & 0xffffff) == (paintedPattern(at.x(), at.y()) & 0xffffff))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    WaylandSession session_; // started first, stopped last
    QProcess painter_;
    bool ready_ = false;
};

} // namespace tessaron::testing
