#pragma once

#include "capture/annotations/arrow_style.h"

#include <QIcon>
#include <QToolButton>

#include <functional>

namespace tessaron {

// Compact pop-up of the seven arrow styles, each with a picture of the arrow.
// Picking a different style writes the selection and runs `applied`.
class ArrowStyleMenu : public QToolButton {
    Q_OBJECT
  public:
    ArrowStyleMenu(ArrowStyle selection, std::function<void(ArrowStyle)> select, std::function<void()> applied,
                   QWidget *parent = nullptr);

    void setSelection(ArrowStyle style);
    ArrowStyle selection() const { return selection_; }
    // Title width in the 12-point font, rounded up, plus 56.
    QSize sizeHint() const override;
    // The 24 x 14 picture of a style (a template drawn in black).
    static QImage picture(ArrowStyle style, qreal devicePixelRatio = 2);
    void pick(ArrowStyle style);

  private:
    ArrowStyle selection_;
    std::function<void(ArrowStyle)> select_;
    std::function<void()> applied_;
};

} // namespace tessaron
