#include "studio/documents/content_work.h"

#include "core/json_coding.h"

#include <QHash>

#include <algorithm>
#include <optional>

namespace tessaron {

QList<ContentWork> ContentWork::grouped(const QList<ContentDraft> &drafts, const QString &query) {
    const QString needle = query.trimmed();
    QList<ContentWork> works;
    QHash<QUuid, qsizetype> index;
    for (const ContentDraft &draft : drafts) {
        const QUuid key = draft.resolvedWorkID();
        const auto found = index.constFind(key);
        if (found == index.constEnd()) {
            index.insert(key, works.size());
            works.append({key, {draft}});
        } else {
            works[*found].versions.append(draft);
        }
    }
    QList<ContentWork> kept;
    for (ContentWork &work : works) {
        // Versions made within one tick of the clock tie on their time; the
        // one a version continues comes before it, however their ids sort.
        QHash<QUuid, std::optional<QUuid>> parents;
        for (const ContentDraft &d : work.versions) parents.insert(d.id, d.parentDraftID);
        QHash<QUuid, qsizetype> depths;
        for (const ContentDraft &d : work.versions) {
            qsizetype depth = 0;
            // Bounded by the versions' count: a cycle in damaged files ends there.
            for (std::optional<QUuid> at = d.parentDraftID; at && depth < work.versions.size() && parents.contains(*at);
                 at = parents.value(*at))
                ++depth;
            depths.insert(d.id, depth);
        }
        std::stable_sort(work.versions.begin(), work.versions.end(), [&](const ContentDraft &a, const ContentDraft &b) {
            if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
            if (depths.value(a.id) != depths.value(b.id)) return depths.value(a.id) < depths.value(b.id);
            return core::uuidString(a.id) < core::uuidString(b.id);
        });
        if (!needle.isEmpty()) {
            const bool matches = std::any_of(work.versions.cbegin(), work.versions.cend(), [&](const ContentDraft &d) {
                return (d.title + u' ' + d.body).contains(needle, Qt::CaseInsensitive);
            });
            if (!matches) continue;
        }
        kept.append(std::move(work));
    }
    auto date = [](const ContentWork &w) {
        double latest = w.versions.first().updatedAt;
        for (const ContentDraft &d : w.versions) latest = std::max(latest, d.updatedAt);
        return latest;
    };
    std::sort(kept.begin(), kept.end(), [&](const ContentWork &a, const ContentWork &b) {
        const double da = date(a), db = date(b);
        if (da != db) return da > db;
        return core::uuidString(a.id) < core::uuidString(b.id);
    });
    return kept;
}

} // namespace tessaron
