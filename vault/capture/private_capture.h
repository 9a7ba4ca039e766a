#pragma once

#include <QImage>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace tessaron {
class SessionEvents;
}

namespace tessaron::vault {

class PrivateVaultSession;

// Ends a private capture overlay: system sleep, a switch away from the
// session, the screen lock, and 60 seconds after it opened. `onEnd` may run
// more than once; everything is released with the object.
class PrivateCaptureLifetime : public QObject {
    Q_OBJECT

  public:
    static constexpr int kLongestLifeMs = 60000;

    explicit PrivateCaptureLifetime(std::function<void()> onEnd, QObject *parent = nullptr);
    ~PrivateCaptureLifetime() override;

    // The desktop-session signals it listens to (for tests).
    SessionEvents &sessionEvents() const { return *events_; }

  private:
    std::function<void()> onEnd_;
    QTimer timer_;
    std::unique_ptr<SessionEvents> events_;
};

// What a private capture needs of the rest of the application, given to the
// vault page. The overlay pair is the capture layer's private mode.
struct PrivateCaptureHooks {
    std::function<void()> hideWorkspace;
    // The workspace window on the vault page, in front.
    std::function<void()> showVaultPage;
    std::function<bool()> recordingRunning;
    std::function<void(const QString &)> feedback;
    // Opens the region overlay for a private capture. `image` gets the
    // finished selection once the overlay has closed; `ended` runs whenever
    // it closes or could not start (the capture layer shows why).
    std::function<void(std::function<void(const QImage &)> image, std::function<void()> ended)> openOverlay;
    // Closes that overlay without a result when it is still open.
    std::function<void()> cancelOverlay;
    // The workspace's leave protocol: whether the current page may be left.
    std::function<void(std::function<void(bool)> done)> prepareToLeave;
};

// The vault window's capture command: locks the vault, hides the workspace
// and opens the overlay in private mode; its image goes only to the vault.
void startPrivateCapture(PrivateVaultSession &session, const PrivateCaptureHooks &hooks);
// Shows the vault page and hands the image to the session, where it waits in
// memory until the vault is unlocked; dropped when the workspace page must
// stay or the vault was locked again meanwhile.
void deliverPrivateCapture(PrivateVaultSession &session, const QImage &image, const PrivateCaptureHooks &hooks);

} // namespace tessaron::vault
