#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace tessaron {

class UpdateService;

// The update section: the automatic-check switch (settings only), the check
// button with its progress and cancel button, the install button for an
// update found, and the service's status line. It follows the service's
// state; while the service is not configured the switch and the button are
// disabled.
class UpdateSettingsView : public QWidget {
    Q_OBJECT
  public:
    UpdateSettingsView(bool showsPreferences, UpdateService &model, QWidget *parent = nullptr);

    QCheckBox *automaticSwitch() const { return automatic_; }
    QPushButton *checkButton() const { return check_; }
    QLabel *messageLabel() const { return message_; }
    QProgressBar *progress() const { return progress_; }
    QPushButton *cancelButton() const { return cancel_; }
    QPushButton *installButton() const { return install_; }

  private:
    void refresh();

    UpdateService &model_;
    QCheckBox *automatic_ = nullptr;
    QPushButton *check_ = nullptr;
    QProgressBar *progress_ = nullptr;
    QPushButton *cancel_ = nullptr;
    QPushButton *install_ = nullptr;
    QLabel *message_ = nullptr;
};

} // namespace tessaron
