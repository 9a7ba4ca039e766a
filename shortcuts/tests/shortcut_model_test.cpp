#include "shortcuts/app_shortcut.h"

#include "platform/settings_schema.h"
#include "shortcuts/shortcut_store.h"

#include "controls/app_notification.h"
#include "core/notification_center.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"
#include "tests/support/test_environment.h"

#include <QKeyEvent>
#include <QTest>

#include <QSet>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {
using C = ShortcutChord;
constexpr quint64 kCtrlOpt = C::control | C::option;

QString freshDefaultsPath(const char *name) {
    return tessaron::testing::testHome() + QStringLiteral("/defaults-") + QString::fromLatin1(name) +
           QStringLiteral(".json");
}
} // namespace

TEST(ShortcutModel, DisplayTextAndKeyEquivalent) {
    // Linux names in Qt's native order; control is Super, command is Ctrl.
    const std::pair<ShortcutChord, const char *> names[] = {
        {{40, kCtrlOpt}, "Super+Alt+K"},
        {{13, C::command | C::option}, "Ctrl+Alt+W"},
        {{20, kCtrlOpt | C::shift}, "Super+Alt+Shift+3"},
        {{122, C::shift}, "Shift+F1"},
        {{99, 0}, "F3"},
        {{12, C::command}, "Ctrl+Q"},
        {{43, C::command}, "Ctrl+,"},
        {{96, C::shift | C::control | C::option | C::command}, "Super+Ctrl+Alt+Shift+F5"},
    };
    for (const auto &[chord, text] : names) EXPECT_EQ(chord.displayText(), QString::fromUtf8(text));
    EXPECT_EQ((C{111, 0}.keyEquivalent()), QString(QChar(0xF70F)));
    EXPECT_EQ((C{40, 0}.keyEquivalent()), QStringLiteral("k"));
}

TEST(ShortcutModel, SupportedAdmissibleAndReservedChords) {
    struct Case {
        ShortcutChord chord;
        AppShortcut action;
        bool supported, admissible, reserved;
    };
    const Case cases[] = {
        {{49, C::command}, AppShortcut::capture, false, true, false},           // space
        {{36, 0}, AppShortcut::textTool, false, true, false},                   // return
        {{123, C::control}, AppShortcut::capture, false, true, false},          // arrow
        {{40, C::control | 0x10000}, AppShortcut::capture, false, true, false}, // caps lock flag
        {{96, 0}, AppShortcut::capture, true, true, false},                     // F5 alone, global
        {{40, C::shift}, AppShortcut::quickSearch, true, false, false},         // shift+K, global
        {{40, 0}, AppShortcut::textTool, true, true, false},                    // K alone, capture
        {{0, C::shift | C::command}, AppShortcut::textTool, true, true, true},  // shift+cmd+A
        {{29, C::command}, AppShortcut::capture, true, true, true},             // cmd+0
        {{29, C::command}, AppShortcut::pinSize, true, true, false},            // its own default
        {{29, C::command | C::shift}, AppShortcut::pinSize, true, true, true},
        {{23, C::control | C::command}, AppShortcut::capture, true, true, false}, // ctrl+cmd+5
        {{23, C::shift | C::command}, AppShortcut::capture, true, true, true},    // shift+cmd+5
        {{12, C::control | C::command}, AppShortcut::capture, true, true, true},  // ctrl+cmd+Q global
        {{12, C::control | C::command}, AppShortcut::textTool, true, true, false},
        {{12, C::control | C::command}, AppShortcut::pinLock, true, true, false},
        {{23, 0}, AppShortcut::pinLock, true, true, true},   // digit alone, pin
        {{23, 0}, AppShortcut::textTool, true, true, false}, // digit alone, capture
        {{23, C::control}, AppShortcut::pinLock, true, true, false},
        {{43, C::control}, AppShortcut::textTool, true, true, true},            // comma in capture
        {{1, C::command | C::option}, AppShortcut::textTool, true, true, true}, // cmd+S in capture
        {{8, C::command | C::option}, AppShortcut::pinLock, true, true, true},  // cmd+C in pin
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1/%2 %3")
                         .arg(c.chord.keyCode)
                         .arg(c.chord.modifiers, 0, 16)
                         .arg(rawValue(c.action))
                         .toStdString());
        EXPECT_EQ(c.chord.isSupported(), c.supported);
        EXPECT_EQ(ShortcutRules::isAdmissible(c.chord, c.action), c.admissible);
        EXPECT_EQ(ShortcutRules::isReserved(c.chord, c.action, QStringLiteral("function")), c.reserved);
    }
    EXPECT_FALSE(ShortcutRules::pairs(AppShortcut::textTool, AppShortcut::pinLock));
    EXPECT_TRUE(ShortcutRules::pairs(AppShortcut::capture, AppShortcut::pinLock));
    EXPECT_TRUE(ShortcutRules::pairs(AppShortcut::textTool, AppShortcut::pixelColor));
}

TEST(ShortcutModel, PresetsAndRawValues) {
    EXPECT_EQ(allAppShortcuts().size(), 22u);
    EXPECT_EQ(defaultChord(AppShortcut::capture, QStringLiteral("function")), (C{122, 0}));
    EXPECT_EQ(defaultChord(AppShortcut::capture, QStringLiteral("modified")), (C{18, kCtrlOpt}));
    EXPECT_EQ(defaultChord(AppShortcut::capture, QStringLiteral("Modified")), (C{122, 0}));
    for (AppShortcut a : allAppShortcuts()) {
        EXPECT_EQ(appShortcutFromRawValue(rawValue(a)), a);
        // Both presets are acceptable configurations.
    }
    EXPECT_FALSE(appShortcutFromRawValue(QStringLiteral("Capture")).has_value());
    for (const char *preset : {"function", "modified"}) {
        ShortcutConfiguration c;
        c.preset = QString::fromLatin1(preset);
        EXPECT_FALSE(c.validationMessage().has_value()) << preset;
    }
}

TEST(ShortcutModel, CommandLineFlagsNameEachGlobalActionOnce) {
    QSet<QString> seen;
    for (AppShortcut a : allAppShortcuts()) {
        const QString flag = commandLineFlag(a);
        if (scope(a) != ShortcutScope::global) {
            EXPECT_TRUE(flag.isEmpty()) << qPrintable(rawValue(a));
            continue;
        }
        ASSERT_TRUE(flag.startsWith(QLatin1String("--"))) << qPrintable(rawValue(a));
        EXPECT_FALSE(seen.contains(flag)) << qPrintable(flag);
        seen.insert(flag);
        EXPECT_EQ(appShortcutFromCommandLineFlag(flag), a);
    }
    EXPECT_EQ(commandLineFlag(AppShortcut::ocr), QStringLiteral("--capture-ocr"));
    EXPECT_EQ(commandLineFlag(AppShortcut::quickSearch), QStringLiteral("--quick-search"));
    for (const char *other : {"", "--", "capture", "--Capture", "--settings", "--pdf-worker"})
        EXPECT_FALSE(appShortcutFromCommandLineFlag(QString::fromLatin1(other)).has_value()) << other;
}

TEST(ShortcutStore, LoadingFallsBackOnBadStoredData) {
    struct Case {
        const char *name;
        std::optional<QByteArray> json;
        std::optional<QString> presetKey;
        QString expectedPreset;
        std::optional<ShortcutChord> expectedCapture;
    };
    const Case cases[] = {
        {"empty", std::nullopt, std::nullopt, QStringLiteral("function"), C{122, 0}},
        {"modified-key", std::nullopt, QStringLiteral("modified"), QStringLiteral("modified"), C{18, kCtrlOpt}},
        {"not-json", QByteArray("{not json"), QStringLiteral("modified"), QStringLiteral("modified"), C{18, kCtrlOpt}},
        {"missing-overrides", QByteArray(R"({"preset":"function"})"), std::nullopt, QStringLiteral("function"),
         C{122, 0}},
        {"key-out-of-range",
         QByteArray(R"({"preset":"function","overrides":{"capture":{"chord":{"keyCode":70000,"modifiers":0}}}})"),
         std::nullopt, QStringLiteral("function"), C{122, 0}},
        {"negative-modifiers",
         QByteArray(R"({"preset":"function","overrides":{"capture":{"chord":{"keyCode":96,"modifiers":-1}}}})"),
         std::nullopt, QStringLiteral("function"), C{122, 0}},
        {"odd-preset", QByteArray(R"({"preset":"fancy","overrides":{}})"), QStringLiteral("modified"),
         QStringLiteral("modified"), C{18, kCtrlOpt}},
        {"duplicate",
         QByteArray(R"({"preset":"modified","overrides":{"capture":{"chord":{"keyCode":19,"modifiers":786432}}}})"),
         QStringLiteral("modified"), QStringLiteral("modified"), C{18, kCtrlOpt}},
        {"valid",
         QByteArray(
             R"({"preset":"function","overrides":{"capture":{"chord":{"keyCode":96,"modifiers":0}},"pinLock":{},"future":{"chord":null}}})"),
         std::nullopt, QStringLiteral("function"), C{96, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        platform::UserDefaults defaults(freshDefaultsPath(c.name));
        if (c.json) defaults.setData(platform::Settings::shortcuts.key(), *c.json);
        if (c.presetKey) defaults.setString(platform::Settings::shortcutPreset.key(), *c.presetKey);
        ShortcutStore store(defaults);
        EXPECT_EQ(store.configuration().preset, c.expectedPreset);
        EXPECT_EQ(store.configuration().chord(AppShortcut::capture), c.expectedCapture);
        // Nothing stored is removed by a failed load.
        if (c.json) {
            EXPECT_TRUE(defaults.dataValue(platform::Settings::shortcuts.key()).has_value());
        }
    }
    platform::UserDefaults defaults(freshDefaultsPath("valid"));
    ShortcutStore store(defaults);
    EXPECT_FALSE(store.configuration().chord(AppShortcut::pinLock).has_value());
    EXPECT_TRUE(store.configuration().overrides.contains(QStringLiteral("future")));
}

TEST(ShortcutStore, MigrationRemovesNewActionsThatWouldCollide) {
    platform::UserDefaults defaults(freshDefaultsPath("migration"));
    const QByteArray stored =
        R"({"preset":"function","overrides":{"gallery":{"chord":{"keyCode":40,"modifiers":786432}}}})";
    defaults.setData(platform::Settings::shortcuts.key(), stored);
    ShortcutStore store(defaults);
    EXPECT_FALSE(store.configuration().chord(AppShortcut::quickSearch).has_value());
    EXPECT_EQ(store.configuration().chord(AppShortcut::gallery), (C{40, kCtrlOpt}));
    const auto written = defaults.dataValue(platform::Settings::shortcuts.key());
    ASSERT_TRUE(written.has_value());
    EXPECT_NE(*written, stored);
    EXPECT_TRUE(ShortcutConfiguration::fromJson(*written).overrides.contains(QStringLiteral("quickSearch")));
}

TEST(ShortcutStore, SaveValidatesInstallsStoresAndAnnounces) {
    platform::UserDefaults defaults(freshDefaultsPath("save"));
    ShortcutStore store(defaults);
    int posts = 0;
    auto &center = core::NotificationCenter::defaultCenter();
    core::ObserverToken token(center, center.addObserver(AppNotification::shortcutsChanged(),
                                                         [&](const QString &, const QVariantMap &) { ++posts; }));
    std::optional<AppShortcut> refuse;
    int installs = 0;
    store.setInstallGlobals([&](const QMap<AppShortcut, ShortcutChord> &globals) {
        ++installs;
        EXPECT_EQ(globals.size(), 11);
        return refuse;
    });

    ShortcutConfiguration moved = store.configuration();
    moved.overrides.insert(QStringLiteral("ocr"), ShortcutOverride{C{31, C::control | C::shift}});
    EXPECT_FALSE(store.save(moved).has_value());
    EXPECT_FALSE(store.save(moved).has_value()); // the same again stores and posts again
    EXPECT_EQ(posts, 2);
    EXPECT_EQ(defaults.stringValue(platform::Settings::shortcutPreset.key()), QStringLiteral("function"));
    EXPECT_EQ(ShortcutConfiguration::fromJson(*defaults.dataValue(platform::Settings::shortcuts.key())), moved);

    ShortcutConfiguration duplicate = moved;
    duplicate.overrides.insert(QStringLiteral("capture"),
                               ShortcutOverride{C{46, 0}}); // M: pinCollapse's chord... not global-admissible
    EXPECT_EQ(store.save(duplicate), L10n::settings(SettingsUIKey::shortcuts_invalid));
    duplicate.overrides.insert(QStringLiteral("capture"), ShortcutOverride{C{120, 0}}); // F2 = gallery
    EXPECT_EQ(store.save(duplicate),
              L10n::settings(SettingsUIKey::shortcuts_duplicate,
                             {title(AppShortcut::capture) + QStringLiteral(" / ") + title(AppShortcut::gallery)}));
    ShortcutConfiguration reserved = moved;
    reserved.overrides.insert(QStringLiteral("textTool"), ShortcutOverride{C{1, C::command | C::shift}});
    EXPECT_EQ(store.save(reserved), L10n::settings(SettingsUIKey::shortcuts_reserved));

    const int installsBefore = installs;
    refuse = AppShortcut::ocr;
    ShortcutConfiguration other = moved;
    other.overrides.insert(QStringLiteral("ocr"), ShortcutOverride{C{31, C::control | C::option}});
    EXPECT_EQ(store.save(other), L10n::settings(SettingsUIKey::shortcuts_unavailable, {title(AppShortcut::ocr)}));
    EXPECT_EQ(installs, installsBefore + 1);
    EXPECT_EQ(store.configuration(), moved);
    EXPECT_EQ(posts, 2);
}

TEST(ShortcutStore, KeyMatchingByScope) {
    platform::UserDefaults defaults(freshDefaultsPath("matching"));
    ShortcutStore store(defaults);
    EXPECT_EQ(store.action(15, 0, true, false, ShortcutScope::capture), AppShortcut::captureRecord);
    EXPECT_FALSE(store.action(15, C::shift, true, false, ShortcutScope::capture).has_value());
    EXPECT_EQ(store.action(15, 0x10000 /* caps lock */, true, false, ShortcutScope::capture),
              AppShortcut::captureRecord);
    EXPECT_FALSE(store.action(15, 0, true, true, ShortcutScope::capture).has_value());   // repeat
    EXPECT_FALSE(store.action(15, 0, false, false, ShortcutScope::capture).has_value()); // key up
    EXPECT_EQ(store.action(37, 0, true, false, ShortcutScope::pin), AppShortcut::pinLock);
    EXPECT_FALSE(store.action(37, 0, true, false, ShortcutScope::capture).has_value());
    // A Qt key event: X11 keycode 27 is R; Ctrl is command, Super is control.
    QKeyEvent r(QEvent::KeyPress, Qt::Key_R, Qt::MetaModifier, 27, 0, 0);
    EXPECT_EQ(store.action(&r, ShortcutScope::capture), AppShortcut::captureOCR);
    store.setRecording(true);
    EXPECT_FALSE(store.action(15, 0, true, false, ShortcutScope::capture).has_value());
    store.setRecording(false);
}

#include "appearance/app_appearance.h"
#include "shortcuts/shortcut_settings_view.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QClipboard>
#include <QPushButton>

#include <cstdlib>

TEST(ShortcutSettings, RecorderSheetChecksChordsAndSwitchesRecording) {
    platform::UserDefaults defaults(freshDefaultsPath("sheet"));
    ShortcutStore store(defaults);
    ShortcutSettingsView page(store, {}, {});
    ShortcutRecorderSheet *sheet = page.edit(AppShortcut::ocr);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(store.recording());
    sheet->receive(49, 0); // space
    EXPECT_EQ(sheet->error(), L10n::settings(SettingsUIKey::shortcuts_invalid));
    EXPECT_FALSE(sheet->chord().has_value());
    sheet->receive(1, C::shift | C::command); // shift+command+S
    EXPECT_EQ(sheet->error(), L10n::settings(SettingsUIKey::shortcuts_reserved));
    sheet->receive(120, 0); // F2 belongs to the gallery
    EXPECT_TRUE(sheet->error()->contains(title(AppShortcut::gallery)));
    sheet->receive(31, C::control | C::shift);
    EXPECT_FALSE(sheet->error().has_value());
    sheet->save();
    EXPECT_EQ(store.configuration().chord(AppShortcut::ocr), (C{31, C::control | C::shift}));
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(store.recording());

    page.clearChord(AppShortcut::pinLock);
    EXPECT_FALSE(store.configuration().chord(AppShortcut::pinLock).has_value());
    page.restoreDefault(AppShortcut::pinLock);
    EXPECT_EQ(store.configuration().chord(AppShortcut::pinLock), (C{37, 0}));
    page.choosePreset(QStringLiteral("modified"));
    EXPECT_EQ(store.configuration().preset, QStringLiteral("modified"));
    page.restoreAllDefaults();
    EXPECT_TRUE(store.configuration().overrides.isEmpty());
    EXPECT_FALSE(page.error().has_value());
}

// The hints under the shortcut list follow the appearance: light ink on the
// dark palette, dark ink on the light one.
TEST(ShortcutSettings, HintsFollowTheAppearance) {
    platform::UserDefaults defaults(freshDefaultsPath("hints"));
    ShortcutStore store(defaults);
    applyApplicationAppearance(std::nullopt);
    ShortcutSettingsView page(store, {}, {});
    const QList<QLabel *> hints = page.findChildren<QLabel *>(QStringLiteral("Tessaron.ShortcutHint"));
    ASSERT_FALSE(hints.isEmpty());
    for (const auto appearance :
         {std::optional(AppAppearance::Appearance::dark), std::optional<AppAppearance::Appearance>()}) {
        applyApplicationAppearance(appearance);
        const QColor window = QApplication::palette().color(QPalette::Window);
        for (QLabel *label : hints) {
            const QColor ink = label->palette().color(QPalette::WindowText);
            EXPECT_GT(std::abs(ink.lightness() - window.lightness()), 100) << label->text().toStdString();
        }
    }
}

// In a Wayland session the page lists, for each global action, the command to
// bind in the desktop's keyboard settings, and copies it; elsewhere it does not.
TEST(ShortcutSettings, DesktopCommandsAreListedOnlyWhereTheDesktopKeepsTheKeys) {
    platform::UserDefaults defaults(freshDefaultsPath("commands"));
    ShortcutStore store(defaults);
    for (const bool wayland : {false, true}) {
        ShortcutSettingsView page(store, {}, {}, wayland);
        int listed = 0;
        for (AppShortcut a : allAppShortcuts()) {
            auto *command = page.findChild<QLabel *>(QStringLiteral("shortcuts.command.") + rawValue(a));
            auto *copy = page.findChild<QPushButton *>(QStringLiteral("shortcuts.copyCommand.") + rawValue(a));
            // There a global action's own chord does nothing: none is offered.
            auto *chord = page.findChild<QPushButton *>(QStringLiteral("shortcuts.edit.") + rawValue(a));
            EXPECT_EQ(chord == nullptr, wayland && scope(a) == ShortcutScope::global) << qPrintable(rawValue(a));
            if (!wayland || scope(a) != ShortcutScope::global) {
                EXPECT_EQ(command, nullptr) << qPrintable(rawValue(a));
                continue;
            }
            ASSERT_NE(command, nullptr) << qPrintable(rawValue(a));
            ASSERT_NE(copy, nullptr);
            const QString expected = QCoreApplication::applicationFilePath() + QLatin1Char(' ') + commandLineFlag(a);
            EXPECT_EQ(command->accessibleName(), expected);
            copy->click();
            EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
            ++listed;
        }
        EXPECT_EQ(listed, wayland ? 11 : 0);
    }
    // Each command shows whole on a narrow page, however long the program's path.
    {
        ShortcutSettingsView page(store, {}, {}, true);
        page.resize(560, 2400);
        page.show();
        QCoreApplication::processEvents();
        const QList<QLabel *> commands =
            page.findChildren<QLabel *>(QRegularExpression(QStringLiteral("^shortcuts\\.command\\.")));
        ASSERT_EQ(commands.size(), 11);
        // What works in this session comes first: the commands, above every chord.
        auto *first = page.findChild<QWidget *>(QStringLiteral("shortcuts.desktopCommands"));
        ASSERT_NE(first, nullptr);
        for (QPushButton *chord :
             page.findChildren<QPushButton *>(QRegularExpression(QStringLiteral("^shortcuts\\.edit\\."))))
            EXPECT_LT(first->mapTo(&page, QPoint(0, 0)).y(), chord->mapTo(&page, QPoint(0, 0)).y())
                << qPrintable(chord->objectName());
        bool hintSaysIt = false;
        for (QLabel *label : page.findChildren<QLabel *>())
            hintSaysIt = hintSaysIt || label->text() == L10n::settings(SettingsUIKey::shortcuts_scopeHintCommands);
        EXPECT_TRUE(hintSaysIt);
        for (QLabel *command : commands) {
            const QRect needed = command->fontMetrics().boundingRect(QRect(0, 0, command->width(), 10000),
                                                                     Qt::TextWordWrap, command->text());
            EXPECT_LE(needed.width(), command->width()) << qPrintable(command->accessibleName());
            EXPECT_LE(needed.height(), command->height()) << qPrintable(command->accessibleName());
            EXPECT_GE(command->mapTo(&page, QPoint(command->width(), 0)).x(), 0);
            EXPECT_LE(command->mapTo(&page, QPoint(command->width(), 0)).x(), page.width());
        }
    }
    // An action this build cannot run gets no command to bind.
    {
        ShortcutSettingsView page(
            store, [](AppShortcut a) { return a != AppShortcut::record; }, {}, true);
        EXPECT_EQ(page.findChild<QLabel *>(QStringLiteral("shortcuts.command.record")), nullptr);
        EXPECT_NE(page.findChild<QLabel *>(QStringLiteral("shortcuts.command.capture")), nullptr);
    }
}

// Where the desktop's shortcut portal holds the global actions, the page shows
// what the desktop bound (its own words for each key, or that it bound none)
// instead of the commands, and follows the desktop's changes while open.
TEST(ShortcutSettings, TriggersTheDesktopBoundReplaceTheCommands) {
    platform::UserDefaults defaults(freshDefaultsPath("bound"));
    ShortcutStore store(defaults);
    std::optional<std::vector<ShortcutSettingsView::DesktopBinding>> bindings =
        std::vector<ShortcutSettingsView::DesktopBinding>{{AppShortcut::capture, QStringLiteral("Ctrl+Alt+C")},
                                                          {AppShortcut::ocr, QString()}};
    {
        ShortcutSettingsView page(
            store, {}, [&bindings] { return bindings; }, true);
        EXPECT_EQ(page.findChild<QWidget *>(QStringLiteral("shortcuts.desktopCommands")), nullptr);
        EXPECT_EQ(page.findChild<QLabel *>(QStringLiteral("shortcuts.command.capture")), nullptr);
        ASSERT_NE(page.findChild<QWidget *>(QStringLiteral("shortcuts.desktopBound")), nullptr);
        auto *capture = page.findChild<QLabel *>(QStringLiteral("shortcuts.bound.capture"));
        auto *ocr = page.findChild<QLabel *>(QStringLiteral("shortcuts.bound.ocr"));
        ASSERT_NE(capture, nullptr);
        ASSERT_NE(ocr, nullptr);
        EXPECT_EQ(capture->text(), QStringLiteral("Ctrl+Alt+C"));
        EXPECT_EQ(ocr->text(), L10n::settings(SettingsUIKey::shortcuts_desktopNotBound));

        // The desktop's session ends (or changes a key): the open page shows it.
        bindings.reset();
        core::NotificationCenter::defaultCenter().post(ShortcutSettingsView::desktopBindingsChanged());
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return page.findChild<QLabel *>(QStringLiteral("shortcuts.command.capture")) != nullptr &&
                       page.findChild<QLabel *>(QStringLiteral("shortcuts.bound.capture")) == nullptr;
            },
            5000));
    }
}
