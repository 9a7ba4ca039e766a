#pragma once

// Placeholder of the text-selection assistant: its start step, its pause
// preferences (kept as the assistant will read them) and the screenshot-
// action windows' quit check.

#include <QDateTime>

#include <optional>

class QTimer;

namespace tessaron {

class SelectionCoordinator {
  public:
    static SelectionCoordinator &shared();
    void start() { started_ = true; }

  private:
    bool started_ = false;
};

class SelectionPreferences {
  public:
    static constexpr char kPausedUntilKey[] = "tessaron.selection.pausedUntil";
    static SelectionPreferences &shared();

    bool isPaused() const;
    // Until restart (memory only) or until now plus the seconds (stored).
    void pause(int seconds, bool untilRestart);
    void resume();

  private:
    SelectionPreferences();
    void schedule();

    bool untilRestart_ = false;
    std::optional<QDateTime> pausedUntil_;
    QTimer *timer_ = nullptr;
};

class ScreenshotActionController {
  public:
    static bool canTerminate() { return true; }
};

} // namespace tessaron
