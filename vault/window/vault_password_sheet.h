#pragma once

#include <QDialog>
#include <QUuid>

#include <exception>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QTimer;

namespace tessaron::vault {

class PrivateVaultSession;

// A sheet that asks for the vault password once more before one operation:
// its field, the failed-attempt cool-down counted down while it is open,
// Escape as Cancel (also while the operation runs), the session's count of
// open password forms, and closing itself when the vault locks.
class VaultPasswordSheet : public QDialog {
    Q_OBJECT

  public:
    ~VaultPasswordSheet() override;

    bool busy() const { return busy_; }
    // A password is typed, nothing runs and no cool-down is left.
    bool confirmEnabled() const;
    QLineEdit *passwordField() const { return password_; }

    void cancel();

  protected:
    VaultPasswordSheet(PrivateVaultSession &session, QWidget *parent);

    // Brings every line and button up to date; the cool-down ticks call it too.
    virtual void refresh() = 0;
    // Runs once, when the sheet first shows, before its first refresh.
    virtual void opening() {}

    // Shows the seconds left of the cool-down in `line`, hidden without one.
    void showCountdown(QLabel *line);
    // Shows a sheet made by `present`, which deletes itself once closed.
    static void openOnce(VaultPasswordSheet *sheet);
    // The typed password, the field cleared (as soon as an attempt starts).
    QString takePassword();

    // The session's sentence for a vault failure; nothing for other errors.
    static std::optional<QString> vaultMessage(std::exception_ptr error);
    static bool cancelled(std::exception_ptr error);

    void showEvent(QShowEvent *event) override;
    void done(int result) override;
    void keyPressEvent(QKeyEvent *event) override;

    PrivateVaultSession &session_;
    bool busy_ = false;
    // False once the sheet is gone: the operation's answer comes back later.
    std::shared_ptr<bool> alive_;
    QLineEdit *password_ = nullptr;

  private:
    QUuid generation_;
    bool shown_ = false;
    QTimer *clock_ = nullptr;
};

} // namespace tessaron::vault
