#pragma once

// The articles of the knowledge library: the works of the content studio
// and the archived notes no work accounts for, newest first, with a search
// index over the works' latest texts; and the ranking that turns the catalog
// into the list the page shows for a query, project, state filter and order.
// Pure values, safe to build and rank off the main thread.

#include "knowledge/search/knowledge_search_index.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <atomic>
#include <optional>

namespace tessaron {

// A studio text as the library sees it (the studio itself comes later in the build).
struct LibraryDraftPublication {
    QString rootPath, notePath, fingerprint;
    friend bool operator==(const LibraryDraftPublication &, const LibraryDraftPublication &) = default;
};

struct LibraryDraftVersion {
    QUuid id;
    std::optional<QUuid> workID;
    ReferenceDate updatedAt = 0;
    QString title;
    QString body;
    std::optional<LibraryDraftPublication> publication;
    // The Markdown publishing this version writes into its note.
    QString publishedMarkdown;
};

struct LibraryWork {
    QUuid id;
    QList<LibraryDraftVersion> versions; // stored version order, never empty
    const LibraryDraftVersion &latest() const { return versions.last(); }
};

enum class KnowledgeLibraryFilter { all, drafts, archived };
QString rawValue(KnowledgeLibraryFilter filter);

struct KnowledgeLibraryItem {
    QString id;
    std::optional<LibraryWork> work;
    std::optional<KnowledgeDraft> note;
    std::optional<QString> excerpt;
    qint64 score = 0;
    bool draftMatch = false;

    QString title() const;
    ReferenceDate date() const;
    bool isArchived() const;
    bool isDiverged() const;
    // The key of the row's status line (diverged, pending draft, archived, draft).
    QString statusLabel() const;
};

// Answers whether the left item comes first: newer first, then by id.
bool recencyOrder(const KnowledgeLibraryItem &a, const KnowledgeLibraryItem &b);
bool resultOrder(const KnowledgeLibraryItem &a, const KnowledgeLibraryItem &b, bool ranked, bool newestFirst);

struct KnowledgeLibraryCatalog {
    QList<KnowledgeLibraryItem> articles;
    KnowledgeSearchIndex draftIndex;

    KnowledgeLibraryCatalog() = default;
    KnowledgeLibraryCatalog(const QList<LibraryWork> &works, const QList<KnowledgeDraft> &notes);
    static QList<KnowledgeLibraryItem> makeArticles(const QList<LibraryWork> &works,
                                                    const QList<KnowledgeDraft> &notes);
};

// Versions grouped into works by work id (a version without one is a work of its own), in first-seen order.
QList<LibraryWork> groupedWorks(const QList<LibraryDraftVersion> &drafts);

QList<KnowledgeLibraryItem> rankArticles(const QString &query, const QString &project, KnowledgeLibraryFilter filter,
                                         bool newestFirst, const KnowledgeSearchIndex &index,
                                         const KnowledgeLibraryCatalog &catalog,
                                         const std::atomic_bool *cancelled = nullptr);

// The excerpt of a note article for a query: `rankArticles` leaves the
// excerpt of note matches empty (present but null) for the page to make on
// demand for the rows it shows.
QString noteExcerpt(const KnowledgeLibraryItem &item, const QString &query);

} // namespace tessaron
