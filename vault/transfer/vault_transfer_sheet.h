#pragma once

#include "library/store/library_entry.h"
#include "vault/store/vault_record.h"

#include <QDialog>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace tessaron::vault {

class PrivateVaultSession;

// What the sheet moves: a library screenshot into the vault, or a vault
// image into the library.
struct VaultTransferRequest {
    std::variant<LibraryEntry, VaultRecord> item;
    bool intoVault() const { return std::holds_alternative<LibraryEntry>(item); }
    QUuid id() const;
};

// What the sheet needs of later parts of the application, installed at launch.
struct VaultTransferHooks {
    // Stops a local share serving this file.
    std::function<void(const QString &filePath)> stopSharing;
    // Whether an image project was made from the library entry.
    std::function<bool(const QUuid &entryID)> hasLinkedProject;
    // Shows the vault page of the workspace window.
    std::function<void()> showVaultPage;
};
void setVaultTransferHooks(VaultTransferHooks hooks);
const VaultTransferHooks &vaultTransferHooks();

// Asks for the vault password once more, moves the item inside that one
// password-confirmed operation, tidies the places a moved screenshot may
// still show, and reports the outcome. Closes itself when the vault locks.
class VaultTransferSheet : public QDialog {
    Q_OBJECT

  public:
    VaultTransferSheet(VaultTransferRequest request, PrivateVaultSession &session, QWidget *parent = nullptr);
    ~VaultTransferSheet() override;

    // Opens a sheet for the request over `parent` (deleted when closed).
    static VaultTransferSheet *present(VaultTransferRequest request, PrivateVaultSession &session, QWidget *parent);

    bool busy() const { return busy_; }
    QString errorText() const;
    bool confirmEnabled() const;
    QLineEdit *passwordField() const { return password_; }

    void transfer();
    void cancel();

  protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;
    void keyPressEvent(QKeyEvent *event) override;

  private:
    void refresh();
    void finished(std::exception_ptr error);
    static QString describe(std::exception_ptr error);

    VaultTransferRequest request_;
    PrivateVaultSession &session_;
    QUuid generation_;
    bool busy_ = false;
    bool hasLinkedProject_ = false;
    bool shown_ = false;
    std::shared_ptr<bool> alive_;
    QStackedWidget *stack_ = nullptr;
    QLineEdit *password_ = nullptr;
    QLabel *countdown_ = nullptr;
    QLabel *notice_ = nullptr;
    QLabel *error_ = nullptr;
    QLabel *moving_ = nullptr;
    QPushButton *confirm_ = nullptr;
    QTimer *clock_ = nullptr;
};

} // namespace tessaron::vault
