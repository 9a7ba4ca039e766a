#include "ai/ai_key_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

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
        busProcess_.start(bus, {"--session", "--nofork", "--print-address=1"});
        if (!busProcess_.waitForStarted(10000) || !busProcess_.waitForReadyRead(10000)) return;
        address_ = QString::fromUtf8(busProcess_.readLine().trimmed());
        previous_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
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
        // Ready once the daemon owns the Secret Service name on our bus.
        for (int i = 0; i < 100; ++i) {
            QProcess probe;
            probe.setProcessEnvironment(environment);
            probe.start("dbus-send",
                        {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
            probe.waitForFinished(5000);
            const QByteArray answer = probe.readAllStandardOutput() + probe.readAllStandardError();
            probeOutput_ = answer;
            if (answer.contains("true")) {
                ready_ = true;
                return;
            }
            QThread::msleep(50);
        }
    }
    ~PrivateSecretService() {
        keyringProcess_.kill();
        keyringProcess_.waitForFinished(5000);
        busProcess_.kill();
        busProcess_.waitForFinished(5000);
        if (!address_.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", previous_);
    }
    bool ready() const { return ready_; }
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
    QString address_;
    QByteArray previous_;
    bool ready_ = false;
    QByteArray probeOutput_;
};

} // namespace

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

TEST(SecretServiceKeyStoreTest, WithoutAServiceNothingIsStored) {
    const QByteArray previous = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    QTemporaryDir nowhere;
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + nowhere.filePath("no-bus")).toUtf8());
    auto store = makeSecretServiceKeyStore();
    EXPECT_THROW(store->write("sk-secret", "llm-openai-x"), AIKeyStoreError);
    EXPECT_FALSE(store->read("llm-openai-x", true));
    qputenv("DBUS_SESSION_BUS_ADDRESS", previous);
    // No plaintext fallback file appeared anywhere under the test home.
    QProcess grep;
    grep.start("grep", {"-rl", "sk-secret", QDir::homePath()});
    grep.waitForFinished(10000);
    EXPECT_TRUE(grep.readAllStandardOutput().isEmpty());
}
