#pragma once

// Another process's windows read over AT-SPI, as a screen reader reads
// them: its application, an element found by name and role, where it stands
// on the screen. Elements are GObject references the caller releases.

// GLib's headers use `signals` as a field name, which Qt defines as a keyword.
#ifdef signals
#undef signals
#endif
#include <atspi/atspi.h>

#include <QProcess>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

namespace tessaron::testing {

// The first element under `element` (itself included) that `match` accepts, depth first.
AtspiAccessible *findAccessible(AtspiAccessible *element, const std::function<bool(AtspiAccessible *)> &match,
                                int depth = 0);
QString accessibleName(AtspiAccessible *element);
// The application of process `pid` on the accessibility bus.
AtspiAccessible *accessibleApplication(qint64 pid);
// The showing element of `application` with this name (and role, where given).
AtspiAccessible *findShowing(AtspiAccessible *application, const QString &name,
                             std::optional<AtspiRole> role = std::nullopt);
// Every named element under `element` with its role, for a failure's message.
QString describeTree(AtspiAccessible *element);
// Where the element stands on the screen, none while it has no extent.
std::optional<QRect> screenExtents(AtspiAccessible *element);

// A session bus of the test's own with the accessibility bus on it, for the
// programs the test starts and for its own AT-SPI client.
class AccessibilityBuses {
  public:
    AccessibilityBuses() = default;
    AccessibilityBuses(const AccessibilityBuses &) = delete;
    AccessibilityBuses &operator=(const AccessibilityBuses &) = delete;
    ~AccessibilityBuses();
    // False where dbus-daemon or the bus launcher is missing or does not answer.
    bool start();
    QString sessionAddress() const { return sessionAddress_; }

  private:
    QProcess session_, launcher_;
    QString sessionAddress_;
};

} // namespace tessaron::testing
