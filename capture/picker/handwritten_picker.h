#pragma once

// The handwriting and sticker picker of the note and studio editors: a
// vector sticker in an ink, a short label on a backdrop, or an emoji. Stickers
// and labels leave as PNG images through `insert`; emoji as text.

#include "capture/annotations/doodle_sticker.h"
#include "ai/vision_question.h"
#include "capture/annotations/text_backdrop.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QStackedWidget;
class QComboBox;

namespace tessaron {

// An image handed to the editor (the studio turns it into its sticker attachment).
struct StickerAttachment {
    QString title;
    QByteArray png;
};

// Raised when a sticker or label image cannot be made: the studio's media
// error for unreadable pictures.
class StickerImageError : public StudioMediaError {
  public:
    StickerImageError();
};

// A 192 x 192 transparent PNG of the sticker: mirrored, then turned by the
// normalised angle, fitted so the turned square spans 172 pixels.
QByteArray renderStickerImage(DoodleSticker sticker, const QColor &ink, double rotation, bool mirrored);
// The side of the sticker square for an angle: 172 / (|sin| + |cos|).
double stickerImageSide(double rotation);
// The label as a centred text annotation in dark ink on its backdrop (the
// colour blended 76% towards white), at two pixels a point; at most 40
// user-perceived characters of the trimmed text, which is also the title.
// Throws StickerImageError for an empty text or a failed rendering.
StickerAttachment renderTextLabelAttachment(const QString &text, TextBackdrop backdrop, const QColor &ink,
                                            const QString &fontName);

class HandwrittenPicker : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kMaximumLabelLength = 40;

    // `insert` may throw; its error is shown and the picker stays open.
    HandwrittenPicker(std::function<void(const StickerAttachment &)> insert,
                      std::function<void(const QString &)> insertEmoji, std::function<void()> dismiss,
                      QWidget *parent = nullptr);

    int tab() const { return tab_; }
    void setTab(int tab);
    int ink() const { return ink_; }
    void setInk(int index);
    DoodleSticker sticker() const { return sticker_; }
    void setSticker(DoodleSticker sticker);
    double rotation() const { return rotation_; }
    void setRotation(double degrees);
    bool mirrored() const { return mirrored_; }
    void setMirrored(bool mirrored);
    void resetOrientation();
    TextBackdrop backdrop() const { return backdrop_; }
    void setBackdrop(TextBackdrop backdrop);
    QString label() const;
    void setLabel(const QString &text);
    QString font() const { return font_; }
    QString error() const { return error_; }
    // The typefaces offered: our own present fonts, then the serif CJK face.
    static QStringList typefaceIDs();

    bool insertEnabled() const;
    void insertSelection();
    void insertEmoji(const QString &emoji);

  private:
    void refresh();

    std::function<void(const StickerAttachment &)> insert_;
    std::function<void(const QString &)> insertEmoji_;
    std::function<void()> dismiss_;
    int tab_ = 0;
    int ink_ = 0;
    DoodleSticker sticker_ = DoodleSticker::curvedArrow;
    double rotation_ = 0;
    bool mirrored_ = false;
    TextBackdrop backdrop_ = TextBackdrop::marker;
    QString font_;
    QString error_;

    QWidget *preview_ = nullptr;
    QStackedWidget *pages_ = nullptr;
    QLineEdit *labelField_ = nullptr;
    QSlider *rotationSlider_ = nullptr;
    QLabel *rotationText_ = nullptr;
    QLabel *errorLabel_ = nullptr;
    QPushButton *insertButton_ = nullptr;
    QWidget *emojiRow_ = nullptr;
    QComboBox *fontMenu_ = nullptr;
};

} // namespace tessaron
