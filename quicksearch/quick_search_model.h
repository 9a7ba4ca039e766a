#pragma once

// The model behind the quick search panel: searches the notes and the library
// pictures as the user types (debounced, off the main thread, stale results
// dropped), publishes the ordered hits in pages of 50, follows library and
// note changes, and carries out the actions on a hit. One model per showing.

#include "quicksearch/quick_search_hit.h"
#include "quicksearch/quick_search_image_cache.h"
#include "knowledge_pages/note_folder_search.h"

#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tessaron {

class CaptureCardController;
class KnowledgeWorkspaceModel;
class LibraryStore;
class WorkspaceWindowController;

class QuickSearchModel : public QObject {
    Q_OBJECT
  public:
    static constexpr int kPageSize = 50;
    static constexpr int kDebounceMilliseconds = 180;
    static constexpr int kRefreshMilliseconds = 300;

    struct NotesLoad {
        KnowledgeSearchIndex index;
        QString message; // the partial-notes notice, or empty
        // A folder beyond the index's bound: its root and the notes the
        // index holds, so that the rest can be read for the words.
        std::optional<QString> folderRoot;
        QSet<QString> indexedPaths;
    };
    // Runs on the main thread and finishes when the notes are current.
    using NotesLoader = std::function<QFuture<NotesLoad>()>;
    // Runs off the main thread; throws when the library cannot be read.
    using ImagesLoader = std::function<LibraryEntries()>;

    // What the actions reach; the defaults act on the application.
    struct Actions {
        std::function<std::optional<LibraryEntry>(const QUuid &)> currentImage;
        std::function<std::optional<KnowledgeDraft>(const QUuid &)> currentNote;
        std::function<void(const QString &)> copy;
        std::function<void()> hidePanel;
        std::function<void(const LibraryEntry &)> openPicture;
        std::function<void(const KnowledgeDraft &)> openNote;
        // A note found beyond the index, by its file.
        std::function<void(const QString &path)> openNoteFile;
        std::function<void(const KnowledgeDraft &)> discuss;
        // Without them no card action is offered.
        std::function<void(const LibraryEntry &)> pictureCard;
        std::function<void(const KnowledgeDraft &)> noteCard;
    };

    // An empty notes loader finds no notes, an empty pictures loader no
    // pictures. Pictures are indexed in `images` when given (shared by the
    // models that are given it, as the panel's index kept between showings),
    // else in a cache of this model's.
    explicit QuickSearchModel(NotesLoader loadNotes, ImagesLoader loadImages = {}, QObject *parent = nullptr,
                              std::shared_ptr<QuickSearchImageCache> images = {});
    ~QuickSearchModel() override;

    const QString &query() const { return query_; }
    void setQuery(const QString &query);
    QuickSearchScope scope() const { return scope_; }
    // A different scope drops the hits outside it at once and stops the running search.
    void setScope(QuickSearchScope scope);
    // The index's hits shown (a page at a time), then the folder's.
    const std::vector<QuickSearchHit> &hits() const { return hits_; }
    qsizetype total() const { return qsizetype(allHits_.size() + folderHits_.size()); }
    // The notes beyond the index can be read for the words.
    bool offersFolderSearch() const;
    void searchWholeFolder();
    NoteFolderSearch &folderSearch() { return *folder_; }
    const NoteFolderSearch &folderSearch() const { return *folder_; }
    bool searching() const { return searching_; }
    bool isLoading(QuickSearchScope source) const { return loading_.contains(source); }
    bool isLoaded(QuickSearchScope source) const { return loaded_.contains(source); }
    const QString &message() const { return message_; }
    bool isBusy() const;
    QString errorText() const;
    bool offersCards() const { return bool(actions.pictureCard) && bool(actions.noteCard); }

    // The hits a showing opens with (its empty query over every source),
    // once it has found them; empty before.
    std::vector<QuickSearchHit> openingHits() const;
    // Shows `hits`, the last showing's opening hits, until this showing's
    // own arrive: they replace them quietly, without an empty list or the
    // spinner in between. Only before loadSources().
    void seed(std::vector<QuickSearchHit> hits);

    void loadSources();
    void search();
    void retry();
    void showMore();
    // `publicIDs`: the library's public pictures after the change (empty when the notice carried none).
    void libraryChanged(const QSet<QUuid> &publicIDs);
    void notesIndexChanged(const KnowledgeSearchIndex &index);
    void cancel();
    // "open", "copy", "card" or "ask".
    void perform(const QString &action, const QuickSearchHit &hit);

    Actions actions;

  signals:
    void changed();

  private:
    void load(QuickSearchScope source);
    void finishLoad(QuickSearchScope source, quint64 token);
    void failLoad(QuickSearchScope source, quint64 token, const QString &text);
    void cancelSearch();
    void runSearch(quint64 mine);
    void pauseEnded(quint64 mine);
    void publish(std::vector<QuickSearchHit> hits);
    // hits_ from the index's page and the folder's hits.
    void assemble();
    void takeFolderHits();
    std::optional<QuickSearchHit> currentHit(const QuickSearchHit &hit) const;
    bool inScope(QuickSearchScope source) const;
    bool loadingInScope() const;

    QString query_;
    QuickSearchScope scope_ = QuickSearchScope::all;
    std::vector<QuickSearchHit> hits_;
    bool searching_ = false;
    QSet<QuickSearchScope> loading_;
    std::map<QuickSearchScope, QString> errors_;
    QString message_;
    int visibleLimit_ = kPageSize;
    std::optional<QString> previousQuery_;
    std::optional<QuickSearchScope> previousScope_;
    std::vector<QuickSearchHit> allHits_;
    // Shared with the searches that read them: a keystroke copies neither.
    std::shared_ptr<const KnowledgeSearchIndex> index_;
    std::shared_ptr<const QuickSearchImageIndex> images_;
    // Pictures still searchable from the last read while a changed library is re-read.
    bool imagesCarried_ = false;
    QSet<QuickSearchScope> loaded_;
    std::map<QuickSearchScope, quint64> loaders_; // running loader of a source, by token
    quint64 loaderTokens_ = 0;
    std::shared_ptr<std::atomic<bool>> imagesCancelled_;
    quint64 generation_ = 0;
    std::shared_ptr<std::atomic<bool>> work_;
    // A typed query is worked out during the typing pause; its hits wait
    // here until the pause is over, then show at once.
    quint64 workGeneration_ = 0;
    bool pauseOver_ = false;
    std::shared_ptr<std::vector<QuickSearchHit>> ready_;
    QString readyQuery_;
    QTimer debounce_;
    QTimer refresh_;
    NotesLoader loadNotes_;
    ImagesLoader loadImages_;
    std::shared_ptr<QuickSearchImageCache> imageCache_;
    QString publishedQuery_; // the words of the published hits, for their excerpts
    bool published_ = false;
    // The next search only renews shown hits from newer notes of a source already read.
    bool refreshQuietly_ = false;
    QuickSearchScope publishedScope_ = QuickSearchScope::all;
    // Seeded hits are shown while the sources load: no spinner then.
    bool seeded_ = false;
    std::optional<QString> folderRoot_;
    QSet<QString> indexedPaths_;
    NoteFolderSearch *folder_ = nullptr;
    std::vector<QuickSearchHit> folderHits_;
};

// The application's sources: the index of `model` (refreshed first) and the
// visible entries of `library` read on its I/O queue.
QFuture<QuickSearchModel::NotesLoad> loadKnowledgeIndex(KnowledgeWorkspaceModel &model);
LibraryEntries loadLibraryEntries(LibraryStore &library);
// Every action but those that need the library, the card windows or the workspace window.
QuickSearchModel::Actions defaultQuickSearchActions();
// A picture hit is checked against the visible entries of `library`.
void addQuickSearchLibraryActions(QuickSearchModel::Actions &actions, LibraryStore &library);
// The card actions: a card of a picture of `library` or a note in a window of `cards`.
void addQuickSearchCardActions(QuickSearchModel::Actions &actions, CaptureCardController &cards, LibraryStore &library);
// The notes of the knowledge workspace of `workspace` as they are now; opening
// a picture or a note, and discussing a note, in `workspace`.
void addQuickSearchWorkspaceActions(QuickSearchModel::Actions &actions, WorkspaceWindowController &workspace);

} // namespace tessaron
