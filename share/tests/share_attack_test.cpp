// The share server under attack from many addresses of one local network.
// The attacks need addresses of their own, so they run in a private network
// namespace: the test executable starts itself again under `unshare`, with
// a network of its own whose 10.77.0.0/16 addresses all lead to this host.
#include "share/local_share_server.h"
#include "share/share_throttle.h"
#include "share/tests/share_test_support.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include <cstdlib>
#include <memory>
#include <string>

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
    EXPECT_TRUE(output.contains("[  PASSED  ] 3 tests")) << output.toStdString();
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
        const ShareAddress address{QStringLiteral("eth0"), QString::fromLatin1(kServer), QStringLiteral("255.255.0.0")};
        const QList<ShareSource> sources = {
            ShareSource::fromBytes(QStringLiteral("photo.png"), QByteArray(5000, 'p'), SharePreview::png)};
        session = server->startAndWait(
            ShareBundle::prepare(sources, tessaron::testing::testHome() + QStringLiteral("/runtime/attack")), address,
            600, QStringLiteral("en"), {});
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

    static inline bool ready = true;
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

// A request flood from ten addresses fills the shared window for requests
// without the access cookie, never an admitted recipient's.
TEST_F(ShareInNamespace, AFloodNeverRefusesAnAdmittedRecipient) {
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
    EXPECT_GT(refused, 10 * 250 - ShareThrottle::maxRequests * ShareThrottle::globalScale - 1);
    int served = 0;
    for (int i = 0; i < 17; ++i) served += get("10.77.2.1", cookie).status == 200;
    EXPECT_EQ(served, 17);
}

// Guessing from thirty addresses spends a shared budget; the recipient's
// right code from an address of its own still opens the share at once.
TEST_F(ShareInNamespace, GuessingFromManyAddressesNeverRefusesTheRightCode) {
    start();
    int checked = 0;
    int refused = 0;
    for (int round = 0; round < 8; ++round) {
        for (int address = 1; address <= 30; ++address) {
            const int status = postCode("10.77.4." + std::to_string(address), "abcdef").status;
            checked += status == 401;
            refused += status == 429;
        }
    }
    // Each address had its first code checked; after that the shared budget
    // (and what came back of it while the test ran) is all there was.
    EXPECT_LE(checked, 30 + ShareThrottle::guessBudget + 5);
    EXPECT_GE(refused, 8 * 30 - 30 - ShareThrottle::guessBudget - 5);
    EXPECT_EQ(postCode("10.77.2.2", session.code.toStdString()).status, 303);
}

} // namespace
} // namespace tessaron
