#include "platform/single_instance.h"
#include "platform/single_instance_address.h"
#include "tests/support/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using tessaron::platform::SingleInstance;

namespace {
template <typename Pred> bool waitFor(Pred pred, int ms = 30000) {
    return tessaron::testing::waitUntil(pred, std::chrono::milliseconds(ms));
}
} // namespace

TEST(SingleInstance, SecondCopyAsksTheFirstToComeForward) {
    SingleInstance first(QStringLiteral("tessaron-test-instance"));
    EXPECT_FALSE(first.activateRunningInstance(200)); // nobody runs yet
    ASSERT_TRUE(first.listen());
    int reopened = 0;
    QObject::connect(&first, &SingleInstance::reopenRequested, [&] { ++reopened; });

    std::atomic<int> answered{-1};
    std::thread second([&] {
        SingleInstance copy(QStringLiteral("tessaron-test-instance"));
        answered = copy.activateRunningInstance(3000) ? 1 : 0;
    });
    EXPECT_TRUE(waitFor([&] { return reopened == 1 && answered >= 0; }));
    second.join();
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(reopened, 1);
}

// A copy handed an activation token by the desktop passes it on with its
// request; the running copy takes it once. What is not a token never rides,
// nor changes the request it came with.
TEST(SingleInstance, TheLaunchsActivationTokenRidesWithTheRequest) {
    const QByteArray saved = qgetenv("XDG_ACTIVATION_TOKEN");
    const bool wasSet = qEnvironmentVariableIsSet("XDG_ACTIVATION_TOKEN");
    SingleInstance first(QStringLiteral("tessaron-test-token"));
    ASSERT_TRUE(first.listen());
    int heard = 0;
    QObject::connect(&first, &SingleInstance::reopenRequested, [&] { ++heard; });
    QObject::connect(&first, &SingleInstance::actionRequested, [&] { ++heard; });
    const struct {
        const char *name;
        QByteArray token;
        bool action;
        QString taken;
    } cases[] = {
        {"a token", "gnome-shell/Tessaron/2150-4-debian_TIME83744", false,
         "gnome-shell/Tessaron/2150-4-debian_TIME83744"},
        {"with an action", "a1b2:c3", true, "a1b2:c3"},
        {"none", QByteArray(), false, QString()},
        {"a line break", "abc\naction quit", false, QString()},
        {"too long", QByteArray(201, 'x'), true, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        heard = 0;
        if (c.token.isEmpty())
            qunsetenv("XDG_ACTIVATION_TOKEN");
        else
            qputenv("XDG_ACTIVATION_TOKEN", c.token);
        std::atomic<int> answered{-1};
        std::thread second([&] {
            SingleInstance copy(QStringLiteral("tessaron-test-token"));
            answered =
                (c.action ? copy.requestAction(QStringLiteral("capture"), 3000) : copy.activateRunningInstance(3000))
                    ? 1
                    : 0;
        });
        EXPECT_TRUE(waitFor([&] { return heard == 1 && answered >= 0; }));
        second.join();
        EXPECT_EQ(answered, 1);
        EXPECT_EQ(first.takeActivationToken(), c.taken);
        EXPECT_TRUE(first.takeActivationToken().isEmpty());
    }
    // Lines as they come: the request stays what it was, whatever rides on it.
    using tessaron::platform::instance::splitActivationToken;
    const std::pair<std::string, std::string> split[] = {
        splitActivationToken("reopen token=a b\n"),
        splitActivationToken("action quit token=abc token=def\n"),
        splitActivationToken("reopen token=\n"),
    };
    EXPECT_EQ(split[0], (std::pair<std::string, std::string>{"reopen\n", ""}));
    EXPECT_EQ(split[1], (std::pair<std::string, std::string>{"action quit\n", ""}));
    EXPECT_EQ(split[2], (std::pair<std::string, std::string>{"reopen\n", ""}));
    if (wasSet)
        qputenv("XDG_ACTIVATION_TOKEN", saved);
    else
        qunsetenv("XDG_ACTIVATION_TOKEN");
}

TEST(SingleInstance, ActionRequestReachesTheRunningCopyAndOnlyWellFormedNamesPass) {
    SingleInstance first(QStringLiteral("tessaron-test-action"));
    EXPECT_FALSE(first.requestAction(QStringLiteral("capture"), 200)); // nobody runs yet
    ASSERT_TRUE(first.listen());
    QStringList received;
    int reopened = 0;
    QObject::connect(&first, &SingleInstance::actionRequested, [&](const QString &name) { received << name; });
    QObject::connect(&first, &SingleInstance::reopenRequested, [&] { ++reopened; });

    std::atomic<int> answered{-1};
    std::thread second([&] {
        SingleInstance copy(QStringLiteral("tessaron-test-action"));
        answered = copy.requestAction(QStringLiteral("quickSearch"), 3000) ? 1 : 0;
    });
    EXPECT_TRUE(waitFor([&] { return received.size() == 1 && answered >= 0; }));
    second.join();
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(received, QStringList{QStringLiteral("quickSearch")});
    EXPECT_EQ(reopened, 0);

    // A sender refuses what the receiver would drop.
    SingleInstance sender(QStringLiteral("tessaron-test-action"));
    for (const QString &bad : {QString(), QStringLiteral("../capture"), QStringLiteral("capture now"),
                               QStringLiteral("capture\nreopen"), QString(49, QLatin1Char('a'))})
        EXPECT_FALSE(sender.requestAction(bad, 200)) << qPrintable(bad);

    // Lines written straight to the socket: only a letters-only name with its line end is taken.
    const QByteArray lines[] = {"action \n",
                                "action ../x\n",
                                "action capture now\n",
                                "action capture",
                                "action " + QByteArray(49, 'a') + "\n",
                                "action record\n"};
    for (const QByteArray &line : lines) {
        QLocalSocket raw;
        raw.connectToServer(first.socketPath());
        ASSERT_TRUE(raw.waitForConnected(3000));
        raw.write(line);
        raw.flush();
        if (!line.endsWith('\n')) raw.disconnectFromServer();
        EXPECT_TRUE(waitFor([&] { return raw.state() == QLocalSocket::UnconnectedState; }, 5000)) << line.constData();
    }
    EXPECT_TRUE(waitFor([&] { return received.size() == 2; }, 5000));
    EXPECT_EQ(received, (QStringList{QStringLiteral("quickSearch"), QStringLiteral("record")}));
}

TEST(SingleInstance, StaleSocketFileIsReplaced) {
    SingleInstance crashed(QStringLiteral("tessaron-test-stale"));
    QFile stale(crashed.socketPath());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance fresh(QStringLiteral("tessaron-test-stale"));
    EXPECT_FALSE(fresh.activateRunningInstance(200));
    EXPECT_TRUE(fresh.listen());
}

TEST(SingleInstance, OnlyOneOfManyCopiesClaimsAndTheSocketGoesWithIt) {
    std::vector<std::unique_ptr<SingleInstance>> copies;
    for (int i = 0; i < 8; ++i)
        copies.push_back(std::make_unique<SingleInstance>(QStringLiteral("tessaron-test-race")));
    std::vector<SingleInstance::Claim> claims(copies.size());
    std::vector<std::thread> starts;
    for (size_t i = 0; i < copies.size(); ++i) starts.emplace_back([&, i] { claims[i] = copies[i]->claim(); });
    for (auto &t : starts) t.join();
    EXPECT_EQ(std::count(claims.begin(), claims.end(), SingleInstance::Claim::claimed), 1);
    EXPECT_EQ(std::count(claims.begin(), claims.end(), SingleInstance::Claim::heldElsewhere), 7);

    const size_t ownerIndex = std::find(claims.begin(), claims.end(), SingleInstance::Claim::claimed) - claims.begin();
    SingleInstance &owner = *copies[ownerIndex];
    SingleInstance &other = *copies[ownerIndex == 0 ? 1 : 0];
    ASSERT_TRUE(owner.listen());
    // A copy that does not hold the lock never replaces the owner's socket.
    EXPECT_FALSE(other.listen());
    EXPECT_TRUE(QFile::exists(owner.socketPath()));
    owner.release();
    EXPECT_FALSE(QFile::exists(owner.socketPath()));
    EXPECT_EQ(other.claim(), SingleInstance::Claim::claimed);
}

// Without XDG_RUNTIME_DIR the folder lives under the shared temporary folder,
// where anyone may have planted it first.
TEST(SingleInstance, APlantedRuntimeFolderIsRefused) {
    QTemporaryDir temp;
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR"), savedTemp = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(temp.path()));
    const QString folder = temp.filePath(QStringLiteral("tessaron-%1").arg(::getuid()));
    const QString elsewhere = temp.filePath(QStringLiteral("planted"));
    QDir().mkpath(elsewhere);
    ::chmod(QFile::encodeName(elsewhere).constData(), 0700);

    struct Case {
        const char *name;
        std::function<bool()> plant; // false: cannot be set up here
        const char *reason;
    };
    const Case cases[] = {
        {"symbolic link", [&] { return QFile::link(elsewhere, folder); }, "symbolic link"},
        {"open folder",
         [&] {
             return ::mkdir(QFile::encodeName(folder).constData(), 0777) == 0 &&
                    ::chmod(QFile::encodeName(folder).constData(), 0777) == 0;
         },
         "open to other users"},
        {"another user's folder",
         [&] {
             return ::getuid() == 0 && ::mkdir(QFile::encodeName(folder).constData(), 0700) == 0 &&
                    ::chown(QFile::encodeName(folder).constData(), 65534, 65534) == 0;
         },
         "another user"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(folder);
        QDir(folder).removeRecursively();
        if (!c.plant()) continue;
        // Whoever planted it listens there for our "reopen" line.
        QLocalServer planted;
        planted.listen(elsewhere + QStringLiteral("/tessaron-test-planted.socket"));
        SingleInstance copy(QStringLiteral("tessaron-test-planted"));
        EXPECT_TRUE(copy.socketPath().isEmpty());
        EXPECT_TRUE(copy.error().contains(QLatin1String(c.reason))) << copy.error().toStdString();
        EXPECT_EQ(copy.claim(), SingleInstance::Claim::unavailable);
        EXPECT_FALSE(copy.activateRunningInstance(200));
        EXPECT_FALSE(copy.listen());
        EXPECT_FALSE(planted.hasPendingConnections());
    }
    QFile::remove(folder);
    QDir(folder).removeRecursively();
    {
        SingleInstance fresh(QStringLiteral("tessaron-test-planted")); // a missing folder is created private
        EXPECT_TRUE(fresh.listen()) << fresh.error().toStdString();
        EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, QFileDevice::Permissions{});
    }
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    if (savedTemp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", savedTemp);
}

// A socket address holds 107 bytes of path; the runtime folder may be deeper
// (a long home, a test runner's folder). The channel works at every depth,
// and its socket and lock stay in that folder.
TEST(SingleInstance, TheChannelWorksInARuntimeFolderOfAnyDepth) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QString name = QStringLiteral("tessaron-test-deep");
    const QString file = name + QStringLiteral(".socket");
    // Socket paths one byte under, at and over the limit, and far over it.
    for (const int length : {60, 106, 107, 108, 109, 200, 400}) {
        SCOPED_TRACE(length);
        QString folder = temp.path() + QStringLiteral("/r");
        int part = 0;
        while (folder.size() + 1 + file.size() < length) {
            const int room = length - int(folder.size()) - 1 - int(file.size()) - 1;
            folder += QLatin1Char('/') + QString(std::clamp(room, 1, 60), QLatin1Char('a' + part++ % 26));
        }
        if (folder.size() + 1 + file.size() != length) continue; // a length this temporary folder cannot make
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
        {
            SingleInstance first(name);
            ASSERT_TRUE(first.listen()) << first.error().toStdString();
            EXPECT_TRUE(QFileInfo(folder + QLatin1Char('/') + file).exists());
            EXPECT_TRUE(QFileInfo(folder + QLatin1Char('/') + name + QStringLiteral(".lock")).exists());
            QStringList received;
            int reopened = 0;
            QObject::connect(&first, &SingleInstance::actionRequested, [&](const QString &n) { received << n; });
            QObject::connect(&first, &SingleInstance::reopenRequested, [&] { ++reopened; });
            std::atomic<int> answered{-1};
            std::thread second([&] {
                SingleInstance copy(name);
                const bool held = copy.claim() == SingleInstance::Claim::heldElsewhere;
                answered =
                    held && copy.requestAction(QStringLiteral("capture"), 5000) && copy.activateRunningInstance(5000)
                        ? 1
                        : 0;
            });
            EXPECT_TRUE(waitFor([&] { return reopened == 1 && answered >= 0; }));
            second.join();
            EXPECT_EQ(answered, 1);
            EXPECT_EQ(received, QStringList{QStringLiteral("capture")});
            first.release();
            EXPECT_FALSE(QFileInfo(folder + QLatin1Char('/') + file).exists());
        }
    }
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
}

// A copy out of descriptors cannot take a waiting connection; it must not
// spin on it, and it answers once descriptors are free again.
TEST(SingleInstance, ACopyOutOfDescriptorsWaitsInsteadOfSpinningAndAnswersLater) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own to check memory";
#endif
    SingleInstance first(QStringLiteral("tessaron-test-descriptors"));
    ASSERT_TRUE(first.listen());
    int reopened = 0;
    QObject::connect(&first, &SingleInstance::reopenRequested, [&] { ++reopened; });

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(first.socketPath());
    ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);

    // Every descriptor this process may have taken, then the request sent.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> spare;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) spare.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::write(client, "reopen\n", 7), 7);

    const auto processorTime = [] {
        rusage usage{};
        ::getrusage(RUSAGE_THREAD, &usage);
        return std::chrono::microseconds(usage.ru_utime.tv_sec * 1000000 + usage.ru_utime.tv_usec +
                                         usage.ru_stime.tv_sec * 1000000 + usage.ru_stime.tv_usec);
    };
    const auto before = processorTime();
    QEventLoop loop;
    QTimer::singleShot(600, &loop, &QEventLoop::quit);
    loop.exec();
    const auto spent = processorTime() - before;
    EXPECT_EQ(reopened, 0);
    // A spinning loop takes the whole 600 ms; waiting takes next to none.
    EXPECT_LT(spent, std::chrono::milliseconds(300)) << spent.count() << " us";

    for (const int fd : spare) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(waitFor([&] { return reopened == 1; }, 5000));
    ::close(client);
}
