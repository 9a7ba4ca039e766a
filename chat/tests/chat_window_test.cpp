#include "chat/answer/chat_image_source.h"
#include "ai/ai_errors.h"
#include "chat/answer/chat_answer_actions.h"
#include "tests/support/ai_client_source.h"
#include "chat/answer/chat_answer_view.h"
#include "chat/attachments/chat_image_input.h"
#include "chat/chat_model.h"
#include "chat/window/chat_context_chip.h"
#include "chat/window/chat_input_editor.h"
#include "chat/window/chat_storage_notice.h"
#include "chat/skills/skill_library_model.h"
#include "chat/window/chat_view.h"
#include "platform/user_defaults.h"
#include "appearance/app_appearance.h"
#include "appearance/theme.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "localization/count_text.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/blocks/math_block_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>
#include "tests/support/wait.h"
#include "tests/support/rich_renderers.h"
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

// Answers' images load as the application's do.
const ChatImageLoader kAnswerImages{};

bool waitFor(const std::function<bool()> &done, int seconds = 30) {
    const QDeadlineTimer deadline(seconds * 1000);
    while (!done() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

std::optional<KnowledgeDraft> stored(KnowledgeWorkspaceModel &workspace, const QUuid &id) {
    auto future = workspace.withStore([id](KnowledgeWorkspaceStore &store) -> std::optional<KnowledgeDraft> {
        for (const KnowledgeDraft &d : store.snapshot().drafts)
            if (d.id == id) return d;
        return std::nullopt;
    });
    EXPECT_TRUE(waitFor([&] { return future.isFinished(); }));
    return future.result();
}

// The titles of the history's rows, top to bottom.
QStringList historyTitles(ChatView &view) {
    QStringList out;
    for (int i = 0; i < view.history()->count(); ++i) out << view.history()->item(i)->text().section('\n', 0, 0);
    return out;
}

} // namespace

TEST(ChatWindowTest, CollectingAnAnswerAndWritingItBackNeverOverwritesANewerItem) {
    QTemporaryDir dir;
    KnowledgeWorkspaceModel workspace(dir.filePath("workspace"), tessaron::testing::testOcr(), nullptr,
                                      [] { return false; });
    ChatTurn turn;
    turn.question = "Why **bold**?";
    turn.answer = "Because **it** matters.";
    turn.service = "OpenAI \u00B7 m";
    turn.state = ChatTurn::State::complete;
    int created = 0;
    ChatAnswerActions row(turn, &workspace, [&](const ChatTurn &) { ++created; });
    ASSERT_NE(row.createButton(), nullptr);
    row.createButton()->click();
    EXPECT_EQ(created, 1);

    row.collectButton()->click();
    EXPECT_TRUE(row.saving());
    EXPECT_FALSE(row.collectButton()->isEnabled());
    EXPECT_EQ(row.collectButton()->text(), L10n::ai(AIUIKey::chat_saving));
    ASSERT_TRUE(waitFor([&] { return !row.saving(); }));
    ASSERT_TRUE(row.saved()) << row.errorLabel()->text().toStdString();
    EXPECT_EQ(row.collectButton()->text(), L10n::ai(AIUIKey::chat_collected));
    const KnowledgeDraft saved = *row.saved();
    EXPECT_TRUE(saved.text.startsWith(turn.answer));
    EXPECT_EQ(saved.source, L10n::ai(AIUIKey::chat_sourcePrefix) + turn.service);

    // Pressing Collected with nothing changed writes the item back.
    row.collectButton()->click();
    ASSERT_TRUE(waitFor([&] { return !row.saving(); }));
    EXPECT_TRUE(row.errorLabel()->text().isEmpty());

    // The item is edited elsewhere; the row's copy is now old and must not win.
    KnowledgeDraft edited = *stored(workspace, saved.id);
    edited.text = "Edited in the workspace";
    auto update = workspace.withStore([edited](KnowledgeWorkspaceStore &store) { return store.update(edited); });
    ASSERT_TRUE(waitFor([&] { return update.isFinished(); }));
    row.collectButton()->click();
    ASSERT_TRUE(waitFor([&] { return !row.saving(); }));
    EXPECT_TRUE(row.errorLabel()->text().startsWith(L10n::ai(AIUIKey::chat_collectFailedPrefix)));
    EXPECT_FALSE(row.errorLabel()->isHidden());
    EXPECT_EQ(stored(workspace, saved.id)->text, "Edited in the workspace");

    // Unfinished turns show no create button and fail to collect.
    for (ChatTurn::State state : {ChatTurn::State::pending, ChatTurn::State::failed, ChatTurn::State::cancelled}) {
        ChatTurn other = turn;
        other.state = state;
        ChatAnswerActions failing(other, &workspace, [](const ChatTurn &) {});
        EXPECT_EQ(failing.createButton(), nullptr);
        failing.collectButton()->click();
        ASSERT_TRUE(waitFor([&] { return !failing.saving(); }));
        EXPECT_FALSE(failing.saved());
        EXPECT_TRUE(failing.errorLabel()->text().startsWith(L10n::ai(AIUIKey::chat_collectFailedPrefix)));
        EXPECT_TRUE(failing.collectButton()->isEnabled());
    }
    ChatAnswerActions withoutCreate(turn, &workspace, {});
    EXPECT_EQ(withoutCreate.createButton(), nullptr);
}

TEST(ChatWindowTest, ContextChipsPageLongSourcesBetweenCharacters) {
    struct Case {
        QString source;
        int pages;
        int lastPageLength; // in QChars
    };
    const QString emoji = QStringLiteral("\U0001F469\u200D\U0001F4BB"); // one character, five code units
    const QList<Case> cases{
        {QString(), 1, 0},
        {QString(8000, 'a'), 1, 8000},
        {QString(8001, 'a'), 2, 1},
        {QString(7999, 'a') + emoji + "b", 2, 1},
        {emoji.repeated(8001), 2, int(emoji.size())},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ChatSourcePages::pageCount(c.source), c.pages);
        EXPECT_EQ(ChatSourcePages::page(c.source, c.pages - 1).size(), c.lastPageLength);
        QString joined;
        for (int i = 0; i < c.pages; ++i) joined += ChatSourcePages::page(c.source, i);
        EXPECT_EQ(joined, c.source);
    }

    ChatContext item;
    item.title = "Summary";
    item.text = "short summary";
    item.isSummary = true;
    item.sourceTruncated = true;
    item.retainedSource = ChatRetainedSource::make(QString(8001, 'x'));
    int summarised = 0;
    ChatContextChipActions actions;
    actions.summarize = [&] { ++summarised; };
    actions.editable = true;
    ChatContextChip chip(item, actions);
    EXPECT_EQ(chip.kindText(), L10n::ai(AIUIKey::content_summary));
    EXPECT_EQ(chip.toolTip(), L10n::ai(AIUIKey::chat_previewReference, {"13"}));
    chip.setExpanded(true);
    ASSERT_TRUE(chip.panel());
    EXPECT_EQ(chip.displayedText(), "short summary");
    chip.setShowOriginal(true);
    EXPECT_EQ(chip.displayedText().size(), 8000);
    chip.setSourcePage(5); // clamped to the last page
    EXPECT_EQ(chip.sourcePage(), 1);
    EXPECT_EQ(chip.displayedText(), "x");
    EXPECT_TRUE(chip.panel()->findChild<QWidget *>("chat.sourcePager"));
    // A changed item keeps the panel's state.
    item.text = "new summary";
    chip.setContext(item, actions);
    EXPECT_TRUE(chip.showOriginal());
    EXPECT_EQ(chip.sourcePage(), 1);
    // An action closes the panel first.
    QPushButton *summarize = nullptr;
    for (QPushButton *b : chip.panel()->findChildren<QPushButton *>())
        if (b->text() == L10n::ai(AIUIKey::content_summarize)) summarize = b;
    ASSERT_TRUE(summarize);
    summarize->click();
    EXPECT_EQ(summarised, 1);
    EXPECT_TRUE(waitFor([&] { return !chip.expanded(); }));

    // A sent question's chip (not editable) offers no send-mode actions; an
    // empty text shows no text section even with a retained source.
    ChatContext picture;
    picture.title = "Shot";
    picture.retainedSource = ChatRetainedSource::make("hidden");
    ChatContextChipActions readOnly;
    readOnly.usePixels = [] {};
    ChatContextChip sent(picture, readOnly);
    sent.setExpanded(true);
    ASSERT_TRUE(sent.panel());
    EXPECT_FALSE(sent.panel()->findChild<QCheckBox *>());
    EXPECT_TRUE(sent.panel()->findChildren<QPushButton *>().isEmpty());
}

TEST(ChatWindowTest, TheStorageNoticeOffersTheWaysOutOfAnUnreadableFile) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("chat");
    {
        ChatConversation c = ChatConversation::make();
        c.title = "Kept";
        ChatStore(folder).save({c});
        ChatStore(folder).save({c}); // the second save leaves a last-good copy
    }
    QFile damaged(folder + "/conversations.json");
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write("{ not json");
    damaged.close();

    ChatModel model{ChatStore(folder), tessaron::testing::testAIClientSource(), tessaron::testing::testOcr()};
    ASSERT_TRUE(waitFor([&] { return !model.loading() && model.recoveryBackup(); }));
    ASSERT_TRUE(model.readOnly());
    ChatStorageNotice notice(model);
    QStringList revealed;
    QList<bool> asked;
    notice.reveal = [&](const QString &path) { revealed << path; };
    notice.confirm = [&](bool useBackup) {
        asked << useBackup;
        return asked.size() > 1; // the first confirmation is cancelled
    };
    notice.refresh();
    EXPECT_FALSE(notice.isHidden());
    EXPECT_FALSE(notice.restoreButton()->isHidden());
    EXPECT_TRUE(notice.backupLine()->text().startsWith(
        L10n::count(AIUIKey::chat_recoverySnapshot, 1, {"1", "@"}).section('@', 0, 0)));
    notice.showFilesButton()->click();
    ASSERT_EQ(revealed.size(), 1);
    notice.restoreButton()->click(); // cancelled
    EXPECT_TRUE(model.readOnly());
    notice.restoreButton()->click();
    EXPECT_EQ(asked, (QList<bool>{true, true}));
    ASSERT_TRUE(waitFor([&] { return !model.readOnly(); }));
    ASSERT_EQ(model.conversations().size(), 1);
    EXPECT_EQ(model.conversations()[0].title, "Kept");
    notice.refresh();
    // After recovery the compact notice reports it, with the snapshot folder.
    EXPECT_FALSE(notice.isHidden());
    EXPECT_TRUE(notice.restoreButton()->isHidden() || notice.restoreButton()->parentWidget()->isHidden());
    // Retrying once writable does nothing.
    notice.retryButton()->click();
    EXPECT_FALSE(model.loading());
}

TEST(ChatWindowTest, HistorySearchNeedsEveryTermAndListsTheNewestFirst) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("chat");
    auto make = [](const QString &title, const QString &answer, int minutesAgo) {
        ChatConversation c = ChatConversation::make();
        c.title = title;
        c.updatedAt = QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo);
        ChatTurn t;
        t.question = "q";
        t.answer = answer;
        t.state = ChatTurn::State::complete;
        ChatContext hidden;
        hidden.title = "ref";
        hidden.text = "zebra";
        t.context = {hidden};
        c.turns = {t};
        return c;
    };
    ChatStore(folder).save(
        {make("old bar", "Then FOO happened", 30), make("foo only", "nothing", 10), make("newest", "none", 1)});
    ChatModel model{ChatStore(folder), tessaron::testing::testAIClientSource(), tessaron::testing::testOcr()};
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    SkillLibraryModel skills(dir.filePath("skills"));
    ChatView view(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, {});
    auto titles = [&] { return historyTitles(view); };
    EXPECT_EQ(titles(), (QStringList{"newest", "foo only", "old bar"}));
    auto *search = view.findChild<QLineEdit *>("chat.historySearch");
    ASSERT_TRUE(search);
    search->setText("foo  bar");
    EXPECT_EQ(titles(), (QStringList{"old bar"}));
    search->setText("zebra"); // context items are not searched
    EXPECT_EQ(titles(), (QStringList{L10n::ai(AIUIKey::chat_noMatches)}));
    search->setText("   ");
    EXPECT_EQ(titles().size(), 3);
    EXPECT_EQ(view.findChild<QLabel *>("chat.title")->text(), "old bar"); // the first of the model's order

    // The export entry writes the current conversation where the user said.
    QTemporaryDir out;
    view.exportPath = [&] { return out.filePath("export.md"); };
    view.exportCurrent();
    EXPECT_TRUE(QFile::exists(out.filePath("export.md")));
    // Deleting asks first; a refusal keeps the conversation.
    view.confirmDelete = [] { return false; };
    view.requestDelete(model.conversations().first().id);
    EXPECT_EQ(model.conversations().size(), 3);
    view.confirmDelete = [] { return true; };
    view.requestDelete(model.conversations().first().id);
    EXPECT_EQ(model.conversations().size(), 2);
}

TEST(ChatWindowTest, TheHistoryIsASidebarFromEightHundredEightyPointsAndAPopoverBelow) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("chat");
    ChatConversation first = ChatConversation::make(), second = ChatConversation::make();
    first.title = "first";
    second.title = "second";
    second.updatedAt = first.updatedAt.addSecs(-60);
    ChatStore(folder).save({first, second});
    ChatModel model{ChatStore(folder), tessaron::testing::testAIClientSource(), tessaron::testing::testOcr()};
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    platform::UserDefaults::standard().remove(QStringLiteral("tovik.chat.historyVisible"));
    SkillLibraryModel skills(dir.filePath("skills"));
    auto view = std::make_unique<ChatView>(model, skills, kAnswerImages, tessaron::testing::testRenderers(),
                                           MaterialImagePreviewOpener{});
    QWidget *sidebar = view->findChild<QWidget *>("chat.history");
    auto *toggle = view->findChild<QToolButton *>("chat.historyToggle");
    ASSERT_TRUE(sidebar && toggle);
    view->resize(880, 700);
    view->show();
    ASSERT_TRUE(waitFor([&] { return view->isVisible(); }));
    EXPECT_TRUE(view->isWide());
    EXPECT_TRUE(sidebar->isVisible());
    EXPECT_EQ(sidebar->width(), 220);
    EXPECT_EQ(toggle->text(), L10n::ai(AIUIKey::chat_sessions));

    // Hiding the sidebar is remembered for the next page.
    toggle->click();
    EXPECT_FALSE(sidebar->isVisible());
    EXPECT_EQ(platform::UserDefaults::standard().boolValue(QStringLiteral("tovik.chat.historyVisible")), false);
    view = std::make_unique<ChatView>(model, skills, kAnswerImages, tessaron::testing::testRenderers(),
                                      MaterialImagePreviewOpener{});
    view->resize(900, 700);
    view->show();
    EXPECT_FALSE(view->historyVisible());
    EXPECT_FALSE(view->findChild<QWidget *>("chat.history")->isVisible());
    view->findChild<QToolButton *>("chat.historyToggle")->click();
    EXPECT_TRUE(view->findChild<QWidget *>("chat.history")->isVisible());

    // Narrow: the button opens the popover; a switch that happens closes it.
    view->resize(879, 700);
    QApplication::processEvents();
    toggle = view->findChild<QToolButton *>("chat.historyToggle");
    sidebar = view->findChild<QWidget *>("chat.history");
    EXPECT_FALSE(view->isWide());
    EXPECT_FALSE(sidebar->isVisible());
    EXPECT_EQ(toggle->text(), L10n::ai(AIUIKey::chat_history));
    EXPECT_EQ(toggle->toolTip(), L10n::ai(AIUIKey::chat_viewHistory));
    toggle->click();
    ASSERT_TRUE(view->historyPopoverShown());
    EXPECT_TRUE(sidebar->isVisible());
    EXPECT_EQ(sidebar->parentWidget()->size(), QSize(300, 400));
    QListWidget *list = view->history();
    ASSERT_EQ(list->count(), 2);
    QListWidgetItem *row = list->item(1);
    ASSERT_EQ(row->text().section('\n', 0, 0), "second");
    emit list->itemClicked(row);
    EXPECT_EQ(model.selectedID(), second.id);
    EXPECT_FALSE(view->historyPopoverShown());
    EXPECT_EQ(sidebar->parentWidget(), view.get());
    EXPECT_FALSE(sidebar->isVisible());

    // A press elsewhere on the page closes it.
    toggle->click();
    ASSERT_TRUE(view->historyPopoverShown());
    QWidget *elsewhere = view->transcript();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), elsewhere->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(elsewhere, &press);
    ASSERT_TRUE(waitFor([&] { return !view->historyPopoverShown(); }));

    // Widening the page while the popover is open puts the panel back as the sidebar.
    toggle->click();
    ASSERT_TRUE(view->historyPopoverShown());
    view->resize(1000, 700);
    QApplication::processEvents();
    EXPECT_FALSE(view->historyPopoverShown());
    EXPECT_TRUE(sidebar->isVisible());
    EXPECT_EQ(sidebar->width(), 220);
}

TEST(ChatWindowTest, TheComposerNamesTheServiceWhereQuestionsGoAndWhatItDoesWithImages) {
    struct Case {
        const char *name;
        AIClientSnapshot snapshot;
        bool imageInDraft;
        QString label;
        AIUIKey destination;
        QString shown; // "", "convert", "settings" or "ask"
    };
    auto snapshot = [](AIProviderKind provider, const QString &model) {
        AIClientSnapshot s;
        s.provider = provider;
        s.model = model;
        if (isCloud(provider)) s.remote = RemoteAIConfiguration{provider, "https://api.example", model, "k"};
        return s;
    };
    AIClientSnapshot agent = snapshot(AIProviderKind::localCLI, "kimi");
    agent.cli = LocalCLIConfiguration();
    agent.cli->tool = LocalCLITool::kimi;
    const QString openai = AIProvider::menuTitle(AIProviderKind::openai);
    const QList<Case> cases{
        {"local agent", agent, true, "Kimi Code", AIUIKey::chat_remoteNotice, ""},
        {"seeing model", snapshot(AIProviderKind::openai, "gpt-4o"), true, openai + " \u00B7 gpt-4o",
         AIUIKey::chat_remoteNotice, ""},
        {"text model with an image", snapshot(AIProviderKind::openai, "gpt-3.5-turbo"), true,
         openai + " \u00B7 gpt-3.5-turbo", AIUIKey::chat_remoteNotice, "convert"},
        {"switched off with an image", snapshot(AIProviderKind::off, ""), true,
         AIProvider::menuTitle(AIProviderKind::off), AIUIKey::chat_noService, "convert"},
        {"unknown model", snapshot(AIProviderKind::ollama, "mystery"), true,
         AIProvider::menuTitle(AIProviderKind::ollama) + " \u00B7 mystery", AIUIKey::chat_localNotice, "ask"},
        {"no images", snapshot(AIProviderKind::off, ""), false, AIProvider::menuTitle(AIProviderKind::off),
         AIUIKey::chat_noService, ""},
    };
    QImage pixels(8, 8, QImage::Format_RGB32);
    pixels.fill(Qt::red);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ChatModel model{ChatStore(dir.filePath("chat")), tessaron::testing::testAIClientSource(),
                        tessaron::testing::testOcr()};
        ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
        const AIClientSnapshot current = c.snapshot;
        model.snapshotClient = [current] { return current; };
        if (c.imageInDraft) model.addContext({importChatImage(ChatImageInput::fromPixels(pixels, "shot"))});
        int configured = 0;
        SkillLibraryModel skills(dir.filePath("skills"));
        ChatView view(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, {});
        view.configure = [&] { ++configured; };
        view.resize(900, 700);
        view.show();
        EXPECT_EQ(view.service(), c.label);
        EXPECT_EQ(view.findChild<QLabel *>("chat.destination")->text(), L10n::ai(c.destination));
        QWidget *notice = view.findChild<QWidget *>("chat.visionNotice");
        auto *action = view.findChild<QPushButton *>("chat.visionAction");
        auto *ask = view.findChild<QCheckBox *>("chat.tryVision");
        EXPECT_EQ(notice->isVisible(), !c.shown.isEmpty());
        if (c.shown == "convert") {
            EXPECT_TRUE(action->isVisible());
            EXPECT_EQ(action->text(), L10n::ai(AIUIKey::chatImage_toOCR));
        } else if (c.shown == "ask") {
            EXPECT_TRUE(ask->isVisible());
            EXPECT_FALSE(action->isVisible());
            ask->click();
            EXPECT_TRUE(model.imagesApprovedForService());
            EXPECT_EQ(model.approvedImageClient(), current.displayName());
            // Another service in the settings withdraws the approval.
            model.snapshotClient = [] {
                AIClientSnapshot other;
                other.provider = AIProviderKind::ollama;
                other.model = "other";
                return other;
            };
            EXPECT_FALSE(model.imagesApprovedForService());
        }
        view.findChild<QToolButton *>("chat.service")->click();
        EXPECT_EQ(configured, 1);
        // With no service set, the notice offers to set one up, and leads there.
        auto *setUp = view.findChild<QPushButton *>("chat.setUp");
        ASSERT_TRUE(setUp);
        EXPECT_EQ(setUp->isVisible(), c.snapshot.provider == AIProviderKind::off);
        if (setUp->isVisible()) {
            setUp->click();
            EXPECT_EQ(configured, 2);
        }
    }
}

// Sending with no service leaves a reminder that goes once a service is set.
TEST(ChatWindowTest, TheNoServiceReminderGoesOnceAServiceIsSet) {
    QTemporaryDir dir;
    ChatModel model{ChatStore(dir.filePath("chat")), tessaron::testing::testAIClientSource(),
                    tessaron::testing::testOcr()};
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    AIClientSnapshot current;
    model.snapshotClient = [&current] { return current; };
    SkillLibraryModel skills(dir.filePath("skills"));
    ChatView view(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, {});
    view.resize(900, 700);
    view.show();
    model.setDraft("a question");
    model.sendTurn();
    EXPECT_EQ(model.status(), L10n::ai(AIUIKey::chat_enableModel));
    EXPECT_FALSE(view.findChild<QPushButton *>("chat.setUp")->isHidden());
    // A model is saved in Settings; the chat is shown again.
    current.provider = AIProviderKind::ollama;
    current.model = "qwen3:8b";
    view.hide();
    view.show();
    EXPECT_TRUE(model.status().isEmpty());
    EXPECT_TRUE(view.findChild<QPushButton *>("chat.setUp")->isHidden());
    EXPECT_EQ(view.findChild<QLabel *>("chat.destination")->text(), L10n::ai(AIUIKey::chat_localNotice));
}

TEST(ChatWindowTest, TheTranscriptWelcomesFollowsTheEndAndKeepsPartialAnswersFolded) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("chat");
    ChatConversation c = ChatConversation::make();
    c.title = "long";
    for (int i = 0; i < 30; ++i) {
        ChatTurn t;
        t.question = QStringLiteral("question %1").arg(i);
        t.answer = QStringLiteral("answer %1\n\n").arg(i) + QString(400, 'x');
        t.state = ChatTurn::State::complete;
        if (i == 29) t.partialRetry = QStringLiteral("the first attempt said this much");
        c.turns.append(t);
    }
    ChatStore(folder).save({c});
    ChatModel model{ChatStore(folder), tessaron::testing::testAIClientSource(), tessaron::testing::testOcr()};
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    SkillLibraryModel skills(dir.filePath("skills"));
    ChatView view(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, {});
    view.resize(900, 700);
    view.show();
    QApplication::processEvents();
    QScrollBar *bar = view.findChild<QScrollArea *>()->verticalScrollBar();
    ASSERT_TRUE(waitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
    EXPECT_TRUE(view.nearBottom());
    auto *jump = view.findChild<QPushButton *>("chat.jumpLatest");
    EXPECT_FALSE(jump->isVisible());

    // The partial answer of the retried attempt is folded under the last answer.
    const auto partials = view.findChildren<PartialRetryView *>();
    ASSERT_EQ(partials.size(), 1);
    EXPECT_FALSE(partials[0]->isExpanded());
    EXPECT_EQ(partials[0]->findChild<QLabel *>("chat.partialRetryText")->text(), "the first attempt said this much");

    // Scrolled away, the end offers a way back.
    bar->setValue(bar->maximum() - 150);
    EXPECT_FALSE(view.nearBottom());
    EXPECT_TRUE(jump->isVisible());
    jump->click();
    ASSERT_TRUE(waitFor([&] { return bar->value() == bar->maximum(); }));
    EXPECT_TRUE(view.nearBottom());
    EXPECT_FALSE(jump->isVisible());

    // A new chat shows the welcome; its idea button replaces the draft.
    model.select(std::nullopt);
    model.setDraft("something typed");
    auto *idea = view.findChild<QPushButton *>("chat.ideaAction");
    ASSERT_TRUE(idea);
    EXPECT_TRUE(view.findChild<QWidget *>("chat.welcome"));
    idea->click();
    EXPECT_EQ(model.draft(), L10n::ai(AIUIKey::chat_ideaStarter));
}

TEST(ChatWindowTest, AChangeOfAppearanceColoursThePageAnew) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("chat");
    ChatConversation c = ChatConversation::make();
    c.title = "colours";
    ChatTurn t;
    t.question = "question";
    t.answer = "answer";
    t.service = "OpenAI · gpt-4o";
    t.state = ChatTurn::State::complete;
    c.turns = {t};
    ChatStore(folder).save({c});
    ChatModel model{ChatStore(folder), tessaron::testing::testAIClientSource(), tessaron::testing::testOcr()};
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    model.select(c.id);
    SkillLibraryModel skills(dir.filePath("skills"));
    ChatView view(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, {});
    view.resize(1000, 700);
    view.show();
    QApplication::processEvents();

    auto textColour = [](QWidget *w) { return w->palette().color(QPalette::WindowText); };
    auto *destination = view.findChild<QLabel *>("chat.destination");
    auto *composer = view.findChild<QWidget *>("chat.composer");
    auto productLabel = [&] {
        for (QLabel *label : view.findChildren<QLabel *>())
            if (label->isVisible() && label->text().endsWith("Tessaron")) return label;
        return static_cast<QLabel *>(nullptr);
    };
    ASSERT_TRUE(productLabel());
    const QColor lightSecondary = WorkspaceTheme::current(ThemeColor::secondaryText);
    const QString lightSurface = WorkspaceTheme::current(ThemeColor::surface).name(QColor::HexArgb);
    EXPECT_EQ(textColour(destination).rgb(), lightSecondary.rgb());
    EXPECT_TRUE(composer->styleSheet().contains(lightSurface));

    applyApplicationAppearance(AppAppearance::Appearance::dark);
    const QColor darkSecondary = WorkspaceTheme::current(ThemeColor::secondaryText);
    const QString darkSurface = WorkspaceTheme::current(ThemeColor::surface).name(QColor::HexArgb);
    ASSERT_NE(darkSurface, lightSurface);
    waitFor([&] { return composer->styleSheet().contains(darkSurface); }, 5);
    EXPECT_EQ(textColour(destination).rgb(), darkSecondary.rgb());
    EXPECT_TRUE(composer->styleSheet().contains(darkSurface)) << composer->styleSheet().toStdString();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(productLabel());
    EXPECT_EQ(textColour(productLabel()).rgb(), WorkspaceTheme::current(ThemeColor::accent).rgb());
    // The answer is still there, drawn anew.
    EXPECT_EQ(view.findChildren<ChatAnswerView *>().size(), 1);

    applyApplicationAppearance(std::nullopt);
}

TEST(ChatWindowTest, ALargeHistoryIsSearchedOnAWorkerAndShowsTheNewestSearch) {
    QTemporaryDir dir;
    const QString folder = dir.filePath("chat");
    QList<ChatConversation> list;
    for (const char *word : {"alpha", "beta", "gamma"}) {
        ChatConversation c = ChatConversation::make();
        c.title = QString::fromLatin1(word);
        ChatTurn t;
        t.question = "q";
        // Far more text than is searched on the interface thread, the word at its very end.
        t.answer = QString(600'000, 'x') + QStringLiteral(" ") + QString::fromLatin1(word).toUpper();
        t.state = ChatTurn::State::complete;
        c.turns = {t};
        list << c;
    }
    ChatStore(folder).save(list);
    ChatModel model{ChatStore(folder), tessaron::testing::testAIClientSource(), tessaron::testing::testOcr()};
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    SkillLibraryModel skills(dir.filePath("skills"));
    ChatView view(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, {});
    auto titles = [&] { return historyTitles(view); };
    auto *search = view.findChild<QLineEdit *>("chat.historySearch");
    ASSERT_EQ(titles().size(), 3);
    const struct {
        QStringList queries; // typed one after another without waiting
        QStringList shown;
    } cases[] = {
        {{"beta"}, {"beta"}},
        {{"alpha", "gamma"}, {"gamma"}},
        {{"gamma", "x beta"}, {"beta"}},
        {{"delta"}, {L10n::ai(AIUIKey::chat_noMatches)}},
        // A search still running when the field is cleared is not shown.
        {{"alpha", ""}, {"alpha", "beta", "gamma"}},
    };
    for (const auto &c : cases) {
        for (const QString &q : c.queries) search->setText(q);
        QThreadPool::globalInstance()->waitForDone();
        auto sorted = [](QStringList l) {
            l.sort();
            return l;
        };
        for (int i = 0; i < 20; ++i) QApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_EQ(sorted(titles()), c.shown) << c.queries.join('|').toStdString();
    }
}

TEST(ChatWindowTest, TypingBesideAnImageDoesNotReadTheServiceSettingsEachKeystroke) {
    // A snapshot of the service reads its key from the secret store.
    QTemporaryDir dir;
    ChatModel model{ChatStore(dir.filePath("chat")), tessaron::testing::testAIClientSource(),
                    tessaron::testing::testOcr()};
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    int snapshots = 0;
    model.snapshotClient = [&] {
        ++snapshots;
        AIClientSnapshot s;
        s.provider = AIProviderKind::ollama;
        s.model = "mystery";
        return s;
    };
    QImage pixels(8, 8, QImage::Format_RGB32);
    pixels.fill(Qt::red);
    model.addContext({importChatImage(ChatImageInput::fromPixels(pixels, "shot"))});
    SkillLibraryModel skills(dir.filePath("skills"));
    ChatView view(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, {});
    view.resize(900, 700);
    view.show();
    ASSERT_TRUE(view.findChild<QWidget *>("chat.visionNotice")->isVisible());
    const int before = snapshots;
    for (const QChar c : QStringLiteral("what is on this picture")) view.input()->insertPlainText(QString(c));
    EXPECT_EQ(snapshots, before);
    EXPECT_EQ(model.draft(), "what is on this picture");
    // Shown again (after the settings page, say), the notice asks anew.
    view.hide();
    view.show();
    EXPECT_GT(snapshots, before);
}

// The last turn's regenerate button comes back as soon as the conversation is
// no longer busy: after Stop, and after a failed answer.
TEST(ChatWindowTest, RegenerateIsOfferedAgainOnceTheReplyHasEnded) {
    QTemporaryDir dir;
    ChatModel model{ChatStore(dir.filePath("chat")), tessaron::testing::testAIClientSource(),
                    tessaron::testing::testOcr()};
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    model.snapshotClient = [] {
        AIClientSnapshot s;
        s.provider = AIProviderKind::ollama;
        s.model = "m";
        return s;
    };
    std::atomic<bool> fail{false};
    model.stream = [&fail](const ChatRequest &, const ChatTextCallback &onText, const AICancelCheck &cancel) {
        if (fail.load()) throw AIError(AIError::badResponse);
        onText("Part of it");
        tessaron::testing::blockUntil([&] { return cancel(); });
        throw AICancelledError();
        return QString();
    };
    SkillLibraryModel skills(dir.filePath("skills"));
    ChatView page(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, {});
    page.resize(900, 700);
    page.show();
    auto regenerate = [&]() -> QPushButton * {
        for (QPushButton *b : page.findChildren<QPushButton *>("chat.regenerate"))
            if (!b->isHidden()) return b;
        return nullptr;
    };

    model.setDraft("Tell me");
    model.sendTurn();
    ASSERT_TRUE(waitFor([&] {
        const ChatConversation *c = model.selectedConversation();
        return c && !c->turns.isEmpty() && c->turns.last().answer == "Part of it";
    }));
    model.stopReply();
    ASSERT_TRUE(waitFor([&] { return !model.busy() && regenerate(); }));
    QApplication::processEvents();
    EXPECT_TRUE(regenerate()->isEnabled());

    fail = true;
    regenerate()->click();
    ASSERT_TRUE(waitFor(
        [&] { return !model.busy() && model.selectedConversation()->turns.last().state == ChatTurn::State::failed; }));
    QApplication::processEvents();
    ASSERT_TRUE(regenerate());
    EXPECT_TRUE(regenerate()->isEnabled());
    model.cancelAll();
    model.store().waitForIdle();
}

// A refusal the same request cannot mend says what happened and where it is
// mended, and offers no Regenerate; one it can mend offers it.
TEST(ChatWindowTest, ARefusalOffersOnlyWhatCanHelp) {
    QTemporaryDir dir;
    ChatModel model{ChatStore(dir.filePath("chat")), tessaron::testing::testAIClientSource(),
                    tessaron::testing::testOcr()};
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    model.snapshotClient = [] {
        AIClientSnapshot s;
        s.provider = AIProviderKind::ollama;
        s.model = "llama3.2:1b";
        return s;
    };
    std::function<void()> refuse;
    model.stream = [&refuse](const ChatRequest &, const ChatTextCallback &, const AICancelCheck &) {
        refuse();
        return QString();
    };
    SkillLibraryModel skills(dir.filePath("skills"));
    ChatView page(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, {});
    page.resize(900, 700);
    page.show();
    auto shown = [&](const char *name) -> QWidget * {
        for (QWidget *w : page.findChildren<QWidget *>(QString::fromLatin1(name)))
            if (w->isVisibleTo(&page)) return w;
        return nullptr;
    };
    const QString ollama = AIProvider::serviceName(AIProviderKind::ollama);
    struct Case {
        int status;
        QByteArray body;
        QString says;
        bool regenerate;
    };
    const std::vector<Case> cases{
        {404, R"({"error":"model 'llama3.2:1b' not found, try pulling it first"})",
         L10n::ai(AIUIKey::error_modelMissingAt, {ollama, "llama3.2:1b"}), false},
        {401, R"({"error":"unauthorized"})", L10n::ai(AIUIKey::error_signInRefused, {ollama}), false},
        {503, R"({"error":"server busy"})", L10n::ai(AIUIKey::error_serviceFailed), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        refuse = [&c, ollama] {
            AIHTTPFailure failure(c.status, c.body);
            failure.setServiceName(ollama);
            failure.setModelName("llama3.2:1b");
            failure.setKeyless(true);
            throw failure;
        };
        model.setDraft("Tell me");
        model.sendTurn();
        ASSERT_TRUE(waitFor([&] {
            return !model.busy() && model.selectedConversation()->turns.last().state == ChatTurn::State::failed;
        }));
        QApplication::processEvents();
        // The last turn's sentence (earlier turns keep theirs above it).
        QLabel *error = nullptr;
        for (QLabel *label : page.findChildren<QLabel *>("chat.turnError"))
            if (label->isVisibleTo(&page) && label->text() == model.selectedConversation()->turns.last().error)
                error = label;
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->text().startsWith(c.says)) << error->text().toStdString();
        EXPECT_FALSE(error->text().contains("key", Qt::CaseInsensitive)) << error->text().toStdString();
        EXPECT_EQ(shown("chat.regenerate") != nullptr, c.regenerate);
    }
    model.cancelAll();
    model.store().waitForIdle();
}

namespace {

// What an answer shows, row by row from the top: the kind of each row, its
// place and height, and the texts in it.
QStringList rendering(ChatAnswerView &answer) {
    QList<QWidget *> rows;
    for (QWidget *w : answer.findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        if (!w->isHidden()) rows.append(w);
    std::sort(rows.begin(), rows.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
    QStringList out;
    for (QWidget *w : rows) {
        QString line = QStringLiteral("%1 @%2 h%3").arg(w->metaObject()->className()).arg(w->y()).arg(w->height());
        QList<QLabel *> labels = w->findChildren<QLabel *>();
        if (auto *label = qobject_cast<QLabel *>(w)) labels.prepend(label);
        for (QLabel *label : labels) line += QLatin1Char('|') + label->text();
        out.append(line);
    }
    return out;
}

} // namespace

// A long answer streamed in chunks of every size settles as the same rows,
// at the same places, as the same answer opened whole.
TEST(ChatWindowTest, AStreamedLongAnswerSettlesAsTheAnswerOpenedWhole) {
    QString text;
    for (int n = 0; text.size() < 40'000; ++n) {
        text += QStringLiteral("## Part %1\n\nWords with **bold** and `code`.\n\n- item %1\n\n| k | v |\n|---|---|\n"
                               "| a | %1 |\n\n```c\nint x = %1;\n```\n\nEnds in a backslash \\\n\n")
                    .arg(n);
        // Formulas now and then (each is typeset on its own).
        if (n % 40 == 0) text += QStringLiteral("Inline $x_%1$ here.\n\n$$\ny = %1\n$$\n\n\\[\nz\n\\]\n\n").arg(n);
    }
    ChatAnswerView streamed(kAnswerImages, tessaron::testing::testRenderers(), {});
    streamed.resize(700, 500);
    qsizetype at = 0;
    for (int chunk = 1; at < text.size(); chunk = chunk * 3 % 997 + 1) {
        at = std::min(text.size(), at + chunk);
        streamed.setAnswer(text.left(at), true);
        QApplication::processEvents();
    }
    streamed.setAnswer(text, false);
    ASSERT_TRUE(waitFor([&] { return !streamed.parsing() && !streamed.building(); }));
    ChatAnswerView whole(kAnswerImages, tessaron::testing::testRenderers(), {});
    whole.resize(700, 500);
    whole.setAnswer(text, false);
    ASSERT_TRUE(waitFor([&] { return !whole.parsing() && !whole.building(); }));
    const auto typeset = [](ChatAnswerView &answer) {
        for (ChatFormulaView *formula : answer.findChildren<ChatFormulaView *>())
            if (!formula->settled()) return false;
        return true;
    };
    ASSERT_TRUE(waitFor([&] { return typeset(streamed) && typeset(whole); }));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The rows measured again after typesetting.
    EXPECT_TRUE(waitFor([&] { return streamed.heightForWidth(700) == whole.heightForWidth(700); }));
    EXPECT_EQ(streamed.blockCount(), whole.blockCount());
    EXPECT_EQ(streamed.rowCount(), whole.rowCount());
    EXPECT_EQ(streamed.heightForWidth(700), whole.heightForWidth(700));
    const QStringList a = rendering(streamed), b = rendering(whole);
    ASSERT_EQ(a.size(), b.size());
    for (qsizetype i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "row " << i;
}

// Rendering details: a task item keeps its box on the line of its text,
// inline code is set in the fixed-pitch face, and the composer's summary
// counts with the singular and plural forms.
TEST(ChatWindowTest, TaskItemsInlineCodeAndCountsReadRight) {
    ChatAnswerView answer(kAnswerImages, tessaron::testing::testRenderers(), {});
    answer.resize(600, 400);
    answer.setAnswer("- [x] packed the bags\n- [ ] booked the train\n", false);
    const auto boxes = answer.findChildren<QLabel *>("chat.taskBox");
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_EQ(boxes[0]->accessibleName(), L10n::ai(AIUIKey::chat_taskDone));
    EXPECT_EQ(boxes[1]->accessibleName(), L10n::ai(AIUIKey::chat_taskPending));
    for (QLabel *box : boxes) {
        // The text sits beside the box, on the same line, in the same row.
        QLabel *text = nullptr;
        for (QLabel *l : box->parentWidget()->findChildren<QLabel *>())
            if (l != box) text = l;
        ASSERT_TRUE(text);
        box->parentWidget()->layout()->activate();
        EXPECT_GT(text->geometry().left(), box->geometry().right());
        EXPECT_LT(std::abs(text->geometry().top() - box->geometry().top()), box->height());
        EXPECT_FALSE(text->text().contains(QStringLiteral("\u2610")) ||
                     text->text().contains(QStringLiteral("\u2611")));
    }

    const QString html = ChatAnswerView::renderInlineMarkdown("Run `make all` now.");
    const QString fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    EXPECT_TRUE(html.contains(fixed)) << html.toStdString();
    EXPECT_FALSE(ChatAnswerView::renderInlineMarkdown("No code here.").contains(fixed));

    QTemporaryDir dir;
    ChatModel model{ChatStore(dir.filePath("chat")), tessaron::testing::testAIClientSource(),
                    tessaron::testing::testOcr()};
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    SkillLibraryModel skills(dir.filePath("skills"));
    ChatView page(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, {});
    auto summary = [&] { return page.findChild<QLabel *>("chat.contextSummary")->text(); };
    QImage pixel(4, 4, QImage::Format_RGB32);
    pixel.fill(Qt::blue);
    const ChatContext image = importChatImage(ChatImageInput::fromPixels(pixel, "pixel.png"));
    ASSERT_TRUE(model.addContext({image}));
    EXPECT_EQ(summary(), L10n::ai(AIUIKey::chat_referenceCount_one, {"1"}) + QStringLiteral(" \u00B7 ") +
                             L10n::ai(AIUIKey::chatImage_imageCount_one, {"1"}));
    model.removeContext(image.id);
    ChatContext a, b;
    a.id = QUuid::createUuid();
    a.title = "a";
    a.text = "x";
    b.id = QUuid::createUuid();
    b.title = "b";
    b.text = "yz";
    ASSERT_TRUE(model.addContext({a}));
    EXPECT_EQ(summary(), L10n::ai(AIUIKey::chat_referenceCount_one, {"1"}) + QStringLiteral(" \u00B7 ") +
                             L10n::ai(AIUIKey::chat_characterCount_one, {"1"}));
    ASSERT_TRUE(model.addContext({b}));
    EXPECT_EQ(summary(), L10n::ai(AIUIKey::chat_referenceCount_other, {"2"}) + QStringLiteral(" \u00B7 ") +
                             L10n::ai(AIUIKey::chat_characterCount_other, {"3"}));
    EXPECT_EQ(L10n::ai(AIUIKey::chat_referenceCount_one, {"1"}), "1 reference");
    model.cancelAll();
    model.store().waitForIdle();
}

// Each chip's × sits against its chip and removes that item alone, an image
// and a file alike, and what stays keeps its chip.
TEST(ChatWindowTest, AChipsRemoveButtonTakesItsAttachmentOut) {
    QTemporaryDir dir;
    ChatModel model{ChatStore(dir.filePath("chat")), tessaron::testing::testAIClientSource(),
                    tessaron::testing::testOcr()};
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    SkillLibraryModel skills(dir.filePath("skills"));
    ChatView page(model, skills, kAnswerImages, tessaron::testing::testRenderers(), {}, {});
    page.resize(900, 700);
    page.show();
    QImage pixels(64, 48, QImage::Format_RGB32);
    pixels.fill(Qt::darkCyan);
    const ChatContext image = importChatImage(ChatImageInput::fromPixels(pixels, "shot.png"));
    ChatContext file;
    file.id = QUuid::createUuid();
    file.title = "notes.txt";
    file.text = "the notes";
    ChatContext other = file;
    other.id = QUuid::createUuid();
    other.title = "kept.md";
    ASSERT_TRUE(model.addContext({image, file, other}));
    QApplication::processEvents();
    auto chipOf = [&](const QUuid &id) -> ChatContextChip * {
        for (ChatContextChip *chip : page.findChildren<ChatContextChip *>())
            if (chip->isVisible() && chip->context().id == id) return chip;
        return nullptr;
    };
    auto removeOf = [](ChatContextChip *chip) -> QToolButton * {
        return chip->parentWidget()->findChild<QToolButton *>("chat.removeContext", Qt::FindDirectChildrenOnly);
    };
    const QString shots = QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots");
    QDir().mkpath(shots);
    page.grab().save(shots + QStringLiteral("/chat-attachment-chips.png"));
    for (const ChatContext &gone : {image, file}) {
        SCOPED_TRACE(gone.title.toStdString());
        ChatContextChip *chip = chipOf(gone.id);
        ASSERT_TRUE(chip);
        QToolButton *remove = removeOf(chip);
        ASSERT_TRUE(remove);
        EXPECT_EQ(remove->toolTip(), L10n::ai(AIUIKey::chat_removeReference));
        // Against the chip's trailing edge, within its height.
        const QRect chipBox = chip->geometry(), removeBox = remove->geometry();
        EXPECT_LE(removeBox.left() - chipBox.right(), 2);
        EXPECT_GE(removeBox.top(), chipBox.top());
        EXPECT_LE(removeBox.bottom(), chipBox.bottom());
        // A real press and release on the button, as the mouse gives it.
        const QPoint at = remove->rect().center();
        QMouseEvent press(QEvent::MouseButtonPress, at, remove->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, remove->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(remove, &press);
        QApplication::sendEvent(remove, &release);
        ASSERT_TRUE(waitFor([&] { return chipOf(gone.id) == nullptr; }));
        EXPECT_FALSE(std::any_of(model.context().cbegin(), model.context().cend(),
                                 [&](const ChatContext &c) { return c.id == gone.id; }));
    }
    ASSERT_EQ(model.context().size(), 1);
    EXPECT_EQ(model.context().front().id, other.id);
    EXPECT_TRUE(chipOf(other.id));
    model.cancelAll();
    model.store().waitForIdle();
}
