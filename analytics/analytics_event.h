#pragma once

// The analytics vocabulary and its JSON form. The wire strings are a contract
// with the ingestion service and with files already stored: event keys are
// snake case, the metadata object is camel case.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tessaron {

enum class AnalyticsAction {
    onboardingComplete,
    walkthroughViewed,
    walkthroughSkipped,
    aiConnectionReady,
    captureSelection,
    captureRegion,
    captureWindow,
    scrollManual,
    scrollAutomatic,
    ocrAutomatic,
    ocrText,
    ocrTable,
    ocrCode,
    compositionLayout,
    compositionStitch,
    compositionPoster,
    compositionFree,
    compositionSteps,
    compositionSingle,
    aiChat,
    cardSummarize,
    cardRender,
    cardExport,
    recordingRecord,
    noteConvert,
    noteImportFile,
    noteImportSave,
    markdownFormat,
    knowledgeSave,
    knowledgeImport,
    knowledgeEdit,
    selectionCollect,
    selectionAppend,
    sharingCreate,
    sharingReceive,
};

enum class AnalyticsResult { success, cancelled, failure, interrupted };

enum class AnalyticsError {
    displayUnavailable,
    captureFailed,
    aiUnavailable,
    invalidResponse,
    rateLimited,
    authentication,
    conversionFailed,
    renderFailed,
    outputFailed,
    recordingInterrupted,
    finalizeFailed,
    partialOutput,
    none,
    permissionDenied,
    timeout,
    network,
    noContent,
    limit,
    storage,
    conflict,
    unknown,
};

enum class AnalyticsStage {
    preparing,
    permission,
    capture,
    interaction,
    recognition,
    conversion,
    request,
    streaming,
    summarizing,
    rendering,
    writing,
    refreshing,
    recording,
    finalizing,
    delivery,
};

enum class AnalyticsEntryPoint { unspecified, capture, ocr, chat, card, knowledge, recording };

// Raw values and lookups; building from a raw value compares exactly.
QString rawValue(AnalyticsAction value);
QString rawValue(AnalyticsResult value);
QString rawValue(AnalyticsError value);
QString rawValue(AnalyticsStage value);
QString rawValue(AnalyticsEntryPoint value);

template <typename E> std::optional<E> analyticsFromRawValue(const QString &raw);
template <> std::optional<AnalyticsAction> analyticsFromRawValue(const QString &raw);
template <> std::optional<AnalyticsResult> analyticsFromRawValue(const QString &raw);
template <> std::optional<AnalyticsError> analyticsFromRawValue(const QString &raw);
template <> std::optional<AnalyticsStage> analyticsFromRawValue(const QString &raw);
template <> std::optional<AnalyticsEntryPoint> analyticsFromRawValue(const QString &raw);

QString analyticsFeature(AnalyticsAction action);
QString analyticsMode(AnalyticsAction action);
QList<AnalyticsAction> allAnalyticsActions();
QList<AnalyticsStage> allAnalyticsStages();

struct AnalyticsMetadata {
    QString appVersion;
    qint64 buildNumber = 0;
    qint64 osMajor = 0;
    QString architecture;
    QString language;
    QString environment;

    bool valid() const;

    QJsonObject toJson() const;
    static AnalyticsMetadata fromJson(const QJsonObject &object); // throws core::JsonError
};

struct AnalyticsEvent {
    QString eventID;
    QString installationID;
    QString operationID;
    QString kind;
    QString feature;
    QString mode;
    AnalyticsResult result = AnalyticsResult::success;
    AnalyticsError errorCode = AnalyticsError::none;
    qint64 durationMS = 0;
    QString appVersion;
    qint64 buildNumber = 0;
    qint64 osMajor = 0;
    QString architecture;
    QString language;
    QString occurredAt;
    QString environment;
    qint64 schemaVersion = 2;
    std::optional<AnalyticsStage> stage;
    std::optional<AnalyticsEntryPoint> entryPoint;
    std::optional<QMap<QString, qint64>> stageDurationsMS;

    QJsonObject toJson() const;
    static AnalyticsEvent fromJson(const QJsonObject &object); // throws core::JsonError
};

struct AnalyticsPresence {
    QString installationID;
    QString sentAt;
    AnalyticsMetadata metadata;

    QJsonObject toJson() const;
    QByteArray encoded() const;
};

} // namespace tessaron
