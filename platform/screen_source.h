#pragma once

// The screen as the display server gives it: pixels of the whole screen and
// of single windows, the window manager's list of windows, the requests
// floating windows make of it, and wheel turns sent as if by the user. On X11
// through MIT-SHM, XComposite, the EWMH properties and XTest; in a Wayland
// session through the desktop portal (portal_screen_source.h); without a
// server a source that reports itself unavailable and gives nothing.

#include <QImage>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>
#include <set>
#include <vector>

typedef struct xcb_connection_t xcb_connection_t;

namespace tessaron::platform {

// A top-level window of the window manager's stacking list.
struct ScreenWindow {
    quint32 id = 0;
    QRect frame;      // global device pixels, the window manager's frame included
    QString appClass; // the class part of WM_CLASS, empty when unset
    std::optional<qint32> pid;
    bool above = false; // kept above others
};

// What a source can do for the program. Feature code asks these, never
// which session or desktop it runs in. A source that learns to do more at
// run time (a compositor protocol it finds) answers yes from then on.
enum class ScreenCapability {
    // Names other windows, their frames and their pixels (windows()), so a
    // click can pick one and a scroll be checked to land on the window meant.
    pickWindows,
    // Keeps our floating windows above the others, on every desktop.
    keepAbove,
    // Puts our windows where we ask; without it the compositor places them,
    // and full screen on an output is the one way to cover it.
    placeWindows,
    // Puts the small windows made with keepAbove() (platform/wayland/
    // windows_above.h: toolbars, pins, panels, countdowns) where we ask and
    // keeps them above, on every desktop: every window on an X display, only
    // those on a Wayland compositor with a layer shell.
    placeFloatingWindows,
    // Turns the wheel for the user (scrollDown()).
    scrollAutomatically,
    // Turns it up as well (scrollDown() with notches below 0): a step that
    // went too far can be undone.
    scrollBack,
    // Holds Shift, Ctrl or Alt down while it turns the wheel (scrollDown()
    // with modifiers): Shift + wheel goes a line a click in some terminals.
    scrollWithModifiers,
    // Not yet: the desktop asks its user whether the program may turn the
    // wheel (a portal's remote desktop); or it was not allowed, that user
    // having left the desktop's switch for it off.
    scrollingAsked,
    scrollingDeclined,
    // The user closed the desktop's question without an answer (Esc, or its
    // Cancel): the capture that asked ends, as the user meant. The next one
    // asks again (askScrollingAgain()).
    scrollingCancelled,
    // The compositor gives the keyboard to every window of ours as it maps,
    // raised or not, and lets no client hand it back to another's (a Wayland
    // compositor): a window that is to come back behind the user's is
    // mapped minimised instead.
    focusesWhatMaps,
    // Sees the pointer's clicks in other windows.
    captureClicks,
    // Grabs keys for the whole desktop itself.
    globalKeys,
    // The desktop binds keys for us through its shortcuts portal, and its own
    // keyboard settings run our commands.
    desktopShortcuts,
    // The screen's pixels come only as the desktop portal's stills and casts,
    // asked without waiting (grab() gives nothing); the portal asks the user
    // itself, so there is no permission of ours to grant.
    pixelsThroughPortal,
};

class ScreenSource {
  public:
    virtual ~ScreenSource() = default;

    virtual bool offers(ScreenCapability capability) const = 0;

    // False where nobody is given the screen's pixels.
    virtual bool available() const = 0;
    // The screen's pixels under `rect` (device pixels of the root window),
    // every pixel opaque; null when the server does not deliver them.
    virtual QImage grab(const QRect &rect) = 0;
    // Viewable windows front to back, without docks, desktops, hidden ones
    // and those in `excluded`.
    virtual std::vector<ScreenWindow> windows(const std::set<quint32> &excluded = {}) = 0;
    // True while a compositing manager runs on the default screen.
    virtual bool compositingManagerRunning() = 0;
    // One window's own pixels, covered parts included, when a compositing
    // manager keeps it off screen (its frame's pixels under a reparenting
    // window manager). Null when it is gone, not redirected, or not
    // `expected` pixels large (one pixel of slack). Opaque unless the window
    // itself has an alpha channel.
    virtual QImage windowImage(quint32 id, const QSize &expected) = 0;
    // Before mapping: the window is to appear on every desktop.
    virtual void showOnAllDesktops(quint32 id) = 0;
    // After mapping: kept above other windows and on every desktop.
    virtual void keepAboveOnAllDesktops(quint32 id) = 0;
    // The titles of these windows, in their order; empty for one without.
    virtual std::vector<QString> titles(const std::vector<quint32> &ids) = 0;
    // The process of the window the window manager calls active.
    virtual std::optional<qint32> activeWindowProcess() = 0;
    // Asks the window manager to activate the window as a pager or task bar
    // asks: window managers refuse an application's own request when they
    // take it for focus stealing.
    virtual void requestActivation(quint32 id) = 0;
    // Moves the pointer to `point` (device pixels of the root window) and
    // turns the wheel `notches` down there (up where below 0, where
    // offers(scrollBack)); false when nothing was sent
    // (offers(scrollAutomatically) says whether it can be). Where the frames
    // hold the pointer (a compositor drawing it into the screen's pixels), it
    // then goes on to `restAt`, off the scrolled region. `modifiers` are held
    // down while the wheel turns, where offers(scrollWithModifiers); else a
    // turn with any is not sent.
    virtual bool scrollDown(const QPoint &point, int notches, const std::optional<QPoint> &restAt = std::nullopt,
                            Qt::KeyboardModifiers modifiers = {}) = 0;
};

// A source for this process's display: X11 on the application's own
// connection (window ids and the stacking order are then those it sees, and
// its requests are ordered with ours), the portal's in a Wayland session,
// else the unavailable one. After the application object, on the main
// thread; the connection must outlive the source.
std::unique_ptr<ScreenSource> makeScreenSource();

// A source that learns nothing of other windows and sends no input, as a
// Wayland client and a source without a screen: the window questions answer
// nothing and the requests do nothing.
class WindowlessScreenSource : public ScreenSource {
  public:
    bool offers(ScreenCapability) const override { return false; }
    std::vector<ScreenWindow> windows(const std::set<quint32> &) override { return {}; }
    bool compositingManagerRunning() override { return false; }
    QImage windowImage(quint32, const QSize &) override { return {}; }
    void showOnAllDesktops(quint32) override {}
    void keepAboveOnAllDesktops(quint32) override {}
    std::vector<QString> titles(const std::vector<quint32> &ids) override { return std::vector<QString>(ids.size()); }
    std::optional<qint32> activeWindowProcess() override { return std::nullopt; }
    void requestActivation(quint32) override {}
    bool scrollDown(const QPoint &, int, const std::optional<QPoint> &, Qt::KeyboardModifiers) override {
        return false;
    }
};

std::unique_ptr<ScreenSource> makeUnavailableScreenSource();
// A source on this connection, which must outlive it.
std::unique_ptr<ScreenSource> makeX11ScreenSource(xcb_connection_t *connection);

// X servers leave the fourth byte of a 24-bit pixel undefined (Xvfb writes 0):
// read as alpha, every colour would be transparent.
void makeOpaque(QImage &image);

} // namespace tessaron::platform
