#pragma once

#include "ui/image_board_viewport.h"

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

namespace tessaron {
class ImagePreviewCanvas;
}

namespace tessaron::vault {

class PrivateVaultSession;
class VaultMediaPreview;

// The vault page: the create, unlock and restore screens while locked, the
// folder and item browser while unlocked. Every vault action goes through
// the session; every file panel is an in-process dialog, so opening one does
// not make the application inactive (which locks the vault).
class PrivateVaultView : public QWidget {
    Q_OBJECT

  public:
    explicit PrivateVaultView(PrivateVaultSession &session, QWidget *parent = nullptr);
    ~PrivateVaultView() override;

    // The enabling rule of the locked screen's main button.
    bool canSubmit() const;
    void submit();

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    QWidget *buildLockedPage();
    QWidget *buildBrowser();
    void refresh();
    void refreshLocked();
    void refreshBrowser();
    void refreshChecklist();
    void applyPicture(const QImage &image);
    void resetTransientState();
    void chooseRestoreSource();
    void importFiles(bool images);
    void newFolder();
    void editFolder(std::optional<QUuid> existing);
    void backup();
    void changePassword();
    void showSecurityDetails();
    void showItemMenu(const QPoint &position);
    void exportItem(const QUuid &record, bool move);
    void openItem(QListWidgetItem *item);
    void selectionChanged();

    PrivateVaultSession &session_;
    QUuid shownGeneration_;
    std::optional<QString> restoreSource_;

    QStackedWidget *pages_ = nullptr;
    QLabel *message_ = nullptr;
    // Locked page.
    QLabel *title_ = nullptr;
    QLabel *detail_ = nullptr;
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
    QListWidget *items_ = nullptr;
    QLabel *preview_ = nullptr;
    // The decrypted picture: the shared zoomable canvas, emptied when the
    // selection goes so no picture stays in it.
    ImagePreviewCanvas *picture_ = nullptr;
    ImageBoardViewport pictureViewport_;
    QUuid pictureRecord_;
    QLabel *previewCaption_ = nullptr;
    VaultMediaPreview *media_ = nullptr;
    QProgressBar *progress_ = nullptr;
    QPushButton *stop_ = nullptr;
    QLabel *capacity_ = nullptr;
    QList<QWidget *> busyDisabled_;
};

} // namespace tessaron::vault
