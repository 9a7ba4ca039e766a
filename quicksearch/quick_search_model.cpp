#include "quicksearch/quick_search_model.h"

#include "core/continuation.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"

#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

namespace tessaron {

namespace {
std::shared_ptr<const KnowledgeSearchIndex> emptyNotes() {
    static const auto empty = std::make_shared<const KnowledgeSearchIndex>(QList<KnowledgeDraft>{}, true);
    return empty;
}
std::shared_ptr<const QuickSearchImageIndex> noPictures() {
    static const auto none = std::make_shared<const QuickSearchImageIndex>();
    return none;
}
QString sourceLabel(QuickSearchScope source) {
    return source == QuickSearchScope::notes ? L10n::settings(SettingsUIKey::polish_notes)
                                             : L10n::settings(SettingsUIKey::polish_images);
}
} // namespace

QuickSearchModel::QuickSearchModel(NotesLoader loadNotes, ImagesLoader loadImages, QObject *parent,
                                   std::shared_ptr<QuickSearchImageCache> images)
    : QObject(parent), index_(emptyNotes()), images_(noPictures()), loadNotes_(std::move(loadNotes)),
      loadImages_(std::move(loadImages)), imageCache_(std::move(images)) {
    if (!loadNotes_) loadNotes_ = [] { return QtFuture::makeReadyFuture(NotesLoad{}); };
    if (!loadImages_) loadImages_ = [] { return LibraryEntries{}; };
    if (!imageCache_) imageCache_ = std::make_shared<QuickSearchImageCache>(loadImages_);
    actions = defaultQuickSearchActions();
    folder_ = new NoteFolderSearch(this);
    connect(folder_, &NoteFolderSearch::changed, this, &QuickSearchModel::takeFolderHits);
    debounce_.setSingleShot(true);
    debounce_.setTimerType(Qt::PreciseTimer);
    connect(&debounce_, &QTimer::timeout, this, [this] { pauseEnded(generation_); });
    refresh_.setSingleShot(true);
    refresh_.setInterval(kRefreshMilliseconds);
    connect(&refresh_, &QTimer::timeout, this, [this] {
        if (scope_ != QuickSearchScope::notes) loadSources();
    });
}

QuickSearchModel::~QuickSearchModel() {
    cancel();
}

void QuickSearchModel::setQuery(const QString &query) {
    if (query == query_) return;
    query_ = query;
    emit changed();
}

void QuickSearchModel::setScope(QuickSearchScope scope) {
    if (scope == scope_) return;
    scope_ = scope;
    seeded_ = false;
    cancelSearch();
    if (scope != QuickSearchScope::all) {
        const bool keepNotes = scope == QuickSearchScope::notes;
        std::erase_if(allHits_, [keepNotes](const QuickSearchHit &h) { return h.isNote() != keepNotes; });
    }
    if (scope == QuickSearchScope::images) folderHits_.clear();
    fillExcerpts(allHits_, 0, kPageSize, publishedQuery_);
    visibleLimit_ = kPageSize;
    assemble();
    emit changed();
}

bool QuickSearchModel::inScope(QuickSearchScope source) const {
    for (QuickSearchScope s : quickSearchSources(scope_))
        if (s == source) return true;
    return false;
}

std::vector<QuickSearchHit> QuickSearchModel::openingHits() const {
    if (!published_ || seeded_ || searching_ || publishedQuery_.trimmed().length() || query_ != publishedQuery_ ||
        publishedScope_ != QuickSearchScope::all || !errors_.empty())
        return {};
    return allHits_;
}

void QuickSearchModel::seed(std::vector<QuickSearchHit> hits) {
    if (published_ || hits.empty() || !query_.isEmpty() || scope_ != QuickSearchScope::all) return;
    allHits_ = std::move(hits);
    publishedQuery_ = query_;
    publishedScope_ = scope_;
    published_ = true;
    seeded_ = true;
    // The showing's own first search refreshes them quietly.
    refreshQuietly_ = true;
    fillExcerpts(allHits_, 0, visibleLimit_, publishedQuery_);
    assemble();
    emit changed();
}

bool QuickSearchModel::isBusy() const {
    if (searching_) return true;
    // The last showing's hits stand in while the sources are read.
    if (seeded_) return false;
    for (QuickSearchScope s : quickSearchSources(scope_))
        if (loading_.contains(s)) return true;
    return false;
}

QString QuickSearchModel::errorText() const {
    QStringList lines;
    for (QuickSearchScope s : quickSearchSources(scope_)) {
        const auto it = errors_.find(s);
        if (it != errors_.end()) lines << sourceLabel(s) + QStringLiteral(" \u00B7 ") + it->second;
    }
    return lines.join(QLatin1Char('\n'));
}

bool QuickSearchModel::loadingInScope() const {
    for (QuickSearchScope s : quickSearchSources(scope_))
        if (loading_.contains(s)) return true;
    return false;
}

void QuickSearchModel::loadSources() {
    // All are marked first: a source that answers at once must not search before the others are asked.
    QList<QuickSearchScope> starting;
    for (QuickSearchScope s : quickSearchSources(scope_)) {
        if (loaded_.contains(s) || errors_.count(s) || loaders_.count(s)) continue;
        loading_.insert(s);
        starting << s;
    }
    for (QuickSearchScope s : starting) load(s);
    emit changed();
    // One search for a showing: it runs once every source in scope is read.
    if (!loadingInScope()) search();
}

void QuickSearchModel::load(QuickSearchScope source) {
    const quint64 token = ++loaderTokens_;
    loaders_[source] = token;
    QPointer<QuickSearchModel> self(this);
    if (source == QuickSearchScope::notes) {
        QFuture<NotesLoad> loading;
        try {
            loading = loadNotes_();
        } catch (const std::exception &error) {
            failLoad(source, token, L10n::describe(error));
            return;
        }
        loading | core::then(this, [self, token](const NotesLoad &loaded) {
            if (!self) return;
            const auto it = self->loaders_.find(QuickSearchScope::notes);
            if (it == self->loaders_.end() || it->second != token) return;
            self->index_ = std::make_shared<const KnowledgeSearchIndex>(loaded.index);
            self->message_ = loaded.message;
            self->folderRoot_ = loaded.folderRoot;
            self->indexedPaths_ = loaded.indexedPaths;
            self->loaded_.insert(QuickSearchScope::notes);
            self->finishLoad(QuickSearchScope::notes, token);
        }) | core::onFailed(this, [self, token](const std::exception &error) {
            if (self) self->failLoad(QuickSearchScope::notes, token, L10n::describe(error));
        });
        return;
    }
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    imagesCancelled_ = cancelled;
    // The kept index, read and built again only when the library has changed.
    imageCache_->current() | core::then(this, [self, token, cancelled](const QuickSearchImageIndex &built) {
        if (!self || cancelled->load()) return;
        const auto it = self->loaders_.find(QuickSearchScope::images);
        if (it == self->loaders_.end() || it->second != token) return;
        self->images_ = std::make_shared<const QuickSearchImageIndex>(built);
        self->imagesCarried_ = false;
        self->loaded_.insert(QuickSearchScope::images);
        self->finishLoad(QuickSearchScope::images, token);
    }) | core::onFailed(this, [self, token, cancelled](const std::exception &error) {
        if (self && !cancelled->load()) self->failLoad(QuickSearchScope::images, token, L10n::describe(error));
    });
}

void QuickSearchModel::failLoad(QuickSearchScope source, quint64 token, const QString &text) {
    const auto it = loaders_.find(source);
    if (it == loaders_.end() || it->second != token) return; // cancelled meanwhile
    errors_[source] = text;
    if (source == QuickSearchScope::notes) {
        index_ = emptyNotes();
        message_.clear();
    } else {
        images_ = noPictures();
        imagesCarried_ = false;
    }
    finishLoad(source, token);
}

void QuickSearchModel::finishLoad(QuickSearchScope source, quint64) {
    loaders_.erase(source);
    loading_.remove(source);
    emit changed();
    if (inScope(source) && !loadingInScope()) search();
}

void QuickSearchModel::search() {
    // Typing waits for the pause; a search for the same words (the showing's
    // first, a source that finished loading, newer notes) runs at once, and a
    // burst of those within one turn of the event loop runs once.
    const bool typed = previousQuery_ && *previousQuery_ != query_;
    if (folder_->started() && folder_->query() != query_.trimmed()) {
        folder_->clear();
        folderHits_.clear();
    }
    if (!previousQuery_ || *previousQuery_ != query_ || !previousScope_ || *previousScope_ != scope_) {
        visibleLimit_ = kPageSize;
        previousQuery_ = query_;
        previousScope_ = scope_;
    }
    // The same words searched again over newer data refresh the shown hits
    // quietly: no spinner, Show More stays, the page keeps its length.
    const bool quiet = std::exchange(refreshQuietly_, false) && !typed && !searching_ && published_ &&
                       publishedQuery_ == query_ && publishedScope_ == scope_;
    ++generation_;
    if (work_) work_->store(true);
    work_.reset();
    ready_.reset();
    pauseOver_ = false;
    searching_ = !quiet;
    // The hits of typed words are shown when the pause is over, but worked
    // out from the keystroke on, so that they are ready by then.
    if (typed) runSearch(generation_);
    debounce_.start(typed ? kDebounceMilliseconds : 0);
    emit changed();
}

void QuickSearchModel::pauseEnded(quint64 mine) {
    if (generation_ != mine) return;
    pauseOver_ = true;
    if (workGeneration_ != mine) {
        runSearch(mine);
    } else if (ready_) {
        publishedQuery_ = readyQuery_;
        publish(std::move(*std::exchange(ready_, nullptr)));
    }
}

void QuickSearchModel::runSearch(quint64 mine) {
    if (generation_ != mine) return;
    const std::shared_ptr<const KnowledgeSearchIndex> notes =
        loaded_.contains(QuickSearchScope::notes) ? index_ : emptyNotes();
    const std::shared_ptr<const QuickSearchImageIndex> images =
        loaded_.contains(QuickSearchScope::images) || imagesCarried_ ? images_ : noPictures();
    const QString query = query_;
    const QuickSearchScope scope = scope_;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    work_ = cancelled;
    workGeneration_ = mine;
    QPointer<QuickSearchModel> self(this);
    const qsizetype shown = visibleLimit_;
    // The hits travel by pointer: a future hands out copies of its value.
    using Hits = std::shared_ptr<std::vector<QuickSearchHit>>;
    QtConcurrent::run([notes, images, query, scope, cancelled, shown] {
        return std::make_shared<std::vector<QuickSearchHit>>(quickSearchResults(
            *notes, *images, query, scope, [cancelled] { return cancelled->load(); }, shown));
    }) | core::then(this, [self, mine, cancelled, query](const Hits &hits) {
        if (!self || cancelled->load() || self->generation_ != mine) return;
        self->work_.reset();
        if (!self->pauseOver_) {
            self->ready_ = hits;
            self->readyQuery_ = query;
            return;
        }
        self->publishedQuery_ = query;
        self->publish(std::move(*hits));
    });
}

namespace {
// Whether two hits show the same thing, from the stored fields: a hit shared
// with the index is the same at once, and a picture's shown title is made
// from its date, too dear to make for every hit of a broad query.
bool sameItem(const QuickSearchHit &a, const QuickSearchHit &b) {
    if (a.source != b.source) return false;
    if (a.isNote()) {
        if (a.noteItem == b.noteItem) return true;
        return a.note().id == b.note().id && a.note().title == b.note().title && a.note().text == b.note().text;
    }
    if (a.imageItem == b.imageItem) return true;
    const LibraryEntry &x = a.image(), &y = b.image();
    return x.id == y.id && x.title == y.title && x.createdAt == y.createdAt && x.ocr == y.ocr;
}
} // namespace

void QuickSearchModel::publish(std::vector<QuickSearchHit> hits) {
    const bool same = published_ && publishedScope_ == scope_ && hits.size() == allHits_.size() &&
                      std::equal(hits.begin(), hits.end(), allHits_.begin(), sameItem);
    published_ = true;
    publishedScope_ = scope_;
    const bool wasSeeded = std::exchange(seeded_, false);
    if (same && !searching_) {
        if (wasSeeded) emit changed(); // no longer a stand-in: the state may show now
        return;
    }
    allHits_ = std::move(hits);
    fillExcerpts(allHits_, 0, visibleLimit_, publishedQuery_);
    assemble();
    searching_ = false;
    emit changed();
}

void QuickSearchModel::assemble() {
    hits_.assign(allHits_.begin(), allHits_.begin() + std::min<qsizetype>(visibleLimit_, qsizetype(allHits_.size())));
    // The folder's hits follow the index's last page, never among its pages.
    if (hits_.size() == allHits_.size()) hits_.insert(hits_.end(), folderHits_.begin(), folderHits_.end());
}

bool QuickSearchModel::offersFolderSearch() const {
    return folderRoot_.has_value() && !query_.trimmed().isEmpty() && scope_ != QuickSearchScope::images;
}

void QuickSearchModel::searchWholeFolder() {
    if (!offersFolderSearch()) return;
    folder_->start(*folderRoot_, query_.trimmed(), indexedPaths_);
}

void QuickSearchModel::takeFolderHits() {
    std::vector<QuickSearchHit> found;
    if (folder_->started() && folder_->query() == query_.trimmed()) {
        found.reserve(size_t(folder_->hits().size()));
        for (const KnowledgeSearchIndex::Hit &hit : folder_->hits()) {
            QuickSearchHit made;
            made.setNote(hit.draft);
            made.excerpt = hit.excerpt;
            made.score = hit.score;
            made.excerptMade = true;
            made.outsideIndex = true;
            found.push_back(std::move(made));
        }
    }
    folderHits_ = std::move(found);
    assemble();
    emit changed();
}

void QuickSearchModel::cancelSearch() {
    ++generation_;
    debounce_.stop();
    if (work_) work_->store(true);
    work_.reset();
    ready_.reset();
    searching_ = false;
}

void QuickSearchModel::showMore() {
    const qsizetype shown = std::min<qsizetype>(visibleLimit_, qsizetype(allHits_.size()));
    visibleLimit_ = int(shown) + kPageSize;
    fillExcerpts(allHits_, shown, visibleLimit_, publishedQuery_);
    assemble();
    emit changed();
}

void QuickSearchModel::retry() {
    for (QuickSearchScope s : quickSearchSources(scope_)) errors_.erase(s);
    loadSources();
}

void QuickSearchModel::libraryChanged(const QSet<QUuid> &publicIDs) {
    imageCache_->invalidate();
    if (scope_ != QuickSearchScope::notes) cancelSearch();
    if (imagesCancelled_) imagesCancelled_->store(true);
    loaders_.erase(QuickSearchScope::images);
    loading_.remove(QuickSearchScope::images);
    errors_.erase(QuickSearchScope::images);
    // The last read stays searchable until the new one arrives, less the
    // pictures that are no longer public; a notice without ids keeps them all.
    const bool hadPictures = loaded_.contains(QuickSearchScope::images) || imagesCarried_;
    loaded_.remove(QuickSearchScope::images);
    imagesCarried_ = hadPictures;
    if (!publicIDs.isEmpty()) {
        auto kept = std::make_shared<QuickSearchImageIndex>(*images_);
        for (auto it = kept->entries.begin(); it != kept->entries.end();)
            it = publicIDs.contains(it.key()) ? std::next(it) : kept->entries.erase(it);
        images_ = kept;
        auto gone = [&publicIDs](const QuickSearchHit &h) { return !h.isNote() && !publicIDs.contains(h.image().id); };
        std::erase_if(allHits_, gone);
        std::erase_if(hits_, gone);
    }
    emit changed();
    refresh_.start();
}

void QuickSearchModel::notesIndexChanged(const KnowledgeSearchIndex &index) {
    if (!loaded_.contains(QuickSearchScope::notes)) return;
    index_ = std::make_shared<const KnowledgeSearchIndex>(index);
    if (scope_ == QuickSearchScope::images) return;
    refreshQuietly_ = true;
    search();
}

void QuickSearchModel::cancel() {
    refresh_.stop();
    if (imagesCancelled_) imagesCancelled_->store(true);
    loaders_.clear();
    loading_.clear();
    cancelSearch();
}

std::optional<QuickSearchHit> QuickSearchModel::currentHit(const QuickSearchHit &hit) const {
    QuickSearchHit current = hit;
    if (hit.outsideIndex) {
        // Not among the workspace's items: its file must still be there.
        if (!hit.note().notePath || !QFileInfo(*hit.note().notePath).isFile()) return std::nullopt;
        return current;
    }
    if (hit.isNote()) {
        const std::optional<KnowledgeDraft> note =
            actions.currentNote ? actions.currentNote(hit.note().id) : std::nullopt;
        if (!note || note->noteReadError || note->state == KnowledgeDraft::State::skipped) return std::nullopt;
        current.setNote(*note);
    } else {
        const std::optional<LibraryEntry> entry =
            actions.currentImage ? actions.currentImage(hit.image().id) : std::nullopt;
        if (!entry || entry->vaultTransferID || entry->deletedAt) return std::nullopt;
        current.setImage(*entry);
    }
    return current;
}

void QuickSearchModel::perform(const QString &action, const QuickSearchHit &hit) {
    const std::optional<QuickSearchHit> current = currentHit(hit);
    if (!current) {
        message_ = L10n::shell(ShellUIKey::navigation_sourceMissing);
        emit changed();
        return;
    }
    if (action == QStringLiteral("copy")) {
        if (actions.copy) actions.copy(current->text());
        return;
    }
    if (action == QStringLiteral("card") && !offersCards()) return;
    if (actions.hidePanel) actions.hidePanel();
    if (!current->isNote()) {
        if (action == QStringLiteral("card"))
            actions.pictureCard(current->image());
        else if (actions.openPicture)
            actions.openPicture(current->image());
        return;
    }
    if (current->outsideIndex && action != QStringLiteral("card") && action != QStringLiteral("ask")) {
        if (actions.openNoteFile) actions.openNoteFile(*current->note().notePath);
        return;
    }
    if (action == QStringLiteral("card"))
        actions.noteCard(current->note());
    else if (action == QStringLiteral("ask")) {
        if (actions.discuss) actions.discuss(current->note());
    } else if (actions.openNote)
        actions.openNote(current->note());
}

} // namespace tessaron
