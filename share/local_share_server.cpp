#include "share/local_share_server.h"

#include "localization/generated/sharing_ui_key.h"
#include "localization/l10n.h"
#include "share/share_error.h"
#include "share/share_http_request.h"
#include "share/share_language.h"
#include "share/share_pages.h"
#include "share/share_throttle.h"

#include <QRandomGenerator>

#include <boost/asio.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <thread>

namespace tessaron {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr const char *kHTML = "text/html; charset=utf-8";
constexpr const char *kAccessCookie = "tovik_share";

std::string randomHex() {
    // The system's generator, seeded by the kernel: fit for secrets.
    quint32 words[6];
    QRandomGenerator::system()->fillRange(words);
    unsigned char bytes[sizeof words];
    std::memcpy(bytes, words, sizeof bytes);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string randomCode() {
    // Rejection sampling keeps the six digits uniform.
    for (;;) {
        const std::uint32_t value = QRandomGenerator::system()->generate();
        constexpr std::uint32_t range = 1000000;
        constexpr std::uint32_t limit = UINT32_MAX - (UINT32_MAX % range);
        if (value >= limit) continue;
        char text[8];
        std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(value % range));
        return text;
    }
}

const char *reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 303:
        return "See Other";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 410:
        return "Gone";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    default:
        return "Error";
    }
}

std::string percentEncoded(const QString &name) {
    const QByteArray utf8 = name.toUtf8();
    std::string out;
    static const char hex[] = "0123456789ABCDEF";
    for (char raw : utf8) {
        const auto c = static_cast<unsigned char>(raw);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string lower(std::string text) {
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string trimmedASCII(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

std::optional<std::uint64_t> parseDigits(std::string_view text) {
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// What a Range header asks of an item of `size` bytes. Only one range of
// bytes is served; anything else (several ranges, another unit, a malformed
// value) is ignored as RFC 9110 allows, and the whole item is sent. A single
// well-formed range that starts at or past the end cannot be satisfied.
struct RangeRequest {
    enum Kind { whole, part, unsatisfiable } kind = whole;
    qint64 start = 0;
    qint64 end = 0; // exclusive
};

RangeRequest requestedRange(const std::string &value, qint64 size) {
    if (lower(value.substr(0, 6)) != "bytes=") return {};
    const std::string spec = trimmedASCII(std::string_view(value).substr(6));
    if (spec.find(',') != std::string::npos) return {};
    const std::size_t dash = spec.find('-');
    if (dash == std::string::npos) return {};
    const std::string_view first = std::string_view(spec).substr(0, dash);
    const std::string_view last = std::string_view(spec).substr(dash + 1);
    if (first.empty()) {
        const auto suffix = parseDigits(last);
        if (!suffix) return {};
        if (*suffix == 0 || size == 0) return {RangeRequest::unsatisfiable};
        const qint64 length = std::min<qint64>(static_cast<qint64>(*suffix), size);
        return {RangeRequest::part, size - length, size};
    }
    const auto start = parseDigits(first);
    if (!start) return {};
    qint64 end = size;
    if (!last.empty()) {
        const auto stop = parseDigits(last);
        if (!stop || *stop < *start) return {};
        end = std::min<qint64>(static_cast<qint64>(*stop) + 1, size);
    }
    if (static_cast<qint64>(*start) >= size) return {RangeRequest::unsatisfiable};
    return {RangeRequest::part, static_cast<qint64>(*start), end};
}

} // namespace

// How long a connection may sit without a complete request before a
// newcomer may take its place when every place is held.
constexpr std::chrono::milliseconds idleBeforeEviction{750};
// Places only addresses that presented the code or the cookie take.
constexpr int reservedForAdmitted = 4;

struct LocalShareServer::State {
    struct Client {
        explicit Client(asio::io_context &io) : socket(io), deadline(io), cap(io) {}
        quint64 id = 0;
        tcp::socket socket;
        std::string peer;
        std::string input;
        std::array<char, ShareHTTPRequest::maxBuffer> readBuffer{};
        bool responding = false;
        bool downloading = false;
        bool reserved = false; // in a place kept for admitted recipients
        bool suspect = false;  // its address's connections mostly end without a request
        std::chrono::steady_clock::time_point since;
        asio::steady_timer deadline;
        asio::steady_timer cap;
        std::string out;
        // Streaming: the item, the next byte to send and the end (exclusive).
        ShareBundle::Item item;
        qint64 position = 0;
        qint64 end = 0;
        std::vector<unsigned char> chunk;
    };
    using ClientPtr = std::shared_ptr<Client>;

    explicit State(Options o) : options(std::move(o)), work(asio::make_work_guard(io)) {
        thread = std::thread([this] { io.run(); });
    }

    Options options;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::thread thread;

    std::unique_ptr<tcp::acceptor> listener;
    quint64 listenerGeneration = 0;
    std::shared_ptr<ShareBundle> bundle;
    std::map<quint64, ClientPtr> clients;
    quint64 nextClient = 1;
    std::unique_ptr<asio::steady_timer> timer;
    std::unique_ptr<asio::steady_timer> acceptPause;
    std::unique_ptr<asio::steady_timer> readyCheck;
    StartHandler continuation;
    EventHandler event;
    std::string token;
    std::string code;
    std::string cookie;
    std::string host;
    std::optional<ShareAddress> address;
    QDateTime expires = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    double deadline = 0;
    ShareThrottle throttle;
    bool spentReported = false;
    // Addresses that presented the code or the access cookie this session.
    std::set<std::string> admittedPeers;
    int completed = 0;
    bool loopback = false;
    std::optional<QString> preferredLanguage;

    bool onThread() const { return std::this_thread::get_id() == thread.get_id(); }
    double uptime() const {
        const double base = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        return base + (options.uptimeOffset ? options.uptimeOffset() : 0);
    }
    QDateTime now() const {
        const double offset = options.wallOffset ? options.wallOffset() : 0;
        return QDateTime::currentDateTimeUtc().addMSecs(static_cast<qint64>(offset * 1000));
    }
    std::string prefix() const { return "/s/" + token; }
    bool expired() const { return !(now() < expires) || !(deadline > uptime()); }

    void startOnQueue(std::shared_ptr<ShareBundle> newBundle, const ShareAddress &at, double lifetime,
                      std::optional<QString> language, EventHandler onEvent, StartHandler onStarted);
    void onReady();
    void startTimer();
    void tick();
    void shutDown(const QString &message);
    void accept();
    void accepted(tcp::socket socket);
    // Makes room for a connection from `peer` in the common places by
    // closing one still without a complete request: for an address in good
    // standing, the oldest of a suspect address, else the oldest of an
    // address that holds more than its share, else the one that has waited
    // longest if it has waited past a moment; for a suspect address, only
    // another suspect's that has waited past a moment. False when every
    // place it may take is in honest use.
    bool makeRoom(const std::string &peer, bool suspect);
    // Follows the standing of an address into its open connections.
    void judge(const std::string &peer);
    void receive(const ClientPtr &client);
    void close(const ClientPtr &client);
    bool alive(const ClientPtr &client) const {
        auto it = clients.find(client->id);
        return it != clients.end() && it->second == client;
    }
    void reportTransfers();
    void send(const ClientPtr &client, int status, const QByteArray &body, const std::string &contentType,
              const std::map<std::string, std::string> &extra, bool headOnly);
    void route(const ShareHTTPRequest &request, const ClientPtr &client);
    void sendChunk(const ClientPtr &client);
};

std::string LocalShareServer::responseHead(int status, std::size_t length, const std::string &contentType,
                                           const std::map<std::string, std::string> &headers) {
    std::map<std::string, std::string> all = {
        {"Content-Length", std::to_string(length)},
        {"Content-Type", contentType},
        {"Connection", "close"},
        {"Cache-Control", "no-store, max-age=0"},
        {"Pragma", "no-cache"},
        {"Referrer-Policy", "same-origin"},
        {"X-Content-Type-Options", "nosniff"},
        {"X-Robots-Tag", "noindex, nofollow, noarchive"},
        {"Permissions-Policy", "camera=(), microphone=(), geolocation=()"},
        {"Content-Security-Policy",
         "default-src 'none'; style-src 'unsafe-inline'; img-src 'self' data:; font-src data:; frame-src 'self'; "
         "form-action 'self'; base-uri 'none'; frame-ancestors 'self'; sandbox allow-forms allow-same-origin "
         "allow-downloads"},
    };
    for (const auto &[name, value] : headers) all[name] = value;
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    for (const auto &[name, value] : all) head += name + ": " + value + "\r\n";
    head += "\r\n";
    return head;
}

void LocalShareServer::State::startOnQueue(std::shared_ptr<ShareBundle> newBundle, const ShareAddress &at,
                                           double lifetime, std::optional<QString> language, EventHandler onEvent,
                                           StartHandler onStarted) {
    if (listener || !(lifetime > 0) || !(lifetime <= 3600)) {
        onStarted(std::nullopt, std::make_exception_ptr(ShareError(ShareError::noNetwork)));
        return;
    }
    const bool isLoopback = at.ip == QLatin1String("127.0.0.1") &&
                            (at.interface == QLatin1String("lo") || at.interface == QLatin1String("lo0"));
    if (!isLoopback && !ShareAddress::available().contains(at)) {
        onStarted(std::nullopt, std::make_exception_ptr(ShareError(ShareError::noNetwork)));
        return;
    }
    try {
        token = randomHex();
        cookie = randomHex();
        code = randomCode();
    } catch (...) {
        onStarted(std::nullopt, std::current_exception());
        return;
    }
    bundle = std::move(newBundle);
    address = at;
    event = std::move(onEvent);
    continuation = std::move(onStarted);
    preferredLanguage = std::move(language);
    expires = now().addMSecs(static_cast<qint64>(lifetime * 1000));
    deadline = uptime() + lifetime;
    loopback = at.ip == QLatin1String("127.0.0.1");
    completed = 0;
    throttle.reset(uptime());
    spentReported = false;
    admittedPeers.clear();
    try {
        auto created = std::make_unique<tcp::acceptor>(io);
        const tcp::endpoint endpoint(asio::ip::make_address_v4(at.ip.toStdString()), 0);
        created->open(endpoint.protocol());
        created->set_option(tcp::acceptor::reuse_address(false));
        created->bind(endpoint);
        created->listen(asio::socket_base::max_listen_connections);
        listener = std::move(created);
    } catch (...) {
        StartHandler handler = std::move(continuation);
        continuation = nullptr;
        bundle.reset();
        handler(std::nullopt, std::current_exception());
        return;
    }
    const quint64 generation = ++listenerGeneration;
    readyCheck = std::make_unique<asio::steady_timer>(
        io, std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(options.readyTimeout)));
    readyCheck->async_wait([this, generation](const boost::system::error_code &error) {
        if (error || listenerGeneration != generation || !listener || !continuation) return;
        shutDown(L10n::sharing(SharingUIKey::error_timeout));
    });
    onReady();
}

void LocalShareServer::State::onReady() {
    boost::system::error_code error;
    const tcp::endpoint local = listener->local_endpoint(error);
    if (error || local.port() <= 1023) {
        shutDown(L10n::sharing(SharingUIKey::error_port));
        return;
    }
    host = address->ip.toStdString() + ":" + std::to_string(local.port());
    const QUrl url(QString::fromStdString("http://" + host + prefix()), QUrl::StrictMode);
    if (!url.isValid()) {
        shutDown(L10n::sharing(SharingUIKey::error_address));
        return;
    }
    if (continuation) {
        StartHandler handler = std::move(continuation);
        continuation = nullptr;
        if (readyCheck) readyCheck->cancel();
        handler(Session{url, QString::fromStdString(code), expires, bundle->items()}, nullptr);
    }
    startTimer();
    accept();
}

void LocalShareServer::State::startTimer() {
    if (timer) timer->cancel();
    timer = std::make_unique<asio::steady_timer>(io, std::chrono::seconds(1));
    asio::steady_timer *current = timer.get();
    current->async_wait([this, current](const boost::system::error_code &error) {
        if (!error && timer.get() == current) tick();
    });
}

void LocalShareServer::State::tick() {
    if (expired()) {
        shutDown(L10n::sharing(SharingUIKey::stop_expired));
        return;
    }
    if (!loopback && address && !ShareAddress::available().contains(*address)) {
        shutDown(L10n::sharing(SharingUIKey::stop_addressChanged));
        return;
    }
    asio::steady_timer *current = timer.get();
    current->expires_at(current->expiry() + std::chrono::seconds(1));
    current->async_wait([this, current](const boost::system::error_code &error) {
        if (!error && timer.get() == current) tick();
    });
}

void LocalShareServer::State::shutDown(const QString &message) {
    EventHandler handler = std::move(event);
    event = nullptr;
    if (listener) {
        boost::system::error_code ignored;
        listener->close(ignored);
        listener.reset();
        ++listenerGeneration;
    }
    if (readyCheck) {
        readyCheck->cancel();
        readyCheck.reset();
    }
    if (acceptPause) acceptPause->cancel();
    if (timer) {
        timer->cancel();
        timer.reset();
    }
    for (auto &[id, client] : clients) {
        boost::system::error_code ignored;
        client->socket.close(ignored);
        client->deadline.cancel();
        client->cap.cancel();
    }
    clients.clear();
    if (bundle) {
        bundle->remove();
        bundle.reset();
    }
    token.clear();
    cookie.clear();
    code.clear();
    host.clear();
    preferredLanguage.reset();
    if (continuation) {
        StartHandler pending = std::move(continuation);
        continuation = nullptr;
        pending(std::nullopt, std::make_exception_ptr(ShareError(ShareError::unavailable)));
    }
    if (handler) handler(Event{Event::stopped, 0, 0, message});
}

void LocalShareServer::State::accept() {
    if (!listener) return;
    const quint64 generation = listenerGeneration;
    listener->async_accept([this, generation](const boost::system::error_code &error, tcp::socket socket) {
        if (listenerGeneration != generation || !listener) return;
        if (error) {
            if (error == asio::error::operation_aborted) return;
            // A vanished peer is not the end of the share.
            if (error == asio::error::connection_aborted) {
                accept();
                return;
            }
            // Nor is a full descriptor table: the waiting connections stay in
            // the listener's queue until a descriptor is free again, instead
            // of the accept failing over and over at once.
            if (error == asio::error::no_descriptors) {
                if (!acceptPause) acceptPause = std::make_unique<asio::steady_timer>(io);
                acceptPause->expires_after(std::chrono::milliseconds(50));
                acceptPause->async_wait([this, generation](const boost::system::error_code &e) {
                    if (!e && listenerGeneration == generation && listener) accept();
                });
                return;
            }
            shutDown(L10n::sharing(SharingUIKey::error_networkService));
            return;
        }
        accepted(std::move(socket));
        accept();
    });
}

bool LocalShareServer::State::makeRoom(const std::string &peer, bool suspect) {
    std::map<std::string, int> held;
    for (const auto &[id, c] : clients)
        if (!c->reserved) ++held[c->peer];
    const int addresses = static_cast<int>(held.size()) + (held.count(peer) ? 0 : 1);
    const int share = std::max(1, maxClients / addresses);
    const auto now = std::chrono::steady_clock::now();
    ClientPtr doubtful, greedy, stalled;
    // The map is ordered by arrival, so the first found is the oldest.
    for (const auto &[id, c] : clients) {
        if (c->reserved || c->responding || c->peer == peer) continue;
        const bool waited = now - c->since >= idleBeforeEviction;
        if (suspect) {
            if (c->suspect && waited && !stalled) stalled = c;
            continue;
        }
        if (c->suspect && !doubtful) doubtful = c;
        if (held[c->peer] > share && (!greedy || held[c->peer] > held[greedy->peer])) greedy = c;
        if (waited && !stalled) stalled = c;
    }
    const ClientPtr victim = doubtful ? doubtful : greedy ? greedy : stalled;
    if (!victim) return false;
    close(victim);
    return true;
}

void LocalShareServer::State::judge(const std::string &peer) {
    const bool suspect = throttle.suspect(peer, uptime());
    for (const auto &[id, c] : clients)
        if (c->peer == peer) c->suspect = suspect;
}

void LocalShareServer::State::accepted(tcp::socket socket) {
    boost::system::error_code error;
    const tcp::endpoint remote = socket.remote_endpoint(error);
    if (error || !address || !remote.address().is_v4()) return; // the socket closes as it goes
    const std::string peer = remote.address().to_string();
    if (!address->accepts(QString::fromStdString(peer))) return;
    const bool suspect = throttle.suspect(peer, uptime());
    long fromPeer = 0, common = 0, suspects = 0;
    for (const auto &[id, c] : clients) {
        fromPeer += c->peer == peer;
        if (c->reserved) continue;
        ++common;
        suspects += c->suspect;
    }
    // One address holds only part of the places, so it cannot keep the others out.
    if (fromPeer >= (suspect ? ShareThrottle::suspectConnectionsPerAddress : ShareThrottle::maxConnectionsPerAddress))
        return;
    // Admitted recipients have places of their own beside the common ones;
    // in the common ones, addresses whose connections mostly end without a
    // request leave some places free for others, and whoever holds more
    // than a fair share, or keeps a place without asking anything, gives
    // way to a newcomer.
    bool reserved = false;
    if (common >= maxClients || (suspect && suspects >= maxClients - keptForNewcomers)) {
        const auto inReserve = static_cast<long>(clients.size()) - common;
        if (!suspect && admittedPeers.count(peer) && inReserve < reservedForAdmitted)
            reserved = true;
        else if (!makeRoom(peer, suspect))
            return;
    }
    auto client = std::make_shared<Client>(io);
    client->reserved = reserved;
    client->suspect = suspect;
    client->since = std::chrono::steady_clock::now();
    client->id = nextClient++;
    client->socket = std::move(socket);
    client->socket.set_option(tcp::no_delay(true), error);
    client->peer = peer;
    clients.emplace(client->id, client);
    auto seconds = [](double s) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
    };
    // A suspect address gets less time to finish its request.
    client->deadline.expires_after(
        seconds(suspect ? std::min(options.requestDeadline, options.suspectRequestDeadline) : options.requestDeadline));
    client->deadline.async_wait([this, client](const boost::system::error_code &e) {
        if (!e && alive(client) && !client->responding) close(client);
    });
    client->cap.expires_after(seconds(options.connectionCap));
    client->cap.async_wait([this, client](const boost::system::error_code &e) {
        if (!e && alive(client)) close(client);
    });
    receive(client);
}

void LocalShareServer::State::receive(const ClientPtr &client) {
    client->socket.async_read_some(asio::buffer(client->readBuffer),
                                   [this, client](const boost::system::error_code &error, std::size_t n) {
                                       if (!alive(client)) return;
                                       client->input.append(client->readBuffer.data(), n);
                                       ShareHTTPRequest request;
                                       switch (ShareHTTPRequest::parse(client->input, request)) {
                                       case ShareHTTPRequest::Outcome::invalid:
                                           client->responding = true;
                                           throttle.stalled(client->peer, uptime());
                                           judge(client->peer);
                                           send(client, 400, {}, kHTML, {}, true);
                                           return;
                                       case ShareHTTPRequest::Outcome::complete:
                                           client->responding = true;
                                           client->input.clear();
                                           throttle.requestCompleted(client->peer, uptime());
                                           judge(client->peer);
                                           route(request, client);
                                           return;
                                       case ShareHTTPRequest::Outcome::incomplete:
                                           if (error) {
                                               close(client);
                                           } else {
                                               receive(client);
                                           }
                                           return;
                                       }
                                   });
}

void LocalShareServer::State::close(const ClientPtr &client) {
    auto it = clients.find(client->id);
    if (it == clients.end() || it->second != client) return;
    clients.erase(it);
    if (!client->responding) {
        // Silent, too slow, gone, or made way: held against its address.
        throttle.stalled(client->peer, uptime());
        judge(client->peer);
    }
    boost::system::error_code ignored;
    client->socket.shutdown(tcp::socket::shutdown_send, ignored);
    // Bytes the peer sent that were never read (a pipelined request) would
    // turn the close into a reset, which can take the answer with it.
    client->socket.non_blocking(true, ignored);
    for (int i = 0; i < 32; ++i) {
        boost::system::error_code error;
        if (client->socket.read_some(asio::buffer(client->readBuffer), error) == 0 || error) break;
    }
    client->socket.close(ignored);
    client->deadline.cancel();
    client->cap.cancel();
    reportTransfers();
}

void LocalShareServer::State::reportTransfers() {
    if (!event) return;
    int active = 0;
    for (const auto &[id, c] : clients) active += c->downloading ? 1 : 0;
    event(Event{Event::transfers, active, completed, {}, throttle.codesSpent()});
}

void LocalShareServer::State::send(const ClientPtr &client, int status, const QByteArray &body,
                                   const std::string &contentType, const std::map<std::string, std::string> &extra,
                                   bool headOnly) {
    client->out = LocalShareServer::responseHead(status, static_cast<std::size_t>(body.size()), contentType, extra);
    if (!headOnly) client->out.append(body.constData(), static_cast<std::size_t>(body.size()));
    asio::async_write(client->socket, asio::buffer(client->out),
                      [this, client](const boost::system::error_code &, std::size_t) { close(client); });
}

void LocalShareServer::State::route(const ShareHTTPRequest &request, const ClientPtr &client) {
    const ShareLanguage language(request.headers, preferredLanguage);
    auto denied = [&](SharingUIKey key, const char *code) {
        send(client, 403, SharePages::deniedPage(language.text(key), QString::fromLatin1(code), language), kHTML, {},
             false);
    };
    const bool head = request.method == "HEAD";

    if (!listener || !bundle || expired()) return send(client, 410, {}, kHTML, {}, false);
    const std::string *hostHeader = request.header("host");
    if (!hostHeader || *hostHeader != host) return denied(SharingUIKey::web_error_host, "TOVIK-403-HOST");
    if (const std::string *origin = request.header("origin"); origin && *origin != "http://" + host)
        return denied(SharingUIKey::web_error_origin, "TOVIK-403-ORIGIN");
    if (const std::string *site = request.header("sec-fetch-site");
        request.method == "POST" && site && *site == "cross-site")
        return denied(SharingUIKey::web_error_site, "TOVIK-403-SITE");

    // The access cookie is looked at before the request window: a recipient
    // already admitted is counted only against its own address.
    bool admitted = false;
    if (const std::string *cookies = request.header("cookie")) {
        const std::string wanted = std::string(kAccessCookie) + "=" + cookie;
        std::size_t start = 0;
        while (start <= cookies->size() && !admitted) {
            std::size_t end = cookies->find(';', start);
            if (end == std::string::npos) end = cookies->size();
            admitted = trimmedASCII(std::string_view(*cookies).substr(start, end - start)) == wanted;
            start = end + 1;
        }
    }
    const double now = uptime();
    if (admitted) admittedPeers.insert(client->peer);
    if (!throttle.admitRequest(client->peer, now)) return send(client, 429, {}, kHTML, {{"Retry-After", "60"}}, false);

    const std::string prefix = this->prefix();
    const std::string &path = request.path;
    if (path != prefix && path.rfind(prefix + "/", 0) != 0) return send(client, 404, {}, kHTML, {}, false);

    const std::string languagePrefix = prefix + "/lang/";
    if (path.rfind(languagePrefix, 0) == 0 && request.method == "GET") {
        const QString id = QString::fromStdString(path.substr(languagePrefix.size()));
        for (const InterfaceLanguage &entry : L10n::registry().available(LanguageAvailability::released)) {
            if (entry.id != id) continue;
            return send(client, 303, {}, kHTML,
                        {{"Location", prefix},
                         {"Set-Cookie", ShareLanguage::cookieName.toStdString() + "=" + id.toStdString() +
                                            "; Path=" + prefix + "; HttpOnly; SameSite=Strict; Max-Age=3600"}},
                        false);
        }
        return send(client, 404, {}, kHTML, {}, false);
    }

    if (path == prefix + "/auth" && request.method == "POST") {
        const std::string *type = request.header("content-type");
        if (!type || lower(*type).rfind("application/x-www-form-urlencoded", 0) != 0)
            return send(client, 400, {}, kHTML, {}, false);
        // The share's wrong codes are spent: no code is checked, the right one neither.
        if (throttle.codesSpent())
            return send(client, 403,
                        SharePages::accessPage(QString::fromStdString(prefix),
                                               language.text(SharingUIKey::web_error_closed), language),
                        kHTML, {}, false);
        // Unchecked while this address waits after a wrong code, or while
        // wrong codes of all addresses came faster than the pace.
        if (throttle.codeBlocked(client->peer, now) || throttle.codePaced(now)) {
            const SharingUIKey why = throttle.codeBlockedLong(client->peer, now) ? SharingUIKey::web_error_attempts
                                                                                 : SharingUIKey::web_error_wait;
            return send(client, 429,
                        SharePages::accessPage(QString::fromStdString(prefix), language.text(why), language), kHTML, {},
                        false);
        }
        if (request.body == "code=" + code) {
            admittedPeers.insert(client->peer);
            const double left = deadline - now;
            const long long maxAge = std::max<long long>(1, static_cast<long long>(left));
            return send(client, 303, {}, kHTML,
                        {{"Location", prefix},
                         {"Set-Cookie", std::string(kAccessCookie) + "=" + cookie + "; Path=" + prefix +
                                            "; HttpOnly; SameSite=Strict; Max-Age=" + std::to_string(maxAge)}},
                        false);
        }
        throttle.wrongCode(client->peer, now);
        // The sharer hears of it at once: only a new share lets someone new in.
        if (throttle.codesSpent() && !spentReported) {
            spentReported = true;
            reportTransfers();
        }
        return send(client, 401,
                    SharePages::accessPage(QString::fromStdString(prefix), language.text(SharingUIKey::web_error_code),
                                           language),
                    kHTML, {}, false);
    }

    if (request.method != "GET" && !head) return send(client, 405, {}, kHTML, {}, false);

    if (!admitted) {
        const QString line = throttle.codesSpent() ? language.text(SharingUIKey::web_error_closed) : QString();
        return send(client, path == prefix ? 200 : 401,
                    SharePages::accessPage(QString::fromStdString(prefix), line, language), kHTML, {}, head);
    }

    if (path == prefix) {
        const double remaining =
            std::min(deadline - uptime(), static_cast<double>(this->now().msecsTo(expires)) / 1000);
        static const std::string policy =
            "default-src 'none'; style-src 'unsafe-inline'; img-src 'self' data:; font-src data:; frame-src 'self'; "
            "form-action 'self'; base-uri 'none'; frame-ancestors 'self'; sandbox allow-forms allow-same-origin "
            "allow-downloads allow-scripts; script-src " +
            SharePages::countdownScriptHashSource().toStdString();
        return send(
            client, 200,
            SharePages::receiverPage(QString::fromStdString(prefix), bundle->items(), expires, remaining, language),
            kHTML, {{"Content-Security-Policy", policy}}, head);
    }

    std::vector<std::string_view> pieces;
    {
        std::string_view rest = std::string_view(path).substr(prefix.size());
        std::size_t start = 0;
        while (start <= rest.size()) {
            std::size_t end = rest.find('/', start);
            if (end == std::string_view::npos) end = rest.size();
            if (end > start) pieces.push_back(rest.substr(start, end - start));
            start = end + 1;
        }
    }
    const ShareBundle::Item *item = nullptr;
    if (pieces.size() == 2 && (pieces[0] == "file" || pieces[0] == "view") && pieces[1].size() == 36) {
        const QUuid id = QUuid::fromString(QLatin1String(pieces[1].data(), static_cast<qsizetype>(pieces[1].size())));
        for (const ShareBundle::Item &candidate : bundle->items()) {
            if (!id.isNull() && candidate.id == id) item = &candidate;
        }
    }
    if (!item) return send(client, 404, {}, kHTML, {}, false);
    const bool file = pieces[0] == "file";
    if (!file && item->preview == SharePreview::none) return send(client, 404, {}, kHTML, {}, false);

    std::map<std::string, std::string> extra;
    std::string type;
    int status = 200;
    qint64 start = 0;
    qint64 end = item->size;
    if (file) {
        type = "application/octet-stream";
        extra["Content-Disposition"] =
            "attachment; filename=\"download\"; filename*=UTF-8''" + percentEncoded(item->name);
    } else {
        switch (item->preview) {
        case SharePreview::png:
            type = "image/png";
            break;
        case SharePreview::jpeg:
            type = "image/jpeg";
            break;
        case SharePreview::gif:
            type = "image/gif";
            break;
        case SharePreview::webp:
            type = "image/webp";
            break;
        case SharePreview::html:
            type = kHTML;
            break;
        case SharePreview::none:
            break;
        }
        extra["Content-Disposition"] = "inline";
    }
    // A download cut at the connection cap resumes with a range request.
    const std::string tag = "\"" + item->id.toString(QUuid::WithoutBraces).toStdString() + "\"";
    extra["Accept-Ranges"] = "bytes";
    extra["ETag"] = tag;
    const std::string *range = request.header("range");
    const std::string *ifRange = request.header("if-range");
    if (range && (!ifRange || *ifRange == tag)) {
        const RangeRequest asked = requestedRange(*range, item->size);
        if (asked.kind == RangeRequest::unsatisfiable)
            return send(client, 416, {}, kHTML, {{"Content-Range", "bytes */" + std::to_string(item->size)}}, false);
        if (asked.kind == RangeRequest::part) {
            start = asked.start;
            end = asked.end;
            status = 206;
            extra["Content-Range"] =
                "bytes " + std::to_string(start) + "-" + std::to_string(end - 1) + "/" + std::to_string(item->size);
        }
    }
    client->downloading = file && !head;
    reportTransfers();
    client->item = *item;
    client->position = start;
    client->end = end;
    client->out = LocalShareServer::responseHead(status, static_cast<std::size_t>(end - start), type, extra);
    asio::async_write(client->socket, asio::buffer(client->out),
                      [this, client, head](const boost::system::error_code &error, std::size_t) {
                          if (error || head) return close(client);
                          sendChunk(client);
                      });
}

void LocalShareServer::State::sendChunk(const ClientPtr &client) {
    if (!alive(client) || !bundle) return close(client);
    if (expired()) return shutDown(L10n::sharing(SharingUIKey::stop_expired));
    if (client->position >= client->end) {
        if (client->downloading && client->end == client->item.size) ++completed;
        return close(client);
    }
    const qint64 index = client->position / ShareBundle::chunkSize;
    const qint64 offset = client->position - index * ShareBundle::chunkSize;
    client->chunk.resize(static_cast<std::size_t>(ShareBundle::chunkSize));
    qint64 length = 0;
    try {
        length = bundle->readInto(client->item, index, client->chunk.data());
    } catch (...) {
        // A chunk that cannot be read ends this download only: the peer sees its connection close.
        return close(client);
    }
    const qint64 stop = std::min(length, client->end - index * ShareBundle::chunkSize);
    if (stop <= offset) return close(client);
    asio::async_write(client->socket,
                      asio::buffer(client->chunk.data() + offset, static_cast<std::size_t>(stop - offset)),
                      [this, client, stop, offset](const boost::system::error_code &error, std::size_t) {
                          if (error) return close(client);
                          client->position += stop - offset;
                          sendChunk(client);
                      });
}

LocalShareServer::LocalShareServer() : LocalShareServer(Options{}) {}

LocalShareServer::LocalShareServer(Options options) : state_(std::make_shared<State>(std::move(options))) {}

LocalShareServer::~LocalShareServer() {
    State *state = state_.get();
    std::promise<void> done;
    asio::post(state->io, [state, &done] {
        // Released without a report: nothing listens any more.
        state->event = nullptr;
        state->continuation = nullptr;
        state->shutDown({});
        done.set_value();
    });
    done.get_future().wait();
    state->work.reset();
    state->io.stop();
    state->thread.join();
}

void LocalShareServer::start(std::shared_ptr<ShareBundle> bundle, const ShareAddress &address, double lifetime,
                             const std::optional<QString> &preferredLanguage, EventHandler onEvent,
                             StartHandler onStarted) {
    State *state = state_.get();
    asio::post(state->io, [state, bundle = std::move(bundle), address, lifetime, preferredLanguage,
                           onEvent = std::move(onEvent), onStarted = std::move(onStarted)]() mutable {
        state->startOnQueue(std::move(bundle), address, lifetime, preferredLanguage, std::move(onEvent),
                            std::move(onStarted));
    });
}

LocalShareServer::Session LocalShareServer::startAndWait(std::shared_ptr<ShareBundle> bundle,
                                                         const ShareAddress &address, double lifetime,
                                                         const std::optional<QString> &preferredLanguage,
                                                         EventHandler onEvent) {
    auto promise = std::make_shared<std::promise<Session>>();
    auto future = promise->get_future();
    start(std::move(bundle), address, lifetime, preferredLanguage, std::move(onEvent),
          [promise](std::optional<Session> session, std::exception_ptr error) {
              if (session) {
                  promise->set_value(*session);
              } else {
                  promise->set_exception(error);
              }
          });
    return future.get();
}

void LocalShareServer::stop(const QString &reason) {
    State *state = state_.get();
    if (state->onThread()) {
        state->shutDown(reason);
        return;
    }
    std::promise<void> done;
    asio::post(state->io, [state, reason, &done] {
        state->shutDown(reason);
        done.set_value();
    });
    done.get_future().wait();
}

} // namespace tessaron
