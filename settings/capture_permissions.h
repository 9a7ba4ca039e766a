#pragma once

// Placeholder of the settings subsystem's permission model. On X11 a client
// may read the screen and the selections once it has a display, so both
// permissions follow the presence of the display.

#include <QObject>

#include <optional>

namespace tessaron {

class CapturePermissions : public QObject {
    Q_OBJECT
  public:
    enum class CaptureIntent { screenshot, scrolling, ocr };
    struct Snapshot {
        bool screenRecording = false;
        bool accessibility = false;
    };

    static CapturePermissions &shared();
    void refresh();
    Snapshot snapshot() const { return snapshot_; }
    std::optional<CaptureIntent> pendingCapture;

    // The platform's screen-capture preflight: a display to read.
    static bool screenCaptureAllowed();

  signals:
    void snapshotChanged();

  private:
    Snapshot snapshot_;
};

// Placeholder of the settings window controller: created on first use before
// a settings or privacy page opens; nothing is called on it.
class SettingsWindowController {
  public:
    static SettingsWindowController &shared();
};

} // namespace tessaron
