// The share server under attack from many addresses of one local network.
// The attacks need addresses of their own, so they run in a private network
// namespace: the test executable starts itself again under `unshare`, with
// a network of its own whose 10.77.0.0/16 addresses all lead to this host.
#include "share/local_share_server.h"
#include "share/share_throttle.h"
#include "share/tests/share_test_support.h"
#include "tests/support/test_environment.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

namespace tessaron {
namespace {

using testing::Connection;
using testing::Response;
using testing::roundTrip;

constexpr const char *kInside = "TESSARON_SHARE_NAMESPACE";
constexpr const char *kServer = "10.77.0.1";

TEST(ShareAttacks, RecipientsAreNeverShutOut) {
    if (qEnvironmentVariableIsSet(kInside)) GTEST_SKIP() << "already inside the namespace";
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kInside), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"),
                {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--net"),
                 QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_filter=ShareInNamespace.*")});
    ASSERT_TRUE(child.waitForStarted()) << "unshare (util-linux) is needed";
    ASSERT_TRUE(child.waitForFinished(600000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 6 tests")) << output.toStdString();
}

class ShareInNamespace : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!qEnvironmentVariableIsSet(kInside)) return;
        // A veth pair named like a wired adapter carries the served address;
        // the whole /16 is local, so each client can take an address of its own.
        const char *const commands[] = {
            "ip link set lo up",
            "ip link add eth0 type veth peer name eth1",
            "ip addr add 10.77.0.1/16 dev eth0",
            "ip link set eth0 up",
            "ip link set eth1 up",
            "ip route add local 10.77.0.0/16 dev lo",
        };
        for (const char *command : commands) {
            const std::string line = std::string("PATH=\"$PATH:/usr/sbin:/sbin\" ") + command;
            ready = ready && std::system(line.c_str()) == 0;
        }
    }
    void SetUp() override {
        if (!qEnvironmentVariableIsSet(kInside)) GTEST_SKIP() << "runs inside its own network namespace";
        ASSERT_TRUE(ready) << "the namespace's network could not be set up";
    }
    void TearDown() override { server.reset(); }

    void start(LocalShareServer::Options options = {}) {
        server = std::make_unique<LocalShareServer>(options);
        codesSpentReported = false;
        const ShareAddress address{QStringLiteral("eth0"), QString::fromLatin1(kServer), QStringLiteral("255.255.0.0")};
        const QList<ShareSource> sources = {
            ShareSource::fromBytes(QStringLiteral("photo.png"), QByteArray(5000, 'p'), SharePreview::png)};
        session = server->startAndWait(
            ShareBundle::prepare(sources, tessaron::testing::testHome() + QStringLiteral("/runtime/attack")), address,
            600, QStringLiteral("en"), [this](const LocalShareServer::Event &event) {
                if (event.kind == LocalShareServer::Event::transfers && event.codesSpent) codesSpentReported = true;
            });
        port = session.url.port();
        prefix = session.url.path().toStdString();
    }
    std::string request(const std::string &method, const std::string &path, const std::string &headers = {},
                        const std::string &body = {}) const {
        std::string text =
            method + " " + path + " HTTP/1.1\r\nHost: " + kServer + ":" + std::to_string(port) + "\r\n" + headers;
        if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return text + "\r\n" + body;
    }
    Response get(const std::string &from, const std::string &headers = {}) const {
        return roundTrip(port, request("GET", prefix, headers), kServer, from.c_str());
    }
    Response postCode(const std::string &from, const std::string &code) const {
        return roundTrip(
            port,
            request("POST", prefix + "/auth", "Content-Type: application/x-www-form-urlencoded\r\n", "code=" + code),
            kServer, from.c_str());
    }

    std::string admit(const std::string &from) const {
        const Response admitted = postCode(from, session.code.toStdString());
        EXPECT_EQ(admitted.status, 303);
        const std::string setCookie = admitted.header("Set-Cookie");
        return "Cookie: " + setCookie.substr(0, setCookie.find(';')) + "\r\n";
    }

    static inline bool ready = true;
    std::atomic_bool codesSpentReported{false};
    std::unique_ptr<LocalShareServer> server;
    LocalShareServer::Session session;
    int port = 0;
    std::string prefix;
};

// One address holding many slow connections takes only its share of the places.
TEST_F(ShareInNamespace, SlowConnectionsFromOneAddressLeaveRoomForOthers) {
    LocalShareServer::Options options;
    options.requestDeadline = 120; // the attacker's connections outlive the test
    start(options);
    std::vector<std::unique_ptr<Connection>> slow;
    for (int i = 0; i < 20; ++i) {
        slow.push_back(std::make_unique<Connection>(port, kServer, "10.77.1.1"));
        ASSERT_TRUE(slow.back()->connected());
        slow.back()->send("GET " + prefix + " HTTP/1.1\r\nHost: ");
    }
    // Connections are taken in the order they came, so the attacker's are settled first.
    int answered = 0;
    for (int i = 0; i < 38; ++i) answered += get("10.77.2.1").status == 200;
    EXPECT_EQ(answered, 38);
    // The attacker kept only its own places; the rest were closed at once.
    int closed = 0;
    for (const auto &connection : slow) {
        pollfd p{connection->fd(), POLLIN, 0};
        char byte = 0;
        closed += ::poll(&p, 1, 1000) == 1 && ::recv(connection->fd(), &byte, 1, 0) <= 0;
    }
    EXPECT_EQ(closed, 20 - ShareThrottle::maxConnectionsPerAddress);
}

// Hostile addresses that keep every place they can get filled with
// connections that never finish a request, reopening each one closed.
class SlowConnectionFlood {
  public:
    SlowConnectionFlood(int port, std::string prefix, std::vector<std::string> addresses, int perAddress)
        : port_(port), prefix_(std::move(prefix)), addresses_(std::move(addresses)), perAddress_(perAddress) {
        thread_ = std::thread([this] { run(); });
    }
    ~SlowConnectionFlood() {
        stop_ = true;
        thread_.join();
    }
    // Rounds over every place: after two, each was opened and each closed one opened again.
    int rounds() const { return rounds_; }

  private:
    void run() {
        std::vector<std::unique_ptr<Connection>> open(addresses_.size() * std::size_t(perAddress_));
        while (!stop_) {
            for (std::size_t i = 0; i < open.size(); ++i) {
                if (open[i]) {
                    pollfd p{open[i]->fd(), POLLIN, 0};
                    char byte = 0;
                    // Still open: keep it alive with a byte now and then.
                    if (::poll(&p, 1, 0) == 0) continue;
                    if (::recv(open[i]->fd(), &byte, 1, MSG_DONTWAIT) > 0) continue;
                }
                open[i] =
                    std::make_unique<Connection>(port_, kServer, addresses_[i / std::size_t(perAddress_)].c_str());
                open[i]->send("GET " + prefix_ + " HTTP/1.1\r\nHo");
            }
            ++rounds_;
            std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the attacker's own pace
        }
    }

    int port_;
    std::string prefix_;
    std::vector<std::string> addresses_;
    int perAddress_;
    std::atomic_bool stop_{false};
    std::atomic_int rounds_{0};
    std::thread thread_;
};

// Two addresses holding ten slow connections each, reopened as soon as they
// close, shut out neither an admitted recipient nor a new one.
TEST_F(ShareInNamespace, SlowConnectionsFromTwoAddressesShutNobodyOut) {
    start();
    const Response admitted = postCode("10.77.2.1", session.code.toStdString());
    ASSERT_EQ(admitted.status, 303);
    const std::string setCookie = admitted.header("Set-Cookie");
    const std::string cookie = "Cookie: " + setCookie.substr(0, setCookie.find(';')) + "\r\n";
    SlowConnectionFlood flood(port, prefix, {"10.77.5.1", "10.77.5.2"}, 10);
    ASSERT_TRUE(tessaron::testing::waitUntil([&] { return flood.rounds() >= 2; })); // every place is taken
    int served = 0;
    for (int i = 0; i < 60; ++i) served += get("10.77.2.1", cookie).status == 200;
    EXPECT_EQ(served, 60) << "admitted recipient";
    int newcomer = 0;
    for (int i = 0; i < 60; ++i) newcomer += get("10.77.2." + std::to_string(2 + i % 3)).status == 200;
    EXPECT_EQ(newcomer, 60) << "recipients who have not typed the code yet";
    EXPECT_EQ(postCode("10.77.2.9", session.code.toStdString()).status, 303);
}

// A request flood from ten addresses fills only their own windows: neither
// an admitted recipient nor one who has not typed the code yet is refused.
TEST_F(ShareInNamespace, AFloodRefusesOnlyTheFloodingAddresses) {
    start();
    const Response admitted = postCode("10.77.2.1", session.code.toStdString());
    ASSERT_EQ(admitted.status, 303);
    const std::string setCookie = admitted.header("Set-Cookie");
    const std::string cookie = "Cookie: " + setCookie.substr(0, setCookie.find(';')) + "\r\n";
    int refused = 0;
    for (int address = 1; address <= 10; ++address) {
        const std::string from = "10.77.3." + std::to_string(address);
        for (int i = 0; i < 250; ++i) refused += get(from).status == 429;
    }
    EXPECT_EQ(refused, 10 * (250 - ShareThrottle::maxRequests));
    int served = 0;
    for (int i = 0; i < 60; ++i) served += get("10.77.2.1", cookie).status == 200;
    EXPECT_EQ(served, 60);
    int newcomer = 0;
    for (int i = 0; i < 60; ++i) newcomer += get("10.77.2.2").status == 200;
    EXPECT_EQ(newcomer, 60);
    EXPECT_EQ(postCode("10.77.2.2", session.code.toStdString()).status, 303);
}

// Addresses that post wrong codes without end, each from one connection at a time.
class Guessing {
  public:
    Guessing(std::function<void(const std::string &)> guess, std::vector<std::string> addresses)
        : guess_(std::move(guess)), addresses_(std::move(addresses)) {
        thread_ = std::thread([this] {
            while (!stop_) {
                for (const std::string &from : addresses_) {
                    if (stop_) break;
                    guess_(from);
                    ++guesses_;
                }
            }
        });
    }
    ~Guessing() {
        stop_ = true;
        thread_.join();
    }
    int guesses() const { return guesses_; }

  private:
    std::function<void(const std::string &)> guess_;
    std::vector<std::string> addresses_;
    std::atomic_bool stop_{false};
    std::atomic_int guesses_{0};
    std::thread thread_;
};

std::vector<std::string> addressesIn(const std::string &network, int count) {
    std::vector<std::string> list;
    for (int i = 1; i <= count; ++i) list.push_back(network + std::to_string(i));
    return list;
}

// Many addresses of the network hold every place they can get with slow
// connections (reopened as soon as one closes), and some guess the code
// besides: a recipient new to the share loads the page every time; its
// right code opens the share at the first try unless the guessers spent the
// share's wrong codes, and a recipient let in before is served throughout.
// Beyond the thirty addresses of a crowded network, more than the places
// hold, so that the newcomer's place is one an attacker gives up.
TEST_F(ShareInNamespace, ManyAddressesHoldingSlowConnectionsAndGuessingLeaveANewRecipientIn) {
    const struct {
        int addresses;
        int slowEach;
        bool guessing;
    } cases[] = {{30, 4, false}, {30, 3, true}, {45, 3, true}, {48, ShareThrottle::maxConnectionsPerAddress, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.addresses) + " addresses, " + std::to_string(c.slowEach) + " slow each" +
                     (c.guessing ? ", guessing" : ""));
        start();
        const std::string cookie = admit("10.77.2.1");
        const std::vector<std::string> attackers = addressesIn("10.77.6.", c.addresses);
        SlowConnectionFlood flood(port, prefix, attackers, c.slowEach);
        ASSERT_TRUE(tessaron::testing::waitUntil([&] { return flood.rounds() >= 2; }));
        std::optional<Guessing> guessing;
        if (c.guessing) guessing.emplace([&](const std::string &from) { postCode(from, "000000"); }, attackers);
        if (guessing) {
            ASSERT_TRUE(tessaron::testing::waitUntil([&] { return guessing->guesses() >= 2 * c.addresses; }));
        }
        if (guessing) {
            ASSERT_TRUE(tessaron::testing::waitUntil([&] { return codesSpentReported.load(); }));
        }
        int served = 0;
        for (int i = 0; i < 60; ++i) served += get("10.77.2.2").status == 200;
        EXPECT_EQ(served, 60) << "a new recipient's page loads";
        int admitted = 0;
        for (int i = 0; i < 60; ++i) admitted += get("10.77.2.1", cookie).status == 200;
        EXPECT_EQ(admitted, 60) << "a recipient let in before";
        int opened = 0;
        for (int recipient = 2; recipient <= 7; ++recipient)
            opened += postCode("10.77.2." + std::to_string(recipient), session.code.toStdString()).status == 303;
        EXPECT_EQ(opened, c.guessing ? 0 : 6) << "right codes at the first try";
    }
}

// A request flood from thirty addresses at once, each as fast as it is
// answered: a newcomer's page loads and code go through all the same.
TEST_F(ShareInNamespace, AFloodFromThirtyAddressesAtOnceLeavesANewRecipientIn) {
    start();
    std::atomic_bool stop{false};
    std::atomic_int answered{0};
    std::vector<std::thread> flood;
    for (const std::string &from : addressesIn("10.77.8.", 30)) {
        flood.emplace_back([&, from] {
            while (!stop) answered += get(from).status != 0;
        });
    }
    ASSERT_TRUE(tessaron::testing::waitUntil([&] { return answered >= 30 * (ShareThrottle::maxRequests + 1); }));
    int served = 0;
    for (int i = 0; i < 60; ++i) served += get("10.77.2.2").status == 200;
    const int code = postCode("10.77.2.2", session.code.toStdString()).status;
    stop = true;
    for (std::thread &thread : flood) thread.join();
    EXPECT_EQ(served, 60);
    EXPECT_EQ(code, 303);
}

// Wrong codes from two hundred addresses spend one budget for the share's
// life: once it is gone no code is checked, the right one neither, and the
// sharer is told; a recipient let in before keeps the list and its downloads.
TEST_F(ShareInNamespace, GuessesFromTwoHundredAddressesSpendOneBudgetForTheShare) {
    start();
    const std::string cookie = admit("10.77.2.1");
    int checked = 0;
    int refused = 0;
    for (int round = 0; round < 2; ++round) {
        for (int address = 1; address <= 200; ++address) {
            const int status = postCode("10.77.4." + std::to_string(address), "abcdef").status;
            checked += status == 401;
            refused += status == 403;
        }
    }
    EXPECT_EQ(checked, ShareThrottle::codeBudget);
    EXPECT_EQ(refused, 2 * 200 - checked);
    EXPECT_TRUE(codesSpentReported);
    const Response late = postCode("10.77.2.2", session.code.toStdString());
    EXPECT_EQ(late.status, 403);
    EXPECT_NE(late.body.find("no longer accepts access codes"), std::string::npos) << late.body;
    EXPECT_NE(get("10.77.2.3").body.find("no longer accepts access codes"), std::string::npos);
    const std::string item =
        prefix + "/file/" + session.items[0].id.toString(QUuid::WithoutBraces).toUpper().toStdString();
    const Response download = roundTrip(port, request("GET", item, cookie), kServer, "10.77.2.1");
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.body, std::string(5000, 'p'));
    EXPECT_EQ(get("10.77.2.1", cookie).status, 200);
}

} // namespace
} // namespace tessaron
