#pragma once

// The button of the workspace's navigation entries (sidebar entries and
// toggle, settings tabs): a rounded 8-pixel background in the accent colour
// when selected, a faint one when pressed or hovered, a symbol and a title.

#include <QAbstractButton>

namespace tessaron {

class NavigationButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit NavigationButton(QWidget *parent = nullptr);

    void setSymbol(const QString &symbol);
    QString symbol() const { return symbol_; }
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    // Width of the frame the symbol is centred in, and the symbol's size.
    void setIconFrame(int width, int symbolPixels);
    void setHorizontalPadding(int padding);
    // Trailing capsule with a count (empty: none) and a dot over the symbol.
    void setBadge(const QString &badge);
    QString badge() const { return badge_; }
    void setDot(bool dot);
    bool dot() const { return dot_; }
    void setTitleFont(const QFont &font);
    // Whether the title is drawn (collapsed entries show only the symbol).
    void setShowsTitle(bool shows);
    // The foreground of an unselected entry: primary at 0.8, or the secondary text colour.
    void setSecondaryForeground(bool secondary);
    void setFixedRowHeight(int height);

    // Background opacity of the style: accent when selected, primary otherwise.
    static double backgroundOpacity(bool selected, bool pressed, bool hovering);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    QString symbol_;
    QString badge_;
    QFont titleFont_;
    bool selected_ = false;
    bool hovering_ = false;
    bool dot_ = false;
    bool showsTitle_ = true;
    bool secondary_ = false;
    int iconFrame_ = 19;
    int symbolPixels_ = 14;
    int padding_ = 10;
    int rowHeight_ = 28;
};

// A one-pixel divider in the primary colour at a low opacity, so it follows the appearance.
class Hairline : public QWidget {
  public:
    Hairline(bool vertical, double opacity, QWidget *parent = nullptr);

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    double opacity_;
};

} // namespace tessaron
