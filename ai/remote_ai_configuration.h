#pragma once

// One prompt (system and user text) as the request each provider family
// expects, and the family's one-shot reply as answer text or a typed failure.

#include "ai/ai_http.h"
#include "ai/ai_provider_kind.h"

#include <QJsonObject>
#include <QSet>
#include <QString>

#include <optional>

namespace tessaron {

struct RemoteAIConfiguration {
    AIProviderKind provider = AIProviderKind::openai;
    QString base;
    QString model;
    QString key; // kept in memory only

    // Throws AIError (not configured, invalid endpoint).
    AIHTTPRequest makeRequest(const QString &system, const QString &user, std::optional<int> maxTokens,
                              double timeoutSeconds) const;
    // Throws AIError, AIResponseError or core::JsonError.
    QString parseResponse(const QByteArray &body) const;
};

// The port the local Ollama server is reached on; no setting is read.
inline constexpr int kOllamaPort = 11434;
// "http://127.0.0.1:11434/api/chat" (the local Ollama server); a stand-in
// server elsewhere names its own port.
AIHTTPRequest makeOllamaChatRequest(const QString &model, const QString &system, const QString &user,
                                    double timeoutSeconds, int port = kOllamaPort);
QString requestOllamaChat(const QString &model, const QString &system, const QString &user, double timeoutSeconds,
                          const AICancelCheck &cancel = {}, const AIActivity &activity = {}, int port = kOllamaPort);
QString parseOllamaResponse(const QByteArray &body);

// The shared end of every reply parser.
QString finishAIReply(const std::optional<QString> &text, const std::optional<QString> &finishReason,
                      const QSet<QString> &accepted);

// 1024 ... 16384.
int clampAITokenLimit(int limit);

// Reads a reply body as one JSON object; a parse error throws core::JsonError,
// another top level AIError::badResponse.
QJsonObject parseAIReplyObject(const QByteArray &body);

} // namespace tessaron
