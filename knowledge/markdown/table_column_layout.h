#pragma once

#include <QList>
#include <QStringList>

namespace tessaron {

// Column widths of a table in em, estimated from the cell texts alone: ASCII
// is narrow, every other character a full em.
struct TableColumnLayout {
    bool compact = true;
    double minimumEm = 3;
    double preferredEm = 3;

    bool operator==(const TableColumnLayout &) const = default;

    static QList<TableColumnLayout> columns(const QList<QStringList> &rows);
    // The estimated width of one Markdown cell.
    static double cellWidth(const QString &cell);
};

} // namespace tessaron
