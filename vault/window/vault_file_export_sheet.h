#pragma once

#include "vault/store/vault_record.h"
#include "vault/window/vault_password_sheet.h"

#include <exception>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tessaron::vault {

// One item leaving the vault: copied to `destination`, or moved out (the
// item is deleted once the copy is written and verified).
struct VaultFileExportRequest {
    VaultRecord record;
    QString destination;
    bool move = false;
};

// Asks for the vault password once more and writes the unprotected copy with
// a progress bar; on success puts the listing back as it was and closes.
// Closes itself when the vault locks.
class VaultFileExportSheet : public VaultPasswordSheet {
    Q_OBJECT

  public:
    VaultFileExportSheet(VaultFileExportRequest request, PrivateVaultSession &session, QWidget *parent = nullptr);

    // Opens a sheet for the request over `parent` (deleted when closed).
    static VaultFileExportSheet *present(VaultFileExportRequest request, PrivateVaultSession &session, QWidget *parent);

    const VaultFileExportRequest &request() const { return request_; }
    QString errorText() const;
    double progress() const { return progress_; }

    void exportItem();

  protected:
    void refresh() override;
    void closeEvent(QCloseEvent *event) override;

  private:
    void finished(std::exception_ptr error, std::optional<QUuid> folder, std::optional<QUuid> selected);
    void setProgress(qint64 done, qint64 total);

    VaultFileExportRequest request_;
    double progress_ = 0;
    std::optional<QUuid> folder_, selected_;
    QLabel *countdown_ = nullptr;
    QProgressBar *bar_ = nullptr;
    QLabel *saving_ = nullptr;
    QLabel *error_ = nullptr;
    QPushButton *confirm_ = nullptr;
};

} // namespace tessaron::vault
