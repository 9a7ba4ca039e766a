#pragma once

// One hit of the quick search (a note or a library picture), its scope, the
// total order of hits, and the search over the two indexes.

#include "knowledge/search/knowledge_search_index.h"
#include "library/store/library_entry.h"

#include <QHash>
#include <QString>

#include <limits>
#include <memory>
#include <vector>

namespace tessaron {

enum class QuickSearchScope { all, notes, images };
QString rawValue(QuickSearchScope scope);
// The sources a scope covers, in search order (notes before pictures).
std::vector<QuickSearchScope> quickSearchSources(QuickSearchScope scope);

struct QuickSearchHit {
    enum class Source { note, image };
    Source source = Source::note;
    // The note or picture, shared with the index that found it: a broad query
    // finds tens of thousands, and a hit copies nothing.
    std::shared_ptr<const KnowledgeDraft> noteItem;
    std::shared_ptr<const LibraryEntry> imageItem;
    const KnowledgeDraft &note() const; // an empty one for a picture hit
    const LibraryEntry &image() const;  // an empty one for a note hit
    void setNote(KnowledgeDraft draft); // makes it a note hit
    void setImage(LibraryEntry entry);  // makes it a picture hit
    QString excerpt;
    qint64 score = 0;
    bool excerptMade = true;
    // A note found by reading the folder, beyond the index: opened by its file.
    bool outsideIndex = false;

    bool isNote() const { return source == Source::note; }
    // "note-" or "image-" followed by the upper-case UUID text.
    QString id() const;
    QString title() const;
    // The note's capture time or the picture's creation time, in reference seconds.
    double date() const;
    // What "copy" puts on the clipboard: the note's text or the picture's recognised text.
    QString text() const;
};

// Stable: higher score first, then newer, then the smaller id text.
void sortHits(std::vector<QuickSearchHit> &hits);

// The library's public pictures as stand-alone items of a search index, with
// their entries by id. Built once per read of the library.
struct QuickSearchImageIndex {
    KnowledgeSearchIndex index;
    QHash<QUuid, std::shared_ptr<const LibraryEntry>> entries;

    QuickSearchImageIndex() = default;
    // Skips deleted pictures and those moving into the vault; stops early
    // (keeping what it collected) when `cancelled` says so.
    explicit QuickSearchImageIndex(const LibraryEntries &entries, const CancellationCheck &cancelled = {});
    // The same, reusing the index entries of `previous` whose picture is unchanged.
    QuickSearchImageIndex(const LibraryEntries &entries, const QuickSearchImageIndex &previous);
    // The item a picture is searched as.
    static KnowledgeDraft item(const LibraryEntry &entry);
};

// Notes first, then pictures, of the scope; ordered with sortHits. Empty when
// cancelled. Only the first `excerpts` hits carry their excerpt (a broad query
// finds thousands, and the panel shows fifty); fillExcerpts gives the rest.
std::vector<QuickSearchHit> quickSearchResults(const KnowledgeSearchIndex &notes, const QuickSearchImageIndex &images,
                                               const QString &query, QuickSearchScope scope,
                                               const CancellationCheck &cancelled = {},
                                               qsizetype excerpts = std::numeric_limits<qsizetype>::max());
// Gives hits [from, to) their excerpts for `query`, where they have none yet.
void fillExcerpts(std::vector<QuickSearchHit> &hits, qsizetype from, qsizetype to, const QString &query);

} // namespace tessaron
