#pragma once

// Whether a window stands on the X server where Qt believes it does, so that
// a point found through mapToGlobal is where a click lands: the window is
// viewable, the window manager has taken it in (it sets WM_STATE once it has
// framed and placed a window) unless the window passes it by, and its
// position on the server is the one Qt has. Qt learns of the window
// manager's moves only from its notices, a moment later. Needs xcb.

#include "tests/support/wait.h"

#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace tessaron::testing {

inline bool placedOnServer(const QWidget *widget) {
    const QWidget *top = widget->window();
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !top->windowHandle()) return false;
    xcb_connection_t *c = x11->connection();
    const auto window = xcb_window_t(top->winId());
    xcb_get_window_attributes_reply_t *attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    const bool passesBy = attributes && attributes->override_redirect;
    std::free(attributes);
    if (!viewable) return false;
    if (!passesBy) {
        const char name[] = "WM_STATE";
        xcb_intern_atom_reply_t *atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t state = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(atom);
        xcb_get_property_reply_t *property =
            state == XCB_ATOM_NONE
                ? nullptr
                : xcb_get_property_reply(c, xcb_get_property(c, 0, window, state, state, 0, 2), nullptr);
        const bool managed = property && xcb_get_property_value_length(property) >= 4 &&
                             *static_cast<const quint32 *>(xcb_get_property_value(property)) == 1; // NormalState
        std::free(property);
        if (!managed) return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_translate_coordinates_reply_t *at =
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
    const bool answered = at != nullptr;
    const QPoint onServer = answered ? QPoint(at->dst_x, at->dst_y) : QPoint();
    std::free(at);
    const QPoint known = top->mapToGlobal(QPoint(0, 0)) * top->windowHandle()->devicePixelRatio();
    return answered && onServer == known;
}

// Waits until the widget's window stands there, so that a point about to be
// clicked is computed from where it really is: a window or popup just shown
// may still be on its way under a busy window manager.
// Events run meanwhile: a widget deleted by them ends the wait.
inline bool placedSoon(const QWidget *widget, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    const QPointer<const QWidget> alive(widget);
    return alive && waitUntil([&] { return !alive || placedOnServer(alive); }, timeout) && alive;
}

// Whether the server's keyboard focus is on the widget's window. The round
// trip on Qt's own connection also has the server handle what Qt sent before
// (a closed popup's release of the keyboard, say) ahead of keys typed on
// another connection.
inline bool focusedOnServer(const QWidget *widget) {
    const QWidget *top = widget ? widget->window() : nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!top || !x11 || !top->windowHandle()) return false;
    xcb_connection_t *c = x11->connection();
    xcb_get_input_focus_reply_t *focus = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const bool on = focus && focus->focus == xcb_window_t(top->winId());
    std::free(focus);
    return on;
}

// Whether keys typed now reach the widget: the window manager hands the
// keyboard to a window clicked or just shown at its own pace, and typed keys
// go wherever the server's focus is when they come.
inline bool takesKeys(const QWidget *widget) {
    return widget && widget->isActiveWindow() && (!(widget->focusPolicy() & Qt::ClickFocus) || widget->hasFocus());
}

} // namespace tessaron::testing
