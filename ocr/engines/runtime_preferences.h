#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;

namespace tessaron {

namespace platform {
class PowerProfiles;
class UserDefaults;
} // namespace platform

class BackgroundBudget;

// How the application lives on the machine: open the workspace at launch,
// launch at login (an XDG autostart entry), and whether the machine sleeps or
// is constrained, which it passes to the OCR background budget. Main thread.
class RuntimePreferences : public QObject {
    Q_OBJECT
  public:
    enum class LoginStatus { notRegistered, enabled, requiresApproval, notFound };

    // `profiles`: the power profile whose changes activate() follows.
    RuntimePreferences(platform::UserDefaults &defaults, BackgroundBudget &budget, platform::PowerProfiles &profiles,
                       QObject *parent = nullptr);

    bool opensWorkspace() const { return opensWorkspace_; }
    void setOpensWorkspace(bool value);
    LoginStatus loginStatus() const { return loginStatus_; }
    bool loginItemEnabled() const {
        return loginStatus_ == LoginStatus::enabled || loginStatus_ == LoginStatus::requiresApproval;
    }
    QString message() const { return message_; }
    bool sleeping() const { return sleeping_; }
    bool constrained() const { return constrained_; }

    // Once at launch; later calls only refresh the login status.
    void activate();
    void setLoginItem(bool enabled);

    // The platform's sleep, wake and power/thermal change signals.
    void willSleep();
    void didWake();
    void powerStateChanged();

    // The executable the autostart entry starts (tests point it elsewhere).
    void setExecutablePath(const QString &path) { executable_ = path; }

    static const QString &experienceStatusChanged(); // "Tessaron.experienceStatusChanged"

  signals:
    void changed();

  private slots:
    void prepareForSleep(bool start);

  private:
    void readLoginStatus();

    platform::UserDefaults &defaults_;
    BackgroundBudget &budget_;
    platform::PowerProfiles &profiles_;
    bool opensWorkspace_ = true;
    LoginStatus loginStatus_ = LoginStatus::notRegistered;
    QString message_;
    bool sleeping_ = false;
    bool constrained_ = false;
    bool observing_ = false;
    QTimer thermalTimer_;
    QString executable_;
};

// The settings rows of these preferences. `menuBarShowsName` is the current
// value; a change (not the first show) goes to `setMenuBarShowsName`.
class RuntimeSettingsView : public QWidget {
    Q_OBJECT
  public:
    RuntimeSettingsView(RuntimePreferences &model, bool menuBarShowsName, std::function<void(bool)> setMenuBarShowsName,
                        QWidget *parent = nullptr);

  private:
    void refresh();
    RuntimePreferences &model_;
    std::function<void(bool)> setMenuBarShowsName_;
    QCheckBox *login_ = nullptr;
    QCheckBox *workspace_ = nullptr;
    QCheckBox *menuBarName_ = nullptr;
    QLabel *message_ = nullptr;
};

} // namespace tessaron
