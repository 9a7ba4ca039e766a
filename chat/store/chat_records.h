#pragma once

// The values the chat shares: conversations, their turns, the material
// attached to a question, and the chat store's errors. The JSON form of each
// record is the chat store's file format.

#include "chat/skills/task_skill.h"
#include "core/error.h"
#include "localization/localized_failure.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tessaron {

class ChatError : public Error, public LocalizedError {
  public:
    enum Case {
        storageLimit = 1,
        inputLimit,
        noText,
        storageCorrupt,
        storageMissing,
        storageVersion,
        imagesNotApproved
    };
    explicit ChatError(Case c);
    Case kind() const { return Case(code()); }
    std::optional<QString> errorDescription() const override;
};

inline constexpr qint64 kChatImageByteLimit = 1'500'000;
inline constexpr int kChatImageSideLimit = 2048;

// Image bytes are kept apart from the record's JSON (stored once by digest).
struct ChatImageAttachment {
    QString digest; // lower-case hex SHA-256 of data
    QString mimeType;
    int width = 0;
    int height = 0;
    bool firstFrameOnly = false;
    bool resized = false;
    QByteArray data;

    bool isStorable() const;
    bool operator==(const ChatImageAttachment &) const = default;
    QJsonObject toJson() const;
    static ChatImageAttachment fromJson(const QJsonObject &object);
};

// The full text behind an excerpt or summary; only the digest is coded.
struct ChatRetainedSource {
    QString digest;
    QString text;

    static ChatRetainedSource make(const QString &text);
    bool operator==(const ChatRetainedSource &) const = default;
};

struct ChatContext {
    QUuid id = QUuid::createUuid();
    QString title;
    QString text;
    std::optional<QJsonObject> imageReference; // an image-document reference, kept as stored
    std::optional<QUuid> knowledgeID;
    std::optional<QUuid> workID;
    std::optional<ChatImageAttachment> image;
    std::optional<bool> sourceTruncated;
    std::optional<bool> imageAsText;
    std::optional<ChatRetainedSource> retainedSource;
    std::optional<bool> isSummary;
    std::optional<QString> conversionNotice;

    bool operator==(const ChatContext &) const = default;
    QJsonObject toJson() const;
    static ChatContext fromJson(const QJsonObject &object);
};

struct ChatTurn {
    enum class State { pending, complete, failed, cancelled };
    QUuid id = QUuid::createUuid();
    QDateTime date = QDateTime::currentDateTimeUtc();
    QString question;
    QList<ChatContext> context;
    std::optional<TaskSkill> skill;
    QString answer;
    std::optional<QString> partialRetry;
    State state = State::pending;
    QString service;
    QString error;

    bool operator==(const ChatTurn &) const = default;
    QJsonObject toJson() const;
    static ChatTurn fromJson(const QJsonObject &object);
};

QString rawValue(ChatTurn::State state);

struct ChatConversation {
    QUuid id = QUuid::createUuid();
    QString title;
    QDateTime updatedAt = QDateTime::currentDateTimeUtc();
    QList<ChatTurn> turns;
    QString draft;
    QList<ChatContext> context;
    std::optional<TaskSkill> skill;

    // A new conversation titled "New Chat" in the interface language.
    static ChatConversation make();
    bool operator==(const ChatConversation &) const = default;
    QJsonObject toJson() const;
    static ChatConversation fromJson(const QJsonObject &object);
};

} // namespace tessaron
