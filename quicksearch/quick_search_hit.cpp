#include "quicksearch/quick_search_hit.h"

#include "core/json_coding.h"

#include <algorithm>
#include <cstring>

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

const KnowledgeDraft &QuickSearchHit::note() const {
    static const KnowledgeDraft none;
    return noteItem ? *noteItem : none;
}

const LibraryEntry &QuickSearchHit::image() const {
    static const LibraryEntry none;
    return imageItem ? *imageItem : none;
}

void QuickSearchHit::setNote(KnowledgeDraft draft) {
    source = Source::note;
    noteItem = std::make_shared<const KnowledgeDraft>(std::move(draft));
}

void QuickSearchHit::setImage(LibraryEntry entry) {
    source = Source::image;
    imageItem = std::make_shared<const LibraryEntry>(std::move(entry));
}

QString QuickSearchHit::id() const {
    return isNote() ? QStringLiteral("note-") + canonicalString(note().id)
                    : QStringLiteral("image-") + canonicalString(image().id);
}

QString QuickSearchHit::title() const {
    return isNote() ? note().title : image().displayTitle();
}

double QuickSearchHit::date() const {
    return isNote() ? note().capturedAt : core::toReferenceSeconds(image().createdAt);
}

QString QuickSearchHit::text() const {
    return isNote() ? note().text : image().ocr;
}

namespace {
// The order of two UUIDs' upper-case texts, without making the texts: the
// fixed-width hexadecimal fields compare as their numbers.
bool textBefore(const QUuid &a, const QUuid &b) {
    if (a.data1 != b.data1) return a.data1 < b.data1;
    if (a.data2 != b.data2) return a.data2 < b.data2;
    if (a.data3 != b.data3) return a.data3 < b.data3;
    return std::memcmp(a.data4, b.data4, sizeof a.data4) < 0;
}
} // namespace

void sortHits(std::vector<QuickSearchHit> &hits) {
    // What the order reads, gathered once per hit rather than once per comparison.
    struct Key {
        qint64 score;
        double date;
        bool note;
        QUuid id;
        size_t position;
    };
    std::vector<Key> keys;
    keys.reserve(hits.size());
    for (size_t i = 0; i < hits.size(); ++i)
        keys.push_back({hits[i].score, hits[i].date(), hits[i].isNote(),
                        hits[i].isNote() ? hits[i].note().id : hits[i].image().id, i});
    std::stable_sort(keys.begin(), keys.end(), [](const Key &x, const Key &y) {
        if (x.score != y.score) return x.score > y.score;
        if (x.date != y.date) return x.date > y.date;
        // "image-" before "note-", then the UUID text.
        if (x.note != y.note) return !x.note;
        return textBefore(x.id, y.id);
    });
    std::vector<QuickSearchHit> sorted;
    sorted.reserve(hits.size());
    for (const Key &k : keys) sorted.push_back(std::move(hits[k.position]));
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
        entries.insert(entry.id, std::make_shared<const LibraryEntry>(entry));
    }
    index = KnowledgeSearchIndex(items, false);
}

QuickSearchImageIndex::QuickSearchImageIndex(const LibraryEntries &list, const QuickSearchImageIndex &previous) {
    QList<KnowledgeDraft> items;
    items.reserve(qsizetype(list.size()));
    for (const LibraryEntry &entry : list) {
        if (entry.deletedAt || entry.vaultTransferID) continue;
        items.append(item(entry));
        // An unchanged picture keeps its shared entry.
        const auto known = previous.entries.constFind(entry.id);
        entries.insert(entry.id, known != previous.entries.constEnd() && **known == entry
                                     ? *known
                                     : std::make_shared<const LibraryEntry>(entry));
    }
    index = KnowledgeSearchIndex(items, false, previous.index);
}

namespace {
QString excerptOf(const QuickSearchHit &hit, const QStringList &terms) {
    return knowledgeExcerpt(hit.isNote() ? hit.note() : QuickSearchImageIndex::item(hit.image()), terms);
}
} // namespace

void fillExcerpts(std::vector<QuickSearchHit> &hits, qsizetype from, qsizetype to, const QString &query) {
    const QStringList terms = KnowledgeSearchIndex::highlightedTerms(query);
    to = std::min(to, qsizetype(hits.size()));
    for (qsizetype i = std::max<qsizetype>(0, from); i < to; ++i) {
        QuickSearchHit &hit = hits[size_t(i)];
        if (hit.excerptMade) continue;
        hit.excerpt = excerptOf(hit, terms);
        hit.excerptMade = true;
    }
}

std::vector<QuickSearchHit> quickSearchResults(const KnowledgeSearchIndex &notes, const QuickSearchImageIndex &images,
                                               const QString &query, QuickSearchScope scope,
                                               const CancellationCheck &cancelled, qsizetype excerpts) {
    std::vector<QuickSearchHit> hits;
    // Excerpts are made after ordering, for the hits that will be shown.
    if (scope != QuickSearchScope::images) {
        const std::vector<KnowledgeSearchIndex::Ranked> found = notes.rank(query, cancelled);
        hits.reserve(found.size());
        for (const KnowledgeSearchIndex::Ranked &ranked : found) {
            const KnowledgeDraft &draft = *ranked.draft;
            if (draft.noteReadError || draft.state == KnowledgeDraft::State::skipped) continue;
            QuickSearchHit hit;
            hit.source = QuickSearchHit::Source::note;
            hit.noteItem = ranked.draft;
            hit.score = ranked.score;
            hit.excerptMade = false;
            hits.push_back(std::move(hit));
        }
    }
    if (scope != QuickSearchScope::notes) {
        const std::vector<KnowledgeSearchIndex::Ranked> found = images.index.rank(query, cancelled);
        hits.reserve(hits.size() + found.size());
        for (const KnowledgeSearchIndex::Ranked &ranked : found) {
            const auto entry = images.entries.constFind(ranked.draft->id);
            if (entry == images.entries.constEnd()) continue;
            QuickSearchHit hit;
            hit.source = QuickSearchHit::Source::image;
            hit.imageItem = *entry;
            hit.score = ranked.score;
            hit.excerptMade = false;
            hits.push_back(std::move(hit));
        }
    }
    if (cancelled && cancelled()) return {};
    sortHits(hits);
    fillExcerpts(hits, 0, std::min(excerpts, qsizetype(hits.size())), query);
    return hits;
}

} // namespace tessaron
