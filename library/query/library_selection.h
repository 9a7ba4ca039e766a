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

    friend bool operator==(const LibrarySelection &, const LibrarySelection &) = default;

    // `toggle` for a Ctrl-click, `extend` for a Shift-click.
    void click(const QUuid &id, const std::vector<QUuid> &order, bool toggle, bool extend);
    void retain(const std::vector<QUuid> &visible);
    std::optional<QUuid> moveTarget(int dx, int dy, const std::vector<std::vector<QUuid>> &sections, int columns) const;
    LibraryEntries selectedEntries(const LibraryEntries &entries, const std::optional<QUuid> &context) const;
};

} // namespace tessaron
