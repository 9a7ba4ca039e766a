// The share server under attack from many addresses of one local network.
// The attacks need addresses of their own, so they run in a private network
// namespace: the test executable starts itself again under `unshare`, with
// a network of its own whose 10.77.0.0/16 addresses all lead to this host.
#include "localization/generated/sharing_ui_key.h"
#include "localization/l10n.h"
#include "share/local_share_model.h"
#include "share/local_share_server.h"
#include "share/local_share_view.h"
#include "share/share_throttle.h"
#include "share/tests/share_test_support.h"
#include "tests/support/test_environment.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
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
#include <sys/resource.h>
#include <sys/socket.h>

namespace tessaron {
namespace {

using testing::Connection;
using testing::Response;
using testing::roundTrip;

constexpr const char *kInside = "TESSARON_SHARE_NAMESPACE";
constexpr const char *kServer = "10.77.0.1";

// Runs the tests of `suite` again inside a network namespace of their own;
// each suite is one test here, so that each has its own time.
void runInNamespace(const char *suite, int tests) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kInside), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QStringLiteral("unshare"), {QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                                            QStringLiteral("--net"), QCoreApplication::applicationFilePath(),
                                            QStringLiteral("--gtest_filter=%1.*").arg(QString::fromLatin1(suite))});
    ASSERT_TRUE(child.waitForStarted()) << "unshare (util-linux) is needed";
    ASSERT_TRUE(child.waitForFinished(600000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] %1 test").arg(tests).toUtf8())) << output.toStdString();
}

TEST(ShareAttacks, RecipientsAreNeverShutOut) {
    if (qEnvironmentVariableIsSet(kInside)) GTEST_SKIP() << "already inside the namespace";
    runInNamespace("ShareInNamespace", 6);
}

TEST(ShareAttacks, NewcomersGetPagesThroughReconnectingSlowConnections) {
    if (qEnvironmentVariableIsSet(kInside)) GTEST_SKIP() << "already inside the namespace";
    runInNamespace("ShareReconnectingInNamespace", 1);
}

TEST(ShareAttacks, WrongCodesKeepThePaceAndASpentShareSaysSo) {
    if (qEnvironmentVariableIsSet(kInside)) GTEST_SKIP() << "already inside the namespace";
    runInNamespace("SharePaceInNamespace", 2);
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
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
        // Hundreds of addresses with connections of their own, client and
        // server in this one process: more descriptors than the usual 1,024.
        rlimit files{};
        if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
            files.rlim_cur = std::min<rlim_t>(files.rlim_max, 16384);
            ::setrlimit(RLIMIT_NOFILE, &files);
        }
    }
    void SetUp() override {
        if (!qEnvironmentVariableIsSet(kInside)) GTEST_SKIP() << "runs inside its own network namespace";
        ASSERT_TRUE(ready) << "the namespace's network could not be set up";
    }
    void TearDown() override {
        server.reset();
        session = {};
    }

    // The share's uptime clock: the real one moved ahead by `lead`, or,
    // once frozen, standing still but where `advance` moves it.
    std::function<double()> clock() {
        return [this] {
            const double frozen = frozenAt.load();
            return frozen >= 0 ? frozen - steadySeconds() : lead.load();
        };
    }
    void freeze() { frozenAt = steadySeconds() + lead; }
    void advance(double seconds) {
        if (frozenAt.load() >= 0) {
            frozenAt = frozenAt + seconds;
        } else {
            lead = lead + seconds;
        }
    }

    void start(LocalShareServer::Options options = {}) {
        lead = 0;
        frozenAt = -1;
        if (!options.uptimeOffset) options.uptimeOffset = clock();
        server = std::make_unique<LocalShareServer>(options);
        session = {};
        open();
    }
    // A new share on the same server (as Share Again does): a new link and code.
    void open() {
        // After the stop, which waits for the server's last report of the share before.
        if (!session.url.isEmpty()) server->stop(QStringLiteral("again"));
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
    std::atomic<double> lead{0};
    std::atomic<double> frozenAt{-1};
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
    // Connections found closed and opened again.
    int reopened() const { return reopened_; }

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
                    ++reopened_;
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
    std::atomic_int reopened_{0};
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
            // Wrong codes are checked at the pace: the clock moves it along.
            ASSERT_TRUE(tessaron::testing::waitUntil([&] {
                advance(ShareThrottle::codePaceSeconds);
                return codesSpentReported.load();
            }));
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
    freeze();
    const std::string cookie = admit("10.77.2.1");
    int checked = 0;
    int refused = 0;
    for (int round = 0; round < 2; ++round) {
        for (int address = 1; address <= 200; ++address) {
            // One pace between guesses, so that each is checked while the budget lasts.
            if (refused == 0) advance(ShareThrottle::codePaceSeconds);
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

// `count` addresses of the share's network from 10.77.<first>.1 on, 250 to a block.
std::vector<std::string> spread(int first, int count) {
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i)
        list.push_back("10.77." + std::to_string(first + i / 250) + "." + std::to_string(1 + i % 250));
    return list;
}

class ShareReconnectingInNamespace : public ShareInNamespace {};

// Hundreds of addresses hold every place they can get with slow
// connections, reopening each one as soon as it closes: newcomers' pages
// load, at once and after the flood has lost places and reopened them.
TEST_F(ShareReconnectingInNamespace, HundredsOfAddressesReconnectingLeaveNewcomersIn) {
    const struct {
        int addresses;
        int each;
    } cases[] = {{100, 4}, {200, 2}, {250, 3}, {300, ShareThrottle::maxConnectionsPerAddress}};
    int newcomer = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.addresses) + " addresses x " + std::to_string(c.each));
        start();
        const std::string cookie = admit("10.77.2.1");
        SlowConnectionFlood flood(port, prefix, spread(10, c.addresses), c.each);
        ASSERT_TRUE(tessaron::testing::waitUntil([&] { return flood.rounds() >= 2; }, std::chrono::seconds(120)));
        for (int phase = 0; phase < 2; ++phase) {
            SCOPED_TRACE(phase == 0 ? "as the flood begins" : "after each of its connections was reopened ten times");
            if (phase == 1) {
                ASSERT_TRUE(tessaron::testing::waitUntil([&] { return flood.reopened() >= 10 * c.addresses * c.each; },
                                                         std::chrono::seconds(120)));
            }
            // Each load from an address the share has not seen before.
            int pages = 0;
            for (int i = 0; i < 10; ++i) {
                ++newcomer;
                pages +=
                    get("10.77.3" + std::to_string(newcomer / 250) + "." + std::to_string(1 + newcomer % 250)).status ==
                    200;
            }
            EXPECT_EQ(pages, 10) << "newcomers' pages";
            int admitted = 0;
            for (int i = 0; i < 10; ++i) admitted += get("10.77.2.1", cookie).status == 200;
            EXPECT_EQ(admitted, 10) << "a recipient let in before";
            ++newcomer;
            EXPECT_EQ(postCode("10.77.3" + std::to_string(newcomer / 250) + "." + std::to_string(1 + newcomer % 250),
                               session.code.toStdString())
                          .status,
                      303)
                << "a newcomer's right code";
        }
    }
}

class SharePaceInNamespace : public ShareInNamespace {};

// Wrong codes from ten, two hundred or two thousand addresses at one moment:
// only the burst is checked; the rest of the budget goes one code per pace,
// and a new share on the same server is spent no faster.
TEST_F(SharePaceInNamespace, WrongCodesFromManyAddressesKeepThePaceAcrossShareAgain) {
    for (const int addresses : {10, 200, 2000}) {
        SCOPED_TRACE(std::to_string(addresses) + " addresses");
        start();
        freeze();
        const std::vector<std::string> guessers = spread(40, addresses);
        std::size_t next = 0;
        // `count` guessers, taking turns, each guess once; how many were checked.
        auto guess = [&](std::size_t count) {
            int checked = 0;
            for (std::size_t i = 0; i < count; ++i) {
                const int status = postCode(guessers[next++ % guessers.size()], "abcdef").status;
                EXPECT_TRUE(status == 401 || status == 429 || status == 403) << status;
                checked += status == 401;
            }
            return checked;
        };
        const std::size_t round = std::min<std::size_t>(guessers.size(), 200);
        // Guesses a round at each pace until the budget is spent; how long that took.
        auto spend = [&](int checked) {
            double elapsed = 0;
            while (!codesSpentReported && elapsed < 1000) {
                advance(ShareThrottle::codePaceSeconds);
                elapsed += ShareThrottle::codePaceSeconds;
                checked += guess(round);
            }
            EXPECT_EQ(checked, ShareThrottle::codeBudget);
            return elapsed;
        };
        const double slowest = (ShareThrottle::codeBudget - ShareThrottle::codeBurst) * ShareThrottle::codePaceSeconds;
        const int atOnce = guess(guessers.size());
        EXPECT_EQ(atOnce, ShareThrottle::codeBurst) << "at one moment";
        EXPECT_GE(spend(atOnce), slowest);
        EXPECT_EQ(postCode("10.77.2.2", session.code.toStdString()).status, 403) << "spent";
        // Share Again: a new code, yet no new burst for the guessers, and
        // the new budget lasts as long.
        open();
        const int again = guess(guessers.size());
        if (addresses >= 200) {
            EXPECT_LE(again, 1) << "the moment the new share starts: what was left of the pace";
        }
        EXPECT_LE(again, ShareThrottle::codeBurst);
        EXPECT_GE(spend(again), slowest);
        // A recipient let in before the budget ran out keeps the list.
        open();
        advance(2 * ShareThrottle::codePaceSeconds);
        const std::string cookie = admit("10.77.2.2");
        EXPECT_EQ(get("10.77.2.2", cookie).status, 200);
    }
}

// What the sharer sees of it: a spent share's card says the code is spent,
// shows no picture of it and hands it on nowhere, and offers a new one,
// which works at once for a recipient and not for the guessers.
TEST_F(SharePaceInNamespace, ASpentShareSaysSoAndOffersANewCode) {
    const ShareAddress served{QStringLiteral("eth0"), QString::fromLatin1(kServer), QStringLiteral("255.255.0.0")};
    LocalShareModel::Services services;
    services.offered = [served] { return QList<ShareAddress>{served}; };
    services.unusable = [] { return QList<ShareAddress>{}; };
    services.server.uptimeOffset = clock();
    LocalShareModel model(tessaron::testing::testHome() + QStringLiteral("/runtime/spent-shares"), false, services,
                          nullptr);
    ASSERT_TRUE(model.setSources(
        {ShareSource::fromBytes(QStringLiteral("photo.png"), QByteArray(5000, 'p'), SharePreview::png)}, false));
    model.start();
    ASSERT_TRUE(tessaron::testing::waitUntil([&] { return model.session().has_value(); }))
        << model.status().toStdString();
    freeze();
    session = *model.session();
    port = session.url.port();
    prefix = session.url.path().toStdString();
    const std::vector<std::string> guessers = spread(40, 60);
    // The burst at once, then one guess at each pace: the pace is spent to the end.
    int wrong = 0;
    for (std::size_t i = 0; i < guessers.size() && wrong < ShareThrottle::codeBudget; ++i) {
        if (i >= std::size_t(ShareThrottle::codeBurst)) advance(ShareThrottle::codePaceSeconds);
        wrong += postCode(guessers[i], "abcdef").status == 401;
    }
    EXPECT_EQ(wrong, ShareThrottle::codeBudget);
    ASSERT_TRUE(tessaron::testing::waitUntil([&] { return model.codesSpent(); }));

    LocalShareView view(model);
    view.resize(820, 900);
    view.show();
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    auto label = [&](const char *name) { return view.findChild<QLabel *>(QString::fromLatin1(name)); };
    auto shown = [&] {
        QStringList all;
        for (const QLabel *l : view.findChildren<QLabel *>())
            if (l->isVisibleTo(&view)) all.append(l->text());
        return all;
    };
    auto qrShown = [&] {
        for (const QLabel *l : view.findChildren<QLabel *>())
            if (l->accessibleName() == L10n::sharing(SharingUIKey::qr_label)) return true;
        return false;
    };
    auto button = [&](const char *name) { return view.findChild<QPushButton *>(QString::fromLatin1(name)); };
    {
        SCOPED_TRACE("spent");
        ASSERT_TRUE(label("localShare.title"));
        EXPECT_EQ(label("localShare.title")->text(), L10n::sharing(SharingUIKey::status_closed));
        EXPECT_FALSE(qrShown());
        ASSERT_TRUE(label("localShare.code"));
        EXPECT_TRUE(label("localShare.code")->font().strikeOut());
        ASSERT_TRUE(label("localShare.codeSpent"));
        EXPECT_EQ(label("localShare.codeSpent")->text(), L10n::sharing(SharingUIKey::code_spent));
        EXPECT_TRUE(shown().contains(L10n::sharing(SharingUIKey::status_codesSpent)));
        EXPECT_FALSE(shown().contains(L10n::sharing(SharingUIKey::send_hint)));
        EXPECT_FALSE(shown().contains(L10n::sharing(SharingUIKey::online_hint)));
        EXPECT_FALSE(button("localShare.copyBoth"));
        EXPECT_FALSE(shown().contains(L10n::sharing(SharingUIKey::status_readyHint)));
        ASSERT_TRUE(button("localShare.restart"));
    }
    const QString shots = qEnvironmentVariable("TESSARON_SHARE_SHOTS");
    if (!shots.isEmpty()) view.grab().save(shots + QStringLiteral("/spent.png"));
    // Nor does a copy with the code hand the dead code on.
    model.copyLink(true);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), session.url.toString(QUrl::FullyEncoded));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();

    const QUrl spentLink = session.url;
    button("localShare.restart")->click();
    ASSERT_TRUE(tessaron::testing::waitUntil([&] { return model.session() && model.session()->url != spentLink; }))
        << model.status().toStdString();
    QCoreApplication::processEvents();
    {
        SCOPED_TRACE("shared again");
        EXPECT_FALSE(model.codesSpent());
        ASSERT_TRUE(label("localShare.title"));
        EXPECT_EQ(label("localShare.title")->text(), L10n::sharing(SharingUIKey::status_ready));
        EXPECT_TRUE(qrShown() || !model.qrCodeFailure().isEmpty());
        EXPECT_FALSE(label("localShare.codeSpent"));
        EXPECT_FALSE(label("localShare.code")->font().strikeOut());
        EXPECT_TRUE(shown().contains(L10n::sharing(SharingUIKey::send_hint)));
        EXPECT_TRUE(button("localShare.copyBoth"));
    }
    if (!shots.isEmpty()) view.grab().save(shots + QStringLiteral("/shared-again.png"));
    session = *model.session();
    port = session.url.port();
    prefix = session.url.path().toStdString();
    // The guessers at once: no new burst, at most what was left of the pace.
    int checked = 0;
    for (const std::string &from : guessers) checked += postCode(from, "abcdef").status == 401;
    EXPECT_LE(checked, 1);
    advance(2 * ShareThrottle::codePaceSeconds);
    EXPECT_EQ(postCode("10.77.2.2", session.code.toStdString()).status, 303);
    model.stop(L10n::sharing(SharingUIKey::stop_finished), true);
    session = {};
}

} // namespace
} // namespace tessaron
