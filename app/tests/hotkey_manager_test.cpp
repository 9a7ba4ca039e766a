#include "app/hotkey_manager.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <set>

using namespace tessaron;

namespace {

// A hotkey service that records calls and refuses chosen key codes.
struct FakeService {
    std::set<quint16> refused;
    std::vector<quint32> registeredIDs;
    std::vector<quint64> unregistered;
    std::set<quint64> live;
    quint64 nextRef = 100;

    HotkeyManager::RegisterKey registerKey() {
        return [this](quint16 key, quint64, HotkeyManager::HotkeyID id, quint64 *ref) {
            registeredIDs.push_back(id.id);
            if (refused.count(key)) return -9878;
            *ref = nextRef++;
            live.insert(*ref);
            return 0;
        };
    }
    HotkeyManager::UnregisterKey unregisterKey() {
        return [this](quint64 ref) {
            unregistered.push_back(ref);
            live.erase(ref);
            return 0;
        };
    }
};

HotkeyManager::Registration reg(AppShortcut command, quint16 key, int *counter = nullptr) {
    return {command, ShortcutChord{key, ShortcutChord::control | ShortcutChord::option}, [counter] {
                if (counter) ++*counter;
            }};
}

} // namespace

TEST(HotkeyManager, UnchangedChordsAreKeptAndOthersReplaced) {
    FakeService service;
    HotkeyManager manager(nullptr, service.registerKey(), service.unregisterKey());
    EXPECT_FALSE(manager.applyRegistrations({reg(AppShortcut::capture, 18), reg(AppShortcut::ocr, 21)}).has_value());
    EXPECT_EQ(service.live.size(), 2u);
    // The same list again registers and unregisters nothing.
    EXPECT_FALSE(manager.applyRegistrations({reg(AppShortcut::capture, 18), reg(AppShortcut::ocr, 21)}).has_value());
    EXPECT_EQ(service.registeredIDs.size(), 2u);
    EXPECT_TRUE(service.unregistered.empty());
    // One chord changes: one registration, then the old one goes.
    EXPECT_FALSE(manager.applyRegistrations({reg(AppShortcut::capture, 18), reg(AppShortcut::ocr, 31)}).has_value());
    EXPECT_EQ(service.registeredIDs.size(), 3u);
    EXPECT_EQ(service.unregistered.size(), 1u);
    // Empty list removes everything.
    EXPECT_FALSE(manager.applyRegistrations({}).has_value());
    EXPECT_TRUE(service.live.empty());
}

TEST(HotkeyManager, AllOrNothingAndDroppingFailures) {
    FakeService service;
    HotkeyManager manager(nullptr, service.registerKey(), service.unregisterKey());
    ASSERT_FALSE(manager.applyRegistrations({reg(AppShortcut::workspace, 13)}).has_value());
    const auto before = service.live;
    service.refused = {3};
    const auto failed = manager.applyRegistrations({reg(AppShortcut::capture, 1), reg(AppShortcut::ocr, 2),
                                                    reg(AppShortcut::gallery, 3), reg(AppShortcut::record, 4),
                                                    reg(AppShortcut::showPins, 5)});
    EXPECT_EQ(failed, AppShortcut::gallery);
    EXPECT_EQ(service.live, before); // the first two were taken back, the old one stays
    EXPECT_EQ(manager.nextID(), 5u); // three attempts used their ids
    EXPECT_EQ(manager.installedCount(), 1u);

    service.refused = {2, 4};
    const auto dropped =
        manager.applyRegistrationsDroppingFailures({reg(AppShortcut::capture, 1), reg(AppShortcut::ocr, 2),
                                                    reg(AppShortcut::gallery, 3), reg(AppShortcut::record, 4)});
    EXPECT_EQ(dropped, (std::vector<AppShortcut>{AppShortcut::ocr, AppShortcut::record}));
    EXPECT_EQ(manager.installedCount(), 2u);
}

TEST(HotkeyManager, EventsRunTheirActionLaterAndIgnoreForeignOnes) {
    FakeService service;
    HotkeyManager manager(nullptr, service.registerKey(), service.unregisterKey());
    int fired = 0;
    ASSERT_FALSE(manager.applyRegistrations({reg(AppShortcut::capture, 18, &fired)}).has_value());
    const quint32 id = service.registeredIDs.back();
    manager.handleHotKeyEvent(HotkeyManager::HotkeyID{HotkeyManager::kSignature, id});
    EXPECT_EQ(fired, 0); // queued, not run inside the handler
    manager.handleHotKeyEvent(HotkeyManager::HotkeyID{0x41424344, id});
    manager.handleHotKeyEvent(HotkeyManager::HotkeyID{HotkeyManager::kSignature, id + 50});
    manager.handleHotKeyEvent(std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, 1);
}
