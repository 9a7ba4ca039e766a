#pragma once

// The record of the two capture permissions. X11 has no
// permission model: a client with a display may read the screen. Under
// Wayland the screen cannot be captured this way, so capture is reported
// unavailable. Accessibility is the state of the desktop's accessibility
// bus (AT-SPI, "IsEnabled" of org.a11y.Status on the session bus).

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tessaron {

namespace platform {
class ScreenSource;
}
enum class SettingsUIKey : std::uint16_t;

class CapturePermissions : public QObject {
    Q_OBJECT
  public:
    enum class CaptureIntent { screenshot, scrolling, ocr };
    // Where the desktop's portal asks its user before the first still: its
    // question open now, or its user's no kept in its permission store.
    // Captures are still possible then (with the portal's own dialog after a
    // no), but the screen is not the program's to take.
    enum class ScreenQuestion { none, asking, denied };
    struct Snapshot {
        bool screenRecording = false;
        bool accessibility = false;
        ScreenQuestion screenQuestion = ScreenQuestion::none;
        // Screen capture granted as the pages show it.
        bool screenGranted() const { return screenRecording && screenQuestion == ScreenQuestion::none; }
        bool operator==(const Snapshot &) const = default;
    };
    using Reader = std::function<Snapshot()>;

    // Reads the permissions of `screen` (which must outlive this) and of the
    // desktop's accessibility bus.
    explicit CapturePermissions(const platform::ScreenSource &screen, QObject *parent = nullptr);
    explicit CapturePermissions(Reader read, QObject *parent = nullptr);
    // Reads with `read`; where `screen` (which must outlive this) takes its
    // pixels from the desktop's portal, the portal's question and its
    // permission store's answer too.
    CapturePermissions(Reader read, const platform::ScreenSource &screen, QObject *parent = nullptr);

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
    void publish(Snapshot now);

    Reader read_;
    const platform::ScreenSource *screen_ = nullptr; // asked for the desktop's question
    int storedStills_ = 0;                           // its store's answer, as last read
    bool readingStore_ = false;
    Snapshot snapshot_;
    std::optional<CaptureIntent> pendingCapture_;
};

// What the screen row of the permission pages says under its title where
// the screen comes through the desktop's portal.
SettingsUIKey screenPermissionDetail(const CapturePermissions::Snapshot &snapshot);

} // namespace tessaron
