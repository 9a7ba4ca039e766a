// The public web proxy against a raw-socket client: the exact reply bytes,
// refused requests closed without a reply, refused destinations, the relay
// to a loopback echo server in testing mode, the channel limit and the
// channel lifetime.

#include "cards/web/proxy/public_web_proxy.h"

#include "ai/tests/loopback_http_server.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace tessaron;

namespace {

// The username/password method chosen and the secret accepted.
const QByteArray kWelcome("\x05\x02\x01\x00", 4);
const QByteArray kNoMethod("\x05\xff", 2);
const QByteArray kPasswordMethod("\x05\x02", 2);
const QByteArray kNotAuthenticated("\x01\x01", 2);
const QByteArray kSuccess("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
const QByteArray kFailure("\x05\x02\x00\x01\x00\x00\x00\x00\x00\x00", 10);
const QByteArray kUnreachable("\x05\x04\x00\x01\x00\x00\x00\x00\x00\x00", 10);

int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A client socket that reads with a generous wait, so a fault shows as a
// failed expectation instead of a hanging test.
class Client {
  public:
    explicit Client(std::uint16_t port) : fd_(connectTo(port)) {}
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool valid() const { return fd_ >= 0; }
    // Bytes sent and not yet taken by the peer, and bytes come and not yet read.
    int unsent() const { return queued(SIOCOUTQ); }
    int unread() const { return queued(SIOCINQ); }
    void send(const QByteArray &bytes) const { ASSERT_TRUE(trySend(bytes)); }
    bool trySend(const QByteArray &bytes) const {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == bytes.size();
    }
    // Up to n bytes; fewer when the peer closes first.
    QByteArray read(qsizetype n, int waitMs = 10'000) const {
        QByteArray out;
        while (out.size() < n) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0) break;
            char buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, std::min<qsizetype>(sizeof buffer, n - out.size()), 0);
            if (got <= 0) break;
            out.append(buffer, got);
        }
        return out;
    }
    // True when the peer closed (end of data or reset) within the wait.
    bool closedByPeer(int waitMs = 10'000) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return false;
        char byte;
        return ::recv(fd_, &byte, 1, 0) <= 0;
    }
    void close() {
        ::close(fd_);
        fd_ = -1;
    }

  private:
    int queued(unsigned long which) const {
        int bytes = 0;
        return ::ioctl(fd_, which, &bytes) == 0 ? bytes : 0;
    }
    int fd_;
};

// Echoes every byte on 127.0.0.1 until stopped.
class EchoServer {
  public:
    EchoServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(fd_, 16);
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~EchoServer() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    int accepted() const { return accepted_; }

  private:
    void serve() {
        std::vector<std::thread> workers;
        while (!stopping_) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) break;
            ++accepted_;
            workers.emplace_back([client, this] {
                char buffer[65536];
                while (!stopping_) {
                    pollfd p{client, POLLIN, 0};
                    if (::poll(&p, 1, 100) == 0) continue;
                    const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                    if (n <= 0) break;
                    if (::send(client, buffer, n, MSG_NOSIGNAL) != n) break;
                }
                ::close(client);
            });
        }
        for (auto &worker : workers) worker.join();
    }
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

QByteArray connectIPv4(const char *address, std::uint16_t port) {
    in_addr a{};
    ::inet_aton(address, &a);
    QByteArray request("\x05\x01\x00\x01", 4);
    request.append(reinterpret_cast<const char *>(&a.s_addr), 4);
    request.append(char(port >> 8)).append(char(port & 0xFF));
    return request;
}

QByteArray connectName(const QByteArray &name, std::uint16_t port) {
    QByteArray request("\x05\x01\x00\x03", 4);
    request.append(char(name.size())).append(name);
    request.append(char(port >> 8)).append(char(port & 0xFF));
    return request;
}

// A SOCKS5 greeting offering username/password, and the RFC 1929 exchange.
QByteArray greeting(const std::string &user, const std::string &password) {
    QByteArray bytes("\x05\x01\x02\x01", 4);
    bytes.append(char(user.size())).append(user.data(), qsizetype(user.size()));
    bytes.append(char(password.size())).append(password.data(), qsizetype(password.size()));
    return bytes;
}
QByteArray hello(const PublicWebProxy &proxy) {
    return greeting(proxy.user(), proxy.password());
}
QByteArray basic(const std::string &user, const std::string &password) {
    return "Proxy-Authorization: Basic " + QByteArray::fromStdString(user + ":" + password).toBase64() + "\r\n";
}

template <typename Predicate> bool eventually(Predicate predicate) {
    return tessaron::testing::waitUntil([&] { return bool(predicate()); }, std::chrono::seconds(10));
}

TEST(WebProxy, RefusedRequestsCloseWithoutReply) {
    const auto proxy = PublicWebProxy::start(false);
    ASSERT_NE(proxy->port(), 0);
    const struct {
        const char *what;
        QByteArray greeting; // empty: the proxy's own secret
        QByteArray request;  // sent after the method reply
    } cases[] = {
        {"version 4 greeting", QByteArray("\x04\x01\x00", 3), {}},
        {"no methods", QByteArray("\x05\x00", 2), {}},
        {"BIND", {}, QByteArray("\x05\x02\x00\x01\x01\x02\x03\x04\x00\x50", 10)},
        {"UDP ASSOCIATE", {}, QByteArray("\x05\x03\x00\x01\x01\x02\x03\x04\x00\x50", 10)},
        {"address type 5", {}, QByteArray("\x05\x01\x00\x05\x01\x02\x03\x04\x00\x50", 10)},
        {"reserved byte set", {}, QByteArray("\x05\x01\x01\x01\x01\x02\x03\x04\x00\x50", 10)},
        {"empty name", {}, QByteArray("\x05\x01\x00\x03\x00\x00\x50", 7)},
        {"port 0", {}, QByteArray("\x05\x01\x00\x01\x08\x08\x08\x08\x00\x00", 10)},
        {"name not UTF-8", {}, connectName(QByteArray("\xff\xfe.example", 10), 80)},
        {"name with NUL", {}, connectName(QByteArray("a\0b.example", 11), 80)},
    };
    for (const auto &c : cases) {
        Client client(proxy->port());
        ASSERT_TRUE(client.valid());
        client.send(c.greeting.isEmpty() ? hello(*proxy) : c.greeting);
        if (!c.request.isEmpty()) {
            EXPECT_EQ(client.read(4), kWelcome) << c.what;
            client.send(c.request);
        }
        EXPECT_EQ(client.read(64), QByteArray()) << c.what; // closed, nothing written
    }
}

// Another local process that finds the port gets nothing relayed: in either
// dialect, a client without this proxy's secret (none, a wrong one, the
// secret of another read's proxy) is refused before a destination is read,
// and the destination is never reached. With the secret, both dialects relay.
TEST(WebProxy, ServesOnlyTheReaderThatKnowsItsSecret) {
    EchoServer echo;
    tessaron::testing::LoopbackHTTPServer http(
        [](const tessaron::testing::HTTPRequestRecord &request, tessaron::testing::HTTPConnection &c) {
            c.reply(200, "tide table for " + request.target +
                             (request.headers.contains("proxy-authorization") ? QByteArray(" with the secret") : ""));
        });
    const auto proxy = PublicWebProxy::start(true);
    const auto other = PublicWebProxy::start(true);
    ASSERT_NE(proxy->password(), other->password());
    const std::string user = proxy->user(), password = proxy->password();
    const QByteArray tunnel = connectIPv4("127.0.0.1", echo.port());
    const struct {
        const char *what;
        QByteArray greeting;
        QByteArray expected; // then closed
    } socks[] = {
        {"no authentication only", QByteArray("\x05\x01\x00", 3) + tunnel, kNoMethod},
        {"no authentication and GSSAPI", QByteArray("\x05\x02\x00\x01", 4) + tunnel, kNoMethod},
        {"wrong password", greeting(user, password.substr(1) + "x") + tunnel, kPasswordMethod + kNotAuthenticated},
        {"wrong user", greeting("reader", password) + tunnel, kPasswordMethod + kNotAuthenticated},
        {"empty password", greeting(user, "") + tunnel, kPasswordMethod + kNotAuthenticated},
        {"password as user", greeting(password, user) + tunnel, kPasswordMethod + kNotAuthenticated},
        {"another proxy's secret", hello(*other) + tunnel, kPasswordMethod + kNotAuthenticated},
    };
    for (const auto &c : socks) {
        Client client(proxy->port());
        client.send(c.greeting);
        EXPECT_EQ(client.read(64), c.expected) << c.what;
        EXPECT_TRUE(client.closedByPeer()) << c.what;
    }
    const QByteArray connect = "CONNECT 127.0.0.1:" + QByteArray::number(echo.port()) +
                               " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(echo.port()) + "\r\n";
    const QByteArray get = "GET http://127.0.0.1:" + QByteArray::number(http.port()) +
                           "/tides?day=1 HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(http.port()) + "\r\n";
    const struct {
        const char *what;
        QByteArray head;
    } refusedHTTP[] = {
        {"CONNECT without credentials", connect + "\r\n"},
        {"CONNECT with a wrong password", connect + basic(user, "guess") + "\r\n"},
        {"CONNECT with another proxy's secret", connect + basic(other->user(), other->password()) + "\r\n"},
        {"CONNECT with the secret in another scheme", connect + "Proxy-Authorization: Digest " +
                                                          QByteArray::fromStdString(user + ":" + password).toBase64() +
                                                          "\r\n\r\n"},
        {"CONNECT with the secret as a server's credentials",
         connect + "Authorization: Basic " + QByteArray::fromStdString(user + ":" + password).toBase64() + "\r\n\r\n"},
        {"plain request without credentials", get + "\r\n"},
        {"plain request with a wrong user", get + basic("x", password) + "\r\n"},
    };
    for (const auto &c : refusedHTTP) {
        Client client(proxy->port());
        client.send(c.head);
        const QByteArray answer = client.read(4096);
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 407 ")) << c.what << ": " << answer.toStdString();
        EXPECT_TRUE(answer.contains("\r\nProxy-Authenticate: Basic realm=")) << c.what;
        EXPECT_TRUE(client.closedByPeer()) << c.what;
    }
    EXPECT_EQ(echo.accepted(), 0);
    EXPECT_TRUE(http.requests().isEmpty());

    // With the secret: a SOCKS5 tunnel, an HTTP tunnel, a plain request.
    Client viaSOCKS(proxy->port());
    viaSOCKS.send(hello(*proxy) + tunnel + "ping");
    EXPECT_EQ(viaSOCKS.read(18), kWelcome + kSuccess + "ping");
    Client viaConnect(proxy->port());
    viaConnect.send(connect + basic(user, password) + "\r\nearly");
    EXPECT_EQ(viaConnect.read(44), QByteArray("HTTP/1.1 200 Connection Established\r\n\r\nearly"));
    Client viaGet(proxy->port());
    viaGet.send(get + basic(user, password) + "Proxy-Connection: keep-alive\r\n\r\n");
    const QByteArray answer = viaGet.read(4096);
    // The server sees its own path only, and nothing of the secret.
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
    EXPECT_TRUE(answer.endsWith("tide table for /tides?day=1")) << answer.toStdString();
    EXPECT_TRUE(viaGet.closedByPeer());
}

// The bytes that come from the remotes are counted as they come: one
// channel past its limit, or all of them past theirs together, end every
// channel of the proxy at once, and the proxy says so.
TEST(WebProxy, ByteLimitsEndEveryChannelAsTheBytesArrive) {
    EchoServer echo;
    const struct {
        const char *what;
        std::vector<int> kilobytes; // sent on channels of their own, one after the other
        bool over;
    } cases[] = {
        {"every channel and the sum within", {900, 500}, false},
        {"one channel past its limit", {1100}, true},
        {"the sum past its limit", {900, 500, 200}, true},
    };
    for (const auto &c : cases) {
        PublicWebProxy::Options options;
        options.allowLoopback = true;
        options.channelByteLimit = 1'000 * 1024;
        options.totalByteLimit = 1'500 * 1024;
        const auto proxy = PublicWebProxy::start(options);
        const auto overLimit = proxy->overLimit();
        std::vector<std::unique_ptr<Client>> channels;
        qsizetype echoed = 0;
        for (const int kilobytes : c.kilobytes) {
            channels.push_back(std::make_unique<Client>(proxy->port()));
            Client &client = *channels.back();
            client.send(hello(*proxy) + connectIPv4("127.0.0.1", echo.port()));
            ASSERT_EQ(client.read(14), kWelcome + kSuccess) << c.what;
            const QByteArray payload(kilobytes * 1024, 'p');
            std::thread sender([&] { client.trySend(payload); });
            echoed += client.read(payload.size(), 3'000).size();
            sender.join();
        }
        EXPECT_EQ(overLimit->load(), c.over) << c.what;
        if (!c.over) continue;
        for (const auto &client : channels) EXPECT_TRUE(client->closedByPeer()) << c.what;
        EXPECT_TRUE(eventually([&] { return proxy->channelCount() == 0; })) << c.what;
        EXPECT_LE(echoed, qsizetype(options.totalByteLimit)) << c.what;
        Client late(proxy->port());
        if (!late.valid()) continue; // nothing listens any more
        late.send(hello(*proxy));
        EXPECT_EQ(late.read(4), QByteArray()) << c.what;
    }
}

TEST(WebProxy, RefusedDestinationsGetTheFailureReply) {
    EchoServer echo;
    const auto proxy = PublicWebProxy::start(false);
    const QByteArray requests[] = {
        connectIPv4("10.0.0.1", 80),
        connectIPv4("127.0.0.1", echo.port()),
        connectName("localhost", echo.port()),
        connectName("0x7f.1", echo.port()),
        connectName("printer.local", 80),
        QByteArray("\x05\x01\x00\x04", 4) + QByteArray(15, '\0') + QByteArray("\x01\x00\x50", 3), // ::1
    };
    for (const QByteArray &request : requests) {
        Client client(proxy->port());
        client.send(hello(*proxy) + request); // all at once: the proxy reads field by field
        EXPECT_EQ(client.read(4), kWelcome);
        EXPECT_EQ(client.read(64), kFailure) << request.toHex().toStdString();
    }
    EXPECT_EQ(echo.accepted(), 0);
    // A name that does not resolve is unreachable, not refused by the rules.
    Client unknown(proxy->port());
    unknown.send(hello(*proxy) + connectName("no-such-host.invalid", 80));
    EXPECT_EQ(unknown.read(4), kWelcome);
    EXPECT_EQ(unknown.read(64), kUnreachable);
}

TEST(WebProxy, RelaysToLoopbackInTestingMode) {
    EchoServer echo;
    const auto proxy = PublicWebProxy::start(true);
    // "localhost" resolves to ::1 and 127.0.0.1; the echo server listens on the
    // second only, so a refused first address moves on to the next.
    for (const QByteArray &request : {connectIPv4("127.0.0.1", echo.port()), connectName("127.0.0.1", echo.port()),
                                      connectName("localhost", echo.port())}) {
        Client client(proxy->port());
        // Payload sent right after the request, before the reply was read.
        client.send(hello(*proxy) + request + QByteArray("early bytes"));
        EXPECT_EQ(client.read(4), kWelcome);
        EXPECT_EQ(client.read(10), kSuccess);
        EXPECT_EQ(client.read(11), QByteArray("early bytes"));
        const QByteArray large(200'000, 'x');
        client.send(large);
        EXPECT_EQ(client.read(large.size()), large);
        // Either side ending ends the whole channel.
        client.close();
        EXPECT_TRUE(eventually([&] { return proxy->channelCount() == 0; }));
    }
    // The remote ending its data ends the channel: what it sent arrives first.
    tessaron::testing::LoopbackHTTPServer http(
        [](const auto &, tessaron::testing::HTTPConnection &c) { c.reply(200, "tide table"); });
    Client viaHTTP(proxy->port());
    viaHTTP.send(hello(*proxy) + connectIPv4("127.0.0.1", std::uint16_t(http.port())) +
                 QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(viaHTTP.read(14), kWelcome + kSuccess);
    EXPECT_TRUE(viaHTTP.read(4096).endsWith("tide table"));
    EXPECT_TRUE(viaHTTP.closedByPeer());

    // Still only loopback: another private address stays refused.
    Client refused(proxy->port());
    refused.send(hello(*proxy) + connectIPv4("127.0.0.2", echo.port()));
    EXPECT_EQ(refused.read(14), kWelcome + kFailure);
}

// Megabytes both ways at once while the client holds off reading: every
// chunk waits for room on its way out and all bytes arrive, in order.
TEST(WebProxy, RelaysLargeStreamsIntactUnderBackpressure) {
    EchoServer echo;
    const auto proxy = PublicWebProxy::start(true);
    Client client(proxy->port());
    client.send(hello(*proxy) + connectIPv4("127.0.0.1", echo.port()));
    ASSERT_EQ(client.read(14), kWelcome + kSuccess);
    QByteArray payload(8 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < payload.size(); ++i) payload[i] = char(i * 7 % 251);
    std::atomic<bool> sent{false};
    std::thread sender([&] { sent = client.trySend(payload); });
    // The client holds off reading until the proxy must wait for room: what
    // came back fills the client's queue while far more is still on its way,
    // the whole payload handed over (or the client's own sending held up).
    ASSERT_TRUE(tessaron::testing::waitUntil(
        [&] { return client.unread() > 0 && (sent.load() || client.unsent() > 64 * 1024); }));
    const QByteArray back = client.read(payload.size());
    sender.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(back.size(), payload.size());
    EXPECT_TRUE(back == payload);
}

TEST(WebProxy, ChannelLimitAndLifetime) {
    PublicWebProxy::Options options;
    options.allowLoopback = true;
    options.channelLifetime = std::chrono::milliseconds(1500);
    const auto proxy = PublicWebProxy::start(options);
    std::vector<std::unique_ptr<Client>> open;
    for (int i = 0; i < 64; ++i) {
        open.push_back(std::make_unique<Client>(proxy->port()));
        ASSERT_TRUE(open.back()->valid());
    }
    ASSERT_TRUE(eventually([&] { return proxy->channelCount() == 64; }));
    Client extra(proxy->port());
    extra.send(hello(*proxy));
    EXPECT_EQ(extra.read(4), QByteArray()); // dropped without a reply
    open.front()->close();
    ASSERT_TRUE(eventually([&] { return proxy->channelCount() == 63; }));
    Client again(proxy->port());
    again.send(hello(*proxy));
    EXPECT_EQ(again.read(4), kWelcome);

    // Every channel ends once its lifetime is over, also one that relays.
    open.clear();
    ASSERT_TRUE(eventually([&] { return proxy->channelCount() <= 1; }));
    EchoServer echo;
    Client tunnel(proxy->port());
    tunnel.send(hello(*proxy) + connectIPv4("127.0.0.1", echo.port()));
    EXPECT_EQ(tunnel.read(14), kWelcome + kSuccess);
    EXPECT_TRUE(eventually([&] { return !tunnel.trySend("ping") || tunnel.read(4, 5000) != QByteArray("ping"); }));
    EXPECT_TRUE(eventually([&] { return proxy->channelCount() == 0; }));
}

TEST(WebProxy, StopEndsChannelsAndRefusesNewClients) {
    const auto proxy = PublicWebProxy::start(false);
    Client waiting(proxy->port());
    waiting.send(hello(*proxy));
    EXPECT_EQ(waiting.read(4), kWelcome);
    proxy->stop();
    proxy->stop();
    EXPECT_TRUE(waiting.closedByPeer());
    EXPECT_TRUE(eventually([&] { return proxy->channelCount() == 0; }));
    Client late(proxy->port());
    if (late.valid()) {
        late.send(hello(*proxy));
        EXPECT_EQ(late.read(4), QByteArray());
    }
}

} // namespace
