#include "shortcuts/app_shortcut.h"

#include "core/json_coding.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "platform/key_layout.h"
#include "shortcuts/command_line_flags.h"

#include <QHash>
#include <QKeySequence>

#include <cmath>
#include <cstring>

namespace tessaron {

namespace {

using C = ShortcutChord;
constexpr quint64 kCtrlOpt = C::control | C::option;

struct ActionInfo {
    AppShortcut action;
    const char *raw;
    ShortcutScope scope;
    ShortcutChord function;
    ShortcutChord modified;
};

constexpr ActionInfo kActions[] = {
    {AppShortcut::quickSearch, "quickSearch", ShortcutScope::global, {40, kCtrlOpt}, {40, kCtrlOpt}},
    {AppShortcut::workspace, "workspace", ShortcutScope::global, {13, kCtrlOpt}, {13, kCtrlOpt}},
    {AppShortcut::capture, "capture", ShortcutScope::global, {122, 0}, {18, kCtrlOpt}},
    {AppShortcut::ocr, "ocr", ShortcutScope::global, {122, C::shift}, {21, kCtrlOpt}},
    {AppShortcut::pasteImage, "pasteImage", ShortcutScope::global, {122, C::control}, {23, kCtrlOpt}},
    {AppShortcut::restorePin, "restorePin", ShortcutScope::global, {122, C::option}, {22, kCtrlOpt}},
    {AppShortcut::gallery, "gallery", ShortcutScope::global, {120, 0}, {19, kCtrlOpt}},
    {AppShortcut::showPins, "showPins", ShortcutScope::global, {99, C::shift}, {20, kCtrlOpt | C::shift}},
    {AppShortcut::togglePins, "togglePins", ShortcutScope::global, {99, 0}, {20, kCtrlOpt}},
    {AppShortcut::record, "record", ShortcutScope::global, {26, kCtrlOpt}, {26, kCtrlOpt}},
    {AppShortcut::pauseRecording, "pauseRecording", ShortcutScope::global, {28, kCtrlOpt}, {28, kCtrlOpt}},
    {AppShortcut::capturePin, "capturePin", ShortcutScope::capture, {17, C::control}, {17, C::control}},
    {AppShortcut::captureOCR, "captureOCR", ShortcutScope::capture, {15, C::control}, {15, C::control}},
    {AppShortcut::captureRecord, "captureRecord", ShortcutScope::capture, {15, 0}, {15, 0}},
    {AppShortcut::captureAsk, "captureAsk", ShortcutScope::capture, {34, C::control}, {34, C::control}},
    {AppShortcut::textTool, "textTool", ShortcutScope::capture, {17, 0}, {17, 0}},
    {AppShortcut::pixelColor, "pixelColor", ShortcutScope::capture, {8, 0}, {8, 0}},
    {AppShortcut::pixelInspector, "pixelInspector", ShortcutScope::capture, {34, 0}, {34, 0}},
    {AppShortcut::applyPixelColor, "applyPixelColor", ShortcutScope::capture, {8, C::option}, {8, C::option}},
    {AppShortcut::pinCollapse, "pinCollapse", ShortcutScope::pin, {46, 0}, {46, 0}},
    {AppShortcut::pinLock, "pinLock", ShortcutScope::pin, {37, 0}, {37, 0}},
    {AppShortcut::pinSize, "pinSize", ShortcutScope::pin, {29, C::command}, {29, C::command}},
};

const ActionInfo &info(AppShortcut action) {
    return kActions[static_cast<int>(action)];
}

constexpr std::pair<quint16, int> kFunctionKeys[] = {
    {122, 1},  {120, 2},  {99, 3},   {118, 4},  {96, 5},   {97, 6},   {98, 7},  {100, 8}, {101, 9}, {109, 10},
    {103, 11}, {111, 12}, {105, 13}, {107, 14}, {113, 15}, {106, 16}, {64, 17}, {79, 18}, {80, 19}, {90, 20},
};

bool isDigitKey(quint16 k) {
    return (k >= 18 && k <= 23) || k == 25 || k == 26 || k == 28 || k == 29;
}

} // namespace

std::optional<int> ShortcutChord::functionKeyNumber(quint16 keyCode) {
    for (const auto &[code, n] : kFunctionKeys)
        if (code == keyCode) return n;
    return std::nullopt;
}

bool ShortcutChord::isFunctionKey(quint16 keyCode) {
    return functionKeyNumber(keyCode).has_value();
}

bool ShortcutChord::isPrintableKey(quint16 k) {
    return k <= 9 || (k >= 11 && k <= 35) || (k >= 37 && k <= 47) || k == 50;
}

bool ShortcutChord::isSupported() const {
    return (isFunctionKey(keyCode) || isPrintableKey(keyCode)) && (modifiers & ~modifierMask) == 0;
}

QString ShortcutChord::keyEquivalent() const {
    if (auto n = functionKeyNumber(keyCode)) return QString(QChar(0xF703 + *n));
    return platform::keyCharacter(keyCode).toLower();
}

QString ShortcutChord::displayText() const {
    // The Linux names, in the order and spelling of Qt's native text; the
    // stored bits map as Qt maps them: command = Ctrl, control = Super
    // (Qt's Meta), option = Alt.
    Qt::KeyboardModifiers qtModifiers;
    if (modifiers & command) qtModifiers |= Qt::ControlModifier;
    if (modifiers & control) qtModifiers |= Qt::MetaModifier;
    if (modifiers & option) qtModifiers |= Qt::AltModifier;
    if (modifiers & shift) qtModifiers |= Qt::ShiftModifier;
    QString key;
    if (auto n = functionKeyNumber(keyCode)) {
        key = QStringLiteral("F") + QString::number(*n);
    } else {
        key = keyEquivalent().toUpper();
        if (key.size() == 1 && key.at(0).unicode() > 0x20 && key.at(0).unicode() < 0x7f) {
            // Qt names a few keys itself (",", "+"); let it spell them.
            const QString native = QKeySequence(QKeyCombination(Qt::KeyboardModifiers(), Qt::Key(key.at(0).unicode())))
                                       .toString(QKeySequence::NativeText);
            if (!native.isEmpty()) key = native;
        }
    }
    const QString prefix = QKeySequence(QKeyCombination(qtModifiers, Qt::Key_A)).toString(QKeySequence::NativeText);
    QString names = prefix.chopped(1); // "Meta+Ctrl+" and the like, without the key
    names.replace(QLatin1String("Meta+"), QLatin1String("Super+"));
    return names + key;
}

QJsonObject ShortcutChord::toJson() const {
    return QJsonObject{{QStringLiteral("keyCode"), keyCode},
                       {QStringLiteral("modifiers"), static_cast<double>(modifiers)}};
}

ShortcutChord ShortcutChord::fromJson(const QJsonObject &o) {
    const double key = core::requireDouble(o, QStringLiteral("keyCode"));
    const double mods = core::requireDouble(o, QStringLiteral("modifiers"));
    if (!(key >= 0 && key <= 65535) || std::floor(key) != key)
        throw core::JsonError(core::JsonError::BadValue, QStringLiteral("keyCode out of range"));
    if (!(mods >= 0 && mods <= 18446744073709551615.0) || std::floor(mods) != mods)
        throw core::JsonError(core::JsonError::BadValue, QStringLiteral("modifiers out of range"));
    return ShortcutChord{static_cast<quint16>(key), static_cast<quint64>(mods)};
}

size_t qHash(const ShortcutChord &chord, size_t seed) {
    return qHashMulti(seed, chord.keyCode, chord.modifiers);
}

const std::vector<AppShortcut> &allAppShortcuts() {
    static const std::vector<AppShortcut> all = [] {
        std::vector<AppShortcut> v;
        for (const ActionInfo &a : kActions) v.push_back(a.action);
        return v;
    }();
    return all;
}

QString rawValue(AppShortcut action) {
    return QString::fromLatin1(info(action).raw);
}

std::optional<AppShortcut> appShortcutFromRawValue(const QString &raw) {
    for (const ActionInfo &a : kActions)
        if (raw == QLatin1String(a.raw)) return a.action;
    return std::nullopt;
}

ShortcutScope scope(AppShortcut action) {
    return info(action).scope;
}

QString rawValue(ShortcutScope s) {
    switch (s) {
    case ShortcutScope::global:
        return QStringLiteral("global");
    case ShortcutScope::capture:
        return QStringLiteral("capture");
    case ShortcutScope::pin:
        return QStringLiteral("pin");
    }
    return {};
}

QString commandLineFlag(AppShortcut action) {
    const char *raw = info(action).raw;
    for (const CommandLineName &entry : kActionFlags)
        if (std::strcmp(entry.name, raw) == 0) return QString::fromLatin1(entry.flag);
    return {};
}

std::optional<AppShortcut> appShortcutFromCommandLineFlag(const QString &flag) {
    if (flag.isEmpty()) return std::nullopt;
    for (AppShortcut action : allAppShortcuts())
        if (commandLineFlag(action) == flag) return action;
    return std::nullopt;
}

QString title(AppShortcut action) {
    switch (action) {
    case AppShortcut::quickSearch:
        return L10n::settings(SettingsUIKey::experience_quickSearch);
    case AppShortcut::workspace:
        return L10n::shell(ShellUIKey::menu_workspace);
    case AppShortcut::capture:
        return L10n::shell(ShellUIKey::menu_capture);
    case AppShortcut::ocr:
        return L10n::shell(ShellUIKey::menu_ocr);
    case AppShortcut::pasteImage:
        return L10n::shell(ShellUIKey::menu_pasteImage);
    case AppShortcut::restorePin:
        return L10n::shell(ShellUIKey::menu_restorePin);
    case AppShortcut::gallery:
        return L10n::shell(ShellUIKey::menu_gallery);
    case AppShortcut::showPins:
        return L10n::shell(ShellUIKey::menu_showPins);
    case AppShortcut::togglePins:
        return L10n::shell(ShellUIKey::menu_togglePins);
    case AppShortcut::record:
        return L10n::shell(ShellUIKey::menu_record);
    case AppShortcut::pauseRecording:
        return L10n::shell(ShellUIKey::menu_pauseRecording);
    case AppShortcut::capturePin:
        return L10n::settings(SettingsUIKey::shortcuts_pinImage);
    case AppShortcut::captureOCR:
        return L10n::settings(SettingsUIKey::shortcuts_captureOCR);
    case AppShortcut::captureRecord:
        return L10n::settings(SettingsUIKey::shortcuts_captureRecord);
    case AppShortcut::captureAsk:
        return L10n::settings(SettingsUIKey::shortcuts_captureAsk);
    case AppShortcut::textTool:
        return L10n::settings(SettingsUIKey::shortcuts_textTool);
    case AppShortcut::pixelColor:
        return L10n::settings(SettingsUIKey::shortcuts_pixelColor);
    case AppShortcut::pixelInspector:
        return L10n::settings(SettingsUIKey::shortcuts_pixelInspector);
    case AppShortcut::applyPixelColor:
        return L10n::settings(SettingsUIKey::shortcuts_applyPixelColor);
    case AppShortcut::pinCollapse:
        return L10n::settings(SettingsUIKey::shortcuts_pinCollapse);
    case AppShortcut::pinLock:
        return L10n::settings(SettingsUIKey::shortcuts_pinLock);
    case AppShortcut::pinSize:
        return L10n::settings(SettingsUIKey::shortcuts_pinSize);
    }
    return {};
}

ShortcutChord defaultChord(AppShortcut action, const QString &preset) {
    return preset == QLatin1String("modified") ? info(action).modified : info(action).function;
}

namespace ShortcutRules {

bool isAdmissible(const ShortcutChord &chord, AppShortcut action) {
    if (scope(action) != ShortcutScope::global) return true;
    return ShortcutChord::isFunctionKey(chord.keyCode) ||
           (chord.modifiers & (C::control | C::option | C::command)) != 0;
}

bool isReserved(const ShortcutChord &chord, AppShortcut action, const QString &preset) {
    const quint16 k = chord.keyCode;
    const quint64 m = chord.modifiers;
    const bool cmd = m & C::command;
    const ShortcutScope s = scope(action);
    if (cmd && !(m & (C::control | C::option))) {
        static const QList<quint16> keys = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  12, 13,
                                            15, 17, 31, 32, 34, 35, 37, 40, 45, 46, 43, 47};
        if (keys.contains(k) || isDigitKey(k)) {
            const bool ownDefault = action == AppShortcut::pinSize && chord == defaultChord(action, preset);
            if (!ownDefault) return true;
        }
    }
    if (s == ShortcutScope::pin && (m & C::modifierMask) == 0 && m == 0 && isDigitKey(k)) return true;
    if (s == ShortcutScope::capture && (k == 43 || k == 47)) return true;
    if (s == ShortcutScope::capture && cmd && (k == 1 || k == 6 || k == 8 || k == 9)) return true;
    if (s == ShortcutScope::pin && cmd && (k == 8 || k == 1)) return true;
    if (s == ShortcutScope::global && cmd && (m & C::shift) && (k == 20 || k == 21 || k == 23)) return true;
    if (s == ShortcutScope::global && cmd && (m & C::control) && (k == 12 || k == 1)) return true;
    return false;
}

bool pairs(AppShortcut a, AppShortcut b) {
    if (a == b) return false;
    const ShortcutScope sa = scope(a), sb = scope(b);
    return sa == ShortcutScope::global || sb == ShortcutScope::global || sa == sb;
}

} // namespace ShortcutRules

} // namespace tessaron
