#include "analytics/analytics_runtime_configuration.h"

#include "analytics/analytics_client.h"
#include "analytics/analytics_transport.h"
#include "analytics/bundle_info.h"
#include "tests/support/test_environment.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef01234567");

QVariantMap info(const QString &endpoint, const QString &token = kToken, const QString &environment = {}) {
    QVariantMap map{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.4.2")},
                    {QStringLiteral("CFBundleVersion"), QStringLiteral("42")}};
    if (!endpoint.isNull()) map.insert(QStringLiteral("TessaronAnalyticsEndpoint"), endpoint);
    if (!token.isNull()) map.insert(QStringLiteral("TessaronAnalyticsIngestToken"), token);
    if (!environment.isNull()) map.insert(QStringLiteral("TessaronAnalyticsEnvironment"), environment);
    return map;
}

QByteArray report(const AnalyticsRuntimeConfiguration &configuration) {
    return QJsonDocument(configuration.verificationReport()).toJson(QJsonDocument::Compact);
}

} // namespace

TEST(AnalyticsRuntimeConfiguration, ReportsForTypicalBuilds) {
    const QString endpoint = QStringLiteral("https://ingest.example.com/v1/ingest/events");
    EXPECT_EQ(
        report(AnalyticsRuntimeConfiguration(info(QString()), QStringLiteral("en"))),
        R"({"buildConfiguration":"release","configured":false,"eventsConfigured":false,"metadataValid":true,"presenceConfigured":false,"profile":"disabled"})");
    EXPECT_EQ(
        report(AnalyticsRuntimeConfiguration(info(endpoint, kToken, QStringLiteral("production")),
                                             QStringLiteral("zh-Hans"))),
        R"({"buildConfiguration":"release","configured":true,"eventsConfigured":true,"metadataValid":true,"presenceConfigured":true,"profile":"https-production"})");
    EXPECT_EQ(
        report(AnalyticsRuntimeConfiguration(info(endpoint), QStringLiteral("en"))),
        R"({"buildConfiguration":"release","configured":true,"eventsConfigured":true,"metadataValid":true,"presenceConfigured":true,"profile":"https-development"})");

    struct Case {
        const char *what;
        QVariantMap info;
        bool events;
        bool valid;
    };
    QVariantMap notText = info(endpoint);
    notText.insert(QStringLiteral("TessaronAnalyticsEndpoint"), QUrl(endpoint));
    QVariantMap dottedBuild = info(endpoint);
    dottedBuild.insert(QStringLiteral("CFBundleVersion"), QStringLiteral("1.2"));
    const Case cases[] = {
        {"http endpoint", info(QStringLiteral("http://ingest.example.com/ingest/events")), false, true},
        {"local http", info(QStringLiteral("http://127.0.0.1:9000/ingest/events")), false, true},
        {"short token", info(endpoint, QString(31, QLatin1Char('a'))), false, true},
        {"no token", info(endpoint, QString()), false, true},
        {"endpoint not text", notText, false, true},
        {"unparsable endpoint", info(QStringLiteral("https://exa mple.com/x")), false, true},
        {"third environment", info(endpoint, kToken, QStringLiteral("staging")), true, false},
        {"dotted build number", dottedBuild, true, false},
    };
    for (const auto &c : cases) {
        const AnalyticsRuntimeConfiguration configuration(c.info, QStringLiteral("en"));
        const QJsonObject r = configuration.verificationReport();
        EXPECT_EQ(r.value(QStringLiteral("eventsConfigured")).toBool(), c.events) << c.what;
        EXPECT_EQ(r.value(QStringLiteral("presenceConfigured")).toBool(), c.events) << c.what;
        EXPECT_EQ(r.value(QStringLiteral("metadataValid")).toBool(), c.valid) << c.what;
        EXPECT_FALSE(r.value(QStringLiteral("configured")).toBool()) << c.what;
        EXPECT_EQ(r.value(QStringLiteral("profile")).toString(), "disabled") << c.what;
        EXPECT_FALSE(report(configuration).contains(kToken.toUtf8())) << c.what;
    }
}

TEST(AnalyticsRuntimeConfiguration, MetadataFromSettingsAndSystem) {
    const AnalyticsRuntimeConfiguration configuration(info(QString()), QStringLiteral("en-GB"));
    EXPECT_EQ(configuration.metadata.appVersion, "1.4.2");
    EXPECT_EQ(configuration.metadata.buildNumber, 42);
    EXPECT_EQ(configuration.metadata.environment, "development");
    EXPECT_EQ(configuration.metadata.architecture, "x86_64");
    EXPECT_EQ(configuration.metadata.osMajor, analyticsOSMajorVersion());
    EXPECT_FALSE(configuration.localHTTP);

    const AnalyticsRuntimeConfiguration empty(QVariantMap{}, QStringLiteral("en"));
    EXPECT_EQ(empty.metadata.appVersion, "0.0.0");
    EXPECT_EQ(empty.metadata.buildNumber, 0);
    EXPECT_FALSE(empty.metadata.valid());

    const std::pair<const char *, const char *> languages[] = {{"zh-Hant", "zh"}, {"zh", "zh"},    {"en-GB", "en"},
                                                               {"ja", "ja"},      {"ko", "other"}, {"EN", "other"},
                                                               {"", "other"}};
    for (const auto &[id, family] : languages)
        EXPECT_EQ(analyticsLanguageFamily(QString::fromLatin1(id)), QLatin1String(family)) << id;

    const std::pair<const char *, const char *> builds[] = {{"7", "7"},  {"+7", "7"}, {"-7", "-7"},
                                                            {"7a", "0"}, {" 7", "0"}, {"99999999999999999999", "0"}};
    for (const auto &[text, number] : builds) {
        QVariantMap map = info(QString());
        map.insert(QStringLiteral("CFBundleVersion"), QString::fromLatin1(text));
        EXPECT_EQ(AnalyticsRuntimeConfiguration(map, QStringLiteral("en")).metadata.buildNumber,
                  QByteArray(number).toLongLong())
            << text;
    }
}

TEST(AnalyticsRuntimeConfiguration, PresenceEndpointReplacesTheLastPathComponent) {
    const std::pair<const char *, const char *> cases[] = {
        {"https://h.example/ingest/events", "https://h.example/ingest/presence"},
        {"https://h.example/v1/ingest/events/", "https://h.example/v1/ingest/presence"},
        {"https://h.example:8443/events", "https://h.example:8443/presence"},
        {"https://h.example/", "https://h.example/presence"},
        {"https://h.example", "https://h.example/presence"},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(analyticsPresenceEndpoint(QUrl(QString::fromLatin1(in))).toString(), QLatin1String(out)) << in;
}

TEST(AnalyticsRuntimeConfiguration, StateFileFollowsTheEnvironment) {
    const QString base = tessaron::testing::testHome() + QStringLiteral("/data/Corvane/Analytics/");
    EXPECT_EQ(analyticsStateFilePath(QStringLiteral("production")), base + QStringLiteral("production.json"));
    EXPECT_EQ(analyticsStateFilePath(QStringLiteral("development")), base + QStringLiteral("development.json"));
    EXPECT_EQ(analyticsStateFilePath(QStringLiteral("staging")), base + QStringLiteral("development.json"));
}

TEST(AnalyticsRuntimeConfiguration, ThisBuildsInformationDictionary) {
    const QVariantMap compiled = mainBundleInfoDictionary();
    EXPECT_TRUE(compiled.value(QStringLiteral("CFBundleShortVersionString")).toString().count(QLatin1Char('.')) == 2);
    const AnalyticsRuntimeConfiguration configuration(compiled, QStringLiteral("en"));
    EXPECT_TRUE(configuration.metadata.valid());
    // The shared client exists once and asks for consent exactly when configured.
    AnalyticsClient &client = appAnalytics();
    EXPECT_EQ(&client, &appAnalytics());
    EXPECT_EQ(client.configured(), configuration.verificationReport().value(QStringLiteral("configured")).toBool());
    EXPECT_EQ(client.needsConsent(), client.configured());
}
