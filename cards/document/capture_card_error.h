#pragma once

// The one error of capture cards, and the three kinds of refused AI replies.
// Both carry only their kind; the user reads the catalogue's sentence.

#include "analytics/analytics_failure.h"
#include "core/error.h"
#include "localization/localized_failure.h"

namespace tessaron {

class CaptureCardError : public Error, public LocalizedError {
  public:
    enum Kind {
        invalidSize = 1,
        invalid,
        pageLimit,
        image,
        storageLimit,
        knowledgeTooLong,
        typographyOverflow,
        finishCurrent,
        editorBusy
    };
    explicit CaptureCardError(Kind kind);
    Kind kind() const { return Kind(code()); }
    std::optional<QString> errorDescription() const override;
    bool operator==(const CaptureCardError &other) const { return kind() == other.kind(); }
};

class CaptureCardResponseError : public Error, public LocalizedError, public AnalyticsErrorIdentity {
  public:
    enum Kind { format = 1, limits, evidence };
    explicit CaptureCardResponseError(Kind kind);
    Kind kind() const { return Kind(code()); }
    std::optional<QString> errorDescription() const override;
    QString analyticsTypeName() const override { return QStringLiteral("CaptureCardResponseError"); }
    QString analyticsCaseName() const override;
    // The text a correction retry appends to its system prompt.
    static QString correctionText(Kind kind);
    bool operator==(const CaptureCardResponseError &other) const { return kind() == other.kind(); }
};

} // namespace tessaron
