#pragma once

#include "library/store/library_entry.h"
#include "vault/store/vault_record.h"
#include "vault/transfer/vault_transfer_hooks.h"
#include "vault/window/vault_password_sheet.h"

#include <exception>
#include <functional>
#include <variant>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace tessaron::vault {

class LibraryVaultTransfer;

// What the sheet moves: a library screenshot into the vault, or a vault
// image into the library.
struct VaultTransferRequest {
    std::variant<LibraryEntry, VaultRecord> item;
    bool intoVault() const { return std::holds_alternative<LibraryEntry>(item); }
    QUuid id() const;
};

// Asks for the vault password once more, moves the item inside that one
// password-confirmed operation, tidies the places a moved screenshot may
// still show, and reports the outcome. Closes itself when the vault locks.
class VaultTransferSheet : public VaultPasswordSheet {
    Q_OBJECT

  public:
    VaultTransferSheet(VaultTransferRequest request, PrivateVaultSession &session, LibraryVaultTransfer &transfer,
                       VaultTransferHooks hooks, QWidget *parent = nullptr);

    // Opens a sheet for the request over `parent` (deleted when closed).
    static VaultTransferSheet *present(VaultTransferRequest request, PrivateVaultSession &session,
                                       LibraryVaultTransfer &transfer, VaultTransferHooks hooks, QWidget *parent);

    QString errorText() const;

    void transfer();

  protected:
    void refresh() override;
    void opening() override;

  private:
    void finished(std::exception_ptr error);
    static QString describe(std::exception_ptr error);

    VaultTransferRequest request_;
    LibraryVaultTransfer &transfer_;
    const VaultTransferHooks hooks_;
    bool hasLinkedProject_ = false;
    QStackedWidget *stack_ = nullptr;
    QLabel *countdown_ = nullptr;
    QLabel *notice_ = nullptr;
    QLabel *error_ = nullptr;
    QLabel *moving_ = nullptr;
    QPushButton *confirm_ = nullptr;
};

} // namespace tessaron::vault
