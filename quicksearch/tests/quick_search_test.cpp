#include "quicksearch/quick_search_model.h"

#include "knowledge_pages/knowledge_workspace_model.h"
#include "knowledge_pages/vault_connection.h"
#include "platform/user_defaults.h"
#include "tests/support/test_ocr.h"

#include "core/json_coding.h"
#include "localization/generated/settings_ui_key.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/generated/image_ui_key.h"
#include "localization/l10n.h"
#include "localization/presentation_formatting.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QPromise>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace tessaron;

namespace {

template <typename Pred> bool waitFor(Pred pred, int ms = 10000) {
    return tessaron::testing::waitUntil(pred, std::chrono::milliseconds(ms));
}

void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QUuid uuid(const char *text) {
    return QUuid::fromString(QLatin1String(text));
}

QuickSearchHit noteHit(const QUuid &id, qint64 score, double date) {
    QuickSearchHit hit;
    hit.setNote(KnowledgeDraft(id, date, QStringLiteral("n"), QString()));
    hit.score = score;
    return hit;
}

QuickSearchHit imageHit(const QUuid &id, qint64 score, double date) {
    QuickSearchHit hit;
    LibraryEntry entry;
    entry.id = id;
    entry.createdAt = core::fromReferenceSeconds(date);
    hit.setImage(entry);
    hit.score = score;
    return hit;
}

KnowledgeDraft note(int i, const QString &text, double date = 1000) {
    KnowledgeDraft d(QUuid::createUuid(), date + i, QStringLiteral("Note %1").arg(i), QString());
    d.text = text;
    d.recognition = KnowledgeDraft::Recognition::ready;
    return d;
}

LibraryEntry picture(int i, const QString &ocr, const QStringList &tags = {}) {
    LibraryEntry e;
    e.id = QUuid::createUuid();
    e.file = QStringLiteral("%1.png").arg(i);
    e.createdAt = core::fromReferenceSeconds(5000 + i);
    e.ocr = ocr;
    e.tags = tags;
    e.title = QStringLiteral("Shot %1").arg(i);
    return e;
}

QFuture<QuickSearchModel::NotesLoad> readyNotes(const QList<KnowledgeDraft> &drafts) {
    return QtFuture::makeReadyFuture(QuickSearchModel::NotesLoad{KnowledgeSearchIndex(drafts, true), QString()});
}

QStringList ids(const std::vector<QuickSearchHit> &hits) {
    QStringList out;
    for (const auto &h : hits) out << h.id();
    return out;
}

} // namespace

TEST(QuickSearchOrder, ScoreThenNewerThenIdText) {
    const QUuid a0 = uuid("A0000000-0000-0000-0000-000000000000");
    const QUuid n9f = uuid("9F000000-0000-0000-0000-000000000000");
    const QUuid n0a = uuid("0A000000-0000-0000-0000-000000000000");
    const QUuid n1b = uuid("1B000000-0000-0000-0000-000000000000");
    struct Case {
        const char *name;
        std::vector<QuickSearchHit> in;
        std::vector<int> order; // indices of `in`, sorted
    };
    const std::vector<Case> cases = {
        {"higher score first, however old", {imageHit(n0a, 5, 900), noteHit(n1b, 9, 10)}, {1, 0}},
        {"same score: newer first", {noteHit(n0a, 5, 10), noteHit(n1b, 5, 20)}, {1, 0}},
        {"same score and instant: image before note", {noteHit(n0a, 5, 10), imageHit(n1b, 5, 10)}, {1, 0}},
        {"notes by upper-case id text", {noteHit(n1b, 5, 10), noteHit(n0a, 5, 10)}, {1, 0}},
        {"digits before letters", {noteHit(a0, 5, 10), noteHit(n9f, 5, 10)}, {1, 0}},
        {"equal keys keep their order", {noteHit(n0a, 5, 10), noteHit(n0a, 5, 10)}, {0, 1}},
        {"one element", {noteHit(n0a, 1, 1)}, {0}},
        {"empty", {}, {}},
    };
    for (const Case &c : cases) {
        std::vector<QuickSearchHit> hits = c.in;
        for (size_t i = 0; i < hits.size(); ++i) hits[i].excerpt = QString::number(i);
        sortHits(hits);
        QStringList got, want;
        for (const auto &h : hits) got << h.excerpt;
        for (int i : c.order) want << QString::number(i);
        EXPECT_EQ(got, want) << c.name;
        std::vector<QuickSearchHit> again = hits;
        sortHits(again);
        EXPECT_EQ(ids(again), ids(hits)) << c.name << ": sorting a sorted list changes nothing";
    }
}

TEST(QuickSearchImageIndex, IndexesPublicPicturesByTitleTextAndTags) {
    LibraryEntry tagged = picture(1, QStringLiteral("total due"), {QStringLiteral("invoice"), QStringLiteral("2024")});
    LibraryEntry untitled = picture(2, QString());
    untitled.title = QString();
    untitled.createdAt = QDateTime(QDate(2025, 3, 3), QTime(14, 5));
    LibraryEntry deleted = picture(3, QStringLiteral("invoice"));
    deleted.deletedAt = QDateTime::currentDateTimeUtc();
    LibraryEntry moving = picture(4, QStringLiteral("invoice"));
    moving.vaultTransferID = QUuid::createUuid();

    const QuickSearchImageIndex built({tagged, untitled, deleted, moving});
    EXPECT_EQ(built.entries.size(), 2);
    EXPECT_FALSE(built.entries.contains(deleted.id));
    EXPECT_FALSE(built.entries.contains(moving.id));
    EXPECT_EQ(QuickSearchImageIndex::item(tagged).project, QStringLiteral("invoice 2024"));
    EXPECT_EQ(QuickSearchImageIndex::item(untitled).title,
              L10n::image(ImageUIKey::shared_ai_chat_screenshotPrefix) +
                  L10n::interfaceFormatted(untitled.createdAt, DateStyle::shortStyle, DateStyle::shortStyle));

    const auto hits =
        quickSearchResults(KnowledgeSearchIndex(), built, QStringLiteral("invoice"), QuickSearchScope::all);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].id(), QStringLiteral("image-") + canonicalString(tagged.id));

    const QuickSearchImageIndex empty(LibraryEntries{});
    EXPECT_TRUE(empty.entries.isEmpty());
    EXPECT_EQ(empty.index.size(), 0);

    LibraryEntries many;
    for (int i = 0; i < 1000; ++i) many.push_back(picture(i, QStringLiteral("x")));
    int asked = 0;
    const QuickSearchImageIndex partial(many, [&asked] { return ++asked > 10; });
    EXPECT_EQ(partial.entries.size(), 10);
    EXPECT_EQ(partial.index.size(), 10);
}

TEST(QuickSearchImageIndex, AddsAndDeletesShowAfterTheNextRead) {
    LibraryEntries library = {picture(1, QStringLiteral("harbour map")), picture(2, QStringLiteral("harbour tide"))};
    auto search = [](const LibraryEntries &entries) {
        return ids(quickSearchResults(KnowledgeSearchIndex(), QuickSearchImageIndex(entries), QStringLiteral("harbour"),
                                      QuickSearchScope::images));
    };
    EXPECT_EQ(search(library).size(), 2);
    library.push_back(picture(3, QStringLiteral("harbour lights")));
    EXPECT_EQ(search(library).size(), 3);
    library[0].deletedAt = QDateTime::currentDateTimeUtc();
    const QStringList after = search(library);
    EXPECT_EQ(after.size(), 2);
    EXPECT_FALSE(after.contains(QStringLiteral("image-") + canonicalString(library[0].id)));
}

// Every showing builds a new model; the pictures index is kept between them
// and read again only after the library changed, reusing unchanged pictures.
TEST(QuickSearchImageCache, ShowingsShareOneReadUntilTheLibraryChanges) {
    auto library = std::make_shared<LibraryEntries>();
    for (int i = 0; i < 300; ++i) library->push_back(picture(i, QStringLiteral("ember %1").arg(i)));
    auto reads = std::make_shared<std::atomic<int>>(0);
    auto cache = std::make_shared<QuickSearchImageCache>([library, reads] {
        ++*reads;
        return *library;
    });
    auto show = [&] {
        auto model = std::make_unique<QuickSearchModel>([] { return readyNotes({}); }, [] { return LibraryEntries{}; },
                                                        nullptr, cache);
        model->setQuery(QStringLiteral("ember"));
        model->loadSources();
        EXPECT_TRUE(waitFor([&] { return model->isLoaded(QuickSearchScope::images) && !model->isBusy(); }));
        return model->total();
    };
    for (int showing = 0; showing < 5; ++showing) EXPECT_EQ(show(), 300);
    EXPECT_EQ(reads->load(), 1);
    EXPECT_EQ(cache->builds(), 1);

    // A new picture: the next showing reads the library once more and finds it.
    library->push_back(picture(300, QStringLiteral("ember lights")));
    cache->invalidate();
    EXPECT_EQ(show(), 301);
    EXPECT_EQ(show(), 301);
    EXPECT_EQ(reads->load(), 2);

    // A failed read is not kept: the next showing reads again.
    auto failing = std::make_shared<std::atomic<bool>>(true);
    auto flaky = std::make_shared<QuickSearchImageCache>([failing, library]() -> LibraryEntries {
        if (failing->load()) throw std::runtime_error("The library index cannot be read.");
        return *library;
    });
    QuickSearchModel first([] { return readyNotes({}); }, {}, nullptr, flaky);
    first.loadSources();
    ASSERT_TRUE(waitFor([&] { return !first.isBusy(); }));
    EXPECT_FALSE(first.errorText().isEmpty());
    failing->store(false);
    QuickSearchModel second([] { return readyNotes({}); }, {}, nullptr, flaky);
    second.setQuery(QStringLiteral("ember"));
    second.loadSources();
    ASSERT_TRUE(waitFor([&] { return !second.isBusy() && second.total() == 301; }));
    EXPECT_TRUE(second.errorText().isEmpty());
}

// A broad query finds thousands; the excerpts of the shown hits are those the
// index gives, and the next page gets its own when it is shown.
TEST(QuickSearchModel, ShownHitsCarryTheIndexExcerpts) {
    QList<KnowledgeDraft> drafts;
    for (int i = 0; i < 130; ++i)
        drafts << note(i, QStringLiteral("first line %1 of the note, then the compass bearing %1").arg(i));
    const KnowledgeSearchIndex index(drafts, true);
    QuickSearchModel model(
        [index] {
            return QtFuture::makeReadyFuture(QuickSearchModel::NotesLoad{index, QString()});
        },
        [] { return LibraryEntries{}; });
    model.setScope(QuickSearchScope::notes);
    model.setQuery(QStringLiteral("compass"));
    model.loadSources();
    ASSERT_TRUE(waitFor([&] { return model.total() == 130 && !model.isBusy(); }));
    QHash<QUuid, QString> expected;
    for (const auto &hit : index.search(QStringLiteral("compass"), std::nullopt, QString(),
                                        KnowledgeSearchIndex::Kind::all, KnowledgeSearchIndex::Order::relevance))
        expected.insert(hit.draft.id, hit.excerpt);
    auto check = [&] {
        for (const QuickSearchHit &hit : model.hits()) {
            EXPECT_FALSE(hit.excerpt.isEmpty());
            EXPECT_EQ(hit.excerpt, expected.value(hit.note().id)) << hit.title().toStdString();
        }
    };
    ASSERT_EQ(model.hits().size(), 50u);
    check();
    model.showMore();
    model.showMore();
    ASSERT_EQ(model.hits().size(), 130u);
    check();
}

TEST(QuickSearchModel, OnlyTheLastOfQuickKeystrokesPublishes) {
    QList<KnowledgeDraft> drafts;
    for (int i = 0; i < 5; ++i) drafts << note(i, QStringLiteral("lantern harbour"));
    QuickSearchModel model([drafts] { return readyNotes(drafts); }, [] { return LibraryEntries{}; });
    int publishes = 0;
    bool wasSearching = false;
    QObject::connect(&model, &QuickSearchModel::changed, [&] {
        if (wasSearching && !model.searching()) ++publishes;
        wasSearching = model.searching();
    });
    model.loadSources();
    ASSERT_TRUE(waitFor([&] {
        return model.isLoaded(QuickSearchScope::notes) && model.isLoaded(QuickSearchScope::images) && !model.isBusy();
    }));
    settle(300);
    publishes = 0;
    for (const char *q : {"l", "la", "lan"}) {
        model.setQuery(QString::fromLatin1(q));
        model.search();
        EXPECT_TRUE(model.searching());
    }
    ASSERT_TRUE(waitFor([&] { return !model.searching(); }));
    settle(400);
    EXPECT_EQ(publishes, 1);
    EXPECT_EQ(model.total(), 5);
}

TEST(QuickSearchModel, PagesOfFiftySurviveARepeatedSearch) {
    QList<KnowledgeDraft> drafts;
    for (int i = 0; i < 120; ++i) drafts << note(i, QStringLiteral("orchard"));
    QuickSearchModel model([drafts] { return readyNotes(drafts); }, [] { return LibraryEntries{}; });
    model.setScope(QuickSearchScope::notes);
    model.setQuery(QStringLiteral("orchard"));
    model.loadSources();
    ASSERT_TRUE(waitFor([&] { return model.total() == 120 && !model.isBusy(); }));
    EXPECT_EQ(model.hits().size(), 50u);
    model.showMore();
    EXPECT_EQ(model.hits().size(), 100u);
    model.search(); // the same query again, as after a reload
    ASSERT_TRUE(waitFor([&] { return !model.isBusy(); }));
    EXPECT_EQ(model.hits().size(), 100u);
    model.setQuery(QStringLiteral("orchar"));
    model.search();
    ASSERT_TRUE(waitFor([&] { return !model.isBusy(); }));
    EXPECT_EQ(model.hits().size(), 50u);
}

TEST(QuickSearchModel, ScopeChangeDropsTheOtherKindAtOnce) {
    QList<KnowledgeDraft> drafts;
    for (int i = 0; i < 3; ++i) drafts << note(i, QStringLiteral("ledger"));
    LibraryEntries pictures;
    for (int i = 0; i < 4; ++i) pictures.push_back(picture(i, QStringLiteral("ledger")));
    QuickSearchModel model([drafts] { return readyNotes(drafts); }, [pictures] { return pictures; });
    model.setQuery(QStringLiteral("ledger"));
    model.loadSources();
    ASSERT_TRUE(waitFor([&] { return model.total() == 7 && !model.isBusy(); }));
    model.setScope(QuickSearchScope::notes);
    EXPECT_FALSE(model.searching());
    EXPECT_EQ(model.total(), 3);
    for (const auto &h : model.hits()) EXPECT_TRUE(h.isNote());
}

TEST(QuickSearchModel, LibraryChangesKeepPublicHitsAndReloadOnce) {
    LibraryEntries pictures;
    for (int i = 0; i < 4; ++i) pictures.push_back(picture(i, QStringLiteral("granite")));
    auto reads = std::make_shared<std::atomic<int>>(0);
    auto library = std::make_shared<LibraryEntries>(pictures);
    QuickSearchModel model([] { return readyNotes({note(1, QStringLiteral("granite"))}); },
                           [reads, library] {
                               ++*reads;
                               return *library;
                           });
    model.setQuery(QStringLiteral("granite"));
    model.loadSources();
    ASSERT_TRUE(waitFor([&] { return model.total() == 5 && !model.isBusy(); }));
    EXPECT_EQ(reads->load(), 1);

    // The first picture is deleted: its hit goes at once, the others stay.
    library->erase(library->begin());
    QSet<QUuid> publicIDs;
    for (const auto &e : *library) publicIDs.insert(e.id);
    model.libraryChanged(publicIDs);
    EXPECT_EQ(model.total(), 4);
    EXPECT_FALSE(ids(model.hits()).contains(QStringLiteral("image-") + canonicalString(pictures[0].id)));
    settle(100);
    model.libraryChanged(publicIDs);
    ASSERT_TRUE(waitFor([&] { return reads->load() == 2 && !model.isBusy(); }));
    settle(500);
    EXPECT_EQ(reads->load(), 2) << "two changes 100 ms apart read the library once";
    EXPECT_EQ(model.total(), 4);

    // A notice without ids keeps every hit until the new read.
    model.libraryChanged({});
    EXPECT_EQ(model.total(), 4);
    ASSERT_TRUE(waitFor([&] { return reads->load() == 3 && !model.isBusy(); }));

    // With the notes scope the pictures are not read again.
    model.setScope(QuickSearchScope::notes);
    model.libraryChanged(publicIDs);
    settle(600);
    EXPECT_EQ(reads->load(), 3);
}

TEST(QuickSearchModel, AFailedLibraryReadIsShownUntilRetried) {
    auto fail = std::make_shared<std::atomic<bool>>(true);
    QuickSearchModel model([] { return readyNotes({note(1, QStringLiteral("quarry"))}); },
                           [fail]() -> LibraryEntries {
                               if (fail->load()) throw std::runtime_error("The library index cannot be read.");
                               return {picture(1, QStringLiteral("quarry"))};
                           });
    model.setQuery(QStringLiteral("quarry"));
    model.loadSources();
    ASSERT_TRUE(waitFor([&] { return !model.isBusy() && model.total() == 1; }));
    const QString line = model.errorText();
    EXPECT_TRUE(line.startsWith(L10n::settings(SettingsUIKey::polish_images) + QStringLiteral(" \u00B7 ")))
        << line.toStdString();
    EXPECT_TRUE(model.hits().front().isNote());
    fail->store(false);
    model.retry();
    EXPECT_TRUE(model.errorText().isEmpty());
    ASSERT_TRUE(waitFor([&] { return !model.isBusy() && model.total() == 2; }));
}

TEST(QuickSearchModel, NotesArrivingLaterAreSearchedByThemselves) {
    auto promise = std::make_shared<QPromise<QuickSearchModel::NotesLoad>>();
    promise->start();
    QuickSearchModel model([promise] { return promise->future(); }, [] { return LibraryEntries{}; });
    model.setQuery(QStringLiteral("tide"));
    model.loadSources();
    settle(300);
    EXPECT_EQ(model.total(), 0);
    EXPECT_TRUE(model.isBusy()) << "the notes are still loading";
    promise->addResult(QuickSearchModel::NotesLoad{
        KnowledgeSearchIndex(QList<KnowledgeDraft>{note(1, QStringLiteral("tide tables"))}, true), QString()});
    promise->finish();
    ASSERT_TRUE(waitFor([&] { return model.total() == 1 && !model.isBusy(); }));
}

// A showing searches once, when every source is read, and newer notes for the
// same words refresh the list without the spinner or a shorter page.
TEST(QuickSearchModel, AShowingSearchesOnceAndRefreshesQuietly) {
    auto promise = std::make_shared<QPromise<QuickSearchModel::NotesLoad>>();
    promise->start();
    LibraryEntries pictures;
    for (int i = 0; i < 60; ++i) pictures.push_back(picture(i, QStringLiteral("harbour")));
    QuickSearchModel model([promise] { return promise->future(); }, [pictures] { return pictures; });
    int searches = 0, spinnerReturns = 0;
    bool wasSearching = false, shown = false;
    QObject::connect(&model, &QuickSearchModel::changed, [&] {
        if (model.searching() && !wasSearching) {
            ++searches;
            if (shown) ++spinnerReturns;
        }
        if (!model.searching() && !model.hits().empty()) shown = true;
        wasSearching = model.searching();
    });
    model.setQuery(QStringLiteral("harbour"));
    model.loadSources();
    settle(300);
    EXPECT_EQ(model.total(), 0) << "no hits before every source is read";
    promise->addResult(QuickSearchModel::NotesLoad{
        KnowledgeSearchIndex(QList<KnowledgeDraft>{note(1, QStringLiteral("harbour lights"))}, true), QString()});
    promise->finish();
    ASSERT_TRUE(waitFor([&] { return model.total() == 61 && !model.isBusy(); }));
    EXPECT_EQ(searches, 1);
    model.showMore();
    EXPECT_EQ(model.hits().size(), 61u);
    // Newer notes with the same hits: no spinner, the page stays as long.
    model.notesIndexChanged(
        KnowledgeSearchIndex(QList<KnowledgeDraft>{note(1, QStringLiteral("harbour lights"))}, true));
    EXPECT_FALSE(model.isBusy());
    settle(300);
    EXPECT_EQ(spinnerReturns, 0);
    EXPECT_EQ(model.hits().size(), 61u);
}

TEST(QuickSearchModel, ActionsWorkOnCurrentDataOnly) {
    const KnowledgeDraft kept = note(1, QStringLiteral("saffron"));
    const KnowledgeDraft gone = note(2, QStringLiteral("saffron"));
    const LibraryEntry shot = picture(3, QStringLiteral("saffron"));
    QuickSearchModel model([kept, gone] { return readyNotes({kept, gone}); }, [shot] { return LibraryEntries{shot}; });
    QStringList log;
    model.actions.currentNote = [kept](const QUuid &id) -> std::optional<KnowledgeDraft> {
        if (id == kept.id) return kept;
        return std::nullopt;
    };
    model.actions.currentImage = [shot](const QUuid &id) -> std::optional<LibraryEntry> {
        if (id == shot.id) return shot;
        return std::nullopt;
    };
    model.actions.copy = [&](const QString &text) { log << QStringLiteral("copy ") + text; };
    model.actions.hidePanel = [&] { log << QStringLiteral("hide"); };
    model.actions.openNote = [&](const KnowledgeDraft &d) { log << QStringLiteral("open note ") + d.title; };
    model.actions.openPicture = [&](const LibraryEntry &) { log << QStringLiteral("open picture"); };
    model.actions.discuss = [&](const KnowledgeDraft &d) { log << QStringLiteral("ask ") + d.title; };
    model.actions.pictureCard = [&](const LibraryEntry &) { log << QStringLiteral("card picture"); };
    model.actions.noteCard = [&](const KnowledgeDraft &d) { log << QStringLiteral("card ") + d.title; };
    model.setQuery(QStringLiteral("saffron"));
    model.loadSources();
    ASSERT_TRUE(waitFor([&] { return model.total() == 3 && !model.isBusy(); }));
    auto hitFor = [&](const QUuid &id) {
        for (const auto &h : model.hits())
            if ((h.isNote() ? h.note().id : h.image().id) == id) return h;
        return QuickSearchHit();
    };
    model.perform(QStringLiteral("copy"), hitFor(gone.id));
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(model.message(), L10n::shell(ShellUIKey::navigation_sourceMissing));
    model.perform(QStringLiteral("copy"), hitFor(kept.id));
    model.perform(QStringLiteral("open"), hitFor(kept.id));
    model.perform(QStringLiteral("ask"), hitFor(kept.id));
    model.perform(QStringLiteral("ask"), hitFor(shot.id));
    model.perform(QStringLiteral("card"), hitFor(shot.id));
    model.perform(QStringLiteral("card"), hitFor(kept.id));
    model.perform(QStringLiteral("card"), hitFor(gone.id));
    EXPECT_EQ(log,
              QStringList({QStringLiteral("copy saffron"), QStringLiteral("hide"), QStringLiteral("open note Note 1"),
                           QStringLiteral("hide"), QStringLiteral("ask Note 1"), QStringLiteral("hide"),
                           QStringLiteral("open picture"), QStringLiteral("hide"), QStringLiteral("card picture"),
                           QStringLiteral("hide"), QStringLiteral("card Note 1")}));
}

// Two showings waiting for the same build in flight both get its pictures.
TEST(QuickSearchImageCache, ShowingsWaitingForOneBuildAllFinish) {
    auto library = std::make_shared<LibraryEntries>();
    library->push_back(picture(1, QStringLiteral("ember")));
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto cache = std::make_shared<QuickSearchImageCache>([library, release] {
        while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return *library;
    });
    QuickSearchModel first([] { return readyNotes({}); }, {}, nullptr, cache);
    QuickSearchModel second([] { return readyNotes({}); }, {}, nullptr, cache);
    for (QuickSearchModel *model : {&first, &second}) {
        model->setQuery(QStringLiteral("ember"));
        model->loadSources();
    }
    release->store(true);
    for (QuickSearchModel *model : {&first, &second})
        EXPECT_TRUE(waitFor([&] { return model->isLoaded(QuickSearchScope::images) && !model->isBusy(); }));
    EXPECT_EQ(first.total(), 1);
    EXPECT_EQ(second.total(), 1);
    EXPECT_EQ(cache->builds(), 1);
}

namespace {

// What the view shows after each change of the model: hits, or an empty list
// that says it is busy (the flash a user sees), or the empty state.
struct Showing {
    int emptyAndBusy = 0;
    int changes = 0;
    bool shownHits = false;
};

void follow(QuickSearchModel &model, Showing &showing) {
    QObject::connect(&model, &QuickSearchModel::changed, [&] {
        ++showing.changes;
        if (model.hits().empty() && model.isBusy() && !showing.shownHits) ++showing.emptyAndBusy;
        if (!model.hits().empty()) showing.shownHits = true;
    });
}

} // namespace

// A showing opens with the last showing's opening hits while its own sources
// are read, whatever order they answer in, and they are replaced quietly: no
// empty list with the spinner first, no spinner at all. The first showing,
// with nothing to stand in, is what the panel waits for (up to two frames).
TEST(QuickSearchModel, AShowingOpensWithTheLastShowingsHitsInsteadOfAnEmptyList) {
    QList<KnowledgeDraft> drafts;
    for (int i = 0; i < 30; ++i) drafts << note(i, QStringLiteral("tide %1").arg(i));
    LibraryEntries pictures;
    for (int i = 0; i < 20; ++i) pictures.push_back(picture(i, QStringLiteral("harbour")));

    std::vector<QuickSearchHit> opening;
    {
        QuickSearchModel first([drafts] { return readyNotes(drafts); }, [pictures] { return pictures; });
        first.loadSources();
        ASSERT_TRUE(waitFor([&] { return first.total() == 50 && !first.isBusy(); }));
        opening = first.openingHits();
        ASSERT_EQ(opening.size(), 50u);
        first.setQuery(QStringLiteral("tide"));
        first.search();
        ASSERT_TRUE(waitFor([&] { return first.total() == 30 && !first.isBusy(); }));
        EXPECT_TRUE(first.openingHits().empty()) << "typed words are no opening";
    }

    // Notes answer late or at once, pictures late or at once; the library changed meanwhile or not.
    for (const bool notesLate : {false, true})
        for (const bool picturesLate : {false, true}) {
            SCOPED_TRACE(QStringLiteral("notes %1, pictures %2")
                             .arg(notesLate ? "late" : "at once", picturesLate ? "late" : "at once")
                             .toStdString());
            auto notesDone = std::make_shared<QPromise<QuickSearchModel::NotesLoad>>();
            notesDone->start();
            auto picturesGo = std::make_shared<std::atomic<bool>>(!picturesLate);
            QList<KnowledgeDraft> newer = drafts;
            newer << note(99, QStringLiteral("tide new"));
            QuickSearchModel model(
                [=] {
                    if (!notesLate) return readyNotes(newer);
                    return notesDone->future();
                },
                [=] {
                    while (!picturesGo->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    return pictures;
                });
            Showing showing;
            follow(model, showing);
            model.seed(opening);
            EXPECT_EQ(model.hits().size(), 50u) << "shown before anything is read";
            EXPECT_FALSE(model.isBusy());
            model.loadSources();
            settle(100);
            EXPECT_EQ(model.hits().size(), 50u);
            if (notesLate) {
                notesDone->addResult(QuickSearchModel::NotesLoad{KnowledgeSearchIndex(newer, true), QString()});
                notesDone->finish();
            }
            picturesGo->store(true);
            ASSERT_TRUE(waitFor([&] { return model.total() == 51 && !model.isBusy(); }));
            EXPECT_EQ(showing.emptyAndBusy, 0);
            bool everBusy = false;
            QObject::connect(&model, &QuickSearchModel::changed, [&] { everBusy = everBusy || model.isBusy(); });
            settle(100);
            EXPECT_FALSE(everBusy);
            EXPECT_EQ(model.openingHits().size(), 51u) << "the next showing opens with these";
        }

    // Hits of other words, or of one scope, never stand in for an opening.
    QuickSearchModel typed([drafts] { return readyNotes(drafts); });
    typed.setQuery(QStringLiteral("tide"));
    typed.seed(opening);
    EXPECT_TRUE(typed.hits().empty());
    QuickSearchModel narrowed([drafts] { return readyNotes(drafts); });
    narrowed.setScope(QuickSearchScope::notes);
    narrowed.seed(opening);
    EXPECT_TRUE(narrowed.hits().empty());
}

namespace {

void put(const QString &path, const QByteArray &data) {
    QDir().mkpath(path.left(path.lastIndexOf('/')));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

} // namespace

// A knowledge folder of 3,500 notes is indexed up to the scan's bound; the
// 3,400th note is found by reading the rest of the folder, from quick search,
// and opens by its file.
TEST(QuickSearchModel, ANoteBeyondTheIndexIsFoundByReadingTheFolder) {
    QTemporaryDir temp;
    const QString notes = temp.path() + "/Knowledge";
    for (int i = 1; i <= 3500; ++i)
        put(notes + QStringLiteral("/n%1.md").arg(i, 4, 10, QLatin1Char('0')),
            QStringLiteral("# Note %1\n\nword%1 and the common harbour\n").arg(i).toUtf8());
    platform::UserDefaults defaults(temp.path() + "/defaults.json");
    VaultConnection connection(defaults, temp.path() + "/Managed");
    connection.connect(notes);
    KnowledgeWorkspaceModel knowledge(temp.path() + "/workspace", tessaron::testing::testOcr(), &connection,
                                      [] { return false; });
    bool refreshed = false;
    knowledge.refresh(false).then([&] { refreshed = true; });
    ASSERT_TRUE(waitFor([&] { return refreshed; }, 120'000));
    ASSERT_TRUE(knowledge.isLibraryLimited());
    EXPECT_EQ(knowledge.libraryLeftOut(), 500);

    QuickSearchModel model([&knowledge] { return loadKnowledgeIndex(knowledge); });
    QString opened;
    model.actions.openNoteFile = [&](const QString &path) { opened = path; };
    model.setScope(QuickSearchScope::notes);
    model.setQuery(QStringLiteral("word3400"));
    model.loadSources();
    ASSERT_TRUE(waitFor([&] { return model.isLoaded(QuickSearchScope::notes) && !model.isBusy(); }));
    EXPECT_EQ(model.total(), 0) << "beyond the index";
    EXPECT_TRUE(model.message().contains(QStringLiteral("500")));
    ASSERT_TRUE(model.offersFolderSearch());
    model.searchWholeFolder();
    ASSERT_TRUE(waitFor([&] { return !model.folderSearch().running(); }, 120'000));
    EXPECT_EQ(model.folderSearch().total(), 500) << "only the notes the index leaves out are read";
    ASSERT_EQ(model.hits().size(), 1u);
    EXPECT_TRUE(model.hits()[0].outsideIndex);
    EXPECT_EQ(model.hits()[0].title(), QStringLiteral("Note 3400"));
    model.perform(QStringLiteral("open"), model.hits()[0]);
    EXPECT_EQ(opened, notes + "/n3400.md");

    // A word in notes on both sides: the index's hits first, then the folder's.
    model.setQuery(QStringLiteral("harbour"));
    model.search();
    ASSERT_TRUE(waitFor([&] { return model.total() == 3000 && !model.isBusy(); }));
    EXPECT_FALSE(model.folderSearch().started()) << "the words changed";
    model.searchWholeFolder();
    ASSERT_TRUE(waitFor([&] { return !model.folderSearch().running(); }, 120'000));
    EXPECT_EQ(model.total(), 3500);
    EXPECT_EQ(model.hits().size(), size_t(QuickSearchModel::kPageSize)) << "pages of the index come first";
    while (model.hits().size() < 3000) model.showMore();
    EXPECT_EQ(model.hits().size(), 3500u);
    EXPECT_FALSE(model.hits()[2999].outsideIndex);
    EXPECT_TRUE(model.hits()[3000].outsideIndex);

    // A file gone since it was found is said to be missing.
    ASSERT_TRUE(QFile::remove(notes + "/n3400.md"));
    model.setQuery(QStringLiteral("word3401"));
    model.search();
    model.searchWholeFolder();
    ASSERT_TRUE(waitFor([&] { return !model.folderSearch().running() && model.hits().size() == 1; }, 120'000));
    ASSERT_TRUE(QFile::remove(notes + "/n3401.md"));
    opened.clear();
    model.perform(QStringLiteral("open"), model.hits()[0]);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(model.message(), L10n::shell(ShellUIKey::navigation_sourceMissing));
}
