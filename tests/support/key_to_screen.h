#pragma once

// For benches: the time from a real key press to its letter on the screen.
// A thread of its own, on its own X connection, presses a key through XTest
// and reads the pixels of the caret's line back from the X server until
// they change; the GUI thread meanwhile runs its event loop as it does for a
// user, so the time holds the X event's way in, the edit, whatever the
// application does after it, the paint and the flush to the server.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTest>
#include <QThread>

#include "tests/support/screen_settle.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace tessaron::testing {

namespace detail {

inline xcb_keycode_t keycodeOf(xcb_connection_t *c, xcb_keysym_t wanted) {
    const xcb_setup_t *setup = xcb_get_setup(c);
    const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *map =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, xcb_keycode_t(first), uint8_t(count)), nullptr);
    if (!map) return 0;
    const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
    xcb_keycode_t found = 0;
    for (int i = 0; i < count && !found; ++i)
        if (syms[i * map->keysyms_per_keycode] == wanted) found = xcb_keycode_t(first + i);
    std::free(map);
    return found;
}

inline std::vector<uint8_t> pixels(xcb_connection_t *c, xcb_window_t root, int x, int y, int w, int h) {
    xcb_get_image_reply_t *image = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), ~0u),
        nullptr);
    if (!image) return {};
    const uint8_t *data = xcb_get_image_data(image);
    std::vector<uint8_t> out(data, data + xcb_get_image_data_length(image));
    std::free(image);
    return out;
}

} // namespace detail

struct KeyToScreen {
    double median = 0, p90 = 0;
    int missed = 0; // presses whose letter never showed within a second
};

// Presses `keys` letters into `editor`, which must be shown on an X display
// with its window active; waits `gapMs` after each letter showed, as a typist
// would, before the next.
template <typename Editor> KeyToScreen keyToScreen(Editor *editor, int keys, int gapMs = 80) {
    KeyToScreen result;
    const QByteArray display = qgetenv("DISPLAY");
    xcb_connection_t *c = xcb_connect(display.constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        result.missed = keys;
        return result;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_keycode_t code = detail::keycodeOf(c, 'x');
    // No blinking caret: only the letter changes the pixels.
    QApplication::setCursorFlashTime(0);
    editor->activateWindow();
    editor->setFocus();
    // Typing goes nowhere until the window has the focus.
    if (!QTest::qWaitFor([&] { return editor->window()->isActiveWindow() && editor->hasFocus(); }, 5000)) {
        xcb_disconnect(c);
        result.missed = keys;
        return result;
    }
    // Drawn and still: only a letter changes the pixels from now on.
    settleScreen();

    std::vector<double> times;
    std::atomic_bool done = false;
    QEventLoop loop;
    // The caret's line across the whole viewport, in root coordinates; read
    // on the GUI thread before each press (the caret moves as letters come).
    std::atomic<int> rx = 0, ry = 0, rw = 0, rh = 0;
    auto place = [&] {
        const QRect caret = editor->cursorRect();
        const QPoint origin = editor->viewport()->mapToGlobal(QPoint(0, caret.top()));
        const qreal ratio = editor->devicePixelRatioF();
        rx = int(origin.x() * ratio);
        ry = int(origin.y() * ratio);
        rw = int(editor->viewport()->width() * ratio);
        rh = int(std::max(caret.height(), 4) * ratio);
    };
    QObject relay;
    std::thread presser([&] {
        for (int i = 0; i < keys; ++i) {
            QMetaObject::invokeMethod(&relay, place, Qt::BlockingQueuedConnection);
            const int x = rx, y = ry, w = rw, h = rh;
            const std::vector<uint8_t> before = detail::pixels(c, root, x, y, w, h);
            QElapsedTimer clock;
            clock.start();
            xcb_test_fake_input(c, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_test_fake_input(c, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_flush(c);
            bool shown = false;
            while (clock.elapsed() < 1000) {
                if (detail::pixels(c, root, x, y, w, h) != before) {
                    shown = true;
                    break;
                }
            }
            if (shown)
                times.push_back(double(clock.nsecsElapsed()) / 1e6);
            else
                result.missed += 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(gapMs)); // a typist's pace between letters
        }
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    if (!done) loop.exec();
    presser.join();
    xcb_disconnect(c);
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        result.median = times[times.size() / 2];
        result.p90 = times[std::min(times.size() - 1, times.size() * 9 / 10)];
    }
    return result;
}

} // namespace tessaron::testing
