#pragma once

// The recorder's own windows: the controls panel (later the dock) beside the
// recorded area, the red scope border around a recorded region, and the
// countdown card. Frameless tool windows kept above others, shown without
// taking focus. They never appear inside what is recorded: while the screen
// is read, the dock and the low-disk card stay beside the recorded area or
// display (another screen will do), and where no room is left they stay
// hidden (the tray and the shortcuts control the recording then).

#include "recording/capture/recording_session.h"

#include <QPointer>
#include <QWidget>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace tessaron {

class RecordingCoordinator;
class RecordingControlsView;
class RecordingDockView;
class RecordingCountdownCard;

class RecordingControlWindows {
  public:
    explicit RecordingControlWindows(RecordingCoordinator &coordinator);
    ~RecordingControlWindows();

    void showControlsPanel();
    // Off the screen until the dock takes over; before the recording runs only.
    void hideControlsPanel();
    void showScopeBorder(const RecordingTarget &target);
    void positionControlsPanel(double height, bool measure);
    void showCountdown(int seconds, const QString &title, const QString &detail, bool warning,
                       const QString &actionTitle, const std::optional<QRectF> &anchor, std::function<void()> action);
    void dismissCountdown();
    bool hasCountdown() const { return countdown_ != nullptr; }
    bool hasPanel() const { return panel_ != nullptr; }
    void installDock();
    void resizeDock(bool expanded);
    void hover(bool entered);
    void teardown();
    // Before the first picture of a segment is kept: hides those of the
    // recorder's windows that could be in it (over the recorded area; every
    // one where the compositor places them) and answers where they, and any
    // window of the application hidden a moment before, stood (device
    // pixels, global).
    std::vector<QRect> clearRecordedArea();

    QWidget *panel() const { return panel_; }
    QWidget *scopeBorder() const { return scopeBorder_; }
    RecordingCountdownCard *countdownCard() const { return countdown_; }
    // The countdown card as a window, for tests that look at where it shows.
    QWidget *countdownPanel() const;

  private:
    RecordingCoordinator &coordinator_;
    QPointer<QWidget> panel_;
    QPointer<QWidget> scopeBorder_;
    RecordingCountdownCard *countdown_ = nullptr; // owned
    RecordingControlsView *controls_ = nullptr;
    RecordingDockView *dock_ = nullptr;
    QPointF dockAnchor_; // top-left, global, y down
    bool dockExpandsRight_ = true;
    bool dockHidden_ = false;
    class QTimer *collapse_ = nullptr;
    QPointer<QVariantAnimation> resize_;
};

// Global rectangles between the windows' coordinates (y down) and the
// placement's (y up), flipped by the height of the first screen.
QRectF flipped(const QRectF &rect);

// Where windows of the application were hidden in the last moments (device
// pixels, global): on an X screen what they showed stays until the windows
// under them paint again. Known from the first recorder made on.
std::vector<QRect> recentlyHiddenWindows();

} // namespace tessaron
