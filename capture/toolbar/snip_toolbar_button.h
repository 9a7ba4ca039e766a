#pragma once

#include <QColor>
#include <QToolButton>

namespace tessaron {

// A toolbar button on the hover surface: tinted while selected, filled with
// the tint when prominent, lightly shaded under the pointer.
class SnipToolbarButton : public QToolButton {
    Q_OBJECT
  public:
    struct Style {
        bool selected = false;
        QColor tint;
        bool prominent = false;
        bool bordered = false;
        double horizontalPadding = 0;
    };

    explicit SnipToolbarButton(const Style &style, QWidget *parent = nullptr);
    const Style &buttonStyle() const { return style_; }
    bool isSelectedStyle() const { return style_.selected; }

    // Icon of the set drawn in the style's foreground colour, centred in a frame.
    void setSymbol(const QString &symbolName, QSize frame, int pointSize = 14);

  private:
    Style style_;
};

// The workspace accent colour the toolbar tints with.
QColor snipAccent();

} // namespace tessaron
