#include "ocr/engines/background_budget.h"
#include "ocr/engines/runtime_preferences.h"
#include "ocr/tests/test_helpers.h"
#include "platform/login_item.h"
#include "platform/power_profiles.h"
#include "platform/user_defaults.h"
#include "tests/support/wait.h"

#include <QCheckBox>
#include <QDBusConnection>
#include <QJsonValue>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using namespace tessaron;

TEST(RuntimePreferencesTest, DefaultsAndStoredValues) {
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.path() + "/defaults.json");
    BackgroundBudget budget([] { return false; });
    platform::PowerProfiles profiles{QDBusConnection(QStringLiteral("no bus"))};
    EXPECT_TRUE(RuntimePreferences(defaults, budget, profiles).opensWorkspace());
    defaults.setJson("tessaron.runtime.workspace", QJsonValue(QStringLiteral("no")));
    EXPECT_TRUE(RuntimePreferences(defaults, budget, profiles).opensWorkspace());
    RuntimePreferences model(defaults, budget, profiles);
    model.setOpensWorkspace(false);
    EXPECT_EQ(defaults.boolValue("tessaron.runtime.workspace"), false);
}

TEST(RuntimePreferencesTest, SleepHoldsOcrJobsUntilWake) {
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.path() + "/defaults.json");
    BackgroundBudget budget([] { return false; });
    platform::PowerProfiles profiles{QDBusConnection(QStringLiteral("no bus"))};
    RuntimePreferences model(defaults, budget, profiles);
    model.activate();
    model.activate();
    model.willSleep();
    EXPECT_TRUE(model.sleeping());
    auto job = QtConcurrent::run([&] {
        budget.acquire(false);
        budget.release(false);
    });
    // Asked for its slot and held there.
    ASSERT_TRUE(tessaron::testing::waitUntil([&] { return budget.waitingCount() == 1; }));
    EXPECT_FALSE(job.isFinished());
    model.didWake();
    job.waitForFinished();
    EXPECT_FALSE(model.sleeping());
}

// Once active, a change of the power profile it was given lets the budget's
// waiters in again: a recognition held while the machine was constrained
// starts when the profile changes.
TEST(RuntimePreferencesTest, AProfileChangeResumesTheHeldRecognitions) {
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.path() + "/defaults.json");
    auto constrained = std::make_shared<std::atomic<bool>>(true);
    BackgroundBudget budget([constrained] { return constrained->load(); });
    platform::PowerProfiles profiles{QDBusConnection(QStringLiteral("no bus"))};
    RuntimePreferences model(defaults, budget, profiles);
    model.activate();
    budget.acquire(false);
    auto held = QtConcurrent::run([&] {
        budget.acquire(false);
        budget.release(false);
    });
    ASSERT_TRUE(tessaron::testing::waitUntil([&] { return budget.waitingCount() == 1; }));
    constrained->store(false);
    EXPECT_EQ(budget.waitingCount(), 1) << "nothing told the budget yet";
    emit profiles.activeProfileChanged(QStringLiteral("balanced"));
    const bool resumed = tessaron::testing::waitUntil([&] { return held.isFinished(); });
    // A waiter the change missed is let go here, so that the test ends.
    budget.release(false);
    held.waitForFinished();
    EXPECT_TRUE(resumed) << "the change of the profile it was given did not reach the budget";
}

TEST(RuntimePreferencesTest, LoginItemIsAnAutostartEntry) {
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.path() + "/defaults.json");
    BackgroundBudget budget([] { return false; });
    platform::PowerProfiles profiles{QDBusConnection(QStringLiteral("no bus"))};
    RuntimePreferences model(defaults, budget, profiles);
    // A copy in the temporary folder is told to install first.
    QTemporaryDir unpacked;
    const QString copy = tessaron::testing::writeScript(unpacked.path(), "tessaron", "exit 0\n");
    model.setExecutablePath(copy);
    model.setLoginItem(true);
    EXPECT_FALSE(model.message().isEmpty());
    EXPECT_FALSE(model.loginItemEnabled());
    EXPECT_FALSE(QFile::exists(platform::LoginItem::entryPath()));

    model.setExecutablePath(QStringLiteral("/usr/bin/true"));
    model.setLoginItem(true);
    EXPECT_TRUE(model.message().isEmpty());
    EXPECT_TRUE(model.loginItemEnabled());
    EXPECT_TRUE(QFile::exists(platform::LoginItem::entryPath()));
    model.setLoginItem(false);
    EXPECT_FALSE(model.loginItemEnabled());
}

TEST(RuntimePreferencesTest, SettingsRowsWriteOnlyOnChange) {
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.path() + "/defaults.json");
    BackgroundBudget budget([] { return false; });
    platform::PowerProfiles profiles{QDBusConnection(QStringLiteral("no bus"))};
    RuntimePreferences model(defaults, budget, profiles);
    int menuBarWrites = 0;
    RuntimeSettingsView view(model, true, [&](bool) { ++menuBarWrites; });
    view.show();
    EXPECT_EQ(menuBarWrites, 0);
    auto boxes = view.findChildren<QCheckBox *>();
    ASSERT_EQ(boxes.size(), 3);
    EXPECT_TRUE(boxes[1]->isChecked());
    boxes[1]->setChecked(false);
    EXPECT_FALSE(model.opensWorkspace());
    boxes[2]->setChecked(false);
    EXPECT_EQ(menuBarWrites, 1);
}
