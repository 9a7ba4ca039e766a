#pragma once

#include "app/hotkey_manager.h"
#include "app/menu_bar_controller.h"
#include "app/menu_gone_gate.h"
#include "core/notification_center.h"
#include "platform/portal_global_shortcuts.h"
#include "shortcuts/shortcut_settings_view.h"

#include <QObject>
#include <QPointer>
#include <QAction>
#include <QMenu>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QMenu;

namespace tessaron {

namespace platform {
class SingleInstance;
}

class AppAppearance;
class QuickSearchController;
class UpdateService;

// The application's delegate: the launch sequence, the status menu and
// hotkeys, the commands, the quit gate and reopening. Main thread only.
class AppDelegate : public QObject {
    Q_OBJECT
  public:
    enum class TerminateReply { terminateNow, terminateCancel, terminateLater };
    using Command = void (AppDelegate::*)();
    struct GlobalAction {
        AppShortcut action;
        Command command;
        const char *selector;
        // Whether this build has the command; none means always. An unbuilt
        // command's hotkey is not registered and its menu item shows no chord.
        bool (*built)() = nullptr;
    };
    static bool isBuilt(AppShortcut action);

    explicit AppDelegate(QStringList arguments, QObject *parent = nullptr);
    // A delegate whose hotkey manager uses other register/unregister operations (tests).
    AppDelegate(QStringList arguments, HotkeyManager::RegisterKey registerKey,
                HotkeyManager::UnregisterKey unregisterKey, QObject *parent = nullptr);
    ~AppDelegate() override;

    static AppDelegate *current();
    static const std::vector<GlobalAction> &globalActions();

    // The launch sequence; false when this copy ended itself because another
    // one runs (it was asked to come forward).
    bool applicationDidFinishLaunching();

    bool initialized() const { return initialized_; }
    HotkeyManager &hotkeys() { return *hotkeys_; }
    MenuBarController &menuBar() { return menuBar_; }
    // The status menu and its items, made when first asked for.
    QMenu *statusMenu();
    QAction *captureStatusItem();
    QAction *shareStopItem();

    // Shortcuts and the status menu.
    void configureShortcuts();
    void refreshMenuBarStatus();
    void refreshExperienceMenu() { refreshMenuBarStatus(); }
    void updateMenuBarAppearance();
    void revealMenuBar();
    QString statusText() const;
    std::optional<AppShortcut> installGlobalHotkeys(const QMap<AppShortcut, ShortcutChord> &chords);
    std::vector<HotkeyManager::Registration> hotkeyRegistrations(const QMap<AppShortcut, ShortcutChord> &chords);
    void performGlobalAction(Command command);
    // `token`: another launch's activation token, for the window the action brings forward.
    void queueGlobalAction(Command command, const QString &token = {});
    // The global actions as the desktop's shortcut portal is asked to bind
    // them: id, title and the user's chord as the preferred trigger.
    QList<platform::DesktopShortcut> desktopShortcuts() const;
    // What the desktop's shortcut portal bound of them, none while it binds
    // nothing for this program (the shortcut page then lists the commands).
    std::optional<std::vector<ShortcutSettingsView::DesktopBinding>> desktopBoundShortcuts() const;
    // Runs the global action whose id the portal reported pressed.
    void desktopShortcutActivated(const QString &id);
    platform::PortalGlobalShortcuts *desktopShortcutPortal() const { return desktopShortcuts_.get(); }
    // The global action a command-line flag among `arguments` names (the
    // first such flag), as a desktop shortcut bound to "tessaron --capture" gives.
    static std::optional<AppShortcut> commandLineAction(const QStringList &arguments);
    // The workspace page a command-line flag among `arguments` opens
    // ("--settings": "settings", "--knowledge", "--videos"), as handed to a
    // running copy; none for other flags.
    static std::optional<QString> commandLinePage(const QStringList &arguments);
    // Opens the page a running copy was handed; false for an unknown name.
    bool openCommandLinePage(const QString &page);
    // Runs a global action as its hotkey would, from the event loop; false
    // for an action that is not global or not in this build. `token`: the
    // activation token of the launch that asked for it.
    bool performCommandLineAction(AppShortcut action, const QString &token = {});

    // Commands.
    void startSnip();
    void startDelayedSnip(int seconds);
    void startRecording();
    void pauseRecording();
    void startScrolling();
    void startOCR();
    void pasteImage();
    void restorePin();
    void showPins();
    void recoverPins();
    void toggleHide();
    void openQuickSearch();
    void openExperience();
    void openStatus();
    void openWorkspace();
    void hideWorkspace();
    void openLibrary();
    void openLocalShare();
    void stopLocalShare();
    void openSettings();
    // The settings page on its Shortcuts tab.
    void openShortcutSettings();
    void pauseSelection30();
    void pauseSelectionRestart();
    void resumeSelection();
    void resumePendingCapture();
    bool ensureScreenCaptureAccess(int intent);

    // Quit and reopen.
    void requestTermination();
    // The session ends (a log-out's SIGTERM, SIGINT, SIGHUP): never refused.
    // Running work stops where it is, what it has not done stays recorded
    // for the next start, what the quit saves is saved, and the program ends.
    void logOut();
    // Quit and start again (a language change, an installed update), unless
    // work in progress holds it back.
    void requestRelaunch();
    TerminateReply applicationShouldTerminate();
    void applicationWillTerminate();
    bool applicationShouldHandleReopen();
    static bool applicationShouldTerminateAfterLastWindowClosed() { return false; }

    // What the launch decided to show (for tests).
    static void presentWorkspaceWindow();

  signals:
    void terminated();

  private:
    // A global shortcut that could not be installed: the tray's message says
    // so and opens the shortcut settings when clicked.
    void offerShortcutSettings(const QString &failure);
    // The status item with its menu and clicks.
    void installStatusItem();
    void buildStatusMenu();
    // The global chords the hotkeys are installed for and the menu shows.
    QMap<AppShortcut, ShortcutChord> globalChords() const;
    void decideWhatToShow();
    void finishDeferredTermination();
    // The last window closed: where no tray host shows the status item, the program ends.
    void lastWindowClosed();
    void terminateNow();
    void observe(const QString &name, void (AppDelegate::*handler)());
    QAction *addCommand(QMenu *menu, const QString &title, Command command, const char *symbol);
    // A command that grabs the screen: it runs once the menu is off it.
    QAction *addCaptureCommand(QMenu *menu, const QString &title, Command command, const char *symbol);

    QStringList arguments_;
    bool initialized_ = false;
    std::unique_ptr<HotkeyManager> hotkeys_;
    MenuBarController menuBar_;
    QPointer<QMenu> statusMenu_;
    MenuGoneGate statusMenuGate_;
    QPointer<QAction> captureStatusItem_;
    QPointer<QAction> shareStopItem_;
    QPointer<QAction> recordItem_;
    QPointer<QAction> updatesItem_;
    QString recordTitle_, stopRecordTitle_;
    std::unique_ptr<platform::SingleInstance> singleInstance_;
    // Where a Wayland desktop's portal offers global shortcuts.
    std::unique_ptr<platform::PortalGlobalShortcuts> desktopShortcuts_;
    std::vector<core::ObserverToken> observers_;
    bool terminating_ = false;
};

// The application's update service, whose restart is the relaunch.
UpdateService &applicationUpdates();
// The application's one quick search panel.
QuickSearchController &quickSearchPanel();
// The application's appearance, kept in the standard defaults.
AppAppearance &appAppearance();

} // namespace tessaron
