#pragma once

#include "library/query/library_query.h"
#include "library/query/library_selection.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace tessaron {

// The browsing state of one library page: search text, favourites switch,
// filter, order and selection. The workspace keeps one per window so that the
// state survives switching pages. Main thread only.
class LibraryBrowsingSession : public QObject {
    Q_OBJECT
  public:
    explicit LibraryBrowsingSession(const std::optional<QUuid> &selecting = std::nullopt, QObject *parent = nullptr);

    const QString &query() const { return query_; }
    bool favoritesOnly() const { return favoritesOnly_; }
    LibraryFilter filter() const { return filter_; }
    bool oldest() const { return oldest_; }
    const LibrarySelection &selection() const { return selection_; }

    void setQuery(const QString &query);
    void setFavoritesOnly(bool on);
    void setFilter(LibraryFilter filter);
    void setOldest(bool oldest);
    void setSelection(const LibrarySelection &selection);

    // Exactly this id selected, focused and anchored; none empties the selection.
    void select(const std::optional<QUuid> &id);

    // What the workspace does to show one image: clears the search so that it
    // is not hidden, then selects it.
    void reveal(const QUuid &id);
    // What the workspace does to search the library for a text.
    void searchFor(const QString &text);

  signals:
    void criteriaChanged();
    void selectionChanged();

  private:
    QString query_;
    bool favoritesOnly_ = false;
    LibraryFilter filter_ = LibraryFilter::all;
    bool oldest_ = false;
    LibrarySelection selection_;
};

// The given session, or a new one selecting `selecting` (owned by `parent`).
LibraryBrowsingSession *libraryBrowsingSession(LibraryBrowsingSession *reusing, const std::optional<QUuid> &selecting,
                                               QObject *parent = nullptr);

} // namespace tessaron
