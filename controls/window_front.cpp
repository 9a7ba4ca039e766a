#include "controls/window_front.h"

#include "platform/x11_display.h"

#include <QDialog>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

#include <algorithm>

namespace tessaron {

namespace {

bool wayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// Set on a window shown minimised on Wayland; gone once it is active or hidden.
constexpr char kMinimised[] = "tessaron.minimisedOnWayland";

class MinimisedWatch : public QObject {
  public:
    explicit MinimisedWatch(QWidget *window) : QObject(window) {
        setObjectName(QLatin1String(kMinimised));
        window->installEventFilter(this);
        // A dialog owed to its window (see showWindowMinimised()) is
        // answered or dropped unmapped: nothing is owed then.
        if (auto *dialog = qobject_cast<QDialog *>(window))
            connect(dialog, &QDialog::finished, this, [dialog] { dialog->setProperty(kMinimised, QVariant()); });
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // Qt's own hide as the window is minimised is spontaneous.
        const bool hidden = event->type() == QEvent::Hide && !event->spontaneous();
        if (hidden || event->type() == QEvent::WindowActivate) watched->setProperty(kMinimised, QVariant());
        return false;
    }
};

// The dialogs that stand over `window` (a sheet, a question), modal ones
// last. Hidden or minimised on their own (a capture hides each window of
// ours), they would stay so while the window came forward: one blocked by a
// modal dialog the user cannot see.
QList<QWidget *> dialogsOver(QWidget *window) {
    QList<QWidget *> dialogs;
    for (QWidget *child : window->findChildren<QWidget *>())
        if (child->isWindow() && child->parentWidget() && child->parentWidget()->window() == window &&
            (child->windowType() == Qt::Dialog || child->windowType() == Qt::Sheet) &&
            (child->isVisible() || windowMinimised(child)))
            dialogs.append(child);
    std::stable_partition(dialogs.begin(), dialogs.end(), [](const QWidget *d) { return !d->isModal(); });
    return dialogs;
}

// `parentMappedAnew`: the window it stands over was just mapped anew on
// Wayland, which leaves it no parent at the compositor: it is mapped anew
// too, over that window again.
void bringForward(QWidget *window, bool activate, bool parentMappedAnew) {
    const QList<QWidget *> dialogs = dialogsOver(window);
    const bool minimisedOnWayland = wayland() && windowMinimised(window);
    const bool mapAnew = minimisedOnWayland || (wayland() && parentMappedAnew);
    // A minimised window still counts as visible: show() alone leaves it iconic.
    if (window->isMinimized() || mapAnew) {
        const Qt::WindowStates states = window->windowState() & ~Qt::WindowMinimized;
        // Mapped anew, it comes back as a new window does: in front, with
        // the keyboard, on the page and at the size it had.
        if (mapAnew) window->hide();
        window->setProperty(kMinimised, QVariant());
        window->setWindowState(states);
    }
    window->show();
    window->raise();
    if (activate) {
        window->activateWindow();
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            platform::x11RequestActivation(static_cast<unsigned int>(window->winId()));
    }
    // Over it, and a modal one with the keyboard: the window takes none.
    for (QWidget *dialog : dialogs) bringForward(dialog, dialog->isModal(), mapAnew);
}

} // namespace

void bringWindowToFront(QWidget *window) {
    if (!window) return;
    bringForward(window->window(), true, false);
}

bool windowMinimised(const QWidget *window) {
    return window && (window->isMinimized() || window->window()->property(kMinimised).toBool());
}

void showWindowMinimised(QWidget *window) {
    if (!window) return;
    window = window->window();
    // A dialog over a window shown minimised: mutter maps it all the same,
    // over nothing, with the keyboard. It is left unmapped, owed to that
    // window, and comes with it (see bringWindowToFront()).
    const QWidget *over = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    const bool owed = wayland() && over && windowMinimised(over) &&
                      (window->windowType() == Qt::Dialog || window->windowType() == Qt::Sheet);
    if (owed)
        window->hide();
    else
        window->showMinimized();
    if (!wayland()) return;
    if (!window->findChild<QObject *>(QLatin1String(kMinimised), Qt::FindDirectChildrenOnly))
        new MinimisedWatch(window);
    window->setProperty(kMinimised, true);
}

} // namespace tessaron
