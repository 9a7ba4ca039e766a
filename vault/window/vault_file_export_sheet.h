#pragma once

#include "vault/store/vault_record.h"

#include <QDialog>

#include <exception>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace tessaron::vault {

class PrivateVaultSession;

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
class VaultFileExportSheet : public QDialog {
    Q_OBJECT

  public:
    VaultFileExportSheet(VaultFileExportRequest request, PrivateVaultSession &session, QWidget *parent = nullptr);
    ~VaultFileExportSheet() override;

    // Opens a sheet for the request over `parent` (deleted when closed).
    static VaultFileExportSheet *present(VaultFileExportRequest request, PrivateVaultSession &session, QWidget *parent);

    const VaultFileExportRequest &request() const { return request_; }
    bool busy() const { return busy_; }
    bool confirmEnabled() const;
    QString errorText() const;
    double progress() const { return progress_; }
    QLineEdit *passwordField() const { return password_; }

    void exportItem();
    void cancel();

  protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;
    void keyPressEvent(QKeyEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

  private:
    void refresh();
    void finished(std::exception_ptr error, std::optional<QUuid> folder, std::optional<QUuid> selected);
    void setProgress(qint64 done, qint64 total);

    VaultFileExportRequest request_;
    PrivateVaultSession &session_;
    QUuid generation_;
    bool busy_ = false;
    bool shown_ = false;
    double progress_ = 0;
    std::optional<QUuid> folder_, selected_;
    std::shared_ptr<bool> alive_;
    QLineEdit *password_ = nullptr;
    QLabel *countdown_ = nullptr;
    QProgressBar *bar_ = nullptr;
    QLabel *saving_ = nullptr;
    QLabel *error_ = nullptr;
    QPushButton *confirm_ = nullptr;
    QTimer *clock_ = nullptr;
};

} // namespace tessaron::vault
