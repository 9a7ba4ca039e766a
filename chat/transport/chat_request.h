#pragma once

// One chat question as a provider-neutral request: the conversation's turns as
// user and assistant messages (history cut to the budgets), the current
// question packed with its reference material, and the provider bodies.

#include "ai/ai_client.h"
#include "chat/store/chat_records.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

namespace tessaron {

class ChatImageInputError : public Error, public LocalizedError {
  public:
    enum Case { unsupported = 1, tooLarge, invalid, noText };
    explicit ChatImageInputError(Case c);
    Case kind() const { return Case(code()); }
    std::optional<QString> errorDescription() const override;
};

// What a running reply is doing (shown in the transcript).
enum class ChatReplyPhase { connecting, replying, searchingWeb, organizingSearchResults };

struct ChatMessage {
    QString role; // "user" or "assistant"
    QString content;
    QList<ChatImageAttachment> images;
    bool operator==(const ChatMessage &) const = default;
};

bool usesImagePixels(const ChatContext &item);
// The name judged for image input: a local agent's tool name, else the model.
QString modelNameForVision(const AIClientSnapshot &client);

struct ChatRequest {
    AIClientSnapshot client;
    QList<ChatMessage> messages;
    qint64 omittedTurns = 0;
    std::function<void(ChatReplyPhase)> onProgress;

    // The last turn is the one being sent. Throws ChatError::inputLimit,
    // AIError (vision), ChatImageInputError or SkillError.
    static ChatRequest make(const AIClientSnapshot &client, const QList<ChatTurn> &turns, bool imagesApproved);
    static ChatMessage userContent(const ChatTurn &turn);

    static QString systemPrompt(bool webSearch = false);

    static QJsonObject openAIMessage(const ChatMessage &message);
    static QJsonObject anthropicBlocks(const ChatMessage &message);
    static QJsonObject geminiContents(const ChatMessage &message);
    static QJsonObject ollamaMessage(const ChatMessage &message);

    AIHTTPRequest remoteRequest(const RemoteAIConfiguration &configuration) const;
    QJsonArray ollamaMessages() const;
    // The local agent's whole answer: the conversation as one JSON transcript,
    // images numbered across messages. Blocking.
    QString complete(const AICancelCheck &cancel) const;
    static QJsonObject agentMessage(const ChatMessage &message, std::vector<LocalCLIConfiguration::Image> &images);
};

} // namespace tessaron
