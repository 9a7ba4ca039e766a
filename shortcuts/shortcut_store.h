#pragma once

#include "shortcuts/app_shortcut.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QKeyEvent;

namespace tessaron {

namespace platform {
class UserDefaults;
}

struct ShortcutOverride {
    std::optional<ShortcutChord> chord; // none: the action has no shortcut
    friend bool operator==(const ShortcutOverride &, const ShortcutOverride &) = default;
};

struct ShortcutConfiguration {
    QString preset = QStringLiteral("function");
    QMap<QString, ShortcutOverride> overrides; // by action raw value; unknown keys are kept

    friend bool operator==(const ShortcutConfiguration &, const ShortcutConfiguration &) = default;

    std::optional<ShortcutChord> chord(AppShortcut action) const;
    // Every action that has a chord, in action order.
    std::vector<std::pair<AppShortcut, ShortcutChord>> effectiveChords() const;
    std::optional<QString> validationMessage() const;
    ShortcutConfiguration migratedForNewActions() const;

    QByteArray toJson() const;
    static ShortcutConfiguration fromJson(const QByteArray &data); // throws core::JsonError
};

// The user's shortcut configuration: loaded (migrated, validated) from the
// user defaults on first use, saved after validation and after the global
// chords were installed, matched against key events. Main thread only.
class ShortcutStore : public QObject {
    Q_OBJECT
  public:
    using GlobalsInstaller = std::function<std::optional<AppShortcut>(const QMap<AppShortcut, ShortcutChord> &)>;

    explicit ShortcutStore(platform::UserDefaults &defaults, QObject *parent = nullptr);

    const ShortcutConfiguration &configuration() const { return configuration_; }
    const std::optional<QString> &registrationFailure() const { return registrationFailure_; }
    void setRegistrationFailure(const std::optional<QString> &text);
    bool recording() const { return recording_; }
    void setRecording(bool recording);
    void setInstallGlobals(GlobalsInstaller hook) { installGlobals_ = std::move(hook); }

    std::optional<QString> save(const ShortcutConfiguration &configuration);

    // Key-down matching for the capture overlay and pinned windows. The key
    // code is the stored (macOS) code, modifiers in the stored bits.
    std::optional<AppShortcut> action(quint16 keyCode, quint64 modifiers, bool isKeyDown, bool isRepeat,
                                      ShortcutScope scope) const;
    std::optional<AppShortcut> action(const QKeyEvent *event, ShortcutScope scope) const;

  signals:
    void configurationChanged();
    void registrationFailureChanged();
    void recordingChanged();

  private:
    platform::UserDefaults &defaults_;
    ShortcutConfiguration configuration_;
    std::optional<QString> registrationFailure_;
    bool recording_ = false;
    GlobalsInstaller installGlobals_;
};

// A Qt key event as a stored chord: the key position from the native X11
// keycode, modifiers as Ctrl = command, Super = control, Alt = option.
std::optional<ShortcutChord> chordFromKeyEvent(const QKeyEvent *event);
quint64 storedModifiers(Qt::KeyboardModifiers modifiers);

} // namespace tessaron
