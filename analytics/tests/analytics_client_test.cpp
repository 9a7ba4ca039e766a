#include "analytics/analytics_client.h"

#include "analytics/analytics_operation.h"
#include "analytics/tests/ingest_server.h"
#include "core/files.h"
#include "core/json_coding.h"
#include "tests/support/test_environment.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QPromise>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

using namespace tessaron;
using tessaron::testing::IngestReply;
using tessaron::testing::IngestServer;
using tessaron::testing::waitUntil;

namespace {

const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
const QString kEvents = QStringLiteral("/ingest/events");
const QString kPresence = QStringLiteral("/ingest/presence");
const QUuid kInstallation = QUuid::fromString(QStringLiteral("123e4567-e89b-12d3-a456-426614174000"));

AnalyticsMetadata validMetadata() {
    return {QStringLiteral("1.0.0"),      1, 12, QStringLiteral("x86_64"), QStringLiteral("en"),
            QStringLiteral("development")};
}

// Takes every body and never answers, so the queue stays as recorded.
class SilentTransport : public AnalyticsTransport {
  public:
    QFuture<AnalyticsDelivery> send(const QByteArray &body) override {
        bodies.append(body);
        promises.push_back(std::make_shared<QPromise<AnalyticsDelivery>>());
        promises.back()->start();
        return promises.back()->future();
    }
    QList<QByteArray> bodies;
    std::vector<std::shared_ptr<QPromise<AnalyticsDelivery>>> promises;
};

class AnalyticsClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = tessaron::testing::testHome() + QStringLiteral("/data/Corvane/Analytics");
        file = folder + QStringLiteral("/development.json");
        QFile::remove(folder); // a plain file left by a failure test
        QDir(folder).removeRecursively();
        now = QDateTime::currentDateTimeUtc();
    }

    std::unique_ptr<AnalyticsClient> makeClient(std::shared_ptr<AnalyticsTransport> transport,
                                                std::shared_ptr<AnalyticsTransport> presence = nullptr,
                                                AnalyticsMetadata metadata = validMetadata()) {
        return std::make_unique<AnalyticsClient>(
            file, metadata, std::move(transport), std::move(presence), [this] { return now; },
            [this] { return uptime; }, [this] { return jitter; });
    }
    std::unique_ptr<AnalyticsClient> makeFixedClient() { return makeClient(fixed, fixed); }

    std::shared_ptr<AnalyticsTransport> httpTransport(const QString &path,
                                                      AnalyticsHTTPTimeouts timeouts = AnalyticsHTTPTimeouts{}) {
        return AnalyticsHTTPTransport::make(QUrl(server.url(path)), kToken, true, timeouts);
    }
    std::unique_ptr<AnalyticsClient> makeServerClient() {
        return makeClient(httpTransport(kEvents), httpTransport(kPresence));
    }

    AnalyticsEvent event(const QDateTime &at, const QString &kind = QStringLiteral("started")) const {
        AnalyticsEvent e;
        e.eventID = QUuid::createUuid().toString(QUuid::WithoutBraces);
        e.installationID = kInstallation.toString(QUuid::WithoutBraces);
        e.operationID = QUuid::createUuid().toString(QUuid::WithoutBraces);
        e.kind = kind;
        e.feature = QStringLiteral("capture");
        e.mode = QStringLiteral("selection");
        e.appVersion = QStringLiteral("1.0.0");
        e.buildNumber = 1;
        e.osMajor = 12;
        e.architecture = QStringLiteral("x86_64");
        e.language = QStringLiteral("en");
        e.environment = QStringLiteral("development");
        e.occurredAt = core::toIso8601(at);
        e.stage = AnalyticsStage::capture;
        e.entryPoint = AnalyticsEntryPoint::capture;
        e.stageDurationsMS = QMap<QString, qint64>{{QStringLiteral("preparing"), 5}};
        return e;
    }

    // A consent record and a state file as a previous run would leave them.
    void seed(std::optional<bool> consent, AnalyticsClient::State state) {
        if (consent) AnalyticsConsentStore(file + QStringLiteral(".consent")).save(*consent, state.installation);
        core::ensurePrivateDirectory(folder);
        core::writeFileAtomically(file, state.encoded());
    }
    void seedGranted(int events) {
        AnalyticsClient::State state;
        state.enabled = true;
        state.installation = kInstallation;
        state.consentVersion = 4;
        for (int i = 0; i < events; ++i) state.queue.append(event(now));
        seed(true, state);
    }

    std::optional<AnalyticsClient::State> stored() { return AnalyticsClient::loadState(file); }
    void settle(AnalyticsClient &client) {
        auto done = client.waitForPersistence();
        ASSERT_TRUE(waitUntil([&] { return done.isFinished(); }));
    }
    static QJsonArray batchEvents(const tessaron::testing::IngestRequest &request) {
        return QJsonDocument::fromJson(request.body).object().value(QStringLiteral("events")).toArray();
    }

    QString folder;
    QString file;
    QDateTime now;
    double uptime = 1000;
    double jitter = 1.0;
    std::shared_ptr<SilentTransport> fixed = std::make_shared<SilentTransport>();
    IngestServer server;
};

int modeOf(const QString &path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

} // namespace

// ---- consent and start-up

TEST_F(AnalyticsClientTest, FirstLaunchIsUndecided) {
    auto client = makeFixedClient();
    EXPECT_TRUE(client->needsConsent());
    EXPECT_FALSE(client->recordedConsent());
    EXPECT_FALSE(client->diagnosticCode());
    EXPECT_EQ(client->queuedCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(file)); // nothing written before a decision
    EXPECT_FALSE(makeClient(nullptr)->needsConsent());
}

TEST_F(AnalyticsClientTest, OldStateFileWithoutConsentRecord) {
    AnalyticsClient::State refused;
    seed(std::nullopt, refused);
    auto client = makeFixedClient();
    EXPECT_EQ(client->recordedConsent(), false);
    EXPECT_FALSE(client->needsConsent());

    AnalyticsClient::State old;
    old.enabled = true;
    old.installation = kInstallation;
    old.queue = {event(now), event(now)};
    seed(std::nullopt, old);
    client = makeFixedClient();
    EXPECT_TRUE(client->needsConsent());
    EXPECT_EQ(client->queuedCount(), 0);
    EXPECT_FALSE(client->enabled());
}

TEST_F(AnalyticsClientTest, ConsentRecordNamingAnotherInstallationDropsTheState) {
    AnalyticsClient::State state;
    state.enabled = true;
    state.installation = QUuid::createUuid();
    state.queue = {event(now)};
    state.pending.insert(QStringLiteral("x"), event(now));
    seed(std::nullopt, state);
    AnalyticsConsentStore(file + QStringLiteral(".consent")).save(true, kInstallation);
    auto client = makeFixedClient();
    EXPECT_EQ(client->queuedCount(), 0);
    EXPECT_TRUE(client->state().pending.isEmpty());
    EXPECT_EQ(client->state().installation, kInstallation);
    EXPECT_EQ(client->diagnosticCode(), QStringLiteral("TR-123E4567E89B12D3A456426614174000"));
}

TEST_F(AnalyticsClientTest, PendingOperationsOfTheLastRunBecomeInterrupted) {
    AnalyticsClient::State state;
    state.enabled = true;
    state.installation = kInstallation;
    AnalyticsEvent a = event(now.addSecs(-60)), b = event(now.addSecs(-30));
    state.pending.insert(a.operationID, a);
    state.pending.insert(b.operationID, b);
    seed(true, state);
    auto client = makeFixedClient();
    ASSERT_EQ(client->queuedCount(), 2);
    EXPECT_TRUE(client->state().pending.isEmpty());
    for (const AnalyticsEvent &e : client->state().queue) {
        EXPECT_EQ(e.kind, "finished");
        EXPECT_EQ(e.result, AnalyticsResult::interrupted);
        EXPECT_EQ(e.errorCode, AnalyticsError::none);
        EXPECT_EQ(e.durationMS, 0);
        EXPECT_EQ(e.stage, AnalyticsStage::capture);
        EXPECT_EQ(e.occurredAt, core::toIso8601(now));
        EXPECT_NE(e.eventID, a.eventID);
    }
    settle(*client);
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->queue.size(), 2);
    EXPECT_TRUE(stored()->pending.isEmpty());
}

TEST_F(AnalyticsClientTest, GrantingNeedsAConfiguredClient) {
    auto noTransport = makeClient(nullptr);
    EXPECT_FALSE(noTransport->setEnabled(true));
    EXPECT_FALSE(noTransport->enabled());
    AnalyticsMetadata invalid = validMetadata();
    invalid.osMajor = 9;
    auto badMetadata = makeClient(fixed, fixed, invalid);
    EXPECT_FALSE(badMetadata->setEnabled(true));
    EXPECT_FALSE(badMetadata->recordedConsent());
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral(".consent")));
}

TEST_F(AnalyticsClientTest, GrantRefuseAndGrantAgain) {
    auto client = makeFixedClient();
    ASSERT_TRUE(client->setEnabled(true));
    const auto first = client->state().installation;
    ASSERT_TRUE(first);
    EXPECT_TRUE(client->setEnabled(true));
    EXPECT_EQ(client->state().installation, first);
    EXPECT_EQ(client->deletionDiagnosticCodes().size(), 1);

    ASSERT_TRUE(client->setEnabled(false));
    EXPECT_EQ(client->recordedConsent(), false);
    EXPECT_FALSE(client->state().installation);
    EXPECT_FALSE(client->diagnosticCode());
    EXPECT_EQ(client->deletionDiagnosticCodes().size(), 1); // withdrawn ids stay quotable

    ASSERT_TRUE(client->setEnabled(true));
    ASSERT_TRUE(client->state().installation);
    EXPECT_NE(client->state().installation, first);
    const QStringList codes = client->deletionDiagnosticCodes();
    ASSERT_EQ(codes.size(), 2);
    EXPECT_EQ(codes.first(), client->diagnosticCode());
    EXPECT_EQ(codes.last(), QStringLiteral("TR-") + first->toString(QUuid::Id128).toUpper());

    // What the files say after the grant.
    const auto record = AnalyticsConsentStore(file + QStringLiteral(".consent")).load();
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->enabled);
    EXPECT_EQ(record->installation, client->state().installation);
    settle(*client);
    ASSERT_TRUE(stored());
    EXPECT_TRUE(stored()->enabled);
    EXPECT_EQ(stored()->consentVersion, 4);
    EXPECT_EQ(AnalyticsDeletionReceipts(file + QStringLiteral(".deletion-receipts")).load(now).size(), 2);

    // The next launch keeps the decision.
    client.reset();
    auto again = makeFixedClient();
    EXPECT_FALSE(again->needsConsent());
    EXPECT_TRUE(again->enabled());
}

TEST_F(AnalyticsClientTest, ConsentThatCannotBeStored) {
    // The receipts file cannot be written: the grant aborts, the record is removed.
    QDir().mkpath(file + QStringLiteral(".deletion-receipts"));
    auto client = makeFixedClient();
    EXPECT_FALSE(client->setEnabled(true));
    EXPECT_TRUE(client->consentPersistenceFailed());
    EXPECT_FALSE(client->consentRequiresQuitProtection());
    EXPECT_TRUE(client->needsConsent());
    EXPECT_FALSE(client->enabled());
    EXPECT_FALSE(client->begin(AnalyticsAction::ocrText, AnalyticsEntryPoint::ocr));

    // Refusing works without receipts; the pending failure is cleared.
    EXPECT_TRUE(client->setEnabled(false));
    EXPECT_FALSE(client->consentPersistenceFailed());

    // The record path is a folder: storing fails and so does removing it.
    QFile::remove(file + QStringLiteral(".consent"));
    QDir().mkpath(file + QStringLiteral(".consent"));
    EXPECT_FALSE(client->setEnabled(true));
    EXPECT_TRUE(client->consentRequiresQuitProtection());
    EXPECT_FALSE(client->setEnabled(false));
    EXPECT_EQ(client->recordedConsent(), false); // refused in memory
    EXPECT_TRUE(client->consentPersistenceFailed());
    EXPECT_FALSE(client->retryConsentPersistence());

    QDir(file + QStringLiteral(".consent")).removeRecursively();
    EXPECT_TRUE(client->retryConsentPersistence());
    EXPECT_FALSE(client->consentPersistenceFailed());
    EXPECT_FALSE(client->consentRequiresQuitProtection());
}

TEST_F(AnalyticsClientTest, ReceiptsThatCannotBeWrittenAtStartAreOfferedAgain) {
    seedGranted(0);
    QFile::remove(file + QStringLiteral(".deletion-receipts"));
    QDir().mkpath(file + QStringLiteral(".deletion-receipts"));
    auto client = makeFixedClient();
    EXPECT_TRUE(client->deletionReceiptPersistenceFailed());
    EXPECT_TRUE(client->enabled());
    client->retryDeletionReceiptPersistence();
    EXPECT_TRUE(client->deletionReceiptPersistenceFailed());
    QDir(file + QStringLiteral(".deletion-receipts")).removeRecursively();
    client->retryDeletionReceiptPersistence();
    EXPECT_FALSE(client->deletionReceiptPersistenceFailed());
}

TEST_F(AnalyticsClientTest, NothingIsRecordedWrittenOrSentWhileRefused) {
    auto client = makeServerClient();
    ASSERT_TRUE(client->setEnabled(false));
    for (int i = 0; i < 20; ++i) {
        auto op = client->begin(AnalyticsAction::captureSelection, AnalyticsEntryPoint::capture);
        EXPECT_FALSE(op);
    }
    client->start();
    client->flush();
    client->sendPresenceIfDue();
    settle(*client);
    QCoreApplication::processEvents();
    EXPECT_EQ(client->queuedCount(), 0);
    ASSERT_TRUE(stored());
    EXPECT_TRUE(stored()->queue.isEmpty());
    EXPECT_FALSE(stored()->installation);
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(client->deliveryLoopRunning());
}

// ---- queue limits

TEST_F(AnalyticsClientTest, PruningKeepsTheNewestThousandAndDropsStaleDates) {
    seedGranted(1200);
    auto client = makeFixedClient();
    EXPECT_EQ(client->queuedCount(), 1000);
    EXPECT_EQ(client->overflowQueueCount(), 200);

    AnalyticsClient::State state;
    state.enabled = true;
    state.installation = kInstallation;
    state.queue = {event(now.addDays(-8)), event(now.addSecs(11 * 60)), event(now.addSecs(9 * 60)), event(now)};
    AnalyticsEvent oldPending = event(now.addDays(-8)), futurePending = event(now.addDays(1));
    state.pending.insert(oldPending.operationID, oldPending);
    state.pending.insert(futurePending.operationID, futurePending);
    seed(true, state);
    client = makeClient(nullptr); // unconfigured: pending entries stay pending
    EXPECT_EQ(client->queuedCount(), 2);
    EXPECT_EQ(client->expiredQueueCount(), 2);
    EXPECT_EQ(client->state().pending.keys(), QList<QString>{futurePending.operationID});
}

TEST_F(AnalyticsClientTest, ABurstOfTenThousandEventsKeepsTheLimits) {
    auto client = makeFixedClient();
    ASSERT_TRUE(client->setEnabled(true));
    int begun = 0;
    for (int i = 0; i < 5000; ++i) {
        auto op = client->begin(AnalyticsAction::ocrText, AnalyticsEntryPoint::ocr);
        if (!op) continue;
        ++begun;
        op->advance(AnalyticsStage::recognition);
        op->finish(AnalyticsResult::success, AnalyticsError::none);
        EXPECT_LE(client->queuedCount(), AnalyticsClient::queueLimit);
    }
    EXPECT_EQ(begun, 5000);
    EXPECT_EQ(client->queuedCount(), 1000);
    EXPECT_TRUE(client->state().pending.isEmpty());
    EXPECT_EQ(client->overflowQueueCount(), 10001 - 1000); // 10,000 plus the launch event
    // Held-open operations stop at 100.
    std::vector<std::shared_ptr<AnalyticsOperation>> open;
    for (int i = 0; i < 150; ++i)
        if (auto op = client->begin(AnalyticsAction::aiChat, AnalyticsEntryPoint::chat)) open.push_back(op);
    EXPECT_EQ(open.size(), 100u);
    settle(*client);
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->queue.size(), 1000);
    EXPECT_EQ(stored()->pending.size(), 100);
    EXPECT_LT(QFileInfo(file).size(), AnalyticsClient::maximumStateBytes);
}

// ---- state file

TEST_F(AnalyticsClientTest, StateFileReadingRules) {
    EXPECT_FALSE(AnalyticsClient::loadState(file)); // missing

    AnalyticsClient::State state;
    state.queue = {event(now)};
    QByteArray data = state.encoded();
    const QJsonObject minimal = QJsonDocument::fromJson(data).object();
    EXPECT_FALSE(minimal.contains(QStringLiteral("installation")));
    EXPECT_FALSE(minimal.contains(QStringLiteral("consentVersion")));
    core::ensurePrivateDirectory(folder);
    core::writeFileAtomically(file, data + QByteArray(2000000 - data.size(), ' '));
    ASSERT_TRUE(AnalyticsClient::loadState(file));
    EXPECT_FALSE(AnalyticsClient::loadState(file)->installation);
    EXPECT_FALSE(AnalyticsClient::loadState(file)->consentVersion);
    core::writeFileAtomically(file, data + QByteArray(2000001 - data.size(), ' '));
    EXPECT_FALSE(AnalyticsClient::loadState(file));

    auto withChange = [&](const std::function<void(QJsonObject &)> &change) {
        QJsonObject o = minimal;
        change(o);
        core::writeFileAtomically(file, QJsonDocument(o).toJson(QJsonDocument::Compact));
        return AnalyticsClient::loadState(file).has_value();
    };
    EXPECT_TRUE(withChange([](QJsonObject &) {}));
    EXPECT_FALSE(withChange([](QJsonObject &o) { o.insert(QStringLiteral("schema"), 2); }));
    EXPECT_FALSE(withChange([](QJsonObject &o) { o.remove(QStringLiteral("pending")); }));
    EXPECT_FALSE(withChange([](QJsonObject &o) { o.insert(QStringLiteral("enabled"), QStringLiteral("yes")); }));
    EXPECT_FALSE(withChange([](QJsonObject &o) { o.insert(QStringLiteral("installation"), QStringLiteral("x")); }));
    EXPECT_FALSE(withChange([](QJsonObject &o) {
        QJsonArray queue = o.value(QStringLiteral("queue")).toArray();
        QJsonObject e = queue[0].toObject();
        e.insert(QStringLiteral("result"), QStringLiteral("ok"));
        queue[0] = e;
        o.insert(QStringLiteral("queue"), queue);
    }));
    core::writeFileAtomically(file, "{\"enabled\":");
    EXPECT_FALSE(AnalyticsClient::loadState(file));

    // A symbolic link to a good state file is not followed.
    const QString real = folder + QStringLiteral("/real.json");
    core::writeFileAtomically(real, data);
    QFile::remove(file);
    QFile::link(real, file);
    EXPECT_FALSE(AnalyticsClient::loadState(file));
    auto client = makeFixedClient(); // and the client starts from the default state
    EXPECT_TRUE(client->needsConsent());
}

TEST_F(AnalyticsClientTest, EveryChangeIsWrittenPrivately) {
    auto client = makeFixedClient();
    ASSERT_TRUE(client->setEnabled(true));
    auto op = client->begin(AnalyticsAction::cardRender, AnalyticsEntryPoint::card);
    ASSERT_TRUE(op);
    settle(*client);
    const QJsonObject o = QJsonDocument::fromJson(core::readFileLimited(file, 2000000)).object();
    EXPECT_EQ(o.keys(), (QStringList{"consentVersion", "enabled", "installation", "pending", "queue", "schema"}));
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(modeOf(folder), 0700);
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->pending.size(), 1);
    EXPECT_EQ(stored()->queue.size(), 2); // launch and started

    // Two changes in a row leave the second.
    op->advance(AnalyticsStage::rendering);
    op->finish(AnalyticsResult::success, AnalyticsError::none);
    settle(*client);
    EXPECT_TRUE(stored()->pending.isEmpty());
    EXPECT_EQ(stored()->queue.size(), 3);
    EXPECT_EQ(stored()->queue.last().kind, "finished");
    EXPECT_EQ(client->persistenceFailureCount(), 0);
}

TEST_F(AnalyticsClientTest, WriteFailuresAreCountedForTheCurrentConsentOnly) {
    auto client = makeFixedClient();
    ASSERT_TRUE(client->setEnabled(true));
    settle(*client);
    // The folder turns into a plain file: every later write fails.
    QDir(folder).removeRecursively();
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    auto op = client->begin(AnalyticsAction::ocrTable, AnalyticsEntryPoint::ocr);
    ASSERT_TRUE(op);
    settle(*client);
    EXPECT_EQ(client->persistenceFailureCount(), 1);
    op->advance(AnalyticsStage::recognition);
    settle(*client);
    EXPECT_EQ(client->persistenceFailureCount(), 2);

    // A failure report of the old consent period arrives after the change and is dropped.
    op->advance(AnalyticsStage::writing);
    EXPECT_FALSE(client->setEnabled(false)); // cannot be stored either; its own write fails
    settle(*client);
    EXPECT_EQ(client->persistenceFailureCount(), 3);
    EXPECT_TRUE(client->consentPersistenceFailed());
}

// ---- operations

TEST_F(AnalyticsClientTest, BeginNeedsConsentAConfigurationAndRoom) {
    EXPECT_FALSE(makeFixedClient()->begin(AnalyticsAction::aiChat, AnalyticsEntryPoint::chat)); // undecided
    seedGranted(0);
    EXPECT_FALSE(makeClient(nullptr)->begin(AnalyticsAction::aiChat, AnalyticsEntryPoint::chat)); // no transport

    auto client = makeFixedClient();
    std::vector<std::shared_ptr<AnalyticsOperation>> ops;
    for (int i = 0; i < 99; ++i) ops.push_back(client->begin(AnalyticsAction::aiChat, AnalyticsEntryPoint::chat));
    EXPECT_EQ(client->state().pending.size(), 99);
    auto hundredth = client->begin(AnalyticsAction::aiChat, AnalyticsEntryPoint::chat);
    ASSERT_TRUE(hundredth);
    EXPECT_EQ(client->state().pending.size(), 100);
    const int queued = client->queuedCount();
    EXPECT_FALSE(client->begin(AnalyticsAction::aiChat, AnalyticsEntryPoint::chat));
    EXPECT_EQ(client->queuedCount(), queued);

    // Advancing and finishing an absent operation is simply skipped by callers.
    std::shared_ptr<AnalyticsOperation> none;
    if (none) none->finish(AnalyticsResult::success, AnalyticsError::none);
}

TEST_F(AnalyticsClientTest, StartedEventAndStageClock) {
    seedGranted(0);
    auto client = makeFixedClient();
    auto op = client->begin(AnalyticsAction::walkthroughViewed, AnalyticsEntryPoint::knowledge);
    ASSERT_TRUE(op);
    ASSERT_EQ(client->queuedCount(), 1);
    const AnalyticsEvent started = client->state().queue.last();
    EXPECT_EQ(started.kind, "started");
    EXPECT_EQ(started.feature, "onboarding");
    EXPECT_EQ(started.mode, "demo_viewed");
    EXPECT_EQ(started.stage, AnalyticsStage::preparing);
    ASSERT_TRUE(started.stageDurationsMS);
    EXPECT_TRUE(started.stageDurationsMS->isEmpty());
    EXPECT_EQ(started.durationMS, 0);
    EXPECT_EQ(started.installationID, "123e4567-e89b-12d3-a456-426614174000");
    EXPECT_EQ(started.eventID, started.eventID.toLower());
    EXPECT_EQ(started.eventID.size(), 36);
    EXPECT_EQ(started.occurredAt, core::toIso8601(now));
    EXPECT_EQ(started.toJson().value(QStringLiteral("stage_durations_ms")), QJsonValue(QJsonObject{}));

    op->advance(AnalyticsStage::preparing); // re-entering changes nothing
    EXPECT_TRUE(client->state().pending.value(started.operationID).stageDurationsMS->isEmpty());

    uptime += 1.5; // preparing: 1500 ms
    op->advance(AnalyticsStage::request);
    uptime += 0.25;
    op->advance(AnalyticsStage::streaming);
    op->advance(AnalyticsStage::request); // same millisecond: 0 for streaming
    uptime += 0.5;
    op->advance(AnalyticsStage::rendering);
    uptime += 30 * 3600; // 30 hours in rendering
    EXPECT_EQ(client->state().pending.value(started.operationID).stage, AnalyticsStage::rendering);
    op->finish(AnalyticsResult::success, AnalyticsError::timeout);

    const AnalyticsEvent finished = client->state().queue.last();
    EXPECT_EQ(finished.kind, "finished");
    EXPECT_EQ(finished.operationID, started.operationID);
    EXPECT_NE(finished.eventID, started.eventID);
    EXPECT_EQ(finished.errorCode, AnalyticsError::none);
    EXPECT_EQ(finished.stage, AnalyticsStage::rendering);
    EXPECT_EQ(finished.durationMS, 86400000);
    const QMap<QString, qint64> expected{{QStringLiteral("preparing"), 1500},
                                         {QStringLiteral("request"), 750},
                                         {QStringLiteral("streaming"), 0},
                                         {QStringLiteral("rendering"), 86400000}};
    EXPECT_EQ(*finished.stageDurationsMS, expected);
    EXPECT_TRUE(client->state().pending.isEmpty());

    // Later calls do nothing.
    const int queued = client->queuedCount();
    op->advance(AnalyticsStage::writing);
    op->finish(AnalyticsResult::failure, AnalyticsError::network);
    EXPECT_EQ(client->queuedCount(), queued);
}

TEST_F(AnalyticsClientTest, FinishedErrorCodes) {
    seedGranted(0);
    auto client = makeFixedClient();
    struct Case {
        AnalyticsResult result;
        AnalyticsError given;
        AnalyticsError recorded;
    };
    const Case cases[] = {
        {AnalyticsResult::failure, AnalyticsError::none, AnalyticsError::unknown},
        {AnalyticsResult::failure, AnalyticsError::network, AnalyticsError::network},
        {AnalyticsResult::cancelled, AnalyticsError::timeout, AnalyticsError::none},
        {AnalyticsResult::success, AnalyticsError::storage, AnalyticsError::none},
        {AnalyticsResult::interrupted, AnalyticsError::limit, AnalyticsError::none},
    };
    for (const auto &c : cases) {
        auto op = client->begin(AnalyticsAction::noteConvert, AnalyticsEntryPoint::knowledge);
        ASSERT_TRUE(op);
        op->finish(c.result, c.given);
        EXPECT_EQ(client->state().queue.last().result, c.result);
        EXPECT_EQ(client->state().queue.last().errorCode, c.recorded) << rawValue(c.given).toStdString();
    }
}

TEST_F(AnalyticsClientTest, OperationsOfAnEarlierConsentOrClientRecordNothing) {
    seedGranted(0);
    auto client = makeFixedClient();
    auto op = client->begin(AnalyticsAction::knowledgeSave, AnalyticsEntryPoint::knowledge);
    ASSERT_TRUE(op);
    ASSERT_TRUE(client->setEnabled(false));
    ASSERT_TRUE(client->setEnabled(true));
    const int queued = client->queuedCount();
    op->advance(AnalyticsStage::writing);
    op->finish(AnalyticsResult::success, AnalyticsError::none);
    EXPECT_EQ(client->queuedCount(), queued);
    EXPECT_TRUE(client->state().pending.isEmpty());

    auto orphan = client->begin(AnalyticsAction::knowledgeSave, AnalyticsEntryPoint::knowledge);
    ASSERT_TRUE(orphan);
    client.reset();
    orphan->advance(AnalyticsStage::writing);
    orphan->finish(AnalyticsResult::failure, AnalyticsError::storage);
    EXPECT_TRUE(orphan->finished());
}

// ---- delivery over a real socket

TEST_F(AnalyticsClientTest, GrantStartsDeliveryWithALaunchEventAndPresence) {
    auto client = makeServerClient();
    ASSERT_TRUE(client->setEnabled(true));
    ASSERT_TRUE(waitUntil([&] { return !client->uploading() && !client->presenceSending(); }));
    ASSERT_EQ(server.requestsTo(kEvents).size(), 1);
    const QJsonArray events = batchEvents(server.requestsTo(kEvents).first());
    ASSERT_EQ(events.size(), 1);
    const QJsonObject launch = events[0].toObject();
    EXPECT_EQ(launch.value(QStringLiteral("kind")).toString(), "app_opened");
    EXPECT_EQ(launch.value(QStringLiteral("feature")).toString(), "app");
    EXPECT_EQ(launch.value(QStringLiteral("mode")).toString(), "launch");
    EXPECT_EQ(launch.value(QStringLiteral("entry_point")).toString(), "unspecified");
    EXPECT_EQ(launch.value(QStringLiteral("installation_id")).toString(),
              client->state().installation->toString(QUuid::WithoutBraces).toLower());
    EXPECT_EQ(client->queuedCount(), 0);
    EXPECT_EQ(client->lastDelivery(), AnalyticsDelivery::accepted);
    EXPECT_TRUE(client->lastSuccessfulDeliveryAt());
    EXPECT_TRUE(client->deliveryLoopRunning());

    ASSERT_EQ(server.requestsTo(kPresence).size(), 1);
    const QJsonObject presence = QJsonDocument::fromJson(server.requestsTo(kPresence).first().body).object();
    EXPECT_EQ(presence.value(QStringLiteral("sent_at")).toString(), core::toIso8601(now));
    EXPECT_EQ(presence.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("osMajor")).toInt(), 12);
    EXPECT_EQ(client->lastPresenceDelivery(), AnalyticsDelivery::accepted);

    // A second start neither records a second launch nor flushes.
    auto op = client->begin(AnalyticsAction::captureRegion, AnalyticsEntryPoint::capture);
    client->start();
    QCoreApplication::processEvents();
    EXPECT_EQ(client->queuedCount(), 1);
    EXPECT_FALSE(client->uploading());
    EXPECT_EQ(server.requestsTo(kPresence).size(), 1); // not due yet
}

TEST_F(AnalyticsClientTest, AcceptedBatchesFollowEachOtherAtOnce) {
    seedGranted(120);
    auto client = makeServerClient();
    client->flush();
    ASSERT_TRUE(waitUntil([&] { return client->queuedCount() == 0 && !client->uploading(); }));
    const auto requests = server.requestsTo(kEvents);
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(batchEvents(requests[0]).size(), 50);
    EXPECT_EQ(batchEvents(requests[1]).size(), 50);
    EXPECT_EQ(batchEvents(requests[2]).size(), 20);
    EXPECT_EQ(client->batchLimit(), 50);
    settle(*client);
    EXPECT_TRUE(stored()->queue.isEmpty());
}

TEST_F(AnalyticsClientTest, RetriesBackOffExponentially) {
    seedGranted(3);
    auto client = makeServerClient();
    server.script(kEvents, {IngestReply::with(503), IngestReply::with(500), IngestReply::with(429)});
    const double expected[] = {60, 120, 240};
    for (double delay : expected) {
        client->flush();
        ASSERT_TRUE(waitUntil([&] { return !client->uploading(); }));
        EXPECT_DOUBLE_EQ(client->retryAt(), uptime + delay);
        EXPECT_EQ(client->queuedCount(), 3);
        client->flush(); // too early: nothing is sent
        EXPECT_FALSE(client->uploading());
        uptime = client->retryAt();
    }
    EXPECT_EQ(client->lastDeliveryIssue(), AnalyticsDeliveryIssue::rateLimited);
    EXPECT_EQ(server.requestsTo(kEvents).size(), 3);
    client->flush(); // accepted: the sequence starts over
    ASSERT_TRUE(waitUntil([&] { return client->queuedCount() == 0; }));
    EXPECT_EQ(client->failures(), 0);
}

TEST_F(AnalyticsClientTest, ServerDelaysAndJitterAreBounded) {
    seedGranted(1);
    auto client = makeServerClient();
    struct Case {
        IngestReply reply;
        double jitterValue;
        double delay;
    };
    const QByteArray in900s =
        QLocale::c()
            .toString(QDateTime::currentDateTimeUtc().addSecs(905), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
            .toLatin1();
    const Case cases[] = {
        {IngestReply::with(503, {{"Retry-After", "900"}}), 1.0, 900},   // server delay beats 60
        {IngestReply::with(503, {{"Retry-After", "7200"}}), 1.0, 3600}, // capped
        {IngestReply::with(401, {{"Retry-After", in900s}}), 1.0, 900},  // HTTP date (about 900 s)
        {IngestReply::with(503), 5.0, 30 * 16 * 1.2},                   // fourth retry, jitter 1.2
        {IngestReply::with(503), 0.1, 30 * 32 * 0.8},                   // fifth retry, jitter 0.8
        {IngestReply::with(503), std::nan(""), 30 * 64 * 0.8},          // not a number counts as 0.8
        {IngestReply::with(503), 1.0, 3600},                            // seventh retry, capped
        {IngestReply::with(503), 1.0, 3600},                            // stays at 7 failures
    };
    for (const auto &c : cases) {
        jitter = c.jitterValue;
        server.script(kEvents, {c.reply});
        client->flush();
        ASSERT_TRUE(waitUntil([&] { return !client->uploading(); }));
        EXPECT_NEAR(client->retryAt() - uptime, c.delay, 6) << c.reply.status;
        uptime = client->retryAt();
    }
    EXPECT_EQ(client->failures(), 7);
}

TEST_F(AnalyticsClientTest, RefusedBatchIsIsolatedOneEventAtATime) {
    seedGranted(50);
    auto client = makeServerClient();
    const QString refused = client->state().queue.at(17).eventID;
    QList<IngestReply> replies{IngestReply::with(400)};
    for (int i = 0; i < 50; ++i) replies.append(IngestReply::with(i == 17 ? 413 : 200));
    server.script(kEvents, replies);
    client->flush();
    ASSERT_TRUE(waitUntil([&] { return client->queuedCount() == 0 && !client->uploading(); }));
    EXPECT_EQ(server.requestsTo(kEvents).size(), 51);
    EXPECT_EQ(batchEvents(server.requestsTo(kEvents)[18]).at(0).toObject().value(QStringLiteral("event_id")).toString(),
              refused);
    EXPECT_EQ(client->discardedCount(), 1);
    EXPECT_EQ(client->batchLimit(), 50);

    // A single refused event is dropped and counted at once.
    auto op = client->begin(AnalyticsAction::sharingCreate, AnalyticsEntryPoint::unspecified);
    server.script(kEvents, {IngestReply::with(422)});
    client->flush();
    ASSERT_TRUE(waitUntil([&] { return !client->uploading(); }));
    EXPECT_EQ(client->queuedCount(), 0);
    EXPECT_EQ(client->discardedCount(), 2);
    EXPECT_EQ(client->lastDeliveryIssue(), AnalyticsDeliveryIssue::invalidPayload);
}

TEST_F(AnalyticsClientTest, EventsQueuedDuringAnUploadStayQueued) {
    seedGranted(2);
    auto client = makeServerClient();
    server.script(kEvents, {IngestReply::of(IngestReply::Action::hold)});
    client->flush();
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }));
    auto op = client->begin(AnalyticsAction::ocrCode, AnalyticsEntryPoint::ocr);
    ASSERT_TRUE(op);
    op->finish(AnalyticsResult::success, AnalyticsError::none);
    client->flush(); // one upload at a time
    EXPECT_EQ(client->queuedCount(), 4);
    server.script(kEvents, {IngestReply::of(IngestReply::Action::hold)});
    server.release(IngestReply::with(200));
    ASSERT_TRUE(waitUntil([&] { return client->queuedCount() == 2; }));
    EXPECT_EQ(client->state().queue.first().operationID, op->event().operationID);
    // Acceptance flushes again at once with the remaining two.
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }));
    EXPECT_EQ(batchEvents(server.requestsTo(kEvents).last()).size(), 2);
}

TEST_F(AnalyticsClientTest, AnswersAfterWithdrawalChangeNothing) {
    seedGranted(5);
    auto client = makeServerClient();
    server.script(kEvents, {IngestReply::of(IngestReply::Action::hold)});
    client->flush();
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }));
    ASSERT_TRUE(client->setEnabled(false));
    server.release(IngestReply::with(200, {{"X-Request-ID", QByteArray(32, 'a')}}));
    QCoreApplication::processEvents();
    waitUntil([] { return false; }, 100); // let a late answer arrive if it would
    EXPECT_FALSE(client->lastDelivery());
    EXPECT_FALSE(client->lastRequestDiagnostic());
    EXPECT_EQ(client->discardedCount(), 0);
    EXPECT_EQ(client->queuedCount(), 0);
}

TEST_F(AnalyticsClientTest, TimedOutUploadIsRetried) {
    seedGranted(1);
    auto client = makeClient(httpTransport(kEvents, {100, 200}), httpTransport(kPresence));
    server.script(kEvents, {IngestReply::of(IngestReply::Action::hang)});
    client->flush();
    ASSERT_TRUE(waitUntil([&] { return !client->uploading(); }));
    EXPECT_EQ(client->lastDelivery(), AnalyticsDelivery::retry);
    EXPECT_EQ(client->lastDeliveryIssue(), AnalyticsDeliveryIssue::timeout);
    ASSERT_TRUE(client->lastRequestDiagnostic());
    EXPECT_FALSE(client->lastRequestDiagnostic()->status);
    EXPECT_EQ(client->queuedCount(), 1);
    EXPECT_DOUBLE_EQ(client->retryAt(), uptime + 60);
}

TEST_F(AnalyticsClientTest, PresenceRhythmServerDelayAndSuspension) {
    seedGranted(0);
    auto client = makeServerClient();
    auto presenceCount = [&] { return server.requestsTo(kPresence).size(); };
    client->sendPresenceIfDue();
    ASSERT_TRUE(waitUntil([&] { return !client->presenceSending(); }));
    EXPECT_EQ(presenceCount(), 1);
    EXPECT_DOUBLE_EQ(client->nextPresenceAt(), uptime + 300);

    uptime += 299;
    client->sendPresenceIfDue();
    EXPECT_FALSE(client->presenceSending());
    uptime += 1;
    server.script(kPresence, {IngestReply::with(429, {{"Retry-After", "1000"}})});
    client->sendPresenceIfDue();
    ASSERT_TRUE(waitUntil([&] { return !client->presenceSending(); }));
    EXPECT_EQ(presenceCount(), 2);
    EXPECT_EQ(client->lastPresenceIssue(), AnalyticsDeliveryIssue::rateLimited);
    EXPECT_DOUBLE_EQ(client->nextPresenceAt(), uptime + 1000);

    uptime += 999;
    client->sendPresenceIfDue();
    EXPECT_FALSE(client->presenceSending());

    client->setPresenceSuspended(true);
    uptime += 10;
    client->sendPresenceIfDue();
    EXPECT_FALSE(client->presenceSending());
    client->setPresenceSuspended(false); // resuming sends at once
    EXPECT_TRUE(client->presenceSending());
    ASSERT_TRUE(waitUntil([&] { return !client->presenceSending(); }));
    EXPECT_EQ(presenceCount(), 3);
    EXPECT_EQ(client->lastPresenceDelivery(), AnalyticsDelivery::accepted);
    EXPECT_TRUE(client->lastSuccessfulPresenceAt());
    EXPECT_TRUE(server.requestsTo(kEvents).isEmpty()); // presence alone uploads no events
}

TEST_F(AnalyticsClientTest, ATransportAnsweringAfterTheClientIsGoneChangesNothing) {
    // The transport outlives the client and answers later, or never.
    seedGranted(2);
    auto client = makeFixedClient();
    client->flush();
    ASSERT_TRUE(waitUntil([&] { return fixed->promises.size() == 1; }));
    client.reset();
    fixed->promises[0]->addResult(AnalyticsDelivery::accepted);
    fixed->promises[0]->finish();
    QCoreApplication::processEvents();
    fixed->promises.clear(); // unfinished: cancelled as they go
    QCoreApplication::processEvents();
    EXPECT_EQ(AnalyticsClient::loadState(file)->queue.size(), 2);
}
