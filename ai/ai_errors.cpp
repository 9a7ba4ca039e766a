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

const QStringList &monthNames() {
    static const QStringList names{"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    return names;
}

std::optional<QDateTime> utcDate(int year, const QString &month, int day, int hour, int minute, int second) {
    const int m = int(monthNames().indexOf(month.toLower())) + 1;
    // A leap second counts as the last second of its minute.
    const QDate date(year, m, day);
    const QTime time(hour, minute, std::min(second, 59));
    if (m < 1 || !date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

struct ProviderSaid {
    QString message;
    QStringList codes; // lower-case
    std::optional<int> retryDelay;
};

ProviderSaid saidIn(const QJsonObject &top) {
    ProviderSaid said;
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
    } else if (const QJsonValue message = top.value(QStringLiteral("message")); message.isString()) {
        said.message = message.toString();
    }
    said.message = readableLine(said.message);
    return said;
}

// A JSON body cut before its end (a refusal whose body stopped coming): its
// message when that much of it arrived, never the JSON itself.
ProviderSaid saidInCutJSON(const QByteArray &body) {
    ProviderSaid said;
    static const QRegularExpression message(QStringLiteral(R"re("(message|error)"\s*:\s*("(?:[^"\\]|\\.)*"))re"));
    static const QRegularExpression code(QStringLiteral(R"re("(code|type|status)"\s*:\s*"([A-Za-z0-9_.\-]{1,64})")re"));
    const QString text = QString::fromUtf8(body);
    for (auto it = message.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QJsonDocument value = QJsonDocument::fromJson("[" + m.captured(2).toUtf8() + "]");
        const QString found = value.array().at(0).toString();
        if (!found.isEmpty()) {
            said.message = readableLine(found);
            break;
        }
    }
    for (auto it = code.globalMatch(text); it.hasNext();) {
        const QString found = it.next().captured(2).toLower();
        if (found != QLatin1String("error")) said.codes.append(found);
    }
    return said;
}

// OpenAI-compatible: {"error":{"message","type","code"}}; Anthropic:
// {"type":"error","error":{"type","message"}}; Gemini: {"error":{"code",
// "message","status","details":[{"retryDelay"}]}}, sometimes inside an
// array; Ollama: {"error":"..."}. Anything else: a short plain-text body.
ProviderSaid readErrorBody(const QByteArray &body) {
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(body.left(AIHTTPFailure::kBodyLimit), &parse);
    if (parse.error != QJsonParseError::NoError) {
        const QString text = QString::fromUtf8(body.left(1024)).trimmed();
        if (text.startsWith(QLatin1Char('{')) || text.startsWith(QLatin1Char('['))) return saidInCutJSON(body);
        ProviderSaid said;
        if (!text.isEmpty() && !text.startsWith(QLatin1Char('<')) && !text.contains(QLatin1Char('\n')) &&
            text.size() <= 300)
            said.message = readableLine(text);
        return said;
    }
    return saidIn(doc.isArray() ? doc.array().at(0).toObject() : doc.object());
}

bool anyOf(const QStringList &codes, std::initializer_list<const char *> wanted) {
    for (const char *w : wanted)
        if (codes.contains(QLatin1String(w))) return true;
    return false;
}

// Whether the provider says the model is not there, or not the key's to use.
// OpenAI sends "model_not_found" for both: a 404 for a name it does not know,
// a 403 for a model the project may not use.
bool saysModelNotPermitted(int status, const ProviderSaid &said) {
    static const QRegularExpression access(
        QStringLiteral("(not have|no) access to (the |this )?model|"
                       "(not allowed|not authorized|not permitted) to (use|access) (the |this )?model|"
                       "permission to (use|access) (the |this )?model|model.{0,80}?(not permitted|not allowed)"),
        QRegularExpression::CaseInsensitiveOption);
    return said.message.contains(access) || (status == 403 && anyOf(said.codes, {"model_not_found"}));
}

bool saysModelMissing(const ProviderSaid &said) {
    static const QRegularExpression missing(
        QStringLiteral("model.{0,80}?(not found|does not exist|doesn't exist|not exist|is not supported|"
                       "is not available|unknown)|(unknown|invalid|no such|unsupported) model|not a valid model|"
                       "not found the model|\u6a21\u578b\u4e0d\u5b58\u5728"),
        QRegularExpression::CaseInsensitiveOption);
    return said.message.contains(missing) || anyOf(said.codes, {"model_not_found", "1211"}) ||
           (anyOf(said.codes, {"not_found_error", "not_found"}) &&
            said.message.contains(QLatin1String("model"), Qt::CaseInsensitive));
}

// `status` 0: an error event inside a streamed answer.
AIHTTPFailure::Cause causeOf(int status, const ProviderSaid &said) {
    using Cause = AIHTTPFailure::Cause;
    const QString message = said.message.toLower();
    // A refusal about the model, not the key or the load: named before the
    // status's own meaning (OpenAI's 403 for a model the project may not use).
    const bool aboutRequest = status < 500 && status != 429 && status != 402 && status != 401;
    if (aboutRequest && saysModelNotPermitted(status, said)) return Cause::modelNotPermitted;
    if (aboutRequest && status != 403 && saysModelMissing(said)) return Cause::modelMissing;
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
    if (status >= 500 ||
        anyOf(said.codes, {"overloaded_error", "api_error", "unavailable", "internal", "server_error"}))
        return Cause::serviceFailed;
    return Cause::requestRefused;
}

// What happened and what helps, for a refusal before or during an answer.
QString refusalSentence(AIHTTPFailure::Cause cause, const QString &service, const QString &model, bool keyless,
                        std::optional<int> retryAfter, bool inStream) {
    using Cause = AIHTTPFailure::Cause;
    switch (cause) {
    case Cause::keyRefused:
        if (keyless && !service.isEmpty()) return L10n::ai(AIUIKey::error_signInRefused, {service});
        return service.isEmpty() ? L10n::ai(AIUIKey::error_keyRefused)
                                 : L10n::ai(AIUIKey::error_keyRefusedBy, {service});
    case Cause::modelMissing:
        if (model.isEmpty()) break;
        return service.isEmpty() ? L10n::ai(AIUIKey::error_modelMissing, {model})
                                 : L10n::ai(AIUIKey::error_modelMissingAt, {service, model});
    case Cause::modelNotPermitted:
        if (keyless && !service.isEmpty()) return L10n::ai(AIUIKey::error_signInRefused, {service});
        if (model.isEmpty()) break;
        return service.isEmpty() ? L10n::ai(AIUIKey::error_modelNotPermitted, {model})
                                 : L10n::ai(AIUIKey::error_modelNotPermittedAt, {service, model});
    case Cause::rateLimited:
        return retryAfter && *retryAfter > 0 ? L10n::count(AIUIKey::error_rateLimitedWait, *retryAfter)
                                             : L10n::ai(AIUIKey::error_rateLimited);
    case Cause::quotaExhausted:
        return L10n::ai(AIUIKey::error_quotaExhausted);
    case Cause::requestTooLong:
        return L10n::ai(AIUIKey::error_requestTooLong);
    case Cause::serviceFailed:
        return L10n::ai(AIUIKey::error_serviceFailed);
    case Cause::requestRefused:
        break;
    }
    return L10n::ai(inStream ? AIUIKey::chat_modelInterrupted : AIUIKey::error_requestRefused);
}

QString withProviderWords(QString sentence, const QString &message) {
    if (!message.isEmpty()) sentence += QLatin1Char(' ') + L10n::ai(AIUIKey::error_providerSaid, {message});
    return sentence;
}

} // namespace

std::optional<QDateTime> parseHTTPDate(const QByteArray &value, const QDateTime &now) {
    const QString text = QString::fromLatin1(value).simplified();
    const auto option = QRegularExpression::CaseInsensitiveOption;
    // "Fri, 01 Jan 2027 16:30:08 GMT" (the form HTTP servers send)
    static const QRegularExpression fixdate(
        QStringLiteral(
            R"(^(?:mon|tue|wed|thu|fri|sat|sun), ?(\d{1,2}) ([a-z]{3}) (\d{4}) (\d{2}):(\d{2}):(\d{2}) (?:GMT|UTC|\+0000)$)"),
        option);
    // "Friday, 01-Jan-27 16:30:08 GMT"
    static const QRegularExpression rfc850(
        QStringLiteral(
            R"(^(?:mon|tues|wednes|thurs|fri|satur|sun)day, ?(\d{1,2})-([a-z]{3})-(\d{2}) (\d{2}):(\d{2}):(\d{2}) (?:GMT|UTC)$)"),
        option);
    // "Fri Jan  1 16:30:08 2027" (C's asctime; the day is padded with a space)
    static const QRegularExpression asctime(
        QStringLiteral(R"(^(?:mon|tue|wed|thu|fri|sat|sun) ([a-z]{3}) (\d{1,2}) (\d{2}):(\d{2}):(\d{2}) (\d{4})$)"),
        option);
    if (const auto m = fixdate.match(text); m.hasMatch())
        return utcDate(m.captured(3).toInt(), m.captured(2), m.captured(1).toInt(), m.captured(4).toInt(),
                       m.captured(5).toInt(), m.captured(6).toInt());
    if (const auto m = rfc850.match(text); m.hasMatch()) {
        // A year more than 50 years ahead is the last one with these digits.
        const int thisYear = now.toUTC().date().year();
        int year = thisYear - thisYear % 100 + m.captured(3).toInt();
        if (year > thisYear + 50) year -= 100;
        return utcDate(year, m.captured(2), m.captured(1).toInt(), m.captured(4).toInt(), m.captured(5).toInt(),
                       m.captured(6).toInt());
    }
    if (const auto m = asctime.match(text); m.hasMatch())
        return utcDate(m.captured(6).toInt(), m.captured(1), m.captured(2).toInt(), m.captured(3).toInt(),
                       m.captured(4).toInt(), m.captured(5).toInt());
    return std::nullopt;
}

std::optional<int> parseRetryAfter(const QByteArray &value, const QDateTime &now) {
    constexpr qint64 kMost = 86400;
    const QByteArray trimmed = value.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    if (std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        bool ok = false;
        const qint64 seconds = trimmed.toLongLong(&ok);
        // More digits than a 64-bit number holds: still a long wait.
        return int(ok ? std::min(seconds, kMost) : kMost);
    }
    const std::optional<QDateTime> when = parseHTTPDate(trimmed, now);
    if (!when) return std::nullopt;
    const qint64 milliseconds = now.msecsTo(*when);
    return int(std::clamp<qint64>((milliseconds + 999) / 1000, 0, kMost));
}

AIHTTPFailure::AIHTTPFailure(int status, const QByteArray &body, const QByteArray &retryAfter)
    : Error(QStringLiteral("ai-http"), status, QStringLiteral("HTTP %1").arg(status)) {
    const ProviderSaid said = readErrorBody(body);
    message_ = said.message;
    cause_ = causeOf(status, said);
    retryAfter_ = parseRetryAfter(retryAfter, QDateTime::currentDateTimeUtc());
    if (!retryAfter_) retryAfter_ = said.retryDelay;
}

std::optional<QString> AIHTTPFailure::errorDescription() const {
    return withProviderWords(refusalSentence(cause_, service_, model_, keyless_, retryAfter_, false), message_);
}

AIStreamError::AIStreamError(const QJsonObject &event)
    : Error(QStringLiteral("ai-stream"), 1, QStringLiteral("error event in the answer")) {
    const ProviderSaid said = saidIn(event);
    message_ = said.message;
    cause_ = causeOf(0, said);
}

std::optional<QString> AIStreamError::errorDescription() const {
    return withProviderWords(refusalSentence(cause_, service_, model_, keyless_, std::nullopt, true), message_);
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
