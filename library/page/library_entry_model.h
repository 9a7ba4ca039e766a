#pragma once

#include "library/query/library_query.h"

#include <QAbstractListModel>
#include <QHash>
#include <QUuid>

#include <functional>
#include <vector>

namespace tessaron {

// The rows of the library page: one header row per day followed by that
// day's entries, flat, so that one virtualised list view shows them all.
class LibraryEntryModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum class RowKind { header, entry };
    struct Row {
        RowKind kind;
        int section;
        int entry; // index into result().entries; -1 for a header
    };

    explicit LibraryEntryModel(QObject *parent = nullptr);

    // Whether an entry is selected, for its accessible description.
    std::function<bool(const QUuid &)> isSelected;

    void setResult(LibraryQueryCache::Result result);
    const LibraryQueryCache::Result &result() const { return result_; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const Row &row(int r) const { return rows_[size_t(r)]; }
    const LibraryEntry *entryAt(int row) const;
    const LibraryDaySection *sectionAt(int row) const;
    int rowOf(const QUuid &id) const { return rowById_.value(id, -1); }
    int headerRow(int section) const { return headerRows_[size_t(section)]; }
    QModelIndex indexOf(const QUuid &id) const;

    std::vector<QUuid> order() const;
    std::vector<std::vector<QUuid>> sectionIds() const;

    // "Today", "Yesterday" or the abbreviated date.
    static QString dayTitle(const QDate &day);

  private:
    LibraryQueryCache::Result result_;
    std::vector<Row> rows_;
    std::vector<int> headerRows_;
    QHash<QUuid, int> rowById_;
};

} // namespace tessaron
