#include "chat/store/chat_records.h"

#include "core/hashing.h"
#include "core/json_coding.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"

#include <QJsonArray>

namespace tessaron {

using namespace core;

namespace {

QJsonArray contextArray(const QList<ChatContext> &items) {
    QJsonArray array;
    for (const ChatContext &item : items) array.append(item.toJson());
    return array;
}

QList<ChatContext> contextList(const QJsonArray &array) {
    QList<ChatContext> items;
    items.reserve(array.size());
    for (const QJsonValue &value : array) {
        if (!value.isObject()) throw JsonError(JsonError::WrongType, QStringLiteral("context"));
        items.append(ChatContext::fromJson(value.toObject()));
    }
    return items;
}

std::optional<QUuid> optionalUuid(const QJsonObject &o, const QString &key) {
    const auto text = optionalString(o, key);
    if (!text) return std::nullopt;
    const auto id = parseUuid(*text);
    if (!id) throw JsonError(JsonError::BadValue, key);
    return id;
}

std::optional<QJsonObject> optionalObject(const QJsonObject &o, const QString &key) {
    const QJsonValue value = o.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isObject()) throw JsonError(JsonError::WrongType, key);
    return value.toObject();
}

} // namespace

ChatError::ChatError(Case c) : Error(QStringLiteral("chat"), c, QStringLiteral("chat store error")) {}

std::optional<QString> ChatError::errorDescription() const {
    switch (kind()) {
    case storageLimit:
        return L10n::ai(AIUIKey::chat_storageLimit);
    case inputLimit:
        return L10n::ai(AIUIKey::chat_inputLimit);
    case noText:
        return L10n::ai(AIUIKey::chat_ocrRequired);
    case storageCorrupt:
        return L10n::ai(AIUIKey::chat_storageCorrupt);
    case storageMissing:
        return L10n::ai(AIUIKey::chat_storageMissing);
    case storageVersion:
        return L10n::ai(AIUIKey::chat_storageVersion);
    case imagesNotApproved:
        return L10n::ai(AIUIKey::chat_imagesNotApproved);
    }
    return std::nullopt;
}

bool ChatImageAttachment::isStorable() const {
    return !data.isEmpty() && data.size() <= kChatImageByteLimit &&
           (mimeType == QLatin1String("image/png") || mimeType == QLatin1String("image/jpeg")) && width >= 1 &&
           height >= 1 && std::max(width, height) <= kChatImageSideLimit;
}

QJsonObject ChatImageAttachment::toJson() const {
    return {{"digest", digest},
            {"mimeType", mimeType},
            {"width", width},
            {"height", height},
            {"firstFrameOnly", firstFrameOnly},
            {"resized", resized}};
}

ChatImageAttachment ChatImageAttachment::fromJson(const QJsonObject &o) {
    ChatImageAttachment a;
    a.digest = requireString(o, QStringLiteral("digest"));
    a.mimeType = requireString(o, QStringLiteral("mimeType"));
    a.width = int(requireInteger(o, QStringLiteral("width")));
    a.height = int(requireInteger(o, QStringLiteral("height")));
    a.firstFrameOnly = requireBool(o, QStringLiteral("firstFrameOnly"));
    a.resized = requireBool(o, QStringLiteral("resized"));
    return a;
}

ChatRetainedSource ChatRetainedSource::make(const QString &text) {
    return {sha256Hex(text.toUtf8()), text};
}

QJsonObject ChatContext::toJson() const {
    QJsonObject o{{"id", uuidString(id)}, {"title", title}, {"text", text}};
    if (imageReference) o[QStringLiteral("imageReference")] = *imageReference;
    if (knowledgeID) o[QStringLiteral("knowledgeID")] = uuidString(*knowledgeID);
    if (workID) o[QStringLiteral("workID")] = uuidString(*workID);
    if (image) o[QStringLiteral("image")] = image->toJson();
    if (sourceTruncated) o[QStringLiteral("sourceTruncated")] = *sourceTruncated;
    if (imageAsText) o[QStringLiteral("imageAsText")] = *imageAsText;
    if (retainedSource) o[QStringLiteral("retainedSource")] = QJsonObject{{"digest", retainedSource->digest}};
    if (isSummary) o[QStringLiteral("isSummary")] = *isSummary;
    if (conversionNotice) o[QStringLiteral("conversionNotice")] = *conversionNotice;
    return o;
}

ChatContext ChatContext::fromJson(const QJsonObject &o) {
    ChatContext c;
    c.id = requireUuid(o, QStringLiteral("id"));
    c.title = requireString(o, QStringLiteral("title"));
    c.text = requireString(o, QStringLiteral("text"));
    c.imageReference = optionalObject(o, QStringLiteral("imageReference"));
    c.knowledgeID = optionalUuid(o, QStringLiteral("knowledgeID"));
    c.workID = optionalUuid(o, QStringLiteral("workID"));
    if (const auto image = optionalObject(o, QStringLiteral("image"))) c.image = ChatImageAttachment::fromJson(*image);
    c.sourceTruncated = optionalBool(o, QStringLiteral("sourceTruncated"));
    c.imageAsText = optionalBool(o, QStringLiteral("imageAsText"));
    if (const auto source = optionalObject(o, QStringLiteral("retainedSource")))
        c.retainedSource = ChatRetainedSource{requireString(*source, QStringLiteral("digest")), {}};
    c.isSummary = optionalBool(o, QStringLiteral("isSummary"));
    c.conversionNotice = optionalString(o, QStringLiteral("conversionNotice"));
    return c;
}

QString rawValue(ChatTurn::State state) {
    switch (state) {
    case ChatTurn::State::pending:
        return QStringLiteral("pending");
    case ChatTurn::State::complete:
        return QStringLiteral("complete");
    case ChatTurn::State::failed:
        return QStringLiteral("failed");
    case ChatTurn::State::cancelled:
        return QStringLiteral("cancelled");
    }
    return {};
}

QJsonObject ChatTurn::toJson() const {
    QJsonObject o{{"id", uuidString(id)}, {"date", toReferenceSeconds(date)},
                  {"question", question}, {"context", contextArray(context)},
                  {"answer", answer},     {"state", rawValue(state)},
                  {"service", service},   {"error", error}};
    if (skill) o[QStringLiteral("skill")] = skill->toJson();
    if (partialRetry) o[QStringLiteral("partialRetry")] = *partialRetry;
    return o;
}

ChatTurn ChatTurn::fromJson(const QJsonObject &o) {
    ChatTurn t;
    t.id = requireUuid(o, QStringLiteral("id"));
    t.date = requireReferenceDate(o, QStringLiteral("date"));
    t.question = requireString(o, QStringLiteral("question"));
    t.context = contextList(requireArray(o, QStringLiteral("context")));
    if (const auto skill = optionalObject(o, QStringLiteral("skill"))) t.skill = TaskSkill::fromJson(*skill);
    t.answer = requireString(o, QStringLiteral("answer"));
    t.partialRetry = optionalString(o, QStringLiteral("partialRetry"));
    const QString state = requireString(o, QStringLiteral("state"));
    static const ChatTurn::State states[] = {State::pending, State::complete, State::failed, State::cancelled};
    bool known = false;
    for (State s : states)
        if (rawValue(s) == state) {
            t.state = s;
            known = true;
        }
    if (!known) throw JsonError(JsonError::BadValue, QStringLiteral("state"));
    t.service = requireString(o, QStringLiteral("service"));
    t.error = requireString(o, QStringLiteral("error"));
    return t;
}

ChatConversation ChatConversation::make() {
    ChatConversation c;
    c.title = L10n::ai(AIUIKey::chat_new);
    return c;
}

QJsonObject ChatConversation::toJson() const {
    QJsonArray turnArray;
    for (const ChatTurn &turn : turns) turnArray.append(turn.toJson());
    QJsonObject o{{"id", uuidString(id)}, {"title", title}, {"updatedAt", toReferenceSeconds(updatedAt)},
                  {"turns", turnArray},   {"draft", draft}, {"context", contextArray(context)}};
    if (skill) o[QStringLiteral("skill")] = skill->toJson();
    return o;
}

ChatConversation ChatConversation::fromJson(const QJsonObject &o) {
    ChatConversation c;
    c.id = requireUuid(o, QStringLiteral("id"));
    c.title = requireString(o, QStringLiteral("title"));
    c.updatedAt = requireReferenceDate(o, QStringLiteral("updatedAt"));
    for (const QJsonValue &value : requireArray(o, QStringLiteral("turns"))) {
        if (!value.isObject()) throw JsonError(JsonError::WrongType, QStringLiteral("turns"));
        c.turns.append(ChatTurn::fromJson(value.toObject()));
    }
    c.draft = requireString(o, QStringLiteral("draft"));
    c.context = contextList(requireArray(o, QStringLiteral("context")));
    if (const auto skill = optionalObject(o, QStringLiteral("skill"))) c.skill = TaskSkill::fromJson(*skill);
    return c;
}

} // namespace tessaron
