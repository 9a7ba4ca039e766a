#include "platform/global_hotkeys.h"

#include "platform/key_layout.h"
#include "platform/x11_display.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>
// xkb.h names a field `explicit`.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

namespace tessaron::platform {

namespace {

constexpr quint64 kShift = 0x20000, kControl = 0x40000, kOption = 0x80000, kCommand = 0x100000;
constexpr uint16_t kChordMods = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

uint16_t x11Modifiers(quint64 mac) {
    uint16_t m = 0;
    if (mac & kShift) m |= XCB_MOD_MASK_SHIFT;
    if (mac & kCommand) m |= XCB_MOD_MASK_CONTROL;
    if (mac & kControl) m |= XCB_MOD_MASK_4;
    if (mac & kOption) m |= XCB_MOD_MASK_1;
    return m;
}

// The modifier bit that Num_Lock sits on (Mod2 on common keymaps), from the
// answers to the keyboard and modifier mapping requests.
uint16_t numLockMask(xcb_connection_t *c, xcb_get_keyboard_mapping_cookie_t kc, xcb_get_modifier_mapping_cookie_t mc) {
    uint16_t mask = 0;
    xcb_get_keyboard_mapping_reply_t *keys = xcb_get_keyboard_mapping_reply(c, kc, nullptr);
    xcb_get_modifier_mapping_reply_t *mods = xcb_get_modifier_mapping_reply(c, mc, nullptr);
    if (keys && mods) {
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(keys);
        const int perCode = keys->keysyms_per_keycode;
        const int count = xcb_get_keyboard_mapping_keysyms_length(keys);
        const xcb_keycode_t *modCodes = xcb_get_modifier_mapping_keycodes(mods);
        const int perMod = mods->keycodes_per_modifier;
        for (int mod = 0; mod < 8 && !mask; ++mod) {
            for (int j = 0; j < perMod; ++j) {
                const xcb_keycode_t code = modCodes[mod * perMod + j];
                if (!code) continue;
                const int base = (code - xcb_get_setup(c)->min_keycode) * perCode;
                for (int k = 0; k < perCode && base + k < count; ++k)
                    if (syms[base + k] == 0xff7f /* Num_Lock */) mask = static_cast<uint16_t>(1u << mod);
            }
        }
    }
    std::free(keys);
    std::free(mods);
    return mask ? mask : static_cast<uint16_t>(XCB_MOD_MASK_2);
}

// Under Wayland an X11 grab through XWayland "succeeds" but fires only while an
// X11 window has focus: report hotkeys unavailable instead of half-working.
bool waylandSession() {
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0;
}

} // namespace

struct GlobalHotkeys::Private {
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    uint16_t numLock = XCB_MOD_MASK_2;
    QSocketNotifier *notifier = nullptr;
    struct Grab {
        xcb_keycode_t keycode;
        uint16_t modifiers;
        quint32 signature;
        quint32 id;
    };
    std::map<quint64, Grab> grabs;
    quint64 nextRef = 1;
    std::function<void(quint32, quint32)> handler;
    std::vector<xcb_keycode_t> down; // keys whose press was reported and not yet released
    // Asked as the hotkeys are made and read at the first grab: the launch
    // does not wait on the server's answers meanwhile.
    bool prepared = false;
    xcb_get_keyboard_mapping_cookie_t keysCookie{};
    xcb_get_modifier_mapping_cookie_t modsCookie{};

    void ask() {
        const xcb_setup_t *setup = xcb_get_setup(connection);
        keysCookie = xcb_get_keyboard_mapping(connection, setup->min_keycode,
                                              static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1));
        modsCookie = xcb_get_modifier_mapping(connection);
        xcb_prefetch_extension_data(connection, &xcb_xkb_id);
        xcb_flush(connection);
    }
    void prepare() {
        if (prepared) return;
        prepared = true;
        numLock = numLockMask(connection, keysCookie, modsCookie);
        // Report a held key once: with detectable auto-repeat the server sends
        // no release between repeated presses. Nothing waits for its answers.
        const xcb_query_extension_reply_t *xkb = xcb_get_extension_data(connection, &xcb_xkb_id);
        if (xkb && xkb->present) {
            xcb_discard_reply(connection, xcb_xkb_use_extension(connection, 1, 0).sequence);
            const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
            xcb_discard_reply(
                connection,
                xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0).sequence);
        }
    }

    std::vector<uint16_t> lockVariants() const {
        return {0, XCB_MOD_MASK_LOCK, numLock, static_cast<uint16_t>(XCB_MOD_MASK_LOCK | numLock)};
    }
    void ungrab(const Grab &g) {
        for (uint16_t extra : lockVariants())
            xcb_ungrab_key(connection, g.keycode, root, static_cast<uint16_t>(g.modifiers | extra));
        xcb_flush(connection);
    }
};

GlobalHotkeys::GlobalHotkeys() : d(std::make_unique<Private>()) {
    if (waylandSession()) return;
    d->connection = x11Connection();
    if (!d->connection) return;
    d->root = x11RootWindow();
    d->ask();
    d->notifier = new QSocketNotifier(xcb_get_file_descriptor(d->connection), QSocketNotifier::Read, this);
    connect(d->notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
}

GlobalHotkeys::~GlobalHotkeys() {
    if (!d->connection) return;
    if (!d->prepared) {
        xcb_discard_reply(d->connection, d->keysCookie.sequence);
        xcb_discard_reply(d->connection, d->modsCookie.sequence);
    }
    for (const auto &[ref, grab] : d->grabs) d->ungrab(grab);
}

bool GlobalHotkeys::available() const {
    return d->connection != nullptr && !waylandSession();
}

void GlobalHotkeys::setHandler(std::function<void(quint32, quint32)> handler) {
    d->handler = std::move(handler);
}

int GlobalHotkeys::registerHotkey(quint16 macKeyCode, quint64 macModifiers, quint32 signature, quint32 id,
                                  quint64 *ref) {
    std::vector<quint64> refs;
    const int status = registerHotkeys({Request{macKeyCode, macModifiers, signature, id}}, refs).front();
    if (status == Success && ref) *ref = refs.front();
    return status;
}

std::vector<int> GlobalHotkeys::registerHotkeys(const std::vector<Request> &requests, std::vector<quint64> &refs) {
    refs.assign(requests.size(), 0);
    std::vector<int> statuses(requests.size(), NoDisplay);
    if (!available() || xcb_connection_has_error(d->connection)) return statuses;
    d->prepare();
    struct Pending {
        size_t index;
        Private::Grab grab;
        std::vector<xcb_void_cookie_t> cookies;
    };
    std::vector<Pending> pending;
    for (size_t i = 0; i < requests.size(); ++i) {
        const Request &request = requests[i];
        const auto keycode = x11KeyCodeForMacKeyCode(request.macKeyCode);
        if (!keycode) {
            statuses[i] = UnmappedKey;
            continue;
        }
        Private::Grab grab{*keycode, x11Modifiers(request.macModifiers), request.signature, request.id};
        // The server lets a client grab its own chord again; the two would then
        // share one grab, and removing either would silently end the other.
        auto same = [&](const Private::Grab &held) {
            return held.keycode == grab.keycode && held.modifiers == grab.modifiers;
        };
        const bool taken =
            std::any_of(d->grabs.begin(), d->grabs.end(), [&](const auto &entry) { return same(entry.second); }) ||
            std::any_of(pending.begin(), pending.end(), [&](const Pending &p) { return same(p.grab); });
        if (taken) {
            statuses[i] = Refused;
            continue;
        }
        Pending p{i, grab, {}};
        for (uint16_t extra : d->lockVariants())
            p.cookies.push_back(xcb_grab_key_checked(d->connection, 1, d->root,
                                                     static_cast<uint16_t>(grab.modifiers | extra), grab.keycode,
                                                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        pending.push_back(std::move(p));
    }
    if (pending.empty()) return statuses;
    // The first check waits for the server to have answered every grab sent
    // above; the others are known by then.
    for (Pending &p : pending) {
        bool failed = false;
        for (xcb_void_cookie_t cookie : p.cookies) {
            if (xcb_generic_error_t *error = xcb_request_check(d->connection, cookie)) {
                failed = true;
                std::free(error);
            }
        }
        if (failed) {
            // All or nothing: release the combinations that did succeed.
            d->ungrab(p.grab);
            statuses[p.index] = Refused;
            continue;
        }
        const quint64 r = d->nextRef++;
        d->grabs.emplace(r, p.grab);
        refs[p.index] = r;
        statuses[p.index] = Success;
    }
    // Waiting for the replies may have queued events without waking the notifier.
    QMetaObject::invokeMethod(
        this, [this] { readEvents(); }, Qt::QueuedConnection);
    return statuses;
}

int GlobalHotkeys::unregisterHotkey(quint64 ref) {
    auto it = d->grabs.find(ref);
    if (it == d->grabs.end()) return InvalidReference;
    if (d->connection) d->ungrab(it->second);
    d->grabs.erase(it);
    return Success;
}

void GlobalHotkeys::readEvents() {
    if (xcb_connection_has_error(d->connection)) {
        // The X server went away: stop listening instead of spinning on a dead socket.
        d->notifier->setEnabled(false);
        return;
    }
    while (xcb_generic_event_t *event = xcb_poll_for_event(d->connection)) {
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
            auto *key = reinterpret_cast<xcb_key_press_event_t *>(event);
            const uint16_t mods = key->state & kChordMods;
            if (type == XCB_KEY_RELEASE) {
                std::erase(d->down, key->detail);
            } else if (std::find(d->down.begin(), d->down.end(), key->detail) == d->down.end()) {
                d->down.push_back(key->detail);
                for (const auto &[ref, grab] : d->grabs) {
                    if (grab.keycode == key->detail && grab.modifiers == mods) {
                        if (d->handler) d->handler(grab.signature, grab.id);
                        break;
                    }
                }
            }
        }
        std::free(event);
    }
}

} // namespace tessaron::platform

// The class's meta-object code goes into this object rather than one shared
// by the library's classes, so a program that links one class is not given
// every other and the libraries they call.
#include "moc_global_hotkeys.cpp"
