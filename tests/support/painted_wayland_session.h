#pragma once

// Needs TESSARON_WAYLAND_PAINTER, the test painter's path, from the target.

#include "tests/support/wayland_session.h"

#include <QProcess>
#include <QSize>
#include <QString>

namespace tessaron::testing {

// A headless Wayland session with the test painter's window of known pixels
// on its output: what the screen-cast tests share, one per test suite.
class PaintedWaylandSession {
  public:
    explicit PaintedWaylandSession(QSize output) : session_(output) {
        if (!session_.start()) return;
        painter_.setProcessEnvironment(session_.clientEnvironment());
        painter_.setProcessChannelMode(QProcess::ForwardedChannels);
        painter_.start(QStringLiteral(TESSARON_WAYLAND_PAINTER), {});
        ready_ = painter_.waitForStarted(5000);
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
    WaylandSession session_; // started first, stopped last
    QProcess painter_;
    bool ready_ = false;
};

} // namespace tessaron::testing
