#pragma once

#include "library/store/library_entry.h"
#include "vault/store/vault_record.h"
#include "vault/window/vault_password_sheet.h"

#include <exception>
#include <functional>
#include <variant>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace tessaron::vault {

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
class VaultTransferSheet : public VaultPasswordSheet {
    Q_OBJECT

  public:
    VaultTransferSheet(VaultTransferRequest request, PrivateVaultSession &session, QWidget *parent = nullptr);

    // Opens a sheet for the request over `parent` (deleted when closed).
    static VaultTransferSheet *present(VaultTransferRequest request, PrivateVaultSession &session, QWidget *parent);

    QString errorText() const;

    void transfer();

  protected:
    void refresh() override;
    void opening() override;

  private:
    void finished(std::exception_ptr error);
    static QString describe(std::exception_ptr error);

    VaultTransferRequest request_;
    bool hasLinkedProject_ = false;
    QStackedWidget *stack_ = nullptr;
    QLabel *countdown_ = nullptr;
    QLabel *notice_ = nullptr;
    QLabel *error_ = nullptr;
    QLabel *moving_ = nullptr;
    QPushButton *confirm_ = nullptr;
};

} // namespace tessaron::vault
