#include "app/note_import_integration.h"
#include "library/store/library_store.h"
#include "tests/support/test_environment.h"

#include "import/note_import_model.h"
#include "knowledge/notes/note_import.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "tasks/task_log.h"
#include "settings/tasks/task_center.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {
QStringList labelTexts(const QWidget &view) {
    QStringList texts;
    // Rows of an earlier build go once their deletion is delivered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QLabel *label : view.findChildren<QLabel *>()) texts << label->text();
    return texts;
}
} // namespace

// The task center shows an import run as the import window does: its
// progress line while it runs, and what went wrong once it failed.
TEST(NoteImportIntegration, TaskCenterShowsTheRunsLineAndItsFailure) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ExperienceTasks tasks(dir.filePath(QStringLiteral("tasks.json")));
    // The page's recovery scans read the library on the thread pool and may
    // outlive the test: its library lives to the end, as the application's does.
    static auto *library = new LibraryStore(tessaron::testing::testHome() + QStringLiteral("/import-library"),
                                            tessaron::testing::testOcr());
    ExperienceCenterView view(tasks, *library, {});

    const QUuid id = QUuid::createUuid();
    NoteImportRuns::begin(tasks, id, [] {}, {});
    const QString line =
        L10n::knowledge(KnowledgeUIKey::import_ocrProgress, {QStringLiteral("3"), QStringLiteral("20")});
    NoteImportRuns::setDetail(tasks, id, line);
    EXPECT_EQ(view.runningRows(), 1);
    EXPECT_TRUE(labelTexts(view).contains(line));
    EXPECT_FALSE(labelTexts(view).contains(L10n::settings(SettingsUIKey::experience_running)));

    const NoteImportError error(NoteImportError::unreadable);
    const QString outcome = *error.errorDescription();
    NoteImportRuns::finish(tasks, id, &error, outcome);
    ASSERT_TRUE(tasks.entry(id));
    EXPECT_EQ(tasks.entry(id)->state, QStringLiteral("failed"));
    EXPECT_EQ(view.runningRows(), 0);
    EXPECT_EQ(view.historyRows(), 1);
    EXPECT_TRUE(labelTexts(view).contains(outcome));
    EXPECT_FALSE(labelTexts(view).contains(L10n::settings(SettingsUIKey::taskFailure_unknown)));
    // A late line of a finished run changes nothing.
    NoteImportRuns::setDetail(tasks, id, line);
    EXPECT_FALSE(labelTexts(view).contains(line));
}
