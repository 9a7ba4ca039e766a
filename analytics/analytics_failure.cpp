#include "analytics/analytics_failure.h"

#include "core/error.h"

#include <QSet>

#include <cerrno>

namespace tessaron {
namespace {

using R = AnalyticsResult;
using E = AnalyticsError;

// QNetworkReply::NetworkError values, kept here so the model needs no network header.
constexpr int kNetworkTimeout = 4;
constexpr int kNetworkCancelled = 5;

std::optional<AnalyticsFailureClassification> classifyComponent(const AnalyticsErrorIdentity &identity) {
    const QString type = identity.analyticsTypeName();
    const QString name = identity.analyticsCaseName();
    const auto failure = [](E code) { return AnalyticsFailureClassification{R::failure, code}; };
    if (type == QLatin1String("KnowledgeDocumentImport.ImportError"))
        return AnalyticsFailureClassification{R::cancelled, E::none};
    if (type == QLatin1String("AIHTTPFailure")) {
        const int status = identity.analyticsHTTPStatus();
        if (status == 401 || status == 403) return failure(E::authentication);
        if (status == 429) return failure(E::rateLimited);
        return failure(E::aiUnavailable);
    }
    if (type == QLatin1String("LocalCLIError")) {
        if (name == QLatin1String("notSignedIn")) return failure(E::authentication);
        if (name == QLatin1String("timedOut")) return failure(E::timeout);
        if (name == QLatin1String("empty")) return failure(E::noContent);
        if (name == QLatin1String("inputLimit") || name == QLatin1String("outputLimit")) return failure(E::limit);
        return failure(E::aiUnavailable);
    }
    if (type == QLatin1String("RecordingError") && name == QLatin1String("lowDisk")) return failure(E::storage);
    if (type == QLatin1String("NoteDocumentError") && name == QLatin1String("conflict")) return failure(E::conflict);
    if (type == QLatin1String("ContentDraftError") && name == QLatin1String("conflict")) return failure(E::conflict);
    if (type == QLatin1String("OcrError")) return failure(E::noContent);
    if (type == QLatin1String("CaptureCardResponseError")) return failure(E::invalidResponse);
    if (type == QLatin1String("LocalOCRError")) {
        if (name == QLatin1String("tileTimedOut") || name == QLatin1String("totalTimedOut")) return failure(E::timeout);
        if (name == QLatin1String("imageLimit")) return failure(E::limit);
        if (name == QLatin1String("engineExit") || name == QLatin1String("imagePreparation"))
            return failure(E::conversionFailed);
        return std::nullopt;
    }
    if (type == QLatin1String("AIError")) {
        if (name == QLatin1String("badResponse")) return failure(E::invalidResponse);
        return failure(E::aiUnavailable);
    }
    return std::nullopt;
}

} // namespace

AnalyticsFailureClassification classifyAnalyticsFailure(const std::exception &error) {
    if (dynamic_cast<const AnalyticsTaskCancelled *>(&error)) return {R::cancelled, E::none};
    const auto *base = dynamic_cast<const Error *>(&error);
    // "cancelled" is the domain the OCR engines and the task log use for the same thing.
    if (base && (base->domain() == QLatin1String("cancellation") || base->domain() == QLatin1String("cancelled")))
        return {R::cancelled, E::none};
    if (const auto *identity = dynamic_cast<const AnalyticsErrorIdentity *>(&error)) {
        if (auto result = classifyComponent(*identity)) return *result;
    }
    if (base) {
        const QString domain = base->domain();
        const int code = base->code();
        if (domain == QLatin1String("network")) {
            if (code == kNetworkCancelled) return {R::cancelled, E::none};
            if (code == kNetworkTimeout) return {R::failure, E::timeout};
            return {R::failure, E::network};
        }
        if (domain == QLatin1String("file")) {
            if (code == ECANCELED) return {R::cancelled, E::none};
            if (code == EACCES || code == EPERM) return {R::failure, E::permissionDenied};
            return {R::failure, E::storage};
        }
    }
    return {R::failure, E::unknown};
}

AnalyticsFailureClassification classifyAnalyticsFailure(const std::exception_ptr &error) {
    if (!error) return {R::failure, E::unknown};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return classifyAnalyticsFailure(e);
    } catch (...) {
        return {R::failure, E::unknown};
    }
}

} // namespace tessaron
