#include "library/page/library_browsing_session.h"

namespace tessaron {

LibraryBrowsingSession::LibraryBrowsingSession(const std::optional<QUuid> &selecting, QObject *parent)
    : QObject(parent) {
    select(selecting);
}

void LibraryBrowsingSession::setQuery(const QString &query) {
    if (query_ == query) return;
    query_ = query;
    emit criteriaChanged();
}

void LibraryBrowsingSession::setFavoritesOnly(bool on) {
    if (favoritesOnly_ == on) return;
    favoritesOnly_ = on;
    emit criteriaChanged();
}

void LibraryBrowsingSession::setFilter(LibraryFilter filter) {
    if (filter_ == filter) return;
    filter_ = filter;
    emit criteriaChanged();
}

void LibraryBrowsingSession::setOldest(bool oldest) {
    if (oldest_ == oldest) return;
    oldest_ = oldest;
    emit criteriaChanged();
}

void LibraryBrowsingSession::setSelection(const LibrarySelection &selection) {
    if (selection_ == selection) return;
    selection_ = selection;
    emit selectionChanged();
}

void LibraryBrowsingSession::select(const std::optional<QUuid> &id) {
    LibrarySelection next;
    if (id) next.ids.insert(*id);
    next.focus = id;
    next.anchor = id;
    setSelection(next);
}

void LibraryBrowsingSession::reveal(const QUuid &id) {
    setQuery(QString());
    setFavoritesOnly(false);
    setFilter(LibraryFilter::all);
    select(id);
}

void LibraryBrowsingSession::searchFor(const QString &text) {
    setQuery(text);
    setFavoritesOnly(false);
    setFilter(LibraryFilter::all);
    select(std::nullopt);
}

LibraryBrowsingSession *libraryBrowsingSession(LibraryBrowsingSession *reusing, const std::optional<QUuid> &selecting,
                                               QObject *parent) {
    if (reusing) return reusing;
    return new LibraryBrowsingSession(selecting, parent);
}

} // namespace tessaron
