#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessaron {
namespace platform {
class UserDefaults;
}

// One interface language of the manifest "languages.json".
struct InterfaceLanguage {
    QString id;         // tag form, e.g. "en", "zh-Hans"
    QString nativeName; // the language's name in itself
    QString direction;  // "ltr" or "rtl"
    bool released = false;
    QStringList aliases; // further system tags that select this language

    bool operator==(const InterfaceLanguage &) const = default;
};

enum class LanguageAvailability { released, preview };

// The validated list of interface languages. Exists only through
// fromData() or bundled(), so it has always passed validation.
class LanguageRegistry {
  public:
    // Decodes and validates manifest bytes. Throws core JsonError for a
    // decoding failure, LocalizationError::invalidManifest for a broken rule.
    static LanguageRegistry fromData(const QByteArray &data);
    // Reads "languages.json" of the localization resource bundle (or of the
    // given bundle folder).
    static LanguageRegistry bundled();
    static LanguageRegistry bundled(const QString &bundlePath);

    const QList<InterfaceLanguage> &languages() const { return languages_; }
    const QString &fallback() const { return fallback_; }

    QList<InterfaceLanguage> available(LanguageAvailability availability) const;
    const InterfaceLanguage *language(const QString &id) const; // exact id, or null

    InterfaceLanguage resolve(const std::optional<QString> &preference, const QStringList &preferredLanguages,
                              LanguageAvailability availability) const;

  private:
    LanguageRegistry() = default;
    QList<InterfaceLanguage> languages_;
    QString fallback_;
};

// The stored interface-language choice in a user-defaults store.
class LanguagePreferences {
  public:
    static inline const QString system = QStringLiteral("system");

    explicit LanguagePreferences(platform::UserDefaults &defaults) : defaults_(defaults) {}

    QString selection() const; // the stored string, else "system"
    void migrate(bool existingInstallation);
    // Stores "system" or the id of an offered language; else throws unavailableLanguage.
    void select(const QString &selection, const LanguageRegistry &registry, LanguageAvailability availability);

    platform::UserDefaults &defaults() const { return defaults_; }

  private:
    platform::UserDefaults &defaults_;
};

// The language fixed for one launch.
struct LanguageSession {
    InterfaceLanguage language;
    QString launchSelection;
    LanguageAvailability availability = LanguageAvailability::released;

    LanguageSession(const QString &selection, const LanguageRegistry &registry, const QStringList &preferredLanguages,
                    LanguageAvailability availability);
    LanguageSession(const LanguagePreferences &preferences, const LanguageRegistry &registry,
                    const QStringList &preferredLanguages, LanguageAvailability availability);

    bool needsRestart(const QString &selection, const LanguageRegistry &registry,
                      const QStringList &preferredLanguages) const;
    bool needsRestart(const LanguagePreferences &preferences, const LanguageRegistry &registry,
                      const QStringList &preferredLanguages) const;
};

// The system's preferred language tags in order (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
QStringList systemPreferredLanguages();

} // namespace tessaron
