#include "settings/tasks/task_center.h"
#include "library/store/library_store.h"

#include "core/error.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "tasks/task_log.h"
#include "tests/support/test_environment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {
// What a stopped run finishes its entry with.
struct OperationCancelledLike : Error {
    OperationCancelledLike() : Error(QStringLiteral("cancelled"), 1, QStringLiteral("cancelled")) {}
};

// The page's recovery scans read the library on the thread pool and may
// outlive a test: its library lives as long as the program, as the
// application's does.
LibraryStore &testLibrary() {
    static auto *library = new LibraryStore(tessaron::testing::testHome() + QStringLiteral("/center-library"),
                                            tessaron::testing::testOcr());
    return *library;
}
} // namespace

TEST(TaskCenter, TextsOfKindsStatesAndFailures) {
    EXPECT_EQ(TaskTexts::title("ocr"), L10n::capture(CaptureUIKey::ocr_title));
    for (const char *kind : {"storage", "written-by-a-later-version"})
        EXPECT_EQ(TaskTexts::title(kind), L10n::settings(SettingsUIKey::experience_storage));
    EXPECT_EQ(TaskTexts::state("cancelled"), L10n::capture(CaptureUIKey::ocr_cancelled));
    const struct {
        const char *kind;
        QString cancelled;
    } kinds[] = {
        {"ocr", L10n::capture(CaptureUIKey::ocr_cancelled)},
        {"note-import", L10n::knowledge(KnowledgeUIKey::import_cancelled)},
        {"markdown", L10n::knowledge(KnowledgeUIKey::md_cancelled)},
        {"chat-prepare", L10n::ai(AIUIKey::chatImage_cancelled)},
        {"chat-summary", L10n::ai(AIUIKey::content_cancelled)},
        {"chat-import", L10n::ai(AIUIKey::content_importCancelled)},
    };
    for (const auto &k : kinds) EXPECT_EQ(TaskTexts::state("cancelled", k.kind), k.cancelled) << k.kind;
    EXPECT_EQ(TaskTexts::state("done", "note-import"), L10n::settings(SettingsUIKey::experience_done));
    EXPECT_EQ(TaskTexts::state("odd"), L10n::settings(SettingsUIKey::experience_failed));
    EXPECT_EQ(TaskTexts::failure("rate_limited"), L10n::settings(SettingsUIKey::taskFailure_ai));
    EXPECT_EQ(TaskTexts::failure("no_content"), L10n::settings(SettingsUIKey::taskFailure_content));
    EXPECT_EQ(TaskTexts::failure("permission_denied"), L10n::settings(SettingsUIKey::taskFailure_permission));
    EXPECT_EQ(TaskTexts::failure("limit"), L10n::settings(SettingsUIKey::taskFailure_unknown));
    EXPECT_TRUE(TaskTexts::failure("").isEmpty());
}

// A stopped import's row, running and then finished, speaks of the import.
TEST(TaskCenter, StoppedImportRowReadsAsImport) {
    QTemporaryDir temp(tessaron::testing::testHome() + "/center-XXXXXX");
    LibraryStore &library = testLibrary();
    ExperienceTasks tasks(temp.filePath("tasks.json"));
    bool stopped = false;
    const QUuid import = tasks.begin("note-import", std::nullopt, [&] { stopped = true; });
    tasks.details.insert(import, QStringLiteral("Importing 1 of 1…"));
    ExperienceCenterView view(tasks, library, {});
    const auto cancels = view.findChildren<QPushButton *>("task.cancel");
    ASSERT_EQ(cancels.size(), 1);
    cancels.front()->click();
    EXPECT_TRUE(stopped);
    const OperationCancelledLike cancelled;
    tasks.finish(import, &cancelled);
    EXPECT_EQ(view.runningRows(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList texts;
    for (const QLabel *label : view.findChildren<QLabel *>()) texts << label->text();
    EXPECT_TRUE(texts.contains(L10n::knowledge(KnowledgeUIKey::import_cancelled))) << texts.join(u'|').toStdString();
    EXPECT_FALSE(texts.contains(L10n::capture(CaptureUIKey::ocr_cancelled))) << texts.join(u'|').toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("Importing 1 of 1…"))) << texts.join(u'|').toStdString();
}

TEST(TaskCenter, RunningRowsCancelAndHistoryClears) {
    QTemporaryDir temp(tessaron::testing::testHome() + "/center-XXXXXX");
    LibraryStore &library = testLibrary();
    ExperienceTasks tasks(temp.filePath("tasks.json"));
    bool cancelled = false;
    const QUuid running = tasks.begin("storage", std::nullopt, [&] { cancelled = true; });
    const QUuid done = tasks.begin("ocr");
    tasks.finish(done);
    ExperienceCenterView view(tasks, library, {});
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

// Every text of the page, as the labels and buttons show it.
static QStringList pageTexts(const QWidget &view) {
    QStringList texts;
    // Rows of an earlier build go once their deletion is delivered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QLabel *label : view.findChildren<QLabel *>()) texts << label->text();
    for (const QAbstractButton *button : view.findChildren<QAbstractButton *>()) texts << button->text();
    return texts;
}

TEST(TaskCenter, RunningDetailFailureOutcomeAndOneHistoryHeading) {
    QTemporaryDir temp(tessaron::testing::testHome() + "/center-XXXXXX");
    LibraryStore &library = testLibrary();
    ExperienceTasks tasks(temp.filePath("tasks.json"));
    const QUuid running = tasks.begin("note-import", std::nullopt, [] {});
    tasks.details.insert(running, QStringLiteral("Recognizing page 3 of 20…"));
    const QUuid failed = tasks.begin("note-import", std::nullopt, [] {});
    const Error unknown(QStringLiteral("import"), 1, QStringLiteral("unreadable"));
    tasks.finish(failed, &unknown, QStringLiteral("The file couldn't be read."));
    const QUuid plain = tasks.begin("ocr", std::nullopt, [] {});
    tasks.finish(plain, &unknown);
    ExperienceCenterView view(tasks, library, {});
    const QStringList texts = pageTexts(view);
    EXPECT_TRUE(texts.contains(QStringLiteral("Recognizing page 3 of 20…")));
    EXPECT_FALSE(texts.contains(L10n::settings(SettingsUIKey::experience_running)));
    EXPECT_TRUE(texts.contains(QStringLiteral("The file couldn't be read.")));
    // A failure without its owner's words keeps the category's text.
    EXPECT_EQ(texts.count(L10n::settings(SettingsUIKey::taskFailure_unknown)), 1) << texts.join(u'|').toStdString();
    // The group's row names the history; nothing inside repeats it.
    int headings = 0;
    for (const QString &text : texts) // the group's row reads "›  History"
        headings += text.section(QStringLiteral("  "), -1) == L10n::settings(SettingsUIKey::experience_history);
    EXPECT_EQ(headings, 1) << texts.join(u'|').toStdString();
}

// The window the application shows: its rows lead where its services say (a
// log entry's source too), and the page's close button closes that window.
TEST(TaskCenter, TheWindowsRowsLeadWhereItsServicesSay) {
    int cardActions = 0, chats = 0;
    TaskCenterServices services;
    services.statusCards = [&] {
        return std::vector<TaskStatusCard>{{QStringLiteral("Work elsewhere"),
                                            QStringLiteral("Still going"),
                                            {{QStringLiteral("Go there"), [&] { ++cardActions; }}}}};
    };
    services.showChat = [&] { ++chats; };
    std::vector<QUuid> sources;
    services.openSource = [&](ExperienceTasks &, const ExperienceTasks::Source &source) {
        sources.push_back(source.id);
    };
    // A running chat preparation, opened from its row.
    QTemporaryDir temp(tessaron::testing::testHome() + "/center-XXXXXX");
    LibraryStore &library = testLibrary();
    ExperienceTasks tasks(temp.filePath("tasks.json"));
    const ExperienceTasks::Source chat{ExperienceTasks::Source::Kind::chat, QUuid::createUuid()};
    tasks.begin(QStringLiteral("chat-prepare"), chat, [] {});
    {
        ExperienceCenterView view(tasks, library, services);
        ASSERT_EQ(view.runningRows(), 1);
        QPushButton *open = nullptr;
        for (QPushButton *b : view.findChildren<QPushButton *>())
            if (!open && b->text() == L10n::settings(SettingsUIKey::experience_open)) open = b;
        ASSERT_NE(open, nullptr);
        open->click();
        EXPECT_EQ(sources, std::vector<QUuid>{chat.id});
    }
    ExperienceCenter center(tasks, library, services);
    center.show();
    auto *window = qobject_cast<QWidget *>(center.window());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isVisible());
    auto button = [&](const QString &text) -> QPushButton * {
        for (QPushButton *b : window->findChildren<QPushButton *>())
            if (b->text() == text || b->accessibleName() == text) return b;
        return nullptr;
    };
    auto *view = window->findChild<ExperienceCenterView *>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->statusCards(), 1);
    ASSERT_NE(button(QStringLiteral("Go there")), nullptr);
    button(QStringLiteral("Go there"))->click();
    EXPECT_EQ(cardActions, 1);
    ASSERT_NE(button(L10n::settings(SettingsUIKey::experience_chatRecovery)), nullptr);
    button(L10n::settings(SettingsUIKey::experience_chatRecovery))->click();
    EXPECT_EQ(chats, 1);
    ASSERT_NE(button(L10n::settings(SettingsUIKey::experience_close)), nullptr);
    button(L10n::settings(SettingsUIKey::experience_close))->click();
    EXPECT_FALSE(window->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window->findChild<ExperienceCenterView *>(), nullptr);
    // Shown again: a fresh page with the same services.
    center.show();
    EXPECT_TRUE(window->isVisible());
    ASSERT_NE(window->findChild<ExperienceCenterView *>(), nullptr);
    EXPECT_EQ(window->findChild<ExperienceCenterView *>()->statusCards(), 1);
}
