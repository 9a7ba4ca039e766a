#pragma once

// Keys pressed through XTest, as the benches that start the real program
// press its shortcuts.
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace tessaron::bench {

class Keys {
  public:
    explicit Keys(xcb_connection_t *c) : c_(c) {}
    xcb_keycode_t code(xcb_keysym_t wanted) {
        const xcb_setup_t *setup = xcb_get_setup(c_);
        const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
        auto *map = xcb_get_keyboard_mapping_reply(
            c_, xcb_get_keyboard_mapping(c_, xcb_keycode_t(first), uint8_t(count)), nullptr);
        if (!map) return 0;
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
        xcb_keycode_t found = 0;
        for (int i = 0; i < count && !found; ++i)
            if (syms[i * map->keysyms_per_keycode] == wanted) found = xcb_keycode_t(first + i);
        std::free(map);
        return found;
    }
    // Presses the keys in order and lets them go in reverse.
    void chord(std::initializer_list<xcb_keysym_t> syms) {
        std::vector<xcb_keycode_t> codes;
        for (xcb_keysym_t s : syms) codes.push_back(code(s));
        for (xcb_keycode_t k : codes) xcb_test_fake_input(c_, XCB_KEY_PRESS, k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        for (auto k = codes.rbegin(); k != codes.rend(); ++k)
            xcb_test_fake_input(c_, XCB_KEY_RELEASE, *k, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c_);
    }

  private:
    xcb_connection_t *c_;
};

} // namespace tessaron::bench
