#pragma once

// The selection assistant's reach into other applications over AT-SPI: the
// text selected in an application, its bounds on the screen and the title of
// its window, never from a password field; and the focus and selection
// changes of one watched application. Every AT-SPI call runs on one thread of
// its own, so a slow application never stalls the interface and at most one
// read is in flight. For applications without AT-SPI the PRIMARY selection
// stands in, taken only when that application owns it (no bounds then).

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tessaron::platform {

struct AccessibleSelection {
    QString text;
    QString windowTitle;          // empty when unknown
    std::optional<QRectF> bounds; // X screen pixels, top-left origin; absent when the application gives none
    // The bounds are relative to the application's window, which it could
    // not place on the screen (GTK 4 tells characters' places only so).
    bool boundsInWindow = false;
};

class AccessibilityBridge {
  public:
    // Starts the bridge's thread; AT-SPI is reached on first use.
    AccessibilityBridge();
    ~AccessibilityBridge();

    // Runs `work` on the bridge's thread, in order, one at a time.
    void post(std::function<void()> work);

    // On the bridge's thread only. The selection of the process (`point` the
    // pointer in X screen pixels), read within
    // a budget of `budgetSeconds` (each request at most 0.25 s of it); none
    // when it has none, the budget ran out, or a password field lies on the
    // way. `accept` is the rule a selected text must pass.
    // `reachable` tells whether the process has an AT-SPI application at all.
    std::optional<AccessibleSelection> readSelection(qint64 pid, QPointF point, double budgetSeconds,
                                                     const std::function<bool(const QString &)> &accept,
                                                     bool *reachable = nullptr);

    // On the bridge's thread only. The application whose window AT-SPI
    // reports active, by its process and name, where no window manager says
    // (a Wayland session); where none tells in time, the application of the
    // window the compositor says has the keyboard; none when neither says.
    std::optional<std::pair<qint64, QString>> activeApplication(double budgetSeconds);

    // Follows focus and selection changes of that process (none: stop);
    // `changed` runs on the main thread for each.
    void watch(std::optional<qint64> pid);
    void setChanged(std::function<void()> changed);

  private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Any thread. The PRIMARY selection's text when the process owns it,
// converted within `timeoutMs`; none otherwise.
std::optional<QString> primarySelectionOf(qint64 pid, int timeoutMs);

} // namespace tessaron::platform
