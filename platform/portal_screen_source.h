#pragma once

#include "platform/portal_still.h"
#include "platform/screen_source.h"
#include "platform/wayland/screen_copy.h"

#include <QObject>
#include <QRect>

#include <functional>
#include <vector>

namespace tessaron::platform {

// The screen source of a Wayland session: pixels through the desktop
// portal's stills. Wayland gives no program other windows' places or pixels,
// and keeps window stacking to the compositor, so those parts give nothing.
// Its stills come only asynchronously (PortalStillRequest): grab() gives
// nothing, since waiting for another process here would stop the program.
// With `compositor` (a Wayland socket name or path) its stills are copied
// straight from that compositor where it offers the wlroots screen copy, and
// come through the portal where it does not or the copy fails.
std::unique_ptr<ScreenSource> makePortalScreenSource(QDBusConnection bus = QDBusConnection::sessionBus(),
                                                     const QString &compositor = QString());

// One still of every output (the output layout at the portal's pixel size)
// from a portal source, asked without waiting: copied from the compositor
// on a worker thread where the source has one that copies, else through
// the portal. A still the portal refuses or
// fails without a question is asked for once more with the portal's own
// dialog; the second answer is the answer. finished() comes exactly once,
// on the main thread, never inside start(); deleting the request (with
// deleteLater() from its own signal) drops the answer.
class PortalStillRequest : public QObject {
    Q_OBJECT
  public:
    // A portal that asks nobody answers in well under a second; one that
    // has not answered by then is stuck.
    static constexpr int kQuietTimeoutMs = 5000;
    // The portal's dialog waits for the user.
    static constexpr int kDialogTimeoutMs = 120000;
    // A compositor copies its outputs in a few frames' time.
    static constexpr int kCopyTimeoutMs = 1500;

    explicit PortalStillRequest(ScreenSource &source, QObject *parent = nullptr);
    void start();
    // The portal's dialog is being shown (the second ask).
    bool askingUser() const { return askingUser_; }
    // The desktop asks its user whether to allow the quiet ask (GNOME does
    // before an application's first still); the still comes once answered.
    bool questionOpen() const { return still_ && still_->questionOpen(); }
    // Each output's own still, where the compositor copied them itself (the
    // portal gives only the whole layout); set before finished.
    const std::vector<OutputStill> &outputs() const { return outputs_; }

  signals:
    void finished(const QImage &whole, tessaron::platform::PortalStill::Failure failure);
    // The second ask, with the portal's dialog, has begun.
    void askingUserChanged();
    // The desktop's question on the quiet ask is open.
    void questionOpened();

  private:
    void copyFromCompositor(const QString &display);
    void askPortal();
    void answered(const QImage &image, PortalStill::Failure failure);
    void report(const QImage &image, PortalStill::Failure failure);

    ScreenSource &source_;
    PortalStill *still_ = nullptr;
    bool askingUser_ = false;
    bool reported_ = false;
    std::vector<OutputStill> outputs_;
};

// Why the portal source's last still gave nothing; none after a still that
// worked or when `source` is not a portal source.
PortalStill::Failure lastPortalFailure(const ScreenSource &source);

// What the permission store beside `source`'s portal holds for this
// program's stills (StillPermission::unknown at once for other sources).
void readStillPermission(const ScreenSource &source, QObject *context, std::function<void(StillPermission)> done);

// Where `source` is a portal source whose remote desktop session (the one
// that turns the wheel for a scrolling capture) is open and shares the
// screen at `screen` (logical): asks the portal for a PipeWire connection
// to it, without a question of its own, and returns true; `done` gets the
// descriptor (the caller's to close; -1 where the portal gave none) and the
// screen's node, later, on `context`'s thread. False at once otherwise.
bool openSharedScreen(const ScreenSource &source, const QRect &screen, QObject *context,
                      std::function<void(int fd, quint32 node)> done);

// A new capture that may turn the wheel: where the user dismissed the
// desktop's question for the last one (ScreenCapability::scrollingCancelled),
// the question is asked again when the wheel is next asked for. Does
// nothing for other sources and other answers.
void askScrollingAgain(ScreenSource &source);

// Whether stills can come: the desktop portal is on the session bus, or
// `source` is a portal source whose compositor copies its screens itself
// (wlroots).
bool stillsOffered(const ScreenSource &source);

} // namespace tessaron::platform
