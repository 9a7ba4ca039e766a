#pragma once

#include "shortcuts/app_shortcut.h"

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace tessaron {

namespace platform {
class GlobalHotkeys;
}

// Installs the chords of the global actions system-wide, all or nothing,
// keeps unchanged hotkeys, removes unwanted ones and runs a pressed hotkey's
// action on the main queue. Main thread only.
class HotkeyManager {
  public:
    struct HotkeyID {
        quint32 signature;
        quint32 id;
    };
    // (key code, modifiers, identifier, reference out) -> status, 0 on success
    using RegisterKey = std::function<int(quint16 keyCode, quint64 modifiers, HotkeyID id, quint64 *ref)>;
    using UnregisterKey = std::function<int(quint64 ref)>;

    struct Registration {
        AppShortcut command;
        ShortcutChord chord;
        std::function<void()> action;
    };

    static constexpr quint32 kSignature = 0x4372566e; // "CrVn"

    // `pressed`: the hotkeys whose presses this manager handles (none: presses
    // come only through handleHotKeyEvent).
    HotkeyManager(platform::GlobalHotkeys *pressed, RegisterKey registerKey, UnregisterKey unregisterKey);
    // The standard operations: the key grabs of `hotkeys`.
    static RegisterKey standardRegisterKey(platform::GlobalHotkeys &hotkeys);
    static UnregisterKey standardUnregisterKey(platform::GlobalHotkeys &hotkeys);
    ~HotkeyManager();

    HotkeyManager(const HotkeyManager &) = delete;
    HotkeyManager &operator=(const HotkeyManager &) = delete;

    std::optional<AppShortcut> applyRegistrations(const std::vector<Registration> &registrations);
    std::vector<AppShortcut> applyRegistrationsDroppingFailures(std::vector<Registration> registrations);

    // A hotkey-pressed event: an action with this signature and id runs later
    // on the main queue; anything else is ignored.
    void handleHotKeyEvent(std::optional<HotkeyID> id);

    void unregisterAll();
    size_t installedCount() const { return handlers_.size(); }
    quint32 nextID() const { return nextID_; }

  private:
    struct Handler {
        quint64 ref;
        ShortcutChord chord;
        std::function<void()> action;
    };
    RegisterKey registerKey_;
    UnregisterKey unregisterKey_;
    std::map<quint32, Handler> handlers_;
    quint32 nextID_ = 1;
    platform::GlobalHotkeys *pressed_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tessaron
