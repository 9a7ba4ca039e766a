#pragma once

#include "vault/capture/private_capture.h"
#include "vault/store/vault_record.h"
#include "vault/transfer/vault_transfer_hooks.h"

#include <QImage>
#include <QUuid>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace tessaron::vault {

class LibraryVaultTransfer;
class PrivateVaultSession;
class VaultItemPreview;

// The vault page: the create, unlock and restore screens while locked, the
// folder and item browser while unlocked. Every vault action goes through
// the session; every file panel is an in-process dialog, so opening one does
// not make the application inactive (which locks the vault).
class PrivateVaultView : public QWidget {
    Q_OBJECT

  public:
    // `transfers` serve the moves back into the library; `capture` the
    // private screenshot, offered only with its overlay.
    PrivateVaultView(PrivateVaultSession &session, LibraryVaultTransfer &transfer, VaultTransferHooks transfers,
                     PrivateCaptureHooks capture, QWidget *parent = nullptr);
    ~PrivateVaultView() override;

    // The enabling rule of the locked screen's main button.
    bool canSubmit() const;
    void submit();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    QWidget *buildLockedPage();
    QWidget *buildBrowser();
    void refresh();
    void refreshLocked();
    void refreshBrowser();
    void refreshChecklist();
    void layoutGrid();
    void resetTransientState();
    void chooseRestoreSource();
    void importFiles(bool images);
    void newFolder();
    void editFolder(std::optional<QUuid> existing);
    void backup();
    void changePassword();
    void showSecurityDetails();
    void showItemMenu(const QPoint &position);
    void openItem(QListWidgetItem *item);
    std::optional<VaultRecord> recordWithID(const QUuid &id) const;
    bool transferPending(const VaultRecord &record);
    void confirmDelete(const VaultRecord &record);
    void confirmExport(const VaultRecord &record);
    void chooseExportDestination(const VaultRecord &record, bool move);
    void moveRecordToFolder(const VaultRecord &record);

    PrivateVaultSession &session_;
    LibraryVaultTransfer &transfer_;
    const VaultTransferHooks transfers_;
    const PrivateCaptureHooks capture_;
    QUuid shownGeneration_;
    std::optional<QString> restoreSource_;

    QStackedWidget *pages_ = nullptr;
    QLabel *message_ = nullptr;
    // Locked page.
    QLabel *title_ = nullptr;
    QLabel *detail_ = nullptr;
    // What the vault folder tells before any password (left-overs, earlier items).
    QLabel *notices_ = nullptr;
    QLabel *fieldTitle_ = nullptr;
    QLineEdit *password_ = nullptr;
    QLineEdit *confirmation_ = nullptr;
    QWidget *checklist_ = nullptr;
    QList<QLabel *> criteria_;
    QLabel *feedback_ = nullptr;
    QCheckBox *understands_ = nullptr;
    QLabel *cooldown_ = nullptr;
    QLabel *pending_ = nullptr;
    QPushButton *discardPending_ = nullptr;
    QLabel *warning_ = nullptr;
    QPushButton *submit_ = nullptr;
    QPushButton *restoreLink_ = nullptr;
    // Browser.
    QWidget *trail_ = nullptr;
    QPushButton *newFolder_ = nullptr;
    QStackedWidget *area_ = nullptr;
    QListWidget *items_ = nullptr;
    QLabel *emptySymbol_ = nullptr;
    QLabel *emptyTitle_ = nullptr;
    VaultItemPreview *itemPreview_ = nullptr;
    QUuid openedRecord_;
    std::optional<QUuid> shownFolder_;
    QProgressBar *progress_ = nullptr;
    QPushButton *stop_ = nullptr;
    QLabel *capacity_ = nullptr;
    QList<QWidget *> busyDisabled_;
};

} // namespace tessaron::vault
