#include "platform/screen_source.h"
#include "platform/portal_screen_source.h"

#include "tests/support/xvfb.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include "tests/support/wait.h"

using tessaron::platform::ScreenSource;
using tessaron::platform::ScreenWindow;

namespace {

template <typename Pred> bool waitFor(Pred pred, int ms = 30000) {
    return tessaron::testing::waitUntil([&] { return bool(pred()); }, std::chrono::milliseconds(ms));
}

constexpr quint32 kBlue = 0x3366CC;

// A window whose pixels the X server paints itself (its background), as it
// does for every client that is not Qt.
struct ServerPaintedWindow {
    xcb_connection_t *c;
    xcb_window_t id;
    ServerPaintedWindow(xcb_connection_t *connection, const QRect &rect, const char *className) : c(connection) {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        id = xcb_generate_id(c);
        const uint32_t values[] = {kBlue};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, int16_t(rect.x()), int16_t(rect.y()),
                          uint16_t(rect.width()), uint16_t(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            uint32_t(std::strlen(className) * 2 + 2),
                            (QByteArray(className) + '\0' + QByteArray(className) + '\0').constData());
        xcb_map_window(c, id);
        xcb_flush(c);
    }
};

} // namespace

TEST(ScreenSource, WithoutAnXServerItIsUnavailableAndGivesNothing) {
    // The test main runs Qt offscreen: no X connection to build on.
    const std::unique_ptr<ScreenSource> picked = tessaron::platform::makeScreenSource();
    EXPECT_FALSE(picked->available());
    const std::unique_ptr<ScreenSource> withoutConnection = tessaron::platform::makeX11ScreenSource(nullptr);
    for (ScreenSource *source : {picked.get(), withoutConnection.get()}) {
        EXPECT_FALSE(source->available());
        EXPECT_TRUE(source->grab(QRect(0, 0, 10, 10)).isNull());
        EXPECT_TRUE(source->windows().empty());
        EXPECT_FALSE(source->compositingManagerRunning());
        EXPECT_TRUE(source->windowImage(1, QSize(10, 10)).isNull());
    }
}

// What each source says it can do, which feature code asks instead of the
// session: an X server lets a client do everything itself, the portal's
// source only stills and the desktop's shortcuts, no screen nothing.
TEST(ScreenSource, EachSourceSaysWhatItOffers) {
    using tessaron::platform::ScreenCapability;
    const ScreenCapability all[] = {
        ScreenCapability::pickWindows,          ScreenCapability::keepAbove,           ScreenCapability::placeWindows,
        ScreenCapability::placeFloatingWindows, ScreenCapability::scrollAutomatically, ScreenCapability::scrollBack,
        ScreenCapability::scrollWithModifiers,  ScreenCapability::captureClicks,       ScreenCapability::globalKeys,
        ScreenCapability::desktopShortcuts,     ScreenCapability::pixelsThroughPortal};
    const auto offered = [&](const ScreenSource &source) {
        std::set<ScreenCapability> out;
        for (ScreenCapability c : all)
            if (source.offers(c)) out.insert(c);
        return out;
    };
    EXPECT_TRUE(offered(*tessaron::platform::makeUnavailableScreenSource()).empty());
    EXPECT_TRUE(offered(*tessaron::platform::makeX11ScreenSource(nullptr)).empty()) << "no server, nothing offered";
    const std::unique_ptr<ScreenSource> portal =
        tessaron::platform::makePortalScreenSource(QDBusConnection(QStringLiteral("tessaron-no-such-bus")));
    EXPECT_EQ(offered(*portal), (std::set{ScreenCapability::desktopShortcuts, ScreenCapability::pixelsThroughPortal}));

    tessaron::testing::VirtualDisplay display(true, QStringLiteral("320x240x24"));
    if (!display.available()) GTEST_SKIP() << "Xvfb not available";
    xcb_connection_t *c = xcb_connect(display.name().toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    {
        const std::unique_ptr<ScreenSource> x11 = tessaron::platform::makeX11ScreenSource(c);
        EXPECT_EQ(offered(*x11),
                  (std::set{ScreenCapability::pickWindows, ScreenCapability::keepAbove, ScreenCapability::placeWindows,
                            ScreenCapability::placeFloatingWindows, ScreenCapability::scrollAutomatically,
                            ScreenCapability::scrollBack, ScreenCapability::scrollWithModifiers,
                            ScreenCapability::captureClicks, ScreenCapability::globalKeys}));
    }
    xcb_disconnect(c);
}

// The wheel turned over a window, with modifier keys held: each click
// reaches the window with the modifiers in its state, and the keys are up
// again afterwards. A modifier the source cannot press sends nothing.
TEST(ScreenSource, TurnsTheWheelWithTheModifiersHeld) {
    tessaron::testing::VirtualDisplay display(true, QStringLiteral("320x240x24"));
    if (!display.available()) GTEST_SKIP() << "Xvfb not available";
    xcb_connection_t *c = xcb_connect(display.name().toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const std::unique_ptr<ScreenSource> source = tessaron::platform::makeX11ScreenSource(c);
    ASSERT_TRUE(source->available());
    // The window's clicks, read on a connection of their own.
    xcb_connection_t *reader = xcb_connect(display.name().toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(reader));
    const ServerPaintedWindow window(reader, QRect(40, 40, 200, 150), "WheelProbe");
    const uint32_t mask = XCB_EVENT_MASK_BUTTON_PRESS;
    xcb_change_window_attributes(reader, window.id, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(reader);
    QRect frame;
    ASSERT_TRUE(waitFor([&] {
        for (const ScreenWindow &w : source->windows())
            if (w.id == window.id) frame = w.frame;
        return !frame.isEmpty();
    }));
    // The presses since the last look: their buttons and modifier states.
    const auto presses = [&](int expected) {
        std::vector<std::pair<int, uint16_t>> out;
        waitFor(
            [&] {
                while (xcb_generic_event_t *event = xcb_poll_for_event(reader)) {
                    if ((event->response_type & 0x7f) == XCB_BUTTON_PRESS) {
                        const auto *press = reinterpret_cast<xcb_button_press_event_t *>(event);
                        out.emplace_back(press->detail,
                                         press->state & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1));
                    }
                    std::free(event);
                }
                return int(out.size()) >= expected;
            },
            expected > 0 ? 5000 : 300);
        return out;
    };
    const struct {
        const char *name;
        int notches;
        Qt::KeyboardModifiers modifiers;
        bool sent;
        uint16_t state;
    } cases[] = {
        {"plain, down", 2, Qt::NoModifier, true, 0},
        {"Shift, down", 3, Qt::ShiftModifier, true, XCB_MOD_MASK_SHIFT},
        {"Shift, up", -1, Qt::ShiftModifier, true, XCB_MOD_MASK_SHIFT},
        {"Ctrl, down", 1, Qt::ControlModifier, true, XCB_MOD_MASK_CONTROL},
        {"Shift and Ctrl", 2, Qt::ShiftModifier | Qt::ControlModifier, true, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL},
        {"Alt", 1, Qt::AltModifier, true, XCB_MOD_MASK_1},
        {"plain again: no key left down", 1, Qt::NoModifier, true, 0},
        {"a modifier it has no key for", 1, Qt::MetaModifier, false, 0},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(source->scrollDown(frame.center(), k.notches, std::nullopt, k.modifiers), k.sent);
        const auto seen = presses(k.sent ? std::abs(k.notches) : 0);
        ASSERT_EQ(seen.size(), std::size_t(k.sent ? std::abs(k.notches) : 0));
        for (const auto &[button, state] : seen) {
            EXPECT_EQ(button, k.notches < 0 ? 4 : 5);
            EXPECT_EQ(state, k.state);
        }
    }
    xcb_disconnect(reader);
    xcb_disconnect(c);
}

TEST(ScreenSource, ReadsServerPaintedPixelsAsOpaqueColoursAndListsManagedWindows) {
    tessaron::testing::VirtualDisplay display(true, QStringLiteral("640x480x24"));
    if (!display.available()) GTEST_SKIP() << "Xvfb not available";
    xcb_connection_t *c = xcb_connect(display.name().toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const std::unique_ptr<ScreenSource> source = tessaron::platform::makeX11ScreenSource(c);
    ASSERT_TRUE(source->available());

    const ServerPaintedWindow window(c, QRect(60, 80, 200, 120), "ScreenSourceProbe");
    const ScreenWindow *listed = nullptr;
    std::vector<ScreenWindow> windows;
    ASSERT_TRUE(waitFor([&] {
        windows = source->windows();
        listed = nullptr;
        for (const ScreenWindow &w : windows)
            if (w.id == window.id) listed = &w;
        return listed != nullptr;
    })) << windows.size()
        << " windows listed";
    EXPECT_EQ(listed->appClass, QStringLiteral("ScreenSourceProbe"));
    // The frame of the window manager is part of the window.
    EXPECT_GT(listed->frame.width(), 200);
    EXPECT_GT(listed->frame.height(), 120);
    EXPECT_TRUE(source->windows({window.id}).size() < windows.size());
    // The window sets no _NET_WM_PID: the server still knows whose it is.
    EXPECT_EQ(listed->pid, std::optional<qint32>(qint32(QCoreApplication::applicationPid())));

    // Inside the client area, away from the frame.
    const QRect client(listed->frame.center() - QPoint(20, 20), QSize(40, 40));
    QImage shot;
    ASSERT_TRUE(waitFor([&] {
        shot = source->grab(client);
        return !shot.isNull() && (shot.pixel(20, 20) & 0xFFFFFF) == kBlue;
    }));
    // The server leaves the fourth byte empty; it must not reach anyone as alpha.
    xcb_get_image_reply_t *raw = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root,
                      int16_t(client.x()), int16_t(client.y()), 1, 1, ~0u),
        nullptr);
    ASSERT_NE(raw, nullptr);
    quint32 rawPixel = 0;
    std::memcpy(&rawPixel, xcb_get_image_data(raw), 4);
    std::free(raw);
    EXPECT_EQ(rawPixel & 0xFFFFFF, kBlue);
    EXPECT_EQ(rawPixel >> 24, 0u) << "the server now fills the pad byte; this test no longer shows the fault";

    EXPECT_EQ(shot.size(), client.size());
    for (const QPoint &p : {QPoint(0, 0), QPoint(39, 39), QPoint(20, 7)}) {
        EXPECT_EQ(shot.pixel(p), 0xFF000000u | kBlue);
        EXPECT_EQ(shot.pixelColor(p).name(), QStringLiteral("#3366cc"));
    }
    const QImage converted = shot.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(qAlpha(converted.pixel(5, 5)), 255);
    EXPECT_EQ(converted.pixel(5, 5), 0xFF000000u | kBlue);

    // No compositing manager runs here: no window has pixels of its own.
    EXPECT_FALSE(source->compositingManagerRunning());
    EXPECT_TRUE(source->windowImage(window.id, listed->frame.size()).isNull());
    xcb_disconnect(c);
}

// Programs that set no _NET_WM_PID (Tk, Xaw, Motif) and one that names a
// process of its own: each window is known by its process, and so is the
// active one.
TEST(ScreenSource, NamesTheProcessOfEveryWindowAlsoWithoutItsProperty) {
    tessaron::testing::VirtualDisplay display(true, QStringLiteral("640x480x24"));
    if (!display.available()) GTEST_SKIP() << "Xvfb not available";
    const QString wish = QStandardPaths::findExecutable(QStringLiteral("wish"));
    if (wish.isEmpty()) GTEST_SKIP() << "wish is not installed (./dev deps installs tk)";
    xcb_connection_t *c = xcb_connect(display.name().toLocal8Bit().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const std::unique_ptr<ScreenSource> source = tessaron::platform::makeX11ScreenSource(c);

    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("window.tcl"));
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("wm title . {tk probe}\nwm geometry . 200x120+300+200\n");
    file.close();
    QProcess tk;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display.name());
    tk.setProcessEnvironment(env);
    tk.start(wish, {script});
    ASSERT_TRUE(tk.waitForStarted());

    // A window of this process that says it belongs to process 1.
    const ServerPaintedWindow named(c, QRect(20, 20, 120, 80), "ScreenSourceNamed");
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(c, 0, 11, "_NET_WM_PID");
    xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(c, cookie, nullptr);
    ASSERT_NE(atom, nullptr);
    const uint32_t one = 1;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, named.id, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &one);
    std::free(atom);
    xcb_flush(c);

    // Found by title: Tk names its class after the script.
    const auto windowTitled = [&](const QString &title) {
        std::optional<ScreenWindow> found;
        waitFor(
            [&] {
                const std::vector<ScreenWindow> windows = source->windows();
                std::vector<quint32> ids;
                for (const ScreenWindow &w : windows) ids.push_back(w.id);
                const std::vector<QString> titles = source->titles(ids);
                for (std::size_t i = 0; i < windows.size(); ++i)
                    if (titles[i] == title) found = windows[i];
                return found.has_value();
            },
            15'000);
        return found;
    };
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, named.id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 5, "named");
    xcb_flush(c);
    const struct {
        QString title;
        qint64 pid;
    } cases[] = {{QStringLiteral("tk probe"), tk.processId()}, {QStringLiteral("named"), 1}};
    std::optional<quint32> tkWindow;
    for (const auto &expected : cases) {
        const std::optional<ScreenWindow> found = windowTitled(expected.title);
        ASSERT_TRUE(found) << expected.title.toStdString() << " is not listed";
        EXPECT_EQ(found->pid, std::optional<qint32>(qint32(expected.pid))) << expected.title.toStdString();
        if (expected.pid == tk.processId()) tkWindow = found->id;
    }
    ASSERT_TRUE(tkWindow) << "Tk showed no window";
    source->requestActivation(*tkWindow);
    EXPECT_TRUE(waitFor([&] { return source->activeWindowProcess() == std::optional<qint32>(qint32(tk.processId())); },
                        15'000));
    tk.kill();
    tk.waitForFinished();
    xcb_disconnect(c);
}
