#include "library/query/library_selection.h"

#include <algorithm>

namespace tessaron {

void LibrarySelection::click(const QUuid &id, const std::vector<QUuid> &order, bool toggle, bool extend) {
    const auto clicked = std::find(order.begin(), order.end(), id);
    if (clicked == order.end()) return;
    if (extend && anchor) {
        const auto anchored = std::find(order.begin(), order.end(), *anchor);
        if (anchored != order.end()) {
            const auto [from, to] = std::minmax(clicked, anchored);
            QSet<QUuid> range(from, to + 1);
            if (toggle)
                ids.unite(range);
            else
                ids = range;
            if (!toggle) picked.clear();
            // A range is picked from its anchor towards the click.
            const long a = long(anchored - order.begin()), c = long(clicked - order.begin());
            for (long i = a;; i += c >= a ? 1 : -1) {
                picked.push_back(order[size_t(i)]);
                if (i == c) break;
            }
            focus = id;
            return;
        }
    }
    if (toggle) {
        if (!ids.remove(id)) ids.insert(id);
        picked.erase(std::remove(picked.begin(), picked.end(), id), picked.end());
        if (ids.contains(id)) picked.push_back(id);
    } else {
        ids = {id};
        picked = {id};
    }
    anchor = id;
    focus = id;
}

void LibrarySelection::retain(const std::vector<QUuid> &visible) {
    const QSet<QUuid> shown(visible.begin(), visible.end());
    ids.intersect(shown);
    if (focus && !shown.contains(*focus)) {
        focus.reset();
        for (const QUuid &v : visible)
            if (ids.contains(v)) {
                focus = v;
                break;
            }
    }
    if (anchor && !shown.contains(*anchor)) anchor = focus;
}

std::optional<QUuid> LibrarySelection::moveTarget(int dx, int dy, const std::vector<std::vector<QUuid>> &sections,
                                                  int columns) const {
    std::vector<QUuid> all;
    for (const auto &section : sections) all.insert(all.end(), section.begin(), section.end());
    const auto at = focus ? std::find(all.begin(), all.end(), *focus) : all.end();
    if (at == all.end()) return all.empty() ? std::nullopt : std::optional<QUuid>(all.front());
    if (dx != 0) {
        const long index = std::clamp<long>(long(at - all.begin()) + dx, 0, long(all.size()) - 1);
        return all[size_t(index)];
    }
    const size_t perRow = size_t(std::max(1, columns));
    std::vector<std::vector<QUuid>> rows;
    for (const auto &section : sections)
        for (size_t i = 0; i < section.size(); i += perRow)
            rows.emplace_back(section.begin() + long(i), section.begin() + long(std::min(section.size(), i + perRow)));
    for (size_t r = 0; r < rows.size(); ++r) {
        const auto c = std::find(rows[r].begin(), rows[r].end(), *focus);
        if (c == rows[r].end()) continue;
        const long target = std::clamp<long>(long(r) + dy, 0, long(rows.size()) - 1);
        const auto &row = rows[size_t(target)];
        return row[std::min(size_t(c - rows[r].begin()), row.size() - 1)];
    }
    return std::nullopt;
}

LibraryEntries LibrarySelection::selectedEntries(const LibraryEntries &entries,
                                                 const std::optional<QUuid> &context) const {
    QSet<QUuid> acting = ids;
    if (context && !ids.contains(*context)) acting = {*context};
    LibraryEntries out;
    for (const LibraryEntry &e : entries)
        if (acting.contains(e.id)) out.push_back(e);
    return out;
}

LibraryEntries LibrarySelection::entriesInPickedOrder(const LibraryEntries &entries) const {
    LibraryEntries out;
    QSet<QUuid> placed;
    for (const QUuid &id : picked) {
        if (!ids.contains(id) || placed.contains(id)) continue;
        const auto it = std::find_if(entries.begin(), entries.end(), [&](const LibraryEntry &e) { return e.id == id; });
        if (it == entries.end()) continue;
        out.push_back(*it);
        placed.insert(id);
    }
    for (const LibraryEntry &e : entries)
        if (ids.contains(e.id) && !placed.contains(e.id)) out.push_back(e);
    return out;
}

} // namespace tessaron
