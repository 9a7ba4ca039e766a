#pragma once

#include "knowledge/store/knowledge_draft.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTimeZone>

#include <functional>

namespace tessaron {

struct ActivityEvent {
    enum class Kind {
        copied,
        exported,
        pinned,
        recognized,
        collected,
        reviewed,
        archived,
        skipped,
        restored,
        assistant
    };

    QUuid id;
    ReferenceDate date = 0;
    Kind kind = Kind::collected;
    std::optional<QUuid> draftID;
    QString title;

    ActivityEvent() = default;
    // A new entry with a random id.
    ActivityEvent(Kind kind, const std::optional<QUuid> &draftID, const QString &title, ReferenceDate date);
    bool operator==(const ActivityEvent &) const = default;
};

} // namespace tessaron

// Lists of events grow by moving memory, not element by element.
Q_DECLARE_TYPEINFO(tessaron::ActivityEvent, Q_RELOCATABLE_TYPE);

namespace tessaron {

QString rawValue(ActivityEvent::Kind kind);
std::optional<ActivityEvent::Kind> activityKind(const QString &raw);
QString label(ActivityEvent::Kind kind);

struct DeletedCapture {
    KnowledgeDraft draft;
    ReferenceDate deletedAt = 0;
    std::optional<QList<ActivityEvent>> events;
    bool deletionStarted = false;
    QUuid id() const { return draft.id; }
    bool operator==(const DeletedCapture &o) const {
        return draft == o.draft && deletedAt == o.deletedAt && events == o.events &&
               deletionStarted == o.deletionStarted;
    }
};

// The whole content of "workspace.json".
struct WorkspaceSnapshot {
    qint64 schema = 1;
    qint64 revision = 0;
    ReferenceDate startedAt = referenceNow();
    QList<KnowledgeDraft> drafts;
    std::optional<QList<DeletedCapture>> deletedCaptures;
    QList<ActivityEvent> events; // newest first
    std::optional<QStringList> hiddenNotePaths;
    std::optional<QStringList> eventArchiveFiles;

    // Entries of `events` on the calendar day of `date` in `zone`, newest first.
    QList<ActivityEvent> eventsOn(ReferenceDate date, const QTimeZone &zone) const;
};

// Stored forms. Decoding throws core::JsonError.
void appendJson(QByteArray &out, const ActivityEvent &event, bool sortedKeys = false);
ActivityEvent decodeEvent(const QJsonObject &object);
ActivityEvent decodeEvent(JsonReader &reader);
QByteArray encodeEvents(const QList<ActivityEvent> &events, bool sortedKeys);
QList<ActivityEvent> decodeEvents(const QByteArray &json);
QByteArray encodeSnapshot(const WorkspaceSnapshot &snapshot);
WorkspaceSnapshot decodeSnapshot(const QByteArray &json);

// The encoder of a snapshot with a per-item cache: items unchanged since the
// last call (the same bytes in every field) reuse their earlier encoding.
class SnapshotEncoder {
  public:
    QByteArray encode(const WorkspaceSnapshot &snapshot);
    // The same bytes, handed to `sink` in pieces of about `pieceSize` as they
    // are made (one reused buffer, never the whole file in memory).
    void encode(const WorkspaceSnapshot &snapshot, const std::function<void(QByteArrayView)> &sink,
                qsizetype pieceSize = 1 << 20);

  private:
    void write(QByteArray &out, const WorkspaceSnapshot &snapshot, const std::function<void(QByteArrayView)> *sink,
               qsizetype pieceSize);

    struct Cached {
        KnowledgeDraft draft;
        QByteArray json;
        quint64 used = 0;
    };
    QHash<QUuid, Cached> cache_;
    struct CachedEvent {
        ActivityEvent event;
        QByteArray json;
        quint64 used = 0;
    };
    QHash<QUuid, CachedEvent> eventCache_; // the live events, which change only at the front
    quint64 generation_ = 0;
    qsizetype lastSize_ = 1 << 16;
    QByteArray buffer_;
};

} // namespace tessaron
