#include "settings/capture_permissions.h"
#include "tasks/task_log.h"

#include "ai/ai_key_store.h"

#include "platform/settings_schema.h"
#include "settings/onboarding/first_run_practice_controller.h"
#include "settings/onboarding/first_run_practice_demo.h"
#include "settings/onboarding/first_run_practice_model.h"
#include "settings/onboarding/onboarding_window.h"
#include "settings/updates/active_work.h"

#include "analytics/analytics_client.h"
#include "cards/capture_card_controller.h"
#include "cards/document/capture_card_document.h"
#include "analytics/analytics_event.h"
#include "analytics/analytics_runtime_configuration.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/background_budget.h"
#include "ocr/engines/ocr_line.h"
#include "ocr/engines/runtime_preferences.h"
#include "platform/power_profiles.h"
#include "platform/user_defaults.h"
#include "tests/support/test_environment.h"
#include "tests/support/stand_in_portal.h"
#include "platform/portal_screen_source.h"
#include "controls/accessibility_recovery_view.h"
#include "shortcuts/app_shortcut.h"
#include "appearance/shared_view_styles.h"
#include "shortcuts/shortcut_store.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDialog>
#include <QScreen>
#include <QScrollArea>
#include <QComboBox>
#include <QDir>
#include <QPromise>
#include <QLabel>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

// Runtime preferences of the test's own over `defaults`: a budget never
// constrained, no power profile.
struct TestRuntime {
    explicit TestRuntime(platform::UserDefaults &defaults) : preferences(defaults, budget, profiles) {}
    BackgroundBudget budget{[] { return false; }};
    platform::PowerProfiles profiles{QDBusConnection(QStringLiteral("no bus"))};
    RuntimePreferences preferences;
};

bool waitFor(const std::function<bool()> &condition) {
    QDeadlineTimer deadline(30000);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A recogniser whose answers the test hands out one by one.
struct ScriptedRecognizer {
    std::vector<std::shared_ptr<QPromise<QString>>> pending;
    FirstRunPracticeModel::Recognize function() {
        return [this](const QImage &) {
            auto promise = std::make_shared<QPromise<QString>>();
            promise->start();
            pending.push_back(promise);
            return promise->future();
        };
    }
    void answer(size_t index, const QString &text) {
        pending[index]->addResult(text);
        pending[index]->finish();
    }
};

QImage sampleImage() {
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

} // namespace

TEST(WalkthroughPlayback, ClockScenesAndControls) {
    FirstRunWalkthroughPlayback p;
    EXPECT_EQ(p.scene(), 0);
    p.advance(4.5);
    EXPECT_EQ(p.scene(), 1);
    EXPECT_DOUBLE_EQ(p.progress(0), 1.0);
    EXPECT_DOUBLE_EQ(p.progress(1), 0.125);
    EXPECT_DOUBLE_EQ(p.progress(2), 0.0);
    for (double bad : {-1.0, 0.0, std::numeric_limits<double>::infinity(), std::nan("")}) p.advance(bad);
    EXPECT_DOUBLE_EQ(p.position, 4.5);
    p.advance(100); // a late tick advances by the whole delay, capped at the end
    EXPECT_DOUBLE_EQ(p.position, 20);
    EXPECT_EQ(p.scene(), 4);
    EXPECT_FALSE(p.isPlaying);
    p.primary(false); // paused at the end: starts over
    EXPECT_DOUBLE_EQ(p.position, 0);
    EXPECT_TRUE(p.isPlaying);
    p.select(9);
    EXPECT_DOUBLE_EQ(p.position, 16);
    EXPECT_FALSE(p.isPlaying);
    p.primary(true); // reduced motion steps and wraps
    EXPECT_DOUBLE_EQ(p.position, 0);
    p.primary(true);
    EXPECT_DOUBLE_EQ(p.position, 4);
    p.replay(true);
    EXPECT_FALSE(p.isPlaying);
    p.advance(3);
    EXPECT_DOUBLE_EQ(p.position, 0);
}

TEST(PracticeProgress, StoredStatusAndTransitions) {
    QTemporaryDir temp(tessaron::testing::testHome() + "/progress-XXXXXX");
    platform::UserDefaults defaults(temp.filePath("defaults.json"));
    const struct {
        const char *stored;
        FirstRunPracticeProgress::Status read, afterOffer;
    } cases[] = {
        {nullptr, FirstRunPracticeProgress::Status::unoffered, FirstRunPracticeProgress::Status::available},
        {"dismissed", FirstRunPracticeProgress::Status::dismissed, FirstRunPracticeProgress::Status::dismissed},
        {"Completed", FirstRunPracticeProgress::Status::unoffered, FirstRunPracticeProgress::Status::available},
        {"completed", FirstRunPracticeProgress::Status::completed, FirstRunPracticeProgress::Status::completed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "absent");
        if (c.stored)
            defaults.setString(platform::Settings::practiceStatus.key(), QString::fromLatin1(c.stored));
        else
            defaults.remove(platform::Settings::practiceStatus.key());
        FirstRunPracticeProgress progress(defaults);
        EXPECT_EQ(progress.status(), c.read);
        progress.offer();
        EXPECT_EQ(progress.status(), c.afterOffer);
        progress.complete(false);
        EXPECT_EQ(progress.status(), c.afterOffer);
        EXPECT_EQ(FirstRunPracticeProgress(defaults).status(), c.afterOffer);
    }
    FirstRunPracticeProgress progress(defaults);
    progress.complete(true);
    EXPECT_EQ(defaults.stringValue(platform::Settings::practiceStatus.key()), QStringLiteral("completed"));
}

TEST(PracticeModel, RecognitionCopyAndSaveFollowTheCurrentCapture) {
    ScriptedRecognizer recognizer;
    std::vector<std::pair<QUuid, QString>> saved;
    FirstRunPracticeModel model(recognizer.function(), [&](const QUuid &id, const QString &markdown) {
        saved.emplace_back(id, markdown);
        return QtFuture::makeReadyFuture(std::optional<QString>(QStringLiteral("NOTE-1")));
    });

    model.accept(sampleImage(), true);
    EXPECT_EQ(model.step(), FirstRunPracticeModel::Step::extract);
    EXPECT_TRUE(model.recognizing());
    // A new capture supersedes the first recognition: its late answer is dropped.
    model.accept(sampleImage(), true);
    recognizer.answer(0, "stale text");
    recognizer.answer(1, "  Capture Ideas as You Read\n");
    ASSERT_TRUE(waitFor([&] { return !model.recognizing(); }));
    EXPECT_EQ(model.text(), "  Capture Ideas as You Read\n");
    EXPECT_TRUE(model.recognized());

    model.copyText();
    EXPECT_TRUE(model.copied());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), model.text());
    model.setText("edited");
    EXPECT_FALSE(model.copied());

    // Blank text fails with the no-text error and keeps what was there.
    model.startRecognition();
    recognizer.answer(2, " \n ");
    ASSERT_TRUE(waitFor([&] { return !model.recognizing(); }));
    EXPECT_EQ(model.message(), L10n::describe(OcrError(OcrError::noText)));
    EXPECT_EQ(model.text(), "edited");

    model.saveNote();
    ASSERT_TRUE(waitFor([&] { return model.step() == FirstRunPracticeModel::Step::done; }));
    EXPECT_EQ(model.savedNoteID(), QStringLiteral("NOTE-1"));
    model.saveNote(); // unchanged text goes to the same import
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].first, saved[1].first);
    EXPECT_EQ(saved[0].second, "edited");

    // A practice without a note writer offers no save.
    FirstRunPracticeModel bare(recognizer.function(), {});
    EXPECT_FALSE(bare.canSave());
}

TEST(Onboarding, FirstRunLeadsThroughSetupAndWalkthroughIntoThePractice) {
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    defaults.remove(QStringLiteral("tessaron.onboarding.version"));
    defaults.remove(QStringLiteral("corvane.welcomeShown"));
    defaults.remove(platform::Settings::practiceStatus.key());
    QTemporaryDir taskFolder;
    ExperienceTasks tasks(taskFolder.filePath(QStringLiteral("tasks.json")));
    // Until onboarding is done once, nothing may interrupt it.
    EXPECT_TRUE(hasActiveWork(defaults, tasks, {}));
    EXPECT_TRUE(OnboardingWindowController::shouldOpenAtLaunch(defaults));

    int homes = 0;
    FirstRunServices services;
    services.openWorkspaceHome = [&] { ++homes; };
    CaptureCardController cards({}, {});
    FirstRunPracticeProgress progress(defaults);
    ShortcutStore shortcuts(defaults);
    FirstRunPracticeController practice(services, cards, progress, shortcuts, tessaron::testing::testOcr());
    std::vector<AnalyticsAction> events;
    const auto recorder = OnboardingWindowController::eventRecorder();
    OnboardingWindowController::eventRecorder() = [&](AnalyticsAction action) { events.push_back(action); };
    CapturePermissions::Snapshot reading{false, false};
    CapturePermissions permissions([&] { return reading; });
    TestRuntime runtime(defaults);
    OnboardingWindowController onboarding(defaults, practice, permissions, runtime.preferences,
                                          std::make_shared<InMemoryAIKeyStore>());
    onboarding.show();
    ASSERT_TRUE(onboarding.isVisible());
    EXPECT_TRUE(onboarding.launchPractice());
    // The first run offers the practice in the progress it was handed, and keeps it.
    EXPECT_EQ(progress.status(), FirstRunPracticeProgress::Status::available);
    EXPECT_EQ(FirstRunPracticeProgress(defaults).status(), FirstRunPracticeProgress::Status::available);
    EXPECT_FALSE(defaults.contains(QStringLiteral("tessaron.onboarding.version")));
    ASSERT_NE(onboarding.window()->findChild<QPushButton *>("journey.begin"), nullptr);

    onboarding.showSetup();
    QCoreApplication::processEvents();
    // A permission not granted offers its grant button in place of the ready
    // label, and the open step follows the permissions it was handed.
    for (const CapturePermissions::Snapshot state :
         {CapturePermissions::Snapshot{false, false}, CapturePermissions::Snapshot{true, false},
          CapturePermissions::Snapshot{false, true}, CapturePermissions::Snapshot{true, true}}) {
        reading = state;
        permissions.refresh();
        QCoreApplication::processEvents();
        for (const auto &[name, granted] : {std::pair{"onboarding.grant.screen", state.screenRecording},
                                            std::pair{"onboarding.grant.accessibility", state.accessibility}}) {
            QPushButton *grant = onboarding.window()->findChild<QPushButton *>(name);
            ASSERT_NE(grant, nullptr) << name;
            EXPECT_EQ(grant->isVisible(), !granted) << name << " screen " << state.screenRecording;
        }
    }
    reading = {};
    permissions.refresh();
    // Asking for accessibility goes to the permissions handed in; a desktop
    // that switches it on shows it ready.
    reading.accessibility = true;
    onboarding.window()->findChild<QPushButton *>("onboarding.grant.accessibility")->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(onboarding.window()->findChild<QPushButton *>("onboarding.grant.accessibility")->isVisible());
    // Without a statistics service there is nothing to choose: no statistics
    // step is offered, only the login item as the last step, and no paragraph
    // says that statistics are collected.
    if (!appAnalytics().configured()) {
        QCheckBox *participate = onboarding.window()->findChild<QCheckBox *>("onboarding.analytics.participate");
        EXPECT_TRUE(!participate || participate->isHidden());
        EXPECT_FALSE(participate && participate->isChecked());
        EXPECT_EQ(onboarding.window()->findChild<QLabel *>("onboarding.analytics.unconfigured"), nullptr);
        bool loginStep = false;
        for (QLabel *label : onboarding.window()->findChildren<QLabel *>()) {
            EXPECT_NE(label->text(), L10n::settings(SettingsUIKey::analytics_consentDetail));
            EXPECT_NE(label->text(), L10n::settings(SettingsUIKey::analytics_title));
            EXPECT_NE(label->text(), L10n::settings(SettingsUIKey::analytics_unconfigured));
            loginStep |= label->text() == L10n::settings(SettingsUIKey::experience_login);
        }
        EXPECT_TRUE(loginStep);
    }
    // Through the three steps with the main button; finishing the first run's setup is recorded.
    for (int step = 0; step < 3; ++step) {
        QPushButton *main = onboarding.window()->findChild<QPushButton *>("onboarding.main");
        ASSERT_NE(main, nullptr);
        main->click();
    }
    EXPECT_EQ(events, std::vector<AnalyticsAction>{AnalyticsAction::onboardingComplete});
    QCoreApplication::processEvents(); // the walkthrough page comes on screen
    EXPECT_EQ(defaults.integerValue(QStringLiteral("tessaron.onboarding.version")), 1);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("corvane.welcomeShown")), true);
    EXPECT_TRUE(onboarding.isVisible()); // the walkthrough follows on the first run
    // Its first scene names the capture shortcut and follows a change to it.
    QLabel *keys = onboarding.window()->findChild<QLabel *>("journey.shortcut");
    ASSERT_NE(keys, nullptr);
    const ShortcutConfiguration saved = shortcuts.configuration();
    EXPECT_EQ(keys->text(), defaultChord(AppShortcut::capture, saved.preset).displayText());
    ShortcutConfiguration removed = saved;
    removed.overrides.insert(rawValue(AppShortcut::capture), ShortcutOverride{});
    EXPECT_FALSE(shortcuts.save(removed).has_value());
    EXPECT_EQ(keys->text(), L10n::settings(SettingsUIKey::shortcuts_disabled));
    shortcuts.save(saved);
    EXPECT_EQ(homes, 0);
    EXPECT_FALSE(OnboardingWindowController::shouldOpenAtLaunch(defaults));

    // Leaving the walkthrough before its end records it as skipped, once.
    onboarding.startPractice();
    QCoreApplication::processEvents();
    EXPECT_EQ(events,
              (std::vector<AnalyticsAction>{AnalyticsAction::onboardingComplete, AnalyticsAction::walkthroughSkipped}));
    EXPECT_EQ(onboarding.window(), nullptr);
    ASSERT_NE(practice.window(), nullptr);
    EXPECT_TRUE(practice.isActive());
    EXPECT_EQ(practice.model()->step(), FirstRunPracticeModel::Step::capture);

    // Closing an unfinished practice only hides it; the same model comes back.
    FirstRunPracticeModel *model = practice.model();
    practice.close(true);
    EXPECT_EQ(homes, 1);
    EXPECT_FALSE(practice.window()->isVisible());
    practice.show();
    EXPECT_EQ(practice.model(), model);
    // Finished: torn down.
    model->setStep(FirstRunPracticeModel::Step::done);
    practice.close(false);
    EXPECT_EQ(practice.model(), nullptr);
    EXPECT_FALSE(practice.isActive());

    // A reopened onboarding starts at the setup and ends without a walkthrough.
    onboarding.show();
    EXPECT_FALSE(onboarding.launchPractice());
    onboarding.complete(true);
    EXPECT_FALSE(onboarding.isVisible());
    EXPECT_EQ(homes, 2);
    EXPECT_EQ(events.size(), 2u); // no second completion outside the first run
    QCoreApplication::processEvents();
    EXPECT_FALSE(hasActiveWork(defaults, tasks, {}));
    // Then only what runs: here a running entry of the log it is handed.
    const QUuid running = tasks.begin(QStringLiteral("ocr"));
    EXPECT_TRUE(hasActiveWork(defaults, tasks, {}));
    tasks.finish(running);
    EXPECT_FALSE(hasActiveWork(defaults, tasks, {}));
    EXPECT_FALSE(practice.isActive());
    OnboardingWindowController::eventRecorder() = recorder;
}

// A Wayland desktop that gives no application other windows' selections
// (GNOME's): the first start says the selection assistant cannot run there
// and why, and asks for no accessibility, which would not help.
TEST(Onboarding, ADesktopWithoutSelectionsIsToldSoInsteadOfAskedForAccessibility) {
    const QByteArray session = qgetenv("XDG_SESSION_TYPE");
    qputenv("XDG_SESSION_TYPE", "wayland");
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    FirstRunServices services;
    CaptureCardController cards({}, {});
    FirstRunPracticeProgress progress(defaults);
    ShortcutStore shortcuts(defaults);
    FirstRunPracticeController practice(services, cards, progress, shortcuts, tessaron::testing::testOcr());
    CapturePermissions permissions([] { return CapturePermissions::Snapshot{true, false}; });
    TestRuntime runtime(defaults);
    OnboardingWindowController onboarding(defaults, practice, permissions, runtime.preferences,
                                          std::make_shared<InMemoryAIKeyStore>());
    onboarding.showSetup();
    QCoreApplication::processEvents();
    QStringList texts;
    for (QLabel *label : onboarding.window()->findChildren<QLabel *>())
        if (label->isVisible()) texts << label->text();
    EXPECT_TRUE(texts.contains(L10n::settings(SettingsUIKey::selection_unavailable))) << texts.join('|').toStdString();
    EXPECT_FALSE(texts.contains(L10n::settings(SettingsUIKey::onboarding_accessibilityDetail)));
    QPushButton *grant = onboarding.window()->findChild<QPushButton *>("onboarding.grant.accessibility");
    ASSERT_NE(grant, nullptr);
    EXPECT_FALSE(grant->isVisible());
    QWidget *recovery = onboarding.window()->findChild<QWidget *>("permissions.accessibility.recovery");
    ASSERT_NE(recovery, nullptr);
    EXPECT_FALSE(recovery->isVisible());
    onboarding.window()->close();
    if (session.isNull())
        qunsetenv("XDG_SESSION_TYPE");
    else
        qputenv("XDG_SESSION_TYPE", session);
}

// The permissions step where the desktop's portal asks before the first
// still: after Deny, kept in its permission store, the screen row offers
// its button and says why instead of "Available".
TEST(Onboarding, TheScreenRowSaysTheDesktopsStoredAnswer) {
    using Portal = tessaron::testing::StandInCapturePortal;
    tessaron::testing::PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "no dbus-daemon to run a private bus";
    const struct {
        const char *name;
        QString stored;
        bool granted;
    } cases[] = {
        {"denied", QStringLiteral("no"), false},
        {"allowed", QStringLiteral("yes"), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Portal portal(bus.connect(QStringLiteral("portal")));
        ASSERT_TRUE(portal.publish());
        portal.setStoredStills(c.stored);
        const std::unique_ptr<platform::ScreenSource> screen =
            platform::makePortalScreenSource(bus.connect(QStringLiteral("client")));
        platform::UserDefaults &defaults = platform::UserDefaults::standard();
        FirstRunServices services;
        CaptureCardController cards({}, {});
        FirstRunPracticeProgress progress(defaults);
        ShortcutStore shortcuts(defaults);
        FirstRunPracticeController practice(services, cards, progress, shortcuts, tessaron::testing::testOcr());
        CapturePermissions permissions([] { return CapturePermissions::Snapshot{true, true}; }, *screen);
        TestRuntime runtime(defaults);
        OnboardingWindowController onboarding(defaults, practice, permissions, runtime.preferences,
                                              std::make_shared<InMemoryAIKeyStore>());
        onboarding.showSetup();
        QPushButton *grant = onboarding.window()->findChild<QPushButton *>("onboarding.grant.screen");
        ASSERT_NE(grant, nullptr);
        const QString denied = L10n::settings(SettingsUIKey::permission_screenDenied);
        const auto says = [&](const QString &text) {
            for (QLabel *label : onboarding.window()->findChildren<QLabel *>())
                if (label->isVisible() && label->text() == text) return true;
            return false;
        };
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                permissions.refresh();
                return grant->isVisible() != c.granted && says(denied) != c.granted;
            },
            5000))
            << "button shown " << grant->isVisible();
        EXPECT_EQ(says(L10n::settings(SettingsUIKey::onboarding_screenDetail)), c.granted);
        onboarding.window()->close();
    }
}

TEST(PracticeSampleCard, RendersTheFixedCardAndLeadsBackAndOn) {
    // The ready-made card: fixed texts of the settings table, no AI.
    const CaptureCardDocument document = FirstRunPracticeModel::sampleDocument();
    EXPECT_EQ(document.style, CaptureCardStyle::linen);
    EXPECT_EQ(document.mode, CaptureCardMode::knowledge);
    EXPECT_EQ(document.series, CaptureCardSeries::illustrated);
    EXPECT_EQ(document.format, CaptureCardFormat::long_);
    EXPECT_EQ(document.palette, CaptureCardPalette::paper);
    EXPECT_EQ(document.title, L10n::settings(SettingsUIKey::practice_sampleTitle));
    ASSERT_TRUE(document.knowledge.has_value());
    ASSERT_EQ(document.knowledge->points.size(), 1u);
    EXPECT_EQ(document.knowledge->points[0].evidence, document.body);
    EXPECT_FALSE(document.knowledge->provider.has_value());

    CaptureCardController cards({}, {});
    FirstRunPracticeProgress progress(platform::UserDefaults::standard());
    ShortcutStore shortcuts(platform::UserDefaults::standard());
    FirstRunPracticeController practice({}, cards, progress, shortcuts, tessaron::testing::testOcr());
    practice.show();
    ASSERT_NE(practice.window(), nullptr);
    FirstRunPracticeModel *model = practice.model();
    QWidget *window = practice.window();
    auto *states = window->findChild<QStackedWidget *>("practice.sampleCard");
    ASSERT_NE(states, nullptr);
    // Reached from the capture step without any text: the wait shows until the card is drawn.
    window->findChild<QPushButton *>("practice.sampleFromCapture")->click();
    EXPECT_EQ(model->step(), FirstRunPracticeModel::Step::sample);
    EXPECT_EQ(states->currentIndex(), 2);
    auto *picture = window->findChild<QLabel *>("practice.samplePicture");
    ASSERT_TRUE(waitFor([&] { return states->currentIndex() == 0; })) << "state " << states->currentIndex();
    ASSERT_FALSE(picture->pixmap().isNull());
    EXPECT_EQ(picture->pixmap().deviceIndependentSize().height(), 260);
    if (const char *out = std::getenv("TESSARON_PRACTICE_SCREENSHOT")) window->grab().save(QString::fromLocal8Bit(out));
    // Back leads to the capture step without text and to the reuse step with it.
    window->findChild<QPushButton *>("practice.return")->click();
    EXPECT_EQ(model->step(), FirstRunPracticeModel::Step::capture);
    model->setText(QStringLiteral("Recognised words"));
    model->setStep(FirstRunPracticeModel::Step::reuse);
    window->findChild<QPushButton *>("practice.sample")->click();
    // The picture drawn once shows at once on the next visit.
    EXPECT_EQ(states->currentIndex(), 0);
    // Leaving while it draws again drops that run without an error.
    window->findChild<QPushButton *>("practice.return")->click();
    EXPECT_EQ(model->step(), FirstRunPracticeModel::Step::reuse);
    QThread::msleep(300);
    QCoreApplication::processEvents();
    EXPECT_EQ(states->currentIndex(), 0);

    // Done: no note saved and no card editor opened, so only the end button and the shortcut.
    model->setStep(FirstRunPracticeModel::Step::done);
    QCoreApplication::processEvents();
    auto *finish = window->findChild<QPushButton *>("practice.finish");
    ASSERT_NE(finish, nullptr);
    EXPECT_TRUE(finish->isVisible());
    EXPECT_EQ(finish->text(), L10n::settings(SettingsUIKey::practice_finish));
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (label->text() == L10n::settings(SettingsUIKey::practice_saved) ||
            label->text() == L10n::settings(SettingsUIKey::practice_editorOpened)) {
            EXPECT_FALSE(label->isVisible()) << label->text().toStdString();
        }
    }
    EXPECT_FALSE(window->findChild<QLabel *>("practice.shortcut")->text().isEmpty());
    model->setOpenedCard(true);
    QCoreApplication::processEvents();
    bool opened = false;
    for (QLabel *label : window->findChildren<QLabel *>())
        opened |= label->text() == L10n::settings(SettingsUIKey::practice_editorOpened) && label->isVisible();
    EXPECT_TRUE(opened);
    practice.close(false);
}

TEST(PracticeDemo, RunsOnceReplaysFromTheStartAndHonoursReducedMotion) {
    FirstRunPracticeDemo still(true);
    EXPECT_EQ(still.phase(), 2); // the first frame already shows the end
    EXPECT_EQ(still.selection(), 1.0);

    FirstRunPracticeDemo demo;
    EXPECT_EQ(demo.phase(), 0);
    ASSERT_TRUE(waitFor([&] { return demo.phase() == 2; }));
    EXPECT_EQ(demo.selection(), 1.0);
    // Replay snaps back to the start and runs again; the earlier run's steps are dropped.
    demo.findChild<QPushButton *>("practice.demo.replay")->click();
    EXPECT_EQ(demo.replayCount(), 1);
    EXPECT_EQ(demo.phase(), 0);
    EXPECT_EQ(demo.selection(), 0.0);
    ASSERT_TRUE(waitFor([&] { return demo.phase() == 2; }));
    // Going away during a run leaves nothing behind to fire.
    auto *gone = new FirstRunPracticeDemo;
    delete gone;
    QCoreApplication::processEvents();
}

namespace {

QString screenshotPath(const QString &name) {
    const QString dir = QStringLiteral(TESSARON_BUNDLE_DIR "/../test-screenshots");
    QDir().mkpath(dir);
    return dir + u'/' + name + u'-' + L10n::languageID() + QStringLiteral(".png");
}

} // namespace

// Run in every interface language (ctest runs this suite again in Chinese).
// The setup page keeps its fixed size; its steps scroll, so a section that
// grows keeps its texts whole instead of being squeezed to slivers.
TEST(OnboardingLayout, ExpandedRecoveryHelpKeepsItsTextsWhole) {
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    defaults.setInteger(QStringLiteral("tessaron.onboarding.version"), 1);
    defaults.setBool(QStringLiteral("corvane.welcomeShown"), true);
    CaptureCardController cards({}, {});
    FirstRunPracticeProgress progress(platform::UserDefaults::standard());
    ShortcutStore shortcuts(platform::UserDefaults::standard());
    FirstRunPracticeController practice({}, cards, progress, shortcuts, tessaron::testing::testOcr());
    CapturePermissions permissions([] { return CapturePermissions::Snapshot{true, false}; });
    TestRuntime runtime(defaults);
    OnboardingWindowController onboarding(defaults, practice, permissions, runtime.preferences,
                                          std::make_shared<InMemoryAIKeyStore>());
    onboarding.show();
    ASSERT_TRUE(onboarding.isVisible());
    QWidget *window = onboarding.window();
    // The view has no meta-object of its own: found by its name.
    auto *recovery = static_cast<AccessibilityRecoveryView *>(
        window->findChild<QWidget *>(QStringLiteral("permissions.accessibility.recovery")));
    ASSERT_NE(recovery, nullptr);
    recovery->setVisible(true); // shown while the permission is missing, as on a fresh desktop
    recovery->disclosure()->row()->click();
    ASSERT_TRUE(recovery->disclosure()->isExpanded());
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(600, 550));
    int checked = 0;
    for (QLabel *label : recovery->findChildren<QLabel *>()) {
        if (!label->isVisibleTo(window) || label->text().isEmpty()) continue;
        ++checked;
        const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        EXPECT_GE(label->height(), needed) << label->text().toStdString();
    }
    EXPECT_GE(checked, 2); // the steps and the program's path
    EXPECT_TRUE(window->grab().save(screenshotPath(QStringLiteral("onboarding-recovery"))));

    // "Set Up AI Service" opens a sheet of this window, over it, not a window of its own.
    for (QRadioButton *option : window->findChildren<QRadioButton *>())
        if (option->text() == L10n::settings(SettingsUIKey::onboarding_api)) option->click();
    QPushButton *configure = nullptr;
    for (QPushButton *button : window->findChildren<QPushButton *>())
        if (button->text() == L10n::settings(SettingsUIKey::practice_configure)) configure = button;
    ASSERT_NE(configure, nullptr);
    configure->click();
    auto *sheet = window->findChild<QDialog *>(QStringLiteral("onboarding.aiSheet"));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }));
    EXPECT_EQ(sheet->parentWidget(), window);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(sheet->windowTitle().isEmpty());
    const QPoint centre = sheet->frameGeometry().center();
    EXPECT_LE((centre - window->frameGeometry().center()).manhattanLength(), 4)
        << sheet->frameGeometry().x() << "," << sheet->frameGeometry().y();
    // A provider's fields are taller than the sheet: they scroll inside it, and
    // the sheet keeps to the screen's work area with every field reachable.
    const QRect area = sheet->screen()->availableGeometry();
    auto *service = sheet->findChild<QComboBox *>();
    ASSERT_NE(service, nullptr);
    for (int i = 0; i < service->count(); ++i) {
        service->setCurrentIndex(i);
        QCoreApplication::processEvents();
        EXPECT_TRUE(area.contains(sheet->geometry())) << service->itemText(i).toStdString();
    }
    service->setCurrentIndex(0);
    QCoreApplication::processEvents();
    auto *fields = sheet->findChild<QScrollArea *>(QStringLiteral("onboarding.aiSheet.fields"));
    ASSERT_NE(fields, nullptr);
    QPushButton *lowest = nullptr;
    for (QPushButton *button : fields->widget()->findChildren<QPushButton *>())
        if (button->isVisibleTo(fields->widget()) &&
            (!lowest || button->mapTo(fields->widget(), QPoint()).y() > lowest->mapTo(fields->widget(), QPoint()).y()))
            lowest = button;
    ASSERT_NE(lowest, nullptr);
    fields->ensureWidgetVisible(lowest);
    QCoreApplication::processEvents();
    EXPECT_TRUE(fields->viewport()->rect().contains(QRect(lowest->mapTo(fields->viewport(), QPoint()), lowest->size())))
        << lowest->text().toStdString();
    sheet->reject();
    ASSERT_TRUE(waitFor([&] { return window->findChild<QDialog *>(QStringLiteral("onboarding.aiSheet")) == nullptr; }));

    // The walkthrough shows what exists: without cards, no card scene.
    onboarding.showWalkthrough();
    QCoreApplication::processEvents();
    const QString cardPill = L10n::settings(SettingsUIKey::journey_card);
    int scenes = 0;
    for (QPushButton *button : onboarding.window()->findChildren<QPushButton *>()) {
        if (!button->objectName().startsWith(QStringLiteral("journey.scene."))) continue;
        ++scenes;
        EXPECT_NE(button->text(), cardPill);
    }
    EXPECT_EQ(scenes, 4);
    for (QLabel *label : onboarding.window()->findChildren<QLabel *>())
        EXPECT_NE(label->text(), L10n::settings(SettingsUIKey::journey_keepDetail));
    onboarding.complete(false);
    EXPECT_FALSE(onboarding.isVisible());
}

// Each card scene shows the sample card's text whole: every line of it inside
// the card, and the card inside the walkthrough's stage.
TEST(OnboardingLayout, WalkthroughSampleCardKeepsItsTextWhole) {
    platform::UserDefaults &defaults = platform::UserDefaults::standard();
    defaults.setInteger(QStringLiteral("tessaron.onboarding.version"), 1);
    defaults.setBool(QStringLiteral("corvane.welcomeShown"), true);
    FirstRunServices services;
    services.cardsAvailable = true;
    CaptureCardController cardWindows({}, {});
    FirstRunPracticeProgress progress(defaults);
    ShortcutStore shortcuts(defaults);
    FirstRunPracticeController practice(services, cardWindows, progress, shortcuts, tessaron::testing::testOcr());
    CapturePermissions permissions([] { return CapturePermissions::Snapshot{true, true}; });
    TestRuntime runtime(defaults);
    OnboardingWindowController onboarding(defaults, practice, permissions, runtime.preferences,
                                          std::make_shared<InMemoryAIKeyStore>());
    onboarding.show();
    onboarding.showWalkthrough();
    // The setup page this window showed first goes first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QWidget *window = onboarding.window();
    int cards = 0;
    for (int scene = 3; scene <= 4; ++scene) {
        auto *pill = window->findChild<QPushButton *>(QStringLiteral("journey.scene.%1").arg(scene));
        ASSERT_NE(pill, nullptr) << scene;
        pill->click();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        for (QWidget *card : window->findChildren<QWidget *>(QStringLiteral("journey.sampleCard"))) {
            if (!card->isVisibleTo(window)) continue;
            ++cards;
            const QRect stage = card->parentWidget()->parentWidget()->rect();
            const QRect placed(card->mapTo(card->parentWidget()->parentWidget(), QPoint()), card->size());
            EXPECT_TRUE(stage.contains(placed)) << scene;
            for (QLabel *label : card->findChildren<QLabel *>()) {
                if (label->text().isEmpty() || !label->wordWrap()) continue;
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
                const QRect inCard(label->mapTo(card, QPoint()), label->size());
                EXPECT_TRUE(card->rect().contains(inCard)) << label->text().toStdString();
            }
            EXPECT_TRUE(window->grab().save(screenshotPath(QStringLiteral("onboarding-card-%1").arg(scene))));
        }
    }
    EXPECT_EQ(cards, 2);
    onboarding.complete(false);
}
