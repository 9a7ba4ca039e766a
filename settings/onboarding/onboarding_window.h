#pragma once

#include <QPointer>

#include <QWidget>

#include <functional>
#include <memory>

namespace tessaron {

enum class AnalyticsAction;
class AIKeyStore;
class CapturePermissions;
class FirstRunPracticeController;
class RuntimePreferences;
class ShortcutStore;

namespace platform {
class UserDefaults;
}

// The walkthrough's clock: scenes of four seconds, five of them (20 seconds)
// when capture cards can be made, four without the card scene. The view ticks
// it with the measured time between frames; nothing here needs a window.
struct FirstRunWalkthroughPlayback {
    static constexpr double sceneLength = 4;

    int sceneCount = 5;
    double position = 0;
    bool isPlaying = true;

    double duration() const { return sceneLength * sceneCount; }

    int scene() const;
    double progress(int scene) const;
    // Adds a measured interval while playing (capped at the end, which pauses).
    void advance(double seconds);
    // The primary button; with reduced motion it steps to the next scene.
    void primary(bool reducedMotion);
    void replay(bool reducedMotion);
    void select(int scene);
};

// The one window in which a new installation is set up: introduction (first
// run only), three setup steps, the walkthrough, then the practice or the
// workspace. Every way out records onboarding as done. Where it leads (the
// workspace, the practice) comes from the practice controller's services.
class OnboardingWindowController {
  public:
    // `permissions`: shown and asked for in the setup step; `runtime`: its
    // launch-at-login switch; both must outlive the controller. `keys`: where
    // the AI sheet keeps the key it saves.
    OnboardingWindowController(platform::UserDefaults &defaults, FirstRunPracticeController &practice,
                               CapturePermissions &permissions, RuntimePreferences &runtime,
                               std::shared_ptr<AIKeyStore> keys);
    ~OnboardingWindowController();
    OnboardingWindowController(const OnboardingWindowController &) = delete;
    OnboardingWindowController &operator=(const OnboardingWindowController &) = delete;

    void show();
    void showSetup();
    void showWalkthrough();
    void complete(bool afterSetup);
    void startPractice();
    bool isVisible() const;

    QWidget *window() const { return window_; }
    bool launchPractice() const { return launchPractice_; }
    // Whether a new installation should see onboarding at launch.
    static bool shouldOpenAtLaunch(platform::UserDefaults &defaults);

    // Records a first-run event as an operation begun and finished at once;
    // nothing is recorded while analytics is off. Tests replace it.
    static std::function<void(AnalyticsAction)> &eventRecorder();

  private:
    friend class OnboardingWindow;
    // Onboarding counts as done: analytics declined when undecided, both defaults written.
    void record();
    // The window's own close button: recorded as done; the workspace follows.
    void completeOnClose();
    void ensureWindow();
    void present(bool activate);
    void setContent(QWidget *content);
    void openWorkspaceHome() const;

    platform::UserDefaults &defaults_;
    FirstRunPracticeController &practice_;
    CapturePermissions &permissions_;
    RuntimePreferences &runtime_;
    std::shared_ptr<AIKeyStore> keys_;
    QPointer<QWidget> window_;
    bool finishing_ = false;
    bool launchPractice_ = false;
    // Ends with the controller, so a late close step finds it gone.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

} // namespace tessaron
