#include "analytics/analytics_event.h"

#include "core/error.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

AnalyticsEvent sampleEvent() {
    AnalyticsEvent e;
    e.eventID = QStringLiteral("6f1c1f7e-1a8e-4b37-9a3f-1f2f3c4d5e6f");
    e.installationID = QStringLiteral("123e4567-e89b-12d3-a456-426614174000");
    e.operationID = QStringLiteral("0b9e3d4c-2a1b-4c5d-8e7f-9a0b1c2d3e4f");
    e.kind = QStringLiteral("finished");
    e.feature = QStringLiteral("ocr");
    e.mode = QStringLiteral("table");
    e.result = AnalyticsResult::failure;
    e.errorCode = AnalyticsError::captureFailed;
    e.durationMS = 1234;
    e.appVersion = QStringLiteral("1.0.0");
    e.buildNumber = 7;
    e.osMajor = 12;
    e.architecture = QStringLiteral("x86_64");
    e.language = QStringLiteral("en");
    e.occurredAt = QStringLiteral("2026-03-01T08:05:09Z");
    e.environment = QStringLiteral("production");
    e.schemaVersion = 2;
    return e;
}

} // namespace

TEST(AnalyticsVocabulary, WireStringsFollowTheContract) {
    EXPECT_EQ(rawValue(AnalyticsError::captureFailed), "frame_capture_failed");
    EXPECT_EQ(rawValue(AnalyticsError::authentication), "authentication_failed");
    EXPECT_EQ(rawValue(AnalyticsError::rateLimited), "rate_limited");
    EXPECT_FALSE(analyticsFromRawValue<AnalyticsError>(QStringLiteral("capture_failed")));
    EXPECT_FALSE(analyticsFromRawValue<AnalyticsError>(QStringLiteral("authentication")));
    EXPECT_EQ(analyticsFromRawValue<AnalyticsError>(QStringLiteral("no_content")), AnalyticsError::noContent);

    auto viewed = analyticsFromRawValue<AnalyticsAction>(QStringLiteral("walkthroughViewed"));
    ASSERT_TRUE(viewed);
    EXPECT_EQ(analyticsMode(*viewed), "demo_viewed");
    EXPECT_EQ(analyticsFeature(*viewed), "onboarding");
    EXPECT_FALSE(analyticsFromRawValue<AnalyticsAction>(QStringLiteral("WalkthroughViewed")));
    EXPECT_FALSE(analyticsFromRawValue<AnalyticsAction>(QStringLiteral("walkthrough_viewed")));
    EXPECT_EQ(analyticsFeature(AnalyticsAction::noteImportFile), "document");
    EXPECT_EQ(analyticsMode(AnalyticsAction::noteImportFile), "import_file");
    EXPECT_EQ(analyticsFeature(AnalyticsAction::scrollManual), "scrolling");

    EXPECT_EQ(allAnalyticsActions().size(), 35);
    EXPECT_EQ(allAnalyticsActions().last(), AnalyticsAction::sharingReceive);
    EXPECT_EQ(allAnalyticsStages().size(), 15);
    EXPECT_EQ(rawValue(allAnalyticsStages().last()), "delivery");
    for (AnalyticsAction action : allAnalyticsActions())
        EXPECT_EQ(analyticsFromRawValue<AnalyticsAction>(rawValue(action)), action);
    EXPECT_EQ(rawValue(AnalyticsEntryPoint::unspecified), "unspecified");
    EXPECT_EQ(rawValue(AnalyticsResult::interrupted), "interrupted");
}

TEST(AnalyticsMetadata, ValidityRule) {
    const AnalyticsMetadata good{QStringLiteral("10.0.0"),    1, 10, QStringLiteral("x86_64"), QStringLiteral("other"),
                                 QStringLiteral("production")};
    EXPECT_TRUE(good.valid());
    struct Case {
        const char *what;
        std::function<void(AnalyticsMetadata &)> change;
    };
    const Case cases[] = {
        {"two groups", [](auto &m) { m.appVersion = QStringLiteral("1.2"); }},
        {"four groups", [](auto &m) { m.appVersion = QStringLiteral("1.2.3.4"); }},
        {"five digits", [](auto &m) { m.appVersion = QStringLiteral("12345.0.0"); }},
        {"build 0", [](auto &m) { m.buildNumber = 0; }},
        {"build too large", [](auto &m) { m.buildNumber = 2147483648LL; }},
        {"os 9", [](auto &m) { m.osMajor = 9; }},
        {"os 100", [](auto &m) { m.osMajor = 100; }},
        {"architecture", [](auto &m) { m.architecture = QStringLiteral("i386"); }},
        {"language", [](auto &m) { m.language = QStringLiteral("fr"); }},
        {"environment", [](auto &m) { m.environment = QStringLiteral("staging"); }},
    };
    for (const auto &c : cases) {
        AnalyticsMetadata m = good;
        c.change(m);
        EXPECT_FALSE(m.valid()) << c.what;
    }
    AnalyticsMetadata edge = good;
    edge.buildNumber = 2147483647;
    edge.osMajor = 99;
    edge.architecture = QStringLiteral("arm64");
    EXPECT_TRUE(edge.valid());
}

TEST(AnalyticsEventJson, RoundTripsAndLeavesAbsentOptionalsOut) {
    const AnalyticsEvent event = sampleEvent();
    const QJsonObject json = event.toJson();
    EXPECT_FALSE(json.contains(QStringLiteral("stage")));
    EXPECT_FALSE(json.contains(QStringLiteral("entry_point")));
    EXPECT_FALSE(json.contains(QStringLiteral("stage_durations_ms")));
    EXPECT_EQ(json.value(QStringLiteral("error_code")).toString(), "frame_capture_failed");
    EXPECT_EQ(json.size(), 17);
    const AnalyticsEvent back = AnalyticsEvent::fromJson(json);
    EXPECT_EQ(back.toJson(), json);

    AnalyticsEvent started = event;
    started.stage = AnalyticsStage::preparing;
    started.entryPoint = AnalyticsEntryPoint::capture;
    started.stageDurationsMS = QMap<QString, qint64>{};
    const QJsonObject full = started.toJson();
    EXPECT_EQ(full.value(QStringLiteral("stage")).toString(), "preparing");
    ASSERT_TRUE(full.value(QStringLiteral("stage_durations_ms")).isObject());
    EXPECT_TRUE(full.value(QStringLiteral("stage_durations_ms")).toObject().isEmpty());
    const AnalyticsEvent fullBack = AnalyticsEvent::fromJson(full);
    ASSERT_TRUE(fullBack.stageDurationsMS);
    EXPECT_TRUE(fullBack.stageDurationsMS->isEmpty());
}

TEST(AnalyticsEventJson, RefusesBrokenRecordsAndIgnoresExtraKeys) {
    const QJsonObject good = sampleEvent().toJson();
    struct Case {
        const char *key;
        QJsonValue value; // Undefined removes the key
    };
    const Case cases[] = {
        {"result", QStringLiteral("ok")},
        {"error_code", QStringLiteral("capture_failed")},
        {"duration_ms", QStringLiteral("12")},
        {"duration_ms", 1.5},
        {"occurred_at", QJsonValue::Undefined},
        {"schema_version", QJsonValue::Undefined},
        {"stage", QStringLiteral("Preparing")},
        {"entry_point", QStringLiteral("menu")},
        {"stage_durations_ms", QJsonObject{{QStringLiteral("capture"), QStringLiteral("5")}}},
    };
    for (const auto &c : cases) {
        QJsonObject broken = good;
        if (c.value.isUndefined())
            broken.remove(QLatin1String(c.key));
        else
            broken.insert(QLatin1String(c.key), c.value);
        EXPECT_THROW(AnalyticsEvent::fromJson(broken), Error) << c.key;
    }
    QJsonObject extra = good;
    extra.insert(QStringLiteral("future_field"), 3);
    EXPECT_NO_THROW(AnalyticsEvent::fromJson(extra));
}

TEST(AnalyticsPresenceJson, NestsCamelCaseMetadata) {
    AnalyticsPresence presence;
    presence.installationID = QStringLiteral("123e4567-e89b-12d3-a456-426614174000");
    presence.sentAt = QStringLiteral("2026-03-01T08:05:09Z");
    presence.metadata = {QStringLiteral("1.0.0"),      3, 12, QStringLiteral("x86_64"), QStringLiteral("en"),
                         QStringLiteral("development")};
    const QJsonObject o = QJsonDocument::fromJson(presence.encoded()).object();
    EXPECT_EQ(o.keys(), (QStringList{"installation_id", "metadata", "sent_at"}));
    const QJsonObject metadata = o.value(QStringLiteral("metadata")).toObject();
    EXPECT_EQ(metadata.keys(),
              (QStringList{"appVersion", "architecture", "buildNumber", "environment", "language", "osMajor"}));
    EXPECT_EQ(metadata.value(QStringLiteral("buildNumber")).toInt(), 3);
    EXPECT_EQ(AnalyticsMetadata::fromJson(metadata).osMajor, 12);
}
