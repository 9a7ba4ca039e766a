#include "ai/remote_ai_configuration.h"

#include "ai/ai_errors.h"
#include "core/json_coding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace tessaron {

namespace {

const QSet<QString> kRefused{
    QStringLiteral("content_filter"), QStringLiteral("refusal"),      QStringLiteral("safety"),
    QStringLiteral("recitation"),     QStringLiteral("blocklist"),    QStringLiteral("prohibited_content"),
    QStringLiteral("spii"),           QStringLiteral("image_safety"), QStringLiteral("image_prohibited_content")};

std::optional<QString> stringAt(const QJsonObject &o, const QString &key) {
    const QJsonValue v = o.value(key);
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

QJsonArray systemThenUser(const QString &system, const QString &user) {
    return QJsonArray{
        QJsonObject{{QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), system}},
        QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), user}}};
}

} // namespace

int clampAITokenLimit(int limit) {
    return std::clamp(limit, 1024, 16384);
}

QJsonObject parseAIReplyObject(const QByteArray &body) {
    if (body.size() > kAIReplyLimit) throw AIError(AIError::badResponse);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // A reply that is no JSON is an unreadable reply, not a damaged file.
    if (error.error != QJsonParseError::NoError || !document.isObject()) throw AIError(AIError::badResponse);
    return document.object();
}

AIHTTPRequest RemoteAIConfiguration::makeRequest(const QString &system, const QString &user,
                                                 std::optional<int> maxTokens, double timeoutSeconds) const {
    if (key.isEmpty() || model.trimmed().isEmpty()) throw AIError(AIError::notConfigured);
    const QUrl url = validateAIEndpoint(base);
    AIHTTPRequest request;
    request.method = "POST";
    request.timeoutSeconds = timeoutSeconds;
    request.setHeader("Content-Type", "application/json");
    QJsonObject body;
    switch (provider) {
    case AIProviderKind::gemini: {
        static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9._-]+$"));
        if (!pattern.match(model).hasMatch()) throw AIError(AIError::notConfigured);
        request.url = appendingPath(url, QStringLiteral("models/") + model + QStringLiteral(":generateContent"));
        request.setHeader("x-goog-api-key", key.toUtf8());
        body[QStringLiteral("systemInstruction")] =
            QJsonObject{{QStringLiteral("parts"), QJsonArray{QJsonObject{{QStringLiteral("text"), system}}}}};
        body[QStringLiteral("contents")] =
            QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                   {QStringLiteral("parts"), QJsonArray{QJsonObject{{QStringLiteral("text"), user}}}}}};
        body[QStringLiteral("generationConfig")] = QJsonObject{{QStringLiteral("maxOutputTokens"), 4096}};
        break;
    }
    case AIProviderKind::anthropic:
        request.url = appendingPath(url, QStringLiteral("messages"));
        request.setHeader("x-api-key", key.toUtf8());
        request.setHeader("anthropic-version", "2023-06-01");
        body[QStringLiteral("model")] = model;
        body[QStringLiteral("max_tokens")] = 2048;
        body[QStringLiteral("system")] = system;
        body[QStringLiteral("messages")] = QJsonArray{
            QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), user}}};
        break;
    default:
        request.url = appendingPath(url, QStringLiteral("chat/completions"));
        request.setHeader("Authorization", "Bearer " + key.toUtf8());
        body[QStringLiteral("model")] = model;
        body[QStringLiteral("messages")] = systemThenUser(system, user);
        break;
    }
    if (maxTokens) {
        const int limit = clampAITokenLimit(*maxTokens);
        if (provider == AIProviderKind::openai)
            body[QStringLiteral("max_completion_tokens")] = limit;
        else if (provider == AIProviderKind::gemini)
            body[QStringLiteral("generationConfig")] = QJsonObject{{QStringLiteral("maxOutputTokens"), limit}};
        else
            body[QStringLiteral("max_tokens")] = limit;
    }
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request;
}

QString finishAIReply(const std::optional<QString> &text, const std::optional<QString> &finishReason,
                      const QSet<QString> &accepted) {
    if (!finishReason || finishReason->isEmpty()) throw AIError(AIError::badResponse);
    const QString trimmed = text.value_or(QString()).trimmed();
    const QString &reason = *finishReason;
    if (reason == QLatin1String("length") || reason == QLatin1String("max_tokens") ||
        reason == QLatin1String("MAX_TOKENS"))
        throw AIResponseError(AIResponseError::Reason::incomplete, trimmed);
    if (kRefused.contains(reason.toLower())) throw AIResponseError(AIResponseError::Reason::refused, QString());
    if (!accepted.contains(reason)) throw AIResponseError(AIResponseError::Reason::interrupted, trimmed);
    if (trimmed.isEmpty()) throw AIError(AIError::badResponse);
    return trimmed;
}

QString RemoteAIConfiguration::parseResponse(const QByteArray &body) const {
    const QJsonObject root = parseAIReplyObject(body);
    if (root.contains(QStringLiteral("error"))) throw AIError(AIError::badResponse);
    std::optional<QString> text, reason;
    if (provider == AIProviderKind::gemini) {
        const QJsonObject candidate = root.value(QStringLiteral("candidates")).toArray().first().toObject();
        const QJsonValue parts = candidate.value(QStringLiteral("content")).toObject().value(QStringLiteral("parts"));
        if (parts.isArray()) {
            QStringList texts;
            for (const QJsonValue &part : parts.toArray()) {
                const QJsonObject o = part.toObject();
                if (o.value(QStringLiteral("thought")) == QJsonValue(true)) continue;
                if (const auto t = stringAt(o, QStringLiteral("text"))) texts << *t;
            }
            text = texts.join(QLatin1Char('\n'));
        }
        reason = stringAt(candidate, QStringLiteral("finishReason"));
        return finishAIReply(text, reason, {QStringLiteral("STOP")});
    }
    if (provider == AIProviderKind::anthropic) {
        const QJsonValue content = root.value(QStringLiteral("content"));
        if (content.isArray()) {
            QStringList texts;
            for (const QJsonValue &block : content.toArray()) {
                const QJsonObject o = block.toObject();
                if (o.value(QStringLiteral("type")) != QJsonValue(QStringLiteral("text"))) continue;
                if (const auto t = stringAt(o, QStringLiteral("text"))) texts << *t;
            }
            text = texts.join(QLatin1Char('\n'));
        }
        reason = stringAt(root, QStringLiteral("stop_reason"));
        return finishAIReply(text, reason, {QStringLiteral("end_turn"), QStringLiteral("stop_sequence")});
    }
    const QJsonObject choice = root.value(QStringLiteral("choices")).toArray().first().toObject();
    const QJsonObject message = choice.value(QStringLiteral("message")).toObject();
    if (const auto refusal = stringAt(message, QStringLiteral("refusal")); refusal && !refusal->isEmpty())
        throw AIResponseError(AIResponseError::Reason::refused, QString());
    text = stringAt(message, QStringLiteral("content"));
    reason = stringAt(choice, QStringLiteral("finish_reason"));
    return finishAIReply(text, reason, {QStringLiteral("stop")});
}

AIHTTPRequest makeOllamaChatRequest(const QString &model, const QString &system, const QString &user,
                                    double timeoutSeconds, int port) {
    AIHTTPRequest request;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/api/chat").arg(port));
    request.method = "POST";
    request.timeoutSeconds = timeoutSeconds;
    request.setHeader("Content-Type", "application/json");
    const QJsonObject body{{QStringLiteral("model"), model},
                           {QStringLiteral("stream"), false},
                           {QStringLiteral("messages"), systemThenUser(system, user)}};
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request;
}

QString requestOllamaChat(const QString &model, const QString &system, const QString &user, double timeoutSeconds,
                          const AICancelCheck &cancel, const AIActivity &activity, int port) {
    try {
        return parseOllamaResponse(
            fetchAIResponse(makeOllamaChatRequest(model, system, user, timeoutSeconds, port), cancel, activity));
    } catch (AIHTTPFailure &failure) {
        // Ollama has no key: its refusals name it and the model, never a key.
        failure.setServiceName(AIProvider::serviceName(AIProviderKind::ollama));
        failure.setModelName(model);
        failure.setKeyless(true);
        throw;
    }
}

QString parseOllamaResponse(const QByteArray &body) {
    const QJsonObject root = parseAIReplyObject(body);
    if (root.contains(QStringLiteral("error")) || root.value(QStringLiteral("done")) != QJsonValue(true))
        throw AIError(AIError::badResponse);
    const std::optional<QString> text =
        stringAt(root.value(QStringLiteral("message")).toObject(), QStringLiteral("content"));
    const QString reason = stringAt(root, QStringLiteral("done_reason")).value_or(QStringLiteral("stop"));
    return finishAIReply(text, reason, {QStringLiteral("stop")});
}

} // namespace tessaron
