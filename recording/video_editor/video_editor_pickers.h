#pragma once

#include "recording/overlays/video_sticker_template.h"
#include "recording/project/video_overlay.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>
#include <QToolButton>

#include <functional>

class QButtonGroup;
class QGridLayout;
class QLabel;
class QStackedWidget;

namespace tessaron {

class VideoEditorModel;
class VideoStickerLibrary;

// One card of the presentation popover: a miniature window of the style,
// its name, and a check mark for the style the edit has.
class VideoPresentationCard : public QAbstractButton {
    Q_OBJECT

  public:
    VideoPresentationCard(VideoPresentation style, QWidget *parent);
    VideoPresentation style() const { return style_; }
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    VideoPresentation style_;
    bool selected_ = false;
};

// The presentation button of the editor's tool row: opens a popover of one
// card per style; a card applies its style through the editor.
class VideoPresentationPicker : public QToolButton {
    Q_OBJECT

  public:
    VideoPresentationPicker(VideoEditorModel *editor, QWidget *parent);
    // Follows the edit's style and the export state.
    void refresh();
    QFrame *popover() const { return popover_; }
    const std::vector<VideoPresentationCard *> &cards() const { return cards_; }

  private:
    void toggle();

    QPointer<VideoEditorModel> editor_;
    QFrame *popover_ = nullptr;
    std::vector<VideoPresentationCard *> cards_;
};

// A 48 x 54 tile of the sticker grid (in a widget as wide as its 56-point
// column): the artwork in 30 x 30 and its title, on the accent colour while
// the pointer is over it.
class VideoStickerTile : public QAbstractButton {
    Q_OBJECT

  public:
    using Artwork = std::function<void(QPainter &, const QRectF &)>;
    VideoStickerTile(const QString &title, Artwork artwork, QWidget *parent);
    QSize sizeHint() const override { return {56, 54}; }
    bool hovered() const { return hovered_; }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    Artwork artwork_;
    bool hovered_ = false;
};

// The content of the sticker button's popover: categories, the grid of
// built-in and the user's stickers, import and paste. A click adds the
// sticker through the editor and closes the picker when that worked.
class VideoStickerPicker : public QFrame {
    Q_OBJECT

  public:
    VideoStickerPicker(VideoEditorModel *editor, VideoStickerLibrary *library, QWidget *parent);

    std::function<void()> importImage;
    std::function<void()> pasteImage;

    // Opens below `anchor` at the first category, the library rescanned.
    void present(QWidget *anchor);
    VideoStickerCategory category() const { return category_; }
    void setCategory(VideoStickerCategory category);
    // The tiles of the grid, in order; empty while the empty state shows.
    std::vector<VideoStickerTile *> tiles() const;
    bool showsEmptyState() const;
    void insertCustomSticker(const QString &url);

  private:
    void rebuild();
    void refreshLines();

    QPointer<VideoEditorModel> editor_;
    QPointer<VideoStickerLibrary> library_;
    VideoStickerCategory category_ = VideoStickerCategory::common;
    QButtonGroup *segments_ = nullptr;
    QStackedWidget *area_ = nullptr;
    QWidget *grid_ = nullptr;
    QGridLayout *gridLayout_ = nullptr;
    QWidget *empty_ = nullptr;
    QLabel *error_ = nullptr;
    QLabel *status_ = nullptr;
};

} // namespace tessaron
