// The home page's pictures and cards: the loader over a real library folder
// and a card folder on disk, the debounced reload, yesterday's material, and
// the daily recap that sends nothing before the user confirms its request.
#include "workspace/home/workspace_home_assets.h"
#include "tests/support/ai_client_source.h"
#include "workspace/home/tests/review_machine.h"
#include "core/json_coding.h"
#include "workspace/home/yesterday_review.h"
#include "workspace/home/yesterday_review_model.h"

#include "ai/tests/loopback_http_server.h"
#include "knowledge/store/workspace_error.h"
#include "knowledge/store/workspace_snapshot.h"
#include "library/query/library_query.h"
#include "library/store/library_store.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include "tests/support/wait.h"
#include "tests/support/pool_wait.h"
#include "tests/support/test_ocr.h"

using namespace tessaron;

namespace {

QImage image(int n) {
    QImage img(320 + n, 200, QImage::Format_RGB32);
    img.fill(QColor::fromHsv((n * 40) % 360, 90, 220));
    return img;
}

// Card files as the card area writes them; the test's loader reads title and
// body, and "broken" cannot be drawn.
struct CardFolder {
    QTemporaryDir dir;
    int loads = 0;

    QString write(const QUuid &id, const QString &title, const QString &body, int age) {
        const QString path = dir.filePath(canonicalString(id) + QStringLiteral(".json"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QJsonDocument(QJsonObject{{"title", title}, {"body", body}}).toJson());
        file.close();
        file.open(QIODevice::ReadWrite);
        file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-age), QFileDevice::FileModificationTime);
        return path;
    }
    HomeCardServices services() {
        HomeCardServices s;
        s.untitled = QStringLiteral("Untitled");
        s.load = [this](const QUuid &id, const QString &directory) {
            ++loads;
            QFile file(directory + QLatin1Char('/') + canonicalString(id) + QStringLiteral(".json"));
            if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("unreadable");
            const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
            if (o.isEmpty()) throw std::runtime_error("undecodable");
            HomeCardDocument d;
            d.id = id;
            d.title = o.value("title").toString();
            d.hasContent = !o.value("body").toString().isEmpty();
            d.renderFirstPage = [broken = d.title == QStringLiteral("broken")](int maxPixels) {
                if (broken) throw std::runtime_error("layout");
                return QImage(1080, 1440, QImage::Format_RGB32).scaled(maxPixels, maxPixels, Qt::KeepAspectRatio);
            };
            return d;
        };
        return s;
    }
};

QUuid uuid(int n) {
    return QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

TEST(HomeAssets, LoadsNewestPicturesAndAtMostThreeCardsReusingUnchangedPreviews) {
    QTemporaryDir library;
    LibraryStore store(library.path(), tessaron::testing::testOcr());
    store.loadIndex();
    std::vector<LibraryEntry> added;
    for (int i = 0; i < 27; ++i) added.push_back(store.addImage(image(i)));
    store.updateEntry(added[0].id, [](LibraryEntry &e) { e.knowledgeID = uuid(500); }); // hidden note
    store.updateEntry(added[1].id, [](LibraryEntry &e) {
        e.knowledgeID = uuid(501);
        e.vaultTransferID = uuid(9);
    });

    CardFolder cards;
    const QString changing = cards.write(uuid(1), QStringLiteral("Newest"), QStringLiteral("b"), 10);
    cards.write(uuid(2), QString(), QStringLiteral("b"), 20);                // untitled
    cards.write(uuid(3), QStringLiteral("empty"), QString(), 30);            // nothing to show: skipped
    cards.write(uuid(4), QStringLiteral("broken"), QStringLiteral("b"), 40); // no preview, notice
    for (int i = 5; i <= 10; ++i) cards.write(uuid(i), QStringLiteral("Old"), QStringLiteral("b"), 100 * i);
    QFile::copy(changing, cards.dir.filePath(QStringLiteral("notes.json"))); // not a card name

    WorkspaceHomeAssets::Sources sources;
    sources.entries = [&store] { return store.visibleEntries(); };
    sources.thumbnail = [&library](const LibraryEntry &e) { return libraryThumbnail(e, library.path()); };
    sources.cards = cards.services();
    const std::atomic<bool> live{false};

    auto first = WorkspaceHomeAssets::load({}, {uuid(500)}, true, {}, cards.dir.path(), sources, live);
    EXPECT_EQ(first.pictureCount, 25);
    ASSERT_EQ(first.pictures.size(), 24u);
    EXPECT_FALSE(first.pictures.front().thumbnail.isNull());
    EXPECT_EQ(first.blockedNoteIDs, QSet<QUuid>{uuid(501)});
    ASSERT_EQ(first.cards.size(), 3u);
    EXPECT_EQ(first.cards[0].title, QStringLiteral("Newest"));
    EXPECT_EQ(first.cards[1].title, QStringLiteral("Untitled"));
    EXPECT_EQ(first.cards[2].id, uuid(4));
    EXPECT_TRUE(first.cards[2].thumbnail.isNull());
    EXPECT_FALSE(first.cards[2].fileStamp);
    EXPECT_TRUE(first.cardPreviewIssue);
    EXPECT_EQ(first.cards[0].thumbnail.size(), QSize(360, 480));
    EXPECT_EQ(cards.loads, 4);

    // Unchanged files are taken over without reading; a rewritten one is read again.
    cards.loads = 0;
    cards.write(uuid(1), QStringLiteral("Renamed"), QStringLiteral("b"), 5);
    auto second = WorkspaceHomeAssets::load({}, {}, true, first.cards, cards.dir.path(), sources, live);
    EXPECT_EQ(second.cards[0].title, QStringLiteral("Renamed"));
    EXPECT_EQ(cards.loads, 3); // the renamed card, the one without a stamp and the empty one
    EXPECT_EQ(second.pictureCount, 26);

    // Without cards asked for, the previous ones come back as they were.
    auto third = WorkspaceHomeAssets::load({}, {}, false, second.cards, cards.dir.path(), sources, live);
    EXPECT_EQ(third.cards.size(), 3u);
    EXPECT_FALSE(third.cardPreviewIssue);

    const std::atomic<bool> cancelled{true};
    EXPECT_THROW(WorkspaceHomeAssets::load({}, {}, true, {}, cards.dir.path(), sources, cancelled), HomeLoadCancelled);
}

TEST(HomeAssets, ABurstOfReloadsPublishesOnceAndAPreviewNeverLoads) {
    int reads = 0;
    WorkspaceHomeAssets::Sources sources;
    sources.entries = [&reads] {
        ++reads;
        return LibraryEntries{};
    };
    QTemporaryDir empty;
    LibraryStore library(empty.filePath(QStringLiteral("library")), tessaron::testing::testOcr());
    WorkspaceHomeAssets assets(library, {}, {}, false, empty.filePath(QStringLiteral("missing")), {});
    assets.setSources(sources);
    QSignalSpy published(&assets, &WorkspaceHomeAssets::changed);
    assets.reload({}, true, {});
    assets.reload({}, false, {});
    assets.reload({}, false, {});
    ASSERT_TRUE(published.wait(10000));
    ASSERT_TRUE(tessaron::testing::waitForPoolWork()); // any other load would have published by now
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(assets.revision(), 1);
    EXPECT_TRUE(assets.hasLoaded());
    EXPECT_TRUE(assets.notice().isEmpty());

    WorkspaceHomeAssets preview(library, {}, {}, true, empty.path(), {});
    EXPECT_TRUE(preview.hasLoaded());
    preview.reload({}, true, {});
    QTest::qWait(400); // a check that nothing follows: a load would start 250 ms after the ask
    EXPECT_EQ(preview.revision(), 0);
}

// Yesterday is the calendar day before "now" in UTC here.
constexpr ReferenceDate kToday = 86400.0 * 9000; // a midnight UTC
constexpr ReferenceDate kYesterday = kToday - 86400;

TEST(YesterdayReviewMaterial, GathersTheDaysItemsAndScreenshotsInReviewOrder) {
    const QTimeZone utc = QTimeZone::utc();
    WorkspaceSnapshot snapshot;
    KnowledgeDraft reviewed(uuid(1), kYesterday - 86400, QStringLiteral("Reviewed"), {});
    reviewed.state = KnowledgeDraft::State::archived;
    reviewed.recognition = KnowledgeDraft::Recognition::ready;
    reviewed.text = QStringLiteral("body");
    KnowledgeDraft fresh(uuid(2), kYesterday, QStringLiteral("Fresh"), {}); // at the window's start
    KnowledgeDraft late(uuid(3), kToday, QStringLiteral("Today"), {});      // at its end: outside
    KnowledgeDraft skipped(uuid(4), kYesterday + 10, QStringLiteral("Skipped"), {});
    skipped.state = KnowledgeDraft::State::skipped;
    KnowledgeDraft linked(uuid(5), kYesterday - 7 * 86400, QStringLiteral("Linked"), {});
    linked.state = KnowledgeDraft::State::archived;
    snapshot.drafts = {reviewed, fresh, late, skipped, linked};
    snapshot.events = {ActivityEvent(ActivityEvent::Kind::reviewed, uuid(1), {}, kYesterday + 100),
                       ActivityEvent(ActivityEvent::Kind::copied, uuid(1), {}, kYesterday + 50),
                       ActivityEvent(ActivityEvent::Kind::copied, std::nullopt, {}, kToday)};
    LibraryEntries images(3);
    images[0].id = uuid(10);
    images[0].createdAt = core::fromReferenceSeconds(kYesterday + 3000);
    images[0].knowledgeID = uuid(5);
    images[1].id = uuid(11);
    images[1].createdAt = core::fromReferenceSeconds(kYesterday + 2000);
    images[1].ocr = QStringLiteral("screen text");
    images[1].title = QStringLiteral("Shot");
    images[2].id = uuid(12);
    images[2].createdAt = core::fromReferenceSeconds(kYesterday + 4000);
    images[2].knowledgeID = uuid(4); // linked to a skipped item

    const YesterdayReview review = YesterdayReview::build(snapshot, images, kToday + 3600, utc);
    EXPECT_EQ(review.day, kYesterday);
    EXPECT_EQ(review.activityCount, 2);
    QStringList order;
    for (const auto &m : review.materials) order.append(m.sourceID());
    const QString k = QStringLiteral("knowledge:"), l = QStringLiteral("library:");
    // Pending (inbox) first, then the later date; the old item brought in by
    // yesterday's screenshot keeps its capture date.
    EXPECT_EQ(order, (QStringList{k + canonicalString(uuid(2)), l + canonicalString(uuid(11)),
                                  k + canonicalString(uuid(1)), k + canonicalString(uuid(5))}));
    const auto &organised = review.materials[2];
    EXPECT_FALSE(organised.added);
    EXPECT_TRUE(organised.organized);
    EXPECT_EQ(organised.date, kYesterday + 100);
    EXPECT_TRUE(review.materials[3].added); // its screenshot was taken yesterday
    EXPECT_EQ(review.addedCount(), 3);
    EXPECT_EQ(review.pendingCount(), 1);
    EXPECT_EQ(review.requestMaterials().size(), 2u);

    // The fingerprint follows the material, even a flag.
    YesterdayReview changed = review;
    EXPECT_EQ(changed.fingerprint(), review.fingerprint());
    changed.materials[0].organized = true;
    EXPECT_NE(changed.fingerprint(), review.fingerprint());
    EXPECT_EQ(review.fingerprint().size(), 64);
}

TEST(YesterdayReviewMaterial, RecapAnswersAreCheckedAgainstTheSentSources) {
    YesterdayReview review;
    review.day = kYesterday;
    for (int i = 0; i < 14; ++i) {
        YesterdayReview::Material m;
        m.id = uuid(i);
        m.title = QString(250, QLatin1Char('t'));
        m.text = i == 0 ? QStringLiteral("  \n ") : QString(900, QLatin1Char('x'));
        m.date = kYesterday + i;
        review.materials.push_back(m);
    }
    const KnowledgeReviewRequest request = makeRecapRequest(review, AIClientSnapshot());
    const QJsonArray sent = QJsonDocument::fromJson(request.user.toUtf8()).array();
    ASSERT_EQ(sent.size(), 12);
    EXPECT_EQ(sent[0].toObject().value("title").toString().size(), 200);
    EXPECT_EQ(sent[0].toObject().value("text_excerpt").toString().size(), 600);
    EXPECT_EQ(request.fingerprint, review.fingerprint());

    const QString first = review.materials[1].sourceID(), unsent = review.materials[0].sourceID();
    const QString thirteenth = review.materials[13].sourceID(); // the thirteenth with text
    auto reply = [](const QString &overview, const QStringList &sources, int textLength = 10) {
        QJsonArray highlights;
        for (const QString &s : sources)
            highlights.append(QJsonObject{{"source", s}, {"text", QString(textLength, 'h')}});
        return QString::fromUtf8(
            QJsonDocument(QJsonObject{{"overview", overview}, {"highlights", highlights}, {"extra", 1}}).toJson());
    };
    const struct {
        QString reply;
        bool accepted;
    } cases[] = {
        {reply(QString(160, 'o'), {first}, 120), true},
        {QStringLiteral("```json\n") + reply(QStringLiteral("ok"), {first}) + QStringLiteral("\n```"), true},
        {reply(QString(161, 'o'), {first}), false},
        {reply(QStringLiteral("ok"), {first}, 121), false},
        {reply(QStringLiteral("   "), {first}), false},
        {reply(QStringLiteral("ok"), {}), false},
        {reply(QStringLiteral("ok"), {first, first}), false},
        {reply(QStringLiteral("ok"), {unsent}), false},
        {reply(QStringLiteral("ok"), {thirteenth}), false},
        {QStringLiteral("{\"overview\":\"ok\"}"), false},
        {QStringLiteral("```json\n{}"), false},
    };
    for (const auto &c : cases) {
        bool accepted = true;
        try {
            YesterdayReviewAnswer::parse(c.reply, review);
        } catch (const std::exception &) {
            accepted = false;
        }
        EXPECT_EQ(accepted, c.accepted) << c.reply.left(80).toStdString();
    }

    YesterdayReview blank;
    EXPECT_THROW(makeRecapRequest(blank, AIClientSnapshot()), WorkspaceError);
}

TEST(YesterdayReviewModelTest, ShowsTheRequestFirstAndSendsOnlyWhatTheUserConfirmed) {
    using tessaron::testing::HTTPConnection;
    using tessaron::testing::HTTPRequestRecord;
    QString answer;
    tessaron::testing::LoopbackHTTPServer server([&answer](const HTTPRequestRecord &, HTTPConnection &c) {
        const QJsonObject message{{"content", answer}};
        const QJsonObject choice{{"message", message}, {"finish_reason", "stop"}};
        tessaron::testing::replyJSON(c, QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}}).toJson());
    });
    ASSERT_TRUE(server.listening());

    QTemporaryDir unread;
    LibraryStore library(unread.path(), tessaron::testing::testOcr()); // the pictures below are the model's own
    tessaron::testing::ReviewMachine machine;
    YesterdayReviewModel model(false, nullptr, library, tessaron::testing::testAIClientSource(), machine.session,
                               machine.runtime);
    LibraryEntries images(1);
    images[0].id = uuid(30);
    images[0].createdAt = QDateTime::currentDateTimeUtc().addDays(-1);
    images[0].ocr = QStringLiteral("the quarterly numbers: 42");
    model.loadImages = [images] { return images; };
    model.makeClient = [&server] {
        AIClientSnapshot client;
        client.provider = AIProviderKind::openai;
        client.model = QStringLiteral("m");
        client.remote =
            RemoteAIConfiguration{AIProviderKind::openai, QString::fromLatin1(server.baseURL("/v1")), "m", "k"};
        return client;
    };
    QSignalSpy changed(&model, &YesterdayReviewModel::changed);
    EXPECT_FALSE(model.prepareAnalysis()); // nothing scanned yet
    const ReferenceDate now = referenceNow();
    model.rescan(WorkspaceSnapshot{}, now);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.ready(); }, 10000));
    ASSERT_EQ(model.review()->materials.size(), 1u);

    const std::optional<KnowledgeReviewRequest> request = model.prepareAnalysis();
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->user.contains(QStringLiteral("the quarterly numbers: 42")));
    EXPECT_TRUE(server.requests().isEmpty()); // preparing sends nothing

    const QString source = model.review()->materials[0].sourceID();
    answer =
        QStringLiteral("{\"overview\":\"Numbers\",\"highlights\":[{\"source\":\"%1\",\"text\":\"42\"}]}").arg(source);
    model.runAnalysis(*request);
    EXPECT_TRUE(model.analyzing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.analyzing(); }, 20000));
    ASSERT_EQ(server.requests().size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(server.requests()[0].body).object();
    EXPECT_TRUE(QJsonDocument(body).toJson().contains("the quarterly numbers: 42"));
    ASSERT_TRUE(model.answer()) << model.error().toStdString();
    EXPECT_EQ(model.answer()->overview, QStringLiteral("Numbers"));

    // A rejected answer becomes the failure text; the material stays.
    answer = QStringLiteral("not json");
    model.runAnalysis(*model.prepareAnalysis());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.analyzing(); }, 20000));
    EXPECT_FALSE(model.error().isEmpty());

    // A request prepared for other material is refused without sending.
    KnowledgeReviewRequest stale = *request;
    stale.fingerprint = QStringLiteral("other");
    const auto sentBefore = server.requests().size();
    model.runAnalysis(stale);
    EXPECT_FALSE(model.analyzing());
    EXPECT_EQ(server.requests().size(), sentBefore);

    // Leaving the review with automatic reviews off drops a scan still running
    // (held until then: a scan that ends at once would never be seen running).
    auto gate = std::make_shared<std::atomic_bool>(false);
    model.loadImages = [images, gate] {
        tessaron::testing::blockUntil([&] { return gate->load(); });
        return images;
    };
    model.rescan(WorkspaceSnapshot{}, now, true);
    EXPECT_TRUE(model.refreshing());
    model.reviewDidDisappear();
    EXPECT_FALSE(model.refreshing());
    gate->store(true);
    ASSERT_TRUE(tessaron::testing::waitForPoolWork()); // the dropped scan has come back
    EXPECT_FALSE(model.ready());
}

} // namespace
