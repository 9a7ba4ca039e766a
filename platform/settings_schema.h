#pragma once

// The one schema of the settings several folders read: each key with its
// type and default, read and written through typed accessors, so no folder
// spells a shared key or picks its own default.

#include "platform/user_defaults.h"

#include <QString>

#include <type_traits>

namespace tessaron::platform {

template <typename T> struct Setting {
    // What a read gives: text settings read as QString.
    using Value = std::conditional_t<std::is_same_v<T, const char *>, QString, T>;

    const char *name;
    T fallback;

    QString key() const { return QString::fromLatin1(name); }

    // The stored value, or the default when absent or of another type.
    Value read(const UserDefaults &defaults = UserDefaults::standard()) const {
        if constexpr (std::is_same_v<T, bool>)
            return defaults.boolValue(key()).value_or(fallback);
        else if constexpr (std::is_same_v<T, qint64>)
            return defaults.integerValue(key()).value_or(fallback);
        else if constexpr (std::is_same_v<T, double>)
            return defaults.doubleValue(key()).value_or(fallback);
        else
            return defaults.stringValue(key()).value_or(QString::fromUtf8(fallback));
    }

    template <typename V> void write(const V &value, UserDefaults &defaults = UserDefaults::standard()) const {
        if constexpr (std::is_same_v<T, bool>)
            defaults.setBool(key(), value);
        else if constexpr (std::is_same_v<T, qint64>)
            defaults.setInteger(key(), value);
        else if constexpr (std::is_same_v<T, double>)
            defaults.setDouble(key(), value);
        else
            defaults.setString(key(), value);
    }
};

// Text settings keep their default as UTF-8, so the schema is built at compile time.
using TextSetting = Setting<const char *>;

namespace Settings {
// General and capture.
inline constexpr Setting<bool> welcomeShown{"corvane.welcomeShown", false};
inline constexpr Setting<qint64> onboardingVersion{"tessaron.onboarding.version", 0};
inline constexpr Setting<bool> menuBarShowsName{"corvane.menuBarShowsName", false};
inline constexpr Setting<bool> restoreSelection{"corvane.restoreSelection", false};
inline constexpr Setting<bool> selectionToolbar{"tovik.selectionToolbar", true};
// The library and its enrichment.
inline constexpr Setting<bool> autoArchive{"corvane.autoArchive", true};
inline constexpr Setting<bool> autoOCR{"corvane.autoOCR", true};
inline constexpr Setting<bool> autoTag{"corvane.autoTag", false};
inline constexpr Setting<bool> backgroundCloud{"corvane.backgroundCloud", false};
inline constexpr Setting<bool> filterWatermarks{"tovik.library.filterWatermarks", true};
inline constexpr TextSetting watermarkText{"tovik.library.watermarkText", ""};
// The AI connection.
inline constexpr TextSetting provider{"corvane.provider", ""};
inline constexpr TextSetting ollamaModel{"corvane.ollamaModel", "qwen3:8b"};
} // namespace Settings

} // namespace tessaron::platform
