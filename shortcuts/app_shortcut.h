#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace tessaron {

// Where a shortcut is heard.
enum class ShortcutScope { global, capture, pin };

// The 22 actions that can have a shortcut, in their fixed order.
enum class AppShortcut {
    quickSearch,
    workspace,
    capture,
    ocr,
    pasteImage,
    restorePin,
    gallery,
    showPins,
    togglePins,
    record,
    pauseRecording,
    capturePin,
    captureOCR,
    captureRecord,
    captureAsk,
    textTool,
    pixelColor,
    pixelInspector,
    applyPixelColor,
    pinCollapse,
    pinLock,
    pinSize,
};

// A key chord in the stored form: a macOS virtual key code (a key position,
// independent of the layout) and macOS modifier bits.
struct ShortcutChord {
    static constexpr quint64 shift = 0x20000;
    static constexpr quint64 control = 0x40000;
    static constexpr quint64 option = 0x80000;
    static constexpr quint64 command = 0x100000;
    static constexpr quint64 modifierMask = 0x1E0000;

    quint16 keyCode = 0;
    quint64 modifiers = 0;

    friend bool operator==(const ShortcutChord &, const ShortcutChord &) = default;

    static bool isFunctionKey(quint16 keyCode);
    static std::optional<int> functionKeyNumber(quint16 keyCode);
    static bool isPrintableKey(quint16 keyCode);

    bool isSupported() const;
    // The Linux key names as Qt's native text spells them: "Super+Alt+K",
    // "Shift+F3", "Ctrl+0".
    QString displayText() const;
    // The key's character on the current layout (lower case), or the
    // function-key character U+F704...; empty when none.
    QString keyEquivalent() const;

    QJsonObject toJson() const;
    static ShortcutChord fromJson(const QJsonObject &object); // throws core::JsonError
};

size_t qHash(const ShortcutChord &chord, size_t seed = 0);

const std::vector<AppShortcut> &allAppShortcuts();
QString rawValue(AppShortcut action);
std::optional<AppShortcut> appShortcutFromRawValue(const QString &raw);
ShortcutScope scope(AppShortcut action);
QString rawValue(ShortcutScope scope);
QString title(AppShortcut action);
// The command-line flag that has a running copy perform a global action, as
// a desktop's own keyboard settings can bind it ("--capture"); empty for the
// actions of the capture and pin scopes.
QString commandLineFlag(AppShortcut action);
std::optional<AppShortcut> appShortcutFromCommandLineFlag(const QString &flag);
// "modified" selects the modified column; any other preset the function column.
ShortcutChord defaultChord(AppShortcut action, const QString &preset);

namespace ShortcutRules {
// Global actions need a function key or one of control, option, command.
bool isAdmissible(const ShortcutChord &chord, AppShortcut action);
bool isReserved(const ShortcutChord &chord, AppShortcut action, const QString &preset);
// Whether two different actions may not share a chord.
bool pairs(AppShortcut a, AppShortcut b);
} // namespace ShortcutRules

} // namespace tessaron
