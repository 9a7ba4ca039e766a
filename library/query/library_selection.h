#pragma once

#include "library/store/library_entry.h"

#include <QSet>
#include <QUuid>

#include <optional>
#include <vector>

namespace tessaron {

// The library window's selection: the selected ids, the current entry and
// the fixed end of a range.
struct LibrarySelection {
    QSet<QUuid> ids;
    std::optional<QUuid> focus;
    std::optional<QUuid> anchor;
    // The ids in the order the clicks picked them; may hold ids no longer
    // selected, and lacks those selected by other means (select all).
    std::vector<QUuid> picked;

    // Which entries are selected, not how they came to be.
    friend bool operator==(const LibrarySelection &a, const LibrarySelection &b) {
        return a.ids == b.ids && a.focus == b.focus && a.anchor == b.anchor;
    }

    // `toggle` for a Ctrl-click, `extend` for a Shift-click.
    void click(const QUuid &id, const std::vector<QUuid> &order, bool toggle, bool extend);
    void retain(const std::vector<QUuid> &visible);
    std::optional<QUuid> moveTarget(int dx, int dy, const std::vector<std::vector<QUuid>> &sections, int columns) const;
    LibraryEntries selectedEntries(const LibraryEntries &entries, const std::optional<QUuid> &context) const;
    // The selected entries in the order they were picked; those selected
    // otherwise follow in display order.
    LibraryEntries entriesInPickedOrder(const LibraryEntries &entries) const;
};

} // namespace tessaron
