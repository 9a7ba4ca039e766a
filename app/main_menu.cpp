#include "app/main_menu.h"

#include "app/app_delegate.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "ocr/engines/runtime_preferences.h"
#include "settings/update_service.h"
#include "workspace/workspace_window_controller.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

namespace tessaron {

namespace {

struct MainMenu {
    QList<QAction *> application;
    QList<QAction *> edit;
};

MainMenu *g_menu = nullptr;
QList<QPointer<QWidget>> g_hidden;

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

// The standard editing actions go to the widget that has the keyboard focus.
void sendToFocus(const char *method) {
    QWidget *w = QApplication::focusWidget();
    if (!w) return;
    if (qobject_cast<QLineEdit *>(w) || qobject_cast<QTextEdit *>(w) || qobject_cast<QPlainTextEdit *>(w))
        QMetaObject::invokeMethod(w, method);
}

} // namespace

void buildMainMenu(AppDelegate *target, void (AppDelegate::*settingsAction)()) {
    if (g_menu) return;
    // Login-item status and the sleep/power observers, before any menu exists.
    RuntimePreferences::shared().activate();
    g_menu = new MainMenu();
    QPointer<AppDelegate> delegate(target);
    g_menu->application = {
        makeAction(L10n::shell(ShellUIKey::menu_about), {}, [] { WorkspaceWindowController::shared().showAbout(); }),
        makeAction(L10n::settings(SettingsUIKey::experience_checkUpdates), {}, [] { UpdateService::shared().check(); }),
        separator(),
        makeAction(L10n::shell(ShellUIKey::menu_settings), QKeySequence(Qt::CTRL | Qt::Key_Comma),
                   [delegate, settingsAction] {
                       if (delegate) (delegate->*settingsAction)();
                   }),
        separator(),
        makeAction(L10n::shell(ShellUIKey::menu_hide), QKeySequence(Qt::CTRL | Qt::Key_H),
                   [] {
                       for (QWidget *w : QApplication::topLevelWidgets()) {
                           if (!w->isVisible() || w->windowType() == Qt::ToolTip || w->windowType() == Qt::Popup)
                               continue;
                           g_hidden.append(w);
                           w->hide();
                       }
                   }),
        makeAction(L10n::shell(ShellUIKey::menu_showAll), {},
                   [] {
                       for (const QPointer<QWidget> &w : g_hidden)
                           if (w) w->show();
                       g_hidden.clear();
                   }),
        separator(),
        makeAction(L10n::shell(ShellUIKey::menu_quit), QKeySequence(Qt::CTRL | Qt::Key_Q),
                   [delegate] {
                       if (delegate) delegate->requestTermination();
                   }),
    };
    g_menu->edit = {
        makeAction(L10n::shell(ShellUIKey::menu_undo), QKeySequence(Qt::CTRL | Qt::Key_Z), [] { sendToFocus("undo"); }),
        makeAction(L10n::shell(ShellUIKey::menu_redo), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                   [] { sendToFocus("redo"); }),
        makeAction(L10n::shell(ShellUIKey::menu_cut), QKeySequence(Qt::CTRL | Qt::Key_X), [] { sendToFocus("cut"); }),
        makeAction(L10n::shell(ShellUIKey::menu_copy), QKeySequence(Qt::CTRL | Qt::Key_C), [] { sendToFocus("copy"); }),
        makeAction(L10n::shell(ShellUIKey::menu_paste), QKeySequence(Qt::CTRL | Qt::Key_V),
                   [] { sendToFocus("paste"); }),
        makeAction(L10n::shell(ShellUIKey::menu_selectAll), QKeySequence(Qt::CTRL | Qt::Key_A),
                   [] { sendToFocus("selectAll"); }),
    };
    WorkspaceWindowController::setWindowDecorator(installMainMenu);
}

void installMainMenu(QMainWindow *window) {
    if (!g_menu || !window) return;
    QMenuBar *bar = window->menuBar();
    QMenu *app = bar->addMenu(QStringLiteral("Tessaron"));
    app->addActions(g_menu->application);
    QMenu *edit = bar->addMenu(L10n::shell(ShellUIKey::menu_edit));
    edit->addActions(g_menu->edit);
}

} // namespace tessaron
