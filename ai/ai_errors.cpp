#include "ai/ai_errors.h"

#include "localization/generated/ai_ui_key.h"
#include "localization/generated/feedback_ui_key.h"
#include "localization/l10n.h"

#include <QNetworkReply>

namespace tessaron {

AIError::AIError(Case c, QString text)
    : Error(QStringLiteral("ai"), int(c), text.isEmpty() ? QStringLiteral("AI error") : text), text_(std::move(text)) {}

std::optional<QString> AIError::errorDescription() const {
    switch (kind()) {
    case notConfigured:
        return L10n::ai(AIUIKey::error_notConfigured);
    case badResponse:
        return L10n::ai(AIUIKey::error_invalidResponse);
    case invalidEndpoint:
        return L10n::ai(AIUIKey::error_invalidEndpoint);
    case modelUnavailable:
        return L10n::ai(AIUIKey::error_unavailable, {text_});
    }
    return std::nullopt;
}

QString AIError::analyticsCaseName() const {
    switch (kind()) {
    case modelUnavailable:
        return QStringLiteral("modelUnavailable");
    case notConfigured:
        return QStringLiteral("notConfigured");
    case badResponse:
        return QStringLiteral("badResponse");
    case invalidEndpoint:
        return QStringLiteral("invalidEndpoint");
    }
    return {};
}

AINetworkError::AINetworkError(int code, QString message)
    : Error(QStringLiteral("network"), code, std::move(message)) {}

std::optional<QString> AINetworkError::errorDescription() const {
    switch (code()) {
    case QNetworkReply::TimeoutError:
        return L10n::feedback(FeedbackUIKey::system_timeout);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return L10n::feedback(FeedbackUIKey::system_offline);
    case QNetworkReply::SslHandshakeFailedError:
        return L10n::feedback(FeedbackUIKey::system_secureConnection);
    case QNetworkReply::OperationCanceledError:
        return L10n::feedback(FeedbackUIKey::system_cancelled);
    default:
        return L10n::feedback(FeedbackUIKey::system_connection);
    }
}

AIHTTPFailure::AIHTTPFailure(int status)
    : Error(QStringLiteral("ai-http"), status, QStringLiteral("HTTP %1").arg(status)) {}

std::optional<QString> AIHTTPFailure::errorDescription() const {
    return L10n::ai(AIUIKey::error_http, {QString::number(status())});
}

AIResponseError::AIResponseError(Reason reason, QString partialText)
    : Error(QStringLiteral("ai-response"), int(reason), QStringLiteral("unusable reply")),
      partial_(std::move(partialText)) {}

AIResponseError AIResponseError::cutAtOwnLimit(QString partialText) {
    AIResponseError error(Reason::incomplete, std::move(partialText));
    error.ownLimit_ = true;
    return error;
}

std::optional<QString> AIResponseError::errorDescription() const {
    switch (reason()) {
    case Reason::incomplete:
        return L10n::ai(ownLimit_ ? AIUIKey::chat_answerCap : AIUIKey::chat_incompleteLimit);
    case Reason::refused:
        return L10n::ai(AIUIKey::error_refused);
    case Reason::interrupted:
        return L10n::ai(AIUIKey::chat_modelInterrupted);
    }
    return std::nullopt;
}

QString AIResponseError::analyticsCaseName() const {
    switch (reason()) {
    case Reason::incomplete:
        return QStringLiteral("incomplete");
    case Reason::refused:
        return QStringLiteral("refused");
    case Reason::interrupted:
        return QStringLiteral("interrupted");
    }
    return {};
}

} // namespace tessaron
