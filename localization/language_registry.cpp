#include "localization/interface_language.h"

#include "core/files.h"
#include "core/json_coding.h"
#include "localization/localization_error.h"
#include "localization/localized_text.h"
#include "platform/settings_schema.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace tessaron {

namespace {

constexpr qint64 kMaxManifestBytes = 1024 * 1024;

QString norm(const QString &tag) {
    return QString(tag).replace(QLatin1Char('_'), QLatin1Char('-')).toLower();
}

std::optional<QString> primary(const QString &tag) {
    for (const QString &piece : norm(tag).split(QLatin1Char('-')))
        if (!piece.isEmpty()) return piece;
    return std::nullopt;
}

InterfaceLanguage decodeLanguage(const QJsonValue &value) {
    if (!value.isObject())
        throw core::JsonError(core::JsonError::WrongType, QStringLiteral("language is not an object"));
    const QJsonObject o = value.toObject();
    InterfaceLanguage language;
    language.id = core::requireString(o, QStringLiteral("id"));
    language.nativeName = core::requireString(o, QStringLiteral("nativeName"));
    language.direction = core::requireString(o, QStringLiteral("direction"));
    language.released = core::requireBool(o, QStringLiteral("released"));
    for (const QJsonValue &alias : core::requireArray(o, QStringLiteral("aliases"))) {
        if (!alias.isString())
            throw core::JsonError(core::JsonError::WrongType,
                                  QStringLiteral("key \"aliases\" is not an array of strings"));
        language.aliases.append(alias.toString());
    }
    return language;
}

} // namespace

LanguageRegistry LanguageRegistry::fromData(const QByteArray &data) {
    const QJsonObject root = core::parseObject(data);
    LanguageRegistry registry;
    registry.fallback_ = core::requireString(root, QStringLiteral("fallback"));
    for (const QJsonValue &value : core::requireArray(root, QStringLiteral("languages")))
        registry.languages_.append(decodeLanguage(value));

    if (registry.languages_.isEmpty()) throw LocalizationError::invalidManifest();
    QSet<QString> seen;
    for (const InterfaceLanguage &l : registry.languages_) {
        const QString n = norm(l.id);
        if (seen.contains(n)) throw LocalizationError::invalidManifest();
        seen.insert(n);
    }
    if (!registry.language(registry.fallback_)) throw LocalizationError::invalidManifest();
    if (std::none_of(registry.languages_.begin(), registry.languages_.end(),
                     [](const InterfaceLanguage &l) { return l.released; }))
        throw LocalizationError::invalidManifest();
    static const QRegularExpression idPattern(QStringLiteral("^[a-z]{2,3}(?:-[A-Za-z0-9]{2,8})*$"));
    for (const InterfaceLanguage &l : registry.languages_) {
        if (!idPattern.match(l.id).hasMatch() || l.nativeName.isEmpty() ||
            (l.direction != QLatin1String("ltr") && l.direction != QLatin1String("rtl")))
            throw LocalizationError::invalidManifest();
    }
    return registry;
}

LanguageRegistry LanguageRegistry::bundled() {
    return bundled(localizationBundle());
}

LanguageRegistry LanguageRegistry::bundled(const QString &bundlePath) {
    const QString path = bundlePath + QStringLiteral("/languages.json");
    if (!QFileInfo::exists(path)) throw LocalizationError::missingResource(QStringLiteral("languages.json"));
    return fromData(core::readFileLimited(path, kMaxManifestBytes));
}

QList<InterfaceLanguage> LanguageRegistry::available(LanguageAvailability availability) const {
    if (availability == LanguageAvailability::preview) return languages_;
    QList<InterfaceLanguage> released;
    for (const InterfaceLanguage &l : languages_)
        if (l.released) released.append(l);
    return released;
}

const InterfaceLanguage *LanguageRegistry::language(const QString &id) const {
    for (const InterfaceLanguage &l : languages_)
        if (l.id == id) return &l;
    return nullptr;
}

InterfaceLanguage LanguageRegistry::resolve(const std::optional<QString> &preference,
                                            const QStringList &preferredLanguages,
                                            LanguageAvailability availability) const {
    const QList<InterfaceLanguage> candidates = available(availability);
    if (preference && *preference != LanguagePreferences::system) {
        for (const InterfaceLanguage &c : candidates)
            if (c.id == *preference) return c;
    }
    for (const QString &tag : preferredLanguages) {
        const QString n = norm(tag);
        for (const InterfaceLanguage &c : candidates)
            if (norm(c.id) == n) return c;
        for (const InterfaceLanguage &c : candidates)
            for (const QString &alias : c.aliases)
                if (norm(alias) == n) return c;
        if (const auto p = primary(tag)) {
            for (const InterfaceLanguage &c : candidates)
                if (primary(c.id) == p) return c;
        }
    }
    for (const InterfaceLanguage &c : candidates)
        if (c.id == fallback_) return c;
    return candidates.first();
}

QString LanguagePreferences::selection() const {
    return platform::Settings::interfaceLanguage.read(defaults_);
}

void LanguagePreferences::migrate(bool existingInstallation) {
    if (platform::Settings::interfaceLanguageMigrated.read(defaults_)) return;
    if (!platform::Settings::interfaceLanguage.stored(defaults_))
        platform::Settings::interfaceLanguage.write(existingInstallation ? QStringLiteral("zh-Hans") : system,
                                                    defaults_);
    platform::Settings::interfaceLanguageMigrated.write(true, defaults_);
}

void LanguagePreferences::select(const QString &selection, const LanguageRegistry &registry,
                                 LanguageAvailability availability) {
    bool offered = selection == system;
    for (const InterfaceLanguage &l : registry.available(availability)) offered = offered || l.id == selection;
    if (!offered) throw LocalizationError::unavailableLanguage(selection);
    platform::Settings::interfaceLanguage.write(selection, defaults_);
}

LanguageSession::LanguageSession(const QString &selection, const LanguageRegistry &registry,
                                 const QStringList &preferredLanguages, LanguageAvailability availability)
    : language(registry.resolve(selection, preferredLanguages, availability)), launchSelection(selection),
      availability(availability) {}

LanguageSession::LanguageSession(const LanguagePreferences &preferences, const LanguageRegistry &registry,
                                 const QStringList &preferredLanguages, LanguageAvailability availability)
    : LanguageSession(preferences.selection(), registry, preferredLanguages, availability) {}

bool LanguageSession::needsRestart(const QString &selection, const LanguageRegistry &registry,
                                   const QStringList &preferredLanguages) const {
    return registry.resolve(selection, preferredLanguages, availability).id != language.id;
}

bool LanguageSession::needsRestart(const LanguagePreferences &preferences, const LanguageRegistry &registry,
                                   const QStringList &preferredLanguages) const {
    return needsRestart(preferences.selection(), registry, preferredLanguages);
}

QStringList systemPreferredLanguages() {
    // GNU gettext's order: LANGUAGE (a list) unless the locale is C, then the
    // first of LC_ALL, LC_MESSAGES, LANG.
    QString locale;
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = qEnvironmentVariable(name);
        if (!locale.isEmpty()) break;
    }
    auto toTag = [](QString value) {
        value = value.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
        return value.replace(QLatin1Char('_'), QLatin1Char('-'));
    };
    QStringList tags;
    const bool cLocale = locale.isEmpty() || locale == QLatin1String("C") || locale == QLatin1String("POSIX") ||
                         locale.startsWith(QLatin1String("C."));
    if (!cLocale) {
        for (const QString &entry : qEnvironmentVariable("LANGUAGE").split(QLatin1Char(':'), Qt::SkipEmptyParts))
            tags.append(toTag(entry));
        const QString tag = toTag(locale);
        if (!tags.contains(tag)) tags.append(tag);
    }
    return tags;
}

} // namespace tessaron
