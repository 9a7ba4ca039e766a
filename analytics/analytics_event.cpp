#include "analytics/analytics_event.h"

#include "core/json_coding.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <array>

namespace tessaron {
namespace {

struct ActionRow {
    const char *raw;
    const char *feature;
    const char *mode;
};

constexpr std::array<ActionRow, 35> kActions{{
    {"onboardingComplete", "onboarding", "setup_complete"},
    {"walkthroughViewed", "onboarding", "demo_viewed"},
    {"walkthroughSkipped", "onboarding", "demo_skipped"},
    {"aiConnectionReady", "onboarding", "ai_ready"},
    {"captureSelection", "capture", "selection"},
    {"captureRegion", "capture", "region"},
    {"captureWindow", "capture", "window"},
    {"scrollManual", "scrolling", "manual"},
    {"scrollAutomatic", "scrolling", "automatic"},
    {"ocrAutomatic", "ocr", "automatic"},
    {"ocrText", "ocr", "text"},
    {"ocrTable", "ocr", "table"},
    {"ocrCode", "ocr", "code"},
    {"compositionLayout", "composition", "layout"},
    {"compositionStitch", "composition", "stitch"},
    {"compositionPoster", "composition", "poster"},
    {"compositionFree", "composition", "free"},
    {"compositionSteps", "composition", "steps"},
    {"compositionSingle", "composition", "single"},
    {"aiChat", "ai", "chat"},
    {"cardSummarize", "card", "summarize"},
    {"cardRender", "card", "render"},
    {"cardExport", "card", "export"},
    {"recordingRecord", "recording", "record"},
    {"noteConvert", "document", "convert"},
    {"noteImportFile", "document", "import_file"},
    {"noteImportSave", "document", "import_save"},
    {"markdownFormat", "document", "markdown"},
    {"knowledgeSave", "knowledge", "save"},
    {"knowledgeImport", "knowledge", "import"},
    {"knowledgeEdit", "knowledge", "edit"},
    {"selectionCollect", "selection", "collect"},
    {"selectionAppend", "selection", "append"},
    {"sharingCreate", "sharing", "create"},
    {"sharingReceive", "sharing", "receive"},
}};

constexpr std::array<const char *, 4> kResults{{"success", "cancelled", "failure", "interrupted"}};

constexpr std::array<const char *, 21> kErrors{{
    "display_unavailable",
    "frame_capture_failed",
    "ai_unavailable",
    "invalid_response",
    "rate_limited",
    "authentication_failed",
    "conversion_failed",
    "render_failed",
    "output_failed",
    "recording_interrupted",
    "finalize_failed",
    "partial_output",
    "none",
    "permission_denied",
    "timeout",
    "network",
    "no_content",
    "limit",
    "storage",
    "conflict",
    "unknown",
}};

constexpr std::array<const char *, 15> kStages{{
    "preparing",
    "permission",
    "capture",
    "interaction",
    "recognition",
    "conversion",
    "request",
    "streaming",
    "summarizing",
    "rendering",
    "writing",
    "refreshing",
    "recording",
    "finalizing",
    "delivery",
}};

constexpr std::array<const char *, 7> kEntryPoints{
    {"unspecified", "capture", "ocr", "chat", "card", "knowledge", "recording"}};

template <typename E, size_t N> std::optional<E> lookup(const std::array<const char *, N> &table, const QString &raw) {
    for (size_t i = 0; i < N; ++i)
        if (raw == QLatin1String(table[i])) return static_cast<E>(i);
    return std::nullopt;
}

using core::JsonError;

template <typename E> E requireEnum(const QJsonObject &o, const QString &key) {
    const QString raw = core::requireString(o, key);
    auto value = analyticsFromRawValue<E>(raw);
    if (!value)
        throw JsonError(JsonError::BadValue, QStringLiteral("key \"%1\" has unknown value \"%2\"").arg(key, raw));
    return *value;
}

template <typename E> std::optional<E> optionalEnum(const QJsonObject &o, const QString &key) {
    auto raw = core::optionalString(o, key);
    if (!raw) return std::nullopt;
    auto value = analyticsFromRawValue<E>(*raw);
    if (!value)
        throw JsonError(JsonError::BadValue, QStringLiteral("key \"%1\" has unknown value \"%2\"").arg(key, *raw));
    return value;
}

} // namespace

QString rawValue(AnalyticsAction value) {
    return QLatin1String(kActions[static_cast<size_t>(value)].raw);
}
QString rawValue(AnalyticsResult value) {
    return QLatin1String(kResults[static_cast<size_t>(value)]);
}
QString rawValue(AnalyticsError value) {
    return QLatin1String(kErrors[static_cast<size_t>(value)]);
}
QString rawValue(AnalyticsStage value) {
    return QLatin1String(kStages[static_cast<size_t>(value)]);
}
QString rawValue(AnalyticsEntryPoint value) {
    return QLatin1String(kEntryPoints[static_cast<size_t>(value)]);
}

template <> std::optional<AnalyticsAction> analyticsFromRawValue(const QString &raw) {
    for (size_t i = 0; i < kActions.size(); ++i)
        if (raw == QLatin1String(kActions[i].raw)) return static_cast<AnalyticsAction>(i);
    return std::nullopt;
}
template <> std::optional<AnalyticsResult> analyticsFromRawValue(const QString &raw) {
    return lookup<AnalyticsResult>(kResults, raw);
}
template <> std::optional<AnalyticsError> analyticsFromRawValue(const QString &raw) {
    return lookup<AnalyticsError>(kErrors, raw);
}
template <> std::optional<AnalyticsStage> analyticsFromRawValue(const QString &raw) {
    return lookup<AnalyticsStage>(kStages, raw);
}
template <> std::optional<AnalyticsEntryPoint> analyticsFromRawValue(const QString &raw) {
    return lookup<AnalyticsEntryPoint>(kEntryPoints, raw);
}

QString analyticsFeature(AnalyticsAction action) {
    return QLatin1String(kActions[static_cast<size_t>(action)].feature);
}
QString analyticsMode(AnalyticsAction action) {
    return QLatin1String(kActions[static_cast<size_t>(action)].mode);
}

QList<AnalyticsAction> allAnalyticsActions() {
    QList<AnalyticsAction> all;
    for (size_t i = 0; i < kActions.size(); ++i) all.append(static_cast<AnalyticsAction>(i));
    return all;
}

QList<AnalyticsStage> allAnalyticsStages() {
    QList<AnalyticsStage> all;
    for (size_t i = 0; i < kStages.size(); ++i) all.append(static_cast<AnalyticsStage>(i));
    return all;
}

// ---- metadata

bool AnalyticsMetadata::valid() const {
    static const QRegularExpression version(QStringLiteral("^\\d{1,4}\\.\\d{1,4}\\.\\d{1,4}$"));
    if (!version.match(appVersion).hasMatch()) return false;
    if (buildNumber < 1 || buildNumber > 2147483647) return false;
    if (osMajor < 10 || osMajor > 99) return false;
    if (architecture != QLatin1String("arm64") && architecture != QLatin1String("x86_64")) return false;
    static const QStringList languages{QStringLiteral("zh"), QStringLiteral("en"), QStringLiteral("ja"),
                                       QStringLiteral("other")};
    if (!languages.contains(language)) return false;
    return environment == QLatin1String("development") || environment == QLatin1String("production");
}

QJsonObject AnalyticsMetadata::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("appVersion"), appVersion);
    o.insert(QStringLiteral("buildNumber"), static_cast<double>(buildNumber));
    o.insert(QStringLiteral("osMajor"), static_cast<double>(osMajor));
    o.insert(QStringLiteral("architecture"), architecture);
    o.insert(QStringLiteral("language"), language);
    o.insert(QStringLiteral("environment"), environment);
    return o;
}

AnalyticsMetadata AnalyticsMetadata::fromJson(const QJsonObject &o) {
    AnalyticsMetadata m;
    m.appVersion = core::requireString(o, QStringLiteral("appVersion"));
    m.buildNumber = core::requireInteger(o, QStringLiteral("buildNumber"));
    m.osMajor = core::requireInteger(o, QStringLiteral("osMajor"));
    m.architecture = core::requireString(o, QStringLiteral("architecture"));
    m.language = core::requireString(o, QStringLiteral("language"));
    m.environment = core::requireString(o, QStringLiteral("environment"));
    return m;
}

// ---- event

QJsonObject AnalyticsEvent::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("event_id"), eventID);
    o.insert(QStringLiteral("installation_id"), installationID);
    o.insert(QStringLiteral("operation_id"), operationID);
    o.insert(QStringLiteral("kind"), kind);
    o.insert(QStringLiteral("feature"), feature);
    o.insert(QStringLiteral("mode"), mode);
    o.insert(QStringLiteral("result"), rawValue(result));
    o.insert(QStringLiteral("error_code"), rawValue(errorCode));
    o.insert(QStringLiteral("duration_ms"), static_cast<double>(durationMS));
    o.insert(QStringLiteral("app_version"), appVersion);
    o.insert(QStringLiteral("build_number"), static_cast<double>(buildNumber));
    if (stage) o.insert(QStringLiteral("stage"), rawValue(*stage));
    if (entryPoint) o.insert(QStringLiteral("entry_point"), rawValue(*entryPoint));
    if (stageDurationsMS) {
        QJsonObject durations;
        for (auto it = stageDurationsMS->cbegin(); it != stageDurationsMS->cend(); ++it)
            durations.insert(it.key(), static_cast<double>(it.value()));
        o.insert(QStringLiteral("stage_durations_ms"), durations);
    }
    o.insert(QStringLiteral("os_major"), static_cast<double>(osMajor));
    o.insert(QStringLiteral("architecture"), architecture);
    o.insert(QStringLiteral("language"), language);
    o.insert(QStringLiteral("occurred_at"), occurredAt);
    o.insert(QStringLiteral("environment"), environment);
    o.insert(QStringLiteral("schema_version"), static_cast<double>(schemaVersion));
    return o;
}

AnalyticsEvent AnalyticsEvent::fromJson(const QJsonObject &o) {
    using namespace core;
    AnalyticsEvent e;
    e.eventID = requireString(o, QStringLiteral("event_id"));
    e.installationID = requireString(o, QStringLiteral("installation_id"));
    e.operationID = requireString(o, QStringLiteral("operation_id"));
    e.kind = requireString(o, QStringLiteral("kind"));
    e.feature = requireString(o, QStringLiteral("feature"));
    e.mode = requireString(o, QStringLiteral("mode"));
    e.result = requireEnum<AnalyticsResult>(o, QStringLiteral("result"));
    e.errorCode = requireEnum<AnalyticsError>(o, QStringLiteral("error_code"));
    e.durationMS = requireInteger(o, QStringLiteral("duration_ms"));
    e.appVersion = requireString(o, QStringLiteral("app_version"));
    e.buildNumber = requireInteger(o, QStringLiteral("build_number"));
    e.osMajor = requireInteger(o, QStringLiteral("os_major"));
    e.architecture = requireString(o, QStringLiteral("architecture"));
    e.language = requireString(o, QStringLiteral("language"));
    e.occurredAt = requireString(o, QStringLiteral("occurred_at"));
    e.environment = requireString(o, QStringLiteral("environment"));
    e.schemaVersion = requireInteger(o, QStringLiteral("schema_version"));
    e.stage = optionalEnum<AnalyticsStage>(o, QStringLiteral("stage"));
    e.entryPoint = optionalEnum<AnalyticsEntryPoint>(o, QStringLiteral("entry_point"));
    const auto durations = o.constFind(QStringLiteral("stage_durations_ms"));
    if (durations != o.constEnd() && !durations->isNull()) {
        if (!durations->isObject())
            throw JsonError(JsonError::WrongType, QStringLiteral("key \"stage_durations_ms\" is not an object"));
        const QJsonObject map = durations->toObject();
        QMap<QString, qint64> values;
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            QJsonObject single;
            single.insert(it.key(), it.value());
            values.insert(it.key(), requireInteger(single, it.key()));
        }
        e.stageDurationsMS = values;
    }
    return e;
}

// ---- presence

QJsonObject AnalyticsPresence::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("installation_id"), installationID);
    o.insert(QStringLiteral("sent_at"), sentAt);
    o.insert(QStringLiteral("metadata"), metadata.toJson());
    return o;
}

QByteArray AnalyticsPresence::encoded() const {
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

} // namespace tessaron
