#pragma once

#include "knowledge/store/knowledge_draft.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <memory>
#include <vector>

namespace tessaron {

// Asked once per entry or candidate; true ends the work early.
using CancellationCheck = std::function<bool()>;

// Search index over captured items: a plain value built from a list of drafts,
// never stored, rebuilt by its owner when the list changes (entries of
// unchanged items are shared with the previous index).
class KnowledgeSearchIndex {
  public:
    enum class Kind { all, text, image };
    enum class Order { relevance, newest, oldest };
    enum class RelationKind { reference, duplicate, project, keyword };

    struct Hit {
        KnowledgeDraft draft;
        QString excerpt;
        QStringList matchedFields;
        int score = 0;
        QUuid id() const { return draft.id; }
    };

    struct Related {
        KnowledgeDraft draft;
        QStringList reasons;
        QList<RelationKind> kinds;
        QUuid id() const { return draft.id; }
    };

    KnowledgeSearchIndex() = default;
    KnowledgeSearchIndex(const QList<KnowledgeDraft> &drafts, bool indexRelationships);
    // The same index, reusing the entries of `previous` whose item is unchanged,
    // so a rescan that changed a few items indexes only those.
    KnowledgeSearchIndex(const QList<KnowledgeDraft> &drafts, bool indexRelationships,
                         const KnowledgeSearchIndex &previous);

    // Without `excerpts` the hits carry no excerpt: callers that show only a
    // few of many hits ask `knowledgeExcerpt` for those they show.
    QList<Hit> search(const QString &query, std::optional<KnowledgeDraft::State> state, const QString &project,
                      Kind kind, Order order, const CancellationCheck &cancelled = {}, bool excerpts = true) const;
    // The relevance order of `search` over every item, without copies: each
    // hit shares its item with the index (and keeps it alive); no excerpts.
    struct Ranked {
        std::shared_ptr<const KnowledgeDraft> draft;
        int score = 0;
    };
    std::vector<Ranked> rank(const QString &query, const CancellationCheck &cancelled = {}) const;
    QList<Related> related(const QUuid &id, int limit, const CancellationCheck &cancelled = {}) const;
    KnowledgeSearchIndex restricted(const QSet<QUuid> &ids) const;
    static QStringList highlightedTerms(const QString &query);

    qsizetype size() const { return qsizetype(entries_.size()); }
    const QHash<QString, int> &titleCounts() const { return titleCounts_; }

    static QString rawValue(Kind kind);
    static QString rawValue(Order order);
    static QString rawValue(RelationKind kind);
    static QString title(Kind kind);
    static QString title(Order order);

    struct Entry;

  private:
    std::vector<std::shared_ptr<const Entry>> entries_;
    bool relationships_ = false;
    QHash<QString, int> titleCounts_;
};

// Pieces of the index exposed for tests and other readers.
QSet<QString> knowledgeWordsOf(const KnowledgeDraft &draft);
QSet<QString> knowledgeWikiLinksOf(const QString &markdown);
QString knowledgeExcerpt(const KnowledgeDraft &draft, const QStringList &includedTerms);

} // namespace tessaron
