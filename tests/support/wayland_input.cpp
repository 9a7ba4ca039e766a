#include "tests/support/wayland_input.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <QElapsedTimer>
#include <QStringList>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tessaron::testing {

struct WaylandInput::State {
    wl_display *display = nullptr;
    wl_registry *registry = nullptr;
    wl_seat *seat = nullptr;
    zwlr_virtual_pointer_manager_v1 *pointers = nullptr;
    zwp_virtual_keyboard_manager_v1 *keyboards = nullptr;
    zwlr_virtual_pointer_v1 *pointer = nullptr;
    zwp_virtual_keyboard_v1 *keyboard = nullptr;
    xkb_context *context = nullptr;
    xkb_keymap *keymap = nullptr;
    // Our own copy of what the keys did, since the compositor takes a
    // virtual keyboard's modifiers only as it is told them.
    xkb_state *keys = nullptr;
    QElapsedTimer clock;

    ~State() {
        if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
        if (pointer) zwlr_virtual_pointer_v1_destroy(pointer);
        if (pointers) zwlr_virtual_pointer_manager_v1_destroy(pointers);
        if (keyboards) zwp_virtual_keyboard_manager_v1_destroy(keyboards);
        if (seat) wl_seat_destroy(seat);
        if (registry) wl_registry_destroy(registry);
        if (display) {
            wl_display_roundtrip(display);
            wl_display_disconnect(display);
        }
        if (keys) xkb_state_unref(keys);
        if (keymap) xkb_keymap_unref(keymap);
        if (context) xkb_context_unref(context);
    }

    // Where a key sym is on the keymap's first layout, and whether it
    // needs Shift.
    std::optional<std::pair<xkb_keycode_t, bool>> find(xkb_keysym_t sym) const {
        for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code)
            for (xkb_level_index_t level = 0; level < 2; ++level) {
                const xkb_keysym_t *syms = nullptr;
                const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms);
                for (int i = 0; i < count; ++i)
                    if (syms[i] == sym) return std::make_pair(code, level == 1);
            }
        return std::nullopt;
    }
};

WaylandInput::WaylandInput(QString display) : display_(std::move(display)), d(std::make_unique<State>()) {}

WaylandInput::~WaylandInput() = default;

bool WaylandInput::fail(const QString &reason) {
    error_ = reason;
    return false;
}

unsigned WaylandInput::timestamp() const {
    return unsigned(d->clock.elapsed());
}

bool WaylandInput::flush() {
    if (!d->display) return fail(QStringLiteral("not connected"));
    if (wl_display_roundtrip(d->display) < 0)
        return fail(
            QStringLiteral("the compositor closed the connection (error %1)").arg(wl_display_get_error(d->display)));
    return true;
}

bool WaylandInput::start() {
    d->clock.start();
    d->display = wl_display_connect(display_.toLocal8Bit().constData());
    if (!d->display) return fail(QStringLiteral("cannot connect to ") + display_);
    static const wl_registry_listener listener = {
        [](void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
            auto *s = static_cast<State *>(data);
            const auto is = [&](const wl_interface &known) { return std::strcmp(interface, known.name) == 0; };
            if (is(wl_seat_interface) && !s->seat)
                s->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            else if (is(zwlr_virtual_pointer_manager_v1_interface))
                s->pointers = static_cast<zwlr_virtual_pointer_manager_v1 *>(wl_registry_bind(
                    registry, name, &zwlr_virtual_pointer_manager_v1_interface, std::min(version, 2u)));
            else if (is(zwp_virtual_keyboard_manager_v1_interface))
                s->keyboards = static_cast<zwp_virtual_keyboard_manager_v1 *>(
                    wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        },
        [](void *, wl_registry *, uint32_t) {},
    };
    d->registry = wl_display_get_registry(d->display);
    wl_registry_add_listener(d->registry, &listener, d.get());
    if (!flush()) return false;
    if (!d->seat) return fail(QStringLiteral("the compositor has no seat"));
    if (!d->pointers) return fail(QStringLiteral("the compositor offers no virtual pointers"));
    if (!d->keyboards) return fail(QStringLiteral("the compositor offers no virtual keyboards"));

    d->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!keymapText_.isEmpty()) {
        const QByteArray own = keymapText_.toUtf8();
        d->keymap = d->context ? xkb_keymap_new_from_string(d->context, own.constData(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                            XKB_KEYMAP_COMPILE_NO_FLAGS)
                               : nullptr;
        if (!d->keymap) return fail(QStringLiteral("the keymap given does not compile"));
    } else {
        const xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
        d->keymap = d->context ? xkb_keymap_new_from_names(d->context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
        if (!d->keymap) return fail(QStringLiteral("no US keymap (xkb-data)"));
    }
    d->keys = xkb_state_new(d->keymap);
    char *text = xkb_keymap_get_as_string(d->keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const size_t size = std::strlen(text) + 1; // the compositor reads it as a string
    const int fd = memfd_create("tessaron-test-keymap", MFD_CLOEXEC);
    const bool written = fd >= 0 && ::write(fd, text, size) == ssize_t(size);
    std::free(text);
    if (!written) {
        if (fd >= 0) ::close(fd);
        return fail(QStringLiteral("cannot write the keymap"));
    }
    d->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(d->keyboards, d->seat);
    zwp_virtual_keyboard_v1_keymap(d->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(size));
    ::close(fd);
    d->pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(d->pointers, d->seat);
    return flush();
}

bool WaylandInput::moveTo(QPointF point) {
    if (!d->pointer || layout_.isEmpty()) return fail(QStringLiteral("no pointer or no layout"));
    // Absolute motion is a fraction of the layout's extent; a fine grid
    // keeps the fraction exact enough for any logical point.
    constexpr unsigned grid = 16;
    const QPointF inside = point - QPointF(layout_.topLeft());
    zwlr_virtual_pointer_v1_motion_absolute(d->pointer, timestamp(), unsigned(std::lround(inside.x() * grid)),
                                            unsigned(std::lround(inside.y() * grid)), unsigned(layout_.width() * grid),
                                            unsigned(layout_.height() * grid));
    zwlr_virtual_pointer_v1_frame(d->pointer);
    return flush();
}

bool WaylandInput::press() {
    if (!d->pointer) return fail(QStringLiteral("no pointer"));
    zwlr_virtual_pointer_v1_button(d->pointer, timestamp(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(d->pointer);
    return flush();
}

bool WaylandInput::release() {
    if (!d->pointer) return fail(QStringLiteral("no pointer"));
    zwlr_virtual_pointer_v1_button(d->pointer, timestamp(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(d->pointer);
    return flush();
}

bool WaylandInput::click(QPointF point) {
    return moveTo(point) && press() && release();
}

bool WaylandInput::drag(QPointF from, QPointF to, int steps) {
    if (!moveTo(from) || !press()) return false;
    for (int i = 1; i <= steps; ++i)
        if (!moveTo(from + (to - from) * (qreal(i) / steps))) return false;
    return release();
}

bool WaylandInput::key(unsigned code, bool down) {
    if (!d->keyboard) return fail(QStringLiteral("no keyboard"));
    // xkb numbers keys eight above the kernel's codes.
    zwp_virtual_keyboard_v1_key(d->keyboard, timestamp(), code - 8,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    const auto changed = xkb_state_update_key(d->keys, code, down ? XKB_KEY_DOWN : XKB_KEY_UP);
    if (changed != 0)
        zwp_virtual_keyboard_v1_modifiers(d->keyboard, xkb_state_serialize_mods(d->keys, XKB_STATE_MODS_DEPRESSED),
                                          xkb_state_serialize_mods(d->keys, XKB_STATE_MODS_LATCHED),
                                          xkb_state_serialize_mods(d->keys, XKB_STATE_MODS_LOCKED),
                                          xkb_state_serialize_layout(d->keys, XKB_STATE_LAYOUT_EFFECTIVE));
    return flush();
}

bool WaylandInput::tap(const QString &chord) {
    if (!d->keymap) return fail(QStringLiteral("no keyboard"));
    static const std::pair<const char *, const char *> modifiers[] = {
        {"ctrl", "Control_L"}, {"shift", "Shift_L"}, {"alt", "Alt_L"}, {"super", "Super_L"}};
    std::vector<xkb_keycode_t> held;
    const QStringList parts = chord.split(QLatin1Char('+'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        QByteArray name = parts[i].toUtf8();
        for (const auto &[alias, real] : modifiers)
            if (i + 1 < parts.size() && parts[i].compare(QLatin1String(alias), Qt::CaseInsensitive) == 0) name = real;
        const xkb_keysym_t sym = xkb_keysym_from_name(name.constData(), XKB_KEYSYM_CASE_INSENSITIVE);
        const auto place = sym == XKB_KEY_NoSymbol ? std::nullopt : d->find(sym);
        if (!place) return fail(QStringLiteral("no key for ") + parts[i]);
        held.push_back(place->first);
    }
    bool ok = true;
    for (xkb_keycode_t code : held) ok = ok && key(code, true);
    for (auto it = held.rbegin(); it != held.rend(); ++it) ok = key(*it, false) && ok;
    return ok;
}

bool WaylandInput::type(const QString &text) {
    if (!d->keymap) return fail(QStringLiteral("no keyboard"));
    const auto shift = d->find(XKB_KEY_Shift_L);
    for (const QChar c : text) {
        const xkb_keysym_t sym = xkb_utf32_to_keysym(c.unicode());
        const auto place = d->find(sym);
        if (!place || (place->second && !shift)) return fail(QStringLiteral("no key types ") + QString(c));
        if (place->second && !key(shift->first, true)) return false;
        const bool ok = key(place->first, true) && key(place->first, false);
        if (place->second && !key(shift->first, false)) return false;
        if (!ok) return false;
    }
    return true;
}

} // namespace tessaron::testing
