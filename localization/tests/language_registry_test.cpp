#include "core/json_coding.h"

#include "platform/settings_schema.h"
#include "localization/interface_language.h"
#include "localization/localization_error.h"
#include "platform/user_defaults.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

using namespace tessaron;

namespace {

QByteArray language(const char *id, bool released = true, const char *aliases = "[]", const char *name = "\"N\"",
                    const char *direction = "\"ltr\"") {
    return QStringLiteral("{\"id\":\"%1\",\"nativeName\":%2,\"direction\":%3,\"released\":%4,\"aliases\":%5}")
        .arg(QLatin1String(id), QLatin1String(name), QLatin1String(direction),
             QLatin1String(released ? "true" : "false"), QLatin1String(aliases))
        .toUtf8();
}

QByteArray manifest(const char *fallback, const QList<QByteArray> &languages) {
    QByteArray list;
    for (const QByteArray &l : languages) list += (list.isEmpty() ? "" : ",") + l;
    return "{\"fallback\":\"" + QByteArray(fallback) + "\",\"languages\":[" + list + "]}";
}

enum class Outcome { valid, invalidManifest, decodingError };

Outcome load(const QByteArray &data) {
    try {
        LanguageRegistry::fromData(data);
        return Outcome::valid;
    } catch (const LocalizationError &e) {
        return e == LocalizationError::invalidManifest() ? Outcome::invalidManifest : Outcome::decodingError;
    } catch (const core::JsonError &) {
        return Outcome::decodingError;
    }
}

QStringList ids(const QList<InterfaceLanguage> &languages) {
    QStringList out;
    for (const auto &l : languages) out << l.id;
    return out;
}

} // namespace

TEST(LanguageRegistry, ManifestValidation) {
    struct Case {
        const char *name;
        QByteArray data;
        Outcome outcome;
    } cases[] = {
        {"two languages", manifest("en", {language("en"), language("zh-Hans")}), Outcome::valid},
        {"script and region subtags", manifest("en", {language("en"), language("zh-Hans"), language("pt-BR")}),
         Outcome::valid},
        {"no languages", manifest("en", {}), Outcome::invalidManifest},
        {"ids differ in case", manifest("en", {language("en"), language("zh-Hans"), language("zh-hans")}),
         Outcome::invalidManifest},
        {"ids differ by underscore", manifest("en", {language("en"), language("pt-BR"), language("pt_BR")}),
         Outcome::invalidManifest},
        {"fallback differs in case", manifest("EN", {language("en")}), Outcome::invalidManifest},
        {"fallback unknown", manifest("fr", {language("en")}), Outcome::invalidManifest},
        {"all unreleased", manifest("en", {language("en", false), language("de", false)}), Outcome::invalidManifest},
        {"one released among unreleased", manifest("en", {language("en", false), language("de")}), Outcome::valid},
        {"upper-case primary", manifest("en", {language("en"), language("De")}), Outcome::invalidManifest},
        {"underscore id", manifest("en", {language("en"), language("zh_Hans")}), Outcome::invalidManifest},
        {"one-letter primary", manifest("en", {language("en"), language("e")}), Outcome::invalidManifest},
        {"four-letter primary", manifest("en", {language("en"), language("engl")}), Outcome::invalidManifest},
        {"direction in capitals", manifest("en", {language("en", true, "[]", "\"N\"", "\"LTR\"")}),
         Outcome::invalidManifest},
        {"empty native name", manifest("en", {language("en", true, "[]", "\"\"")}), Outcome::invalidManifest},
        {"odd aliases accepted", manifest("en", {language("en", true, "[\"??\", \"\"]")}), Outcome::valid},
        {"missing aliases",
         "{\"fallback\":\"en\",\"languages\":[{\"id\":\"en\",\"nativeName\":\"E\",\"direction\":\"ltr\",\"released\":"
         "true}]}",
         Outcome::decodingError},
        {"not JSON", "{", Outcome::decodingError},
    };
    for (const Case &c : cases) EXPECT_EQ(load(c.data), c.outcome) << c.name;
}

TEST(LanguageRegistry, Resolution) {
    const LanguageRegistry frOnly = LanguageRegistry::fromData(manifest("en", {language("en"), language("fr")}));
    const LanguageRegistry withDe =
        LanguageRegistry::fromData(manifest("en", {language("en"), language("fr"), language("de")}));
    const LanguageRegistry zh = LanguageRegistry::fromData(manifest(
        "en", {language("en"), language("zh-Hans", true, "[\"zh_CN\"]"), language("zh-Hant"), language("ja", false)}));
    const auto released = LanguageAvailability::released;
    const auto preview = LanguageAvailability::preview;
    const QString system = QStringLiteral("system");

    struct Case {
        const char *name;
        const LanguageRegistry &registry;
        std::optional<QString> preference;
        QStringList preferred;
        LanguageAvailability availability;
        const char *expected;
    } cases[] = {
        {"exact second tag", frOnly, system, {"de-AT", "fr"}, released, "fr"},
        {"primary subtag of first tag wins", withDe, system, {"de-AT", "fr"}, released, "de"},
        {"normalised id", zh, system, {"ZH_hans"}, released, "zh-Hans"},
        {"normalised alias", zh, system, {"zh-cn"}, released, "zh-Hans"},
        {"shared primary: first listed", zh, system, {"zh-TW"}, released, "zh-Hans"},
        {"explicit preference", zh, QStringLiteral("zh-Hant"), {"en"}, released, "zh-Hant"},
        {"explicit preference is exact only", zh, QStringLiteral("zh_hant"), {"en"}, released, "en"},
        {"unreleased preference ignored", zh, QStringLiteral("ja"), {"en"}, released, "en"},
        {"unreleased preference in preview", zh, QStringLiteral("ja"), {"en"}, preview, "ja"},
        {"no preference at all", zh, std::nullopt, {"zh-hant"}, released, "zh-Hant"},
        {"regional variant by primary subtag", zh, system, {"zh-Hant-TW"}, released, "zh-Hans"},
        {"empty list gives fallback", zh, system, {}, released, "en"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.registry.resolve(c.preference, c.preferred, c.availability).id, QLatin1String(c.expected))
            << c.name;

    const LanguageRegistry unreleasedFallback =
        LanguageRegistry::fromData(manifest("en", {language("en", false), language("de"), language("fr")}));
    EXPECT_EQ(unreleasedFallback.resolve(system, {}, released).id, QStringLiteral("de"));
    EXPECT_EQ(ids(unreleasedFallback.available(released)), QStringList({"de", "fr"}));
    EXPECT_EQ(ids(unreleasedFallback.available(preview)), QStringList({"en", "de", "fr"}));
}

QString uniquePath() {
    return tessaron::testing::testHome() + QStringLiteral("/prefs-") +
           QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json");
}

class LanguagePreferencesTest : public ::testing::Test {
  protected:
    platform::UserDefaults defaults{uniquePath()};
    LanguagePreferences preferences{defaults};
    LanguageRegistry registry =
        LanguageRegistry::fromData(manifest("en", {language("en"), language("zh-Hans"), language("ja", false)}));
};

TEST_F(LanguagePreferencesTest, MigrationRunsOnceAndKeepsAStoredChoice) {
    EXPECT_EQ(preferences.selection(), QStringLiteral("system"));
    preferences.migrate(true);
    EXPECT_EQ(defaults.stringValue(platform::Settings::interfaceLanguage.key()), QStringLiteral("zh-Hans"));
    EXPECT_EQ(defaults.boolValue(platform::Settings::interfaceLanguageMigrated.key()), true);
    defaults.setString(platform::Settings::interfaceLanguage.key(), QStringLiteral("en"));
    preferences.migrate(true);
    EXPECT_EQ(preferences.selection(), QStringLiteral("en"));

    platform::UserDefaults fresh(uniquePath());
    LanguagePreferences newInstall(fresh);
    newInstall.migrate(false);
    EXPECT_EQ(fresh.stringValue(platform::Settings::interfaceLanguage.key()), QStringLiteral("system"));

    platform::UserDefaults chosen(uniquePath());
    chosen.setString(platform::Settings::interfaceLanguage.key(), QStringLiteral("en"));
    LanguagePreferences(chosen).migrate(true);
    EXPECT_EQ(chosen.stringValue(platform::Settings::interfaceLanguage.key()), QStringLiteral("en"));
}

TEST_F(LanguagePreferencesTest, SelectAcceptsOfferedLanguagesOnly) {
    preferences.select(QStringLiteral("system"), registry, LanguageAvailability::released);
    EXPECT_EQ(preferences.selection(), QStringLiteral("system"));
    EXPECT_THROW(preferences.select(QStringLiteral("ja"), registry, LanguageAvailability::released), LocalizationError);
    EXPECT_EQ(preferences.selection(), QStringLiteral("system"));
    try {
        preferences.select(QStringLiteral("EN"), registry, LanguageAvailability::released);
        ADD_FAILURE();
    } catch (const LocalizationError &e) {
        EXPECT_EQ(e, LocalizationError::unavailableLanguage(QStringLiteral("EN")));
    }
    preferences.select(QStringLiteral("ja"), registry, LanguageAvailability::preview);
    EXPECT_EQ(preferences.selection(), QStringLiteral("ja"));
}

TEST_F(LanguagePreferencesTest, SessionAndNeedsRestart) {
    const QStringList system = {QStringLiteral("zh-CN")};
    preferences.select(QStringLiteral("zh-Hans"), registry, LanguageAvailability::released);
    const LanguageSession session(preferences, registry, system, LanguageAvailability::released);
    EXPECT_EQ(session.language.id, QStringLiteral("zh-Hans"));
    EXPECT_EQ(session.launchSelection, QStringLiteral("zh-Hans"));
    EXPECT_FALSE(session.needsRestart(QStringLiteral("system"), registry, system)); // resolves to the same
    EXPECT_TRUE(session.needsRestart(QStringLiteral("en"), registry, system));
    preferences.select(QStringLiteral("en"), registry, LanguageAvailability::released);
    EXPECT_TRUE(session.needsRestart(preferences, registry, system));
    EXPECT_EQ(session.language.id, QStringLiteral("zh-Hans")); // the session itself never changes
}

namespace {
// Sets the locale variables for one case and puts the test's own back after.
class LocaleEnvironment {
  public:
    LocaleEnvironment(std::initializer_list<std::pair<const char *, const char *>> values) {
        for (const char *name : kNames) {
            saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
            qunsetenv(name);
        }
        for (const auto &[name, value] : values) qputenv(name, value);
    }
    ~LocaleEnvironment() {
        for (const auto &[name, value] : saved_) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }

  private:
    static constexpr const char *kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};
    std::vector<std::pair<const char *, std::optional<QByteArray>>> saved_;
};
} // namespace

// The system's languages as gettext reads them: LANGUAGE's list unless the
// locale is C, then the first of LC_ALL, LC_MESSAGES and LANG; a C locale
// names no language at all.
TEST(SystemLanguages, ReadFromTheLocaleAsGettextDoes) {
    struct Case {
        std::initializer_list<std::pair<const char *, const char *>> environment;
        QStringList languages;
    };
    const Case cases[] = {
        {{}, {}},
        {{{"LANG", "C.UTF-8"}}, {}},
        {{{"LANG", "C"}, {"LANGUAGE", "zh_CN"}}, {}},
        {{{"LANG", "POSIX"}}, {}},
        {{{"LC_ALL", "C.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, {}},
        {{{"LANG", "zh_CN.UTF-8"}}, {"zh-CN"}},
        {{{"LC_ALL", "de_AT.UTF-8@euro"}, {"LANG", "zh_CN.UTF-8"}}, {"de-AT"}},
        {{{"LC_MESSAGES", "fr_FR.UTF-8"}, {"LANG", "C.UTF-8"}}, {"fr-FR"}},
        {{{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "zh_CN:en"}}, {"zh-CN", "en", "en-US"}},
        {{{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", "zh_CN"}}, {"zh-CN"}},
    };
    for (const Case &c : cases) {
        const LocaleEnvironment environment(c.environment);
        EXPECT_EQ(systemPreferredLanguages(), c.languages) << qPrintable(c.languages.join(QLatin1Char(',')));
    }
}

// A user whose locale names no language reads the interface in English, the
// manifest's fallback; only an installation from before the choice existed
// keeps the Chinese it was made in.
TEST_F(LanguagePreferencesTest, ALocaleNamingNoLanguageGivesEnglishUnlessTheInstallationPredatesTheChoice) {
    const LocaleEnvironment environment({{"LANG", "C.UTF-8"}});
    preferences.migrate(false);
    EXPECT_EQ(
        LanguageSession(preferences, registry, systemPreferredLanguages(), LanguageAvailability::released).language.id,
        QStringLiteral("en"));

    platform::UserDefaults older(uniquePath());
    LanguagePreferences olderPreferences(older);
    olderPreferences.migrate(true);
    EXPECT_EQ(LanguageSession(olderPreferences, registry, systemPreferredLanguages(), LanguageAvailability::released)
                  .language.id,
              QStringLiteral("zh-Hans"));
}
