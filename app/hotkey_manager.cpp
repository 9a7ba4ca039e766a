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

namespace {

// The standard registration, known by its type: the manager then grabs all
// new chords at once, with one wait on the display server instead of one each.
struct StandardRegisterKey {
    platform::GlobalHotkeys *hotkeys;
    int operator()(quint16 keyCode, quint64 modifiers, HotkeyManager::HotkeyID id, quint64 *ref) const {
        return hotkeys->registerHotkey(keyCode, modifiers, id.signature, id.id, ref);
    }
};

} // namespace

HotkeyManager::RegisterKey HotkeyManager::standardRegisterKey(platform::GlobalHotkeys &hotkeys) {
    return StandardRegisterKey{&hotkeys};
}

HotkeyManager::UnregisterKey HotkeyManager::standardUnregisterKey(platform::GlobalHotkeys &hotkeys) {
    return [&hotkeys](quint64 ref) { return hotkeys.unregisterHotkey(ref); };
}

std::optional<AppShortcut> HotkeyManager::applyRegistrations(const std::vector<Registration> &registrations) {
    std::map<quint32, Handler> next;
    std::vector<const Registration *> fresh; // chords not held yet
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
        fresh.push_back(&r);
    }
    // Each attempt takes an id; a failure takes back what this call grabbed.
    std::vector<quint32> ids;
    std::vector<int> statuses;
    std::vector<quint64> refs(fresh.size(), 0);
    if (const auto *standard = registerKey_.target<StandardRegisterKey>(); standard && !fresh.empty()) {
        std::vector<platform::GlobalHotkeys::Request> requests;
        for (const Registration *r : fresh) {
            ids.push_back(nextID_++);
            requests.push_back({r->chord.keyCode, r->chord.modifiers, kSignature, ids.back()});
        }
        statuses = standard->hotkeys->registerHotkeys(requests, refs);
    } else {
        for (size_t i = 0; i < fresh.size(); ++i) {
            ids.push_back(nextID_++);
            statuses.push_back(registerKey_(fresh[i]->chord.keyCode, fresh[i]->chord.modifiers,
                                            HotkeyID{kSignature, ids[i]}, &refs[i]));
            if (statuses[i] != 0 || refs[i] == 0) break; // the later ones are not tried
        }
    }
    for (size_t i = 0; i < statuses.size(); ++i) {
        if (statuses[i] != 0 || refs[i] == 0) {
            for (size_t j = 0; j < statuses.size(); ++j)
                if (j != i && statuses[j] == 0 && refs[j] != 0) unregisterKey_(refs[j]);
            return fresh[i]->command;
        }
        next[ids[i]] = Handler{refs[i], fresh[i]->chord, fresh[i]->action};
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
