#include "app/app_delegate.h"
#include "app/page_content.h"
#include "app/recording_integration.h"
#include "app/chat_page.h"
#include "chat/chat_model.h"
#include "chat/runs/chat_preparation_runs.h"
#include "app/capture_receivers.h"
#include "app/selection_integration.h"

#include "platform/settings_schema.h"

#include "capture/scrolling/scrolling_session.h"
#include "recording/recording_coordinator.h"
#include "quicksearch/quick_search_controller.h"

#include "controls/app_relaunch.h"
#include "controls/feedback_hud.h"
#include "shortcuts/shortcut_store.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "settings/update_service.h"
#include "ocr/engines/scheduled_ocr_provider.h"
#include "platform/single_instance.h"
#include "platform/user_defaults.h"
#include "selection/selection_coordinator.h"
#include "recording/project/running_video_exports.h"
#include "settings/storage/storage_settings.h"
#include "settings/tasks/task_center.h"
#include "tasks/task_log.h"
#include "tests/support/wait.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QtConcurrent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>

using namespace tessaron;

namespace {

template <typename Pred> bool waitFor(Pred pred, int ms = 30000) {
    return tessaron::testing::waitUntil(pred, std::chrono::milliseconds(ms));
}

// A delegate whose hotkey service refuses the chords of chosen key codes.
struct Launched {
    std::set<quint16> refused;
    quint64 next = 1;
    std::unique_ptr<AppDelegate> delegate;
    Launched(std::set<quint16> refusedKeys = {}) : refused(std::move(refusedKeys)) {
        delegate = std::make_unique<AppDelegate>(
            QStringList{QStringLiteral("tessaron")},
            [this](quint16 key, quint64, HotkeyManager::HotkeyID, quint64 *ref) {
                if (refused.count(key)) return -1;
                *ref = next++;
                return 0;
            },
            [](quint64) { return 0; });
        EXPECT_TRUE(delegate->applicationDidFinishLaunching());
    }
};

QStringList menuTexts(QMenu *menu) {
    QStringList texts;
    for (QAction *a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return texts;
}

} // namespace

TEST(AppDelegate, LaunchBuildsStatusMenuWithHotkeysAndReportsFailures) {
    Launched app({122 /* F1 */});
    ASSERT_TRUE(app.delegate->initialized());
    const QString failure = L10n::settings(
        SettingsUIKey::shortcuts_unavailable,
        {title(AppShortcut::capture) + QStringLiteral(", ") + title(AppShortcut::ocr) + QStringLiteral(", ") +
         title(AppShortcut::pasteImage) + QStringLiteral(", ") + title(AppShortcut::restorePin)});
    EXPECT_EQ(shortcutStore().registrationFailure(), failure);
    // Commands this build lacks register no hotkey; the four refused ones fail.
    std::size_t built = 0;
    for (const auto &row : AppDelegate::globalActions()) built += AppDelegate::isBuilt(row.action) ? 1 : 0;
    EXPECT_LT(built, AppDelegate::globalActions().size());
    EXPECT_EQ(app.delegate->hotkeys().installedCount(), built - 4);
    ASSERT_TRUE(waitFor([&] { return FeedbackHUD::currentMessage() == failure; }));

    QMenu *menu = app.delegate->statusMenu();
    ASSERT_NE(menu, nullptr);
    const QStringList texts = menuTexts(menu);
    EXPECT_EQ(texts.size(), 27);
    EXPECT_EQ(texts.count(QStringLiteral("-")), 4);
    // The gallery item shows its chord; the status line is filled in.
    EXPECT_TRUE(texts.contains(title(AppShortcut::gallery) + QStringLiteral("\tF2")));
    // Keys read as on Linux: control+option is Super+Alt, command is Ctrl.
    EXPECT_TRUE(texts.contains(title(AppShortcut::workspace) + QStringLiteral("\tSuper+Alt+W")));
    // An unbuilt command's item shows no chord that would do nothing.
    for (const auto &row : AppDelegate::globalActions()) {
        if (!AppDelegate::isBuilt(row.action)) {
            EXPECT_TRUE(texts.contains(title(row.action))) << row.selector;
        }
    }
    // Keys of the program's own windows do not work from the tray: none is shown.
    EXPECT_TRUE(texts.contains(L10n::shell(ShellUIKey::menu_quit)));
    EXPECT_TRUE(texts.contains(L10n::shell(ShellUIKey::menu_settings)));
    for (const QString &text : texts) EXPECT_FALSE(text.contains(QStringLiteral("\tCtrl+"))) << text.toStdString();
    // Check for Updates is offered exactly when the update settings offer it.
    for (QAction *a : menu->actions()) {
        if (a->text() == L10n::settings(SettingsUIKey::experience_checkUpdates)) {
            EXPECT_EQ(a->isEnabled(), applicationUpdates().canCheck());
        }
    }
    // Not recording: the record item offers to record.
    EXPECT_TRUE(texts.contains(title(AppShortcut::record) + QStringLiteral("\tF3")) ||
                texts.contains(title(AppShortcut::record)));
    EXPECT_FALSE(texts.join(QLatin1Char('|')).contains(L10n::shell(ShellUIKey::menu_stopRecording)));
    for (const QString &text : texts)
        EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[⌘⌃⌥⇧]")))) << text.toStdString();
    EXPECT_FALSE(app.delegate->captureStatusItem()->text().isEmpty());
    EXPECT_FALSE(app.delegate->shareStopItem()->isVisible());

    // While the recorder is open no hotkey is installed and the failure stays.
    shortcutStore().setRecording(true);
    EXPECT_EQ(app.delegate->hotkeys().installedCount(), 0u);
    EXPECT_EQ(shortcutStore().registrationFailure(), failure);
    EXPECT_FALSE(menuTexts(app.delegate->statusMenu()).contains(title(AppShortcut::gallery) + QStringLiteral("\tF2")));
    shortcutStore().setRecording(false);
    EXPECT_EQ(app.delegate->hotkeys().installedCount(), built - 4);
}

TEST(AppDelegate, QuitIsRefusedWhileATaskRunsAndWithdrawsRelaunch) {
    Launched app;
    ExperienceTasks::Entry entry;
    entry.id = QUuid::createUuid();
    entry.kind = QStringLiteral("ocr");
    entry.date = QDateTime::currentDateTimeUtc();
    experienceTasks().insert(entry);
    QSignalSpy terminated(app.delegate.get(), &AppDelegate::terminated);

    AppRelaunch::setPending(true);
    app.delegate->requestTermination();
    EXPECT_EQ(terminated.count(), 0);
    EXPECT_FALSE(AppRelaunch::pending());
    const QString busy = L10n::settings(SettingsUIKey::reliability_quitBusy);
    ASSERT_TRUE(waitFor([&] { return FeedbackHUD::currentMessage() == busy; }));
    EXPECT_EQ(app.delegate->statusText(), L10n::settings(SettingsUIKey::experience_running));

    experienceTasks().finish(entry.id);
    // A clean quit removes the socket that later copies would knock on.
    platform::SingleInstance probe;
    EXPECT_TRUE(QFileInfo::exists(probe.socketPath()));
    app.delegate->requestTermination();
    EXPECT_EQ(terminated.count(), 1);
    EXPECT_FALSE(QFileInfo::exists(probe.socketPath()));
}

TEST(AppDelegate, PauseSelectionForThirtyMinutes) {
    Launched app;
    const QDateTime before = QDateTime::currentDateTimeUtc();
    app.delegate->pauseSelection30();
    EXPECT_TRUE(selectionPreferences().isPaused());
    const auto until = platform::UserDefaults::standard().doubleValue(platform::Settings::selectionPausedUntil.key());
    ASSERT_TRUE(until.has_value());
    EXPECT_GE(*until, before.toSecsSinceEpoch() + 30 * 60 - 1);
    EXPECT_LE(*until, QDateTime::currentDateTimeUtc().toSecsSinceEpoch() + 30 * 60 + 1);
    app.delegate->resumeSelection();
    EXPECT_FALSE(selectionPreferences().isPaused());
}

TEST(AppDelegate, QuitBeforeLaunchFinishedIsImmediate) {
    AppDelegate delegate(
        QStringList{QStringLiteral("tessaron")},
        [](quint16, quint64, HotkeyManager::HotkeyID, quint64 *) { return -1; }, [](quint64) { return 0; });
    EXPECT_EQ(delegate.applicationShouldTerminate(), AppDelegate::TerminateReply::terminateNow);
}

TEST(AppDelegate, WithoutAnX11DisplayEveryHotkeyFailsCleanly) {
    AppDelegate delegate(QStringList{QStringLiteral("tessaron")}); // the standard X11 key grabs
    ASSERT_TRUE(delegate.applicationDidFinishLaunching());
    QStringList titles;
    for (const auto &row : AppDelegate::globalActions())
        if (AppDelegate::isBuilt(row.action)) titles << title(row.action);
    EXPECT_EQ(shortcutStore().registrationFailure(),
              L10n::settings(SettingsUIKey::shortcuts_unavailable, {titles.join(QStringLiteral(", "))}));
    EXPECT_EQ(delegate.hotkeys().installedCount(), 0u);
    EXPECT_NE(delegate.statusMenu(), nullptr);
}

TEST(AppDelegate, StatusMenuShowsCommandsThisBuildLacksDisabled) {
    Launched app;
    auto item = [&](const QString &title) -> QAction * {
        for (QAction *a : app.delegate->statusMenu()->actions())
            if (a->text() == title || a->text().startsWith(title + QLatin1Char('\t'))) return a;
        return nullptr;
    };
    const struct {
        QString title;
        bool enabled;
    } cases[] = {
        {title(AppShortcut::quickSearch), QuickSearchController::available()},
        {L10n::settings(SettingsUIKey::experience_pauseSelection), SelectionCoordinator::available()},
        {L10n::shell(ShellUIKey::menu_scroll), ScrollingSession::available(screenSource())},
        {title(AppShortcut::record), RecordingCoordinator::available(screenSource())},
        {title(AppShortcut::pauseRecording), RecordingCoordinator::available(screenSource())},
        // Built commands stay enabled.
        {title(AppShortcut::capture), true},
        {title(AppShortcut::ocr), true},
        {title(AppShortcut::workspace), true},
        {title(AppShortcut::gallery), true},
    };
    for (const auto &c : cases) {
        QAction *action = item(c.title);
        ASSERT_NE(action, nullptr) << c.title.toStdString();
        EXPECT_EQ(action->isEnabled(), c.enabled) << c.title.toStdString();
    }
}

// A session's end through the application's own log-out: every kind of task
// the task center lists is told to stop and written down as interrupted; a
// video export stops at its next frame and its unfinished file goes; after
// the next start a window names the backup and the export, the task center
// offers each again by name, and Back Up Again backs up to the same folder.
TEST(AppDelegate, ALogOutStopsEveryTaskAndTheNextStartOffersEachAgain) {
    Launched app;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ExperienceTasks &tasks = experienceTasks();
    struct Running {
        QString kind;
        std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
        QUuid id;
    };
    std::vector<Running> running;
    for (const char *kind :
         {"ocr", "chat-prepare", "chat-summary", "chat-import", "note-import", "markdown", "storage", "video-export"}) {
        Running r{QString::fromLatin1(kind)};
        r.id = tasks.begin(r.kind, std::nullopt, [stop = r.stop] { stop->store(true); });
        running.push_back(r);
    }
    const QString backupFolder = folder.filePath(QStringLiteral("Backups"));
    ASSERT_TRUE(QDir().mkpath(backupFolder));
    tasks.setResume(running[6].id, backupFolder, StorageSettings::backupResume(backupFolder, true));
    const QUuid project = QUuid::createUuid();
    QJsonObject exportAgain;
    exportAgain.insert(QStringLiteral("project"), project.toString(QUuid::WithoutBraces));
    exportAgain.insert(QStringLiteral("destination"), folder.filePath(QStringLiteral("clip.mp4")));
    exportAgain.insert(QStringLiteral("gif"), false);
    tasks.setResume(running[7].id, QStringLiteral("clip.mp4"), exportAgain);
    // The export's worker writes its unfinished file until it is told to stop.
    const QString partial =
        folder.filePath(QStringLiteral(".tovik-export-%1.mp4").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
    QFuture<void> worker = QtConcurrent::run([partial, stop = running[7].stop] {
        QFile file(partial);
        if (!file.open(QIODevice::WriteOnly)) return;
        while (!stop->load()) {
            file.write(QByteArray(4096, 'v'));
            file.flush();
            QThread::msleep(5);
        }
    });
    ASSERT_TRUE(waitFor([&] { return QFileInfo(partial).size() > 0; }));
    beginVideoExportWork(partial, running[7].stop, worker);

    QSignalSpy terminated(app.delegate.get(), &AppDelegate::terminated);
    app.delegate->logOut();
    EXPECT_EQ(terminated.count(), 1);
    EXPECT_TRUE(worker.isFinished());
    EXPECT_FALSE(QFileInfo::exists(partial));
    for (const Running &r : running) {
        EXPECT_TRUE(r.stop->load()) << r.kind.toStdString();
        EXPECT_EQ(tasks.entry(r.id)->state, QStringLiteral("interrupted")) << r.kind.toStdString();
    }
    // The file reads back as the next start reads it.
    const ExperienceTasks reread(tasks.path());
    EXPECT_FALSE(reread.hasRunningTask());
    EXPECT_EQ(reread.entry(running[6].id)->subject, backupFolder);
    EXPECT_EQ(reread.entry(running[7].id)->resume, exportAgain);

    // The next start names both, once.
    offerInterruptedTasks();
    QPointer<QMessageBox> notice;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("tasks.interruptedNotice") && w->isVisible())
                notice = qobject_cast<QMessageBox *>(w);
        return notice != nullptr;
    }));
    EXPECT_TRUE(notice->informativeText().contains(L10n::settings(SettingsUIKey::experience_backupTo, {backupFolder})));
    EXPECT_TRUE(notice->informativeText().contains(QStringLiteral("clip.mp4")));
    notice->close();
    ASSERT_TRUE(waitFor([&] { return notice.isNull(); })); // it goes with its window
    for (const Running &r : running)
        EXPECT_EQ(tasks.entry(r.id)->offered, r.kind == "storage" || r.kind == "video-export");

    // The task center offers them again by name, beside the running tasks.
    ExperienceCenterView center(tasks, libraryStore(), {});
    EXPECT_EQ(center.resumableRows(), 2);
    QStringList buttons;
    for (QPushButton *b : center.findChildren<QPushButton *>(QStringLiteral("task.resume"))) buttons << b->text();
    EXPECT_TRUE(buttons.contains(L10n::settings(SettingsUIKey::experience_backUpAgain)));
    EXPECT_TRUE(buttons.contains(L10n::settings(SettingsUIKey::experience_exportAgain)));

    // Export Again hands the recording and its file to the recordings page.
    tasks.resume(running[7].id);
    const auto asked = recordingCoordinator().takeExportAgain(project);
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->destination, folder.filePath(QStringLiteral("clip.mp4")));
    // Back Up Again backs up to the same folder, as a task of its own.
    // The first start's welcome would hold any backup back: it is done with, as the user does.
    platform::Settings::welcomeShown.write(true);
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QStringLiteral("tessaron.onboarding")) w->hide();
    tasks.resume(running[6].id);
    EXPECT_TRUE(tasks.resumable().empty());
    ASSERT_TRUE(waitFor([&] { return !storageSettings().busy(); }, 120000));
    EXPECT_FALSE(QDir(backupFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty())
        << storageSettings().message().toStdString();
}

// The application's own log-out with a real chat run under way (a summary of a
// long reference, whose cancel ends its entry at once): the run is written
// down as stopped by the session's end, not as cancelled by the user, and the
// next start offers it by its conversation and makes the summary there.
TEST(AppDelegate, ALogOutKeepsAChatSummaryToOfferItAgainByItsConversation) {
    Launched app;
    ExperienceTasks &tasks = experienceTasks();
    ChatModel &chat = chatModel();
    ASSERT_TRUE(waitFor([&] { return !chat.loading(); }));
    ChatPreparationRuns &runs = ChatPreparationRuns::of(chat);
    auto release = std::make_shared<std::atomic_bool>(false);
    auto asked = std::make_shared<std::atomic_int>(0);
    runs.summarizeText = [release, asked](const AIClientSnapshot &, const QString &, const QString &) {
        ++*asked;
        tessaron::testing::blockUntil([&] { return release->load(); });
        return QStringLiteral("{\"summary\":\"short version\"}");
    };
    const QString source = QString(20'000, QLatin1Char('s'));
    ChatContext item;
    item.title = QStringLiteral("long note");
    item.text = source.left(8000);
    item.sourceTruncated = true;
    item.retainedSource = ChatRetainedSource::make(source);
    chat.setDraft(QStringLiteral("What does it say?"));
    chat.setContext({item});
    ASSERT_TRUE(chat.savePendingChanges());
    ASSERT_TRUE(waitFor([&] { return chat.selectedConversation() != nullptr; }));
    const QUuid conversation = *chat.selectedID();
    const QString title = chat.selectedConversation()->title;
    runs.summarizeContext(item.id);
    const std::optional<QUuid> entry = runs.activity(conversation);
    ASSERT_TRUE(entry.has_value());

    app.delegate->logOut();
    EXPECT_EQ(tasks.entry(*entry)->state, QStringLiteral("interrupted"));
    const ExperienceTasks reread(tasks.path());
    EXPECT_EQ(reread.entry(*entry)->state, QStringLiteral("interrupted"));
    EXPECT_EQ(reread.entry(*entry)->subject, title);
    release->store(true);

    // The next start names it with its conversation, and the task center offers it.
    offerInterruptedTasks();
    QPointer<QMessageBox> notice;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("tasks.interruptedNotice") && w->isVisible())
                notice = qobject_cast<QMessageBox *>(w);
        return notice != nullptr;
    }));
    EXPECT_TRUE(notice->informativeText().contains(TaskTexts::title(QStringLiteral("chat-summary")) +
                                                   QStringLiteral(" \u2014 ") + title));
    notice->close();
    ExperienceCenterView center(tasks, libraryStore(), {});
    EXPECT_EQ(center.resumableRows(), 1);
    const auto buttons = center.findChildren<QPushButton *>(QStringLiteral("task.resume"));
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons.front()->text(), L10n::settings(SettingsUIKey::experience_startAgain));

    // Start Again: the summary is made in its conversation.
    const int before = asked->load();
    chat.select(std::nullopt);
    buttons.front()->click();
    EXPECT_EQ(chat.selectedID(), conversation);
    ASSERT_TRUE(waitFor([&] { return !runs.isSummarizing(conversation) && asked->load() > before; }));
    EXPECT_TRUE(tasks.resumable().empty());
    ASSERT_FALSE(chat.context().isEmpty());
    EXPECT_EQ(chat.context().front().text, QStringLiteral("short version\n\nshort version"));
}
