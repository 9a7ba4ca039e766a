#include "localization/l10n.h"

#include "platform/settings_schema.h"
#include "localization/catalogs.h"
#include "localization/localization_error.h"
#include "localization/localized_failure.h"
#include "localization/localized_text.h"
#include "localization/resource_verification.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace tessaron {

namespace {

// The process arguments, also before a QCoreApplication exists.
QStringList processArguments() {
    if (QCoreApplication::instance()) return QCoreApplication::arguments();
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    QStringList arguments;
    if (cmdline.open(QIODevice::ReadOnly)) {
        const QByteArray data = cmdline.read(1024 * 1024);
        for (const QByteArray &part : data.split('\0')) arguments.append(QString::fromLocal8Bit(part));
        if (!arguments.isEmpty() && arguments.last().isEmpty()) arguments.removeLast();
    }
    return arguments;
}

// A process started by the project's test runner (the shared test main and
// ctest set TESSARON_TEST_RUNNER=1).
bool isTestHost() {
    return qEnvironmentVariable("TESSARON_TEST_RUNNER") == QLatin1String("1");
}

template <typename Key> QString area(Key key, const QStringList &arguments) {
    return formatLocalized(L10n::strings().text(key), arguments);
}

[[noreturn]] void fatal(const char *what, const std::exception &error) {
    qFatal("%s: %s", what, error.what());
    std::abort();
}

} // namespace

namespace L10n {

const LanguageRegistry &registry() {
    static const LanguageRegistry value = [] {
        try {
            return LanguageRegistry::bundled();
        } catch (const std::exception &error) {
            fatal("could not load the interface languages", error);
        }
    }();
    return value;
}

std::optional<QString> previewLanguage() {
    const LanguageRegistry &languages = registry();
    if (isTestHost() && qEnvironmentVariableIsSet("TESSARON_TEST_LANGUAGE")) {
        const QString value = qEnvironmentVariable("TESSARON_TEST_LANGUAGE");
        if (languages.language(value)) return value;
    }
    const QStringList arguments = processArguments();
    const qsizetype at = arguments.indexOf(QStringLiteral("--localization-preview"));
    if (at >= 0 && at + 1 < arguments.size() && languages.language(arguments.at(at + 1))) return arguments.at(at + 1);
    return std::nullopt;
}

LanguageAvailability availability() {
    return previewLanguage() ? LanguageAvailability::preview : LanguageAvailability::released;
}

const LanguageSession &session() {
    static const LanguageSession value = [] {
        const std::optional<QString> preview = previewLanguage();
        const QString selection = preview ? *preview : platform::Settings::interfaceLanguage.read();
        return LanguageSession(selection, registry(), systemPreferredLanguages(),
                               preview ? LanguageAvailability::preview : LanguageAvailability::released);
    }();
    return value;
}

const LocalizedText &strings() {
    static const LocalizedText value = [] {
        try {
            return LocalizedText(session().language);
        } catch (const std::exception &error) {
            fatal("could not load the interface texts", error);
        }
    }();
    return value;
}

QString languageID() {
    return session().language.id;
}
QString languageName() {
    return session().language.nativeName;
}

QString ai(AIUIKey key, const QStringList &arguments) {
    return area(key, arguments);
}
QString capture(CaptureUIKey key, const QStringList &arguments) {
    return area(key, arguments);
}
QString feedback(FeedbackUIKey key, const QStringList &arguments) {
    return area(key, arguments);
}
QString image(ImageUIKey key, const QStringList &arguments) {
    return area(key, arguments);
}
QString knowledge(KnowledgeUIKey key, const QStringList &arguments) {
    return area(key, arguments);
}
QString settings(SettingsUIKey key, const QStringList &arguments) {
    return area(key, arguments);
}
QString sharing(SharingUIKey key, const QStringList &arguments) {
    return area(key, arguments);
}
QString shell(ShellUIKey key, const QStringList &arguments) {
    return area(key, arguments);
}
QString skills(SkillsUIKey key, const QStringList &arguments) {
    return area(key, arguments);
}
QString vault(VaultUIKey key, const QStringList &arguments) {
    return area(key, arguments);
}
QString video(VideoUIKey key, const QStringList &arguments) {
    return area(key, arguments);
}

QString text(CommonText key) {
    return strings().text(key);
}
QString text(CaptureText key) {
    return strings().text(key);
}
QString text(SettingsText key) {
    return strings().text(key);
}

QStringList textsInAllLanguages(const QString &rawKey, const QString &table) {
    QStringList texts;
    for (const InterfaceLanguage &language : registry().languages()) {
        try {
            const QString text = LocalizedText(language).require(rawKey, table);
            if (!texts.contains(text)) texts.append(text);
        } catch (const LocalizationError &) {
            // a missing folder or text adds nothing
        }
    }
    return texts;
}

QString describe(const std::exception &error) {
    return LocalizedFailure::description(error, strings());
}

} // namespace L10n

int runLocalizationVerification() {
    try {
        verifyLocalizationResources();
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "Localization resource verification failed: %s\n", error.what());
        std::fflush(stderr);
        return 1;
    }
}

void prepareLaunchLanguage() {
    if (!L10n::previewLanguage()) {
        platform::UserDefaults &defaults = platform::UserDefaults::standard();
        LanguagePreferences preferences(defaults);
        preferences.migrate(platform::Settings::welcomeShown.read(defaults));
    }
    (void)L10n::session();
}

} // namespace tessaron
