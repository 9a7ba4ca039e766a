#include "cards/web/proxy/public_web_proxy.h"

#include "cards/web/capture_card_web_error.h"
#include "cards/web/proxy/public_address_policy.h"
#include "localization/localized_failure.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include <QByteArray>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

namespace tessaron {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// The username/password method chosen, or no acceptable method (RFC 1928);
// the outcome of the username/password exchange (RFC 1929).
constexpr unsigned char kMethodReply[] = {0x05, 0x02};
constexpr unsigned char kNoMethodReply[] = {0x05, 0xFF};
constexpr unsigned char kAuthenticatedReply[] = {0x01, 0x00};
constexpr unsigned char kNotAuthenticatedReply[] = {0x01, 0x01};
constexpr unsigned char kSuccessReply[] = {0x05, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// "Not allowed by the rules" for an address that is not public, "host
// unreachable" for one that could not be resolved or reached.
constexpr unsigned char kRefusedReply[] = {0x05, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr unsigned char kFailureReply[] = {0x05, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr std::size_t kRelayChunk = 32'768;
// The HTTP dialect's request head, request line and headers.
constexpr std::size_t kMaxHead = 65'536;

constexpr char kAuthenticationRequired[] = "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                           "Proxy-Authenticate: Basic realm=\"Tessaron\"\r\n"
                                           "Content-Length: 0\r\nConnection: close\r\n\r\n";
constexpr char kTunnelEstablished[] = "HTTP/1.1 200 Connection Established\r\n\r\n";
constexpr char kBadRequest[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr char kForbidden[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr char kLengthRequired[] = "HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr char kBadGateway[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Equal texts, compared in a time that does not depend on where they differ.
bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char differs = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differs |= std::uint8_t(a[i] ^ b[i]);
    return differs == 0;
}

std::string randomSecret(int bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        const quint32 value = QRandomGenerator::system()->generate();
        out += digits[value & 15];
        out += digits[(value >> 4) & 15];
    }
    return out;
}

std::string lowerASCII(std::string_view text) {
    std::string out(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// One request head of the HTTP dialect.
struct RequestHead {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers; // name as sent, trimmed value
    const std::string *header(std::string_view lowerName) const {
        for (const auto &[name, value] : headers)
            if (lowerASCII(name) == lowerName) return &value;
        return nullptr;
    }
};

std::optional<RequestHead> parseHead(std::string_view text) {
    RequestHead head;
    std::size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = text.substr(start, end - start);
        start = end + 2;
        if (line.empty()) break;
        for (char c : line)
            if ((unsigned char)c < 0x20 && c != '\t') return std::nullopt;
        if (first) {
            first = false;
            const std::size_t a = line.find(' ');
            const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
            if (a == 0 || b == std::string_view::npos || b == a + 1) return std::nullopt;
            head.method = std::string(line.substr(0, a));
            head.target = std::string(line.substr(a + 1, b - a - 1));
            const std::string_view version = line.substr(b + 1);
            if (version != "HTTP/1.1" && version != "HTTP/1.0") return std::nullopt;
            continue;
        }
        const std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
        const std::string_view name = line.substr(0, colon);
        if (name.find(' ') != std::string_view::npos || name.find('\t') != std::string_view::npos) return std::nullopt;
        head.headers.emplace_back(std::string(name), std::string(trimmed(line.substr(colon + 1))));
    }
    if (first) return std::nullopt;
    return head;
}

// "host:port", the host bracketed where it is IPv6.
bool splitAuthority(std::string_view authority, std::string &host, std::uint16_t &port, std::uint16_t fallback) {
    std::string_view rest;
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = std::string(authority.substr(0, close + 1));
        rest = authority.substr(close + 1);
    } else {
        const std::size_t colon = authority.rfind(':');
        host = std::string(authority.substr(0, colon));
        rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    if (host.empty() || host == "[]") return false;
    if (rest.empty()) {
        port = fallback;
        return port != 0;
    }
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
    unsigned value = 0;
    for (char c : rest.substr(1)) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + unsigned(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    port = std::uint16_t(value);
    return true;
}

// Blocking name resolution, off every proxy's own thread.
asio::thread_pool &resolverPool() {
    static asio::thread_pool pool(2);
    return pool;
}

tcp::endpoint endpointOf(const PublicAddress &address, std::uint16_t port) {
    if (address.family == PublicAddress::ipv4) {
        asio::ip::address_v4::bytes_type bytes;
        std::copy_n(address.bytes.begin(), 4, bytes.begin());
        return {asio::ip::address_v4(bytes), port};
    }
    asio::ip::address_v6::bytes_type bytes;
    std::copy_n(address.bytes.begin(), 16, bytes.begin());
    return {asio::ip::address_v6(bytes), port};
}

} // namespace

using Strand = asio::strand<asio::io_context::executor_type>;

class ProxyChannel;

struct PublicWebProxy::Impl : std::enable_shared_from_this<PublicWebProxy::Impl> {
    explicit Impl(const Options &o)
        : options(o), strand(asio::make_strand(io)), acceptor(strand), guard(asio::make_work_guard(io)),
          user(randomSecret(8)), password(randomSecret(24)),
          basic("Basic " + QByteArray::fromStdString(user + ":" + password).toBase64().toStdString()) {}

    void acceptNext();
    void stopOnStrand();
    // Counts bytes that came from a remote; false once a limit is passed,
    // and then every channel has been ended.
    bool received(std::uint64_t &channelTotal, std::size_t n) {
        channelTotal += n;
        total += n;
        const bool over = (options.channelByteLimit && channelTotal > options.channelByteLimit) ||
                          (options.totalByteLimit && total > options.totalByteLimit);
        if (!over) return true;
        *overLimit = true;
        stopOnStrand();
        return false;
    }

    Options options;
    asio::io_context io{1}; // one thread runs it
    Strand strand;
    tcp::acceptor acceptor;
    asio::executor_work_guard<asio::io_context::executor_type> guard;
    std::thread thread;
    std::map<std::uint64_t, std::shared_ptr<ProxyChannel>> channels;
    std::uint64_t nextId = 1;
    bool stopped = false;
    std::uint16_t port = 0;
    std::atomic<std::size_t> openChannels{0};
    std::atomic<bool> stopRequested{false};
    const std::string user;
    const std::string password;
    const std::string basic; // the Proxy-Authorization value that proves the secret
    std::uint64_t total = 0;
    std::shared_ptr<std::atomic<bool>> overLimit = std::make_shared<std::atomic<bool>>(false);
};

class ProxyChannel : public std::enable_shared_from_this<ProxyChannel> {
  public:
    // A completion handler bound to the proxy's strand that keeps the channel
    // alive and does nothing once it has ended.
    template <typename F> auto guarded(F f) {
        return asio::bind_executor(proxy_.strand, [self = shared_from_this(), f](auto &&...args) mutable {
            if (self->ended_) return;
            f(*self, std::forward<decltype(args)>(args)...);
        });
    }

    ProxyChannel(PublicWebProxy::Impl &proxy, tcp::socket socket)
        : proxy_(proxy), weakProxy_(proxy.weak_from_this()), client_(std::move(socket)), remote_(proxy.strand),
          expiry_(proxy.strand), allowLoopback_(proxy.options.allowLoopback) {}

    std::function<void()> closed;

    void start() {
        expiry_.expires_after(proxy_.options.channelLifetime);
        expiry_.async_wait(guarded([](ProxyChannel &self, const error_code &ec) {
            if (!ec) self.finish();
        }));
        readGreeting();
    }

    void finish() {
        if (ended_) return;
        ended_ = true;
        error_code ignored;
        expiry_.cancel();
        client_.close(ignored);
        remote_.close(ignored);
        upstreamPipe_.close();
        downstreamPipe_.close();
        if (auto callback = std::exchange(closed, {})) callback();
    }

  private:
    // Reads exactly n bytes of a field; an early end or error finishes
    // without a reply. Later bytes stay in the socket.
    template <typename F> void receive(std::size_t n, F next) {
        asio::async_read(client_, asio::buffer(field_.data(), n),
                         guarded([next](ProxyChannel &self, const error_code &ec, std::size_t) {
                             if (ec) return self.finish();
                             next(self);
                         }));
    }

    template <std::size_t N, typename F> void reply(const unsigned char (&bytes)[N], F next) {
        asio::async_write(client_, asio::buffer(bytes, N),
                          guarded([next](ProxyChannel &self, const error_code &ec, std::size_t) { next(self, ec); }));
    }

    // The first byte tells the dialect: SOCKS5 starts with its version,
    // HTTP with the letters of a method.
    void readGreeting() {
        receive(1, [](ProxyChannel &self) {
            const unsigned char first = self.field_[0];
            if (first == 0x05) return self.readMethods();
            if (first < 'A' || first > 'Z') return self.finish();
            self.dialect_ = Dialect::tunnel;
            self.head_.assign(1, char(first));
            self.readHead();
        });
    }

    void readMethods() {
        receive(1, [](ProxyChannel &self) {
            const std::size_t methods = self.field_[0];
            if (methods == 0) return self.finish();
            self.receive(methods, [methods](ProxyChannel &self) {
                bool password = false;
                for (std::size_t i = 0; i < methods; ++i) password = password || self.field_[i] == 0x02;
                // Without the secret nothing is relayed, whatever else is offered.
                if (!password)
                    return self.reply(kNoMethodReply, [](ProxyChannel &self, const error_code &) { self.finish(); });
                self.reply(kMethodReply, [](ProxyChannel &self, const error_code &ec) {
                    if (ec) return self.finish();
                    self.readCredentials();
                });
            });
        });
    }

    // RFC 1929: version 1, the username and the password, each with its length.
    void readCredentials() {
        receive(2, [](ProxyChannel &self) {
            const std::size_t userLength = self.field_[1];
            if (self.field_[0] != 0x01 || userLength == 0) return self.finish();
            self.receive(userLength, [userLength](ProxyChannel &self) {
                std::string user(reinterpret_cast<const char *>(self.field_.data()), userLength);
                self.receive(1, [user = std::move(user)](ProxyChannel &self) {
                    const std::size_t passwordLength = self.field_[0];
                    const auto check = [user](ProxyChannel &self, std::size_t length) {
                        const std::string_view password(reinterpret_cast<const char *>(self.field_.data()), length);
                        // Both compared, so the time does not tell which one was wrong.
                        const bool userRight = sameSecret(user, self.proxy_.user);
                        const bool passwordRight = sameSecret(password, self.proxy_.password);
                        if (!(userRight && passwordRight))
                            return self.reply(kNotAuthenticatedReply,
                                              [](ProxyChannel &self, const error_code &) { self.finish(); });
                        self.reply(kAuthenticatedReply, [](ProxyChannel &self, const error_code &ec) {
                            if (ec) return self.finish();
                            self.readRequest();
                        });
                    };
                    if (passwordLength == 0) return check(self, 0);
                    self.receive(passwordLength,
                                 [check, passwordLength](ProxyChannel &self) { check(self, passwordLength); });
                });
            });
        });
    }

    // The HTTP dialect: one request head, checked for the secret first.
    void readHead() {
        asio::async_read_until(client_, asio::dynamic_buffer(head_, kMaxHead), "\r\n\r\n",
                               guarded([](ProxyChannel &self, const error_code &ec, std::size_t length) {
                                   if (ec) return self.finish(); // closed, or no head within the limit
                                   self.early_ = self.head_.substr(length);
                                   self.head_.resize(length);
                                   self.takeHead();
                               }));
    }

    void answer(const char *text) {
        asio::async_write(client_, asio::buffer(text, std::strlen(text)),
                          guarded([](ProxyChannel &self, const error_code &, std::size_t) { self.finish(); }));
    }

    void takeHead() {
        const std::optional<RequestHead> head = parseHead(head_);
        if (!head) return answer(kBadRequest);
        const std::string *proof = head->header("proxy-authorization");
        if (!proof || !sameSecret(*proof, proxy_.basic)) return answer(kAuthenticationRequired);
        std::string host;
        std::uint16_t port = 0;
        if (head->method == "CONNECT") {
            dialect_ = Dialect::tunnel;
            if (!splitAuthority(head->target, host, port, 0)) return answer(kBadRequest);
            return resolveHost(host, port);
        }
        // A plain request names its whole address; only http comes so (https is tunnelled).
        dialect_ = Dialect::forward;
        const std::string_view target = head->target;
        if (lowerASCII(target.substr(0, 7)) != "http://") return answer(kBadRequest);
        const std::string_view rest = target.substr(7);
        const std::size_t slash = std::min(rest.find('/'), rest.find('?'));
        if (!splitAuthority(rest.substr(0, slash), host, port, 80)) return answer(kBadRequest);
        std::string path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
        if (path.front() == '?') path.insert(0, 1, '/');
        if (head->header("transfer-encoding")) return answer(kLengthRequired);
        std::uint64_t length = 0;
        if (const std::string *declared = head->header("content-length")) {
            if (declared->empty() || declared->size() > 15) return answer(kBadRequest);
            for (char c : *declared) {
                if (c < '0' || c > '9') return answer(kBadRequest);
                length = length * 10 + std::uint64_t(c - '0');
            }
        }
        // The request as the server expects it: its path only, no word of
        // the proxy or its secret, and one request on the connection.
        std::string out = head->method + " " + path + " HTTP/1.1\r\n";
        for (const auto &[name, value] : head->headers) {
            const std::string lower = lowerASCII(name);
            if (lower == "proxy-authorization" || lower == "proxy-connection" || lower == "connection" ||
                lower == "keep-alive" || lower == "upgrade")
                continue;
            out += name + ": " + value + "\r\n";
        }
        out += "Connection: close\r\n\r\n";
        const std::size_t early = std::size_t(std::min<std::uint64_t>(length, early_.size()));
        out += early_.substr(0, early);
        bodyLeft_ = length - early;
        head_ = std::move(out);
        early_.clear();
        resolveHost(host, port);
    }

    void resolveHost(std::string host, std::uint16_t port) {
        if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
        resolve(QString::fromStdString(host), port);
    }

    void readRequest() {
        receive(4, [](ProxyChannel &self) {
            const auto &f = self.field_;
            if (f[0] != 0x05 || f[1] != 0x01 || f[2] != 0x00) return self.finish();
            switch (f[3]) {
            case 0x01:
                return self.receive(4, [](ProxyChannel &self) {
                    self.readPort(
                        PublicAddress::v4(self.field_[0], self.field_[1], self.field_[2], self.field_[3]).text());
                });
            case 0x04:
                return self.receive(16, [](ProxyChannel &self) {
                    PublicAddress address;
                    address.family = PublicAddress::ipv6;
                    std::copy_n(self.field_.begin(), 16, address.bytes.begin());
                    self.readPort(address.text());
                });
            case 0x03:
                return self.receive(1, [](ProxyChannel &self) {
                    const std::size_t length = self.field_[0];
                    if (length == 0) return self.finish();
                    self.receive(length, [length](ProxyChannel &self) {
                        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
                        const QString name = decoder.decode(QByteArrayView(self.field_.data(), qsizetype(length)));
                        if (decoder.hasError() || name.contains(QChar(0))) return self.finish();
                        self.readPort(name);
                    });
                });
            default:
                return self.finish();
            }
        });
    }

    void readPort(const QString &host) {
        receive(2, [host](ProxyChannel &self) {
            const std::uint16_t port = std::uint16_t(self.field_[0] << 8 | self.field_[1]);
            if (port == 0) return self.finish();
            self.resolve(host, port);
        });
    }

    void resolve(const QString &host, std::uint16_t port) {
        asio::post(resolverPool(),
                   [weakProxy = weakProxy_, weakSelf = weak_from_this(), host, port, allowLoopback = allowLoopback_] {
                       if (weakSelf.expired()) return;
                       std::optional<QList<PublicAddress>> list;
                       bool refused = false;
                       try {
                           list = PublicAddressPolicy::resolve(host, allowLoopback);
                       } catch (const CaptureCardWebError &error) {
                           refused = error.kind() == CaptureCardWebError::privateAddress;
                       } catch (const std::exception &) {
                           list.reset(); // not resolved: the client gets the failure reply
                       }
                       const auto proxy = weakProxy.lock();
                       if (!proxy) return;
                       asio::post(proxy->strand, [weakSelf, list = std::move(list), port, refused] {
                           const auto self = weakSelf.lock();
                           if (!self || self->ended_) return;
                           if (refused) return self->refuse();
                           if (!list) return self->fail();
                           std::vector<tcp::endpoint> endpoints;
                           for (const PublicAddress &address : *list) endpoints.push_back(endpointOf(address, port));
                           self->connectNext(std::move(endpoints), 0);
                       });
                   });
    }

    // A plain request that cannot be relayed ends without an answer, so that
    // the browser does not take the proxy's words for the server's.
    void fail() {
        if (dialect_ == Dialect::forward) return finish();
        if (dialect_ == Dialect::tunnel) return answer(kBadGateway);
        reply(kFailureReply, [](ProxyChannel &self, const error_code &) { self.finish(); });
    }

    void refuse() {
        if (dialect_ == Dialect::forward) return finish();
        if (dialect_ == Dialect::tunnel) return answer(kForbidden);
        reply(kRefusedReply, [](ProxyChannel &self, const error_code &) { self.finish(); });
    }

    void connected() {
        const auto relay = [](ProxyChannel &self, const error_code &ec) {
            if (ec) return self.finish();
            self.startRelay();
        };
        if (dialect_ == Dialect::socks) return reply(kSuccessReply, relay);
        if (dialect_ == Dialect::tunnel) {
            // Bytes the client sent after its head belong to the tunnel.
            return asio::async_write(client_, asio::buffer(kTunnelEstablished, std::strlen(kTunnelEstablished)),
                                     guarded([](ProxyChannel &self, const error_code &ec, std::size_t) {
                                         if (ec) return self.finish();
                                         if (self.early_.empty()) return self.startRelay();
                                         asio::async_write(
                                             self.remote_, asio::buffer(self.early_),
                                             self.guarded([](ProxyChannel &self, const error_code &ec, std::size_t) {
                                                 if (ec) return self.finish();
                                                 self.startRelay();
                                             }));
                                     }));
        }
        asio::async_write(remote_, asio::buffer(head_),
                          guarded([](ProxyChannel &self, const error_code &ec, std::size_t) {
                              if (ec) return self.finish();
                              self.startForward();
                          }));
    }

    // A plain request: the rest of its body goes up, the answer comes down
    // until the server closes. Anything more from the client (its next
    // request, for this connection or another server) ends the channel; the
    // browser sends it again on a new one.
    void startForward() {
        downstream_.resize(kRelayChunk);
        pump(remote_, client_, downstream_);
        forwardBody();
    }

    void forwardBody() {
        upstream_.resize(kRelayChunk);
        const std::size_t want = bodyLeft_ > 0 ? std::size_t(std::min<std::uint64_t>(bodyLeft_, kRelayChunk)) : 1;
        client_.async_read_some(
            asio::buffer(upstream_.data(), want), guarded([](ProxyChannel &self, const error_code &ec, std::size_t n) {
                if (ec || n == 0 || self.bodyLeft_ == 0) return self.finish();
                self.bodyLeft_ -= n;
                asio::async_write(self.remote_, asio::buffer(self.upstream_.data(), n),
                                  self.guarded([](ProxyChannel &self, const error_code &ec, std::size_t) {
                                      if (ec) return self.finish();
                                      self.forwardBody();
                                  }));
            }));
    }

    void connectNext(std::vector<tcp::endpoint> endpoints, std::size_t index) {
        if (index >= endpoints.size()) return fail();
        error_code ignored;
        remote_.close(ignored);
        const std::uint64_t attempt = ++attempt_;
        const tcp::endpoint target = endpoints[index];
        remote_.async_connect(target, guarded([endpoints = std::move(endpoints), index,
                                               attempt](ProxyChannel &self, const error_code &ec) mutable {
                                  if (attempt != self.attempt_) return; // an abandoned attempt
                                  if (ec) return self.connectNext(std::move(endpoints), index + 1);
                                  self.connected();
                              }));
    }

    void startRelay() {
        if (upstreamPipe_.open() && downstreamPipe_.open()) {
            error_code ignored;
            client_.native_non_blocking(true, ignored);
            remote_.native_non_blocking(true, ignored);
            splicePump(client_, remote_, upstreamPipe_);
            splicePump(remote_, client_, downstreamPipe_);
            return;
        }
        upstreamPipe_.close();
        downstreamPipe_.close();
        upstream_.resize(kRelayChunk);
        downstream_.resize(kRelayChunk);
        pump(client_, remote_, upstream_);
        pump(remote_, client_, downstream_);
    }

    // One direction of the tunnel: at most one read or one write outstanding;
    // the end of either direction ends the channel.
    void pump(tcp::socket &from, tcp::socket &to, std::vector<char> &buffer) {
        from.async_read_some(
            asio::buffer(buffer),
            guarded([&from, &to, &buffer](ProxyChannel &self, const error_code &readError, std::size_t n) {
                if (n == 0) return self.finish();
                if (&from == &self.remote_ && !self.proxy_.received(self.received_, n)) return;
                asio::async_write(to, asio::buffer(buffer.data(), n),
                                  self.guarded([&from, &to, &buffer, readError](
                                                   ProxyChannel &self, const error_code &writeError, std::size_t) {
                                      if (readError || writeError) return self.finish();
                                      self.pump(from, to, buffer);
                                  }));
            }));
    }

    // The same pump with a pipe as its chunk: bytes move from socket to pipe
    // to socket inside the kernel, never copied through this process, so the
    // proxy's one thread spends its time on the connections alone. The pipe
    // holds at most one chunk, so a slow receiver still slows its sender.
    struct RelayPipe {
        int in = -1, out = -1; // write end (filled from the source), read end (drained to the destination)
        std::size_t held = 0;
        bool open() {
            int fds[2];
            if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
            out = fds[0];
            in = fds[1];
            return true;
        }
        void close() {
            if (in >= 0) ::close(in);
            if (out >= 0) ::close(out);
            in = out = -1;
        }
        ~RelayPipe() { close(); }
    };

    void splicePump(tcp::socket &from, tcp::socket &to, RelayPipe &pipe) {
        for (;;) {
            const ssize_t n = ::splice(from.native_handle(), nullptr, pipe.in, nullptr, kRelayChunk,
                                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n > 0) {
                if (&from == &remote_ && !proxy_.received(received_, std::size_t(n))) return;
                pipe.held = std::size_t(n);
                return spliceOut(from, to, pipe);
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                from.async_wait(tcp::socket::wait_read,
                                guarded([&from, &to, &pipe](ProxyChannel &self, const error_code &ec) {
                                    if (ec) return self.finish();
                                    self.splicePump(from, to, pipe);
                                }));
                return;
            }
            return finish(); // end of data or a read error
        }
    }

    void spliceOut(tcp::socket &from, tcp::socket &to, RelayPipe &pipe) {
        while (pipe.held > 0) {
            const ssize_t n =
                ::splice(pipe.out, nullptr, to.native_handle(), nullptr, pipe.held, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n > 0) {
                pipe.held -= std::size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) {
                to.async_wait(tcp::socket::wait_write,
                              guarded([&from, &to, &pipe](ProxyChannel &self, const error_code &ec) {
                                  if (ec) return self.finish();
                                  self.spliceOut(from, to, pipe);
                              }));
                return;
            }
            return finish(); // a write error
        }
        // The next chunk through the strand, so one busy tunnel cannot hold
        // the proxy's thread from its other channels and timers.
        asio::post(guarded([&from, &to, &pipe](ProxyChannel &self) { self.splicePump(from, to, pipe); }));
    }

    enum class Dialect { socks, tunnel, forward };

    PublicWebProxy::Impl &proxy_;
    std::weak_ptr<PublicWebProxy::Impl> weakProxy_;
    Dialect dialect_ = Dialect::socks;
    std::string head_;  // the HTTP head as read, then as sent on
    std::string early_; // bytes the client sent after its head
    std::uint64_t bodyLeft_ = 0;
    std::uint64_t received_ = 0; // from the remote
    tcp::socket client_;
    tcp::socket remote_;
    asio::steady_timer expiry_;
    bool allowLoopback_;
    bool ended_ = false;
    std::uint64_t attempt_ = 0;
    std::array<unsigned char, 256> field_{};
    std::vector<char> upstream_, downstream_;
    RelayPipe upstreamPipe_, downstreamPipe_;
};

void PublicWebProxy::Impl::acceptNext() {
    acceptor.async_accept(
        strand, asio::bind_executor(strand, [weak = weak_from_this()](const error_code &ec, tcp::socket socket) {
            const auto self = weak.lock();
            if (!self) return;
            if (ec == asio::error::operation_aborted || self->stopped) return;
            if (!ec) {
                if (self->channels.size() >= self->options.maxChannels) {
                    error_code ignored;
                    socket.close(ignored);
                } else {
                    const std::uint64_t id = self->nextId++;
                    auto channel = std::make_shared<ProxyChannel>(*self, std::move(socket));
                    self->channels.emplace(id, channel);
                    self->openChannels = self->channels.size();
                    channel->closed = [weak, id] {
                        if (const auto proxy = weak.lock()) {
                            proxy->channels.erase(id);
                            proxy->openChannels = proxy->channels.size();
                        }
                    };
                    channel->start();
                }
            }
            self->acceptNext();
        }));
}

void PublicWebProxy::Impl::stopOnStrand() {
    if (stopped) return;
    stopped = true;
    error_code ignored;
    acceptor.close(ignored);
    const auto open = channels;
    for (const auto &[id, channel] : open) channel->finish();
}

PublicWebProxy::PublicWebProxy(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<PublicWebProxy> PublicWebProxy::start(bool allowLoopbackForTesting) {
    Options options;
    options.allowLoopback = allowLoopbackForTesting;
    return start(options);
}

std::unique_ptr<PublicWebProxy> PublicWebProxy::start(const Options &options) {
    auto impl = std::make_shared<Impl>(options);
    error_code ec;
    const tcp::endpoint local(asio::ip::address_v4::loopback(), 0);
    impl->acceptor.open(local.protocol(), ec);
    if (!ec) impl->acceptor.bind(local, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) impl->port = impl->acceptor.local_endpoint(ec).port();
    if (ec) throw posixError(ec.value());
    asio::post(impl->strand, [raw = impl.get()] { raw->acceptNext(); });
    impl->thread = std::thread([raw = impl.get()] {
        pthread_setname_np(pthread_self(), "public-web-prx");
        raw->io.run();
    });
    return std::unique_ptr<PublicWebProxy>(new PublicWebProxy(std::move(impl)));
}

PublicWebProxy::~PublicWebProxy() {
    stop();
    impl_->guard.reset();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t PublicWebProxy::port() const {
    return impl_->port;
}

const std::string &PublicWebProxy::user() const {
    return impl_->user;
}

const std::string &PublicWebProxy::password() const {
    return impl_->password;
}

std::shared_ptr<const std::atomic<bool>> PublicWebProxy::overLimit() const {
    return impl_->overLimit;
}

void PublicWebProxy::stop() {
    if (impl_->stopRequested.exchange(true)) return;
    asio::post(impl_->strand, [weak = std::weak_ptr<Impl>(impl_)] {
        if (const auto self = weak.lock()) self->stopOnStrand();
    });
}

std::size_t PublicWebProxy::channelCount() const {
    return impl_->openChannels;
}

} // namespace tessaron
