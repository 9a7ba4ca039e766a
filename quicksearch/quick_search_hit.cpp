#include "quicksearch/quick_search_hit.h"

#include "core/json_coding.h"

#include <algorithm>

namespace tessaron {

QString rawValue(QuickSearchScope scope) {
    switch (scope) {
    case QuickSearchScope::all:
        return QStringLiteral("all");
    case QuickSearchScope::notes:
        return QStringLiteral("notes");
    case QuickSearchScope::images:
        return QStringLiteral("images");
    }
    return {};
}

std::vector<QuickSearchScope> quickSearchSources(QuickSearchScope scope) {
    switch (scope) {
    case QuickSearchScope::all:
        return {QuickSearchScope::notes, QuickSearchScope::images};
    case QuickSearchScope::notes:
        return {QuickSearchScope::notes};
    case QuickSearchScope::images:
        return {QuickSearchScope::images};
    }
    return {};
}

QString QuickSearchHit::id() const {
    return isNote() ? QStringLiteral("note-") + canonicalString(note.id)
                    : QStringLiteral("image-") + canonicalString(image.id);
}

QString QuickSearchHit::title() const {
    return isNote() ? note.title : image.displayTitle();
}

double QuickSearchHit::date() const {
    return isNote() ? note.capturedAt : core::toReferenceSeconds(image.createdAt);
}

QString QuickSearchHit::text() const {
    return isNote() ? note.text : image.ocr;
}

void sortHits(std::vector<QuickSearchHit> &hits) {
    // The id is computed once per hit, not once per comparison.
    std::vector<std::pair<QString, size_t>> keys;
    keys.reserve(hits.size());
    for (size_t i = 0; i < hits.size(); ++i) keys.emplace_back(hits[i].id(), i);
    std::vector<double> dates(hits.size());
    for (size_t i = 0; i < hits.size(); ++i) dates[i] = hits[i].date();
    std::stable_sort(keys.begin(), keys.end(), [&](const auto &a, const auto &b) {
        const QuickSearchHit &x = hits[a.second], &y = hits[b.second];
        if (x.score != y.score) return x.score > y.score;
        if (dates[a.second] != dates[b.second]) return dates[a.second] > dates[b.second];
        return a.first < b.first;
    });
    std::vector<QuickSearchHit> sorted;
    sorted.reserve(hits.size());
    for (const auto &k : keys) sorted.push_back(std::move(hits[k.second]));
    hits = std::move(sorted);
}

KnowledgeDraft QuickSearchImageIndex::item(const LibraryEntry &entry) {
    KnowledgeDraft draft(entry.id, core::toReferenceSeconds(entry.createdAt), entry.displayTitle(), QString());
    draft.text = entry.ocr;
    draft.project = entry.tags.join(QLatin1Char(' '));
    return draft;
}

QuickSearchImageIndex::QuickSearchImageIndex(const LibraryEntries &list, const CancellationCheck &cancelled) {
    QList<KnowledgeDraft> items;
    items.reserve(qsizetype(list.size()));
    for (const LibraryEntry &entry : list) {
        if (cancelled && cancelled()) break;
        if (entry.deletedAt || entry.vaultTransferID) continue;
        items.append(item(entry));
        entries.insert(entry.id, entry);
    }
    index = KnowledgeSearchIndex(items, false);
}

std::vector<QuickSearchHit> quickSearchResults(const KnowledgeSearchIndex &notes, const QuickSearchImageIndex &images,
                                               const QString &query, QuickSearchScope scope,
                                               const CancellationCheck &cancelled) {
    std::vector<QuickSearchHit> hits;
    if (scope != QuickSearchScope::images) {
        for (const KnowledgeSearchIndex::Hit &found :
             notes.search(query, std::nullopt, QString(), KnowledgeSearchIndex::Kind::all,
                          KnowledgeSearchIndex::Order::relevance, cancelled)) {
            if (found.draft.noteReadError || found.draft.state == KnowledgeDraft::State::skipped) continue;
            QuickSearchHit hit;
            hit.source = QuickSearchHit::Source::note;
            hit.note = found.draft;
            hit.excerpt = found.excerpt;
            hit.score = found.score;
            hits.push_back(std::move(hit));
        }
    }
    if (scope != QuickSearchScope::notes) {
        for (const KnowledgeSearchIndex::Hit &found :
             images.index.search(query, std::nullopt, QString(), KnowledgeSearchIndex::Kind::all,
                                 KnowledgeSearchIndex::Order::relevance, cancelled)) {
            const auto entry = images.entries.constFind(found.draft.id);
            if (entry == images.entries.constEnd()) continue;
            QuickSearchHit hit;
            hit.source = QuickSearchHit::Source::image;
            hit.image = *entry;
            hit.excerpt = found.excerpt;
            hit.score = found.score;
            hits.push_back(std::move(hit));
        }
    }
    if (cancelled && cancelled()) return {};
    sortHits(hits);
    return hits;
}

} // namespace tessaron
