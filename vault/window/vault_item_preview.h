#pragma once

#include "imaging/image_board_viewport.h"
#include "vault/store/vault_record.h"

#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace tessaron {
class ImagePreviewCanvas;
}

namespace tessaron::vault {

class PrivateVaultSession;
class VaultMediaPreview;

// The selected item in place of the grid: a toolbar (back, name, move,
// export, delete) over the item itself: the zoomable picture, the player, or
// a card describing the encrypted file.
class VaultItemPreview : public QWidget {
    Q_OBJECT

  public:
    // What the window does for the toolbar and the card.
    struct Actions {
        std::function<void(const VaultRecord &)> move;
        std::function<void(const VaultRecord &)> confirmExport; // asks first, then a copy
        std::function<void(const VaultRecord &)> exportCopy;    // straight to the destination
        std::function<void(const VaultRecord &)> remove;
    };

    enum class Content { image, media, card };

    VaultItemPreview(PrivateVaultSession &session, Actions actions, QWidget *parent = nullptr);

    // Shows `record`; `opened` means a tile was just opened, so the name
    // field takes the record's name.
    void show(const VaultRecord &record, bool opened);
    // Lets go of the picture (nothing decrypted stays in the view).
    void release();
    Content content() const { return content_; }
    // The caption under the picture.
    QString caption() const;
    // Which of the picture's overlays shows: the spinner or the failure text.
    bool showsSpinner() const;

    // The choice of content: pictures the session loads a preview for show
    // as pictures; other files play when a playback exists, else the card.
    static Content contentFor(const VaultRecord &record, bool hasPlayback);

  private:
    void saveName();
    void applyPicture(const QImage &image);

    PrivateVaultSession &session_;
    Actions actions_;
    VaultRecord record_;
    Content content_ = Content::card;
    ImageBoardViewport viewport_;
    QUuid pictureRecord_;

    QLineEdit *name_ = nullptr;
    QPushButton *saveName_ = nullptr;
    QList<QWidget *> busyDisabled_;
    QStackedWidget *stack_ = nullptr;
    ImagePreviewCanvas *picture_ = nullptr;
    QLabel *pictureFailed_ = nullptr;
    QProgressBar *spinner_ = nullptr;
    QLabel *caption_ = nullptr;
    VaultMediaPreview *media_ = nullptr;
    QLabel *cardSymbol_ = nullptr;
    QLabel *cardName_ = nullptr;
    QLabel *cardDetail_ = nullptr;
    QPushButton *cardExport_ = nullptr;
};

} // namespace tessaron::vault
