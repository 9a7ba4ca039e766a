#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace tessaron::vault {

class VaultMediaPlayback;

// The preview pane's player: the video surface (or a symbol for a sound) and
// a play/pause button, or the notice that the item cannot be played.
class VaultMediaPreview : public QWidget {
    Q_OBJECT

  public:
    explicit VaultMediaPreview(QWidget *parent = nullptr);

    // Shows `playback` (null shows nothing); the preview follows its state.
    void setPlayback(VaultMediaPlayback *playback);
    VaultMediaPlayback *playback() const;

  private:
    void refresh();

    QPointer<VaultMediaPlayback> playback_;
    QMetaObject::Connection changed_;
    QStackedWidget *stack_ = nullptr;
    // Made with the first playback shown: the playback module loads then.
    QWidget *surface_ = nullptr;
    QVBoxLayout *column_ = nullptr;
    QLabel *sound_ = nullptr;
    QPushButton *toggle_ = nullptr;
    QLabel *errorIcon_ = nullptr;
    QLabel *error_ = nullptr;
};

} // namespace tessaron::vault
