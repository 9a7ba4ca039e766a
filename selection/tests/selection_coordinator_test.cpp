// The coordinator's decisions over a desktop of our own making: gestures
// through the input handler it installs, readings that come back late or for
// another application, the trigger, and what the toolbar's actions leave.
#include "selection/selection_coordinator.h"
#include "tests/support/ai_client_source.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_window_controller.h"
#include "selection/selection_panel.h"

#include "ai/ai_errors.h"
#include "ai/translation/text_translation_model.h"
#include "chat/chat_model.h"
#include "cards/capture_card_controller.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "platform/settings_schema.h"
#include "platform/user_defaults.h"

#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include "tests/support/test_ocr.h"

using namespace tessaron;
using platform::SelectionInputEvent;
using Type = SelectionInputEvent::Type;
namespace Mods = platform::SelectionModifiers;

namespace {

struct FakeDesktop {
    bool trusted = true;
    bool givesText = false;   // the input hands over the selection's text (the compositor's primary selection)
    bool withheld = false;    // the desktop gives no other window's selection, whatever is allowed
    bool ownsPrimary = false; // the selection is this program's own
    std::optional<platform::ActiveApplication> front =
        platform::ActiveApplication{4242, QStringLiteral("org.example.editor"), QStringLiteral("Editor"), 7};
    QPointF pointer{500, 400};
    bool buttons = false;
    quint64 modifiers = 0;
    std::optional<SelectedPassage> selection = SelectedPassage{
        QStringLiteral("  picked words  "), QStringLiteral("Editor · notes.txt"), 4242, QRectF(300, 92, 120, 18)};
    int reads = 0;
    int answering = 0; // readings whose answer is still to come
    std::function<void()> duringRead;
    std::vector<std::optional<qint64>> watched;
    platform::SelectionInput::Handler input;
    bool installed = false;
    // The application AT-SPI reports active where no window manager names one.
    std::optional<platform::ActiveApplication> accessibleFront;
    int frontSearches = 0;
    int silentFrontSearches = 0; // the first searches find none (another application slow to answer)

    SelectionSources sources() {
        SelectionSources s;
        s.trusted = [this] { return trusted; };
        s.givesText = [this] { return givesText; };
        s.withheld = [this] { return withheld; };
        s.ownsPrimary = [this] { return ownsPrimary; };
        s.frontmost = [this] { return front; };
        s.pointer = [this] { return pointer; };
        s.mouseButtonsDown = [this] { return buttons; };
        s.modifiers = [this] { return modifiers; };
        s.read = [this](qint64 pid, const QString &, QPointF,
                        std::function<void(std::optional<SelectedPassage>)> done) {
            ++reads;
            ++answering;
            std::optional<SelectedPassage> found = selection;
            if (found) found->pid = pid;
            QTimer::singleShot(5, [this, done, found] {
                if (duringRead) duringRead();
                --answering;
                done(found);
            });
        };
        s.watch = [this](std::optional<qint64> pid) { watched.push_back(pid); };
        s.installInput = [this](platform::SelectionInput::Handler handler, std::function<void()>) {
            input = std::move(handler);
            installed = true;
            return true;
        };
        s.removeInput = [this] {
            input = {};
            installed = false;
        };
        s.findFront = [this](std::function<void(std::optional<platform::ActiveApplication>)> done) {
            const bool silent = ++frontSearches <= silentFrontSearches;
            QTimer::singleShot(5, [this, done, silent] { done(silent ? std::nullopt : accessibleFront); });
        };
        return s;
    }
};

SelectionInputEvent event(Type type, QPointF at, int clicks = 1, quint64 modifiers = 0, quint16 key = 0) {
    SelectionInputEvent e;
    e.type = type;
    e.pointer = at;
    e.clickCount = clicks;
    e.modifiers = modifiers;
    e.keyCode = key;
    return e;
}

class Coordinator : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::UserDefaults::standard().remove(QStringLiteral("tovik.selectionToolbar"));
        coordinator = std::make_unique<SelectionCoordinator>(desktop.sources(), appHooks(), SelectionStudioHooks{},
                                                             cards, workspace, chat, preferences,
                                                             tessaron::testing::testAIClientSource());
        coordinator->startTranslation = [](TextTranslationModel &) {};
        coordinator->start();
    }

    // A drag from (100,100) to `to`, through the handler the coordinator installed.
    void drag(QPointF to, quint64 modifiers = 0, int clicks = 1) {
        desktop.input(event(Type::leftDown, {100, 100}, clicks, modifiers));
        desktop.input(event(Type::leftUp, to, clicks, modifiers));
    }
    bool waitForToolbar() {
        return QTest::qWaitFor([&] { return coordinator->passage().has_value(); }, 3000);
    }
    // Lets every scheduled reading run out: no request waits for its delay
    // and no reading for its answer.
    void settle() {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QList<QTimer *> timers = coordinator->findChildren<QTimer *>();
                return desktop.answering == 0 && std::none_of(timers.begin(), timers.end(), [](const QTimer *timer) {
                           return timer->isSingleShot() && timer->isActive();
                       });
            },
            3000));
    }

    // What the application hands the coordinator, as a test sets it.
    SelectionHooks appHooks() {
        SelectionHooks hooks;
        hooks.requestAccessibility = [this] { return requestAccessibility && requestAccessibility(); };
        hooks.screenBusy = [this] { return screenBusy && screenBusy(); };
        hooks.openAISettings = [this] {
            if (openAISettings) openAISettings();
        };
        return hooks;
    }

    FakeDesktop desktop;
    std::function<bool()> requestAccessibility;
    std::function<bool()> screenBusy;
    std::function<void()> openAISettings;
    CaptureCardController cards{{}, {}};
    QTemporaryDir folder;
    KnowledgeWorkspaceModel knowledge{folder.filePath(QStringLiteral("workspace")), tessaron::testing::testOcr()};
    WorkspaceWindowController workspace{knowledge, {}, {}, {}, {}, {}};
    QTemporaryDir chatDir;
    ChatModel chat{ChatStore(chatDir.path()), tessaron::testing::testAIClientSource(), tessaron::testing::testOcr()};
    // Preferences of the test's own, fresh each time: nothing paused or excluded.
    platform::UserDefaults defaults{folder.filePath(QStringLiteral("defaults.json"))};
    SelectionPreferences preferences{defaults};
    std::unique_ptr<SelectionCoordinator> coordinator;
};

} // namespace

TEST_F(Coordinator, ADragShowsTheToolbarUnderTheSelection) {
    ASSERT_TRUE(desktop.installed);
    EXPECT_EQ(desktop.watched.back(), 4242);
    drag({180, 100});
    ASSERT_TRUE(waitForToolbar());
    EXPECT_EQ(desktop.reads, 1);
    EXPECT_EQ(coordinator->passage()->text, QStringLiteral("  picked words  ")); // blanks kept
    SelectionPanel *panel = coordinator->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    // Centred on the middle of the selection's lower edge, its top 14 below it.
    EXPECT_EQ(panel->x() + panel->width() / 2, 360);
    EXPECT_EQ(panel->y(), 110 + 14);
    EXPECT_EQ(coordinator->sourceAppName(), QStringLiteral("Editor"));

    // A key press in the other application dismisses; the same panel comes back.
    desktop.input(event(Type::keyDown, {}));
    EXPECT_FALSE(coordinator->passage());
    EXPECT_FALSE(panel->isVisible());
    drag({180, 100});
    ASSERT_TRUE(waitForToolbar());
    EXPECT_EQ(coordinator->panel(), panel);
}

// Pausing the assistant, for a while or until restart, ends the toolbar
// that is up at once; resumed, the next selection shows it again.
TEST_F(Coordinator, PausingEndsTheShownToolbarAtOnce) {
    for (const bool untilRestart : {false, true}) {
        SCOPED_TRACE(untilRestart ? "until restart" : "for a while");
        drag({180, 100});
        ASSERT_TRUE(waitForToolbar());
        ASSERT_TRUE(coordinator->panel()->isVisible());
        preferences.pause(60, untilRestart);
        EXPECT_FALSE(coordinator->passage());
        EXPECT_FALSE(coordinator->panel()->isVisible());
        preferences.resume();
        settle();
    }
}

// A selection too large to point at places the toolbar by the drag, as one
// without bounds does: between its ends, under the line it ended on.
TEST_F(Coordinator, LargeSelectionsAnchorAtTheDrag) {
    desktop.selection->bounds = QRectF(0, 0, 1200, 30);
    drag({380, 100});
    ASSERT_TRUE(waitForToolbar());
    EXPECT_EQ(coordinator->panel()->x() + coordinator->panel()->width() / 2, 240);
    EXPECT_EQ(coordinator->panel()->y(), 100 + 16 + 14);
}

// Bounds that do not stand where the drag went are not the selection's (Qt's
// text widgets tell the top line of the widget, others the whole field): the
// drag places the toolbar, clear of the lines it went over. Bounds around the
// drag's lines, a line's height allowed either way, place it.
TEST_F(Coordinator, BoundsThatDisagreeWithTheDragGiveWayToIt) {
    struct Case {
        const char *what;
        QRectF bounds;
        QPointF press, release;
        bool atBounds;
    };
    const Case cases[] = {
        {"the selection's own line", {300, 392, 120, 18}, {300, 400}, {420, 400}, true},
        {"a line's height above the press", {300, 376, 120, 18}, {300, 400}, {420, 400}, true},
        {"the widget's top, far above the drag", {300, 100, 400, 18}, {300, 400}, {420, 400}, false},
        {"below the drag", {300, 470, 120, 18}, {300, 400}, {420, 400}, false},
        {"two lines, the upper told", {300, 392, 200, 18}, {300, 400}, {420, 436}, false},
        {"two lines, both told", {300, 392, 200, 36}, {300, 400}, {420, 418}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        coordinator->dismiss();
        settle();
        desktop.selection->bounds = c.bounds;
        desktop.input(event(Type::leftDown, c.press));
        desktop.input(event(Type::leftUp, c.release));
        ASSERT_TRUE(waitForToolbar());
        settle();
        const QRect panel = coordinator->panel()->geometry();
        if (c.atBounds) {
            EXPECT_EQ(panel.x() + panel.width() / 2, int(c.bounds.center().x()));
            EXPECT_EQ(panel.y(), int(c.bounds.bottom()) + 14);
        } else {
            EXPECT_EQ(panel.x() + panel.width() / 2, int((c.press.x() + c.release.x()) / 2));
            // Clear of the lines the drag went over.
            const double lower = std::max(c.press.y(), c.release.y());
            EXPECT_GE(panel.top(), lower + 16);
        }
    }
}

// Where the application tells no bounds (a terminal's selection, read from
// the primary selection, or bounds that took too long to tell), the drag
// places the toolbar: the same drag in the same place each time, and never
// over a line the drag went over, whichever way it went.
TEST_F(Coordinator, WithoutBoundsTheDragPlacesTheToolbarClearOfItsLines) {
    desktop.selection->bounds.reset();
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect frame = screen->availableGeometry();
    const double bottom = frame.bottom() + 1;
    struct Case {
        const char *what;
        QPointF press, release;
    };
    const Case cases[] = {
        {"along one line", {300, 200}, {500, 200}},
        {"down over two lines", {300, 200}, {500, 218}},
        {"up over two lines", {500, 218}, {300, 200}},
        {"right to left", {500, 200}, {300, 200}},
        {"near the bottom, down", {300, bottom - 60}, {500, bottom - 42}},
        {"near the bottom, up", {500, bottom - 42}, {300, bottom - 60}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const double upper = std::min(c.press.y(), c.release.y());
        const double lower = std::max(c.press.y(), c.release.y());
        std::optional<QRect> first;
        for (int round = 0; round < 2; ++round) {
            desktop.input(event(Type::leftDown, c.press));
            desktop.input(event(Type::leftUp, c.release));
            ASSERT_TRUE(waitForToolbar());
            settle();
            const QRect panel = coordinator->panel()->geometry();
            EXPECT_EQ(panel.x() + panel.width() / 2, int((c.press.x() + c.release.x()) / 2));
            // Clear of both lines: a line stands at most 16 below or above its point.
            EXPECT_TRUE(panel.top() >= lower + 16 || panel.bottom() + 1 <= upper - 16)
                << panel.top() << ".." << panel.bottom() << " against lines " << upper << ".." << lower;
            if (first) {
                EXPECT_EQ(panel, *first) << "the same drag placed the toolbar elsewhere";
            }
            first = panel;
            desktop.input(event(Type::keyDown, {}));
        }
    }
}

// The application's word of the drag's selection comes after the release,
// when the pointer is on its way to the toolbar: the toolbar stays where the
// drag put it, under the selection.
TEST_F(Coordinator, TheApplicationsLateWordKeepsTheDragsPlace) {
    desktop.selection->bounds.reset();
    desktop.input(event(Type::leftDown, {300, 200}));
    desktop.input(event(Type::leftUp, {500, 200}));
    ASSERT_TRUE(waitForToolbar());
    settle();
    const QRect placed = coordinator->panel()->geometry();
    desktop.pointer = QPointF(620, 260);
    coordinator->selectionChanged();
    ASSERT_TRUE(QTest::qWaitFor([&] { return coordinator->passage().has_value() && desktop.answering == 0; }, 3000));
    settle();
    EXPECT_EQ(coordinator->panel()->geometry(), placed);
    EXPECT_EQ(desktop.reads, 2);
}

TEST_F(Coordinator, RequestsThatComeToNothing) {
    // A single click reads nothing.
    drag({100, 100});
    settle();
    EXPECT_EQ(desktop.reads, 0);
    // A second request within the delay supersedes the first.
    drag({180, 100});
    drag({190, 100});
    ASSERT_TRUE(waitForToolbar());
    EXPECT_EQ(desktop.reads, 1);
    coordinator->dismiss();
    // The button still held when the delay ends.
    desktop.buttons = true;
    drag({180, 100});
    settle();
    EXPECT_EQ(desktop.reads, 1);
    desktop.buttons = false;
    // Another application came to the front during the reading.
    desktop.duringRead = [this] { desktop.front->pid = 5151; };
    drag({180, 100});
    settle();
    EXPECT_EQ(desktop.reads, 2);
    EXPECT_FALSE(coordinator->passage());
    desktop.duringRead = {};
    desktop.front->pid = 4242;
    // Our own process in front, or no permission: nothing is read.
    desktop.front->pid = QCoreApplication::applicationPid();
    drag({180, 100});
    desktop.front->pid = 4242;
    desktop.trusted = false;
    drag({180, 100});
    settle();
    EXPECT_EQ(desktop.reads, 2);
    desktop.trusted = true;
    // An excluded application, and a paused assistant.
    preferences.exclude(QStringLiteral("org.example.editor"), QStringLiteral("Editor"));
    drag({180, 100});
    preferences.include(QStringLiteral("org.example.editor"));
    preferences.pause(0, true);
    drag({180, 100});
    settle();
    preferences.resume();
    EXPECT_EQ(desktop.reads, 2);
    // Nothing selected there.
    desktop.selection.reset();
    drag({180, 100});
    settle();
    EXPECT_EQ(desktop.reads, 3);
    EXPECT_FALSE(coordinator->passage());
}

TEST_F(Coordinator, TheAltTriggerNeedsAltHeld) {
    preferences.setTrigger(SelectionPreferences::Trigger::option);
    drag({180, 100});
    settle();
    EXPECT_EQ(desktop.reads, 0);
    coordinator->selectionChanged(); // reported changes never request a toolbar with this trigger
    settle();
    EXPECT_EQ(desktop.reads, 0);
    drag({180, 100}, Mods::option);
    ASSERT_TRUE(waitForToolbar());
    // Letting go of Alt dismisses and stops the watching.
    desktop.input(event(Type::flagsChanged, {}, 0, 0));
    EXPECT_FALSE(coordinator->passage());
    EXPECT_EQ(desktop.watched.back(), std::nullopt);
    preferences.setTrigger(SelectionPreferences::Trigger::automatic);
}

TEST_F(Coordinator, PressesInOurOwnWindows) {
    drag({180, 100});
    ASSERT_TRUE(waitForToolbar());
    coordinator->handleLocalEvent(coordinator->panel()); // inside the toolbar: it stays
    EXPECT_TRUE(coordinator->passage());
    QWidget other;
    coordinator->handleLocalEvent(&other); // another window of ours: dismissed
    EXPECT_FALSE(coordinator->passage());
}

// The desktop's account of a pick from one of our menus comes on a connection of its own, and may
// arrive after the menu has closed: it is the menu's click, not a press elsewhere.
TEST_F(Coordinator, APickFromOurMenuToldLateKeepsTheToolbar) {
    drag({180, 100});
    ASSERT_TRUE(waitForToolbar());
    QMenu menu;
    menu.addAction(QStringLiteral("Item"));
    menu.popup(QPoint(600, 500));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == &menu; }, 2000));
    // As the display server hands it over: the press the menu took, with the server's time.
    QTest::mousePress(&menu, Qt::LeftButton, {}, QPoint(2, 2));
    const auto taken = quint32(QTest::lastMouseTimestamp);
    QTest::mouseRelease(&menu, Qt::LeftButton, {}, QPoint(2, 2));
    menu.close();
    ASSERT_EQ(QApplication::activePopupWidget(), nullptr);
    const auto at = [](Type type, quint32 time) {
        SelectionInputEvent e = event(type, {610, 510});
        e.time = time;
        return e;
    };
    desktop.input(at(Type::leftDown, taken));
    desktop.input(at(Type::leftUp, taken));
    EXPECT_TRUE(coordinator->passage());
    // The next press, after the menu's last input: elsewhere.
    desktop.input(at(Type::leftDown, taken + 300));
    EXPECT_FALSE(coordinator->passage());
}

TEST_F(Coordinator, PermissionAndSwitch) {
    coordinator->permissionChanged(false);
    EXPECT_FALSE(desktop.installed);
    EXPECT_EQ(desktop.watched.back(), std::nullopt);
    coordinator->permissionChanged(true);
    EXPECT_TRUE(desktop.installed);
    drag({180, 100});
    ASSERT_TRUE(waitForToolbar());
    platform::Settings::selectionToolbar.write(false);
    coordinator->settingsChanged();
    EXPECT_FALSE(coordinator->passage());
    EXPECT_FALSE(desktop.installed);
    platform::UserDefaults::standard().remove(QStringLiteral("tovik.selectionToolbar"));
    coordinator->settingsChanged();
    EXPECT_TRUE(desktop.installed);
}

TEST_F(Coordinator, CopyActions) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    drag({180, 100});
    ASSERT_TRUE(waitForToolbar());
    coordinator->perform(SelectionToolbarAction::copy);
    EXPECT_EQ(clipboard->text(), QStringLiteral("  picked words  "));
    EXPECT_FALSE(coordinator->passage());               // the toolbar went
    coordinator->perform(SelectionToolbarAction::copy); // without a passage nothing happens
    EXPECT_EQ(clipboard->text(), QStringLiteral("  picked words  "));

    drag({180, 100});
    ASSERT_TRUE(waitForToolbar());
    coordinator->perform(SelectionToolbarAction::copySource);
    EXPECT_EQ(clipboard->text(), QStringLiteral("  picked words  \n\n") +
                                     L10n::ai(AIUIKey::selection_source, {QStringLiteral("Editor · notes.txt")}));
    // A blank source adds no attribution.
    desktop.selection->source = QStringLiteral("  ");
    drag({180, 100});
    ASSERT_TRUE(waitForToolbar());
    coordinator->perform(SelectionToolbarAction::copySource);
    EXPECT_EQ(clipboard->text(), QStringLiteral("  picked words  "));
}

TEST_F(Coordinator, ChatPutsThePassageIntoTheHandedChat) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !chat.loading(); }));
    drag({180, 100});
    ASSERT_TRUE(waitForToolbar());
    coordinator->perform(SelectionToolbarAction::chat);
    EXPECT_FALSE(coordinator->passage()); // the toolbar went
    ASSERT_EQ(chat.context().size(), 1);
    EXPECT_EQ(chat.context().front().text, QStringLiteral("  picked words  "));
    EXPECT_EQ(chat.draft(), L10n::ai(AIUIKey::chat_textStarter));
}

TEST_F(Coordinator, ExcludingTheSourceApplication) {
    drag({180, 100});
    ASSERT_TRUE(waitForToolbar());
    // The menu names the application.
    auto *toolbar = qobject_cast<SelectionToolbar *>(coordinator->panel()->content());
    ASSERT_NE(toolbar, nullptr);
    QStringList entries;
    for (QAction *a : toolbar->moreMenu()->actions()) entries << a->text();
    EXPECT_TRUE(entries.contains(L10n::ai(AIUIKey::selection_excludeApp, {QStringLiteral("Editor")})));
    coordinator->perform(SelectionToolbarAction::excludeApp);
    EXPECT_EQ(preferences.excluded().at(QStringLiteral("org.example.editor")), QStringLiteral("Editor"));
    drag({180, 100});
    settle();
    EXPECT_EQ(desktop.reads, 1);

    // An application without a class has no exclude entry.
    preferences.include(QStringLiteral("org.example.editor"));
    desktop.front->identifier.clear();
    drag({180, 100});
    ASSERT_TRUE(waitForToolbar());
    EXPECT_FALSE(coordinator->sourceAppName());
    toolbar = qobject_cast<SelectionToolbar *>(coordinator->panel()->content());
    for (QAction *a : toolbar->moreMenu()->actions())
        EXPECT_NE(a->text(), L10n::ai(AIUIKey::selection_excludeApp, {QStringLiteral("Editor")}));
}

TEST_F(Coordinator, TranslateInPlace) {
    drag({180, 100});
    ASSERT_TRUE(waitForToolbar());
    coordinator->perform(SelectionToolbarAction::translate);
    TextTranslationModel *model = coordinator->inlineTranslation();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->original(), QStringLiteral("  picked words  "));
    auto *view = qobject_cast<SelectionTranslationView *>(coordinator->panel()->content());
    ASSERT_NE(view, nullptr);
    EXPECT_GE(view->width(), 420);
    EXPECT_TRUE(coordinator->passage());                     // the toolbar stays on top of the card
    coordinator->perform(SelectionToolbarAction::translate); // a second time changes nothing
    EXPECT_EQ(coordinator->inlineTranslation(), model);
    coordinator->perform(SelectionToolbarAction::close);
    EXPECT_EQ(coordinator->inlineTranslation(), nullptr);
    EXPECT_FALSE(coordinator->panel()->isVisible());
}

// A translation that fails offers the AI settings: its button closes the
// card and goes where the application said. Try Again stays only where
// another try can end otherwise: not when no provider is set up.
TEST_F(Coordinator, AFailedTranslationLeadsToTheAISettings) {
    struct Case {
        const char *what;
        std::function<void()> fail;
        bool retry;
    };
    const Case cases[] = {
        {"a service that failed", [] { throw std::runtime_error("no service"); }, true},
        {"no provider", [] { throw AIError(AIError::notConfigured); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int opened = 0;
        openAISettings = [&] { ++opened; };
        coordinator->startTranslation = [fail = c.fail](TextTranslationModel &model) {
            model.setCompletion(
                [fail](const AIClientSnapshot &, const QString &, const QString &, const AICancelCheck &) -> QString {
                    fail();
                    return {};
                });
            model.translate({});
        };
        drag({180, 100});
        ASSERT_TRUE(waitForToolbar());
        coordinator->perform(SelectionToolbarAction::translate);
        QToolButton *settings = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                for (QToolButton *b : coordinator->panel()->findChildren<QToolButton *>())
                    if (b->text() == L10n::ai(AIUIKey::selection_checkSettings) && b->isVisible()) settings = b;
                return settings != nullptr;
            },
            5000));
        auto *retry = coordinator->panel()->findChild<QToolButton *>(QStringLiteral("selection.translation.retry"));
        ASSERT_NE(retry, nullptr);
        EXPECT_EQ(retry->isVisible(), c.retry);
        settings->click();
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(coordinator->inlineTranslation(), nullptr);
        openAISettings = {};
    }
}

// One of the program's alerts open (modal, as they are) blocks none of the
// toolbar's buttons: a click on one, delivered as the window system
// delivers it, performs its action.
TEST_F(Coordinator, TheToolbarWorksWhileAnAlertIsOpen) {
    QMessageBox alert(QMessageBox::Warning, QStringLiteral("Could not save"), QStringLiteral("Could not save"));
    alert.setWindowModality(Qt::ApplicationModal);
    alert.show();
    ASSERT_TRUE(QTest::qWaitFor([] { return QGuiApplication::modalWindow() != nullptr; }, 3000));
    drag({180, 100});
    ASSERT_TRUE(waitForToolbar());
    SelectionPanel *panel = coordinator->panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    auto *translate = panel->findChild<QToolButton *>(
        QStringLiteral("selection.action.%1").arg(int(SelectionToolbarAction::translate)));
    ASSERT_NE(translate, nullptr);
    QTest::mouseClick(panel->windowHandle(), Qt::LeftButton, {}, translate->mapTo(panel, translate->rect().center()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return coordinator->inlineTranslation() != nullptr; }, 3000));
    alert.hide();
}

TEST_F(Coordinator, ACardFromThePassage) {
    std::optional<SelectedPassage> carded;
    coordinator->makeCard = [&](const SelectedPassage &passage) { carded = passage; };
    drag({180, 100});
    ASSERT_TRUE(waitForToolbar());
    auto *toolbar = qobject_cast<SelectionToolbar *>(coordinator->panel()->content());
    ASSERT_NE(toolbar, nullptr);
    QToolButton *card = toolbar->button(SelectionToolbarAction::card);
    ASSERT_NE(card, nullptr);
    card->click(); // the toolbar's own button
    ASSERT_TRUE(carded);
    EXPECT_EQ(carded->text, QStringLiteral("  picked words  "));
    EXPECT_EQ(carded->source, QStringLiteral("Editor · notes.txt"));
    EXPECT_FALSE(coordinator->passage()); // dismissed first
}

namespace {
SelectionInputEvent primary(const QString &text) {
    SelectionInputEvent e;
    e.type = Type::primarySelection;
    e.keyCode = 0xffff;
    e.text = text;
    return e;
}
} // namespace

// A Wayland session: the input is the primary selection's text, with no
// pointer; the application's AT-SPI account, where there is one, places the
// toolbar, and otherwise it opens in the middle of the screen.
TEST_F(Coordinator, APrimarySelectionUnderWaylandShowsTheToolbarForItsText) {
    const QPointF middle = QRectF(QGuiApplication::primaryScreen()->geometry()).center();
    auto centredAt = [&](QPointF anchor) {
        SelectionPanel *panel = coordinator->panel();
        return panel && panel->isVisible() && std::abs(panel->x() + panel->width() / 2 - anchor.x()) <= 1 &&
               panel->y() == int(anchor.y()) + 14;
    };
    struct Case {
        const char *name;
        bool application;     // the desktop named the application in front
        bool accessibleFront; // AT-SPI names the active application instead
        bool accessible;      // that application reads the same selection out with its bounds
        QString source;
        bool atBounds;
        int reads;         // of the application's account: a second when the first did not match
        int searches;      // for the application in front over AT-SPI: a second when the first found none
        bool lags = false; // its first account is of the selection before
        int silent = 0;    // AT-SPI searches that find none first
    } cases[] = {
        {"no application known", false, false, false, QString(), false, 0, 2},
        {"the application gives its bounds", true, false, true, QStringLiteral("Editor · notes.txt"), true, 1, 0},
        {"AT-SPI names the active application", false, true, true, QStringLiteral("Editor · notes.txt"), true, 1, 1},
        {"AT-SPI names it when asked again", false, true, true, QStringLiteral("Editor · notes.txt"), true, 1, 2, false,
         1},
        {"AT-SPI names it on no search", false, true, true, QString(), false, 0, 2, false, 2},
        {"the application has another selection", true, false, false, QStringLiteral("Editor"), false, 2, 0},
        {"the application's account lags", true, false, true, QStringLiteral("Editor · notes.txt"), true, 2, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        coordinator->dismiss();
        const int readsBefore = desktop.reads;
        desktop.frontSearches = 0;
        desktop.silentFrontSearches = c.silent;
        desktop.front = c.application ? std::optional(platform::ActiveApplication{
                                            4242, QStringLiteral("org.example.editor"), QStringLiteral("Editor"), 0})
                                      : std::nullopt;
        desktop.accessibleFront =
            c.accessibleFront ? std::optional(platform::ActiveApplication{4242, QStringLiteral("org.example.editor"),
                                                                          QStringLiteral("Editor"), 0})
                              : std::nullopt;
        desktop.selection->text =
            c.accessible && !c.lags ? QStringLiteral("picked words") : QStringLiteral("other words");
        desktop.duringRead = [&] {
            if (c.lags) desktop.selection->text = QStringLiteral("picked words");
        };
        desktop.input(primary(QStringLiteral("picked words")));
        ASSERT_TRUE(waitForToolbar());
        settle();
        desktop.duringRead = {};
        EXPECT_EQ(coordinator->passage()->text,
                  c.accessible ? desktop.selection->text : QStringLiteral("picked words"));
        EXPECT_EQ(coordinator->passage()->source, c.source);
        EXPECT_EQ(desktop.reads - readsBefore, c.reads);
        EXPECT_EQ(desktop.frontSearches, c.searches);
        // The application it came from can be excluded from the toolbar.
        EXPECT_EQ(coordinator->sourceBundleID().has_value(), c.application || (c.accessibleFront && c.reads > 0));
        EXPECT_TRUE(centredAt(c.atBounds ? QPointF(360, 110) : middle));
    }
    desktop.front =
        platform::ActiveApplication{4242, QStringLiteral("org.example.editor"), QStringLiteral("Editor"), 7};
    desktop.selection->text = QStringLiteral("the last one");

    // A selection growing under a drag is read once, as it ends.
    const int readsBefore = desktop.reads;
    desktop.input(primary(QStringLiteral("the")));
    desktop.input(primary(QStringLiteral("the last")));
    desktop.input(primary(QStringLiteral("the last one")));
    ASSERT_TRUE(waitForToolbar());
    EXPECT_EQ(coordinator->passage()->text, QStringLiteral("the last one"));
    EXPECT_EQ(desktop.reads - readsBefore, 1);

    // A cleared selection takes the toolbar away.
    desktop.input(primary(QString()));
    EXPECT_FALSE(coordinator->passage());

    // Without the permission, with the assistant paused or its application
    // excluded, a selection shows nothing; the next allowed one shows only itself.
    EXPECT_FALSE(coordinator->requestPending());
    desktop.trusted = false;
    desktop.input(primary(QStringLiteral("untrusted")));
    EXPECT_FALSE(coordinator->requestPending());
    desktop.trusted = true;
    preferences.pause(0, true);
    desktop.input(primary(QStringLiteral("paused")));
    EXPECT_FALSE(coordinator->requestPending());
    preferences.resume();
    preferences.exclude(QStringLiteral("org.example.editor"), QStringLiteral("Editor"));
    desktop.input(primary(QStringLiteral("excluded")));
    EXPECT_FALSE(coordinator->requestPending());
    preferences.include(QStringLiteral("org.example.editor"));
    desktop.front.reset();
    desktop.input(primary(QStringLiteral("allowed")));
    ASSERT_TRUE(waitForToolbar());
    EXPECT_EQ(coordinator->passage()->text, QStringLiteral("allowed"));
}

// Where no window manager names the application in front, the one whose own
// selection the toolbar shows is followed over AT-SPI while it shows: the
// toolbar goes when that selection is typed over, deselected or replaced, and
// stays through a change that leaves it.
TEST_F(Coordinator, AWaylandToolbarGoesWithTheSelectionItShows) {
    const platform::ActiveApplication editor{4242, QStringLiteral("org.example.editor"), QStringLiteral("Editor"), 0};
    desktop.front.reset();
    desktop.accessibleFront = editor;
    struct Case {
        const char *name;
        std::optional<QString> after; // the application's selection once it changed
        bool stays;
    } cases[] = {
        {"a change that leaves the selection", QStringLiteral("picked words"), true},
        {"typed over or deselected", std::nullopt, false},
        {"another selection", QStringLiteral("other words"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        coordinator->dismiss();
        desktop.selection = SelectedPassage{QStringLiteral("picked words"), QStringLiteral("Editor · notes.txt"), 4242,
                                            QRectF(300, 200, 120, 18)};
        desktop.input(primary(QStringLiteral("picked words")));
        ASSERT_TRUE(waitForToolbar());
        EXPECT_EQ(coordinator->shownFrom(), std::optional<qint64>(4242));
        ASSERT_FALSE(desktop.watched.empty());
        EXPECT_EQ(desktop.watched.back(), std::optional<qint64>(4242));
        if (c.after)
            desktop.selection->text = *c.after;
        else
            desktop.selection.reset();
        // A burst of reports, read once.
        const int readsBefore = desktop.reads;
        for (int i = 0; i < 3; ++i) coordinator->selectionChanged();
        settle();
        EXPECT_EQ(desktop.reads - readsBefore, 1);
        EXPECT_EQ(coordinator->passage().has_value(), c.stays);
        EXPECT_EQ(coordinator->panel()->isVisible(), c.stays);
        if (!c.stays) {
            EXPECT_FALSE(coordinator->shownFrom());
            EXPECT_EQ(desktop.watched.back(), std::nullopt);
        }
    }

    // A primary selection the application does not account for is not followed.
    coordinator->dismiss();
    desktop.selection->text = QStringLiteral("other words");
    desktop.input(primary(QStringLiteral("picked words")));
    ASSERT_TRUE(waitForToolbar());
    EXPECT_FALSE(coordinator->shownFrom());
}

// The compositor tells of a focus change on another connection than the
// selection's: a selection made in another window may reach us while one of
// ours still holds the focus. It shows the toolbar once the focus has moved;
// one made while our window keeps the focus is ours and shows nothing.
TEST_F(Coordinator, APrimarySelectionWaitsForTheFocusToLeaveOurWindow) {
    desktop.front =
        platform::ActiveApplication{4242, QStringLiteral("org.example.editor"), QStringLiteral("Editor"), 7};
    desktop.selection->text = QStringLiteral("made elsewhere");
    auto ours = std::make_unique<QWidget>();
    ours->resize(200, 100);
    ours->show();
    ours->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(ours.get()));

    // Nothing follows, also once the focus had time to move.
    desktop.input(primary(QStringLiteral("typed in our window")));
    EXPECT_FALSE(QTest::qWaitFor([&] { return coordinator->passage().has_value(); }, 800));

    desktop.input(primary(QStringLiteral("made elsewhere")));
    ours.reset(); // the focus leaves our window a moment after
    ASSERT_TRUE(waitForToolbar());
    EXPECT_EQ(coordinator->passage()->text, QStringLiteral("made elsewhere"));
}

// With the desktop's accessibility off the assistant reads nothing: it says
// so once, with how to switch it on and a button that does. Said again only
// after accessibility was seen on and went off again; gone when the
// assistant is switched off.
TEST_F(Coordinator, AccessibilityOffIsSaidOnceWithHowToSwitchItOn) {
    bool switchedOn = false;
    requestAccessibility = [&] {
        switchedOn = true;
        desktop.trusted = true;
        return true;
    };
    const auto texts = [&] {
        QStringList out;
        if (SelectionPanel *notice = coordinator->accessibilityNotice())
            for (QLabel *label : notice->findChildren<QLabel *>()) out << label->text();
        return out;
    };
    const auto press = [&](const char *name) {
        QToolButton *button = coordinator->accessibilityNotice()->findChild<QToolButton *>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
    };

    desktop.trusted = false;
    coordinator->permissionChanged(false);
    ASSERT_NE(coordinator->accessibilityNotice(), nullptr);
    EXPECT_TRUE(coordinator->accessibilityNotice()->isVisible());
    EXPECT_EQ(texts(), (QStringList{L10n::ai(AIUIKey::selection_accessibilityOff),
                                    L10n::ai(AIUIKey::selection_accessibilityHow)}));
    // Not Now: not said again while it stays off, nor by the next launch.
    press("selection.accessibility.later");
    EXPECT_EQ(coordinator->accessibilityNotice(), nullptr);
    coordinator->permissionChanged(false);
    coordinator->settingsChanged();
    EXPECT_EQ(coordinator->accessibilityNotice(), nullptr);
    coordinator =
        std::make_unique<SelectionCoordinator>(desktop.sources(), appHooks(), SelectionStudioHooks{}, cards, workspace,
                                               chat, preferences, tessaron::testing::testAIClientSource());
    coordinator->start();
    EXPECT_EQ(coordinator->accessibilityNotice(), nullptr);

    // Seen on, then off again: said again; Turn On switches it on and the toolbar follows a drag.
    desktop.trusted = true;
    coordinator->permissionChanged(true);
    desktop.trusted = false;
    coordinator->permissionChanged(false);
    ASSERT_NE(coordinator->accessibilityNotice(), nullptr);
    press("selection.accessibility.turnOn");
    EXPECT_TRUE(switchedOn);
    EXPECT_EQ(coordinator->accessibilityNotice(), nullptr);
    EXPECT_TRUE(desktop.installed);
    drag({180, 100});
    ASSERT_TRUE(waitForToolbar());

    // Off again with the assistant switched off: nothing to say, and the notice goes with the switch.
    desktop.trusted = false;
    platform::Settings::selectionToolbar.write(false);
    coordinator->permissionChanged(false);
    EXPECT_EQ(coordinator->accessibilityNotice(), nullptr);
    platform::UserDefaults::standard().remove(QStringLiteral("tovik.selectionToolbar"));
    coordinator->settingsChanged();
    ASSERT_NE(coordinator->accessibilityNotice(), nullptr);
    platform::Settings::selectionToolbar.write(false);
    coordinator->settingsChanged();
    EXPECT_EQ(coordinator->accessibilityNotice(), nullptr);
    platform::UserDefaults::standard().remove(QStringLiteral("tovik.selectionToolbar"));
    desktop.trusted = true;
    coordinator->permissionChanged(true);
    requestAccessibility = {};
}

// A desktop that gives no application other windows' selections (GNOME's
// compositor): turning accessibility on would not help, so it is not asked for.
TEST_F(Coordinator, NoAccessibilityIsAskedForWhereTheDesktopWithholdsSelections) {
    desktop.withheld = true;
    desktop.trusted = false;
    coordinator->permissionChanged(false);
    EXPECT_EQ(coordinator->accessibilityNotice(), nullptr);
    coordinator->settingsChanged();
    EXPECT_EQ(coordinator->accessibilityNotice(), nullptr);
    EXPECT_FALSE(desktop.installed);
    desktop.withheld = false;
    desktop.trusted = true;
    coordinator->permissionChanged(true);
}

// Where the input hands over the selection's text (the compositor's primary
// selection), the assistant follows selections with accessibility off: no
// notice, the toolbar with the text at the screen's middle, nothing asked of
// AT-SPI. The permission then only adds the bounds; without the input the
// selection shows nothing again.
TEST_F(Coordinator, APrimarySelectionNeedsNoAccessibilityWhereTheInputGivesItsText) {
    desktop.givesText = true;
    desktop.trusted = false;
    coordinator =
        std::make_unique<SelectionCoordinator>(desktop.sources(), appHooks(), SelectionStudioHooks{}, cards, workspace,
                                               chat, preferences, tessaron::testing::testAIClientSource());
    coordinator->startTranslation = [](TextTranslationModel &) {};
    coordinator->start();
    coordinator->permissionChanged(false);
    EXPECT_EQ(coordinator->accessibilityNotice(), nullptr);
    EXPECT_TRUE(desktop.installed);
    const int readsBefore = desktop.reads;
    for (const bool named : {true, false}) {
        if (!named) desktop.front.reset();
        desktop.input(primary(QStringLiteral("without accessibility")));
        ASSERT_TRUE(waitForToolbar()) << named;
        EXPECT_EQ(coordinator->passage()->text, QStringLiteral("without accessibility"));
        EXPECT_FALSE(coordinator->passage()->bounds);
        EXPECT_EQ(coordinator->passage()->source, named ? QStringLiteral("Editor") : QString());
        desktop.input(primary(QString()));
        EXPECT_FALSE(coordinator->passage());
    }
    EXPECT_EQ(desktop.reads, readsBefore);
    // One this program's own window made (found once the program's connection knows it) shows nothing.
    desktop.ownsPrimary = true;
    desktop.input(primary(QStringLiteral("our own text view")));
    EXPECT_FALSE(QTest::qWaitFor([&] { return coordinator->passage().has_value(); }, 600));
    desktop.ownsPrimary = false;

    // With the permission the application's own account adds where it stands.
    desktop.front =
        platform::ActiveApplication{4242, QStringLiteral("org.example.editor"), QStringLiteral("Editor"), 7};
    desktop.selection->text = QStringLiteral("placed");
    desktop.trusted = true;
    coordinator->permissionChanged(true);
    desktop.input(primary(QStringLiteral("placed")));
    ASSERT_TRUE(waitForToolbar());
    EXPECT_EQ(desktop.reads, readsBefore + 1);
    EXPECT_TRUE(coordinator->passage()->bounds);

    // Neither: the input goes, and the toolbar with it.
    desktop.givesText = false;
    desktop.trusted = false;
    coordinator->permissionChanged(false);
    EXPECT_FALSE(coordinator->passage());
    EXPECT_FALSE(desktop.installed);
    desktop.trusted = true;
    coordinator->permissionChanged(true);
}

// While the screen is captured or recorded the notice waits out of sight, so
// it is in no picture; it shows once the screen is free, and hides again if
// a recording starts while it is up.
TEST_F(Coordinator, TheAccessibilityNoticeWaitsWhileTheScreenIsRecorded) {
    bool busy = true;
    screenBusy = [&] { return busy; };
    desktop.trusted = false;
    coordinator->permissionChanged(false);
    ASSERT_NE(coordinator->accessibilityNotice(), nullptr);
    EXPECT_FALSE(coordinator->accessibilityNotice()->isVisible());
    EXPECT_FALSE(QTest::qWaitFor([&] { return coordinator->accessibilityNotice()->isVisible(); }, 1500));
    // Not yet seen, so not yet told: a quit now leaves it to be said next time.
    EXPECT_FALSE(platform::Settings::selectionAccessibilityTold.read());
    busy = false;
    EXPECT_TRUE(QTest::qWaitFor([&] { return coordinator->accessibilityNotice()->isVisible(); }, 3000));
    EXPECT_TRUE(platform::Settings::selectionAccessibilityTold.read());
    const QPoint spot = coordinator->accessibilityNotice()->pos();
    busy = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !coordinator->accessibilityNotice()->isVisible(); }, 3000));
    ASSERT_NE(coordinator->accessibilityNotice(), nullptr);
    // Back where it stood, wherever the pointer went and whatever window of ours opened meanwhile.
    QWidget other;
    other.setGeometry(40, 40, 300, 200);
    other.show();
    desktop.pointer = QPointF(20, 700);
    busy = false;
    EXPECT_TRUE(QTest::qWaitFor([&] { return coordinator->accessibilityNotice()->isVisible(); }, 3000));
    EXPECT_EQ(coordinator->accessibilityNotice()->pos(), spot);
    screenBusy = {};
    desktop.trusted = true;
    coordinator->permissionChanged(true);
}
