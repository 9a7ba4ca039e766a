#include "knowledge/store/workspace_snapshot.h"

#include "knowledge/store/record_json.h"
#include "knowledge/store/workspace_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <QDateTime>
#include <QHash>
#include <QJsonDocument>

#include <algorithm>

namespace tessaron {

using namespace recordjson;

namespace {

struct KindInfo {
    ActivityEvent::Kind kind;
    const char *raw;
    KnowledgeUIKey key;
};

const KindInfo kinds[] = {
    {ActivityEvent::Kind::copied, "copied", KnowledgeUIKey::shared_settings_guide_copy},
    {ActivityEvent::Kind::exported, "exported", KnowledgeUIKey::shared_capture_action_saveLabel},
    {ActivityEvent::Kind::pinned, "pinned", KnowledgeUIKey::shared_image_action_pin},
    {ActivityEvent::Kind::recognized, "recognized", KnowledgeUIKey::shared_image_ocr_text},
    {ActivityEvent::Kind::collected, "collected", KnowledgeUIKey::activity_collected},
    {ActivityEvent::Kind::reviewed, "reviewed", KnowledgeUIKey::activity_reviewed},
    {ActivityEvent::Kind::archived, "archived", KnowledgeUIKey::activity_archived},
    {ActivityEvent::Kind::skipped, "skipped", KnowledgeUIKey::shared_shell_page_skipped},
    {ActivityEvent::Kind::restored, "restored", KnowledgeUIKey::activity_restored},
    {ActivityEvent::Kind::assistant, "assistant", KnowledgeUIKey::activity_assistant},
};

QJsonDocument parseDocument(const QByteArray &json) {
    QJsonParseError error;
    QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) throw core::JsonError(core::JsonError::Malformed, error.errorString());
    return document;
}

} // namespace

ActivityEvent::ActivityEvent(Kind kind_, const std::optional<QUuid> &draftID_, const QString &title_,
                             ReferenceDate date_)
    : id(QUuid::createUuid()), date(date_), kind(kind_), draftID(draftID_), title(title_) {}

QString rawValue(ActivityEvent::Kind kind) {
    return QLatin1String(kinds[static_cast<int>(kind)].raw);
}

std::optional<ActivityEvent::Kind> activityKind(const QString &raw) {
    for (const auto &k : kinds)
        if (raw == QLatin1String(k.raw)) return k.kind;
    return std::nullopt;
}

QString label(ActivityEvent::Kind kind) {
    return L10n::knowledge(kinds[static_cast<int>(kind)].key);
}

QList<ActivityEvent> WorkspaceSnapshot::eventsOn(ReferenceDate date, const QTimeZone &zone) const {
    const auto day = [&](ReferenceDate d) { return core::fromReferenceSeconds(d).toTimeZone(zone).date(); };
    const QDate wanted = day(date);
    QList<ActivityEvent> kept;
    for (const auto &e : events)
        if (day(e.date) == wanted) kept.append(e);
    std::stable_sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) { return a.date > b.date; });
    return kept;
}

// --- errors ---------------------------------------------------------------

WorkspaceError::WorkspaceError(Case c, const QString &detail)
    : Error(QStringLiteral("workspace"), c,
            detail.isEmpty() ? QStringLiteral("workspace error %1").arg(int(c)) : detail) {}

QString WorkspaceError::errorDescription() const {
    switch (errorCase()) {
    case invalidSuggestion:
        return L10n::knowledge(KnowledgeUIKey::workspace_invalidSuggestion);
    case missing:
        return L10n::knowledge(KnowledgeUIKey::workspace_missing);
    case conflict:
        return L10n::knowledge(KnowledgeUIKey::workspace_conflict);
    case corrupt:
        return L10n::knowledge(KnowledgeUIKey::workspace_corrupt);
    case readOnly:
        return L10n::knowledge(KnowledgeUIKey::workspace_readOnly);
    case invalidText:
        return L10n::knowledge(KnowledgeUIKey::workspace_invalidText);
    }
    return {};
}

StoreFileError::StoreFileError(Case c, int errorNumber, const QString &detail)
    : Error(QStringLiteral("vault"), c,
            detail.isEmpty() ? QStringLiteral("file error %1 (%2)").arg(int(c)).arg(errorNumber) : detail),
      errorNumber_(errorNumber) {}

// --- JSON -----------------------------------------------------------------

void appendJson(QByteArray &out, const ActivityEvent &e, bool sortedKeys) {
    ObjectWriter w(out);
    if (sortedKeys) {
        w.number("date", e.date);
        if (e.draftID) w.uuid("draftID", *e.draftID);
        w.uuid("id", e.id);
        w.string("kind", rawValue(e.kind));
        w.string("title", e.title);
    } else {
        w.uuid("id", e.id);
        w.number("date", e.date);
        w.string("kind", rawValue(e.kind));
        if (e.draftID) w.uuid("draftID", *e.draftID);
        w.string("title", e.title);
    }
    w.finish();
}

ActivityEvent decodeEvent(const QJsonObject &o) {
    ActivityEvent e;
    e.id = requireUuidValue(o, QStringLiteral("id"));
    e.date = core::requireDouble(o, QStringLiteral("date"));
    const auto kind = activityKind(core::requireString(o, QStringLiteral("kind")));
    if (!kind) badValue(QStringLiteral("kind"));
    e.kind = *kind;
    e.draftID = optionalUuidValue(o, QStringLiteral("draftID"));
    e.title = core::requireString(o, QStringLiteral("title"));
    return e;
}

namespace {

void appendEvents(QByteArray &out, const QList<ActivityEvent> &events, bool sortedKeys) {
    out.append('[');
    for (qsizetype i = 0; i < events.size(); ++i) {
        if (i) out.append(',');
        appendJson(out, events[i], sortedKeys);
    }
    out.append(']');
}

QList<ActivityEvent> eventList(const QJsonArray &array) {
    QList<ActivityEvent> events;
    events.reserve(array.size());
    for (const QJsonValue &v : array) events.append(decodeEvent(elementObject(v)));
    return events;
}

QStringList stringList(const QJsonArray &array) {
    QStringList list;
    for (const QJsonValue &v : array) {
        if (!v.isString()) throw core::JsonError(core::JsonError::WrongType, QStringLiteral("element is not a string"));
        list.append(v.toString());
    }
    return list;
}

void appendStrings(QByteArray &out, const QStringList &list) {
    out.append('[');
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i) out.append(',');
        core::appendExactJsonString(out, list[i]);
    }
    out.append(']');
}

template <typename DraftWriter> QByteArray writeSnapshot(const WorkspaceSnapshot &s, DraftWriter &&draftJson) {
    QByteArray out;
    out.reserve(1 << 16);
    ObjectWriter w(out);
    w.integer("schema", s.schema);
    w.integer("revision", s.revision);
    w.number("startedAt", s.startedAt);
    w.key("drafts");
    out.append('[');
    for (qsizetype i = 0; i < s.drafts.size(); ++i) {
        if (i) out.append(',');
        draftJson(out, s.drafts[i]);
    }
    out.append(']');
    if (s.deletedCaptures) {
        w.key("deletedCaptures");
        out.append('[');
        bool first = true;
        for (const auto &c : *s.deletedCaptures) {
            if (!first) out.append(',');
            first = false;
            ObjectWriter d(out);
            d.key("draft");
            appendJson(out, c.draft);
            d.number("deletedAt", c.deletedAt);
            if (c.events) {
                d.key("events");
                appendEvents(out, *c.events, false);
            }
            d.boolean("deletionStarted", c.deletionStarted);
            d.finish();
        }
        out.append(']');
    }
    w.key("events");
    appendEvents(out, s.events, false);
    if (s.hiddenNotePaths) {
        w.key("hiddenNotePaths");
        appendStrings(out, *s.hiddenNotePaths);
    }
    if (s.eventArchiveFiles) {
        w.key("eventArchiveFiles");
        appendStrings(out, *s.eventArchiveFiles);
    }
    w.finish();
    return out;
}

} // namespace

QByteArray encodeEvents(const QList<ActivityEvent> &events, bool sortedKeys) {
    QByteArray out;
    appendEvents(out, events, sortedKeys);
    return out;
}

QList<ActivityEvent> decodeEvents(const QByteArray &json) {
    const QJsonDocument document = parseDocument(json);
    if (!document.isArray()) throw core::JsonError(core::JsonError::WrongType, QStringLiteral("not an array"));
    return eventList(document.array());
}

QByteArray encodeSnapshot(const WorkspaceSnapshot &snapshot) {
    return writeSnapshot(snapshot, [](QByteArray &out, const KnowledgeDraft &d) { appendJson(out, d); });
}

WorkspaceSnapshot decodeSnapshot(const QByteArray &json) {
    using namespace core;
    const QJsonDocument document = parseDocument(json);
    if (!document.isObject()) throw JsonError(JsonError::WrongType, QStringLiteral("not an object"));
    const QJsonObject o = document.object();
    WorkspaceSnapshot s;
    s.schema = requireInteger(o, QStringLiteral("schema"));
    s.revision = requireInteger(o, QStringLiteral("revision"));
    s.startedAt = requireDouble(o, QStringLiteral("startedAt"));
    const QJsonArray drafts = requireArray(o, QStringLiteral("drafts"));
    s.drafts.reserve(drafts.size());
    for (const QJsonValue &v : drafts) s.drafts.append(decodeDraft(elementObject(v)));
    if (const auto deleted = optionalArray(o, QStringLiteral("deletedCaptures"))) {
        QList<DeletedCapture> captures;
        for (const QJsonValue &v : *deleted) {
            const QJsonObject c = elementObject(v);
            DeletedCapture capture;
            capture.draft = decodeDraft(requireObject(c, QStringLiteral("draft")));
            capture.deletedAt = requireDouble(c, QStringLiteral("deletedAt"));
            if (const auto events = optionalArray(c, QStringLiteral("events"))) capture.events = eventList(*events);
            capture.deletionStarted = requireBool(c, QStringLiteral("deletionStarted"));
            captures.append(capture);
        }
        s.deletedCaptures = captures;
    }
    s.events = eventList(requireArray(o, QStringLiteral("events")));
    if (const auto paths = optionalArray(o, QStringLiteral("hiddenNotePaths"))) s.hiddenNotePaths = stringList(*paths);
    if (const auto files = optionalArray(o, QStringLiteral("eventArchiveFiles")))
        s.eventArchiveFiles = stringList(*files);
    return s;
}

const QByteArray &SnapshotEncoder::draftJson(const KnowledgeDraft &draft, QHash<QUuid, Cached> &next) {
    auto it = cache_.find(draft.id);
    if (it != cache_.end() && it->draft.identical(draft)) {
        auto placed = next.insert(draft.id, std::move(*it));
        return placed->json;
    }
    auto placed = next.insert(draft.id, Cached{draft, encodeDraft(draft)});
    return placed->json;
}

QByteArray SnapshotEncoder::encode(const WorkspaceSnapshot &snapshot) {
    QHash<QUuid, Cached> next;
    next.reserve(snapshot.drafts.size());
    QByteArray out = writeSnapshot(snapshot, [&](QByteArray &buffer, const KnowledgeDraft &d) {
        // A repeated identifier (never stored by this store) is encoded afresh.
        if (next.contains(d.id)) {
            appendJson(buffer, d);
            return;
        }
        buffer.append(draftJson(d, next));
    });
    cache_ = std::move(next);
    return out;
}

} // namespace tessaron
