#include "cards/document/capture_card_error.h"

#include "localization/generated/capture_ui_key.h"
#include "localization/l10n.h"

#include <array>

namespace tessaron {

namespace {

constexpr std::array kCardNames = {"invalidSize",  "invalid",          "pageLimit",          "image",
                                   "storageLimit", "knowledgeTooLong", "typographyOverflow", "finishCurrent",
                                   "editorBusy"};
constexpr std::array kResponseNames = {"format", "limits", "evidence"};

} // namespace

CaptureCardError::CaptureCardError(Kind kind)
    : Error(QStringLiteral("capture-card"), int(kind), QString::fromLatin1(kCardNames[std::size_t(kind) - 1])) {}

std::optional<QString> CaptureCardError::errorDescription() const {
    static constexpr std::array keys = {
        CaptureUIKey::card_invalidSize,        CaptureUIKey::card_inputLimit,    CaptureUIKey::card_pageLimit,
        CaptureUIKey::card_imageError,         CaptureUIKey::card_storageLimit,  CaptureUIKey::card_knowledgeTooLong,
        CaptureUIKey::card_typographyOverflow, CaptureUIKey::card_finishCurrent, CaptureUIKey::card_editorBusy,
    };
    return L10n::capture(keys[std::size_t(kind()) - 1]);
}

CaptureCardResponseError::CaptureCardResponseError(Kind kind)
    : Error(QStringLiteral("capture-card-response"), int(kind),
            QString::fromLatin1(kResponseNames[std::size_t(kind) - 1])) {}

std::optional<QString> CaptureCardResponseError::errorDescription() const {
    static constexpr std::array keys = {CaptureUIKey::card_summaryFormatError, CaptureUIKey::card_summaryLimitsError,
                                        CaptureUIKey::card_summaryEvidenceError};
    return L10n::capture(keys[std::size_t(kind()) - 1]);
}

QString CaptureCardResponseError::analyticsCaseName() const {
    switch (kind()) {
    case format:
        return QStringLiteral("format");
    case limits:
        return QStringLiteral("limits");
    case evidence:
        return QStringLiteral("evidence");
    }
    return QString();
}

QString CaptureCardResponseError::correctionText(Kind kind) {
    switch (kind) {
    case format:
        return QStringLiteral("The previous response was not a complete JSON object with the required fields. Return "
                              "only the required JSON object, without commentary.");
    case limits:
        return QStringLiteral(
            "The previous response exceeded a field limit or omitted required content. Use a complete short title, "
            "summary <= 100 characters, 1-5 points <= 110 characters each, <= 3 tags <= 24 characters. Optional "
            "excerpt must be null unless there is a short exact quote.");
    case evidence:
        return QStringLiteral(
            "The previous response used unverifiable evidence or unsupported numbers. Every number in a point must "
            "occur exactly in its cited quote, including decimals and percentages. Do not calculate or round values. "
            "For a reduction, use only evidence_id values from evidence_catalog; do not rewrite quotes or invent IDs. "
            "Otherwise use an exact contiguous quote from source_text. Set excerpt to null.");
    }
    return {};
}

} // namespace tessaron
