#pragma once

// The record of the two capture permissions. X11 has no
// permission model: a client with a display may read the screen. Under
// Wayland the screen cannot be captured this way, so capture is reported
// unavailable. Accessibility is the state of the desktop's accessibility
// bus (AT-SPI, "IsEnabled" of org.a11y.Status on the session bus).

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace tessaron {

namespace platform {
class ScreenSource;
}

class CapturePermissions : public QObject {
    Q_OBJECT
  public:
    enum class CaptureIntent { screenshot, scrolling, ocr };
    struct Snapshot {
        bool screenRecording = false;
        bool accessibility = false;
        bool operator==(const Snapshot &) const = default;
    };
    using Reader = std::function<Snapshot()>;

    // Reads the permissions of `screen` (which must outlive this) and of the
    // desktop's accessibility bus.
    explicit CapturePermissions(const platform::ScreenSource &screen, QObject *parent = nullptr);
    explicit CapturePermissions(Reader read, QObject *parent = nullptr);

    // Takes a reading; publishes it only when it differs.
    void refresh();
    Snapshot snapshot() const { return snapshot_; }
    // The capture refused for want of screen access, waiting to be retried.
    std::optional<CaptureIntent> pendingCapture() const { return pendingCapture_; }
    void setPendingCapture(std::optional<CaptureIntent> intent);

    // Refreshes now, then every second and whenever the application becomes
    // active, for as long as the caller keeps the token.
    std::shared_ptr<QObject> startMonitoring();
    // Turns the accessibility bus on when it is off; true when it is on afterwards.
    bool requestAccessibility();

    // The platform's screen-capture preflight: an X11 display to read, or the
    // desktop portal where `screen` takes its pixels from it.
    static bool screenCaptureAllowed(const platform::ScreenSource &screen);
    // Whether the desktop's accessibility bus is enabled.
    static bool accessibilityEnabled();

  signals:
    void snapshotChanged();
    void pendingCaptureChanged();

  private:
    Reader read_;
    Snapshot snapshot_;
    std::optional<CaptureIntent> pendingCapture_;
};

} // namespace tessaron
