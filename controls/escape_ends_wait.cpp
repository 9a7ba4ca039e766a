#include "controls/escape_ends_wait.h"

#include "platform/wayland/compositor_windows.h"
#include "platform/wayland/window_activation.h"
#include "platform/wayland/windows_above.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace tessaron {

EscapeEndsWait::EscapeEndsWait(std::function<void()> ended, QObject *parent)
    : QObject(parent), ended_(std::move(ended)) {
    since_.start();
    if (QCoreApplication *app = QCoreApplication::instance()) app->installEventFilter(this);
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return;
    // One transparent point in a corner: nothing to see, nothing in a still.
    auto *holder = new QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool);
    holder->setAttribute(Qt::WA_TranslucentBackground);
    holder->setAttribute(Qt::WA_DeleteOnClose);
    holder->setFixedSize(1, 1);
    if (QScreen *screen = QGuiApplication::primaryScreen()) holder->move(screen->geometry().topLeft());
    if (!platform::keepAbove(holder, platform::AboveKeyboard::holds)) {
        delete holder;
        if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) noteKeyboardElsewhere();
        return;
    }
    holder_ = holder;
    // Only a wait a user notices: taking the keyboard redraws the window
    // that had it as inactive, and a still or a frame taken at once would
    // show it so.
    QTimer::singleShot(kHoldAfterMs, holder, [self = QPointer<EscapeEndsWait>(this), holder] {
        if (!self) return;
        // A bare workspace that had the keyboard is left as it was.
        self->heldFromWindow_ = platform::focusedCompositorView().has_value();
        holder->show();
    });
}

void EscapeEndsWait::passKeysTo(QWidget *window) {
    keysTo_ = window;
    if (holder_ || !window || !QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return;
    // Nothing of ours can hold the keyboard here: the compositor is asked to
    // bring the wait's own window forward instead, once it is on the screen
    // (a window it has not mapped yet is not activated) and the wait is one
    // a user notices, as the held keyboard would be. Tried a few times while
    // the window is still being mapped.
    if (!window->isVisible() || !window->windowHandle() || !window->windowHandle()->isExposed())
        noteKeyboardElsewhere();
    auto *tries = new QTimer(this);
    tries->setInterval(50);
    connect(tries, &QTimer::timeout, this,
            [this, tries, window = QPointer<QWidget>(window), turns = 0, seen = 0]() mutable {
                const bool exposed =
                    window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
                const bool wanted = window && window == keysTo_;
                if (wanted && !exposed && ++turns <= 40) {
                    noteKeyboardElsewhere();
                    return;
                }
                // One more turn after the exposure, for its first frame to be committed.
                if (wanted && exposed && (++seen < 2 || since_.elapsed() < kHoldAfterMs)) return;
                if (wanted && exposed) {
                    // The window the user had, unless it is one of ours already.
                    const std::optional<platform::FocusedCompositorView> had = platform::focusedCompositorView();
                    // Focused as it mapped (Qt may hear of it after the
                    // compositor says so): the window that had it before then.
                    const bool tookItMapping =
                        QGuiApplication::focusWindow() == window->windowHandle() ||
                        (had && !window->windowTitle().isEmpty() && had->title.startsWith(window->windowTitle()));
                    if (platform::requestActivation(window)) {
                        activated_ = window;
                        if (had && had->pid != QCoreApplication::applicationPid())
                            takenFrom_ = had->id;
                        else if (had && tookItMapping)
                            takenFrom_ = before_;
                    }
                }
                tries->stop();
                tries->deleteLater();
            });
    tries->start();
}

void EscapeEndsWait::noteKeyboardElsewhere() {
    const std::optional<platform::FocusedCompositorView> now = platform::focusedCompositorView();
    if (now && now->pid != QCoreApplication::applicationPid()) before_ = now->id;
}

bool EscapeEndsWait::letKeyboardGo() {
    if (holder_ && holder_->isVisible()) {
        holder_->close();
        // The window that had the keyboard may have gone meanwhile (ours,
        // hidden as a recording began): the compositor then gives it to
        // the bare workspace, and the user's last window there has it
        // instead.
        if (heldFromWindow_) {
            platform::waitForCompositor();
            (void)platform::keyboardToLastWindowWhereNone(QCoreApplication::applicationPid());
        }
        return true;
    }
    if (holder_) holder_->close();
    return giveActivatedKeyboardBack();
}

bool EscapeEndsWait::giveActivatedKeyboardBack() {
    const QPointer<QWidget> activated = std::exchange(activated_, nullptr);
    const std::optional<qint64> taken = std::exchange(takenFrom_, std::nullopt);
    const std::optional<qint64> before = std::exchange(before_, std::nullopt);
    // Not brought forward (yet): the compositor may have given the wait's
    // window the keyboard as it mapped.
    const QPointer<QWidget> window = activated ? activated : keysTo_;
    const std::optional<qint64> to = activated ? taken : before;
    if (!window || !to) return false;
    const QWindow *handle = window->windowHandle();
    // A window of ours that goes gives the keyboard back by itself; one the
    // user has left since keeps out of it.
    if (!window->isVisible() || !handle || QGuiApplication::focusWindow() != handle) return false;
    return platform::focusCompositorView(*to);
}

EscapeEndsWait::~EscapeEndsWait() {
    if (QCoreApplication *app = QCoreApplication::instance()) app->removeEventFilter(this);
    // Hidden at once, which gives the keyboard back to the window that had it.
    (void)letKeyboardGo();
}

bool EscapeEndsWait::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return QObject::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) {
        // The holder has no keys of its own: what is typed there is typed in the panel.
        if (type == QEvent::KeyPress && holder_ && keysTo_ &&
            (watched == holder_.data() || watched == static_cast<QObject *>(holder_->windowHandle()))) {
            QKeyEvent copy(QEvent::KeyPress, key->key(), key->modifiers(), key->text(), key->isAutoRepeat(),
                           ushort(key->count()));
            QCoreApplication::sendEvent(keysTo_, &copy);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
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
