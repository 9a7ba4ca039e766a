#pragma once

// Placeholder of the text-selection assistant: its start step and its pause
// preferences (kept as the assistant will read them).

#include <QDateTime>
#include <QString>

#include <map>
#include <optional>

class QTimer;

namespace tessaron {

class SelectionCoordinator {
  public:
    static SelectionCoordinator &shared();
    // Whether this build has the selection assistant: until it does, pausing it is shown disabled.
    static bool available() { return false; }
    void start() { started_ = true; }

  private:
    bool started_ = false;
};

class SelectionPreferences {
  public:
    // The modifier bit of the Option (Alt) key in the gesture's modifier flags.
    static constexpr quint64 kOptionModifier = 0x80000;
    // When the toolbar may appear: after every selection, or only with Option held.
    enum class Trigger { automatic, option };

    static SelectionPreferences &shared();

    bool isPaused() const;
    // Until restart (memory only, any stored end removed) or until now plus the seconds (stored).
    void pause(int seconds, bool untilRestart);
    void resume();

    Trigger trigger() const { return trigger_; }
    void setTrigger(Trigger trigger);
    // Bundle identifier -> display name at the time it was excluded.
    const std::map<QString, QString> &excluded() const { return excluded_; }
    void exclude(const QString &bundleIdentifier, const QString &name);
    void include(const QString &bundleIdentifier);
    // May the toolbar be offered for this application with these modifier flags?
    bool allows(const std::optional<QString> &bundleIdentifier, quint64 modifiers) const;

  private:
    SelectionPreferences();
    void schedule();
    void storeExcluded();

    Trigger trigger_ = Trigger::automatic;
    std::map<QString, QString> excluded_;
    bool untilRestart_ = false;
    std::optional<QDateTime> pausedUntil_;
    QTimer *timer_ = nullptr;
};

} // namespace tessaron
