#include "image/window/focused_wheel.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QWidget>

namespace tessaron {

namespace {

class FocusedWheelFilter final : public QObject {
  public:
    using QObject::QObject;

    static FocusedWheelFilter *shared() {
        static auto *filter = new FocusedWheelFilter;
        return filter;
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || widget->hasFocus()) return false;
        // Ignored, the event goes on to the parents: the scroll area scrolls.
        event->ignore();
        return true;
    }
};

void guard(QWidget *control) {
    if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
    control->removeEventFilter(FocusedWheelFilter::shared());
    control->installEventFilter(FocusedWheelFilter::shared());
}

} // namespace

void takeWheelOnlyWhenFocused(QWidget *root) {
    if (!root) return;
    for (QAbstractSlider *s : root->findChildren<QAbstractSlider *>())
        if (!qobject_cast<QScrollBar *>(s)) guard(s); // a scroll bar scrolls, which edits nothing
    for (QAbstractSpinBox *s : root->findChildren<QAbstractSpinBox *>()) guard(s);
    for (QComboBox *c : root->findChildren<QComboBox *>()) guard(c);
}

} // namespace tessaron
