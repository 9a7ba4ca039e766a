#pragma once

#include <QObject>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace tessaron {

namespace platform {
class UserDefaults;
}

// Dark mode for the whole application, or follow the system. Applied through
// the Fusion style and the application palette. Main thread only.
class AppAppearance : public QObject {
    Q_OBJECT
  public:
    enum class Mode { system, dark };
    enum class Appearance { dark }; // forced appearance; none follows the system

    AppAppearance(platform::UserDefaults &defaults, std::function<void(std::optional<Appearance>)> applyAppearance,
                  QObject *parent = nullptr);

    Mode mode() const { return mode_; }
    void apply();
    void setMode(Mode mode);

    static QString rawValue(Mode mode);

  signals:
    void modeChanged();

  private:
    Mode mode_ = Mode::system;
    platform::UserDefaults &defaults_;
    std::function<void(std::optional<Appearance>)> applyAppearance_;
};

// The appearance picker of the settings: follow the system, or dark.
class AppearanceSettingsView : public QWidget {
  public:
    explicit AppearanceSettingsView(AppAppearance &appearance, QWidget *parent = nullptr);
};

// Runs `apply` now and again after every change of the application's palette
// (an appearance switch), for as long as `owner` lives. Views whose colours are
// fixed when they are set (style sheets, explicit palette roles) use it.
void followAppearance(QObject *owner, std::function<void()> apply);

// Sets the application palette: the dark palette for `appearance` dark, the
// style's standard one for none. Following the system is the caller's: it
// passes dark where the desktop prefers dark.
void applyApplicationAppearance(std::optional<AppAppearance::Appearance> appearance);
// True when the application currently draws dark.
bool applicationIsDark();

} // namespace tessaron
