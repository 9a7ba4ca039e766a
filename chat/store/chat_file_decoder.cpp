#include "chat/store/chat_file_decoder.h"

#include "chat/store/chat_store.h"
#include "core/json_coding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <simdjson.h>

#include <cmath>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace tessaron::chat_file {

namespace {

// ---- Qt's reader ----

QSet<QString> blobList(const QJsonObject &envelope, const QString &key) {
    QSet<QString> set;
    const QJsonValue value = envelope.value(key);
    if (value.isUndefined() || value.isNull()) return set;
    if (!value.isArray()) throw core::JsonError(core::JsonError::WrongType, key);
    for (const QJsonValue &name : value.toArray()) {
        if (!name.isString()) throw core::JsonError(core::JsonError::WrongType, key);
        if (!ChatBlobStore::isValidName(name.toString())) throw ChatError(ChatError::storageCorrupt);
        set.insert(name.toString());
    }
    return set;
}

// ---- the fast reader ----

namespace dom = simdjson::dom;
using Kind = dom::element_type;
using Slot = std::optional<dom::element>;

// Deep enough for every record; a deeper file is left to Qt's reader, which has its own limit.
constexpr std::size_t kDepthLimit = 128;
static_assert(kChatFilePadding >= simdjson::SIMDJSON_PADDING);

struct Undecided {};  // the file is left to Qt's reader
struct NotARecord {}; // one entry fails and is set aside

QString text(std::string_view view) {
    return QString::fromUtf8(view.data(), qsizetype(view.size()));
}

// Fills the named slots from an object's fields; a repeated key keeps its
// last value, as Qt's reader does.
void pick(const dom::element &value, std::initializer_list<std::pair<std::string_view, Slot *>> targets) {
    dom::object object;
    if (value.get(object)) throw NotARecord{};
    for (const dom::key_value_pair field : object)
        for (const auto &[name, slot] : targets)
            if (field.key == name) {
                *slot = field.value;
                break;
            }
}

bool isAbsent(const Slot &slot) {
    return !slot || slot->type() == Kind::NULL_VALUE;
}

QString requireString(const Slot &slot) {
    std::string_view view;
    if (!slot || slot->get(view)) throw NotARecord{};
    return text(view);
}

std::optional<QString> optionalString(const Slot &slot) {
    if (isAbsent(slot)) return std::nullopt;
    return requireString(slot);
}

bool requireBool(const Slot &slot) {
    bool value = false;
    if (!slot || slot->get(value)) throw NotARecord{};
    return value;
}

std::optional<bool> optionalBool(const Slot &slot) {
    if (isAbsent(slot)) return std::nullopt;
    return requireBool(slot);
}

double requireNumber(const Slot &slot) {
    if (!slot) throw NotARecord{};
    switch (slot->type()) {
    case Kind::INT64:
        return double(slot->get_int64().value_unsafe());
    case Kind::UINT64:
        return double(slot->get_uint64().value_unsafe());
    case Kind::DOUBLE:
        return slot->get_double().value_unsafe();
    default:
        throw NotARecord{};
    }
}

// Qt's reader keeps a whole number within 64 bits as an integer, even one
// written with a fraction or an exponent; core::integerFromJson takes those
// exactly and nothing else (beyond 64 bits, Qt keeps a double above 2^53).
std::optional<qint64> wholeNumber(const dom::element &value) {
    switch (value.type()) {
    case Kind::INT64:
        return value.get_int64().value_unsafe();
    case Kind::DOUBLE: {
        const double d = value.get_double().value_unsafe();
        constexpr double kLimit = 9223372036854775808.0; // 2^63
        if (std::isfinite(d) && std::floor(d) == d && d >= -kLimit && d < kLimit) return qint64(d);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

qint64 requireInteger(const Slot &slot) {
    if (!slot) throw NotARecord{};
    const auto value = wholeNumber(*slot);
    if (!value) throw NotARecord{};
    return *value;
}

QDateTime requireDate(const Slot &slot) {
    const QDateTime date = core::fromReferenceSeconds(requireNumber(slot));
    if (!date.isValid()) throw NotARecord{};
    return date;
}

QUuid requireUuid(const Slot &slot) {
    const auto id = core::parseUuid(requireString(slot));
    if (!id) throw NotARecord{};
    return *id;
}

std::optional<QUuid> optionalUuid(const Slot &slot) {
    if (isAbsent(slot)) return std::nullopt;
    return requireUuid(slot);
}

// The value as Qt's reader would hold it.
QJsonValue qtValue(const dom::element &value) {
    switch (value.type()) {
    case Kind::ARRAY: {
        QJsonArray array;
        for (const dom::element item : dom::array(value)) array.append(qtValue(item));
        return array;
    }
    case Kind::OBJECT: {
        QJsonObject object;
        for (const dom::key_value_pair field : dom::object(value)) object.insert(text(field.key), qtValue(field.value));
        return object;
    }
    case Kind::INT64:
    case Kind::UINT64:
    case Kind::DOUBLE:
        if (const auto whole = wholeNumber(value)) return QJsonValue(*whole);
        return QJsonValue(requireNumber(value));
    case Kind::STRING:
        return QJsonValue(text(value.get_string().value_unsafe()));
    case Kind::BOOL:
        return QJsonValue(value.get_bool().value_unsafe());
    case Kind::NULL_VALUE:
        break;
    }
    return QJsonValue(QJsonValue::Null);
}

std::optional<QJsonObject> optionalObject(const Slot &slot) {
    if (isAbsent(slot)) return std::nullopt;
    if (slot->type() != Kind::OBJECT) throw NotARecord{};
    return qtValue(*slot).toObject();
}

TaskSkill skillFrom(const dom::element &value) {
    Slot id, name, summary, instructions, starter, isBuiltIn, notes;
    pick(value, {{"id", &id},
                 {"name", &name},
                 {"summary", &summary},
                 {"instructions", &instructions},
                 {"starter", &starter},
                 {"isBuiltIn", &isBuiltIn},
                 {"compatibilityNotes", &notes}});
    TaskSkill s;
    s.id = requireString(id);
    s.name = requireString(name);
    s.summary = requireString(summary);
    s.instructions = requireString(instructions);
    s.starter = requireString(starter);
    s.isBuiltIn = requireBool(isBuiltIn);
    dom::array array;
    if (!notes || notes->get(array)) throw NotARecord{};
    for (const dom::element note : array) s.compatibilityNotes << requireString(note);
    return s;
}

std::optional<TaskSkill> optionalSkill(const Slot &slot) {
    if (isAbsent(slot)) return std::nullopt;
    return skillFrom(*slot);
}

ChatImageAttachment imageFrom(const dom::element &value) {
    Slot digest, mimeType, width, height, firstFrameOnly, resized;
    pick(value, {{"digest", &digest},
                 {"mimeType", &mimeType},
                 {"width", &width},
                 {"height", &height},
                 {"firstFrameOnly", &firstFrameOnly},
                 {"resized", &resized}});
    ChatImageAttachment a;
    a.digest = requireString(digest);
    a.mimeType = requireString(mimeType);
    a.width = int(requireInteger(width));
    a.height = int(requireInteger(height));
    a.firstFrameOnly = requireBool(firstFrameOnly);
    a.resized = requireBool(resized);
    return a;
}

ChatContext contextFrom(const dom::element &value) {
    Slot id, title, body, imageReference, knowledgeID, workID, image, sourceTruncated, imageAsText, retainedSource,
        isSummary, conversionNotice;
    pick(value, {{"id", &id},
                 {"title", &title},
                 {"text", &body},
                 {"imageReference", &imageReference},
                 {"knowledgeID", &knowledgeID},
                 {"workID", &workID},
                 {"image", &image},
                 {"sourceTruncated", &sourceTruncated},
                 {"imageAsText", &imageAsText},
                 {"retainedSource", &retainedSource},
                 {"isSummary", &isSummary},
                 {"conversionNotice", &conversionNotice}});
    ChatContext c;
    c.id = requireUuid(id);
    c.title = requireString(title);
    c.text = requireString(body);
    c.imageReference = optionalObject(imageReference);
    c.knowledgeID = optionalUuid(knowledgeID);
    c.workID = optionalUuid(workID);
    if (!isAbsent(image)) c.image = imageFrom(*image);
    c.sourceTruncated = optionalBool(sourceTruncated);
    c.imageAsText = optionalBool(imageAsText);
    if (!isAbsent(retainedSource)) {
        Slot digest;
        pick(*retainedSource, {{"digest", &digest}});
        c.retainedSource = ChatRetainedSource{requireString(digest), {}};
    }
    c.isSummary = optionalBool(isSummary);
    c.conversionNotice = optionalString(conversionNotice);
    return c;
}

QList<ChatContext> contextList(const Slot &slot) {
    dom::array array;
    if (!slot || slot->get(array)) throw NotARecord{};
    QList<ChatContext> items;
    items.reserve(qsizetype(array.size()));
    for (const dom::element item : array) items.append(contextFrom(item));
    return items;
}

ChatTurn::State stateFrom(const Slot &slot) {
    const QString state = requireString(slot);
    for (const ChatTurn::State s :
         {ChatTurn::State::pending, ChatTurn::State::complete, ChatTurn::State::failed, ChatTurn::State::cancelled})
        if (rawValue(s) == state) return s;
    throw NotARecord{};
}

ChatTurn turnFrom(const dom::element &value) {
    Slot id, date, question, context, skill, answer, partialRetry, state, service, error;
    pick(value, {{"id", &id},
                 {"date", &date},
                 {"question", &question},
                 {"context", &context},
                 {"skill", &skill},
                 {"answer", &answer},
                 {"partialRetry", &partialRetry},
                 {"state", &state},
                 {"service", &service},
                 {"error", &error}});
    ChatTurn t;
    t.id = requireUuid(id);
    t.date = requireDate(date);
    t.question = requireString(question);
    t.context = contextList(context);
    t.skill = optionalSkill(skill);
    t.answer = requireString(answer);
    t.partialRetry = optionalString(partialRetry);
    t.state = stateFrom(state);
    t.service = requireString(service);
    t.error = requireString(error);
    return t;
}

ChatConversation conversationFrom(const dom::element &value) {
    Slot id, title, updatedAt, turns, draft, context, skill;
    pick(value, {{"id", &id},
                 {"title", &title},
                 {"updatedAt", &updatedAt},
                 {"turns", &turns},
                 {"draft", &draft},
                 {"context", &context},
                 {"skill", &skill}});
    ChatConversation c;
    c.id = requireUuid(id);
    c.title = requireString(title);
    c.updatedAt = requireDate(updatedAt);
    dom::array turnArray;
    if (!turns || turns->get(turnArray)) throw NotARecord{};
    c.turns.reserve(qsizetype(turnArray.size()));
    for (const dom::element turn : turnArray) c.turns.append(turnFrom(turn));
    c.draft = requireString(draft);
    c.context = contextList(context);
    c.skill = optionalSkill(skill);
    return c;
}

// The envelope's maps and lists: anything unusual is left to Qt's reader,
// which reports it exactly.
template <typename Insert> void readMap(const Slot &slot, Insert insert) {
    if (isAbsent(slot)) return;
    dom::object object;
    if (slot->get(object)) throw Undecided{};
    for (const dom::key_value_pair field : object) {
        std::string_view value;
        if (field.value.get(value)) throw Undecided{};
        insert(text(field.key), value);
    }
}

QSet<QString> readBlobList(const Slot &slot) {
    QSet<QString> set;
    if (isAbsent(slot)) return set;
    dom::array array;
    if (slot->get(array)) throw Undecided{};
    for (const dom::element item : array) {
        std::string_view name;
        if (item.get(name)) throw Undecided{};
        const QString digest = text(name);
        if (!ChatBlobStore::isValidName(digest)) throw Undecided{};
        set.insert(digest);
    }
    return set;
}

bool isAscii(std::string_view view) {
    for (const char c : view)
        if (uchar(c) >= 0x80) return false;
    return true;
}

} // namespace

ChatFileContents decodeWithQt(const QByteArray &bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) throw core::JsonError(core::JsonError::Malformed, error.errorString());
    ChatFileContents contents;
    QJsonArray entries;
    const QJsonValue version = document.isObject() ? document.object().value(QStringLiteral("version")) : QJsonValue();
    if (version.isDouble() && version.toDouble() == std::floor(version.toDouble())) {
        const QJsonObject envelope = document.object();
        const int v = version.toInt();
        if (v < 1 || v > 4) throw ChatError(ChatError::storageVersion);
        if (!envelope.value(QStringLiteral("conversations")).isArray())
            throw core::JsonError(core::JsonError::WrongType, QStringLiteral("conversations"));
        entries = envelope.value(QStringLiteral("conversations")).toArray();
        const QJsonValue images = envelope.value(QStringLiteral("images"));
        if (images.isObject()) {
            const QJsonObject map = images.toObject();
            for (auto it = map.begin(); it != map.end(); ++it) {
                if (!it->isString()) throw core::JsonError(core::JsonError::WrongType, QStringLiteral("images"));
                const auto decoded =
                    QByteArray::fromBase64Encoding(it->toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded) throw core::JsonError(core::JsonError::BadValue, QStringLiteral("images"));
                contents.images.insert(it.key(), *decoded);
            }
        } else if (!images.isUndefined() && !images.isNull()) {
            throw core::JsonError(core::JsonError::WrongType, QStringLiteral("images"));
        }
        const QJsonValue sources = envelope.value(QStringLiteral("sources"));
        if (sources.isObject()) {
            const QJsonObject map = sources.toObject();
            for (auto it = map.begin(); it != map.end(); ++it) {
                if (!it->isString()) throw core::JsonError(core::JsonError::WrongType, QStringLiteral("sources"));
                contents.sources.insert(it.key(), it->toString());
            }
        } else if (!sources.isUndefined() && !sources.isNull()) {
            throw core::JsonError(core::JsonError::WrongType, QStringLiteral("sources"));
        }
        if (v == 4) {
            contents.imageBlobs = blobList(envelope, QStringLiteral("imageBlobs"));
            contents.sourceBlobs = blobList(envelope, QStringLiteral("sourceBlobs"));
        }
    } else if (document.isArray()) {
        entries = document.array();
    } else {
        throw core::JsonError(core::JsonError::WrongType, QStringLiteral("conversations"));
    }
    if (entries.size() > kChatConversationLimit) throw ChatError(ChatError::storageLimit);
    contents.entries.reserve(entries.size());
    for (const QJsonValue &slot : entries) {
        std::optional<ChatConversation> entry;
        try {
            if (slot.isObject()) entry = ChatConversation::fromJson(slot.toObject());
        } catch (const std::exception &) {
            // set aside
        }
        contents.entries.append(std::move(entry));
    }
    return contents;
}

std::optional<ChatFileContents> decodeFast(const QByteArray &bytes) {
    try {
        dom::parser parser;
        if (parser.allocate(std::size_t(bytes.size()), kDepthLimit)) return std::nullopt;
        dom::element root;
        const bool padded = bytes.capacity() - bytes.size() >= kChatFilePadding;
        if (parser.parse(bytes.constData(), std::size_t(bytes.size()), !padded).get(root)) return std::nullopt;
        ChatFileContents contents;
        dom::array entries;
        if (root.type() == Kind::OBJECT) {
            Slot version, conversations, images, sources, imageBlobs, sourceBlobs;
            pick(root, {{"version", &version},
                        {"conversations", &conversations},
                        {"images", &images},
                        {"sources", &sources},
                        {"imageBlobs", &imageBlobs},
                        {"sourceBlobs", &sourceBlobs}});
            int64_t v = 0;
            if (!version || version->get(v) || v < 1 || v > 4) throw Undecided{};
            if (!conversations || conversations->get(entries)) throw Undecided{};
            readMap(images, [&](const QString &digest, std::string_view value) {
                if (!isAscii(value)) throw Undecided{};
                const auto decoded = QByteArray::fromBase64Encoding(QByteArray(value.data(), qsizetype(value.size())),
                                                                    QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded) throw Undecided{};
                contents.images.insert(digest, *decoded);
            });
            readMap(sources, [&](const QString &digest, std::string_view value) {
                contents.sources.insert(digest, text(value));
            });
            if (v == 4) {
                contents.imageBlobs = readBlobList(imageBlobs);
                contents.sourceBlobs = readBlobList(sourceBlobs);
            }
        } else if (root.get(entries)) {
            throw Undecided{};
        }
        if (entries.size() > std::size_t(kChatConversationLimit)) throw Undecided{};
        contents.entries.reserve(qsizetype(entries.size()));
        for (const dom::element entry : entries) {
            try {
                contents.entries.append(conversationFrom(entry));
            } catch (const NotARecord &) {
                contents.entries.append(std::nullopt);
            }
        }
        return contents;
    } catch (const Undecided &) {
        return std::nullopt;
    }
}

ChatFileContents decode(const QByteArray &bytes) {
    if (auto contents = decodeFast(bytes)) return std::move(*contents);
    return decodeWithQt(bytes);
}

} // namespace tessaron::chat_file
