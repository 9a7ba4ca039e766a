#pragma once

// Pointer and keys as a user's devices send them, through XTest, on the
// test's X server. Each call waits until the server has taken the event.

#include "app/tests/display_environment.h"
#include "tests/support/xvfb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPoint>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>

namespace tessaron::testing {

class XTestDevices {
  public:
    XTestDevices() : c_(xcb_connect(display()->name().toLocal8Bit().constData(), nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    }
    ~XTestDevices() { xcb_disconnect(c_); }
    XTestDevices(const XTestDevices &) = delete;
    XTestDevices &operator=(const XTestDevices &) = delete;

    void move(QPoint p) { send(XCB_MOTION_NOTIFY, 0, p); }
    void button(bool down, uint8_t which = 1) { send(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, which, {}); }
    void key(uint8_t code) {
        send(XCB_KEY_PRESS, code, {});
        send(XCB_KEY_RELEASE, code, {});
    }
    void click(QPoint p, uint8_t which = 1) {
        move(p);
        settle(80);
        button(true, which);
        button(false, which);
    }
    void drag(QPoint from, QPoint to) {
        move(from);
        settle(100);
        button(true);
        for (int i = 1; i <= 10; ++i) {
            move(from + (to - from) * i / 10);
            settle(30);
        }
        button(false);
    }

  private:
    // The test's own windows go on answering meanwhile.
    static void settle(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    void send(uint8_t type, uint8_t detail, QPoint p) {
        xcb_test_fake_input(c_, type, detail, XCB_CURRENT_TIME, root_, int16_t(p.x()), int16_t(p.y()), 0);
        xcb_flush(c_);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    xcb_connection_t *c_;
    xcb_window_t root_;
};

} // namespace tessaron::testing
