#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class QByteArray;
class QJsonObject;

namespace tessaron {

// Dates of the stored records are kept as written: seconds since
// 2001-01-01 00:00:00 UTC, so a record reads back and writes out unchanged.
using ReferenceDate = double;
ReferenceDate referenceNow();

enum class RetentionDecision { keep, review, skip };
QString rawValue(RetentionDecision decision);
std::optional<RetentionDecision> retentionDecision(const QString &raw);
QString label(RetentionDecision decision);

struct KnowledgeSuggestion {
    RetentionDecision decision = RetentionDecision::keep;
    QString reason;
    QString summary;

    // Strict parser of a model reply; throws WorkspaceError(invalidSuggestion).
    static KnowledgeSuggestion parse(const QString &reply);
    bool operator==(const KnowledgeSuggestion &) const = default;
};

struct StoredReview {
    KnowledgeSuggestion suggestion;
    QString inputFingerprint;
    QString provider;
    ReferenceDate date = 0;
    bool operator==(const StoredReview &) const = default;
};

struct KnowledgeImageRecognition {
    enum class Status { ready, noText, failed };
    qint64 index = 0;
    Status status = Status::ready;
    QString text;
    QString rawText;
    qint64 id() const { return index; }
    bool operator==(const KnowledgeImageRecognition &) const = default;
};

// One captured item of the knowledge workspace.
struct KnowledgeDraft {
    enum class State { inbox, archived, skipped };
    enum class Recognition { pending, ready, failed };

    QUuid id;
    ReferenceDate capturedAt = 0;
    QString title;
    QString source;
    QString text;
    QString rawText;
    QString intent;
    QString project;
    QString confirmedSummary;
    Recognition recognition = Recognition::pending;
    State state = State::inbox;
    std::optional<StoredReview> review;
    std::optional<QUuid> imageProjectID;
    std::optional<QUuid> imagePieceID;
    std::optional<QUuid> imageRegionID;
    std::optional<QString> notePath;
    std::optional<qint64> imageCount;
    std::optional<QList<KnowledgeImageRecognition>> imageRecognition;
    std::optional<QString> captureNotes;
    std::optional<bool> textOnly;
    std::optional<bool> authoredMarkdown;
    std::optional<QString> noteFingerprint;
    std::optional<ReferenceDate> noteModifiedAt;
    std::optional<QString> noteReadError;
    qint64 revision = 0;

    KnowledgeDraft() = default;
    KnowledgeDraft(const QUuid &id, ReferenceDate capturedAt, const QString &title, const QString &source);

    // SHA-256 of the encoded list [title, source, text, intent, project].
    QString fingerprint() const;
    std::optional<StoredReview> currentReview() const;
    bool isTextOnly() const { return textOnly.value_or(false); }
    int numberOfImages() const;
    ReferenceDate recentDate() const { return noteModifiedAt.value_or(capturedAt); }
    bool isRecognitionUpdate(const KnowledgeDraft &other) const;

    // Field by field, strings compared as canonically equivalent text.
    bool operator==(const KnowledgeDraft &other) const;
    // Field by field, strings compared unit by unit (same stored bytes).
    bool identical(const KnowledgeDraft &other) const;
};

QString rawValue(KnowledgeDraft::State state);
QString rawValue(KnowledgeDraft::Recognition recognition);
QString rawValue(KnowledgeImageRecognition::Status status);
std::optional<KnowledgeDraft::State> draftState(const QString &raw);
std::optional<KnowledgeDraft::Recognition> draftRecognition(const QString &raw);
std::optional<KnowledgeImageRecognition::Status> imageStatus(const QString &raw);

// Stored JSON form (keys in field order, optional keys only when present).
// Decoding throws core::JsonError for a missing or mistyped key or a bad value.
class JsonReader;
void appendJson(QByteArray &out, const KnowledgeDraft &draft);
KnowledgeDraft decodeDraft(JsonReader &reader);
KnowledgeDraft decodeDraft(const QByteArray &json);
KnowledgeDraft decodeDraft(const QJsonObject &object);
QByteArray encodeDraft(const KnowledgeDraft &draft);

// User-perceived characters (grapheme clusters): count and leading part.
int userCharacterCount(const QString &text);
QString leadingCharacters(const QString &text, int count);

// Upper-case 8-4-4-4-12 UUID text; the parser takes upper or lower case and
// nothing else (no braces).
QString canonicalString(const QUuid &id);
std::optional<QUuid> parseCanonicalUuid(const QString &text);

} // namespace tessaron
