#pragma once

#include "core/notification_center.h"
#include "shortcuts/app_shortcut.h"

#include <QDialog>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace tessaron {

class ShortcutStore;

QColor shortcutInk();
QColor shortcutPaper();

// The key-cap look of every shortcut control.
class ShortcutControlButton : public QPushButton {
  public:
    ShortcutControlButton(const QString &text, bool emphasized = false, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    bool emphasized_;
    bool hovered_ = false;
};

// Captures one chord from the keyboard while it has focus: Escape cancels,
// Tab and Return pass on, repeats are swallowed, modifier keys alone wait.
class ShortcutKeyRecorder : public QWidget {
  public:
    ShortcutKeyRecorder(std::function<void(quint16 keyCode, quint64 modifiers)> received, std::function<void()> cancel,
                        QWidget *parent = nullptr);

  protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    std::function<void(quint16, quint64)> received_;
    std::function<void()> cancel_;
};

// The recorder sheet for one action.
class ShortcutRecorderSheet : public QDialog {
    Q_OBJECT
  public:
    ShortcutRecorderSheet(ShortcutStore &store, AppShortcut action, QWidget *parent = nullptr);
    ~ShortcutRecorderSheet() override;

    void receive(quint16 keyCode, quint64 modifiers);
    void save();
    std::optional<ShortcutChord> chord() const { return chord_; }
    std::optional<QString> error() const { return error_; }

  private:
    void refresh();

    ShortcutStore &store_;
    AppShortcut action_;
    std::optional<ShortcutChord> chord_;
    std::optional<QString> error_;
    QLabel *chordLabel_;
    QLabel *errorLabel_;
    ShortcutControlButton *saveButton_;
};

// The shortcut settings page: preset, every action's chord by scope, the
// recorder, clear/restore per action, restore all, and refusal messages.
class ShortcutSettingsView : public QWidget {
    Q_OBJECT
  public:
    // A global action as the desktop's shortcut service bound it; an empty
    // trigger when it bound no key.
    struct DesktopBinding {
        AppShortcut action;
        QString trigger;
    };
    // Which global actions this build can run; only those get a command.
    using CommandAvailability = std::function<bool(AppShortcut)>;
    // What the desktop bound for this program, none while it binds nothing
    // for it (the page then lists the commands).
    using DesktopBindings = std::function<std::optional<std::vector<DesktopBinding>>()>;

    // Both answers are the application's; an empty one stands for all
    // actions available and nothing bound. `desktopCommands` says whether the
    // page lists the commands to bind (by default, as this session needs).
    ShortcutSettingsView(ShortcutStore &store, CommandAvailability available, DesktopBindings bindings,
                         bool desktopCommands = showsDesktopCommands(), QWidget *parent = nullptr);

    std::optional<QString> error() const { return error_; }
    // Opens the recorder sheet for an action (what its chord button does).
    ShortcutRecorderSheet *edit(AppShortcut action);
    ShortcutRecorderSheet *currentSheet() const { return sheet_; }
    void choosePreset(const QString &preset);
    void restoreDefault(AppShortcut action);
    void clearChord(AppShortcut action);
    void restoreAllDefaults();

    // The command a desktop's keyboard settings run for a global action:
    // this program's path, quoted for the shell where it needs it, and the flag.
    static QString desktopCommand(AppShortcut action);
    // Whether the page lists those commands: in a Wayland session, where the
    // desktop keeps global keys to itself.
    static bool showsDesktopCommands();

    // Posted when the desktop's bindings changed; open pages show them again.
    static const QString &desktopBindingsChanged();

  private:
    void rebuild();
    QWidget *desktopCommandsGroup();
    QWidget *desktopBindingsGroup(const std::vector<DesktopBinding> &bindings);
    void setError(const std::optional<QString> &error);

    ShortcutStore &store_;
    const CommandAvailability commandAvailable_;
    const DesktopBindings desktopBindings_;
    const bool showsDesktopCommands_;
    std::optional<QString> error_;
    QComboBox *presetPicker_ = nullptr;
    QLabel *warning_ = nullptr;
    QLabel *scopeHint_ = nullptr;
    QVBoxLayout *groups_ = nullptr;
    ShortcutRecorderSheet *sheet_ = nullptr;
    core::ObserverToken bindingsObserver_;
};

} // namespace tessaron
