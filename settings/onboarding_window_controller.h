#pragma once

// Placeholders of onboarding and the first-run practice (their issue builds
// the windows): nothing is shown and no capture is intercepted.

namespace tessaron {

class OnboardingWindowController {
  public:
    static OnboardingWindowController &shared();
    void show() {}
    bool isVisible() const { return false; }
};

class FirstRunPracticeModel {
  public:
    bool saving = false;
};

class FirstRunPracticeController {
  public:
    static FirstRunPracticeController &shared();
    bool interceptCapture() { return false; }
    void show() {}
    FirstRunPracticeModel *model() { return nullptr; }
    bool isActive() const { return false; }
};

} // namespace tessaron
