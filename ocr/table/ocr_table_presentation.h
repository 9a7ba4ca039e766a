#pragma once

#include <QList>
#include <QStringList>

namespace tessaron {

// Column widths and number alignment of a recognised table in the editor.
struct OCRTablePresentation {
    struct Column {
        double width = 0; // points
        bool numeric = false;
        bool operator==(const Column &) const = default;
    };

    // The first row is the header and is never tested for numbers.
    static QList<Column> columns(const QList<QStringList> &rows, double availableWidth);
    static Column column(qsizetype index, const QList<QStringList> &rows, double preferredEm);
};

} // namespace tessaron
