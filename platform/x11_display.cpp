#include "platform/x11_display.h"

#include <QByteArray>

#include <xcb/xcb.h>

namespace tessaron::platform {

namespace {
struct Display {
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
};

Display open() {
    Display result;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) return result;
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        return result;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        return result;
    }
    result.connection = c;
    result.root = it.data->root;
    return result;
}

Display &display() {
    // Opened once; a failed attempt is retried only when $DISPLAY changed.
    static Display d;
    static QByteArray tried;
    static bool attempted = false;
    const QByteArray name = qgetenv("DISPLAY");
    if (!d.connection && (!attempted || name != tried)) {
        attempted = true;
        tried = name;
        d = open();
    }
    return d;
}
} // namespace

xcb_connection_t *x11Connection() {
    return display().connection;
}
unsigned int x11RootWindow() {
    return display().root;
}

} // namespace tessaron::platform
