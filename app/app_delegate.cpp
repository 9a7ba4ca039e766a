#include "app/app_delegate.h"
#include "recording/project/running_video_exports.h"
#include "app/knowledge_pages.h"

#include "app/chat_page.h"
#include "app/desktop_services.h"
#include "app/home_page.h"
#include "app/studio_integration.h"
#include "shortcuts/command_line_flags.h"

#include "core/continuation.h"
#include "platform/screen_source.h"
#include "platform/settings_schema.h"
#include "core/notification_names.h"
#include "ai/legacy_api_key.h"
#include "ai/ui/screenshot_action_window.h"
#include "analytics/analytics_client.h"
#include "analytics/analytics_lifecycle.h"
#include "analytics/analytics_runtime_configuration.h"
#include "app/first_frame.h"
#include "app/main_menu.h"
#include "app/page_content.h"
#include "app/workspace_window.h"
#include "app/selection_integration.h"
#include "app/note_editor_integration.h"
#include "app/note_import_integration.h"
#include "app/capture_receivers.h"
#include "app/card_windows.h"
#include "app/image_editor_integration.h"
#include "app/ocr_integration.h"
#include "appearance/app_appearance.h"
#include "controls/app_notification.h"
#include "controls/app_relaunch.h"
#include "appearance/bundled_fonts.h"
#include "controls/feedback_hud.h"
#include "shortcuts/shortcut_settings_view.h"
#include "shortcuts/shortcut_store.h"
#include "appearance/desktop_motion.h"
#include "core/child_process.h"
#include "core/files.h"
#include "core/serial_queue.h"
#include "capture/scrolling/scrolling_session.h"
#include "capture/snip_session.h"
#include "knowledge_pages/review/capture_note_model.h"
#include "cards/capture_card_controller.h"
#include "chat/chat_model.h"
#include "image/image_editor_controller.h"
#include "library/store/library_store.h"
#include "library/pins/pin_window.h"
#include "library/pins/pin_window_stack.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/image_ui_key.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/generated/sharing_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/generated/video_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/runtime_preferences.h"
#include "platform/app_paths.h"
#include "platform/login_item.h"
#include "platform/portal_global_shortcuts.h"
#include "platform/activation_token.h"
#include "platform/single_instance.h"
#include "platform/desktop_settings.h"
#include "platform/user_defaults.h"
#include "recording/recording_coordinator.h"
#include "app/recording_integration.h"
#include "app/share_page.h"
#include "selection/selection_coordinator.h"
#include "settings/capture_permissions.h"
#include "settings/onboarding/first_run_practice_controller.h"
#include "settings/onboarding/onboarding_window.h"
#include "tasks/task_log.h"
#include "import/note_import_model.h"
#include "settings/update_service.h"
#include "share/local_share_model.h"
#include "studio/workspace/content_studio_model.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "workspace/knowledge/knowledge_services.h"
#include "knowledge_pages/note_editor/note_editor_model.h"
#include "settings/storage/storage_settings.h"
#include "vault/store/vault_store.h"
#include "workspace/home/yesterday_review_model.h"
#include "quicksearch/quick_search_controller.h"
#include "workspace/window/workspace_settings_view.h"
#include "workspace/workspace_navigation.h"
#include "workspace/workspace_window_controller.h"

#include <QPointer>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QFutureWatcher>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QtConcurrent/QtConcurrentRun>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace tessaron {

namespace {

AppDelegate *g_current = nullptr;

// How long the panel shows the message that a global shortcut could not be registered.
constexpr int kShortcutOfferMilliseconds = 20'000;

QString shell(ShellUIKey key, const QStringList &args = {}) {
    return L10n::shell(key, args);
}
QString settingsText(SettingsUIKey key, const QStringList &args = {}) {
    return L10n::settings(key, args);
}

QIcon symbolIcon(const char *symbol) {
    if (!symbol) return {};
    // System symbol names of the menu, by their freedesktop counterparts.
    static const QHash<QString, QString> names = {
        {QStringLiteral("rectangle.3.group"), QStringLiteral("view-grid")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find")},
        {QStringLiteral("eye.slash"), QStringLiteral("view-hidden")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("document-open-recent")},
        {QStringLiteral("cursorarrow.rays"), QStringLiteral("input-mouse")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("system-software-update")},
        {QStringLiteral("arrow.up.forward.app"), QStringLiteral("document-send")},
        {QStringLiteral("stop.circle"), QStringLiteral("media-playback-stop")},
        {QStringLiteral("gearshape"), QStringLiteral("preferences-system")},
        {QStringLiteral("viewfinder"), QStringLiteral("camera-photo")},
        {QStringLiteral("timer"), QStringLiteral("chronometer")},
        {QStringLiteral("rectangle.expand.vertical"), QStringLiteral("go-down")},
        {QStringLiteral("text.viewfinder"), QStringLiteral("insert-text")},
        {QStringLiteral("record.circle"), QStringLiteral("media-record")},
        {QStringLiteral("pause.circle"), QStringLiteral("media-playback-pause")},
        {QStringLiteral("pin"), QStringLiteral("window-pin")},
        {QStringLiteral("arrow.uturn.backward"), QStringLiteral("edit-undo")},
        {QStringLiteral("photo.on.rectangle"), QStringLiteral("image-x-generic")},
        {QStringLiteral("eye"), QStringLiteral("view-visible")},
        {QStringLiteral("square.stack"), QStringLiteral("window-duplicate")},
    };
    return QIcon::fromTheme(names.value(QString::fromLatin1(symbol)));
}

// The chord's key equivalent is shown after a tab, where Qt menus put it.
QString withKeyEquivalent(const QString &title, const std::optional<ShortcutChord> &chord) {
    if (!chord) return title;
    return title + QLatin1Char('\t') + chord->displayText();
}

} // namespace

const std::vector<AppDelegate::GlobalAction> &AppDelegate::globalActions() {
    static const std::vector<GlobalAction> table = {
        {AppShortcut::capture, &AppDelegate::startSnip, "startSnip"},
        {AppShortcut::ocr, &AppDelegate::startOCR, "startOCR"},
        {AppShortcut::pasteImage, &AppDelegate::pasteImage, "pasteImage"},
        {AppShortcut::restorePin, &AppDelegate::restorePin, "restorePin"},
        {AppShortcut::gallery, &AppDelegate::openLibrary, "openLibrary"},
        {AppShortcut::showPins, &AppDelegate::showPins, "showPins"},
        {AppShortcut::togglePins, &AppDelegate::toggleHide, "toggleHide"},
        {AppShortcut::record, &AppDelegate::startRecording, "startRecording",
         [] { return RecordingCoordinator::available(screenSource()); }},
        {AppShortcut::pauseRecording, &AppDelegate::pauseRecording, "pauseRecording",
         [] { return RecordingCoordinator::available(screenSource()); }},
        {AppShortcut::quickSearch, &AppDelegate::openQuickSearch, "openQuickSearch", &QuickSearchController::available},
        {AppShortcut::workspace, &AppDelegate::openWorkspace, "openWorkspace"},
    };
    return table;
}

bool AppDelegate::isBuilt(AppShortcut action) {
    for (const GlobalAction &row : globalActions())
        if (row.action == action) return !row.built || row.built();
    return true;
}

AppDelegate::AppDelegate(QStringList arguments, QObject *parent)
    : AppDelegate(std::move(arguments), HotkeyManager::standardRegisterKey(globalHotkeys()),
                  HotkeyManager::standardUnregisterKey(globalHotkeys()), parent) {}

AppDelegate::AppDelegate(QStringList arguments, HotkeyManager::RegisterKey registerKey,
                         HotkeyManager::UnregisterKey unregisterKey, QObject *parent)
    : QObject(parent), arguments_(std::move(arguments)),
      hotkeys_(std::make_unique<HotkeyManager>(&globalHotkeys(), std::move(registerKey), std::move(unregisterKey))) {
    g_current = this;
    // Before any area asks for the workspace window or the card windows, so
    // the ones they reach are the application's.
    workspaceWindow();
    cardWindows();
}

AppDelegate::~AppDelegate() {
    observers_.clear();
    shortcutStore().setInstallGlobals({});
    if (g_current == this) g_current = nullptr;
    delete statusMenu_;
}

AppAppearance &appAppearance() {
    static AppAppearance *appearance = [] {
        auto *made = new AppAppearance(platform::UserDefaults::standard(),
                                       [](std::optional<AppAppearance::Appearance> appearance) {
                                           // Following the system: dark where the desktop's settings prefer it.
                                           if (!appearance && desktopSettings().prefersDark())
                                               appearance = AppAppearance::Appearance::dark;
                                           applyApplicationAppearance(appearance);
                                       });
        // The portal answers after the launch, or its scheme changes later:
        // the windows are drawn again in it.
        QObject::connect(&desktopSettings(), &platform::DesktopSettings::prefersDarkChanged, made, [made] {
            if (made->mode() == AppAppearance::Mode::system) made->apply();
        });
        return made;
    }();
    return *appearance;
}

QuickSearchController &quickSearchPanel() {
    static QuickSearchController *panel = new QuickSearchController(libraryStore());
    return *panel;
}

UpdateService &applicationUpdates() {
    // An installed update takes effect through the relaunch after quit.
    static UpdateService *updates = new UpdateService(
        platform::UserDefaults::standard(),
        [] {
            if (AppDelegate *delegate = AppDelegate::current()) delegate->requestRelaunch();
        },
        applicationHasActiveWork);
    return *updates;
}

AppDelegate *AppDelegate::current() {
    return g_current;
}

void AppDelegate::observe(const QString &name, void (AppDelegate::*handler)()) {
    QPointer<AppDelegate> self(this);
    auto &center = core::NotificationCenter::defaultCenter();
    observers_.emplace_back(center, center.addObserver(name, [self, handler](const QString &, const QVariantMap &) {
        // Posters may be on any thread; the delegate works on the main thread.
        core::runOnMainThread(
            [self, handler] {
                if (self) (self.data()->*handler)();
            },
            true);
    }));
}

bool AppDelegate::applicationDidFinishLaunching() {
    // 1. Fonts: only cards, annotations and the reading typefaces use the
    // bundled ones, and each registers them first; the first window needs none
    // of the 77 MB, so the launch registers them once its frame is out.
    runAfterFirstFrame([] { BundledFonts::registerAll(); });
    // 2. One copy per user: an earlier copy is asked to come forward.
    // The lock decides; the socket only carries the request to come forward.
    singleInstance_ = std::make_unique<platform::SingleInstance>();
    switch (singleInstance_->claim()) {
    case platform::SingleInstance::Claim::heldElsewhere:
        // A desktop shortcut's command line hands its action to the running
        // copy instead of bringing its window forward.
        if (const auto action = commandLineAction(arguments_))
            singleInstance_->requestAction(rawValue(*action));
        else if (const auto page = commandLinePage(arguments_))
            singleInstance_->requestAction(*page);
        else
            singleInstance_->activateRunningInstance();
        requestTermination();
        return false;
    case platform::SingleInstance::Claim::unavailable:
        std::fprintf(stderr, "Tessaron: running without the single-instance check: %s\n",
                     qPrintable(singleInstance_->error()));
        break;
    case platform::SingleInstance::Claim::claimed:
        if (!singleInstance_->listen())
            std::fprintf(stderr, "Tessaron: other copies cannot reach this one: %s\n",
                         qPrintable(singleInstance_->error()));
        // The window that comes forward for a later launch does so with the
        // activation token the desktop handed that launch: without it a
        // desktop that prevents focus stealing (GNOME) leaves it where it is.
        connect(singleInstance_.get(), &platform::SingleInstance::reopenRequested, this, [this] {
            const platform::ActivationTokenScope token(singleInstance_->takeActivationToken());
            applicationShouldHandleReopen();
        });
        connect(singleInstance_.get(), &platform::SingleInstance::actionRequested, this, [this](const QString &name) {
            const QString token = singleInstance_->takeActivationToken();
            // A capture's windows take the focus of their own; the window of
            // an action that opens one (the workspace, say) comes with the token.
            if (const auto action = appShortcutFromRawValue(name)) {
                const bool opensWindow = *action == AppShortcut::workspace || *action == AppShortcut::gallery ||
                                         *action == AppShortcut::quickSearch;
                performCommandLineAction(*action, opensWindow ? token : QString());
                return;
            }
            const platform::ActivationTokenScope scope(token);
            openCommandLinePage(name);
        });
        break;
    }
    launchMark("single instance");
    // Without a tray host nothing shows the program once its last window
    // has closed: it ends then, through the quit gate, which asks where work runs.
    connect(qApp, &QGuiApplication::lastWindowClosed, this,
            [this] { QTimer::singleShot(0, this, &AppDelegate::lastWindowClosed); });
    // The data root is the user's alone, like every folder in it, and run
    // folders of children that a killed copy left behind go.
    try {
        core::ensurePrivateDirectory(platform::applicationSupportPath(QStringLiteral("Corvane")));
    } catch (const core::FileError &error) {
        std::fprintf(stderr, "Tessaron: %s\n", qPrintable(error.message()));
    }
    runAfterFirstFrame([] { (void)QtConcurrent::run(&core::sweepStaleChildFoldersOnce); });
    launchMark("data root");
    // 3-4. Appearance, then launching counts as finished.
    appAppearance().apply();
    followDesktopAnimations(desktopSettings());
    launchMark("appearance");
    initialized_ = true;
    // 5. Analytics.
    analyticsLifecycle().install(&appAnalytics());
    appAnalytics().start();
    installRecordingIntegration();
    launchMark("analytics and integrations");
    // 6-14. Models of other subsystems, in their order.
    localShare();
    launchMark("local share");
    buildMainMenu(this, &AppDelegate::openSettings);
    launchMark("main menu");
    applicationUpdates().start();
    launchMark("update service");
    // Housekeeping nothing on the first screen needs starts on workers once
    // its frame is out, not beside it: the keyring may be slow to answer or
    // never answer (a locked or stuck Secret Service), and a desktop whose
    // keyring is not running starts it when asked.
    runAfterFirstFrame([] {
        (void)QtConcurrent::run([keys = aiKeyStore()] { migrateLegacyAPIKey(*keys); });
        // What an import or export killed half-way left (a sealed temporary
        // in the vault, plaintext where files cannot be written unnamed) goes
        // at launch, not at the vault's next unlock.
        (void)QtConcurrent::run(
            [] { vault::VaultStore::sweepLeftoversAtLaunch(vault::VaultStore::defaultDirectory()); });
        // A restore killed half-way leaves a folder named as unfinished; it goes too.
        (void)QtConcurrent::run([] {
            StorageBackup::removeUnfinishedRestores(
                StorageSettings::restoreLedger(platform::applicationSupportPath(QStringLiteral("Corvane"))));
        });
    });
    launchMark("display monitoring, background starts");
    // The knowledge workspace shows captures and notes in the workspace window.
    knowledgeWorkspace().setPresentationHooks(knowledgePresentationHooks(
        workspaceWindow(), vaultConnection(), appAnalytics(), captureNoteHooks(), aiClientSource()));
    installNoteEditorIntegration();
    launchMark("knowledge and note editor services");
    knowledgeWorkspace().start();
    // Imports an earlier run did not finish go on; other work a session's
    // end stopped is named, and offered again in the task center.
    installTaskResumers();
    runAfterFirstFrame([] {
        resumeInterruptedImports();
        offerInterruptedTasks();
    });
    // The selection assistant watches other programs' windows and may open
    // its notice about accessibility: nothing of it is on the first screen.
    runAfterFirstFrame([] { selectionCoordinator().start(); });
    launchMark("knowledge workspace model");
    yesterdayReview().start(knowledgeWorkspace());
    launchMark("yesterday review");
    // 15-16. Status item. Made, with its menu, once the first window's frame
    // is out: making it asks the session bus for a tray host, and neither is
    // on that frame.
    runAfterFirstFrame([self = QPointer<AppDelegate>(this)] {
        if (self) self->installStatusItem();
    });
    refreshMenuBarStatus();
    launchMark("status item");
    // 17. Observers.
    observe(core::Notifications::recordingChanged(), &AppDelegate::refreshMenuBarStatus);
    // The tooltip follows the recorder's every step (counting down, processing), not only its start and end.
    connect(&recordingCoordinator(), &RecordingCoordinator::changed, this, &AppDelegate::refreshMenuBarStatus);
    observe(core::Notifications::localShareChanged(), &AppDelegate::refreshMenuBarStatus);
    observe(AppNotification::shortcutsChanged(), &AppDelegate::configureShortcuts);
    observe(AppNotification::menuBarAppearanceChanged(), &AppDelegate::updateMenuBarAppearance);
    observe(AppNotification::revealMenuBar(), &AppDelegate::revealMenuBar);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) refreshMenuBarStatus();
    });
    launchMark("observers");
    // 18-19. Shortcut store hook, hotkeys and the status menu.
    QPointer<AppDelegate> self(this);
    shortcutStore().setInstallGlobals([self](const QMap<AppShortcut, ShortcutChord> &chords) {
        return self ? self->installGlobalHotkeys(chords) : std::nullopt;
    });
    configureShortcuts();
    if (screenSource().offers(platform::ScreenCapability::desktopShortcuts)) {
        desktopShortcuts_ = std::make_unique<platform::PortalGlobalShortcuts>(QDBusConnection::sessionBus());
        auto changed = [] {
            core::NotificationCenter::defaultCenter().post(ShortcutSettingsView::desktopBindingsChanged());
        };
        connect(desktopShortcuts_.get(), &platform::PortalGlobalShortcuts::stateChanged, this, changed);
        connect(desktopShortcuts_.get(), &platform::PortalGlobalShortcuts::boundChanged, this, changed);
        connect(desktopShortcuts_.get(), &platform::PortalGlobalShortcuts::activated, this,
                &AppDelegate::desktopShortcutActivated);
        desktopShortcuts_->start(desktopShortcuts());
    }
    launchMark("shortcuts");
    // 20. Task log.
    observe(core::Notifications::experienceStatusChanged(), &AppDelegate::refreshExperienceMenu);
    launchMark("task log");
    // 21.
    decideWhatToShow();
    launchMark("first window decided");
    // A first window shows the library's pages still loading whatever the
    // library holds, and reading a large index beside it slows that window's
    // first frame: the index is read once the frame is out (a change made
    // sooner reads it itself first). With no window, it is read at once.
    const QWidgetList windows = QApplication::topLevelWidgets();
    if (std::any_of(windows.begin(), windows.end(), [](const QWidget *w) { return w->isVisible(); }))
        runAfterFirstFrame([] { libraryStore().loadInBackground(); });
    else
        libraryStore().loadInBackground();
    // A first copy started by a desktop shortcut runs its action too; the
    // workspace flag was taken by the step above.
    if (const auto action = commandLineAction(arguments_); action && *action != AppShortcut::workspace)
        performCommandLineAction(*action);
    return true;
}

void AppDelegate::requestRelaunch() {
    QPointer<AppDelegate> self(this);
    AppRelaunch::request(
        [] {
            return SnipSession::active() || ScrollingSession::active() || recordingCoordinator().isRecording() ||
                   activeVideoExportCount() != 0 || knowledgeWorkspace().collecting != 0;
        },
        [self] {
            if (self) self->requestTermination();
        });
}

void AppDelegate::decideWhatToShow() {
    const bool loginItem = platform::LoginItem::launchedAsLoginItem(arguments_);
    auto &defaults = platform::UserDefaults::standard();
    const bool onboardingSeen =
        platform::Settings::onboardingVersion.read(defaults) != 0 || platform::Settings::welcomeShown.read(defaults);
    const bool opensWorkspace = runtimePreferences().opensWorkspace();
    auto has = [this](const char *flag) { return arguments_.contains(QString::fromLatin1(flag)); };
    // A shortcut's action (a capture of the screen, say) is not covered by the workspace.
    if (!loginItem && opensWorkspace && onboardingSeen && !has("--settings") && !has("--knowledge") &&
        !has("--videos") && !has("--onboarding") && !commandLineAction(arguments_))
        presentWorkspaceWindow();
    if (has("--workspace")) presentWorkspaceWindow();
    if (has("--knowledge")) workspaceWindow().show(WorkspacePage::archived);
    if (has("--videos")) workspaceWindow().show(WorkspacePage::videos);
    if (has("--settings")) workspaceWindow().show(WorkspacePage::settings);
    // Without a tray host (stock GNOME shows none) the status item is nowhere
    // to be seen: open the workspace so that the program is never invisible.
    // It opens before onboarding: a window manager that refuses a later raise
    // would otherwise leave onboarding hidden behind it.
    const bool workspaceShown = workspaceWindow().hasWindow() && workspaceWindow().window()->isVisible();
    if (!workspaceShown && !QSystemTrayIcon::isSystemTrayAvailable()) presentWorkspaceWindow();
    // A recording started from the command line shows nothing but its area: the welcome waits for the next start.
    const std::optional<AppShortcut> action = commandLineAction(arguments_);
    const bool records = action && (*action == AppShortcut::record || *action == AppShortcut::captureRecord);
    if (!has("--settings") && ((!onboardingSeen && !records) || has("--onboarding"))) {
        // Beside the workspace the setup is a second window: it is made once
        // the workspace's first frame is out, before any other held work, and
        // still comes in front of it.
        if (workspaceWindow().hasWindow() && workspaceWindow().window()->isVisible())
            runFirstAfterFirstFrame([] { onboardingWindow().show(); });
        else
            onboardingWindow().show();
    }
    // Work held for the first frame waits for this window's, not for a
    // notice panel's that may paint sooner.
    if (workspaceWindow().hasWindow() && workspaceWindow().window()->isVisible())
        watchFirstFrameOf(workspaceWindow().window());
    else if (onboardingWindow().isVisible())
        watchFirstFrameOf(onboardingWindow().window());
}

void AppDelegate::presentWorkspaceWindow() {
    WorkspaceWindowController &controller = workspaceWindow();
    knowledgeWorkspace().start();
    launchMark("workspace controller");
    controller.show();
    launchMark("workspace shown");
}

// ---- status item and menu

QString AppDelegate::statusText() const {
    RecordingCoordinator &recorder = recordingCoordinator();
    if (recorder.isRecording()) return recorder.statusText();
    if (ScrollingSession *scrolling = ScrollingSession::active())
        return scrolling->paused() ? shell(ShellUIKey::status_scrollPaused) : shell(ShellUIKey::status_scrolling);
    if (SnipSession::active()) return shell(ShellUIKey::status_capturing);
    if (experienceTasks().hasRunningTask()) return settingsText(SettingsUIKey::experience_running);
    if (auto share = localShare().menuStatusText()) return *share;
    return CapturePermissions::screenCaptureAllowed(screenSource()) ? shell(ShellUIKey::status_ready)
                                                                    : shell(ShellUIKey::status_permission);
}

void AppDelegate::refreshMenuBarStatus() {
    const QString status = statusText();
    if (captureStatusItem_) {
        QString title = status;
        if (selectionPreferences().isPaused())
            title += QStringLiteral(" \u00B7 ") + settingsText(SettingsUIKey::experience_selectionPaused);
        captureStatusItem_->setText(title);
    }
    if (shareStopItem_) shareStopItem_->setVisible(localShare().isActive());
    // The record item stays the one toggle; while a recording runs it says
    // that choosing it stops the recording.
    if (recordItem_) recordItem_->setText(recordingCoordinator().isRecording() ? stopRecordTitle_ : recordTitle_);
    // Enabled exactly when the update settings' own button is.
    if (updatesItem_) updatesItem_->setEnabled(applicationUpdates().canCheck());
    menuBar_.update(status, recordingCoordinator().isRecording(), recordingCoordinator().isPaused());
}

void AppDelegate::updateMenuBarAppearance() {
    menuBar_.updateAppearance();
    refreshMenuBarStatus();
}

void AppDelegate::revealMenuBar() {
    // The item is shown again; a tray icon cannot be clicked by the program.
    menuBar_.updateAppearance();
}

std::vector<HotkeyManager::Registration>
AppDelegate::hotkeyRegistrations(const QMap<AppShortcut, ShortcutChord> &chords) {
    std::vector<HotkeyManager::Registration> list;
    QPointer<AppDelegate> self(this);
    for (const GlobalAction &row : globalActions()) {
        if (row.built && !row.built()) continue;
        auto it = chords.constFind(row.action);
        if (it == chords.constEnd()) continue;
        const Command command = row.command;
        list.push_back({row.action, *it, [self, command] {
                            if (self) self->performGlobalAction(command);
                        }});
    }
    return list;
}

std::optional<AppShortcut> AppDelegate::installGlobalHotkeys(const QMap<AppShortcut, ShortcutChord> &chords) {
    return hotkeys_->applyRegistrations(hotkeyRegistrations(chords));
}

std::optional<AppShortcut> AppDelegate::commandLineAction(const QStringList &arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (const auto action = appShortcutFromCommandLineFlag(arguments.at(i))) return action;
    return std::nullopt;
}

std::optional<QString> AppDelegate::commandLinePage(const QStringList &arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i)
        for (const auto &[flag, page] : kPageFlags)
            if (arguments.at(i) == QLatin1String(flag)) return QString::fromLatin1(page);
    return std::nullopt;
}

bool AppDelegate::openCommandLinePage(const QString &page) {
    if (page == QLatin1String("settings"))
        workspaceWindow().show(WorkspacePage::settings);
    else if (page == QLatin1String("knowledge"))
        workspaceWindow().show(WorkspacePage::archived);
    else if (page == QLatin1String("videos"))
        workspaceWindow().show(WorkspacePage::videos);
    else
        return false;
    return true;
}

bool AppDelegate::performCommandLineAction(AppShortcut action, const QString &token) {
    for (const GlobalAction &row : globalActions()) {
        if (row.action != action) continue;
        if (row.built && !row.built()) {
            // A desktop shortcut bound to recording in a session that cannot
            // record hears why nothing starts.
            if (action == AppShortcut::record || action == AppShortcut::pauseRecording)
                FeedbackHUD::show(L10n::video(VideoUIKey::error_portalMissing));
            return false;
        }
        queueGlobalAction(row.command, token);
        return true;
    }
    return false;
}

QList<platform::DesktopShortcut> AppDelegate::desktopShortcuts() const {
    QList<platform::DesktopShortcut> list;
    const ShortcutConfiguration &config = shortcutStore().configuration();
    for (const GlobalAction &row : globalActions()) {
        if (row.built && !row.built()) continue;
        QString trigger;
        if (const std::optional<ShortcutChord> chord = config.chord(row.action)) {
            const quint64 m = chord->modifiers;
            const std::optional<int> function = ShortcutChord::functionKeyNumber(chord->keyCode);
            trigger = platform::PortalGlobalShortcuts::trigger(m & ShortcutChord::shift, m & ShortcutChord::command,
                                                               m & ShortcutChord::option, m & ShortcutChord::control,
                                                               function, function ? QString() : chord->keyEquivalent());
        }
        list.append({rawValue(row.action), title(row.action), trigger});
    }
    return list;
}

std::optional<std::vector<ShortcutSettingsView::DesktopBinding>> AppDelegate::desktopBoundShortcuts() const {
    if (!desktopShortcuts_ || desktopShortcuts_->state() != platform::PortalGlobalShortcuts::State::open)
        return std::nullopt;
    std::vector<ShortcutSettingsView::DesktopBinding> rows;
    for (const platform::DesktopShortcut &asked : desktopShortcuts()) {
        const std::optional<AppShortcut> action = appShortcutFromRawValue(asked.id);
        if (!action) continue;
        QString trigger;
        for (const platform::DesktopShortcut &bound : desktopShortcuts_->bound())
            if (bound.id == asked.id) trigger = bound.trigger;
        rows.push_back({*action, trigger});
    }
    return rows;
}

void AppDelegate::desktopShortcutActivated(const QString &id) {
    const std::optional<AppShortcut> action = appShortcutFromRawValue(id);
    if (!action || scope(*action) != ShortcutScope::global) return;
    for (const GlobalAction &row : globalActions()) {
        if (row.action != *action || (row.built && !row.built())) continue;
        queueGlobalAction(row.command);
        return;
    }
}

// As a pressed hotkey: after the handler that asked for it has returned.
void AppDelegate::queueGlobalAction(Command command, const QString &token) {
    QPointer<AppDelegate> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, command, token] {
            const platform::ActivationTokenScope scope(token);
            if (self) self->performGlobalAction(command);
        },
        Qt::QueuedConnection);
}

void AppDelegate::performGlobalAction(Command command) {
    if (shortcutStore().recording()) return;
    (this->*command)();
}

namespace {
void setSymbolLater(QAction *action, const char *symbol) {
    // The first look-up in the icon theme reads its folders; the status menu
    // is not on the first screen.
    if (symbol)
        runAfterFirstFrame([action = QPointer<QAction>(action), symbol] {
            if (action) action->setIcon(symbolIcon(symbol));
        });
}
} // namespace

QAction *AppDelegate::addCommand(QMenu *menu, const QString &title, Command command, const char *symbol) {
    QAction *action = menu->addAction(title);
    setSymbolLater(action, symbol);
    if (command) {
        QPointer<AppDelegate> self(this);
        connect(action, &QAction::triggered, this, [self, command] {
            if (self) (self.data()->*command)();
        });
    }
    return action;
}

QAction *AppDelegate::addCaptureCommand(QMenu *menu, const QString &title, Command command, const char *symbol) {
    QAction *action = addCommand(menu, title, nullptr, symbol);
    QPointer<AppDelegate> self(this);
    connect(action, &QAction::triggered, this, [self, command] {
        if (self) self->statusMenuGate_.run(self, [self, command] { (self.data()->*command)(); });
    });
    return action;
}

QMap<AppShortcut, ShortcutChord> AppDelegate::globalChords() const {
    ShortcutStore &store = shortcutStore();
    QMap<AppShortcut, ShortcutChord> chords;
    // A Wayland desktop gives no application a global key: its own keyboard
    // settings run the commands the shortcut page lists, so nothing failed.
    if (!store.recording() && !screenSource().offers(platform::ScreenCapability::desktopShortcuts)) {
        for (const auto &[action, chord] : store.configuration().effectiveChords())
            if (scope(action) == ShortcutScope::global && isBuilt(action)) chords.insert(action, chord);
    }
    return chords;
}

void AppDelegate::installStatusItem() {
    if (menuBar_.item()) return;
    menuBar_.install();
    QSystemTrayIcon *item = menuBar_.item();
    connect(item, &QSystemTrayIcon::messageClicked, this, [this] {
        releaseSelectionNotice();
        openShortcutSettings();
    });
    // A click on the icon opens the status menu, as the menu bar does.
    connect(item, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::MiddleClick) {
            QMenu *menu = statusMenu();
            refreshMenuBarStatus();
            menu->popup(QCursor::pos());
        }
    });
    menuBar_.setMenu(statusMenu());
    menuBar_.updateAppearance();
    refreshMenuBarStatus();
}

QMenu *AppDelegate::statusMenu() {
    if (!statusMenu_) buildStatusMenu();
    return statusMenu_;
}

QAction *AppDelegate::captureStatusItem() {
    statusMenu();
    return captureStatusItem_;
}

QAction *AppDelegate::shareStopItem() {
    statusMenu();
    return shareStopItem_;
}

void AppDelegate::configureShortcuts() {
    ShortcutStore &store = shortcutStore();
    const QMap<AppShortcut, ShortcutChord> chords = globalChords();
    const std::vector<AppShortcut> failed = hotkeys_->applyRegistrationsDroppingFailures(hotkeyRegistrations(chords));
    // The desktop's portal is offered the user's new triggers.
    if (desktopShortcuts_) desktopShortcuts_->bind(desktopShortcuts());
    if (!failed.empty()) {
        QStringList titles;
        for (AppShortcut a : failed) titles << title(a);
        store.setRegistrationFailure(
            settingsText(SettingsUIKey::shortcuts_unavailable, {titles.join(QStringLiteral(", "))}));
    } else if (!store.recording()) {
        store.setRegistrationFailure(std::nullopt);
    }
    // A menu already made shows the new chords; the first is made when the
    // status item is, or when first asked for.
    if (statusMenu_) buildStatusMenu();
    if (!failed.empty() && store.registrationFailure()) {
        // At launch the panel is a window of its own, made and painted once
        // the first window's frame is out rather than before it.
        runAfterFirstFrame([failure = *store.registrationFailure()] { FeedbackHUD::show(failure); });
        // The panel's message takes the screen's corner first; the accessibility card waits.
        holdSelectionNotice(kShortcutOfferMilliseconds + 10'000);
        // At launch the status item is shown after the first frame: the offer follows it.
        runAfterFirstFrame([self = QPointer<AppDelegate>(this), failure = *store.registrationFailure()] {
            if (self) self->offerShortcutSettings(failure);
        });
    }
}

void AppDelegate::buildStatusMenu() {
    const QMap<AppShortcut, ShortcutChord> chords = globalChords();
    auto *menu = new QMenu();
    menu->setObjectName(QStringLiteral("Tessaron.StatusMenu"));
    connect(menu, &QMenu::aboutToShow, this, &AppDelegate::refreshMenuBarStatus);
    statusMenuGate_.watch(menu);
    auto shortcutTitle = [&](AppShortcut a) {
        return withKeyEquivalent(title(a), chords.contains(a) ? std::optional(chords.value(a)) : std::nullopt);
    };
    QAction *running = menu->addAction(shell(ShellUIKey::status_running));
    running->setEnabled(false);
    captureStatusItem_ = addCommand(menu, QString(), &AppDelegate::openStatus, nullptr);
    addCommand(menu, shortcutTitle(AppShortcut::workspace), &AppDelegate::openWorkspace, "rectangle.3.group");
    addCommand(menu, shortcutTitle(AppShortcut::quickSearch), &AppDelegate::openQuickSearch, "magnifyingglass")
        ->setEnabled(QuickSearchController::available());
    addCommand(menu, settingsText(SettingsUIKey::experience_hideWorkspace), &AppDelegate::hideWorkspace, "eye.slash");
    addCommand(menu, settingsText(SettingsUIKey::experience_tasks), &AppDelegate::openExperience,
               "clock.arrow.circlepath");
    QMenu *pause = menu->addMenu(settingsText(SettingsUIKey::experience_pauseSelection));
    setSymbolLater(pause->menuAction(), "cursorarrow.rays");
    addCommand(pause, settingsText(SettingsUIKey::experience_pause30), &AppDelegate::pauseSelection30, nullptr);
    addCommand(pause, settingsText(SettingsUIKey::experience_pauseRestart), &AppDelegate::pauseSelectionRestart,
               nullptr);
    addCommand(pause, settingsText(SettingsUIKey::experience_resumeSelection), &AppDelegate::resumeSelection, nullptr);
    pause->menuAction()->setEnabled(SelectionCoordinator::available());
    QAction *updates = menu->addAction(settingsText(SettingsUIKey::experience_checkUpdates));
    updatesItem_ = updates;
    setSymbolLater(updates, "arrow.down.circle");
    connect(updates, &QAction::triggered, this, [] { applicationUpdates().check(); });
    addCommand(menu, L10n::capture(CaptureUIKey::more_share), &AppDelegate::openLocalShare, "arrow.up.forward.app");
    shareStopItem_ = addCommand(menu, shell(ShellUIKey::menu_stopSharing), &AppDelegate::stopLocalShare, "stop.circle");
    // Ctrl+, and Ctrl+Q are keys of the program's own windows, not global
    // hotkeys: the tray menu shows no key that does not work from it.
    addCommand(menu, shell(ShellUIKey::menu_settings), &AppDelegate::openSettings, "gearshape");
    menu->addSeparator();
    addCaptureCommand(menu, shortcutTitle(AppShortcut::capture), &AppDelegate::startSnip, "viewfinder");
    QMenu *delay = menu->addMenu(L10n::capture(CaptureUIKey::delay_title));
    setSymbolLater(delay->menuAction(), "timer");
    for (int seconds : {3, 5, 10}) {
        QAction *item = delay->addAction(L10n::capture(CaptureUIKey::delay_seconds, {QString::number(seconds)}));
        item->setData(seconds);
        QPointer<AppDelegate> self(this);
        connect(item, &QAction::triggered, this, [self, seconds] {
            if (self) self->startDelayedSnip(seconds);
        });
    }
    addCaptureCommand(menu, shell(ShellUIKey::menu_scroll), &AppDelegate::startScrolling, "rectangle.expand.vertical")
        ->setEnabled(ScrollingSession::available(screenSource()));
    addCaptureCommand(menu, shortcutTitle(AppShortcut::ocr), &AppDelegate::startOCR, "text.viewfinder");
    recordTitle_ = shortcutTitle(AppShortcut::record);
    stopRecordTitle_ = withKeyEquivalent(
        shell(ShellUIKey::menu_stopRecording),
        chords.contains(AppShortcut::record) ? std::optional(chords.value(AppShortcut::record)) : std::nullopt);
    recordItem_ = addCaptureCommand(menu, recordTitle_, &AppDelegate::startRecording, "record.circle");
    recordItem_->setEnabled(RecordingCoordinator::available(screenSource()));
    addCommand(menu, shortcutTitle(AppShortcut::pauseRecording), &AppDelegate::pauseRecording, "pause.circle")
        ->setEnabled(RecordingCoordinator::available(screenSource()));
    menu->addSeparator();
    addCommand(menu, shortcutTitle(AppShortcut::pasteImage), &AppDelegate::pasteImage, "pin");
    addCommand(menu, shortcutTitle(AppShortcut::restorePin), &AppDelegate::restorePin, "arrow.uturn.backward");
    addCommand(menu, shortcutTitle(AppShortcut::gallery), &AppDelegate::openLibrary, "photo.on.rectangle");
    menu->addSeparator();
    addCommand(menu, shortcutTitle(AppShortcut::togglePins), &AppDelegate::toggleHide, "eye");
    QMenu *pins = menu->addMenu(shell(ShellUIKey::menu_managePins));
    setSymbolLater(pins->menuAction(), "square.stack");
    addCommand(pins, shortcutTitle(AppShortcut::showPins), &AppDelegate::showPins, nullptr);
    addCommand(pins, shell(ShellUIKey::menu_recoverPins), &AppDelegate::recoverPins, nullptr);
    menu->addSeparator();
    addCommand(menu, shell(ShellUIKey::menu_quit), &AppDelegate::requestTermination, nullptr);

    QMenu *old = statusMenu_;
    statusMenu_ = menu;
    menuBar_.setMenu(menu);
    if (old) old->deleteLater();
    refreshMenuBarStatus();
}

// ---- commands

bool AppDelegate::ensureScreenCaptureAccess(int intent) {
    CapturePermissions &permissions = capturePermissions();
    permissions.refresh();
    if (permissions.snapshot().screenRecording) {
        permissions.setPendingCapture(std::nullopt);
        platform::Settings::welcomeShown.write(true);
        return true;
    }
    // The desktop's portal asks the user itself or is missing: there is nothing to grant.
    if (screenSource().offers(platform::ScreenCapability::pixelsThroughPortal)) {
        FeedbackHUD::show(L10n::capture(CaptureUIKey::capture_portalMissing));
        return false;
    }
    permissions.setPendingCapture(static_cast<CapturePermissions::CaptureIntent>(intent));
    workspaceWindow().show(WorkspacePage::privacy);
    FeedbackHUD::show(shell(ShellUIKey::permission_screenHelp));
    return false;
}

void AppDelegate::startSnip() {
    if (firstRunPractice().interceptCapture()) return;
    if (!ensureScreenCaptureAccess(static_cast<int>(CapturePermissions::CaptureIntent::screenshot))) return;
    delayedCapture().cancel();
    if (recordingCoordinator().isRecording()) {
        FeedbackHUD::show(L10n::capture(CaptureUIKey::capture_recordingBusy));
        return;
    }
    SnipSession::start(captureServices(), SnipMode::screenshot(), true);
}

void AppDelegate::startScrolling() {
    if (!ensureScreenCaptureAccess(static_cast<int>(CapturePermissions::CaptureIntent::scrolling))) return;
    delayedCapture().cancel();
    if (recordingCoordinator().isRecording()) {
        FeedbackHUD::show(L10n::capture(CaptureUIKey::capture_recordingBusy));
        return;
    }
    SnipSession::start(captureServices(), SnipMode::scrollingMode(), false);
}

void AppDelegate::startOCR() {
    if (firstRunPractice().interceptCapture()) return;
    if (!ensureScreenCaptureAccess(static_cast<int>(CapturePermissions::CaptureIntent::ocr))) return;
    delayedCapture().cancel();
    if (recordingCoordinator().isRecording()) {
        FeedbackHUD::show(L10n::capture(CaptureUIKey::capture_recordingBusy));
        return;
    }
    SnipSession::start(captureServices(), SnipMode::ocrMode(), false);
}

void AppDelegate::startDelayedSnip(int seconds) {
    if (ensureScreenCaptureAccess(static_cast<int>(CapturePermissions::CaptureIntent::screenshot)))
        delayedCapture().start(seconds);
}

void AppDelegate::resumePendingCapture() {
    const bool hid = workspaceWindow().hasWindow() && workspaceWindow().window()->isVisible();
    if (hid) workspaceWindow().window()->hide();
    const auto pending = capturePermissions().pendingCapture();
    if (pending == CapturePermissions::CaptureIntent::scrolling)
        startScrolling();
    else if (pending == CapturePermissions::CaptureIntent::ocr)
        startOCR();
    else
        startSnip();
    if (hid) giveWorkspaceBackAfterCapture();
}

void AppDelegate::startRecording() {
    recordingCoordinator().toggleRecording();
}
void AppDelegate::pauseRecording() {
    recordingCoordinator().togglePause();
}
void AppDelegate::pasteImage() {
    PinWindowStack::pasteAsPin(pinServices());
}
void AppDelegate::restorePin() {
    PinWindowStack::pinLastCapture(pinServices());
}
void AppDelegate::recoverPins() {
    PinWindowStack::restorePins(pinServices());
}
void AppDelegate::toggleHide() {
    PinWindowStack::setAllHidden(!PinWindowStack::pinsHidden());
}

void AppDelegate::showPins() {
    PinWindowStack::setAllHidden(false);
    for (const QPointer<QWidget> &w : PinWindowStack::windows())
        if (w) w->raise();
}

void AppDelegate::openQuickSearch() {
    quickSearchPanel().show(cardWindows(), workspaceWindow());
}
void AppDelegate::openExperience() {
    taskCenter().show();
}

void AppDelegate::openStatus() {
    if (CapturePermissions::screenCaptureAllowed(screenSource())) {
        taskCenter().show();
        return;
    }
    capturePermissions().setPendingCapture(CapturePermissions::CaptureIntent::screenshot);
    workspaceWindow().show(WorkspacePage::privacy);
}

void AppDelegate::openWorkspace() {
    presentWorkspaceWindow();
}

void AppDelegate::hideWorkspace() {
    if (workspaceWindow().hasWindow()) workspaceWindow().window()->hide();
}

void AppDelegate::openLibrary() {
    workspaceWindow().show(WorkspacePage::library);
}

void AppDelegate::openLocalShare() {
    workspaceWindow().show(WorkspacePage::sharing);
}

void AppDelegate::stopLocalShare() {
    localShare().stop(L10n::sharing(SharingUIKey::stop_finished));
}

void AppDelegate::openSettings() {
    workspaceWindow().show(WorkspacePage::settings);
}

void AppDelegate::openShortcutSettings() {
    workspaceWindow().navigation().setSettingsTab(int(SettingsPage::shortcuts));
    workspaceWindow().show(WorkspacePage::settings);
}

// At launch the panel docks the icon a moment after it is shown, and a message
// shown before that is dropped: the offer waits until the icon has moved into
// the panel (a few seconds at most).
// Both notices of a first run sit in the screen's top corner, so they take
// turns: this one waits while the accessibility card is up, and holds the
// card back while it is shown.
void AppDelegate::offerShortcutSettings(const QString &failure) {
    QSystemTrayIcon *item = menuBar_.item();
    if (!item || !item->isVisible() || !QSystemTrayIcon::supportsMessages()) {
        releaseSelectionNotice();
        return;
    }
    const QRect undocked = item->geometry();
    const QDeadlineTimer deadline(5000);
    auto *poll = new QTimer(item);
    poll->setInterval(100);
    connect(poll, &QTimer::timeout, item, [item, poll, undocked, deadline, failure] {
        if (item->geometry() == undocked && !deadline.hasExpired()) return;
        if (selectionNoticeShowing()) return;
        poll->deleteLater();
        holdSelectionNotice(kShortcutOfferMilliseconds);
        // The failure may name every global shortcut: in the message it is
        // wrapped, where as the title it would run off the screen.
        item->showMessage(settingsText(SettingsUIKey::shortcuts_title),
                          failure + QLatin1Char('\n') + settingsText(SettingsUIKey::journey_shortcutHint),
                          QSystemTrayIcon::Warning, kShortcutOfferMilliseconds);
    });
    poll->start();
}

void AppDelegate::pauseSelection30() {
    selectionPreferences().pause(30 * 60, false); // the menu says 30 minutes
}
void AppDelegate::pauseSelectionRestart() {
    selectionPreferences().pause(0, true);
}
void AppDelegate::resumeSelection() {
    selectionPreferences().resume();
}

// ---- quit gate

void AppDelegate::requestTermination() {
    if (terminating_) return;
    switch (applicationShouldTerminate()) {
    case TerminateReply::terminateNow:
        terminateNow();
        break;
    case TerminateReply::terminateCancel:
        AppRelaunch::setPending(false);
        break;
    case TerminateReply::terminateLater:
        break;
    }
}

void AppDelegate::logOut() {
    if (terminating_) return;
    if (!initialized_) return terminateNow();
    // Imports keep their unsaved files recorded; every other task is asked
    // to stop and is written down as interrupted, as a relaunch reads it.
    NoteImportModel::interruptAll();
    ExperienceTasks &tasks = experienceTasks();
    const QList<std::function<void()>> cancellations = tasks.cancellations.values();
    // Written down first: a task that ends its entry as it is cancelled
    // (a chat summary, an attachment import) would read as cancelled by
    // the user and not be offered again.
    tasks.interruptRunning();
    for (const auto &cancel : cancellations)
        if (cancel) cancel();
    // An export stops at its next frame; its unfinished file goes with it.
    stopVideoExports(std::chrono::milliseconds(2'000));
    // Open capture cards are saved as the quit saves them; one that cannot
    // be saved cannot hold a log-out back.
    (void)cardWindows().shouldTerminate();
    ChatModel &chat = chatModel();
    chat.savePendingChanges();
    chat.cancelAll();
    ContentStudioModel &studio = contentStudio();
    if (!studio.hasUnsavedChanges()) return terminateNow();
    // The studio's drafts are written on a worker: the end waits for them,
    // but not past the session's patience.
    QPointer<AppDelegate> self(this);
    auto end = std::make_shared<bool>(false);
    const auto finish = [self, end] {
        if (!self || std::exchange(*end, true)) return;
        self->terminateNow();
    };
    studio.flush() | core::then(this, [finish](bool) { finish(); });
    QTimer::singleShot(2'500, this, finish);
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    if (!initialized_) return TerminateReply::terminateNow;
    auto refuse = [](const QString &message) {
        if (!message.isEmpty()) FeedbackHUD::show(message);
        return TerminateReply::terminateCancel;
    };
    if (FirstRunPracticeModel *practice = firstRunPractice().model(); practice && practice->saving) {
        firstRunPractice().show();
        return refuse(settingsText(SettingsUIKey::practice_saving));
    }
    if (experienceTasks().hasRunningTask()) {
        taskCenter().show();
        return refuse(settingsText(SettingsUIKey::reliability_quitBusy));
    }
    KnowledgeWorkspaceModel &knowledge = knowledgeWorkspace();
    if (knowledge.managingCaptures) return refuse(L10n::knowledge(KnowledgeUIKey::deletion_busy));
    if (!ScreenshotActionWindow::canTerminate()) return refuse(QString());
    // A capture still on screen (a selection, a scrolling capture) would go
    // without a word: the user finishes or cancels it first.
    if (SnipSession::active() || SnipSession::preparing() || ScrollingSession::active())
        return refuse(shell(ShellUIKey::quit_capturing));
    if (!cardWindows().shouldTerminate()) return refuse(QString());
    AnalyticsClient &analytics = appAnalytics();
    if (analytics.consentPersistenceFailed()) {
        const bool saved = analytics.retryConsentPersistence();
        core::NotificationCenter::defaultCenter().post(analyticsConsentChanged());
        if (!saved && analytics.consentRequiresQuitProtection())
            return refuse(settingsText(SettingsUIKey::analytics_saveFailed));
    }
    if (PinWindowStack::savesInProgress() > 0) return refuse(L10n::image(ImageUIKey::pin_saving));
    if (knowledge.collecting > 0) return refuse(shell(ShellUIKey::quit_collecting));
    if (activeVideoExportCount() > 0) {
        workspaceWindow().show(WorkspacePage::videos);
        return refuse(shell(ShellUIKey::quit_exporting));
    }
    if (recordingCoordinator().isRecording()) {
        workspaceWindow().show(WorkspacePage::videos);
        return refuse(shell(ShellUIKey::quit_recording));
    }
    if (NoteEditorModel *editor = knowledge.noteEditor; editor && (editor->saving || editor->recoveryFailed)) {
        presentWorkspaceWindow();
        return refuse(editor->saving ? shell(ShellUIKey::quit_noteSaving) : shell(ShellUIKey::quit_recoveryFailed));
    }
    ChatModel &chat = chatModel();
    if (!chat.savePendingChanges()) {
        QMessageBox box(QMessageBox::Warning, shell(ShellUIKey::quit_chatUnsaved), shell(ShellUIKey::quit_chatUnsaved));
        box.setInformativeText(chat.status());
        box.addButton(shell(ShellUIKey::quit_return), QMessageBox::RejectRole);
        QAbstractButton *anyway = box.addButton(shell(ShellUIKey::quit_anyway), QMessageBox::AcceptRole);
        box.exec();
        if (box.clickedButton() != anyway) return TerminateReply::terminateCancel;
    }
    ContentStudioModel &studio = contentStudio();
    if (studio.busy()) {
        QMessageBox box(QMessageBox::Warning, shell(ShellUIKey::quit_draftBusy), shell(ShellUIKey::quit_draftBusy));
        box.setInformativeText(shell(ShellUIKey::quit_finishGeneration));
        box.addButton(shell(ShellUIKey::quit_return), QMessageBox::RejectRole);
        box.exec();
        return TerminateReply::terminateCancel;
    }
    if (studio.hasUnsavedChanges() || ImageEditorController::hasUnsavedChanges()) {
        QTimer::singleShot(0, this, &AppDelegate::finishDeferredTermination);
        return TerminateReply::terminateLater;
    }
    chat.cancelAll();
    return TerminateReply::terminateNow;
}

void AppDelegate::finishDeferredTermination() {
    QPointer<AppDelegate> self(this);
    ImageEditorController::confirmQuit() | core::then(this, [self](bool mayQuit) {
        if (!self) return;
        if (!mayQuit) {
            AppRelaunch::setPending(false);
            return;
        }
        contentStudio().flush() | core::then(self.data(), [self](bool saved) {
            if (!self) return;
            if (!saved) {
                // A quit that cannot save the draft says so, with the cause, and lets the user choose.
                ContentStudioModel &studio = contentStudio();
                QMessageBox box(QMessageBox::Warning, shell(ShellUIKey::quit_draftUnsaved),
                                shell(ShellUIKey::quit_draftUnsaved));
                box.setInformativeText(studio.autosaveError().isEmpty() ? studio.status() : studio.autosaveError());
                QAbstractButton *back = box.addButton(shell(ShellUIKey::quit_return), QMessageBox::RejectRole);
                QAbstractButton *anyway = box.addButton(shell(ShellUIKey::quit_anyway), QMessageBox::AcceptRole);
                box.setDefaultButton(static_cast<QPushButton *>(back));
                box.exec();
                if (box.clickedButton() != anyway) {
                    AppRelaunch::setPending(false);
                    workspaceWindow().show(WorkspacePage::studio);
                    return;
                }
            }
            chatModel().cancelAll();
            self->terminateNow();
        });
    });
}

void AppDelegate::terminateNow() {
    terminating_ = true;
    if (initialized_) applicationWillTerminate();
    // The delegate lives until the process ends: remove the socket and free
    // the lock now, on a clean quit.
    if (singleInstance_) singleInstance_->release();
    emit terminated();
    // The gate above has decided. A quit would first ask every window to
    // close, and a window whose close ends something of its own (the setup
    // ends like "Later") could refuse it, leaving the application running
    // with this quit spent: the event loop ends directly instead.
    QCoreApplication::exit(0);
}

void AppDelegate::applicationWillTerminate() {
    PinWindowStack::terminate();
    if (initialized_) appAnalytics().drainPersistence();
    AppRelaunch::runIfRequested();
}

void AppDelegate::lastWindowClosed() {
    if (terminating_ || QSystemTrayIcon::isSystemTrayAvailable()) return;
    // A capture or a recording under way brings its own windows back.
    if (ScrollingSession::active() || SnipSession::active() || SnipSession::preparing() ||
        recordingCoordinator().isRecording())
        return;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = window->windowType();
        if (window->isVisible() && type != Qt::ToolTip && type != Qt::Popup) return;
    }
    requestTermination();
}

bool AppDelegate::applicationShouldHandleReopen() {
    if (ScrollingSession::active() || SnipSession::active()) return false;
    presentWorkspaceWindow();
    return true;
}

} // namespace tessaron
