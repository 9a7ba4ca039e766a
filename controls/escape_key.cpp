#include "controls/escape_key.h"

#include <QEvent>
#include <QKeyEvent>
#include <QShortcut>
#include <QWidget>

namespace tessaron {

namespace {

// Sees a key press as it travels up from the focused widget to `within`,
// which only happens where no shortcut took it and no widget used it.
class UnusedEscape : public QObject {
  public:
    UnusedEscape(QWidget *within, std::function<void()> act) : QObject(within), act_(std::move(act)) {
        within->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::KeyPress || watched != parent()) return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
        event->accept();
        act_();
        return true;
    }

  private:
    std::function<void()> act_;
};

} // namespace

void onEscape(QWidget *within, std::function<void()> act) {
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), within);
    QObject::connect(escape, &QShortcut::activated, within, act);
    new UnusedEscape(within, std::move(act));
}

} // namespace tessaron
