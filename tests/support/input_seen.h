#pragma once

// Counts the input events of one kind that reach this application's
// windows, each once, as the window system delivers it: a test that sends
// a press, a key or a wheel turn from outside waits until it has come and
// been handled before it checks that nothing followed.

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace tessaron::testing {

class InputSeen : public QObject {
  public:
    explicit InputSeen(QEvent::Type type) : type_(type) { QCoreApplication::instance()->installEventFilter(this); }
    int count() const { return count_; }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == type_ && watched->isWindowType()) ++count_;
        return false;
    }

  private:
    QEvent::Type type_;
    int count_ = 0;
};

} // namespace tessaron::testing
