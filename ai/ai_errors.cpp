#include "ai/ai_errors.h"

#include "localization/generated/ai_ui_key.h"
#include "localization/generated/feedback_ui_key.h"
#include "localization/count_text.h"
#include "localization/l10n.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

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

namespace {

// A provider's message as one line the user can read: no control characters,
// nothing that looks like a key, cut at a character boundary.
QString readableLine(const QString &raw) {
    QString text;
    text.reserve(raw.size());
    for (const QChar c : raw) text += (c.category() == QChar::Other_Control) ? QChar(' ') : c;
    text = text.simplified();
    static const QRegularExpression keyLike(QStringLiteral("[A-Za-z0-9_\\-]{24,}"));
    QString masked;
    qsizetype at = 0;
    for (auto it = keyLike.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (!m.captured().contains(QRegularExpression(QStringLiteral("[0-9]")))) continue;
        masked += text.mid(at, m.capturedStart() - at) + m.captured().left(3) + QChar(0x2026);
        at = m.capturedEnd();
    }
    text = masked + text.mid(at);
    constexpr qsizetype kMost = 300;
    if (text.size() > kMost) {
        qsizetype cut = kMost - 1;
        if (text.at(cut - 1).isHighSurrogate()) --cut;
        text = text.left(cut) + QChar(0x2026);
    }
    return text;
}

// "7s", "7.5s": Gemini's retry delay.
std::optional<int> delaySeconds(const QString &text) {
    if (!text.endsWith(QLatin1Char('s'))) return std::nullopt;
    bool ok = false;
    const double seconds = text.chopped(1).toDouble(&ok);
    if (!ok || seconds < 0 || seconds > 86400) return std::nullopt;
    return int(std::ceil(seconds));
}

// Seconds, or an HTTP date.
std::optional<int> retryAfterHeader(const QByteArray &value) {
    const QByteArray trimmed = value.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    bool ok = false;
    const qint64 seconds = trimmed.toLongLong(&ok);
    if (ok) return seconds < 0 ? std::nullopt : std::optional<int>(int(std::min<qint64>(seconds, 86400)));
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(trimmed), Qt::RFC2822Date);
    if (!when.isValid()) return std::nullopt;
    return int(std::clamp<qint64>(QDateTime::currentDateTimeUtc().secsTo(when), 0, 86400));
}

struct ProviderSaid {
    QString message;
    QStringList codes; // lower-case
    std::optional<int> retryDelay;
};

// OpenAI-compatible: {"error":{"message","type","code"}}; Anthropic:
// {"type":"error","error":{"type","message"}}; Gemini: {"error":{"code",
// "message","status","details":[{"retryDelay"}]}}, sometimes inside an
// array; Ollama: {"error":"..."}. Anything else: a short plain-text body.
ProviderSaid readErrorBody(const QByteArray &body) {
    ProviderSaid said;
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(body.left(AIHTTPFailure::kBodyLimit), &parse);
    if (parse.error != QJsonParseError::NoError) {
        const QString text = QString::fromUtf8(body.left(1024)).trimmed();
        if (!text.isEmpty() && !text.startsWith(QLatin1Char('<')) && !text.contains(QLatin1Char('\n')) &&
            text.size() <= 300)
            said.message = readableLine(text);
        return said;
    }
    const QJsonObject top = doc.isArray() ? doc.array().first().toObject() : doc.object();
    const QJsonValue error = top.value(QStringLiteral("error"));
    if (error.isString()) {
        said.message = error.toString();
    } else if (error.isObject()) {
        const QJsonObject e = error.toObject();
        said.message = e.value(QStringLiteral("message")).toString();
        for (const char *name : {"code", "type", "status"})
            if (const QJsonValue v = e.value(QLatin1String(name)); v.isString())
                said.codes.append(v.toString().toLower());
        for (const QJsonValue &detail : e.value(QStringLiteral("details")).toArray())
            if (const QJsonValue delay = detail.toObject().value(QStringLiteral("retryDelay")); delay.isString())
                said.retryDelay = delaySeconds(delay.toString());
    }
    said.message = readableLine(said.message);
    return said;
}

bool anyOf(const QStringList &codes, std::initializer_list<const char *> wanted) {
    for (const char *w : wanted)
        if (codes.contains(QLatin1String(w))) return true;
    return false;
}

AIHTTPFailure::Cause causeOf(int status, const ProviderSaid &said) {
    using Cause = AIHTTPFailure::Cause;
    const QString message = said.message.toLower();
    if (status == 401 || status == 403 ||
        anyOf(said.codes, {"invalid_api_key", "authentication_error", "permission_error", "unauthenticated",
                           "permission_denied", "invalid_authentication"}) ||
        (message.contains(QLatin1String("api key")) &&
         (message.contains(QLatin1String("not valid")) || message.contains(QLatin1String("invalid")))))
        return Cause::keyRefused;
    if (status == 402 || anyOf(said.codes, {"insufficient_quota", "billing_hard_limit_reached", "billing_error"}))
        return Cause::quotaExhausted;
    if (status == 429 || anyOf(said.codes, {"rate_limit_exceeded", "rate_limit_error", "resource_exhausted"}))
        return Cause::rateLimited;
    static const QRegularExpression tooLong(QStringLiteral(
        "context[ _](length|window)|maximum context|too many tokens|prompt is too long|input is too long|"
        "too long|exceeds the maximum"));
    if (status == 413 ||
        anyOf(said.codes, {"context_length_exceeded", "string_above_max_length", "request_too_large"}) ||
        message.contains(tooLong))
        return Cause::requestTooLong;
    if (status >= 500 || anyOf(said.codes, {"overloaded_error", "api_error", "unavailable", "internal"}))
        return Cause::serviceFailed;
    return Cause::requestRefused;
}

} // namespace

AIHTTPFailure::AIHTTPFailure(int status, const QByteArray &body, const QByteArray &retryAfter)
    : Error(QStringLiteral("ai-http"), status, QStringLiteral("HTTP %1").arg(status)) {
    const ProviderSaid said = readErrorBody(body);
    message_ = said.message;
    cause_ = causeOf(status, said);
    retryAfter_ = retryAfterHeader(retryAfter);
    if (!retryAfter_) retryAfter_ = said.retryDelay;
}

std::optional<QString> AIHTTPFailure::errorDescription() const {
    QString sentence;
    switch (cause_) {
    case Cause::keyRefused:
        sentence = service_.isEmpty() ? L10n::ai(AIUIKey::error_keyRefused)
                                      : L10n::ai(AIUIKey::error_keyRefusedBy, {service_});
        break;
    case Cause::rateLimited:
        sentence = retryAfter_ && *retryAfter_ > 0 ? L10n::count(AIUIKey::error_rateLimitedWait, *retryAfter_)
                                                   : L10n::ai(AIUIKey::error_rateLimited);
        break;
    case Cause::quotaExhausted:
        sentence = L10n::ai(AIUIKey::error_quotaExhausted);
        break;
    case Cause::requestTooLong:
        sentence = L10n::ai(AIUIKey::error_requestTooLong);
        break;
    case Cause::serviceFailed:
        sentence = L10n::ai(AIUIKey::error_serviceFailed);
        break;
    case Cause::requestRefused:
        sentence = L10n::ai(AIUIKey::error_requestRefused);
        break;
    }
    if (!message_.isEmpty()) sentence += QLatin1Char(' ') + L10n::ai(AIUIKey::error_providerSaid, {message_});
    return sentence;
}

AIResponseError::AIResponseError(Reason reason, QString partialText)
    : Error(QStringLiteral("ai-response"), int(reason), QStringLiteral("unusable reply")),
      partial_(std::move(partialText)) {}

AIResponseError AIResponseError::cutAtOwnLimit(QString partialText) {
    AIResponseError error(Reason::incomplete, std::move(partialText));
    error.ownLimit_ = true;
    return error;
}

AIResponseError AIResponseError::cutInTransit(QString partialText) {
    AIResponseError error(Reason::interrupted, std::move(partialText));
    error.cutInTransit_ = true;
    return error;
}

std::optional<QString> AIResponseError::errorDescription() const {
    if (cutInTransit_) return L10n::ai(AIUIKey::chat_connectionCut);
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
