#include "platform/global_hotkeys.h"

#include "platform/key_layout.h"
#include "tests/support/xvfb.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <string_view>
#include <vector>

using tessaron::platform::GlobalHotkeys;

namespace {

constexpr quint64 kControl = 0x40000, kOption = 0x80000;
constexpr quint32 kSig = 0x4372566e; // "CrVn"

template <typename Pred> bool waitFor(Pred pred, int ms = 30000) {
    return tessaron::testing::waitUntil(pred, std::chrono::milliseconds(ms));
}

// Synthetic key presses through XTest, on a connection of the "user".
struct Keyboard {
    xcb_connection_t *c = nullptr;
    xcb_window_t root = 0;
    explicit Keyboard(const QString &display) {
        c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        // A bare server starts without a focus window; a session has one.
        xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
        xcb_flush(c);
    }
    ~Keyboard() { xcb_disconnect(c); }
    void send(uint8_t type, uint8_t code) { xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, root, 0, 0, 0); }
    void chord(std::vector<uint8_t> codes) {
        for (uint8_t k : codes) send(XCB_KEY_PRESS, k);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it) send(XCB_KEY_RELEASE, *it);
        xcb_flush(c);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // round trip
    }
};

} // namespace

TEST(GlobalHotkeys, GrabsFireForSyntheticKeysAndRefuseTakenChords) {
    tessaron::testing::VirtualDisplay display;
    if (!display.available()) GTEST_SKIP() << "Xvfb not available";
    const QByteArray saved = qgetenv("DISPLAY");
    qputenv("DISPLAY", display.name().toLocal8Bit());
    qunsetenv("WAYLAND_DISPLAY"); // this test is about X11 even when run inside a Wayland session
    qunsetenv("XDG_SESSION_TYPE");
    GlobalHotkeys hotkeys;
    ASSERT_TRUE(hotkeys.available());

    std::vector<quint32> fired;
    hotkeys.setHandler([&](quint32 sig, quint32 id) {
        if (sig == kSig) fired.push_back(id);
    });

    quint64 f5 = 0, ctrlOptK = 0, refused = 0;
    ASSERT_EQ(hotkeys.registerHotkey(96, 0, kSig, 1, &f5), 0);                        // F5
    ASSERT_EQ(hotkeys.registerHotkey(40, kControl | kOption, kSig, 2, &ctrlOptK), 0); // control+option+K

    Keyboard user(display.name());
    user.chord({71}); // F5
    ASSERT_TRUE(waitFor([&] { return fired.size() == 1; }));
    EXPECT_EQ(fired[0], 1u);
    user.chord({133, 64, 45}); // Super_L + Alt_L + K
    ASSERT_TRUE(waitFor([&] { return fired.size() == 2; }));
    EXPECT_EQ(fired[1], 2u);
    user.chord({64, 45}); // Alt + K alone is not the chord
    user.chord({77});     // Num Lock on: the grab still holds
    user.chord({71});
    ASSERT_TRUE(waitFor([&] { return fired.size() == 3; }));
    EXPECT_EQ(fired[2], 1u);
    user.chord({77});

    // A chord another client holds is refused as a whole.
    xcb_void_cookie_t cookie =
        xcb_grab_key_checked(user.c, 1, user.root, 0, 72 /* F6 */, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    std::free(xcb_request_check(user.c, cookie));
    EXPECT_EQ(hotkeys.registerHotkey(97, 0, kSig, 3, &refused), GlobalHotkeys::Refused);

    // A chord registered here already is refused too: removing one of two
    // equal grabs would silently end the other.
    quint64 twice = 0;
    EXPECT_EQ(hotkeys.registerHotkey(40, kControl | kOption, kSig, 4, &twice), GlobalHotkeys::Refused);

    // Several at once, one wait on the server: each request has its own
    // answer, and a refused one takes none of the others down.
    std::vector<quint64> refs;
    const std::vector<int> statuses = hotkeys.registerHotkeys({{98, 0, kSig, 6},                   // F7
                                                               {97, 0, kSig, 7},                   // F6, held elsewhere
                                                               {98, 0, kSig, 8},                   // F7 again
                                                               {40, kControl | kOption, kSig, 9}}, // held here
                                                              refs);
    EXPECT_EQ(statuses, (std::vector<int>{GlobalHotkeys::Success, GlobalHotkeys::Refused, GlobalHotkeys::Refused,
                                          GlobalHotkeys::Refused}));
    ASSERT_EQ(refs.size(), 4u);
    EXPECT_NE(refs[0], 0u);
    EXPECT_EQ(refs[1] | refs[2] | refs[3], 0u);
    user.chord({73}); // F7
    ASSERT_TRUE(waitFor([&] { return fired.size() == 4; }));
    EXPECT_EQ(fired[3], 6u);
    EXPECT_EQ(hotkeys.unregisterHotkey(refs[0]), 0);

    // Under a Wayland session the grabs would fire only for X11 windows.
    for (const char *variable : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) {
        SCOPED_TRACE(variable);
        const QByteArray before = qgetenv(variable);
        qputenv(variable, std::string_view(variable) == "WAYLAND_DISPLAY" ? "wayland-0" : "wayland");
        quint64 ignored = 0;
        EXPECT_FALSE(hotkeys.available());
        EXPECT_EQ(hotkeys.registerHotkey(98, 0, kSig, 5, &ignored), GlobalHotkeys::NoDisplay);
        if (before.isNull())
            qunsetenv(variable);
        else
            qputenv(variable, before);
    }
    EXPECT_TRUE(hotkeys.available());

    // Removed hotkeys no longer fire.
    EXPECT_EQ(hotkeys.unregisterHotkey(f5), 0);
    EXPECT_NE(hotkeys.unregisterHotkey(f5), 0);
    user.chord({71});
    user.chord({133, 64, 45});
    ASSERT_TRUE(waitFor([&] { return fired.size() == 5; }));
    EXPECT_EQ(fired[4], 2u);
    EXPECT_EQ(hotkeys.unregisterHotkey(ctrlOptK), 0);
    hotkeys.setHandler({});
    qputenv("DISPLAY", saved);
}
