#include "ai/ai_key_store.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "tests/support/wait.h"
#include "tests/support/private_bus_address.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace tessaron;

namespace {

// A session bus of our own with gnome-keyring's Secret Service on it, its
// login keyring unlocked with a test password. Nothing touches the user's.
class PrivateSecretService {
  public:
    PrivateSecretService() {
        const QString bus = QStandardPaths::findExecutable("dbus-daemon");
        const QString keyring = QStandardPaths::findExecutable("gnome-keyring-daemon");
        if (bus.isEmpty() || keyring.isEmpty()) return;
        busProcess_.start(
            bus, {"--session", "--nofork", "--print-address=1", tessaron::testing::privateBusListenArgument()});
        if (!busProcess_.waitForStarted(10000) || !busProcess_.waitForReadyRead(10000)) return;
        address_ = QString::fromUtf8(busProcess_.readLine().trimmed());
        previous_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
        QProcessEnvironment &environment = environment_;
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", address_);
        environment.insert("XDG_DATA_HOME", home_.path());
        environment.insert("XDG_RUNTIME_DIR", home_.path());
        keyringProcess_.setProcessEnvironment(environment);
        // The login keyring that --unlock creates is the default collection.
        QDir().mkpath(home_.filePath("keyrings"));
        QFile defaultName(home_.filePath("keyrings/default"));
        defaultName.open(QIODevice::WriteOnly);
        defaultName.write("login");
        defaultName.close();
        keyringProcess_.start(keyring, {"--foreground", "--unlock", "--components=secrets"});
        if (!keyringProcess_.waitForStarted(10000)) return;
        keyringProcess_.write("test-password\n");
        keyringProcess_.waitForBytesWritten(5000);
        keyringProcess_.closeWriteChannel();
        ready_ = waitForTheService();
    }
    // Ready once the daemon owns the Secret Service name on our bus.
    bool waitForTheService() {
        return tessaron::testing::waitUntil(
            [this] {
                QProcess probe;
                probe.setProcessEnvironment(environment_);
                probe.start("dbus-send",
                            {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
                probe.waitForFinished(5000);
                probeOutput_ = probe.readAllStandardOutput() + probe.readAllStandardError();
                return probeOutput_.contains("true");
            },
            std::chrono::seconds(30));
    }
    ~PrivateSecretService() {
        keyringProcess_.kill();
        keyringProcess_.waitForFinished(5000);
        busProcess_.kill();
        busProcess_.waitForFinished(5000);
        if (!address_.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", previous_);
    }
    bool ready() const { return ready_; }
    // Ends the daemon and starts it again without a password, as after a
    // restart of the computer: the login keyring is read locked from its file.
    bool restartWithTheKeyringLockedOnDisk() {
        keyringProcess_.kill();
        keyringProcess_.waitForFinished(5000);
        ready_ = false;
        keyringProcess_.start(QStandardPaths::findExecutable("gnome-keyring-daemon"),
                              {"--foreground", "--components=secrets"});
        if (!keyringProcess_.waitForStarted(10000)) return false;
        keyringProcess_.closeWriteChannel();
        return waitForTheService();
    }
    // Locks the keyring the keys go to, as a screen lock or a fresh login leaves it.
    bool lockDefaultCollection() {
        QProcess lock;
        lock.setProcessEnvironment(environment_);
        lock.start("dbus-send",
                   {"--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
                    "org.freedesktop.Secret.Service.Lock", "array:objpath:/org/freedesktop/secrets/aliases/default"});
        lock.waitForFinished(10000);
        probeOutput_ = lock.readAllStandardOutput() + lock.readAllStandardError();
        return lock.exitStatus() == QProcess::NormalExit && lock.exitCode() == 0;
    }
    QString diagnostics() {
        return address_ +
               QStringLiteral(" state %1 exit %2 | ")
                   .arg(int(keyringProcess_.state()))
                   .arg(keyringProcess_.exitCode()) +
               QString::fromUtf8(probeOutput_) +
               QString::fromUtf8(keyringProcess_.readAllStandardError() + keyringProcess_.readAllStandardOutput());
    }

  private:
    QTemporaryDir home_;
    QProcess busProcess_, keyringProcess_;
    QProcessEnvironment environment_;
    QString address_;
    QByteArray previous_;
    bool ready_ = false;
    QByteArray probeOutput_;
};

// Reads a request's key on a worker thread, as a request does, while this
// thread goes on with its events; what the request was told, if it failed.
// `longestGap`: the longest the event loop waited meanwhile.
std::optional<QString> requestKeyOnAWorker(const std::shared_ptr<AIKeyStore> &store, const QString &account,
                                           qint64 *longestGap = nullptr) {
    std::optional<QString> failure;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        try {
            readRequestKey(*store, account);
        } catch (const std::exception &e) {
            failure = L10n::describe(e);
        }
        done = true;
    });
    QElapsedTimer gap;
    gap.start();
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (longestGap) *longestGap = std::max(*longestGap, gap.restart());
    }
    worker.join();
    return failure;
}

} // namespace

// Each test starts its own bus (or none); the store opens its connection per
// operation at the address of that moment, so one test's bus going away leaves
// the next test, in the same process, untouched.
TEST(SecretServiceKeyStoreTest, KeysRoundTripThroughARealSecretService) {
    PrivateSecretService service;
    if (!service.ready())
        GTEST_SKIP() << "no Secret Service could be started on a private session bus: "
                     << service.diagnostics().toStdString();
    auto store = makeSecretServiceKeyStore();
    const QString account = "llm-openai-test";
    store->write("sk-первый", account);
    store->write("sk-второй", account);
    EXPECT_EQ(store->read(account, true), "sk-второй");
    EXPECT_EQ(store->lookup("llm-openai-other", true).status, AIKeyLookup::Status::absent);
    // From a worker thread, while the main thread runs its event loop.
    std::optional<QString> fromWorker;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        fromWorker = store->read(account, true);
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    EXPECT_EQ(fromWorker, "sk-второй");
    store->write("", account);
    EXPECT_FALSE(store->read(account, true));
    EXPECT_NO_THROW(store->write("", account)); // deleting what is gone succeeds
}

TEST(SecretServiceKeyStoreTest, WithoutAServiceNothingIsStoredAndTheReasonIsPlain) {
    struct Case {
        const char *name;
        bool setAddress;
    };
    for (const Case &c : {Case{"a bus address where nothing listens", true}, Case{"no session bus at all", false}}) {
        SCOPED_TRACE(c.name);
        const QByteArray previous = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");
        QTemporaryDir nowhere;
        if (c.setAddress) {
            qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + nowhere.filePath("no-bus")).toUtf8());
        } else {
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
            qputenv("XDG_RUNTIME_DIR", nowhere.path().toUtf8());
        }
        auto store = makeSecretServiceKeyStore();
        try {
            store->write("sk-secret", "llm-openai-x");
            ADD_FAILURE() << "a key was written without a store";
        } catch (const AIKeyStoreError &e) {
            EXPECT_EQ(e.kind(), AIKeyStoreError::unavailable);
            EXPECT_EQ(L10n::describe(e), L10n::ai(AIUIKey::error_keyStoreUnavailable));
        }
        EXPECT_FALSE(store->read("llm-openai-x", true));
        EXPECT_EQ(store->lookup("llm-openai-x", true).status, AIKeyLookup::Status::unavailable);
        qputenv("DBUS_SESSION_BUS_ADDRESS", previous);
        qputenv("XDG_RUNTIME_DIR", previousRuntime);
    }
    // No plaintext fallback file appeared anywhere under the test home.
    QProcess grep;
    grep.start("grep", {"-rl", "sk-secret", QDir::homePath()});
    grep.waitForFinished(10000);
    EXPECT_TRUE(grep.readAllStandardOutput().isEmpty());
}

// A locked keyring: the GUI thread is never held by a prompt, and a request
// reading its key on a worker gets a plain "no key store" failure once the
// prompt has gone unanswered for its time.
TEST(SecretServiceKeyStoreTest, ALockedKeyringNeverHoldsTheGUIThread) {
    PrivateSecretService service;
    if (!service.ready())
        GTEST_SKIP() << "no Secret Service could be started on a private session bus: "
                     << service.diagnostics().toStdString();
    auto store = std::shared_ptr<AIKeyStore>(makeSecretServiceKeyStore(1500));
    const QString account = "llm-openai-locked";
    store->write("sk-locked", account);
    ASSERT_TRUE(service.lockDefaultCollection()) << service.diagnostics().toStdString();

    // On the GUI thread: no prompt, no nested loop; the answer is "locked" at once.
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(store->lookup(account, true).status, AIKeyLookup::Status::locked);
    EXPECT_FALSE(store->read(account, true));
    EXPECT_THROW(store->write("sk-other", account), AIKeyStoreError);
    const qint64 guiElapsed = clock.elapsed();
    RecordProperty("gui_thread_ms", int(guiElapsed));

    // On a worker, for a request: the prompt gets its time, the GUI thread keeps running meanwhile.
    qint64 longestGap = 0;
    const std::optional<QString> failure = requestKeyOnAWorker(store, account, &longestGap);
    EXPECT_EQ(failure, L10n::ai(AIUIKey::error_keyringLocked));
    // Generous: the point is that the loop kept running (a held thread never returns), not a speed.
    EXPECT_LT(longestGap, 5000);
}

// After a restart the login keyring is locked on disk, and a locked
// keyring hides what its items are: the store asks to unlock it, and while
// it stays locked says so rather than that no key was ever set up.
TEST(SecretServiceKeyStoreTest, AKeyringLockedOnDiskAsksToBeUnlocked) {
    PrivateSecretService service;
    if (!service.ready())
        GTEST_SKIP() << "no Secret Service could be started on a private session bus: "
                     << service.diagnostics().toStdString();
    auto store = std::shared_ptr<AIKeyStore>(makeSecretServiceKeyStore(1500));
    const QString account = "llm-openai-after-restart";
    store->write("sk-kept-on-disk", account);
    ASSERT_EQ(store->lookup(account, false).value, "sk-kept-on-disk");
    ASSERT_TRUE(service.restartWithTheKeyringLockedOnDisk()) << service.diagnostics().toStdString();

    EXPECT_EQ(store->lookup(account, false).status, AIKeyLookup::Status::locked);
    EXPECT_EQ(store->lookup("llm-never-stored", false).status, AIKeyLookup::Status::locked);
    // A request asks through the keyring's prompt; nobody here answers it.
    EXPECT_EQ(requestKeyOnAWorker(store, account), L10n::ai(AIUIKey::error_keyringLocked));
}
