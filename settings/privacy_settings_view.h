#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tessaron::platform {
class ScreenSource;
}

namespace tessaron {

class AccessibilityRecoveryView;
class AnalyticsClient;
class CapturePermissions;

// The privacy page: the capture permissions with their grant buttons, the
// recovery steps while accessibility is off, the retry of a refused capture,
// then the analytics group. Permissions are watched while the page is shown.
class PrivacySettingsView : public QWidget {
    Q_OBJECT
  public:
    // `retryPendingCapture` hides the window and starts the refused capture;
    // `screen` says whether there is anything to grant (not where the desktop
    // portal asks the user itself).
    PrivacySettingsView(const platform::ScreenSource &screen, CapturePermissions &permissions,
                        std::function<void()> retryPendingCapture = {}, AnalyticsClient *analytics = nullptr,
                        QWidget *parent = nullptr);

    void refresh();
    QPushButton *grantButton(int row) const;
    QWidget *recoveryView() const;
    QLabel *updatesNote() const { return updates_; }
    QWidget *retryLine() const { return retry_; }

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    struct Row;
    const platform::ScreenSource &screen_;
    CapturePermissions &permissions_;
    std::function<void()> retryPendingCapture_;
    std::shared_ptr<QObject> monitor_;
    QWidget *rows_[2] = {};
    QPushButton *grants_[2] = {};
    QLabel *details_[2] = {};
    QLabel *ready_[2] = {};
    QLabel *icons_[2] = {};
    AccessibilityRecoveryView *recovery_ = nullptr;
    QLabel *updates_ = nullptr;
    QWidget *retry_ = nullptr;
    // The desktop gives no application other windows' selections: accessibility would not help.
    bool selectionWithheld_ = false;
    QLabel *retryHint_ = nullptr;
};

} // namespace tessaron
