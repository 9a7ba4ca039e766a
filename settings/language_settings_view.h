#pragma once

#include "localization/interface_language.h"

#include <QWidget>

#include <functional>

#include <optional>

class QComboBox;
class QLabel;

namespace tessaron {

namespace platform {
class UserDefaults;
}

// The interface-language block of the settings: a picker of "follow the
// system" and the offered languages, storing the choice at once; a note with
// a restart button while the choice differs from the running language; and
// the reason when a choice could not be stored. Shows nothing when fewer
// than two languages are offered.
class LanguageSettingsView : public QWidget {
    Q_OBJECT
  public:
    // `restart` is what the restart button asks for (the application's
    // relaunch); the first form reads the running application's registry,
    // session and preferences.
    explicit LanguageSettingsView(std::function<void()> restart, QWidget *parent = nullptr);
    LanguageSettingsView(LanguageRegistry registry, LanguageSession session, platform::UserDefaults &defaults,
                         bool preview, QStringList preferredLanguages, std::function<void()> restart,
                         QWidget *parent = nullptr);

    QComboBox *picker() const { return picker_; }
    QWidget *restartSection() const { return restart_; }
    QLabel *errorLabel() const { return error_; }

  private:
    void choose(const QString &selection);
    void refreshRestart();

    LanguageRegistry registry_;
    LanguageSession session_;
    LanguagePreferences preferences_;
    LanguageAvailability offered_;
    QStringList preferredLanguages_;
    std::function<void()> requestRestart_;
    QComboBox *picker_ = nullptr;
    QWidget *restart_ = nullptr;
    QLabel *error_ = nullptr;
};

} // namespace tessaron
