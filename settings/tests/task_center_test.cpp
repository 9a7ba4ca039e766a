#include "settings/tasks/task_center.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "settings/task_log.h"
#include "tests/support/test_environment.h"

#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessaron;

TEST(TaskCenter, TextsOfKindsStatesAndFailures) {
    EXPECT_EQ(TaskTexts::title("ocr"), L10n::capture(CaptureUIKey::ocr_title));
    for (const char *kind : {"storage", "written-by-a-later-version"})
        EXPECT_EQ(TaskTexts::title(kind), L10n::settings(SettingsUIKey::experience_storage));
    EXPECT_EQ(TaskTexts::state("cancelled"), L10n::capture(CaptureUIKey::ocr_cancelled));
    EXPECT_EQ(TaskTexts::state("odd"), L10n::settings(SettingsUIKey::experience_failed));
    EXPECT_EQ(TaskTexts::failure("rateLimited"), L10n::settings(SettingsUIKey::taskFailure_ai));
    EXPECT_EQ(TaskTexts::failure("limit"), L10n::settings(SettingsUIKey::taskFailure_unknown));
    EXPECT_TRUE(TaskTexts::failure("").isEmpty());
}

TEST(TaskCenter, RunningRowsCancelAndHistoryClears) {
    QTemporaryDir temp(tessaron::testing::testHome() + "/center-XXXXXX");
    ExperienceTasks tasks(temp.filePath("tasks.json"));
    bool cancelled = false;
    const QUuid running = tasks.begin("storage", std::nullopt, [&] { cancelled = true; });
    const QUuid done = tasks.begin("ocr");
    tasks.finish(done);
    ExperienceCenterView view(tasks);
    EXPECT_EQ(view.runningRows(), 1);
    EXPECT_EQ(view.historyRows(), 1);
    const auto cancels = view.findChildren<QPushButton *>("task.cancel");
    ASSERT_EQ(cancels.size(), 1);
    cancels.front()->click();
    EXPECT_TRUE(cancelled);
    tasks.finish(running);
    EXPECT_EQ(view.runningRows(), 0);
    EXPECT_EQ(view.historyRows(), 2);
    view.clearButton()->click();
    EXPECT_EQ(view.historyRows(), 0);
    EXPECT_TRUE(tasks.entries().empty());
}
