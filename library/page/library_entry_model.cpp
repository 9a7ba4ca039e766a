#include "library/page/library_entry_model.h"

#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"

#include <QThreadPool>

namespace tessaron {

LibraryEntryModel::LibraryEntryModel(QObject *parent) : QAbstractListModel(parent) {}

void LibraryEntryModel::setResult(LibraryQueryCache::Result result) {
    beginResetModel();
    // Thousands of entries take a while to free: the old result goes on a
    // worker thread.
    auto *old = new LibraryQueryCache::Result(std::move(result_));
    QThreadPool::globalInstance()->start([old] { delete old; });
    result_ = std::move(result);
    rows_.clear();
    headerRows_.clear();
    rowById_.clear();
    rows_.reserve(result_.entries.size() + result_.sections.size());
    rowById_.reserve(qsizetype(result_.entries.size()));
    // The sections partition the entries in display order.
    int next = 0;
    for (size_t s = 0; s < result_.sections.size(); ++s) {
        headerRows_.push_back(int(rows_.size()));
        rows_.push_back({RowKind::header, int(s), -1});
        for (size_t i = 0; i < result_.sections[s].count; ++i, ++next) {
            rowById_.insert(result_.entries[size_t(next)].id, int(rows_.size()));
            rows_.push_back({RowKind::entry, int(s), next});
        }
    }
    endResetModel();
}

int LibraryEntryModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant LibraryEntryModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const Row &r = rows_[size_t(index.row())];
    if (r.kind == RowKind::header)
        return role == Qt::DisplayRole || role == Qt::AccessibleTextRole
                   ? QVariant(dayTitle(result_.sections[size_t(r.section)].day))
                   : QVariant();
    const LibraryEntry &entry = result_.entries[size_t(r.entry)];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return entry.displayTitle();
    case Qt::ToolTipRole:
        return L10n::image(ImageUIKey::library_itemHint);
    case Qt::AccessibleDescriptionRole:
        return L10n::image(isSelected && isSelected(entry.id) ? ImageUIKey::selection_selected
                                                              : ImageUIKey::selection_notSelected);
    default:
        return {};
    }
}

const LibraryEntry *LibraryEntryModel::entryAt(int row) const {
    if (row < 0 || row >= int(rows_.size()) || rows_[size_t(row)].kind != RowKind::entry) return nullptr;
    return &result_.entries[size_t(rows_[size_t(row)].entry)];
}

const LibraryDaySection *LibraryEntryModel::sectionAt(int row) const {
    if (row < 0 || row >= int(rows_.size())) return nullptr;
    return &result_.sections[size_t(rows_[size_t(row)].section)];
}

QModelIndex LibraryEntryModel::indexOf(const QUuid &id) const {
    const int r = rowOf(id);
    return r < 0 ? QModelIndex() : index(r);
}

std::vector<QUuid> LibraryEntryModel::order() const {
    std::vector<QUuid> ids;
    ids.reserve(result_.entries.size());
    for (const LibraryEntry &e : result_.entries) ids.push_back(e.id);
    return ids;
}

std::vector<std::vector<QUuid>> LibraryEntryModel::sectionIds() const {
    std::vector<std::vector<QUuid>> out;
    out.reserve(result_.sections.size());
    for (const LibraryDaySection &section : result_.sections) {
        std::vector<QUuid> ids;
        ids.reserve(section.count);
        for (size_t i = section.first; i < section.first + section.count; ++i) ids.push_back(result_.entries[i].id);
        out.push_back(std::move(ids));
    }
    return out;
}

QString LibraryEntryModel::dayTitle(const QDate &day) {
    const QDate today = QDate::currentDate();
    if (day == today) return L10n::image(ImageUIKey::date_today);
    if (day == today.addDays(-1)) return L10n::image(ImageUIKey::date_yesterday);
    return L10n::interfaceFormatted(QDateTime(day, QTime(12, 0)), DateStyle::medium, DateStyle::none);
}

} // namespace tessaron
