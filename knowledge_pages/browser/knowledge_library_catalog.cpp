#include "knowledge_pages/browser/knowledge_library_catalog.h"

#include "core/hashing.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"

#include <QCollator>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>

namespace tessaron {

namespace {
constexpr ReferenceDate distantPast = -std::numeric_limits<double>::max();

QString upper(const QUuid &id) {
    return canonicalString(id);
}

ReferenceDate noteDate(const std::optional<KnowledgeDraft> &note) {
    if (!note) return distantPast;
    return note->noteModifiedAt.value_or(note->capturedAt);
}

ReferenceDate workDate(const std::optional<LibraryWork> &work) {
    return work ? work->latest().updatedAt : distantPast;
}
} // namespace

QString rawValue(KnowledgeLibraryFilter filter) {
    switch (filter) {
    case KnowledgeLibraryFilter::all:
        return QStringLiteral("全部");
    case KnowledgeLibraryFilter::drafts:
        return QStringLiteral("草稿");
    case KnowledgeLibraryFilter::archived:
        return QStringLiteral("已入库");
    }
    return {};
}

QString KnowledgeLibraryItem::title() const {
    if (draftMatch) return work ? work->latest().title : QString();
    if (note) return note->title;
    if (work) return work->latest().title;
    return {};
}

ReferenceDate KnowledgeLibraryItem::date() const {
    return std::max(workDate(work), noteDate(note));
}

bool KnowledgeLibraryItem::isArchived() const {
    if (note) return true;
    return work && work->latest().publication.has_value();
}

bool KnowledgeLibraryItem::isDiverged() const {
    if (!work || !note) return false;
    const LibraryDraftVersion &latest = work->latest();
    if (latest.publication) return !note->noteFingerprint || *note->noteFingerprint != latest.publication->fingerprint;
    if (!note->notePath) return false;
    for (const LibraryDraftVersion &v : work->versions) {
        const QString suffix = QStringLiteral("/摘录-") + upper(v.id) + QStringLiteral("/笔记.md");
        if (!note->notePath->endsWith(suffix)) continue;
        const QString expected = core::sha256Hex(v.publishedMarkdown.toUtf8());
        return !note->noteFingerprint || *note->noteFingerprint != expected;
    }
    return false;
}

QString KnowledgeLibraryItem::statusLabel() const {
    if (isDiverged()) return L10n::shell(ShellUIKey::library_diverged);
    if (work && work->latest().publication) {
        const LibraryDraftVersion &latest = work->latest();
        const QString now = core::sha256Hex(latest.publishedMarkdown.toUtf8());
        if (latest.publication->fingerprint != now) return L10n::shell(ShellUIKey::library_pendingDraft);
    }
    if (isArchived()) return L10n::shell(ShellUIKey::shared_ai_attachment_archived);
    return L10n::shell(ShellUIKey::shared_image_watermark_draftText);
}

bool recencyOrder(const KnowledgeLibraryItem &a, const KnowledgeLibraryItem &b) {
    const ReferenceDate da = a.date(), db = b.date();
    if (da == db) return a.id < b.id;
    return da > db;
}

bool resultOrder(const KnowledgeLibraryItem &a, const KnowledgeLibraryItem &b, bool ranked, bool newestFirst) {
    if (ranked && a.score != b.score) return a.score > b.score;
    if (!newestFirst) {
        // Like a file browser: case-insensitive, numbers by value, in the current locale.
        static thread_local QCollator collator = [] {
            // The POSIX locale has no collation rules of its own: English ones stand in.
            QLocale locale;
            if (locale.language() == QLocale::C) locale = QLocale(QLocale::English);
            QCollator c(locale);
            c.setNumericMode(true);
            c.setCaseSensitivity(Qt::CaseInsensitive);
            return c;
        }();
        const int c = collator.compare(a.title(), b.title());
        if (c != 0) return c < 0;
    }
    return recencyOrder(a, b);
}

QList<LibraryWork> groupedWorks(const QList<LibraryDraftVersion> &drafts) {
    QList<LibraryWork> works;
    QHash<QUuid, int> at;
    for (const LibraryDraftVersion &d : drafts) {
        const QUuid key = d.workID.value_or(d.id);
        auto it = at.find(key);
        if (it == at.end()) {
            at.insert(key, int(works.size()));
            works.append(LibraryWork{key, {d}});
        } else {
            works[*it].versions.append(d);
        }
    }
    return works;
}

QList<KnowledgeLibraryItem> KnowledgeLibraryCatalog::makeArticles(const QList<LibraryWork> &works,
                                                                  const QList<KnowledgeDraft> &notes) {
    QList<const KnowledgeDraft *> archived;
    for (const KnowledgeDraft &d : notes)
        if (d.state == KnowledgeDraft::State::archived) archived << &d;
    QHash<QString, const KnowledgeDraft *> byPath;
    QHash<QUuid, const KnowledgeDraft *> byExcerpt;
    for (const KnowledgeDraft *d : archived) {
        if (!d->notePath) continue;
        if (!byPath.contains(*d->notePath)) byPath.insert(*d->notePath, d);
        const QFileInfo file(*d->notePath);
        if (file.fileName() != QStringLiteral("笔记.md")) continue;
        const QString folder = QFileInfo(file.path()).fileName();
        if (!folder.startsWith(QStringLiteral("摘录-"))) continue;
        if (const auto id = parseCanonicalUuid(folder.mid(3))) byExcerpt.insert(*id, d);
    }
    QList<KnowledgeLibraryItem> out;
    QSet<QUuid> linked;
    for (const LibraryWork &work : works) {
        const KnowledgeDraft *note = nullptr;
        if (const auto &publication = work.latest().publication) {
            note = byPath.value(publication->notePath, nullptr);
        } else {
            for (auto v = work.versions.crbegin(); v != work.versions.crend() && !note; ++v)
                note = byExcerpt.value(v->id, nullptr);
        }
        KnowledgeLibraryItem item;
        item.id = QStringLiteral("work:") + upper(work.id);
        item.work = work;
        if (note) {
            linked.insert(note->id);
            item.note = *note;
        }
        out << item;
    }
    for (const KnowledgeDraft *d : archived) {
        if (linked.contains(d->id)) continue;
        KnowledgeLibraryItem item;
        item.id = QStringLiteral("note:") + upper(d->id);
        item.note = *d;
        out << item;
    }
    std::stable_sort(out.begin(), out.end(), recencyOrder);
    return out;
}

KnowledgeLibraryCatalog::KnowledgeLibraryCatalog(const QList<LibraryWork> &works, const QList<KnowledgeDraft> &notes)
    : articles(KnowledgeLibraryCatalog::makeArticles(works, notes)) {
    QList<KnowledgeDraft> substitutes;
    for (const LibraryWork &work : works) {
        KnowledgeDraft d(work.id, work.latest().updatedAt, work.latest().title, QString());
        d.text = work.latest().body;
        substitutes << d;
    }
    draftIndex = KnowledgeSearchIndex(substitutes, false);
}

QList<KnowledgeLibraryItem> rankArticles(const QString &query, const QString &project, KnowledgeLibraryFilter filter,
                                         bool newestFirst, const KnowledgeSearchIndex &index,
                                         const KnowledgeLibraryCatalog &catalog, const std::atomic_bool *cancelled) {
    const bool ranked = !query.isEmpty();
    const CancellationCheck check = [cancelled] { return cancelled && cancelled->load(); };
    // Hits are looked up by pointer into their lists, not copied.
    QList<KnowledgeSearchIndex::Hit> notes, drafts;
    QHash<QUuid, const KnowledgeSearchIndex::Hit *> noteHits, draftHits;
    if (ranked) {
        // Up to every note may match, but only the rows on screen show their
        // excerpt: those are made when a row is shown (`noteExcerpt`).
        notes = index.search(query, KnowledgeDraft::State::archived, project, KnowledgeSearchIndex::Kind::all,
                             KnowledgeSearchIndex::Order::relevance, check, false);
        noteHits.reserve(notes.size());
        for (const auto &hit : notes) noteHits.insert(hit.id(), &hit);
        if (project.isEmpty()) {
            drafts = catalog.draftIndex.search(query, std::nullopt, QString(), KnowledgeSearchIndex::Kind::all,
                                               KnowledgeSearchIndex::Order::relevance, check);
            for (const auto &hit : drafts) draftHits.insert(hit.id(), &hit);
        }
    }
    // Articles are ordered as small records and copied once, in order: the
    // items are large, and moving thousands of them cost more than the search.
    struct Match {
        qsizetype article;
        qint64 score = 0;
        bool draftMatch = false;
        const KnowledgeSearchIndex::Hit *hit = nullptr;
    };
    std::vector<Match> matches;
    matches.reserve(size_t(ranked ? noteHits.size() + draftHits.size() : catalog.articles.size()));
    for (qsizetype i = 0; i < catalog.articles.size(); ++i) {
        if (check()) return {};
        const KnowledgeLibraryItem &article = catalog.articles[i];
        if (filter == KnowledgeLibraryFilter::drafts && article.isArchived()) continue;
        if (filter == KnowledgeLibraryFilter::archived && !article.isArchived()) continue;
        if (!project.isEmpty() && !(article.note && article.note->project == project)) continue;
        if (!ranked) {
            matches.push_back({i});
            continue;
        }
        const KnowledgeSearchIndex::Hit *note = article.note ? noteHits.value(article.note->id) : nullptr;
        const KnowledgeSearchIndex::Hit *draft = article.work ? draftHits.value(article.work->id) : nullptr;
        const qint64 noteScore = note ? note->score : -1;
        const qint64 draftScore = draft ? draft->score : -1;
        if (noteScore < 0 && draftScore < 0) continue;
        // A tie goes to the note.
        const bool draftMatch = noteScore < draftScore;
        const KnowledgeSearchIndex::Hit *hit = draftMatch ? draft : note;
        matches.push_back({i, hit->score, draftMatch, hit});
    }
    std::stable_sort(matches.begin(), matches.end(), [&](const Match &a, const Match &b) {
        if (ranked && a.score != b.score) return a.score > b.score;
        return resultOrder(catalog.articles[a.article], catalog.articles[b.article], false, newestFirst);
    });
    QList<KnowledgeLibraryItem> out;
    out.reserve(qsizetype(matches.size()));
    for (const Match &m : matches) {
        out.append(catalog.articles[m.article]);
        if (!m.hit) continue;
        KnowledgeLibraryItem &item = out.last();
        item.draftMatch = m.draftMatch;
        item.excerpt = m.hit->excerpt;
        item.score = m.hit->score;
    }
    return out;
}

QString noteExcerpt(const KnowledgeLibraryItem &item, const QString &query) {
    if (!item.note) return {};
    return knowledgeExcerpt(*item.note, KnowledgeSearchIndex::highlightedTerms(query));
}

} // namespace tessaron
