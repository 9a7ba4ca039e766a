#include "ocr/engines/background_budget.h"
#include "ocr/engines/runtime_preferences.h"
#include "ocr/tests/test_helpers.h"
#include "platform/login_item.h"
#include "platform/user_defaults.h"
#include "tests/support/wait.h"

#include <QCheckBox>
#include <QJsonValue>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

using namespace tessaron;

TEST(RuntimePreferencesTest, DefaultsAndStoredValues) {
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.path() + "/defaults.json");
    BackgroundBudget budget([] { return false; });
    EXPECT_TRUE(RuntimePreferences(defaults, budget).opensWorkspace());
    defaults.setJson("tessaron.runtime.workspace", QJsonValue(QStringLiteral("no")));
    EXPECT_TRUE(RuntimePreferences(defaults, budget).opensWorkspace());
    RuntimePreferences model(defaults, budget);
    model.setOpensWorkspace(false);
    EXPECT_EQ(defaults.boolValue("tessaron.runtime.workspace"), false);
}

TEST(RuntimePreferencesTest, SleepHoldsOcrJobsUntilWake) {
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.path() + "/defaults.json");
    BackgroundBudget budget([] { return false; });
    RuntimePreferences model(defaults, budget);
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

TEST(RuntimePreferencesTest, LoginItemIsAnAutostartEntry) {
    QTemporaryDir dir;
    platform::UserDefaults defaults(dir.path() + "/defaults.json");
    BackgroundBudget budget([] { return false; });
    RuntimePreferences model(defaults, budget);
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
    RuntimePreferences model(defaults, budget);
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
