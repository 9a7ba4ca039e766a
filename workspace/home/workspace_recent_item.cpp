#include "workspace/home/workspace_recent_item.h"
#include "core/json_coding.h"

#include "knowledge/store/workspace_snapshot.h"

#include <QDir>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace tessaron {

namespace {
QString pictureID(const QUuid &id) {
    return QStringLiteral("picture:") + canonicalString(id);
}
QString noteID(const QUuid &id) {
    return QStringLiteral("note:") + canonicalString(id);
}
QString cardID(const QUuid &id) {
    return QStringLiteral("card:") + canonicalString(id);
}

ReferenceDate noteDate(const KnowledgeDraft &draft) {
    return draft.noteModifiedAt.value_or(draft.capturedAt);
}

QString noteSearchText(const KnowledgeDraft &draft) {
    return draft.title + QLatin1Char(' ') + (draft.noteReadError ? QString() : draft.text) + QLatin1Char(' ') +
           draft.project;
}

QString standardizedPath(const QString &path) {
    return QDir::cleanPath(path);
}

// Lower-cased, accents removed: what a localized standard comparison ignores.
QString folded(const QString &text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing) continue;
        out.append(c);
    }
    return out.toCaseFolded();
}
} // namespace

QString rawValue(WorkspaceRecentItem::Kind kind) {
    switch (kind) {
    case WorkspaceRecentItem::Kind::all:
        return QStringLiteral("all");
    case WorkspaceRecentItem::Kind::picture:
        return QStringLiteral("picture");
    case WorkspaceRecentItem::Kind::note:
        return QStringLiteral("note");
    case WorkspaceRecentItem::Kind::card:
        return QStringLiteral("card");
    }
    return {};
}

QStringList searchTokens(const QString &query) {
    QStringList tokens;
    QString current;
    for (const QChar c : query) {
        if (c.isSpace()) {
            if (!current.isEmpty()) tokens.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty()) tokens.append(current);
    return tokens;
}

bool containsAllTokens(const QString &text, const QStringList &tokens) {
    if (tokens.isEmpty()) return true;
    const QString haystack = folded(text);
    for (const QString &token : tokens)
        if (!haystack.contains(folded(token))) return false;
    return true;
}

WorkspaceRecentItem::WorkspaceRecentItem(const HomePicture &picture, const QHash<QUuid, KnowledgeDraft> &draftsByID)
    : id(pictureID(picture.entry.id)), kind(Kind::picture), title(picture.entry.displayTitle()) {
    std::optional<KnowledgeDraft> draft;
    if (picture.entry.knowledgeID) {
        auto it = draftsByID.constFind(*picture.entry.knowledgeID);
        if (it != draftsByID.constEnd()) draft = *it;
    }
    const ReferenceDate created = core::toReferenceSeconds(picture.entry.createdAt);
    date = draft ? std::max(created, noteDate(*draft)) : created;
    searchText = title + QLatin1Char(' ') + picture.entry.ocr + QLatin1Char(' ') +
                 picture.entry.tags.join(QLatin1Char(' ')) + QLatin1Char(' ') +
                 (draft ? noteSearchText(*draft) : QString());
    content = PictureContent{picture, std::move(draft)};
}

WorkspaceRecentItem::WorkspaceRecentItem(const KnowledgeDraft &note)
    : id(noteID(note.id)), kind(Kind::note), title(note.title), date(noteDate(note)), searchText(noteSearchText(note)),
      content(note) {}

WorkspaceRecentItem::WorkspaceRecentItem(const HomeCard &card)
    : id(cardID(card.id)), kind(Kind::card), title(card.title), date(card.date), searchText(card.title), content(card) {
}

const KnowledgeDraft *WorkspaceRecentItem::linkedDraft() const {
    if (auto *picture = std::get_if<PictureContent>(&content)) return picture->draft ? &*picture->draft : nullptr;
    return std::get_if<KnowledgeDraft>(&content);
}

bool WorkspaceRecentItem::isMoreRecent(const KnowledgeDraft &a, const KnowledgeDraft &b) {
    const ReferenceDate da = noteDate(a), db = noteDate(b);
    if (da != db) return da > db;
    return canonicalString(a.id) < canonicalString(b.id);
}

bool WorkspaceRecentItem::recencyOrder(const WorkspaceRecentItem &a, const WorkspaceRecentItem &b) {
    if (a.date != b.date) return a.date > b.date;
    return a.id < b.id;
}

QSet<QUuid> WorkspaceRecentItem::hiddenNoteIDs(const WorkspaceSnapshot &snapshot) {
    QSet<QString> hiddenPaths;
    if (snapshot.hiddenNotePaths)
        for (const QString &path : *snapshot.hiddenNotePaths) hiddenPaths.insert(standardizedPath(path));
    QSet<QUuid> hidden;
    for (const KnowledgeDraft &draft : snapshot.drafts) {
        if (draft.state == KnowledgeDraft::State::skipped)
            hidden.insert(draft.id);
        else if (draft.notePath && !hiddenPaths.isEmpty() && hiddenPaths.contains(standardizedPath(*draft.notePath)))
            hidden.insert(draft.id);
    }
    if (snapshot.deletedCaptures)
        for (const DeletedCapture &deleted : *snapshot.deletedCaptures) hidden.insert(deleted.draft.id);
    return hidden;
}

std::vector<WorkspaceRecentItem> WorkspaceRecentItem::recentItems(const WorkspaceSnapshot &snapshot,
                                                                  const std::vector<HomePicture> &pictures,
                                                                  const std::vector<HomeCard> &cards,
                                                                  const QSet<QUuid> &blockedNoteIDs, int limit) {
    QSet<QUuid> blocked = hiddenNoteIDs(snapshot);
    blocked.unite(blockedNoteIDs);

    std::vector<const KnowledgeDraft *> drafts;
    QHash<QUuid, KnowledgeDraft> draftsByID;
    for (const KnowledgeDraft &draft : snapshot.drafts) {
        if (blocked.contains(draft.id)) continue;
        drafts.push_back(&draft);
        if (!draftsByID.contains(draft.id)) draftsByID.insert(draft.id, draft);
    }

    std::vector<const HomePicture *> candidates;
    for (const HomePicture &picture : pictures) {
        const LibraryEntry &entry = picture.entry;
        if (entry.deletedAt || entry.vaultTransferID) continue;
        if (entry.knowledgeID && blocked.contains(*entry.knowledgeID)) continue;
        candidates.push_back(&picture);
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const HomePicture *a, const HomePicture *b) {
        if (a->entry.createdAt != b->entry.createdAt) return a->entry.createdAt > b->entry.createdAt;
        return canonicalString(a->entry.id) < canonicalString(b->entry.id);
    });
    const size_t keep = limit > 0 ? std::min(candidates.size(), size_t(limit)) : 0;
    candidates.resize(keep);

    std::vector<WorkspaceRecentItem> rows;
    QSet<QUuid> linked;
    for (const HomePicture *picture : candidates) {
        if (picture->entry.knowledgeID) linked.insert(*picture->entry.knowledgeID);
        rows.emplace_back(*picture, draftsByID);
    }

    std::vector<const KnowledgeDraft *> notes;
    for (const KnowledgeDraft *draft : drafts)
        if (!linked.contains(draft->id)) notes.push_back(draft);
    std::stable_sort(notes.begin(), notes.end(),
                     [](const KnowledgeDraft *a, const KnowledgeDraft *b) { return isMoreRecent(*a, *b); });
    const size_t noteCount = limit > 0 ? std::min(notes.size(), size_t(limit)) : 0;
    for (size_t i = 0; i < noteCount; ++i) rows.emplace_back(*notes[i]);

    for (const HomeCard &card : cards) rows.emplace_back(card);
    std::stable_sort(rows.begin(), rows.end(), recencyOrder);
    return rows;
}

std::vector<WorkspaceRecentItem> WorkspaceRecentItem::filter(const std::vector<WorkspaceRecentItem> &items,
                                                             const QString &query, Kind kind) {
    const QStringList tokens = searchTokens(query);
    std::vector<WorkspaceRecentItem> notes;
    const std::vector<WorkspaceRecentItem> *source = &items;
    if (kind == Kind::note) {
        QSet<QString> seen;
        for (const WorkspaceRecentItem &item : items) {
            if (item.kind == Kind::card) continue;
            const KnowledgeDraft *draft = item.linkedDraft();
            if (!draft) continue;
            WorkspaceRecentItem row(*draft);
            if (seen.contains(row.id)) continue;
            seen.insert(row.id);
            notes.push_back(std::move(row));
        }
        std::stable_sort(notes.begin(), notes.end(), recencyOrder);
        source = &notes;
    }
    std::vector<WorkspaceRecentItem> result;
    for (const WorkspaceRecentItem &item : *source) {
        if (kind != Kind::all && item.kind != kind) continue;
        if (containsAllTokens(item.searchText, tokens)) result.push_back(item);
    }
    return result;
}

} // namespace tessaron
