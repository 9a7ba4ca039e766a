#include "analytics/analytics_runtime_configuration.h"

#include "analytics/analytics_client.h"
#include "analytics/analytics_transport.h"
#include "analytics/bundle_info.h"
#include "localization/l10n.h"
#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSysInfo>

#include <cstdio>

namespace tessaron {
namespace {

std::optional<QString> infoText(const QVariantMap &info, const QString &key) {
    const auto it = info.constFind(key);
    if (it == info.constEnd() || it->typeId() != QMetaType::QString) return std::nullopt;
    return it->toString();
}

// A decimal integer with an optional leading sign; 0 otherwise or on overflow.
qint64 parseBuildNumber(const QString &text) {
    if (text.isEmpty()) return 0;
    int start = (text.front() == QLatin1Char('+') || text.front() == QLatin1Char('-')) ? 1 : 0;
    if (start == text.size()) return 0;
    for (int i = start; i < text.size(); ++i)
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9')) return 0;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    return ok ? value : 0;
}

QString buildArchitecture() {
#if defined(__x86_64__)
    return QStringLiteral("x86_64");
#elif defined(__aarch64__)
    return QStringLiteral("arm64");
#else
    return QSysInfo::buildCpuArchitecture();
#endif
}

} // namespace

QUrl analyticsPresenceEndpoint(const QUrl &endpoint) {
    QString path = endpoint.path(QUrl::FullyEncoded);
    if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    const auto slash = path.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash < 0 ? QStringLiteral("/") : path.left(slash + 1);
    QUrl presence = endpoint;
    presence.setPath(parent + QStringLiteral("presence"), QUrl::TolerantMode);
    return presence;
}

QString analyticsLanguageFamily(const QString &languageID) {
    if (languageID.startsWith(QLatin1String("zh"))) return QStringLiteral("zh");
    if (languageID.startsWith(QLatin1String("ja"))) return QStringLiteral("ja");
    if (languageID.startsWith(QLatin1String("en"))) return QStringLiteral("en");
    return QStringLiteral("other");
}

qint64 analyticsOSMajorVersion() {
    const QString version = QSysInfo::productVersion(); // VERSION_ID of os-release
    bool ok = false;
    const qint64 major = version.section(QLatin1Char('.'), 0, 0).toLongLong(&ok);
    return ok ? major : 0;
}

QString analyticsInterfaceLanguageID() {
    return L10n::languageID();
}

AnalyticsRuntimeConfiguration::AnalyticsRuntimeConfiguration(const QVariantMap &info, const QString &languageID) {
    std::optional<QUrl> endpoint;
    if (auto text = infoText(info, QStringLiteral("TessaronAnalyticsEndpoint"))) {
        QUrl url(*text, QUrl::StrictMode);
        if (url.isValid() && !url.isEmpty()) endpoint = url;
    }
    const QString token = infoText(info, QStringLiteral("TessaronAnalyticsIngestToken")).value_or(QString());
    const QString environment =
        infoText(info, QStringLiteral("TessaronAnalyticsEnvironment")).value_or(QStringLiteral("development"));
    if (endpoint) {
        events = AnalyticsHTTPTransport::make(*endpoint, token, false);
        presence = AnalyticsHTTPTransport::make(analyticsPresenceEndpoint(*endpoint), token, false);
    }
    metadata.appVersion =
        infoText(info, QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("0.0.0"));
    metadata.buildNumber =
        parseBuildNumber(infoText(info, QStringLiteral("CFBundleVersion")).value_or(QStringLiteral("0")));
    metadata.osMajor = analyticsOSMajorVersion();
    metadata.architecture = buildArchitecture();
    metadata.language = analyticsLanguageFamily(languageID);
    metadata.environment = environment;
    localHTTP = false;
}

QJsonObject AnalyticsRuntimeConfiguration::verificationReport() const {
    const bool configured = events && presence && metadata.valid();
    QJsonObject report;
    report.insert(QStringLiteral("configured"), configured);
    report.insert(QStringLiteral("profile"), !configured ? QStringLiteral("disabled")
                                             : localHTTP ? QStringLiteral("local-development")
                                                         : QStringLiteral("https-") + metadata.environment);
    report.insert(QStringLiteral("buildConfiguration"), QStringLiteral("release"));
    report.insert(QStringLiteral("metadataValid"), metadata.valid());
    report.insert(QStringLiteral("eventsConfigured"), static_cast<bool>(events));
    report.insert(QStringLiteral("presenceConfigured"), static_cast<bool>(presence));
    return report;
}

QString analyticsStateFilePath(const QString &environment) {
    return platform::applicationSupportPath(QStringLiteral("Corvane/Analytics/")) +
           (environment == QLatin1String("production") ? QStringLiteral("production.json")
                                                       : QStringLiteral("development.json"));
}

AnalyticsClient *makeAnalyticsClient() {
    const AnalyticsRuntimeConfiguration configuration(mainBundleInfoDictionary(), analyticsInterfaceLanguageID());
    auto *client = new AnalyticsClient(
        analyticsStateFilePath(configuration.metadata.environment), configuration.metadata, configuration.events,
        configuration.presence, [] { return QDateTime::currentDateTimeUtc(); }, [] { return analyticsSystemUptime(); },
        [] { return 0.8 + QRandomGenerator::system()->generateDouble() * 0.4; });
    if (auto *app = QCoreApplication::instance()) {
        // The last state write must reach the disk before the process ends.
        QObject::connect(app, &QCoreApplication::aboutToQuit, client, [client] { client->drainPersistence(); });
    }
    return client;
}

AnalyticsClient &appAnalytics() {
    static AnalyticsClient *const client = makeAnalyticsClient();
    return *client;
}

int runAnalyticsConfigurationVerification() {
    const AnalyticsRuntimeConfiguration configuration(mainBundleInfoDictionary(), QStringLiteral("en"));
    const QByteArray json = QJsonDocument(configuration.verificationReport()).toJson(QJsonDocument::Compact);
    if (json.isEmpty()) {
        std::fputs("Analytics configuration verification failed.\n", stderr);
        return 1;
    }
    std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace tessaron
