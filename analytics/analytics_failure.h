#pragma once

// Turns any error a feature throws into the result and error code its
// analytics operation is finished with.

#include "analytics/analytics_event.h"

#include <QString>

#include <exception>
#include <utility>

namespace tessaron {

// Component errors of other areas (OcrError, LocalOCRError, AIHTTPFailure,
// AIError, LocalCLIError, RecordingError, NoteDocumentError,
// ContentDraftError, CaptureCardResponseError,
// KnowledgeDocumentImport.ImportError) take part in the classification by
// also deriving from this interface: the type name as written above, the
// case name (for example "notSignedIn") and, for AIHTTPFailure, the status.
class AnalyticsErrorIdentity {
  public:
    virtual ~AnalyticsErrorIdentity() = default;
    virtual QString analyticsTypeName() const = 0;
    virtual QString analyticsCaseName() const = 0;
    virtual int analyticsHTTPStatus() const { return 0; }
};

// Thrown (or recognised) as the cancellation of an asynchronous task.
class AnalyticsTaskCancelled : public std::exception {
  public:
    const char *what() const noexcept override { return "cancelled"; }
};

using AnalyticsFailureClassification = std::pair<AnalyticsResult, AnalyticsError>;

// Platform errors are recognised by their tessaron::Error domain:
// "cancellation" or "cancelled" (task cancellation), "network" with a
// QNetworkReply::NetworkError code, and "file" (core::FileError, errno).
AnalyticsFailureClassification classifyAnalyticsFailure(const std::exception &error);
AnalyticsFailureClassification classifyAnalyticsFailure(const std::exception_ptr &error);

} // namespace tessaron
