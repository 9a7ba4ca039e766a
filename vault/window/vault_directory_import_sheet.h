#pragma once

#include <QDialog>

class QVBoxLayout;

namespace tessaron::vault {

class PrivateVaultSession;

// The folder import sheet over the vault page: the plan to review (what is
// imported, what is skipped, how much), the confirm button, the progress of
// the run with its stop and resume, and the close button. It comes and goes
// with the session's import model; Escape closes it only while nothing runs.
class VaultDirectoryImportSheet : public QDialog {
    Q_OBJECT

  public:
    VaultDirectoryImportSheet(PrivateVaultSession &session, QWidget *parent);

    void reject() override;

  private:
    void follow();
    void rebuild();

    PrivateVaultSession &session_;
    QWidget *content_ = nullptr;
    bool details_ = false;
};

} // namespace tessaron::vault
