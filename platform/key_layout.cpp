#include "platform/key_layout.h"

#include "platform/x11_display.h"

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <mutex>

namespace tessaron::platform {

namespace {

// macOS virtual key code -> Linux evdev code (X11 keycode = evdev + 8).
struct KeyPair {
    quint16 mac;
    quint16 evdev;
};

constexpr KeyPair kKeys[] = {
    {0, 30},
    {1, 31},
    {2, 32},
    {3, 33},
    {4, 35},
    {5, 34},
    {6, 44},
    {7, 45},
    {8, 46},
    {9, 47},
    {10, 86},
    {11, 48},
    {12, 16},
    {13, 17},
    {14, 18},
    {15, 19},
    {16, 21},
    {17, 20},
    {18, 2},
    {19, 3},
    {20, 4},
    {21, 5},
    {22, 7},
    {23, 6},
    {24, 13},
    {25, 10},
    {26, 8},
    {27, 12},
    {28, 9},
    {29, 11},
    {30, 27},
    {31, 24},
    {32, 22},
    {33, 26},
    {34, 23},
    {35, 25},
    {36, 28},
    {37, 38},
    {38, 36},
    {39, 40},
    {40, 37},
    {41, 39},
    {42, 43},
    {43, 51},
    {44, 53},
    {45, 49},
    {46, 50},
    {47, 52},
    {48, 15},
    {49, 57},
    {50, 41},
    {51, 14},
    {53, 1},
    // keypad
    {65, 83},
    {67, 55},
    {69, 78},
    {71, 69},
    {75, 98},
    {76, 96},
    {78, 74},
    {81, 117},
    {82, 82},
    {83, 79},
    {84, 80},
    {85, 81},
    {86, 75},
    {87, 76},
    {88, 77},
    {89, 71},
    {91, 72},
    {92, 73},
    // function keys
    {122, 59},
    {120, 60},
    {99, 61},
    {118, 62},
    {96, 63},
    {97, 64},
    {98, 65},
    {100, 66},
    {101, 67},
    {109, 68},
    {103, 87},
    {111, 88},
    {105, 183},
    {107, 184},
    {113, 185},
    {106, 186},
    {64, 187},
    {79, 188},
    {80, 189},
    {90, 190},
    // navigation
    {114, 110},
    {115, 102},
    {116, 104},
    {117, 111},
    {119, 107},
    {121, 109},
    {123, 105},
    {124, 106},
    {125, 108},
    {126, 103},
};

struct Keymap {
    xkb_context *context = nullptr;
    xkb_keymap *keymap = nullptr;
    xkb_state *state = nullptr;
};

std::mutex g_mutex;
Keymap g_keymap;
bool g_loaded = false;

void freeKeymapLocked() {
    if (g_keymap.state) xkb_state_unref(g_keymap.state);
    if (g_keymap.keymap) xkb_keymap_unref(g_keymap.keymap);
    if (g_keymap.context) xkb_context_unref(g_keymap.context);
    g_keymap = {};
    g_loaded = false;
}

void loadKeymapLocked() {
    if (g_loaded) return;
    g_loaded = true;
    g_keymap.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!g_keymap.context) return;
    if (xcb_connection_t *c = x11Connection()) {
        if (xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                        XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
            const int32_t device = xkb_x11_get_core_keyboard_device_id(c);
            if (device >= 0) {
                g_keymap.keymap =
                    xkb_x11_keymap_new_from_device(g_keymap.context, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
                if (g_keymap.keymap) g_keymap.state = xkb_x11_state_new_from_device(g_keymap.keymap, c, device);
            }
        }
    }
    if (!g_keymap.keymap) {
        // No display: the layout the environment names, default us.
        g_keymap.keymap = xkb_keymap_new_from_names(g_keymap.context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (g_keymap.keymap) g_keymap.state = xkb_state_new(g_keymap.keymap);
    }
}

QString characterInLayout(xkb_keycode_t code, xkb_layout_index_t layout) {
    const xkb_keysym_t *syms = nullptr;
    const int n = xkb_keymap_key_get_syms_by_level(g_keymap.keymap, code, layout, 0, &syms);
    if (n <= 0 || !syms) return {};
    const uint32_t ch = xkb_keysym_to_utf32(syms[0]);
    if (ch == 0 || ch < 0x20 || ch == 0x7f) return {};
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(&ch), 1);
}

} // namespace

std::optional<quint8> x11KeyCodeForMacKeyCode(quint16 macKeyCode) {
    for (const KeyPair &k : kKeys)
        if (k.mac == macKeyCode) return static_cast<quint8>(k.evdev + 8);
    return std::nullopt;
}

std::optional<quint16> macKeyCodeForX11KeyCode(quint32 x11KeyCode) {
    if (x11KeyCode < 8) return std::nullopt;
    for (const KeyPair &k : kKeys)
        if (k.evdev + 8u == x11KeyCode) return k.mac;
    return std::nullopt;
}

QString keyCharacter(quint16 macKeyCode) {
    const auto x11 = x11KeyCodeForMacKeyCode(macKeyCode);
    if (!x11) return {};
    std::lock_guard lock(g_mutex);
    loadKeymapLocked();
    if (!g_keymap.keymap) return {};
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts(g_keymap.keymap);
    xkb_layout_index_t current = 0;
    if (g_keymap.state) {
        for (xkb_layout_index_t i = 0; i < layouts; ++i)
            if (xkb_state_layout_index_is_active(g_keymap.state, i, XKB_STATE_LAYOUT_EFFECTIVE) > 0) current = i;
    }
    // The current layout first; when it is not ASCII-capable (Cyrillic,
    // Greek ...), the first layout that gives an ASCII character.
    const QString own = characterInLayout(*x11, current);
    if (!own.isEmpty() && own.at(0).unicode() < 0x80) return own;
    for (xkb_layout_index_t i = 0; i < layouts; ++i) {
        const QString text = characterInLayout(*x11, i);
        if (!text.isEmpty() && text.at(0).unicode() < 0x80) return text;
    }
    return {};
}

void reloadKeyLayout() {
    std::lock_guard lock(g_mutex);
    freeKeymapLocked();
}

} // namespace tessaron::platform
