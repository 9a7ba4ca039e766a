#pragma once

// A chat reply read while it arrives: server-sent events for the cloud
// families, newline-delimited JSON for the local Ollama server. The whole text
// so far reaches the GUI thread at most every 60 ms, in order.

#include "ai/ai_http.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace tessaron {

struct ChatRequest;

enum class ChatStreamFormat { openAICompatible, anthropic, gemini, ollama };

struct ChatStreamState {
    ChatStreamFormat format = ChatStreamFormat::openAICompatible;
    qint64 maxStreamBytes = 32'000'000;
    qint64 maxEventBytes = 1'000'000;
    qint64 maxTextBytes = 2'000'000;
    QByteArray line;
    QStringList dataLines;
    qint64 receivedBytes = 0;
    qint64 eventBytes = 0;
    qint64 textBytes = 0;
    bool finished = false;
    QString text;
};

namespace ChatStream {
// Each returns whether answer text was appended; failures throw.
bool parseStreamLine(ChatStreamState &state);
bool dispatchStreamEvent(ChatStreamState &state);
bool parseStreamEvent(const QString &json, ChatStreamState &state);
QString finishStream(ChatStreamState &state);
// Feeds received bytes (the per-byte limits and line framing); false once finished.
bool feed(ChatStreamState &state, const char *data, qsizetype size, const std::function<void()> &onTextAppended);
} // namespace ChatStream

struct ChatStreamingRequest {
    AIHTTPRequest request;
    ChatStreamFormat format = ChatStreamFormat::openAICompatible;
};

// Receives the whole answer so far; runs on the GUI thread.
using ChatTextCallback = std::function<void(const QString &)>;

ChatStreamingRequest streamingRequest(const ChatRequest &request);

// Blocking: call it off the GUI thread (the GUI thread runs `onText`, and the
// reader waits for each call). Returns the final answer text.
QString streamReply(const ChatRequest &request, const ChatTextCallback &onText, const AICancelCheck &cancel);
// The same for a request already built (the remote flag chooses whether a
// plain JSON reply is decoded by the provider's one-shot parser).
QString streamPrepared(const ChatRequest &request, const ChatStreamingRequest &prepared, const ChatTextCallback &onText,
                       const AICancelCheck &cancel);

} // namespace tessaron
