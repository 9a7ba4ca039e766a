#include "studio/documents/content_draft_model.h"

#include "core/exact_json.h"
#include "core/json_coding.h"
#include "core/text.h"
#include "knowledge/search/knowledge_content_labels.h"
#include "knowledge/store/knowledge_draft.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "studio/documents/note_template.h"
#include "appearance/reading_typography.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

namespace tessaron {

namespace ContentDrafts {

namespace {

using core::JsonError;

QString firstCharacters(const QString &text, qsizetype count) {
    if (count <= 0) return {};
    const QStringList chars = core::graphemes(text);
    if (chars.size() <= count) return text;
    return chars.mid(0, count).join(QString());
}

QUuid uuidValue(const QJsonValue &value, const QString &key) {
    if (!value.isString()) throw JsonError(JsonError::WrongType, key);
    const auto id = core::parseUuid(value.toString());
    if (!id) throw JsonError(JsonError::BadValue, key);
    return *id;
}

QUuid requireUuid(const QJsonObject &o, const QString &key) {
    if (!o.contains(key)) throw JsonError(JsonError::MissingKey, key);
    return uuidValue(o.value(key), key);
}

std::optional<QUuid> optionalUuid(const QJsonObject &o, const QString &key) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    return uuidValue(v, key);
}

std::optional<QJsonArray> optionalArray(const QJsonObject &o, const QString &key) {
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isArray()) throw JsonError(JsonError::WrongType, key);
    return v.toArray();
}

QJsonObject objectValue(const QJsonValue &v, const QString &key) {
    if (!v.isObject()) throw JsonError(JsonError::WrongType, key);
    return v.toObject();
}

QByteArray base64Value(const QString &text, const QString &key) {
    const auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result || text.size() % 4 != 0) throw JsonError(JsonError::BadValue, key);
    return *result;
}

ContentSource decodeSource(const QJsonObject &o) {
    ContentSource s;
    s.id = requireUuid(o, QStringLiteral("id"));
    s.title = core::requireString(o, QStringLiteral("title"));
    s.text = core::requireString(o, QStringLiteral("text"));
    s.origin = core::requireString(o, QStringLiteral("origin"));
    s.fingerprint = core::requireString(o, QStringLiteral("fingerprint"));
    if (const auto ids = optionalArray(o, QStringLiteral("imageIDs"))) {
        QList<QUuid> list;
        for (const QJsonValue &v : *ids) list.append(uuidValue(v, QStringLiteral("imageIDs")));
        s.imageIDs = list;
    }
    s.textTruncated = core::optionalBool(o, QStringLiteral("textTruncated"));
    return s;
}

ContentAttachment decodeAttachment(const QJsonObject &o) {
    ContentAttachment a;
    a.id = requireUuid(o, QStringLiteral("id"));
    a.title = core::requireString(o, QStringLiteral("title"));
    const QString kind = core::requireString(o, QStringLiteral("kind"));
    if (kind == u"image")
        a.kind = ContentAttachment::Kind::image;
    else if (kind == u"sticker")
        a.kind = ContentAttachment::Kind::sticker;
    else
        throw JsonError(JsonError::BadValue, QStringLiteral("kind"));
    a.png = base64Value(core::requireString(o, QStringLiteral("png")), QStringLiteral("png"));
    a.blobHash = core::optionalString(o, QStringLiteral("blobHash"));
    a.sourceID = optionalUuid(o, QStringLiteral("sourceID"));
    return a;
}

void appendKey(QByteArray &out, bool &first, const char *key) {
    if (!first) out.append(',');
    first = false;
    out.append('"');
    out.append(key);
    out.append("\":");
}

void appendString(QByteArray &out, bool &first, const char *key, const QString &value) {
    appendKey(out, first, key);
    core::appendExactJsonString(out, value);
}

void appendNumber(QByteArray &out, bool &first, const char *key, double value) {
    appendKey(out, first, key);
    out.append(core::exactJsonNumber(value));
}

QString uuidText(const QUuid &id) {
    return core::uuidString(id);
}

void encodeSource(QByteArray &out, const ContentSource &s) {
    bool first = true;
    out.append('{');
    appendString(out, first, "id", uuidText(s.id));
    appendString(out, first, "title", s.title);
    appendString(out, first, "text", s.text);
    appendString(out, first, "origin", s.origin);
    appendString(out, first, "fingerprint", s.fingerprint);
    if (s.imageIDs) {
        appendKey(out, first, "imageIDs");
        out.append('[');
        for (qsizetype i = 0; i < s.imageIDs->size(); ++i) {
            if (i) out.append(',');
            core::appendExactJsonString(out, uuidText(s.imageIDs->at(i)));
        }
        out.append(']');
    }
    if (s.textTruncated) {
        appendKey(out, first, "textTruncated");
        out.append(*s.textTruncated ? "true" : "false");
    }
    out.append('}');
}

void encodeAttachment(QByteArray &out, const ContentAttachment &a) {
    bool first = true;
    out.append('{');
    appendString(out, first, "id", uuidText(a.id));
    appendString(out, first, "title", a.title);
    appendString(out, first, "kind",
                 a.kind == ContentAttachment::Kind::image ? QStringLiteral("image") : QStringLiteral("sticker"));
    appendKey(out, first, "png");
    // Base64 has no characters that need escaping apart from "/".
    out.append('"');
    out.append(a.png.toBase64().replace("/", "\\/"));
    out.append('"');
    if (a.blobHash) appendString(out, first, "blobHash", *a.blobHash);
    if (a.sourceID) appendString(out, first, "sourceID", uuidText(*a.sourceID));
    out.append('}');
}

} // namespace

double now() {
    return core::toReferenceSeconds(QDateTime::currentDateTimeUtc());
}

ContentSource source(const KnowledgeDraft &item) {
    ContentSource s;
    s.id = item.id;
    s.title = item.title;
    s.origin = item.source;
    s.fingerprint = item.fingerprint();
    const QString prefix = item.recognition == KnowledgeDraft::Recognition::failed
                               ? L10n::shell(ShellUIKey::recognition_partial) + QStringLiteral("\n\n")
                               : QString();
    const qsizetype prefixLength = core::graphemeCount(prefix);
    const qsizetype textLength = core::graphemeCount(item.text);
    s.text = prefix + firstCharacters(item.text, maxSourceText - prefixLength);
    if (prefixLength + textLength > maxSourceText) s.textTruncated = true;
    return s;
}

ContentDraft make(NoteTemplate noteTemplate, const QList<ContentSource> &sources, double date) {
    ContentDraft d;
    d.id = QUuid::createUuid();
    d.createdAt = date;
    d.updatedAt = date;
    d.revision = 0;
    d.noteTemplate = noteTemplate;
    d.sources = sources;
    if (sources.size() == 1) {
        const QStringList words =
            sources.first().title.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        d.title = firstCharacters(words.join(u' '), 32);
    } else {
        d.title = NoteTemplates::title(noteTemplate) + L10n::knowledge(KnowledgeUIKey::draft_titleSuffix);
    }
    if (d.title.isEmpty()) d.title = NoteTemplates::title(noteTemplate);
    d.body = NoteTemplates::outline(noteTemplate, sources);
    return d;
}

ContentDraft newVersion(const ContentDraft &draft, double date) {
    ContentDraft v = make(draft.noteTemplate, draft.sources, date);
    v.workID = draft.resolvedWorkID();
    v.parentDraftID = draft.id;
    v.title = draft.title;
    v.body = draft.body;
    v.generatedBy = draft.generatedBy;
    v.attachments = draft.attachments;
    v.typeface = draft.typeface;
    v.fontSize = draft.fontSize;
    v.textInk = draft.textInk;
    v.publication = draft.publication;
    v.writingBrief = draft.writingBrief;
    return v;
}

bool needsCompletion(const ContentDraft &draft) {
    return KnowledgeContentLabels::hasUnfinishedMarkers(draft.body);
}

QByteArray encode(const ContentDraft &d) {
    QByteArray out;
    out.reserve(d.body.size() * 2 + 1024);
    bool first = true;
    out.append('{');
    appendString(out, first, "id", uuidText(d.id));
    appendNumber(out, first, "createdAt", d.createdAt);
    appendNumber(out, first, "updatedAt", d.updatedAt);
    appendKey(out, first, "revision");
    out.append(QByteArray::number(d.revision));
    appendString(out, first, "template", NoteTemplates::rawValue(d.noteTemplate));
    appendKey(out, first, "sources");
    out.append('[');
    for (qsizetype i = 0; i < d.sources.size(); ++i) {
        if (i) out.append(',');
        encodeSource(out, d.sources[i]);
    }
    out.append(']');
    appendString(out, first, "title", d.title);
    appendString(out, first, "body", d.body);
    if (d.generatedBy) appendString(out, first, "generatedBy", *d.generatedBy);
    if (d.workID) appendString(out, first, "workID", uuidText(*d.workID));
    if (d.parentDraftID) appendString(out, first, "parentDraftID", uuidText(*d.parentDraftID));
    if (d.attachments) {
        appendKey(out, first, "attachments");
        out.append('[');
        for (qsizetype i = 0; i < d.attachments->size(); ++i) {
            if (i) out.append(',');
            encodeAttachment(out, d.attachments->at(i));
        }
        out.append(']');
    }
    if (d.typeface) appendString(out, first, "typeface", NoteTypefaces::rawValue(*d.typeface));
    if (d.fontSize) appendNumber(out, first, "fontSize", *d.fontSize);
    if (d.textInk) appendString(out, first, "textInk", NoteInks::rawValue(*d.textInk));
    if (d.publication) {
        appendKey(out, first, "publication");
        bool inner = true;
        out.append('{');
        appendString(out, inner, "rootPath", d.publication->rootPath);
        appendString(out, inner, "notePath", d.publication->notePath);
        appendString(out, inner, "fingerprint", d.publication->fingerprint);
        out.append('}');
    }
    if (d.writingBrief) appendString(out, first, "writingBrief", *d.writingBrief);
    out.append('}');
    return out;
}

ContentDraft decode(const QByteArray &json) {
    const QJsonObject o = core::parseObject(json);
    ContentDraft d;
    d.id = requireUuid(o, QStringLiteral("id"));
    d.createdAt = core::requireDouble(o, QStringLiteral("createdAt"));
    d.updatedAt = core::requireDouble(o, QStringLiteral("updatedAt"));
    d.revision = core::requireInteger(o, QStringLiteral("revision"));
    const auto noteTemplate = NoteTemplates::fromRawValue(core::requireString(o, QStringLiteral("template")));
    if (!noteTemplate) throw JsonError(JsonError::BadValue, QStringLiteral("template"));
    d.noteTemplate = *noteTemplate;
    for (const QJsonValue &v : core::requireArray(o, QStringLiteral("sources")))
        d.sources.append(decodeSource(objectValue(v, QStringLiteral("sources"))));
    d.title = core::requireString(o, QStringLiteral("title"));
    d.body = core::requireString(o, QStringLiteral("body"));
    d.generatedBy = core::optionalString(o, QStringLiteral("generatedBy"));
    d.workID = optionalUuid(o, QStringLiteral("workID"));
    d.parentDraftID = optionalUuid(o, QStringLiteral("parentDraftID"));
    if (const auto list = optionalArray(o, QStringLiteral("attachments"))) {
        QList<ContentAttachment> attachments;
        for (const QJsonValue &v : *list)
            attachments.append(decodeAttachment(objectValue(v, QStringLiteral("attachments"))));
        d.attachments = attachments;
    }
    if (const auto raw = core::optionalString(o, QStringLiteral("typeface"))) {
        d.typeface = NoteTypefaces::fromRawValue(*raw);
        if (!d.typeface) throw JsonError(JsonError::BadValue, QStringLiteral("typeface"));
    }
    d.fontSize = core::optionalDouble(o, QStringLiteral("fontSize"));
    if (const auto raw = core::optionalString(o, QStringLiteral("textInk"))) {
        d.textInk = NoteInks::fromRawValue(*raw);
        if (!d.textInk) throw JsonError(JsonError::BadValue, QStringLiteral("textInk"));
    }
    const QJsonValue publication = o.value(QStringLiteral("publication"));
    if (!publication.isUndefined() && !publication.isNull()) {
        const QJsonObject p = objectValue(publication, QStringLiteral("publication"));
        d.publication = ContentPublication{core::requireString(p, QStringLiteral("rootPath")),
                                           core::requireString(p, QStringLiteral("notePath")),
                                           core::requireString(p, QStringLiteral("fingerprint"))};
    }
    d.writingBrief = core::optionalString(o, QStringLiteral("writingBrief"));
    return d;
}

} // namespace ContentDrafts

} // namespace tessaron
