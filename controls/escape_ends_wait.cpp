#include "controls/escape_ends_wait.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

namespace tessaron {

EscapeEndsWait::EscapeEndsWait(std::function<void()> ended, QObject *parent)
    : QObject(parent), ended_(std::move(ended)) {
    if (QCoreApplication *app = QCoreApplication::instance()) app->installEventFilter(this);
}

EscapeEndsWait::~EscapeEndsWait() {
    if (QCoreApplication *app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool EscapeEndsWait::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) ||
        static_cast<QKeyEvent *>(event)->key() != Qt::Key_Escape ||
        static_cast<QKeyEvent *>(event)->modifiers() != Qt::NoModifier)
        return QObject::eventFilter(watched, event);
    // No window's own Esc (a dialog's reject, a shortcut) takes it first.
    if (type == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    if (ended_) {
        // After the event: the wait's end may delete the window that got it.
        QTimer::singleShot(0, this, [ended = std::exchange(ended_, {})] { ended(); });
    }
    return true;
}

} // namespace tessaron
