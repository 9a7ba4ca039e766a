#include "settings/support/support_diagnostics.h"
#include "tasks/task_log.h"
#include <QTemporaryDir>

#include "core/error.h"
#include "ocr/engines/background_budget.h"
#include "ocr/engines/runtime_preferences.h"
#include "platform/power_profiles.h"
#include "platform/user_defaults.h"
#include "settings/capture_permissions.h"
#include "settings/updates/update_configuration.h"
#include "tests/support/test_environment.h"

#include <QDBusConnection>
#include <QJsonDocument>
#include <QStringList>
#include <QTimeZone>

#include <gtest/gtest.h>

using tessaron::CapturePermissions;
using tessaron::ExperienceTasks;
using tessaron::HTTPRequestDiagnostic;
using tessaron::SupportDiagnostics;

TEST(SupportDiagnostics, VersionsSystemAndTaskCounts) {
    const struct {
        std::optional<QString> text;
        const char *expected;
    } versions[] = {
        {QStringLiteral("2.3.1"), "2.3.1"},
        {QStringLiteral("1..2"), "1..2"},
        {QStringLiteral("."), "."},
        {QString(32, QLatin1Char('9')), "99999999999999999999999999999999"},
        {QString(33, QLatin1Char('9')), "unknown"},
        {QStringLiteral("2.3.1-beta"), "unknown"},
        {QStringLiteral("2.3 1"), "unknown"},
        {QStringLiteral("(2.3)"), "unknown"},
        {QStringLiteral("2.3\n"), "unknown"},
        {QStringLiteral("\uFF12.\uFF13"), "unknown"},
        {QString(), "unknown"},
        {std::nullopt, "unknown"},
    };
    for (const auto &c : versions) {
        SCOPED_TRACE(c.text.value_or(QStringLiteral("<none>")).toStdString());
        EXPECT_EQ(SupportDiagnostics::sanitizedVersion(c.text), QString::fromLatin1(c.expected));
    }

    EXPECT_EQ(SupportDiagnostics::systemText(QStringLiteral("6.1.0-18-amd64")), QStringLiteral("Linux 6.1.0"));
    EXPECT_EQ(SupportDiagnostics::systemText(QStringLiteral("15.0")), QStringLiteral("Linux 15.0.0"));
    EXPECT_EQ(SupportDiagnostics::systemText(QStringLiteral("weird")), QStringLiteral("Linux 0.0.0"));

    std::vector<ExperienceTasks::Entry> entries;
    for (const char *state : {"running", "failed", "interrupted", "done", "cancelled"}) {
        ExperienceTasks::Entry e;
        e.state = QString::fromLatin1(state);
        entries.push_back(e);
    }
    SupportDiagnostics report;
    report.countTasks(entries);
    EXPECT_EQ(report.activeTasks, 1);
    EXPECT_EQ(report.failedTasks, 2);
}

TEST(SupportDiagnostics, TextHasSortedKeysAndNoSecretsFromTheBundle) {
    const QString token = QStringLiteral("ingest-token-5f2c");
    const QString endpoint = QStringLiteral("https://collect.example.org/v1");
    QVariantMap info{
        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.4.2")},
        {QStringLiteral("CFBundleVersion"), 17}, // not text
        {QStringLiteral("TessaronAnalyticsIngestToken"), token},
        {QStringLiteral("TessaronAnalyticsEndpoint"), endpoint},
        {QString::fromLatin1(tessaron::UpdateConfiguration::feedURLKey), QStringLiteral("https://u.example.org/feed")},
        {QString::fromLatin1(tessaron::UpdateConfiguration::publicKeyKey),
         QString::fromLatin1(QByteArray(32, 'k').toBase64())},
    };
    SupportDiagnostics report;
    report.takeBundle(info);
    EXPECT_EQ(report.version, QStringLiteral("1.4.2"));
    EXPECT_EQ(report.build, QStringLiteral("unknown"));
    EXPECT_TRUE(report.updatesConfigured);
    report.system = SupportDiagnostics::systemText(QStringLiteral("6.1.0"));

    const QString empty = report.jsonText();
    EXPECT_TRUE(empty.startsWith(QStringLiteral("{\n")));
    EXPECT_TRUE(empty.contains(QStringLiteral("\"network\": {\n    }")) ||
                empty.contains(QStringLiteral("\"network\": {}")))
        << empty.toStdString();
    for (const QString &secret : {token, endpoint, QStringLiteral("u.example.org")})
        EXPECT_FALSE(empty.contains(secret)) << secret.toStdString();

    HTTPRequestDiagnostic upload{QDateTime(QDate(2025, 1, 15), QTime(10, 0, 0, 250), QTimeZone::utc()), 202, 84,
                                 QStringLiteral("req-1"), QStringLiteral("ray-1")};
    HTTPRequestDiagnostic presence{QDateTime(QDate(2025, 1, 15), QTime(10, 0, 5), QTimeZone::utc()), std::nullopt, 3000,
                                   std::nullopt, std::nullopt};
    report.network.insert(QStringLiteral("presence"), presence);
    report.network.insert(QStringLiteral("analytics"), upload);
    const QString text = report.jsonText();

    QStringList keys;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QStringLiteral("    \"")) || line.startsWith(QStringLiteral("     "))) continue;
        keys << line.section(QLatin1Char('"'), 1, 1);
    }
    EXPECT_EQ(keys,
              (QStringList{"accessibilityPermission", "activeTasks", "aiProvider", "analyticsEnabled",
                           "automaticReview", "automaticTags", "build", "dockVisible", "externalTags", "failedTasks",
                           "loginEnabled", "network", "screenPermission", "system", "updatesConfigured", "version"}));
    EXPECT_LT(text.indexOf(QStringLiteral("\"analytics\"")), text.indexOf(QStringLiteral("\"presence\"")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"2025-01-15T10:00:00Z\""))) << text.toStdString();

    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    const QJsonObject presenceJson =
        object.value(QStringLiteral("network")).toObject().value(QStringLiteral("presence")).toObject();
    EXPECT_FALSE(presenceJson.contains(QStringLiteral("status")));
    EXPECT_EQ(presenceJson.value(QStringLiteral("durationMS")).toInt(), 3000);

    const SupportDiagnostics decoded = SupportDiagnostics::fromJson(object);
    EXPECT_EQ(decoded.jsonText(), text);
    QJsonObject missing = object;
    missing.remove(QStringLiteral("failedTasks"));
    EXPECT_THROW(SupportDiagnostics::fromJson(missing), tessaron::Error);
    QJsonObject wrongType = object;
    wrongType.insert(QStringLiteral("dockVisible"), QStringLiteral("yes"));
    EXPECT_THROW(SupportDiagnostics::fromJson(wrongType), tessaron::Error);
}

TEST(SupportDiagnostics, GatheredReportCountsTheHandedLogAndHoldsNoPaths) {
    QTemporaryDir folder;
    ExperienceTasks log(folder.filePath(QStringLiteral("tasks.json")));
    const QUuid running = log.begin(QStringLiteral("ocr"));
    // Read afresh when gathered: the reading changed since the permissions were made.
    CapturePermissions::Snapshot reading{false, false};
    CapturePermissions permissions([&] { return reading; });
    reading = {true, false};
    QTemporaryDir dir;
    tessaron::platform::UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    tessaron::BackgroundBudget budget([] { return false; });
    tessaron::platform::PowerProfiles profiles{QDBusConnection(QStringLiteral("no bus"))};
    tessaron::RuntimePreferences runtime(defaults, budget, profiles);
    const SupportDiagnostics report = SupportDiagnostics::current(permissions, runtime, log);
    log.finish(running);

    EXPECT_TRUE(report.screenPermission);
    EXPECT_FALSE(report.accessibilityPermission);
    EXPECT_EQ(report.activeTasks, 1);
    EXPECT_EQ(report.aiProvider, QStringLiteral("off")); // nothing chosen in a fresh home
    EXPECT_FALSE(report.externalTags);
    EXPECT_TRUE(report.system.startsWith(QStringLiteral("Linux "))) << report.system.toStdString();
    const QString text = report.jsonText();
    EXPECT_FALSE(text.contains(tessaron::testing::testHome()));
    EXPECT_FALSE(text.contains(QLatin1Char('/'))) << text.toStdString();
}
