#pragma once

#include <functional>

class QMainWindow;
class QMenuBar;

namespace tessaron {

class AppDelegate;

// The application menu and the Edit menu. Linux has no global menu bar: the
// menus become the menu bar of every main window, and their key equivalents
// work in every window of the application.
void buildMainMenu(AppDelegate *target, void (AppDelegate::*settingsAction)());
// Adds the main menu to a main window.
void installMainMenu(QMainWindow *window);

} // namespace tessaron
