#include "workspace/home/workspace_home_assets.h"

#include "core/continuation.h"
#include "core/serial_queue.h"
#include "library/query/library_query.h"
#include "workspace/home/home_picture_band.h"
#include "library/store/library_store.h"
#include "localization/generated/capture_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "platform/app_paths.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

#include <algorithm>

namespace tessaron {

std::optional<HomeFileStamp> HomeFileStamp::of(const QString &path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    HomeFileStamp stamp;
    stamp.device = qint32(info.st_dev);
    stamp.inode = quint64(info.st_ino);
    stamp.bytes = qint64(info.st_size);
    stamp.modifiedSeconds = qint64(info.st_mtim.tv_sec);
    stamp.modifiedNanos = qint64(info.st_mtim.tv_nsec);
    stamp.changedSeconds = qint64(info.st_ctim.tv_sec);
    stamp.changedNanos = qint64(info.st_ctim.tv_nsec);
    return stamp;
}

namespace {
WorkspaceHomeAssets::Sources defaultSources(LibraryStore &library, HomeCardServices cards) {
    WorkspaceHomeAssets::Sources sources;
    sources.entries = [&library] { return library.ioQueue().sync([&library] { return library.visibleEntries(); }); };
    sources.thumbnail = [&library](const LibraryEntry &entry) {
        return homePictureThumbnail(entry, library.directory());
    };
    sources.cards = std::move(cards);
    return sources;
}

void checkCancelled(const std::atomic<bool> &cancelled) {
    if (cancelled.load(std::memory_order_relaxed)) throw HomeLoadCancelled{};
}
} // namespace

WorkspaceHomeAssets::WorkspaceHomeAssets(LibraryStore &library, std::vector<HomePicture> pictures,
                                         std::vector<HomeCard> cards, bool preview, QString cardDirectory,
                                         HomeCardServices cardServices, QObject *parent)
    : QObject(parent), pictures_(std::move(pictures)), cards_(std::move(cards)), pictureCount_(int(pictures_.size())),
      hasLoaded_(preview), preview_(preview), cardDirectory_(std::move(cardDirectory)),
      sources_(defaultSources(library, std::move(cardServices))) {}

WorkspaceHomeAssets::~WorkspaceHomeAssets() {
    cancel();
}

QString WorkspaceHomeAssets::defaultCardDirectory() {
    return platform::applicationSupportPath(QStringLiteral("Corvane/cards"));
}

QStringList WorkspaceHomeAssets::listCardDocuments(const QString &directory) {
    QFileInfo folder(directory);
    if (!folder.exists()) return {};
    QDir dir(directory);
    if (!folder.isDir() || !folder.isReadable()) throw std::runtime_error("The card folder cannot be listed.");
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::System, QDir::NoSort);
    struct Item {
        QString path;
        qint64 modified;
    };
    std::vector<Item> items;
    for (const QFileInfo &file : files) {
        if (file.fileName().startsWith(QLatin1Char('.')) || file.suffix() != QStringLiteral("json")) continue;
        if (!parseCanonicalUuid(file.completeBaseName())) continue;
        const QDateTime modified = file.lastModified();
        items.push_back({file.absoluteFilePath(),
                         modified.isValid() ? modified.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min()});
    }
    std::stable_sort(items.begin(), items.end(), [](const Item &a, const Item &b) { return a.modified > b.modified; });
    QStringList paths;
    for (const Item &item : items) paths.append(item.path);
    return paths;
}

WorkspaceHomeAssets::LoadResult WorkspaceHomeAssets::load(const QString &query, const QSet<QUuid> &hiddenNoteIDs,
                                                          bool loadCards, const std::vector<HomeCard> &previousCards,
                                                          const QString &cardDirectory, const Sources &sources,
                                                          const std::atomic<bool> &cancelled) {
    LoadResult result;
    const LibraryEntries entries = sources.entries ? sources.entries() : LibraryEntries{};
    for (const LibraryEntry &entry : entries)
        if (entry.vaultTransferID && entry.knowledgeID) result.blockedNoteIDs.insert(*entry.knowledgeID);

    LibraryPreparedQuery prepared = LibraryPreparedQuery::prepare(query);
    prepared.cancelled = &cancelled;
    std::vector<const LibraryEntry *> kept;
    for (const LibraryEntry &entry : entries) {
        if (entry.vaultTransferID || entry.deletedAt) continue;
        if (entry.knowledgeID && hiddenNoteIDs.contains(*entry.knowledgeID)) continue;
        if (libraryEntryMatches(entry, false, LibraryFilter::all, prepared)) kept.push_back(&entry);
    }
    checkCancelled(cancelled);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const LibraryEntry *a, const LibraryEntry *b) { return libraryOrder(*a, *b, false); });
    result.pictureCount = int(kept.size());
    for (size_t i = 0; i < std::min(kept.size(), size_t(kPictureLimit)); ++i) {
        checkCancelled(cancelled);
        result.pictures.push_back({*kept[i], sources.thumbnail ? sources.thumbnail(*kept[i]) : QImage()});
    }

    if (!loadCards) {
        result.cards = previousCards;
        return result;
    }
    QStringList files;
    try {
        files = listCardDocuments(cardDirectory);
    } catch (const std::exception &) {
        result.cardPreviewIssue = true;
        return result;
    }
    for (qsizetype i = 0; i < std::min(files.size(), qsizetype(kCardFilesExamined)); ++i) {
        if (result.cards.size() >= size_t(kCardLimit)) break;
        checkCancelled(cancelled);
        const QString &path = files[i];
        const std::optional<QUuid> id = parseCanonicalUuid(QFileInfo(path).completeBaseName());
        if (!id) continue;
        const std::optional<HomeFileStamp> before = HomeFileStamp::of(path);
        if (before) {
            auto reuse = std::find_if(previousCards.begin(), previousCards.end(), [&](const HomeCard &card) {
                return card.id == *id && card.fileStamp && *card.fileStamp == *before;
            });
            if (reuse != previousCards.end()) {
                result.cards.push_back(*reuse);
                continue;
            }
        }
        if (!sources.cards.load) continue;
        HomeCardDocument document;
        try {
            document = sources.cards.load(*id, cardDirectory);
        } catch (const HomeLoadCancelled &) {
            throw;
        } catch (...) {
            // Counted as a card preview issue, which the home page reports.
            result.cardPreviewIssue = true;
            continue;
        }
        if (!document.hasContent) continue;
        HomeCard card;
        card.id = document.id;
        card.title = document.title.isEmpty() ? sources.cards.untitled : document.title;
        card.date = document.updatedAt;
        try {
            checkCancelled(cancelled);
            if (!document.renderFirstPage) throw std::runtime_error("No page to draw.");
            card.thumbnail = document.renderFirstPage(480);
            if (!card.thumbnail.isNull()) {
                const std::optional<HomeFileStamp> after = HomeFileStamp::of(path);
                if (before == after) card.fileStamp = before;
            }
        } catch (const HomeLoadCancelled &) {
            throw;
        } catch (...) {
            // Counted as a card preview issue, which the home page reports.
            checkCancelled(cancelled);
            result.cardPreviewIssue = true;
            card.thumbnail = QImage();
        }
        result.cards.push_back(std::move(card));
    }
    return result;
}

void WorkspaceHomeAssets::cancel() {
    ++generation_;
    if (cancelled_) cancelled_->store(true);
    cancelled_.reset();
}

void WorkspaceHomeAssets::reload(const QString &query, bool refreshCards, const QSet<QUuid> &hiddenNoteIDs) {
    if (preview_) return;
    cancel();
    if (refreshCards) needsCardRefresh_ = true;
    const bool loadCards = needsCardRefresh_ || !cardsLoaded_;
    const quint64 generation = generation_;
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    cancelled_ = cancelled;
    if (sources_.cards.untitled.isEmpty()) sources_.cards.untitled = L10n::capture(CaptureUIKey::card_knowledgeMode);
    QPointer<WorkspaceHomeAssets> self(this);
    QTimer::singleShot(250, this, [self, generation, cancelled, query, hiddenNoteIDs, loadCards] {
        if (!self || self->generation_ != generation) return;
        const std::vector<HomeCard> previous = self->cards_;
        const QString directory = self->cardDirectory_;
        const Sources sources = self->sources_;
        QFuture<LoadResult> future = QtConcurrent::run(
            [=] { return load(query, hiddenNoteIDs, loadCards, previous, directory, sources, *cancelled); });
        future | core::then(self.data(), [self, generation, loadCards](const LoadResult &result) {
            if (!self || self->generation_ != generation) return;
            self->publish(result, loadCards);
        }) | core::onFailed(self.data(), [](const HomeLoadCancelled &) {
        }) | core::onFailed(self.data(), [self, generation](const std::exception &error) {
            if (!self || self->generation_ != generation) return;
            self->fail(L10n::describe(error));
        });
    });
}

void WorkspaceHomeAssets::publish(const LoadResult &result, bool loadCards) {
    blockedNoteIDs_ = result.blockedNoteIDs;
    hasLoaded_ = true;
    pictures_ = result.pictures;
    cards_ = result.cards;
    cardsLoaded_ = true;
    if (loadCards) needsCardRefresh_ = false;
    pictureCount_ = result.pictureCount;
    notice_ = result.cardPreviewIssue ? L10n::shell(ShellUIKey::home_cardPreviewIssue) : QString();
    ++revision_;
    emit changed();
}

void WorkspaceHomeAssets::fail(const QString &notice) {
    notice_ = notice;
    hasLoaded_ = true;
    ++revision_;
    emit changed();
}

} // namespace tessaron
