#include "knowledge/store/workspace_snapshot.h"

#include "knowledge/notes/vault_error.h"

#include "knowledge/store/json_reader.h"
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

std::optional<QString> WorkspaceError::errorDescription() const {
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
    return std::nullopt;
}

StoreFileError::StoreFileError(Case c, int errorNumber, const QString &detail)
    : Error(QStringLiteral("vault"), c,
            detail.isEmpty() ? QStringLiteral("file error %1 (%2)").arg(int(c)).arg(errorNumber) : detail),
      errorNumber_(errorNumber) {}

std::optional<QString> StoreFileError::errorDescription() const {
    switch (errorCase()) {
    case io:
        return describeFileErrorNumber(errorNumber_);
    case invalidImage:
        return L10n::knowledge(KnowledgeUIKey::error_invalidImage);
    case unavailable:
        return L10n::knowledge(KnowledgeUIKey::error_unavailable);
    case unsafePath:
        return L10n::knowledge(KnowledgeUIKey::error_unsafePath);
    case conflict:
        return L10n::knowledge(KnowledgeUIKey::error_fileRefused);
    }
    return std::nullopt;
}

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

namespace {

QUuid readUuid(JsonReader &r) {
    return r.uuid();
}

[[noreturn]] void missing(const char *what) {
    throw core::JsonError(core::JsonError::MissingKey, QStringLiteral("missing key in %1").arg(QLatin1String(what)));
}

QList<ActivityEvent> readEvents(JsonReader &r) {
    QList<ActivityEvent> events;
    r.beginArray();
    while (r.nextElement()) events.append(decodeEvent(r)); // moved in
    return events;
}

QStringList readStrings(JsonReader &r) {
    QStringList list;
    r.beginArray();
    while (r.nextElement()) list.append(r.string());
    return list;
}

} // namespace

ActivityEvent decodeEvent(JsonReader &r) {
    ActivityEvent e;
    unsigned seen = 0;
    r.beginObject();
    QByteArrayView key;
    while (r.nextKey(key)) {
        if (key == "id")
            e.id = readUuid(r), seen |= 1;
        else if (key == "date")
            e.date = r.number(), seen |= 2;
        else if (key == "kind") {
            const auto kind = activityKind(r.string());
            if (!kind) badValue(QStringLiteral("kind"));
            e.kind = *kind;
            seen |= 4;
        } else if (key == "draftID") {
            if (r.null())
                e.draftID.reset();
            else
                e.draftID = readUuid(r);
        } else if (key == "title")
            e.title = r.string(), seen |= 8;
        else
            r.skipValue();
    }
    if (seen != 15) missing("event");
    return e;
}

ActivityEvent decodeEvent(const QJsonObject &o) {
    const QByteArray json = QJsonDocument(o).toJson(QJsonDocument::Compact);
    JsonReader reader(json);
    return decodeEvent(reader);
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

void appendStrings(QByteArray &out, const QStringList &list) {
    out.append('[');
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i) out.append(',');
        core::appendExactJsonString(out, list[i]);
    }
    out.append(']');
}

// Appends the snapshot to `out`; `draftJson` appends one item and may hand
// what `out` holds on and empty it; `eventJson` appends one live event.
template <typename DraftWriter, typename EventWriter>
void writeSnapshot(QByteArray &out, const WorkspaceSnapshot &s, DraftWriter &&draftJson, EventWriter &&eventJson) {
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
    out.append('[');
    for (qsizetype i = 0; i < s.events.size(); ++i) {
        if (i) out.append(',');
        eventJson(out, s.events[i]);
    }
    out.append(']');
    if (s.hiddenNotePaths) {
        w.key("hiddenNotePaths");
        appendStrings(out, *s.hiddenNotePaths);
    }
    if (s.eventArchiveFiles) {
        w.key("eventArchiveFiles");
        appendStrings(out, *s.eventArchiveFiles);
    }
    w.finish();
}

} // namespace

QByteArray encodeEvents(const QList<ActivityEvent> &events, bool sortedKeys) {
    QByteArray out;
    appendEvents(out, events, sortedKeys);
    return out;
}

QList<ActivityEvent> decodeEvents(const QByteArray &json) {
    JsonReader reader(json);
    QList<ActivityEvent> events = readEvents(reader);
    reader.finish();
    return events;
}

QByteArray encodeSnapshot(const WorkspaceSnapshot &snapshot) {
    QByteArray out;
    out.reserve(1 << 16);
    writeSnapshot(
        out, snapshot, [](QByteArray &buffer, const KnowledgeDraft &d) { appendJson(buffer, d); },
        [](QByteArray &buffer, const ActivityEvent &e) { appendJson(buffer, e); });
    return out;
}

WorkspaceSnapshot decodeSnapshot(const QByteArray &json) {
    JsonReader r(json);
    WorkspaceSnapshot s;
    unsigned seen = 0;
    r.beginObject();
    QByteArrayView key;
    while (r.nextKey(key)) {
        if (key == "schema")
            s.schema = r.integer(), seen |= 1;
        else if (key == "revision")
            s.revision = r.integer(), seen |= 2;
        else if (key == "startedAt")
            s.startedAt = r.number(), seen |= 4;
        else if (key == "drafts") {
            s.drafts.clear();
            r.beginArray();
            while (r.nextElement()) s.drafts.emplaceBack(decodeDraft(r));
            seen |= 8;
        } else if (key == "events")
            s.events = readEvents(r), seen |= 16;
        else if (key == "deletedCaptures") {
            if (r.null()) {
                s.deletedCaptures.reset();
                continue;
            }
            QList<DeletedCapture> captures;
            r.beginArray();
            while (r.nextElement()) {
                DeletedCapture c;
                unsigned got = 0;
                r.beginObject();
                QByteArrayView k;
                while (r.nextKey(k)) {
                    if (k == "draft")
                        c.draft = decodeDraft(r), got |= 1;
                    else if (k == "deletedAt")
                        c.deletedAt = r.number(), got |= 2;
                    else if (k == "events") {
                        if (r.null())
                            c.events.reset();
                        else
                            c.events = readEvents(r);
                    } else if (k == "deletionStarted")
                        c.deletionStarted = r.boolean(), got |= 4;
                    else
                        r.skipValue();
                }
                if (got != 7) missing("deleted capture");
                captures.append(std::move(c));
            }
            s.deletedCaptures = std::move(captures);
        } else if (key == "hiddenNotePaths") {
            if (r.null())
                s.hiddenNotePaths.reset();
            else
                s.hiddenNotePaths = readStrings(r);
        } else if (key == "eventArchiveFiles") {
            if (r.null())
                s.eventArchiveFiles.reset();
            else
                s.eventArchiveFiles = readStrings(r);
        } else
            r.skipValue();
    }
    r.finish();
    if (seen != 31) missing("workspace");
    return s;
}

QByteArray SnapshotEncoder::encode(const WorkspaceSnapshot &snapshot) {
    QByteArray out;
    out.reserve(lastSize_ + lastSize_ / 16);
    write(out, snapshot, nullptr, 0);
    return out;
}

void SnapshotEncoder::encode(const WorkspaceSnapshot &snapshot, const std::function<void(QByteArrayView)> &sink,
                             qsizetype pieceSize) {
    buffer_.resize(0); // keeps the allocation of earlier calls
    buffer_.reserve(pieceSize + pieceSize / 4);
    write(buffer_, snapshot, &sink, pieceSize);
}

void SnapshotEncoder::write(QByteArray &out, const WorkspaceSnapshot &snapshot,
                            const std::function<void(QByteArrayView)> *sink, qsizetype pieceSize) {
    const quint64 generation = ++generation_;
    cache_.reserve(snapshot.drafts.size());
    qsizetype handed = 0;
    writeSnapshot(
        out, snapshot,
        [&](QByteArray &buffer, const KnowledgeDraft &d) {
            Cached &cached = cache_[d.id];
            // A repeated identifier (never stored by the store) is encoded afresh.
            if (cached.used == generation) {
                appendJson(buffer, d);
            } else {
                if (cached.json.isEmpty() || !cached.draft.identical(d)) {
                    cached.draft = d;
                    cached.json = encodeDraft(d);
                }
                cached.used = generation;
                buffer.append(cached.json);
            }
            if (sink && buffer.size() >= pieceSize) {
                handed += buffer.size();
                (*sink)(buffer);
                buffer.resize(0);
            }
        },
        [&](QByteArray &buffer, const ActivityEvent &e) {
            CachedEvent &cached = eventCache_[e.id];
            if (cached.used == generation) {
                appendJson(buffer, e);
                return;
            }
            if (cached.json.isEmpty() || !(cached.event == e)) {
                cached.event = e;
                cached.json.clear();
                appendJson(cached.json, e);
            }
            cached.used = generation;
            buffer.append(cached.json);
        });
    if (sink) {
        handed += out.size();
        (*sink)(out);
        out.resize(0);
    }
    lastSize_ = sink ? handed : out.size();
    if (cache_.size() > snapshot.drafts.size())
        cache_.removeIf([generation](const auto &entry) { return entry.value().used != generation; });
    if (eventCache_.size() > snapshot.events.size())
        eventCache_.removeIf([generation](const auto &entry) { return entry.value().used != generation; });
}

} // namespace tessaron
