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
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include <QStringDecoder>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace tessaron {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr unsigned char kMethodReply[] = {0x05, 0x00};
constexpr unsigned char kSuccessReply[] = {0x05, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// "Not allowed by the rules" for an address that is not public, "host
// unreachable" for one that could not be resolved or reached.
constexpr unsigned char kRefusedReply[] = {0x05, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr unsigned char kFailureReply[] = {0x05, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr std::size_t kRelayChunk = 32'768;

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
        : options(o), strand(asio::make_strand(io)), acceptor(strand), guard(asio::make_work_guard(io)) {}

    void acceptNext();
    void stopOnStrand();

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

    void readGreeting() {
        receive(2, [](ProxyChannel &self) {
            if (self.field_[0] != 0x05 || self.field_[1] == 0) return self.finish();
            const std::size_t methods = self.field_[1];
            self.receive(methods, [methods](ProxyChannel &self) {
                bool none = false;
                for (std::size_t i = 0; i < methods; ++i) none = none || self.field_[i] == 0x00;
                if (!none) return self.finish();
                self.reply(kMethodReply, [](ProxyChannel &self, const error_code &ec) {
                    if (ec) return self.finish();
                    self.readRequest();
                });
            });
        });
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

    void fail() {
        reply(kFailureReply, [](ProxyChannel &self, const error_code &) { self.finish(); });
    }

    void refuse() {
        reply(kRefusedReply, [](ProxyChannel &self, const error_code &) { self.finish(); });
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
                                  self.reply(kSuccessReply, [](ProxyChannel &self, const error_code &ec) {
                                      if (ec) return self.finish();
                                      self.startRelay();
                                  });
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

    PublicWebProxy::Impl &proxy_;
    std::weak_ptr<PublicWebProxy::Impl> weakProxy_;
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
