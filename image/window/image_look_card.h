#pragma once

// One look of the inspector's look row: a small preview of the document in
// that look (or an empty well while none exists), its name and its hint. The
// current look is outlined in the editor's accent with a check in its corner.

#include <QAbstractButton>
#include <QImage>

class QVariantAnimation;

namespace tessaron {

class ImageLookCard : public QAbstractButton {
    Q_OBJECT
  public:
    ImageLookCard(const QString &name, const QString &hint, QWidget *parent = nullptr);

    void setPreview(const QImage &image);
    const QImage &preview() const { return preview_; }
    // The current look; the card is checkable and shows its state as selected.
    void setSelected(bool selected);
    bool selected() const { return isChecked(); }
    bool hovered() const { return hovered_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The card's height at a width: the preview and the wrapped texts.
    int heightForWidth(int width) const override;

    static constexpr int previewHeight = 68;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    void refreshTexts();

    QString name_, hint_;
    QImage preview_;
    bool hovered_ = false;
    double hover_ = 0;
    QVariantAnimation *animation_ = nullptr;
};

} // namespace tessaron
