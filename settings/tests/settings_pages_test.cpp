#include "settings/pages/selection_preferences_view.h"

#include "platform/settings_schema.h"
#include "settings/pages/settings_view.h"

#include "platform/user_defaults.h"
#include "selection/selection_coordinator.h"
#include "settings/capture_permissions.h"
#include "settings/settings_blocks.h"
#include "appearance/shared_view_styles.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <QDateTime>
#include <QJsonObject>
#include <QLabel>
#include <QTemporaryDir>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace tessaron;

namespace {

const QStringList pageKeys = {
    "tovik.selectionToolbar", "corvane.restoreSelection",       "corvane.autoArchive",
    "corvane.autoOCR",        "tovik.library.filterWatermarks", "tovik.library.watermarkText"};

class SettingsPages : public ::testing::Test {
  protected:
    void SetUp() override {
        clear();
        selection = std::make_unique<SelectionPreferences>(defaults());
    }
    void TearDown() override {
        selection.reset();
        clear();
    }
    static void clear() {
        platform::UserDefaults &defaults = platform::UserDefaults::standard();
        for (const QString &key : pageKeys) defaults.remove(key);
        for (const QString &key :
             {platform::Settings::selectionPausedUntil.key(), platform::Settings::selectionTrigger.key(),
              platform::Settings::selectionExcluded.key()})
            defaults.remove(key);
    }
    platform::UserDefaults &defaults() { return platform::UserDefaults::standard(); }

    // The test's own preferences, over fresh selection keys.
    std::unique_ptr<SelectionPreferences> selection;

    CapturePermissions::Snapshot state{true, false};
    CapturePermissions permissions{[this] { return state; }};
    SettingsViewServices services;
};

} // namespace

TEST_F(SettingsPages, FreshDefaultsAndPageChoice) {
    // Garbage where a Boolean belongs reads as the default.
    defaults().setString(QStringLiteral("corvane.autoOCR"), QStringLiteral("yes"));
    for (int raw : {7, -1, 0, 1}) {
        SettingsView view(raw, permissions, *selection, services);
        EXPECT_EQ(view.page(), 0) << raw;
        ASSERT_NE(view.selectionToolbarRow(), nullptr);
        EXPECT_TRUE(view.selectionToolbarRow()->isOn());
    }
    SettingsView capture(5, permissions, *selection, services);
    EXPECT_EQ(capture.page(), 5);
    EXPECT_FALSE(capture.restoreSelectionRow()->isOn());
    EXPECT_TRUE(capture.autoArchiveRow()->isOn());
    EXPECT_TRUE(capture.autoOCRRow()->isOn());
    EXPECT_TRUE(capture.filterWatermarksRow()->isOn());
    EXPECT_FALSE(capture.watermarkBlock()->isHidden());
    EXPECT_TRUE(capture.watermarkField()->toPlainText().isEmpty());
    // Showing the pages wrote nothing.
    EXPECT_FALSE(defaults().contains(QStringLiteral("corvane.autoArchive")));
    EXPECT_FALSE(defaults().contains(QStringLiteral("tovik.selectionToolbar")));
    // The column never grows past 760 points.
    capture.resize(1400, 900);
    capture.show();
    EXPECT_LE(capture.column()->width(), 760);
}

TEST_F(SettingsPages, SwitchesWriteOnlyTheUsersChanges) {
    SettingsView view(5, permissions, *selection, services);
    struct Case {
        SettingsToggleRow *row;
        const char *key;
        bool after;
    } cases[] = {{view.restoreSelectionRow(), "corvane.restoreSelection", true},
                 {view.autoArchiveRow(), "corvane.autoArchive", false},
                 {view.autoOCRRow(), "corvane.autoOCR", false},
                 {view.filterWatermarksRow(), "tovik.library.filterWatermarks", false}};
    for (const Case &c : cases) {
        c.row->toggle()->click();
        EXPECT_EQ(defaults().boolValue(QString::fromLatin1(c.key)), c.after) << c.key;
    }
    // A new view reads what was stored.
    SettingsView again(5, permissions, *selection, services);
    EXPECT_TRUE(again.restoreSelectionRow()->isOn());
    EXPECT_FALSE(again.autoOCRRow()->isOn());
    EXPECT_TRUE(again.watermarkBlock()->isHidden());
}

TEST_F(SettingsPages, WatermarkTextIsCappedInStorageOnlyAndSurvivesTheFilterSwitch) {
    SettingsView view(5, permissions, *selection, services);
    view.watermarkField()->setPlainText(QString(6000, QLatin1Char('w')));
    EXPECT_EQ(view.watermarkField()->toPlainText().size(), 6000);
    EXPECT_EQ(defaults().stringValue(QStringLiteral("tovik.library.watermarkText"))->size(), 5000);
    // A character made of several code units is never split.
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"); // one flag, four code units
    QString flags;
    for (int i = 0; i < 5001; ++i) flags += flag;
    EXPECT_EQ(SettingsView::storedWatermarkText(flags), flags.left(5000 * flag.size()));

    view.watermarkField()->setPlainText(QStringLiteral("Confidential"));
    view.filterWatermarksRow()->toggle()->click();
    EXPECT_TRUE(view.watermarkBlock()->isHidden());
    view.filterWatermarksRow()->toggle()->click();
    EXPECT_FALSE(view.watermarkBlock()->isHidden());
    EXPECT_EQ(view.watermarkField()->toPlainText(), QStringLiteral("Confidential"));
    EXPECT_EQ(defaults().stringValue(QStringLiteral("tovik.library.watermarkText")), QStringLiteral("Confidential"));
}

TEST_F(SettingsPages, SelectionGroupFollowsTheSwitchAndAccessibility) {
    SettingsView view(0, permissions, *selection, services);
    auto shown = [&] {
        return std::tuple(!view.selectionDivider()->isHidden(), !view.selectionPreferences()->isHidden(),
                          !view.accessibilityHint()->isHidden());
    };
    EXPECT_EQ(shown(), std::tuple(true, true, true));
    view.selectionToolbarRow()->toggle()->click();
    EXPECT_EQ(defaults().boolValue(QStringLiteral("tovik.selectionToolbar")), false);
    EXPECT_EQ(shown(), std::tuple(false, false, false));
    view.selectionToolbarRow()->toggle()->click();
    EXPECT_EQ(shown(), std::tuple(true, true, true));
    state.accessibility = true;
    permissions.refresh();
    EXPECT_EQ(shown(), std::tuple(true, true, false));
}

// Where the desktop gives no application other windows' selections, the
// row says so and why, its switch cannot be used, and no permission is asked
// for, whether accessibility is on or off.
TEST_F(SettingsPages, SelectionGroupSaysWhyTheAssistantCannotRunOnThisDesktop) {
    const QByteArray session = qgetenv("XDG_SESSION_TYPE");
    qputenv("XDG_SESSION_TYPE", "wayland");
    for (const bool accessibility : {false, true}) {
        state.accessibility = accessibility;
        permissions.refresh();
        SettingsView view(0, permissions, *selection, services);
        EXPECT_FALSE(view.unavailableHint()->isHidden());
        EXPECT_FALSE(view.selectionToolbarRow()->toggle()->isEnabled());
        EXPECT_FALSE(view.selectionToolbarRow()->isOn());
        EXPECT_TRUE(view.accessibilityHint()->isHidden()) << accessibility;
        EXPECT_TRUE(view.selectionPreferences()->isHidden());
        QStringList texts;
        for (QLabel *label : view.unavailableHint()->findChildren<QLabel *>()) texts << label->text();
        EXPECT_EQ(texts, QStringList{L10n::settings(SettingsUIKey::selection_unavailable)});
        EXPECT_TRUE(view.unavailableHint()->findChildren<QPushButton *>().isEmpty());
    }
    if (session.isNull())
        qunsetenv("XDG_SESSION_TYPE");
    else
        qputenv("XDG_SESSION_TYPE", session);
    // The stored choice is kept for a desktop that gives selections.
    SettingsView view(0, permissions, *selection, services);
    EXPECT_TRUE(view.unavailableHint()->isHidden());
    EXPECT_TRUE(view.selectionToolbarRow()->toggle()->isEnabled());
    EXPECT_TRUE(view.selectionToolbarRow()->isOn());
}

TEST_F(SettingsPages, ButtonsReachTheShortcutsPageAndTheLibraryFolder) {
    int shortcuts = 0;
    QString opened;
    services.showShortcuts = [&] { ++shortcuts; };
    services.openFolder = [&](const QString &folder) { opened = folder; };
    SettingsView view(5, permissions, *selection, services);
    view.customizeShortcutsButton()->click();
    view.openLibraryFolderButton()->click();
    EXPECT_EQ(shortcuts, 1);
    EXPECT_FALSE(opened.isEmpty());
}

TEST_F(SettingsPages, SelectionPreferencesDecideWhereTheToolbarMayAppear) {
    SelectionPreferences &prefs = *selection;
    const quint64 option = platform::SelectionModifiers::option;
    prefs.exclude(QStringLiteral("org.example.banking"), QStringLiteral("Bank"));
    prefs.exclude(QString(), QStringLiteral("nothing")); // ignored
    struct Case {
        SelectionPreferences::Trigger trigger;
        std::optional<QString> app;
        quint64 modifiers;
        bool allowed;
    } cases[] = {
        {SelectionPreferences::Trigger::automatic, QStringLiteral("org.example.editor"), 0, true},
        {SelectionPreferences::Trigger::automatic, std::nullopt, option, true},
        {SelectionPreferences::Trigger::option, QStringLiteral("org.example.editor"), 0, false},
        {SelectionPreferences::Trigger::option, QStringLiteral("org.example.editor"), option | 0x20000, true},
        {SelectionPreferences::Trigger::automatic, QStringLiteral("org.example.banking"), 0, false},
        {SelectionPreferences::Trigger::option, QStringLiteral("org.example.banking"), option, false},
    };
    for (const Case &c : cases) {
        prefs.setTrigger(c.trigger);
        EXPECT_EQ(prefs.allows(c.app, c.modifiers), c.allowed) << c.app.value_or(QStringLiteral("-")).toStdString();
    }
    EXPECT_EQ(prefs.excluded().size(), 1u);
    EXPECT_EQ(defaults().stringValue(platform::Settings::selectionTrigger.key()), QStringLiteral("option"));

    // Either pause blocks everything; pausing until restart removes a stored end.
    prefs.pause(30 * 60, false);
    EXPECT_TRUE(defaults().contains(platform::Settings::selectionPausedUntil.key()));
    EXPECT_FALSE(prefs.allows(QStringLiteral("org.example.editor"), option));
    prefs.pause(0, true);
    EXPECT_FALSE(defaults().contains(platform::Settings::selectionPausedUntil.key()));
    EXPECT_FALSE(prefs.allows(QStringLiteral("org.example.editor"), option));
    prefs.resume();
    EXPECT_TRUE(prefs.allows(QStringLiteral("org.example.editor"), option));
}

TEST_F(SettingsPages, SelectionBlockEditsTheSharedPreferences) {
    SelectionPreferences &prefs = *selection;
    SelectionPreferencesView view(prefs);
    EXPECT_EQ(view.excludedList(), nullptr); // hidden while empty
    auto *status = qobject_cast<QStackedWidget *>(view.resumeButton()->parentWidget());
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->currentWidget(), static_cast<QWidget *>(view.pauseMenu()));

    view.triggerPicker()->setCurrentIndex(1);
    emit view.triggerPicker()->activated(1);
    EXPECT_EQ(prefs.trigger(), SelectionPreferences::Trigger::option);

    prefs.exclude(QStringLiteral("org.zeta.app"), QStringLiteral("Alpha"));
    prefs.exclude(QStringLiteral("org.alpha.app"), QStringLiteral("Zeta"));
    prefs.exclude(QStringLiteral("org.alpha.app"), QStringLiteral("Zeta 2")); // the newer name wins
    view.refresh();
    ASSERT_NE(view.excludedList(), nullptr);
    QList<QPushButton *> restore = view.restoreButtons();
    ASSERT_EQ(restore.size(), 2);
    // By bundle identifier, not by name.
    EXPECT_EQ(restore[0]->property("bundleIdentifier").toString(), QStringLiteral("org.alpha.app"));
    EXPECT_EQ(prefs.excluded().at(QStringLiteral("org.alpha.app")), QStringLiteral("Zeta 2"));
    restore[0]->click();
    EXPECT_EQ(prefs.excluded().count(QStringLiteral("org.alpha.app")), 0u);

    // Paused: one Resume button; running: the pause menu.
    prefs.pause(0, true);
    view.refresh();
    EXPECT_EQ(status->currentWidget(), static_cast<QWidget *>(view.resumeButton()));
    view.resumeButton()->click();
    EXPECT_FALSE(prefs.isPaused());
}

// What a later launch reads back from the defaults it is handed: only the
// exact raw value picks the Alt trigger, a list holding anything but names
// counts as empty, a pause until restart is not stored and one that ended
// while the program was closed is over.
TEST(SelectionPreferencesStorage, ALaterLaunchReadsBackOnlyWhatHolds) {
    using Trigger = SelectionPreferences::Trigger;
    QTemporaryDir folder;
    const double ended = QDateTime::currentDateTimeUtc().addSecs(-60).toMSecsSinceEpoch() / 1000.0;
    struct Case {
        const char *what;
        std::function<void(platform::UserDefaults &)> store;
        Trigger trigger;
        size_t excluded;
        bool paused;
    } cases[] = {
        {"nothing stored", [](platform::UserDefaults &) {}, Trigger::automatic, 0, false},
        {"chosen by an earlier launch",
         [](platform::UserDefaults &d) {
             SelectionPreferences earlier(d);
             earlier.setTrigger(Trigger::option);
             earlier.exclude(QStringLiteral("org.example.banking"), QStringLiteral("Bank"));
             earlier.pause(600, false);
         },
         Trigger::option, 1, true},
        {"paused until restart", [](platform::UserDefaults &d) { SelectionPreferences(d).pause(0, true); },
         Trigger::automatic, 0, false},
        {"the trigger in another case",
         [](platform::UserDefaults &d) { d.setString(platform::Settings::selectionTrigger.key(), "Option"); },
         Trigger::automatic, 0, false},
        {"a name that is a number",
         [](platform::UserDefaults &d) {
             platform::Settings::selectionExcluded.write(
                 QJsonObject{{QStringLiteral("org.example.a"), QStringLiteral("A")},
                             {QStringLiteral("org.example.b"), 3}},
                 d);
         },
         Trigger::automatic, 0, false},
        {"a pause that ended",
         [ended](platform::UserDefaults &d) { platform::Settings::selectionPausedUntil.write(ended, d); },
         Trigger::automatic, 0, false},
    };
    int file = 0;
    for (const Case &c : cases) {
        platform::UserDefaults defaults(folder.filePath(QStringLiteral("defaults-%1.json").arg(++file)));
        c.store(defaults);
        const SelectionPreferences read(defaults);
        EXPECT_EQ(read.trigger(), c.trigger) << c.what;
        EXPECT_EQ(read.excluded().size(), c.excluded) << c.what;
        EXPECT_EQ(read.isPaused(), c.paused) << c.what;
    }
    // The standard defaults were never touched.
    EXPECT_FALSE(platform::UserDefaults::standard().contains(platform::Settings::selectionTrigger.key()));
}

namespace {

struct WheelsSeen : QObject {
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Wheel) ++count;
        return false;
    }
};

void turnWheel(QWidget *over, int steps) {
    const QPointF at(over->width() / 2.0, over->height() / 2.0);
    QWheelEvent wheel(at, over->mapToGlobal(at), QPoint(), QPoint(0, -120 * steps), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // As the window system delivers it (sendEvent would make it the
    // program's own): on to the parents when the widget ignores it.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    qApp->notify(over, &wheel);
}

} // namespace

// The wheel over a settings page scrolls the page: a choice box, a number
// field or a slider under the pointer keeps its value (and takes no focus),
// the wheel going on to the page, until the user gives it the focus; then
// the wheel changes it as ever.
TEST(SettingsPageWheel, ControlsUnderThePointerLeaveTheWheelToThePage) {
    const struct {
        const char *name;
        std::function<QWidget *(QWidget *)> make;
        std::function<int(QWidget *)> value;
    } controls[] = {
        {"choice box",
         [](QWidget *parent) {
             auto *box = new QComboBox(parent);
             for (int i = 0; i < 20; ++i) box->addItem(QStringLiteral("Language %1").arg(i));
             box->setCurrentIndex(10);
             return box;
         },
         [](QWidget *w) { return static_cast<QComboBox *>(w)->currentIndex(); }},
        {"number field",
         [](QWidget *parent) {
             auto *box = new QSpinBox(parent);
             box->setRange(0, 100);
             box->setValue(50);
             return box;
         },
         [](QWidget *w) { return static_cast<QSpinBox *>(w)->value(); }},
        {"slider",
         [](QWidget *parent) {
             auto *slider = new QSlider(Qt::Horizontal, parent);
             slider->setRange(0, 100);
             slider->setValue(50);
             return slider;
         },
         [](QWidget *w) { return static_cast<QSlider *>(w)->value(); }},
    };
    for (const auto &c : controls) {
        SCOPED_TRACE(c.name);
        QScrollArea scroll;
        scroll.setWidgetResizable(true);
        auto *page = new SettingsPageColumn();
        auto *other = new QLineEdit(page->column());
        page->content()->addWidget(other);
        QWidget *control = c.make(page->column());
        page->content()->addWidget(control);
        auto *filler = new QWidget(page->column());
        filler->setMinimumHeight(3000);
        page->content()->addWidget(filler);
        scroll.setWidget(page);
        scroll.resize(400, 300);
        scroll.show();
        QApplication::processEvents();
        other->setFocus();
        const int before = c.value(control);
        WheelsSeen seen;
        page->installEventFilter(&seen);
        const int top = scroll.verticalScrollBar()->value();
        turnWheel(control, 2);
        EXPECT_EQ(c.value(control), before);
        EXPECT_FALSE(control->hasFocus());
        // Passed on to the page, which scrolls.
        EXPECT_EQ(seen.count, 1);
        EXPECT_GT(scroll.verticalScrollBar()->value(), top);
        // Given the focus, the control takes the wheel.
        control->setFocus();
        turnWheel(control, 1);
        EXPECT_NE(c.value(control), before);
    }
    // Outside a settings page a choice box keeps Qt's own wheel.
    QComboBox plain;
    plain.addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    plain.show();
    QApplication::processEvents();
    turnWheel(&plain, 1);
    EXPECT_EQ(plain.currentIndex(), 1);
}
