#pragma once

// One hit of the quick search (a note or a library picture), its scope, the
// total order of hits, and the search over the two indexes.

#include "knowledge/search/knowledge_search_index.h"
#include "library/store/library_entry.h"

#include <QHash>
#include <QString>

#include <vector>

namespace tessaron {

enum class QuickSearchScope { all, notes, images };
QString rawValue(QuickSearchScope scope);
// The sources a scope covers, in search order (notes before pictures).
std::vector<QuickSearchScope> quickSearchSources(QuickSearchScope scope);

struct QuickSearchHit {
    enum class Source { note, image };
    Source source = Source::note;
    KnowledgeDraft note; // for a note hit
    LibraryEntry image;  // for a picture hit
    QString excerpt;
    qint64 score = 0;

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
    QHash<QUuid, LibraryEntry> entries;

    QuickSearchImageIndex() = default;
    // Skips deleted pictures and those moving into the vault; stops early
    // (keeping what it collected) when `cancelled` says so.
    explicit QuickSearchImageIndex(const LibraryEntries &entries, const CancellationCheck &cancelled = {});
    // The item a picture is searched as.
    static KnowledgeDraft item(const LibraryEntry &entry);
};

// Notes first, then pictures, of the scope; ordered with sortHits. Empty when cancelled.
std::vector<QuickSearchHit> quickSearchResults(const KnowledgeSearchIndex &notes, const QuickSearchImageIndex &images,
                                               const QString &query, QuickSearchScope scope,
                                               const CancellationCheck &cancelled = {});

} // namespace tessaron
