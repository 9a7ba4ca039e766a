#include "app/hotkey_manager.h"

#include "core/serial_queue.h"
#include "platform/global_hotkeys.h"

#include <QMetaObject>
#include <QCoreApplication>

namespace tessaron {

HotkeyManager::HotkeyManager(platform::GlobalHotkeys *pressed, RegisterKey registerKey, UnregisterKey unregisterKey)
    : registerKey_(std::move(registerKey)), unregisterKey_(std::move(unregisterKey)), pressed_(pressed) {
    if (pressed_) {
        std::weak_ptr<bool> alive = alive_;
        pressed_->setHandler([this, alive](quint32 signature, quint32 id) {
            if (alive.expired()) return;
            handleHotKeyEvent(HotkeyID{signature, id});
        });
    }
}

HotkeyManager::~HotkeyManager() {
    unregisterAll();
    if (pressed_) pressed_->setHandler({});
}

HotkeyManager::RegisterKey HotkeyManager::standardRegisterKey(platform::GlobalHotkeys &hotkeys) {
    return [&hotkeys](quint16 keyCode, quint64 modifiers, HotkeyID id, quint64 *ref) {
        return hotkeys.registerHotkey(keyCode, modifiers, id.signature, id.id, ref);
    };
}

HotkeyManager::UnregisterKey HotkeyManager::standardUnregisterKey(platform::GlobalHotkeys &hotkeys) {
    return [&hotkeys](quint64 ref) { return hotkeys.unregisterHotkey(ref); };
}

std::optional<AppShortcut> HotkeyManager::applyRegistrations(const std::vector<Registration> &registrations) {
    std::map<quint32, Handler> next;
    std::vector<quint64> registeredNow;
    for (const Registration &r : registrations) {
        bool kept = false;
        for (const auto &[id, h] : handlers_) {
            if (h.chord == r.chord) {
                next[id] = Handler{h.ref, r.chord, r.action};
                kept = true;
                break;
            }
        }
        if (kept) continue;
        const quint32 id = nextID_++;
        quint64 ref = 0;
        const int status = registerKey_(r.chord.keyCode, r.chord.modifiers, HotkeyID{kSignature, id}, &ref);
        if (status != 0 || ref == 0) {
            for (quint64 undo : registeredNow) unregisterKey_(undo);
            return r.command;
        }
        registeredNow.push_back(ref);
        next[id] = Handler{ref, r.chord, r.action};
    }
    for (const auto &[id, h] : handlers_)
        if (!next.count(id)) unregisterKey_(h.ref);
    handlers_ = std::move(next);
    return std::nullopt;
}

std::vector<AppShortcut> HotkeyManager::applyRegistrationsDroppingFailures(std::vector<Registration> registrations) {
    std::vector<AppShortcut> failed;
    while (true) {
        const auto failure = applyRegistrations(registrations);
        if (!failure) return failed;
        failed.push_back(*failure);
        std::erase_if(registrations, [&](const Registration &r) { return r.command == *failure; });
    }
}

void HotkeyManager::handleHotKeyEvent(std::optional<HotkeyID> id) {
    if (!id || id->signature != kSignature) return;
    auto it = handlers_.find(id->id);
    if (it == handlers_.end()) return;
    std::function<void()> action = it->second.action;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [action] {
            if (action) action();
        },
        Qt::QueuedConnection);
}

void HotkeyManager::unregisterAll() {
    for (const auto &[id, h] : handlers_) unregisterKey_(h.ref);
    handlers_.clear();
}

} // namespace tessaron
