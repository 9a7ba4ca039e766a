#pragma once

// The recent library pictures and capture cards of the home page, loaded in
// the background: each request cancels the one before it, waits 250 ms, and
// only the last one publishes. Cards are read again only when asked to, and a
// card file unchanged since the last load keeps its preview.

#include "workspace/home/workspace_home_types.h"

#include <QObject>
#include <QSet>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace tessaron {

class LibraryStore;

// A card document as the home page needs it; the card area supplies it.
struct HomeCardDocument {
    QUuid id;
    QString title;
    ReferenceDate updatedAt = 0;
    // Body, knowledge, source image or summary source: something to show.
    bool hasContent = false;
    // Lays the document out and draws its first page, the longer side at most
    // `maxPixels`; throws when it cannot.
    std::function<QImage(int maxPixels)> renderFirstPage;
};

// How the home page reaches the card store, which comes later in the build
// order; the application hands it to the home page. Without it no card is shown.
struct HomeCardServices {
    // Reads and validates the card file of `id` in `directory`; throws.
    std::function<HomeCardDocument(const QUuid &id, const QString &directory)> load;
    // The title of a card without one.
    QString untitled;
};

class WorkspaceHomeAssets : public QObject {
    Q_OBJECT
  public:
    struct LoadResult {
        std::vector<HomePicture> pictures;
        std::vector<HomeCard> cards;
        int pictureCount = 0;
        bool cardPreviewIssue = false;
        QSet<QUuid> blockedNoteIDs;
    };
    struct Sources {
        // The library's visible entries (read on its I/O queue by default).
        std::function<LibraryEntries()> entries;
        std::function<QImage(const LibraryEntry &)> thumbnail;
        HomeCardServices cards;
    };
    static constexpr int kPictureLimit = 24;
    static constexpr int kCardLimit = 3;
    static constexpr int kCardFilesExamined = 8;

    // `cardServices`: how the cards are read (the entries of `library`, which
    // outlives the assets, and their thumbnails are read directly).
    WorkspaceHomeAssets(LibraryStore &library, std::vector<HomePicture> pictures, std::vector<HomeCard> cards,
                        bool preview, QString cardDirectory, HomeCardServices cardServices, QObject *parent = nullptr);
    ~WorkspaceHomeAssets() override;

    // The card folder beside the chat store: "Corvane/cards".
    static QString defaultCardDirectory();
    // The files of the card folder: "<UUID>.json", newest first; empty when the
    // folder does not exist; throws when it exists and cannot be listed.
    static QStringList listCardDocuments(const QString &directory);
    // The loader: touches nothing but its arguments; throws only on cancellation.
    static LoadResult load(const QString &query, const QSet<QUuid> &hiddenNoteIDs, bool loadCards,
                           const std::vector<HomeCard> &previousCards, const QString &cardDirectory,
                           const Sources &sources, const std::atomic<bool> &cancelled);

    void reload(const QString &query, bool refreshCards, const QSet<QUuid> &hiddenNoteIDs);
    // Cancels the load in progress (the page does so when it goes away).
    void cancel();
    void setSources(Sources sources) { sources_ = std::move(sources); }

    const std::vector<HomePicture> &pictures() const { return pictures_; }
    const std::vector<HomeCard> &cards() const { return cards_; }
    int pictureCount() const { return pictureCount_; }
    const QString &notice() const { return notice_; }
    int revision() const { return revision_; }
    bool hasLoaded() const { return hasLoaded_; }
    const QSet<QUuid> &blockedNoteIDs() const { return blockedNoteIDs_; }
    bool preview() const { return preview_; }

  signals:
    void changed(); // after every finished load

  private:
    void publish(const LoadResult &result, bool loadCards);
    void fail(const QString &notice);

    std::vector<HomePicture> pictures_;
    std::vector<HomeCard> cards_;
    int pictureCount_ = 0;
    QString notice_;
    int revision_ = 0;
    bool hasLoaded_;
    QSet<QUuid> blockedNoteIDs_;
    const bool preview_;
    const QString cardDirectory_;
    bool cardsLoaded_ = false;
    bool needsCardRefresh_ = true;
    Sources sources_;
    quint64 generation_ = 0;
    std::shared_ptr<std::atomic<bool>> cancelled_;
};

// Thrown by the loader when its request was superseded.
struct HomeLoadCancelled {};

} // namespace tessaron
