#pragma once

// The one schema of the application's settings: each key with its type and
// default, read and written through typed accessors, so no folder spells a
// key or picks its own default. The stored names are those earlier versions
// wrote; stored files rely on them.

#include "platform/user_defaults.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <type_traits>

namespace tessaron::platform {

// Kinds of settings that have no default of their own: bytes (window frames,
// bookmarks, encoded configurations) and structured JSON values.
struct Bytes {};
struct Json {};

namespace detail {
template <typename T> struct SettingValue { using type = T; };
template <> struct SettingValue<const char *> { using type = QString; };
template <> struct SettingValue<Bytes> { using type = QByteArray; };
template <> struct SettingValue<Json> { using type = QJsonValue; };

// The value under `key` when present and of the setting's type.
template <typename T>
std::optional<typename SettingValue<T>::type> storedValue(const UserDefaults &defaults, const QString &key) {
    if constexpr (std::is_same_v<T, bool>)
        return defaults.boolValue(key);
    else if constexpr (std::is_same_v<T, qint64>)
        return defaults.integerValue(key);
    else if constexpr (std::is_same_v<T, double>)
        return defaults.doubleValue(key);
    else if constexpr (std::is_same_v<T, Bytes>)
        return defaults.dataValue(key);
    else if constexpr (std::is_same_v<T, Json>)
        return defaults.jsonValue(key);
    else
        return defaults.stringValue(key);
}

template <typename T>
void writeValue(UserDefaults &defaults, const QString &key, const typename SettingValue<T>::type &value) {
    if constexpr (std::is_same_v<T, bool>)
        defaults.setBool(key, value);
    else if constexpr (std::is_same_v<T, qint64>)
        defaults.setInteger(key, value);
    else if constexpr (std::is_same_v<T, double>)
        defaults.setDouble(key, value);
    else if constexpr (std::is_same_v<T, Bytes>)
        defaults.setData(key, value);
    else if constexpr (std::is_same_v<T, Json>)
        defaults.setJson(key, value);
    else
        defaults.setString(key, value);
}
} // namespace detail

template <typename T> struct Setting {
    // What a read gives: text settings read as QString, bytes as QByteArray.
    using Value = typename detail::SettingValue<T>::type;

    const char *name;
    T fallback{};

    QString key() const { return QString::fromLatin1(name); }

    Value defaultValue() const {
        if constexpr (std::is_same_v<T, const char *>)
            return QString::fromUtf8(fallback);
        else if constexpr (std::is_same_v<T, Bytes> || std::is_same_v<T, Json>)
            return Value();
        else
            return fallback;
    }

    // The stored value, when present and of the setting's type.
    std::optional<Value> stored(const UserDefaults &defaults = UserDefaults::standard()) const {
        return detail::storedValue<T>(defaults, key());
    }

    // The stored value, or the default when absent or of another type.
    Value read(const UserDefaults &defaults = UserDefaults::standard()) const {
        return stored(defaults).value_or(defaultValue());
    }

    void write(const Value &value, UserDefaults &defaults = UserDefaults::standard()) const {
        detail::writeValue<T>(defaults, key(), value);
    }

    void remove(UserDefaults &defaults = UserDefaults::standard()) const { defaults.remove(key()); }
};

// Keys that share a prefix and end in a name given at run time (a provider,
// an endpoint, a tool). Their defaults depend on that name and are worked out
// by their reader.
template <typename T> struct SettingFamily {
    using Value = typename detail::SettingValue<T>::type;

    const char *prefix;

    QString key(const QString &name) const { return QString::fromLatin1(prefix) + name; }

    std::optional<Value> stored(const QString &name, const UserDefaults &defaults = UserDefaults::standard()) const {
        return detail::storedValue<T>(defaults, key(name));
    }

    void write(const QString &name, const Value &value, UserDefaults &defaults = UserDefaults::standard()) const {
        detail::writeValue<T>(defaults, key(name), value);
    }
};

// Text settings keep their default as UTF-8, so the schema is built at compile time.
using TextSetting = Setting<const char *>;

namespace Settings {
// General, appearance and onboarding.
inline constexpr Setting<bool> welcomeShown{"corvane.welcomeShown", false};
inline constexpr Setting<qint64> onboardingVersion{"tessaron.onboarding.version", 0};
inline constexpr TextSetting practiceStatus{"tessaron.practice.status.v1", ""};
inline constexpr Setting<bool> menuBarShowsName{"corvane.menuBarShowsName", false};
inline constexpr TextSetting appearanceMode{"tessaron.appearance.mode", ""}; // absent: follow the system
inline constexpr TextSetting interfaceLanguage{"tessaron.interfaceLanguage", "system"};
inline constexpr Setting<bool> interfaceLanguageMigrated{"tessaron.interfaceLanguage.migrated.v1", false};
inline constexpr Setting<Bytes> shortcuts{"tessaron.shortcuts.v1"};
inline constexpr TextSetting shortcutPreset{"corvane.shortcutPreset", ""};
inline constexpr Setting<bool> opensWorkspace{"tessaron.runtime.workspace", true};
inline constexpr Setting<bool> automaticUpdates{"tessaron.update.automatic", true};
inline constexpr Setting<bool> automaticDownloads{"tessaron.update.downloads", false}; // written, never read
// Capture and the selection assistant.
inline constexpr Setting<bool> restoreSelection{"corvane.restoreSelection", false};
inline constexpr Setting<bool> selectionToolbar{"tovik.selectionToolbar", true};
inline constexpr Setting<double> selectionPausedUntil{"tessaron.selection.pausedUntil", 0}; // seconds since 1970
inline constexpr TextSetting selectionTrigger{"tessaron.selection.trigger", ""};
inline constexpr Setting<Json> selectionExcluded{"tessaron.selection.excluded"};
// The assistant has said that the desktop's accessibility is off (once, until it is seen on).
inline constexpr Setting<bool> selectionAccessibilityTold{"tessaron.selection.accessibilityTold", false};
// The desktop portal's answer for the screen recorder, good for the next session.
inline constexpr TextSetting screenCastRestoreToken{"tessaron.screencast.restoreToken", ""};
// The same for a cast of one window: a window choice is never replayed for a screen.
inline constexpr TextSetting screenCastWindowRestoreToken{"tessaron.screencast.windowRestoreToken", ""};
// The library and its enrichment.
inline constexpr Setting<bool> autoArchive{"corvane.autoArchive", true};
inline constexpr Setting<bool> autoOCR{"corvane.autoOCR", true};
inline constexpr Setting<bool> autoTag{"corvane.autoTag", false};
inline constexpr Setting<bool> backgroundCloud{"corvane.backgroundCloud", false};
inline constexpr Setting<bool> filterWatermarks{"tovik.library.filterWatermarks", true};
inline constexpr TextSetting watermarkText{"tovik.library.watermarkText", ""};
inline constexpr Setting<bool> libraryListMode{"tovik.library.listMode", false};
inline constexpr Setting<double> libraryTileWidth{"tovik.library.tileWidth", 190};
inline constexpr Setting<Bytes> imagePreviewFrame{"TovikImagePreview"};
inline constexpr Setting<Bytes> watermarkLastStyle{"watermark.lastStyle.v1"}; // JSON of the last applied watermark
// The workspace window and its pages.
inline constexpr Setting<Bytes> workspaceFrame{"TovikUnifiedWorkspace"};
inline constexpr Setting<bool> workspaceCompactWindow{"tessaron.workspace.compactWindow.v1", false};
inline constexpr Setting<bool> workspaceSidebarCollapsed{"tovik.workspace.sidebarCollapsed", false};
inline constexpr Setting<bool> yesterdayReviewAutomatic{"tessaron.yesterdayReview.automatic", false};
inline constexpr Setting<bool> chatHistoryVisible{"tovik.chat.historyVisible", true};
// Knowledge and reading.
inline constexpr Setting<Bytes> vaultBookmark{"tovik.vault.bookmark.v1"};
inline constexpr TextSetting readingTypeface{"knowledge.reading.typeface", "song"};
inline constexpr Setting<double> readingFontSize{"knowledge.reading.fontSize", 12};
inline constexpr TextSetting readingInk{"knowledge.reading.ink", "automatic"};
// The AI connection. A provider's endpoint and model ("baseURL", "model") sit
// under "corvane.<setting>" for OpenAI and "tovik.ai.<provider>.<setting>" for
// every other provider; their defaults are the provider's own.
inline constexpr TextSetting provider{"corvane.provider", ""};
inline constexpr TextSetting ollamaModel{"corvane.ollamaModel", "qwen3:8b"};
inline constexpr SettingFamily<const char *> openAIConnection{"corvane."};
inline constexpr SettingFamily<const char *> providerConnection{"tovik.ai."};
inline constexpr SettingFamily<const char *> endpointModel{"tovik.ai.endpoint-model."}; // + provider.endpoint
inline constexpr SettingFamily<const char *> regionBaseURL{"tovik.ai.region-base."};    // + provider.region
inline constexpr SettingFamily<const char *> cliPath{"tessaron.ai.cli-path."};          // + tool
inline constexpr TextSetting translationReadingLanguage{"tovik.translation.readingLanguage", "interface"};
inline constexpr TextSetting translationSecondLanguage{"tovik.translation.secondLanguage", "system"};
// The last target chosen in a translation window (a language's Chinese name).
inline constexpr TextSetting translationTarget{"tovik.translation.target", ""};
} // namespace Settings

} // namespace tessaron::platform
