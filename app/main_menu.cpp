#include "app/main_menu.h"
#include "app/workspace_window.h"

#include "app/app_delegate.h"
#include "app/desktop_services.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/runtime_preferences.h"
#include "settings/update_service.h"
#include "controls/edit_command.h"
#include "workspace/workspace_window_controller.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>

namespace tessaron {

namespace {

struct MainMenu {
    QList<QAction *> application;
    QList<QAction *> edit;
};

MainMenu *g_menu = nullptr;

QAction *makeAction(const QString &title, const QKeySequence &key, std::function<void()> run) {
    auto *action = new QAction(title, qApp);
    if (!key.isEmpty()) {
        action->setShortcut(key);
        action->setShortcutContext(Qt::ApplicationShortcut);
    }
    QObject::connect(action, &QAction::triggered, qApp, [run] { run(); });
    return action;
}

QAction *separator() {
    auto *s = new QAction(qApp);
    s->setSeparator(true);
    return s;
}

// The Edit menu's keys work in every window. Where no view in the focus chain
// answers the command (a pin, the capture overlay), the key is left to the
// focused view as a plain key press instead of being taken by the menu.
// The view keys go to: the focus widget, else the active window itself (a pin).
QWidget *focusedView() {
    QWidget *focus = QApplication::focusWidget();
    return focus ? focus : QApplication::activeWindow();
}

class EditKeyRouter : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::ShortcutOverride) return false;
        // The override travels up the parents; only its first stop decides.
        QWidget *focus = focusedView();
        if (!focus || watched != focus) return false;
        auto *key = static_cast<QKeyEvent *>(event);
        const QKeySequence pressed(QKeyCombination(key->modifiers() & ~Qt::KeypadModifier, Qt::Key(key->key())));
        for (EditCommand command : EditCommands::all) {
            if (pressed != EditCommands::keySequence(command)) continue;
            if (EditCommands::responder(command, focus)) return false;
            event->accept();
            return true;
        }
        return false;
    }
};

QAction *editAction(ShellUIKey title, EditCommand command) {
    QAction *action = makeAction(L10n::shell(title), EditCommands::keySequence(command),
                                 [command] { EditCommands::perform(command, focusedView()); });
    action->setData(int(command));
    return action;
}

} // namespace

void buildMainMenu(AppDelegate *target, void (AppDelegate::*settingsAction)()) {
    if (g_menu) return;
    // Login-item status and the sleep/power observers, before any menu exists.
    runtimePreferences().activate();
    g_menu = new MainMenu();
    QPointer<AppDelegate> delegate(target);
    g_menu->application = {
        makeAction(L10n::shell(ShellUIKey::menu_about), {}, [] { workspaceWindow().showAbout(); }),
        makeAction(L10n::settings(SettingsUIKey::experience_checkUpdates), {}, [] { applicationUpdates().check(); }),
        separator(),
        makeAction(L10n::shell(ShellUIKey::menu_settings), QKeySequence(Qt::CTRL | Qt::Key_Comma),
                   [delegate, settingsAction] {
                       if (delegate) (delegate->*settingsAction)();
                   }),
        separator(),
        // No "Hide" or "Show All": a Linux desktop hides and shows windows
        // itself, and Ctrl+H stays free for the windows' own use.
        makeAction(L10n::shell(ShellUIKey::menu_quit), QKeySequence(Qt::CTRL | Qt::Key_Q),
                   [delegate] {
                       if (delegate) delegate->requestTermination();
                   }),
    };
    g_menu->edit = {
        editAction(ShellUIKey::menu_undo, EditCommand::undo),
        editAction(ShellUIKey::menu_redo, EditCommand::redo),
        editAction(ShellUIKey::menu_cut, EditCommand::cut),
        editAction(ShellUIKey::menu_copy, EditCommand::copy),
        editAction(ShellUIKey::menu_paste, EditCommand::paste),
        editAction(ShellUIKey::menu_selectAll, EditCommand::selectAll),
    };
    qApp->installEventFilter(new EditKeyRouter(qApp));
}

void installMainMenu(QMainWindow *window) {
    if (!g_menu || !window) return;
    QMenuBar *bar = window->menuBar();
    QMenu *app = bar->addMenu(QStringLiteral("Tessaron"));
    app->addActions(g_menu->application);
    // Check for Updates is offered exactly when the update settings offer it.
    QObject::connect(app, &QMenu::aboutToShow, app, [] {
        for (QAction *action : g_menu->application)
            if (action->text() == L10n::settings(SettingsUIKey::experience_checkUpdates))
                action->setEnabled(applicationUpdates().canCheck());
    });
    QMenu *edit = bar->addMenu(L10n::shell(ShellUIKey::menu_edit));
    edit->addActions(g_menu->edit);
    // An open menu shows which commands the focused view can perform; closed,
    // every key is enabled again, since a disabled action takes no key.
    QObject::connect(edit, &QMenu::aboutToShow, edit, [] {
        QWidget *focus = focusedView();
        for (QAction *action : g_menu->edit)
            action->setEnabled(EditCommands::canPerform(EditCommand(action->data().toInt()), focus));
    });
    QObject::connect(edit, &QMenu::aboutToHide, edit, [] {
        for (QAction *action : g_menu->edit) action->setEnabled(true);
    });
}

} // namespace tessaron
