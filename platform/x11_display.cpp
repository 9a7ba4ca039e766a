#include "platform/x11_display.h"

#include <QByteArray>

#include <xcb/xcb.h>

#include <cstdlib>

namespace tessaron::platform {

namespace {
constexpr char kActiveWindow[] = "_NET_ACTIVE_WINDOW";

struct Display {
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    // Asked for as the connection opens and read when first needed: a window
    // brought forward at launch does not wait for the server's answer.
    xcb_intern_atom_cookie_t activeWindowCookie{};
    bool activeWindowAsked = false;
    xcb_atom_t activeWindow = XCB_ATOM_NONE;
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
    result.activeWindowCookie = xcb_intern_atom(c, 0, uint16_t(sizeof(kActiveWindow) - 1), kActiveWindow);
    result.activeWindowAsked = true;
    xcb_flush(c);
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

void x11RequestActivation(unsigned int window) {
    xcb_connection_t *c = x11Connection();
    if (!c || window == 0) return;
    Display &d = display();
    if (d.activeWindowAsked) {
        d.activeWindowAsked = false;
        if (xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(c, d.activeWindowCookie, nullptr)) {
            d.activeWindow = reply->atom;
            std::free(reply);
        }
    }
    if (d.activeWindow == XCB_ATOM_NONE) {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, uint16_t(sizeof(kActiveWindow) - 1), kActiveWindow), nullptr);
        if (!reply) return;
        d.activeWindow = reply->atom;
        std::free(reply);
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = d.activeWindow;
    event.data.data32[0] = 2; // a pager's request
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, x11RootWindow(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(c);
}

} // namespace tessaron::platform
