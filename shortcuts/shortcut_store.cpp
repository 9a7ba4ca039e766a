#include "shortcuts/shortcut_store.h"

#include "controls/app_notification.h"
#include "core/json_coding.h"
#include "core/notification_center.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/l10n.h"
#include "platform/key_layout.h"
#include "platform/settings_schema.h"

#include <QJsonDocument>
#include <QKeyEvent>

namespace tessaron {

std::optional<ShortcutChord> ShortcutConfiguration::chord(AppShortcut action) const {
    auto it = overrides.constFind(rawValue(action));
    if (it != overrides.constEnd()) return it->chord;
    return defaultChord(action, preset);
}

std::vector<std::pair<AppShortcut, ShortcutChord>> ShortcutConfiguration::effectiveChords() const {
    std::vector<std::pair<AppShortcut, ShortcutChord>> result;
    for (AppShortcut a : allAppShortcuts())
        if (auto c = chord(a)) result.emplace_back(a, *c);
    return result;
}

std::optional<QString> ShortcutConfiguration::validationMessage() const {
    for (AppShortcut action : allAppShortcuts()) {
        const auto c = chord(action);
        if (!c) continue;
        if (!c->isSupported()) return L10n::settings(SettingsUIKey::shortcuts_invalid);
        if (!ShortcutRules::isAdmissible(*c, action)) return L10n::settings(SettingsUIKey::shortcuts_invalid);
        if (ShortcutRules::isReserved(*c, action, preset)) return L10n::settings(SettingsUIKey::shortcuts_reserved);
        for (AppShortcut other : allAppShortcuts()) {
            if (!ShortcutRules::pairs(action, other)) continue;
            const auto oc = chord(other);
            if (oc && *oc == *c)
                return L10n::settings(SettingsUIKey::shortcuts_duplicate,
                                      {title(action) + QStringLiteral(" / ") + title(other)});
        }
    }
    return std::nullopt;
}

ShortcutConfiguration ShortcutConfiguration::migratedForNewActions() const {
    ShortcutConfiguration result = *this;
    for (AppShortcut action : {AppShortcut::pixelInspector, AppShortcut::applyPixelColor, AppShortcut::quickSearch,
                               AppShortcut::workspace}) {
        if (result.overrides.contains(rawValue(action))) continue;
        const ShortcutChord own = defaultChord(action, result.preset);
        for (AppShortcut other : allAppShortcuts()) {
            if (!ShortcutRules::pairs(action, other)) continue;
            const auto oc = result.chord(other);
            if (oc && *oc == own) {
                result.overrides.insert(rawValue(action), ShortcutOverride{});
                break;
            }
        }
    }
    return result;
}

QByteArray ShortcutConfiguration::toJson() const {
    QJsonObject o;
    for (auto it = overrides.constBegin(); it != overrides.constEnd(); ++it) {
        QJsonObject entry;
        if (it->chord) entry.insert(QStringLiteral("chord"), it->chord->toJson());
        o.insert(it.key(), entry);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("preset"), preset}, {QStringLiteral("overrides"), o}})
        .toJson(QJsonDocument::Compact);
}

ShortcutConfiguration ShortcutConfiguration::fromJson(const QByteArray &data) {
    const QJsonObject root = core::parseObject(data);
    ShortcutConfiguration c;
    c.preset = core::requireString(root, QStringLiteral("preset"));
    const QJsonObject o = core::requireObject(root, QStringLiteral("overrides"));
    for (auto it = o.constBegin(); it != o.constEnd(); ++it) {
        if (!it->isObject()) throw core::JsonError(core::JsonError::WrongType, it.key());
        const QJsonObject entry = it->toObject();
        ShortcutOverride ov;
        const QJsonValue chord = entry.value(QStringLiteral("chord"));
        if (chord.isObject()) {
            ov.chord = ShortcutChord::fromJson(chord.toObject());
        } else if (!chord.isUndefined() && !chord.isNull()) {
            throw core::JsonError(core::JsonError::WrongType, QStringLiteral("chord"));
        }
        c.overrides.insert(it.key(), ov);
    }
    return c;
}

ShortcutStore::ShortcutStore(platform::UserDefaults &defaults, QObject *parent) : QObject(parent), defaults_(defaults) {
    configuration_.preset = platform::Settings::shortcutPreset.read(defaults_) == QStringLiteral("modified")
                                ? QStringLiteral("modified")
                                : QStringLiteral("function");
    const auto data = platform::Settings::shortcuts.stored(defaults_);
    if (!data) return;
    ShortcutConfiguration decoded;
    try {
        decoded = ShortcutConfiguration::fromJson(*data);
    } catch (const std::exception &) {
        return; // unreadable: ignored, overwritten by the next save
    }
    if (decoded.preset != QLatin1String("function") && decoded.preset != QLatin1String("modified")) return;
    const ShortcutConfiguration migrated = decoded.migratedForNewActions();
    if (migrated.validationMessage()) return;
    configuration_ = migrated;
    if (!(migrated == decoded)) platform::Settings::shortcuts.write(migrated.toJson(), defaults_);
}

void ShortcutStore::setRegistrationFailure(const std::optional<QString> &text) {
    if (registrationFailure_ == text) return;
    registrationFailure_ = text;
    emit registrationFailureChanged();
}

void ShortcutStore::setRecording(bool recording) {
    if (recording_ == recording) return;
    recording_ = recording;
    emit recordingChanged();
    core::NotificationCenter::defaultCenter().post(AppNotification::shortcutsChanged());
}

std::optional<QString> ShortcutStore::save(const ShortcutConfiguration &configuration) {
    if (auto message = configuration.validationMessage()) return message;
    if (installGlobals_) {
        QMap<AppShortcut, ShortcutChord> globals;
        for (const auto &[action, chord] : configuration.effectiveChords())
            if (scope(action) == ShortcutScope::global) globals.insert(action, chord);
        if (auto failed = installGlobals_(globals))
            return L10n::settings(SettingsUIKey::shortcuts_unavailable, {title(*failed)});
    }
    const QByteArray json = configuration.toJson();
    if (json.isEmpty()) return L10n::settings(SettingsUIKey::shortcuts_invalid);
    platform::Settings::shortcuts.write(json, defaults_);
    platform::Settings::shortcutPreset.write(configuration.preset, defaults_);
    configuration_ = configuration;
    emit configurationChanged();
    setRegistrationFailure(std::nullopt);
    core::NotificationCenter::defaultCenter().post(AppNotification::shortcutsChanged());
    return std::nullopt;
}

std::optional<AppShortcut> ShortcutStore::action(quint16 keyCode, quint64 modifiers, bool isKeyDown, bool isRepeat,
                                                 ShortcutScope s) const {
    if (recording_ || !isKeyDown || isRepeat) return std::nullopt;
    const ShortcutChord pressed{keyCode, modifiers & ShortcutChord::modifierMask};
    for (AppShortcut a : allAppShortcuts()) {
        if (scope(a) != s) continue;
        const auto c = configuration_.chord(a);
        if (c && *c == pressed) return a;
    }
    return std::nullopt;
}

std::optional<AppShortcut> ShortcutStore::action(const QKeyEvent *event, ShortcutScope s) const {
    if (!event || event->type() != QEvent::KeyPress) return std::nullopt;
    const auto chord = chordFromKeyEvent(event);
    if (!chord) return std::nullopt;
    return action(chord->keyCode, chord->modifiers, true, event->isAutoRepeat(), s);
}

quint64 storedModifiers(Qt::KeyboardModifiers m) {
    quint64 r = 0;
    if (m & Qt::ShiftModifier) r |= ShortcutChord::shift;
    if (m & Qt::ControlModifier) r |= ShortcutChord::command;
    if (m & Qt::MetaModifier) r |= ShortcutChord::control;
    if (m & Qt::AltModifier) r |= ShortcutChord::option;
    return r;
}

std::optional<ShortcutChord> chordFromKeyEvent(const QKeyEvent *event) {
    const auto code = platform::macKeyCodeForX11KeyCode(event->nativeScanCode());
    if (!code) return std::nullopt;
    return ShortcutChord{*code, storedModifiers(event->modifiers())};
}

} // namespace tessaron
