#include "platform/session_events.h"
#include "workspace/home/yesterday_review_cache.h"
#include "tests/support/ai_client_source.h"
#include "library/store/library_store.h"
#include "workspace/home/tests/review_machine.h"
#include "workspace/home/yesterday_review_model.h"

#include "ai/ai_errors.h"
#include "ai/ai_key_store.h"
#include "ai/ai_provider_kind.h"
#include "ai/tests/loopback_http_server.h"
#include "knowledge/store/workspace_snapshot.h"
#include "knowledge_pages/knowledge_workspace_model.h"
#include "localization/generated/shell_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include "tests/support/wait.h"
#include "tests/support/private_bus_address.h"
#include "tests/support/test_ocr.h"

using namespace tessaron;
using tessaron::testing::HTTPConnection;
using tessaron::testing::HTTPRequestRecord;

namespace {

// An OpenAI-style provider on loopback that answers with an overview of the
// first material it is sent, fails, or holds the request, as the test says.
class Provider {
  public:
    enum class Mode { answer, fail, hang };
    std::atomic<Mode> mode{Mode::answer};
    tessaron::testing::LoopbackHTTPServer server{[this](const HTTPRequestRecord &request, HTTPConnection &c) {
        if (mode == Mode::hang) return c.hang();
        if (mode == Mode::fail) return tessaron::testing::replyJSON(c, "{\"error\":{\"message\":\"down\"}}", 500);
        const QJsonObject body = QJsonDocument::fromJson(request.body).object();
        const QJsonArray messages = body.value(QStringLiteral("messages")).toArray();
        const QString user = messages.last().toObject().value(QStringLiteral("content")).toString();
        const QString source = QJsonDocument::fromJson(user.toUtf8()).array().at(0).toObject().value("id").toString();
        const QString answer =
            QStringLiteral("{\"overview\":\"Harbour day\",\"highlights\":[{\"source\":\"%1\",\"text\":\"tides\"}]}")
                .arg(source);
        const QJsonObject choice{{"message", QJsonObject{{"content", answer}}}, {"finish_reason", "stop"}};
        tessaron::testing::replyJSON(c, QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}}).toJson());
    }};
    int requests() const { return int(server.requests().size()); }
};

// A keyring that can be locked: a locked one answers no lookup without a prompt.
class LockableKeys : public AIKeyStore {
  public:
    std::atomic<bool> locked{false};
    InMemoryAIKeyStore keys;
    std::optional<QString> read(const QString &account, bool allowInteraction) override {
        if (locked) return std::nullopt;
        return keys.read(account, allowInteraction);
    }
    void write(const QString &value, const QString &account) override { keys.write(value, account); }
    AIKeyLookup lookup(const QString &account, bool allowInteraction) override {
        if (locked && !allowInteraction) return {AIKeyLookup::Status::unavailable, {}};
        return AIKeyStore::lookup(account, allowInteraction);
    }
};

LibraryEntries yesterdayPictures(const QStringList &texts) {
    LibraryEntries images;
    for (const QString &text : texts) {
        LibraryEntry entry;
        entry.id = QUuid::createUuid();
        entry.file = entry.id.toString(QUuid::WithoutBraces) + QStringLiteral(".png");
        entry.createdAt = QDateTime::currentDateTimeUtc().addDays(-1);
        entry.ocr = text;
        images.push_back(entry);
    }
    return images;
}

// The review model as the application builds it, with the saved AI settings of
// a private defaults file, the real background client over a lockable keyring,
// and the session, consent and clock under the test's hand.
struct Fixture {
    QTemporaryDir dir;
    platform::UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    LockableKeys keys;
    Provider provider;
    std::shared_ptr<LibraryEntries> images = std::make_shared<LibraryEntries>(yesterdayPictures({"tide tables"}));
    bool consent = false;
    bool unlocked = true;
    ReferenceDate now = referenceNow();
    LibraryStore library{dir.filePath(QStringLiteral("library")),
                         tessaron::testing::testOcr()}; // unread: the pictures are `images`
    tessaron::testing::ReviewMachine machine;
    std::unique_ptr<YesterdayReviewModel> model;
    // The model's own reading of the session, before the test took it over.
    std::function<bool()> appSessionAvailable;

    Fixture() {
        defaults.setString(QStringLiteral("corvane.provider"), QStringLiteral("openai"));
        defaults.setString(AIProvider::baseURLKey(AIProviderKind::openai),
                           QString::fromLatin1(provider.server.baseURL("/v1")));
        keys.write(QStringLiteral("sk-test"), account());
        model = std::make_unique<YesterdayReviewModel>(
            true, &defaults, library, tessaron::testing::testAIClientSource(), machine.session, machine.runtime,
            dir.filePath(QStringLiteral("review/current.json")));
        model->loadImages = [images = images] { return *images; };
        model->configuration = [this] { return recapConfiguration(defaults); };
        model->makeClient = [this] { return AIClientSnapshot::current(defaults, keys); };
        model->makeBackgroundClient = [this] { return recapBackgroundClient(defaults, keys); };
        model->provider = [this] { return AIProvider::current(defaults); };
        model->endpoint = [this] { return recapEndpoint(AIProvider::current(defaults), defaults); };
        model->backgroundCloudAllowed = [this] { return consent; };
        appSessionAvailable = model->sessionAvailable;
        model->sessionAvailable = [this] { return unlocked; };
        model->machineResting = [] { return false; };
        model->clock = [this] { return now; };
    }
    ~Fixture() {
        // Work the model handed to the shared pool reads the members above
        // (the defaults, the keys, the provider's server): it ends first.
        model.reset();
        QThreadPool::globalInstance()->waitForDone(10000);
    }
    QString account() const {
        return AIProvider::keychainAccount(AIProviderKind::openai,
                                           AIProvider::baseURL(AIProviderKind::openai, defaults));
    }
    void scan(bool force = false) {
        model->rescan(WorkspaceSnapshot{}, referenceNow(), force);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->ready(); }, 10000));
    }
    bool settled() {
        return QTest::qWaitFor([&] { return !model->analyzing() && !model->refreshing(); }, 20000);
    }
    qint64 attempts() const { return model->record() ? model->record()->attempts : -1; }
};

QString text(ShellUIKey key) {
    return L10n::shell(key);
}

} // namespace

TEST(YesterdayReviewAutomatic, MaterialLeavesTheMachineOnlyWithConsent) {
    struct Case {
        const char *name;
        AIProviderKind provider;
        const char *endpoint;
        bool sendsAway;
    };
    const Case cases[] = {
        {"cloud", AIProviderKind::openai, "https://api.openai.com/v1", true},
        {"cloud on loopback", AIProviderKind::deepseek, "http://127.0.0.1:9/v1", true},
        {"local agent", AIProviderKind::localCLI, "", true},
        {"ollama on this machine", AIProviderKind::ollama, "http://127.0.0.1:11434", false},
        {"ollama as localhost", AIProviderKind::ollama, "http://LocalHost:11434", false},
        {"ollama on IPv6 loopback", AIProviderKind::ollama, "http://[::1]:11434", false},
        {"ollama on another machine", AIProviderKind::ollama, "http://192.168.1.20:11434", true},
        {"ollama by host name", AIProviderKind::ollama, "http://gpu-box.lan:11434", true},
        {"ollama without a readable address", AIProviderKind::ollama, "not a url", true},
        {"on device", AIProviderKind::onDevice, "", false},
        {"off", AIProviderKind::off, "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(recapSendsAway(c.provider, QString::fromLatin1(c.endpoint)), c.sendsAway) << c.name;

    // Through the model: an Ollama server elsewhere waits for consent like a cloud provider.
    Fixture f;
    f.defaults.setString(QStringLiteral("corvane.provider"), QStringLiteral("ollama"));
    f.defaults.setString(AIProvider::baseURLKey(AIProviderKind::ollama), QStringLiteral("http://10.1.2.3:11434"));
    f.scan();
    ASSERT_TRUE(f.settled());
    EXPECT_FALSE(f.model->analyzing());
    EXPECT_EQ(f.attempts(), 0) << "nothing started without consent";
    EXPECT_TRUE(f.model->error().isEmpty());
}

TEST(YesterdayReviewAutomatic, RunsUnattendedThroughTheBackgroundClientWithinItsConditions) {
    Fixture f;
    // Without consent a cloud provider gets nothing.
    f.scan();
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.provider.requests(), 0);
    EXPECT_EQ(f.attempts(), 0);

    // A locked screen: nothing starts, and the card says why.
    f.consent = true;
    f.unlocked = false;
    f.scan();
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.provider.requests(), 0);
    EXPECT_EQ(f.model->automaticStatus(), text(ShellUIKey::recap_unlock));

    // A locked keyring: the attempt is given back and the run waits, without a prompt.
    f.unlocked = true;
    f.keys.locked = true;
    f.scan();
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.provider.requests(), 0);
    EXPECT_EQ(f.attempts(), 0);
    EXPECT_TRUE(f.model->error().isEmpty());
    EXPECT_EQ(f.model->automaticStatus(), text(ShellUIKey::recap_waiting));

    // The keyring opens: the next pass sends, with the stored key, and keeps the answer.
    f.keys.locked = false;
    f.scan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model->answer().has_value(); }, 20000));
    ASSERT_EQ(f.provider.requests(), 1);
    EXPECT_EQ(f.provider.server.requests().at(0).headers.value("authorization"), "Bearer sk-test");
    EXPECT_EQ(f.model->answer()->overview, QStringLiteral("Harbour day"));
    EXPECT_EQ(f.attempts(), 1);
    EXPECT_TRUE(f.model->automaticStatus().isEmpty());

    // An answered record starts nothing more.
    f.scan();
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.provider.requests(), 1);
}

TEST(YesterdayReviewAutomatic, TwoAttemptsADayTheSecondAfterTheWait) {
    Fixture f;
    f.consent = true;
    f.provider.mode = Provider::Mode::fail;
    f.scan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.provider.requests() == 1; }, 20000));
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.model->error(), text(ShellUIKey::recap_autoFailed));
    EXPECT_TRUE(f.model->record()->failed);
    EXPECT_EQ(f.model->automaticStatus(), text(ShellUIKey::recap_waiting));

    // Within 900 seconds of the first start no second one.
    f.now += 899;
    f.scan();
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.provider.requests(), 1);
    f.now += 2;
    f.scan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.provider.requests() == 2; }, 20000));
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.attempts(), 2);

    // New material the same day: no third attempt, the card says the material changed.
    f.provider.mode = Provider::Mode::answer;
    *f.images = yesterdayPictures({"tide tables", "harbour map"});
    f.now += 3600;
    f.scan(true);
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.provider.requests(), 2);
    EXPECT_EQ(f.model->error(), text(ShellUIKey::recap_changed));
    // The user can still ask.
    f.model->runAnalysis(*f.model->prepareAnalysis());
    EXPECT_TRUE(f.model->analyzing());
}

TEST(YesterdayReviewAutomatic, HintsStopsAndTheTimeLimit) {
    Fixture f;
    f.consent = true;
    // No provider: the card asks for one after each scan, nothing is sent.
    f.defaults.setString(QStringLiteral("corvane.provider"), QStringLiteral("off"));
    f.scan();
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.model->error(), text(ShellUIKey::recap_configure));
    EXPECT_EQ(f.attempts(), 0);

    // A cloud provider without a key fails the automatic run without a prompt.
    f.defaults.setString(QStringLiteral("corvane.provider"), QStringLiteral("openai"));
    f.keys.write(QString(), f.account());
    f.scan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model->record() && f.model->record()->failed; }, 20000));
    EXPECT_EQ(f.model->error(), text(ShellUIKey::recap_autoFailed));
    EXPECT_EQ(f.provider.requests(), 0);

    // The time limit ends a held request, marks the record failed and says so.
    f.keys.write(QStringLiteral("sk-test"), f.account());
    f.provider.mode = Provider::Mode::hang;
    f.model->timeout = std::chrono::milliseconds(400);
    f.now += 1000;
    f.scan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.provider.requests() == 1; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model->error() == text(ShellUIKey::recap_timeout); }, 20000));
    EXPECT_FALSE(f.model->analyzing());
    EXPECT_TRUE(f.model->record()->failed);

    // The user's stop pauses automatic reviews until they are switched on again.
    f.model->stopReview();
    EXPECT_EQ(f.model->automaticStatus(), text(ShellUIKey::recap_paused));
    f.now += 1000;
    f.scan();
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.provider.requests(), 1) << "a stopped record starts nothing";
    f.model->setAutomatic(false);
    EXPECT_TRUE(f.model->automaticStatus().isEmpty());
    f.model->setAutomatic(true);
    EXPECT_FALSE(f.model->record()->stopped) << "switching on again lifts the stop";
    EXPECT_TRUE(f.model->automaticStatus().isEmpty());
    EXPECT_EQ(f.provider.requests(), 1) << "both automatic attempts of the day are used";
}

namespace {

// A private bus standing in for the session and system bus, with a fake
// screen saver served from its own thread.
class FakeScreenSaver : public QDBusVirtualObject {
  public:
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
        if (message.member() != QLatin1String("GetActive")) return false;
        connection.send(message.createReply(false));
        return true;
    }
    QString introspect(const QString &) const override { return {}; }
};

class PrivateBus {
  public:
    QProcess daemon;
    QString address;
    QThread *thread = nullptr;
    std::atomic<bool> ready{false};
    bool start() {
        daemon.setProgram(QStringLiteral("dbus-daemon"));
        daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                             tessaron::testing::privateBusListenArgument()});
        daemon.start();
        if (!daemon.waitForStarted(5000)) return false;
        if (!QTest::qWaitFor([&] { return daemon.canReadLine(); }, 5000)) return false;
        address = QString::fromUtf8(daemon.readLine().trimmed());
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8().constData(), 1);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8().constData(), 1);
        thread = QThread::create([this] {
            QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("fake-desktop"));
            FakeScreenSaver saver;
            bus.registerVirtualObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &saver);
            bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver"));
            ready = true;
            QEventLoop loop;
            loop.exec();
            bus.unregisterObject(QStringLiteral("/org/freedesktop/ScreenSaver"));
        });
        thread->start();
        return QTest::qWaitFor([&] { return ready.load(); }, 5000);
    }
    void screenSaver(bool active) {
        QDBusMessage signal =
            QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                       QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"));
        signal << active;
        QDBusConnection(QStringLiteral("fake-desktop")).send(signal);
    }
    ~PrivateBus() {
        if (thread) {
            thread->quit();
            thread->wait();
            delete thread;
        }
        daemon.terminate();
        daemon.waitForFinished(5000);
    }
};

} // namespace

// The launch path: start() installs the schedule loop and the screen-lock
// release; the lock arrives over the session bus from the screen saver.
TEST(YesterdayReviewAutomatic, TheScheduleLoopAndTheScreenLockOfTheRunningApplication) {
    PrivateBus bus;
    if (!bus.start()) GTEST_SKIP() << "dbus-daemon could not start";
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";

    Fixture f;
    f.consent = true;
    // The session state as the application reads it: from the watcher the model was made with.
    f.model->sessionAvailable = f.appSessionAvailable;
    // The background client is held until the test lets it go: an attempt in flight, not sent.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    auto entered = std::make_shared<std::atomic<int>>(0);
    f.model->makeBackgroundClient = [&f, gate, entered] {
        ++*entered;
        tessaron::testing::blockUntil([&] { return gate->load(); });
        return recapBackgroundClient(f.defaults, f.keys);
    };
    f.model->schedulePeriod = std::chrono::milliseconds(200);
    KnowledgeWorkspaceModel workspace(f.dir.filePath(QStringLiteral("workspace")), tessaron::testing::testOcr(),
                                      nullptr, [] { return false; });
    f.model->start(workspace);

    // The loop's first pass scans and starts the automatic analysis.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model->analyzing(); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return entered->load() == 1; }, 20000));
    EXPECT_EQ(f.attempts(), 1);

    // The screen locks before the request went out: the attempt is given back.
    bus.screenSaver(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.model->analyzing(); }, 20000));
    EXPECT_EQ(f.attempts(), 0);
    EXPECT_LT(f.model->record()->retryAfter, f.now);
    EXPECT_TRUE(f.model->error().isEmpty());
    EXPECT_EQ(f.model->automaticStatus(), text(ShellUIKey::recap_unlock));
    gate->store(true);
    EXPECT_EQ(f.provider.requests(), 0);

    // Unlocked, the next pass of the loop starts again and this time it is answered.
    bus.screenSaver(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.model->answer().has_value(); }, 20000));
    EXPECT_EQ(f.provider.requests(), 1);
    EXPECT_EQ(f.attempts(), 1);

    // A lock after the request was sent leaves the analysis alone.
    f.model->stopReview();
    f.model->setAutomatic(false);
    f.provider.mode = Provider::Mode::hang;
    f.model->runAnalysis(*f.model->prepareAnalysis());
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.provider.requests() == 2; }, 20000));
    bus.screenSaver(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.machine.session.locked(); }, 20000));
    EXPECT_TRUE(f.model->analyzing());
    f.model->stopAnalysis();
}
