#pragma once

// Knowledge material attached to an AI question as references. A plan turns
// one to three captured items or notes into labelled text blocks, each cut
// to 8,000 characters for sending while the whole block and its digest are
// kept when it was cut. The catalog lists everything that may be referenced
// (items and notes, and the works of the content studio when one reaches it)
// newest first, and searches it. Both are immutable values of pure
// functions: build and search them on any thread.
//
// The chat turns a reference into its own context record; this folder knows
// only the fields that record takes (KnowledgeReferenceContext).

#include "core/error.h"
#include "knowledge/search/knowledge_search_index.h"
#include "knowledge/store/knowledge_draft.h"
#include "knowledge/store/knowledge_workspace_store.h"
#include "localization/localized_failure.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

namespace tessaron {

// Refusals, with the chat's own texts: `noText` ("ai.chat.ocrRequired") for
// material that may not be referenced, `tooLarge` ("ai.content.sourceLimit")
// for a text block over 8,000,000 UTF-8 bytes or 2,000,000 characters.
class KnowledgeReferenceError : public Error, public LocalizedError {
  public:
    enum Case { noText = 1, tooLarge };
    explicit KnowledgeReferenceError(Case c);
    Case kind() const { return Case(code()); }
    std::optional<QString> errorDescription() const override;
};

struct KnowledgeReferenceContext {
    QUuid id = QUuid::createUuid();
    QString title;
    QString text; // at most sendLimit characters
    std::optional<QUuid> knowledgeID;
    std::optional<QUuid> workID;
    bool sourceTruncated = false;
    // Only when cut: the whole block and the SHA-256 of its UTF-8 bytes.
    std::optional<QString> retainedDigest;
    std::optional<QString> retainedText;
};

struct KnowledgeReferencePlan {
    static constexpr int sendLimit = 8000; // characters
    static constexpr int draftLimit = 3;
    static constexpr qint64 byteLimit = 8'000'000;
    static constexpr int characterLimit = 2'000'000;

    QUuid id;
    QList<KnowledgeDraft> drafts;
    QList<KnowledgeReferenceContext> references;
    bool truncated = false;

    // Throws KnowledgeReferenceError.
    static KnowledgeReferencePlan make(const QList<KnowledgeDraft> &drafts);
    static bool isEligible(const KnowledgeDraft &draft);
    static QString referenceText(const KnowledgeDraft &draft);
    // The size gate, the cut and the retained copy; throws tooLarge.
    static KnowledgeReferenceContext context(const QString &title, const QString &text,
                                             std::optional<QUuid> knowledgeID, std::optional<QUuid> workID);
    bool isCurrent(const WorkspaceSnapshot &snapshot) const;
};

// The latest version of a content studio work, as the studio hands it over.
struct KnowledgeReferenceWork {
    QUuid versionID;
    std::optional<QUuid> workID;
    QString title;
    QString body;
    ReferenceDate updatedAt = 0;
    std::optional<QUuid> noteID; // the archived note the work was published to
    // The note no longer matches the publication, or the version changed since.
    bool differsFromNote = true;

    QUuid identity() const { return workID.value_or(versionID); }
    bool operator==(const KnowledgeReferenceWork &) const = default;
};

struct KnowledgeReferenceSource {
    std::variant<KnowledgeDraft, KnowledgeReferenceWork> value;

    bool isNote() const { return value.index() == 0; }
    const KnowledgeDraft &note() const { return std::get<0>(value); }
    const KnowledgeReferenceWork &work() const { return std::get<1>(value); }

    QString id() const; // "note:" or "work:" and the upper-case UUID
    QString title() const;
    QString body() const;
    ReferenceDate date() const;
    QString kindLabel() const;
    KnowledgeDraft searchDraft() const;
    bool isTruncated() const;
    // Throws KnowledgeReferenceError.
    KnowledgeReferenceContext chatContext() const;
    bool operator==(const KnowledgeReferenceSource &other) const;
};

class KnowledgeReferenceCatalog {
  public:
    struct Hit {
        KnowledgeReferenceSource source;
        QString excerpt;
    };

    KnowledgeReferenceCatalog() = default;
    KnowledgeReferenceCatalog(const QList<KnowledgeDraft> &drafts, const QList<KnowledgeReferenceWork> &works);

    const QList<KnowledgeReferenceSource> &sources() const { return sources_; }
    QList<Hit> search(const QString &query) const;

  private:
    QList<KnowledgeReferenceSource> sources_;
    KnowledgeSearchIndex noteIndex_, workIndex_;
    QHash<QUuid, qsizetype> noteSources_, workSources_; // -> index into sources_
};

} // namespace tessaron
