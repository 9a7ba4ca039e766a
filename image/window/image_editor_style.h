#pragma once

// The editor's own accent colour and the button look of its action bar: a
// label on nothing until hovered, a soft accent wash while hovered, pressed or
// selected, and the accent for its text and symbol when selected or hovered.

#include <QColor>
#include <QPushButton>

class QVariantAnimation;

namespace tessaron {

// Teal, lighter in a dark appearance; read from the application's palette
// (or `context`'s) each time, so a live appearance switch follows.
QColor imageEditorAccent(const QWidget *context = nullptr);
bool imageEditorDark(const QWidget *context = nullptr);

class ImageEditorActionButton : public QPushButton {
    Q_OBJECT
  public:
    ImageEditorActionButton(const QString &symbol, const QString &title, QWidget *parent = nullptr);

    void setSelected(bool selected);
    bool selected() const { return selected_; }
    bool hovered() const { return hovered_; }
    void setSymbol(const QString &symbol);
    QString symbol() const { return symbol_; }

    // What the button draws in its current state.
    QColor foreground() const;
    QColor background() const;
    double drawnOpacity() const { return isEnabled() ? 1.0 : 0.35; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

  private:
    void setHovered(bool hovered);

    QString symbol_;
    bool selected_ = false;
    bool hovered_ = false;
    double hover_ = 0; // 0 ... 1, animated
    QVariantAnimation *animation_ = nullptr;
};

} // namespace tessaron
