#include "share/local_share_server.h"
#include "share/share_error.h"
#include "share/share_pages.h"
#include "share/share_throttle.h"
#include "share/tests/share_test_support.h"
#include "tests/support/test_environment.h"
#include "tests/support/wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tessaron {
namespace {

using testing::Connection;
using testing::parseResponse;
using testing::Response;
using testing::roundTrip;

// Connections the kernel has completed on a listening `port` that the server
// has not accepted yet (the receive queue of a listening socket in
// /proc/net/tcp); -1 when nothing listens there.
int waitingToBeAccepted(int port) {
    int waiting = -1;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly)) continue;
        file.readLine(); // the header
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() < 5 || fields[3] != "0A") continue; // listening
            bool ok = false;
            if (fields[1].mid(fields[1].lastIndexOf(':') + 1).toInt(&ok, 16) != port || !ok) continue;
            waiting = std::max(waiting, 0) + fields[4].mid(fields[4].indexOf(':') + 1).toInt(nullptr, 16);
        }
    }
    return waiting;
}

const ShareAddress kLoopback{QStringLiteral("lo"), QStringLiteral("127.0.0.1"), QStringLiteral("255.0.0.0")};

QByteArray pattern(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return bytes;
}

class ShareServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = testing::testHome() + QStringLiteral("/runtime/shares-") + QString::number(counter++);
        sources = {ShareSource::fromBytes(QStringLiteral("Bild ü 1.png"), pattern(1000), SharePreview::png),
                   ShareSource::fromBytes(QStringLiteral("note.html"), QByteArray("<p>hi</p>"), SharePreview::html),
                   ShareSource::fromBytes(QStringLiteral("data.bin"), pattern(600000), SharePreview::none),
                   ShareSource::fromBytes(QStringLiteral("empty.txt"), QByteArray(), SharePreview::none)};
    }
    void TearDown() override { server.reset(); }

    void start(LocalShareServer::Options options = {}, double lifetime = 600) {
        options.uptimeOffset = [this] { return uptimeOffset.load(); };
        options.wallOffset = [this] { return wallOffset.load(); };
        server = std::make_unique<LocalShareServer>(options);
        bundle = ShareBundle::prepare(sources, root);
        session = server->startAndWait(bundle, kLoopback, lifetime, QStringLiteral("en"),
                                       [this](const LocalShareServer::Event &event) {
                                           std::lock_guard lock(mutex);
                                           events.push_back(event);
                                           changed.notify_all();
                                       });
        port = session.url.port();
        host = "127.0.0.1:" + std::to_string(port);
        prefix = session.url.path().toStdString();
    }

    std::string request(const std::string &method, const std::string &path, const std::string &headers = {},
                        const std::string &body = {}) const {
        std::string text = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + headers;
        if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return text + "\r\n" + body;
    }
    Response send(const std::string &method, const std::string &path, const std::string &headers = {},
                  const std::string &body = {}) const {
        return roundTrip(port, request(method, path, headers, body));
    }
    Response postCode(const std::string &code, const std::string &headers = {}) const {
        return send("POST", prefix + "/auth", "Content-Type: application/x-www-form-urlencoded\r\n" + headers,
                    "code=" + code);
    }
    std::string login() {
        const Response response = postCode(session.code.toStdString());
        EXPECT_EQ(response.status, 303);
        const std::string cookie = response.header("Set-Cookie");
        return "Cookie: theme=dark; " + cookie.substr(0, cookie.find(';')) + "\r\n";
    }
    std::string itemPath(const char *route, int index) const {
        return prefix + "/" + route + "/" +
               session.items[index].id.toString(QUuid::WithoutBraces).toUpper().toStdString();
    }
    template <typename Predicate> bool waitFor(Predicate predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return predicate(events); });
    }

    static inline int counter = 0;
    QString root;
    QList<ShareSource> sources;
    std::atomic<double> uptimeOffset{0};
    std::atomic<double> wallOffset{0};
    std::unique_ptr<LocalShareServer> server;
    std::shared_ptr<ShareBundle> bundle;
    LocalShareServer::Session session;
    int port = 0;
    std::string host;
    std::string prefix;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<LocalShareServer::Event> events;
};

TEST_F(ShareServerTest, StartsWithALinkAndCodeAndRefusesBadStarts) {
    start();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^http://127\\.0\\.0\\.1:\\d+/s/[0-9a-f]{48}$"))
                    .match(session.url.toString())
                    .hasMatch())
        << session.url.toString().toStdString();
    EXPECT_GT(port, 1023);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{6}$")).match(session.code).hasMatch());
    EXPECT_EQ(session.items.size(), 4);

    auto startError = [&](const ShareAddress &address, double lifetime) {
        try {
            LocalShareServer other;
            other.startAndWait(ShareBundle::prepare(sources, root), address, lifetime, std::nullopt, {});
        } catch (const ShareError &error) {
            return error.which();
        }
        return ShareError::Case{};
    };
    for (double lifetime : {0.0, -1.0, 3600.5, std::nan("")})
        EXPECT_EQ(startError(kLoopback, lifetime), ShareError::noNetwork) << lifetime;
    EXPECT_EQ(startError({QStringLiteral("eth9"), QStringLiteral("10.255.1.1"), QStringLiteral("255.255.255.0")}, 60),
              ShareError::noNetwork);
    // A second start while running is refused and leaves the share alone.
    try {
        server->startAndWait(ShareBundle::prepare(sources, root), kLoopback, 60, std::nullopt, {});
        ADD_FAILURE() << "a second start was accepted";
    } catch (const ShareError &error) {
        EXPECT_EQ(error.which(), ShareError::noNetwork);
    }
    EXPECT_EQ(send("GET", prefix).status, 200);
    // A start of exactly an hour is accepted.
    LocalShareServer hour;
    EXPECT_NO_THROW(hour.startAndWait(ShareBundle::prepare(sources, root), kLoopback, 3600, std::nullopt, {}));
}

TEST_F(ShareServerTest, ResponseHeadsCarryTheFixedHeadersInOrder) {
    start();
    EXPECT_EQ(LocalShareServer::responseHead(410, 0, "text/html; charset=utf-8", {}),
              "HTTP/1.1 410 Gone\r\nCache-Control: no-store, max-age=0\r\nConnection: close\r\nContent-Length: 0\r\n"
              "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; img-src 'self' data:; "
              "font-src data:; frame-src 'self'; form-action 'self'; base-uri 'none'; frame-ancestors 'self'; "
              "sandbox allow-forms allow-same-origin allow-downloads\r\nContent-Type: text/html; charset=utf-8\r\n"
              "Permissions-Policy: camera=(), microphone=(), geolocation=()\r\nPragma: no-cache\r\n"
              "Referrer-Policy: same-origin\r\nX-Content-Type-Options: nosniff\r\n"
              "X-Robots-Tag: noindex, nofollow, noarchive\r\n\r\n");
    EXPECT_EQ(LocalShareServer::responseHead(299, 0, "x", {}).substr(0, 19), "HTTP/1.1 299 Error\r");

    const Response access = send("GET", prefix);
    ASSERT_EQ(access.status, 200);
    std::vector<std::string> names;
    for (const auto &[name, value] : access.headers) names.push_back(name);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(access.header("Connection"), "close");
    EXPECT_EQ(access.header("Content-Length"), std::to_string(access.body.size()));
    EXPECT_NE(access.body.find("action=\"" + prefix + "/auth\""), std::string::npos);
    // HEAD sends the head with the page's length and no body.
    const Response head = send("HEAD", prefix);
    EXPECT_EQ(head.header("Content-Length"), access.header("Content-Length"));
    EXPECT_TRUE(head.body.empty());

    // Requests pipelined on one connection: the first gets its whole answer,
    // which says the connection closes after it; the rest is never read.
    Connection pipelined(port);
    pipelined.send(request("GET", prefix) + request("HEAD", prefix) + request("GET", prefix + "/x"));
    const std::string raw = pipelined.readAll();
    const Response first = parseResponse(raw);
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.header("Connection"), "close");
    EXPECT_EQ(first.body, access.body);
    EXPECT_EQ(raw.find("HTTP/1.1", 1), std::string::npos) << "one answer only";
}

TEST_F(ShareServerTest, AccessChecksComeInOrder) {
    start();
    struct Case {
        std::string raw;
        int status;
        std::string code;
    };
    const std::string path = prefix;
    const std::vector<Case> cases = {
        {"GET " + path + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n", 403, "TOVIK-403-HOST"},
        {"GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403, "TOVIK-403-HOST"},
        {"GET " + path + " HTTP/1.1\r\n\r\n", 403, "TOVIK-403-HOST"},
        {request("GET", path, "Origin: null\r\n"), 403, "TOVIK-403-ORIGIN"},
        {request("GET", path, "Origin: https://" + host + "\r\n"), 403, "TOVIK-403-ORIGIN"},
        {request("POST", path + "/auth", "Sec-Fetch-Site: cross-site\r\n", "code=1"), 403, "TOVIK-403-SITE"},
        {request("GET", path, "Sec-Fetch-Site: cross-site\r\nOrigin: http://" + host + "\r\n"), 200, ""},
        {request("GET", "/"), 404, ""},
        {request("GET", "/s/" + std::string(48, 'a')), 404, ""},
        {request("GET", path + "x"), 404, ""},
        {request("POST", path + "/auth", "Content-Type: text/plain\r\n", "code=1"), 400, ""},
        {request("POST", path, "Content-Type: application/x-www-form-urlencoded\r\n", "code=1"), 405, ""},
        {request("GET", path + "/auth"), 401, ""},
        {request("GET", path + "/lang/fr"), 404, ""},
        {request("GET", path + "/lang/zh-hans"), 404, ""},
        {"GARBAGE\r\n\r\n", 400, ""},
    };
    for (const Case &c : cases) {
        const Response response = roundTrip(port, c.raw);
        EXPECT_EQ(response.status, c.status) << c.raw;
        if (!c.code.empty()) {
            EXPECT_NE(response.body.find(c.code), std::string::npos) << c.raw;
        }
        EXPECT_FALSE(response.has("Set-Cookie")) << c.raw;
    }
    const Response language = send("GET", prefix + "/lang/zh-Hans");
    EXPECT_EQ(language.status, 303);
    EXPECT_EQ(language.header("Location"), prefix);
    EXPECT_EQ(language.header("Set-Cookie"),
              "tessaron_lang=zh-Hans; Path=" + prefix + "; HttpOnly; SameSite=Strict; Max-Age=3600");
    EXPECT_NE(send("GET", prefix, "Cookie: tessaron_lang=zh-Hans\r\n").body.find("lang=\"zh-Hans\""),
              std::string::npos);
}

TEST_F(ShareServerTest, TheCodeAdmitsAndTheCookieOpensTheList) {
    start();
    const std::string code = session.code.toStdString();
    // The clock moves on 40 s below, which the cookie's Max-Age shows.
    // Near misses are wrong codes (each after the wait that follows the one before).
    for (const std::string &body : {code + "&x=1", code + "\n", std::string("code=") + "1234567"}) {
        uptimeOffset = uptimeOffset + 10;
        const Response wrong = send("POST", prefix + "/auth", "Content-Type: application/x-www-form-urlencoded\r\n",
                                    body.starts_with("code=") ? body : "code=" + body);
        EXPECT_EQ(wrong.status, 401);
        EXPECT_NE(wrong.body.find("aria-invalid=\"true\""), std::string::npos);
    }
    uptimeOffset = uptimeOffset + 10;
    const Response right = postCode(code, "Content-Type: x\r\n");
    EXPECT_EQ(right.status, 400); // two content types: the request is refused as a whole
    const Response admitted = send(
        "POST", prefix + "/auth", "Content-Type: Application/X-WWW-Form-Urlencoded; charset=UTF-8\r\n", "code=" + code);
    ASSERT_EQ(admitted.status, 303);
    const std::string cookie = admitted.header("Set-Cookie");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^tovik_share=[0-9a-f]{48}; Path=/s/[0-9a-f]{48}; HttpOnly; "
                                                  "SameSite=Strict; Max-Age=(559|560)$"))
                    .match(QString::fromStdString(cookie))
                    .hasMatch())
        << cookie;

    const std::string cookieHeader = login();
    const Response list = send("GET", prefix, cookieHeader);
    ASSERT_EQ(list.status, 200);
    const std::string policy = list.header("Content-Security-Policy");
    EXPECT_NE(policy.find("allow-scripts; script-src " + SharePages::countdownScriptHashSource().toStdString()),
              std::string::npos);
    EXPECT_NE(list.body.find(std::string("<script>") + SharePages::countdownScript + "</script>"), std::string::npos);
    EXPECT_NE(list.body.find(itemPath("file", 2)), std::string::npos);
    EXPECT_NE(list.body.find("Bild ü 1.png"), std::string::npos);
    // A wrong or foreign cookie is the access page again.
    EXPECT_EQ(send("GET", prefix, "Cookie: tovik_share=" + std::string(48, '0') + "\r\n").status, 200);
    EXPECT_EQ(send("GET", prefix, "Cookie: tovik_share=" + std::string(48, '0') + "\r\n").body.find("<script>"),
              std::string::npos);
    EXPECT_EQ(send("GET", itemPath("file", 2)).status, 401);
}

TEST_F(ShareServerTest, ItemsDownloadPreviewAndResume) {
    start();
    const std::string cookie = login();
    const QByteArray data = pattern(600000);

    const Response file = send("GET", itemPath("file", 2), cookie);
    ASSERT_EQ(file.status, 200);
    EXPECT_EQ(file.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(file.header("Content-Length"), "600000");
    EXPECT_EQ(file.body, data.toStdString());
    EXPECT_EQ(send("GET", itemPath("file", 0), cookie).header("Content-Disposition"),
              "attachment; filename=\"download\"; filename*=UTF-8''Bild%20%C3%BC%201.png");
    ASSERT_TRUE(waitFor([](const auto &e) { return !e.empty() && e.back().completed == 2; }));

    const Response view = send("GET", itemPath("view", 0), cookie);
    EXPECT_EQ(view.header("Content-Type"), "image/png");
    EXPECT_EQ(view.header("Content-Disposition"), "inline");
    EXPECT_EQ(view.body.size(), 1000u);
    EXPECT_EQ(send("GET", itemPath("view", 1), cookie).header("Content-Type"), "text/html; charset=utf-8");
    const Response headFile = send("HEAD", itemPath("file", 2), cookie);
    EXPECT_EQ(headFile.header("Content-Length"), "600000");
    EXPECT_TRUE(headFile.body.empty());
    const Response empty = send("GET", itemPath("file", 3), cookie);
    EXPECT_EQ(empty.status, 200);
    EXPECT_TRUE(empty.body.empty());
    // Views and HEADs are not downloads; the empty file is.
    ASSERT_TRUE(waitFor([](const auto &e) { return !e.empty() && e.back().completed == 3 && e.back().active == 0; }));

    for (const std::string &path :
         {itemPath("view", 2), itemPath("view", 0) + "/x", prefix + "/file",
          prefix + "/other/" + itemPath("file", 0).substr(prefix.size() + 6),
          prefix + "/file/not-a-uuid-at-all-but-thirty-six-c", prefix + "/file/" + std::string(36, '0')})
        EXPECT_EQ(send("GET", path, cookie).status, 404) << path;

    // Single ranges resume a download; a range past the end cannot be
    // satisfied; what is not served (several ranges, another unit, a
    // malformed value) is ignored and the whole item sent.
    struct RangeCase {
        std::string range;
        int status;
        qint64 start;
        qint64 end;
    };
    const RangeCase ranges[] = {
        {"bytes=0-", 206, 0, 600000},
        {"bytes=262140-262150", 206, 262140, 262151},
        {"bytes=-10", 206, 599990, 600000},
        {"bytes=524288-999999999", 206, 524288, 600000},
        {"Bytes=1-2", 206, 1, 3},
        {"bytes=600000-", 416, 0, 0},
        {"bytes=-0", 416, 0, 0},
        {"bytes=0-0,5-9", 200, 0, 600000},
        {"bytes=0-1,5-6", 200, 0, 600000},
        {"bytes=5-1", 200, 0, 600000},
        {"items=0-1", 200, 0, 600000},
        {"bytes=x-y", 200, 0, 600000},
        {"bytes 0-1", 200, 0, 600000},
    };
    for (const RangeCase &c : ranges) {
        const Response response = send("GET", itemPath("file", 2), cookie + "Range: " + c.range + "\r\n");
        EXPECT_EQ(response.status, c.status) << c.range;
        if (c.status == 416) {
            EXPECT_EQ(response.header("Content-Range"), "bytes */600000");
            EXPECT_TRUE(response.body.empty());
            continue;
        }
        EXPECT_EQ(response.body, data.mid(c.start, c.end - c.start).toStdString()) << c.range;
        EXPECT_EQ(response.header("Content-Length"), std::to_string(c.end - c.start)) << c.range;
        if (c.status == 206) {
            EXPECT_EQ(response.header("Content-Range"),
                      "bytes " + std::to_string(c.start) + "-" + std::to_string(c.end - 1) + "/600000");
        } else {
            EXPECT_FALSE(response.has("Content-Range")) << c.range;
        }
    }
    // A range for an older copy (another entity tag) gets the whole file.
    EXPECT_EQ(send("GET", itemPath("file", 2), cookie + "Range: bytes=0-9\r\nIf-Range: \"other\"\r\n").status, 200);
    // Previews follow the same rules.
    EXPECT_EQ(send("GET", itemPath("view", 0), cookie + "Range: bytes=0-9,20-29\r\n").body.size(), 1000u);
    EXPECT_EQ(send("GET", itemPath("view", 0), cookie + "Range: bytes=0-9\r\n").status, 206);
    EXPECT_EQ(send("GET", itemPath("view", 0), cookie + "Range: bytes=1000-\r\n").status, 416);
}

TEST_F(ShareServerTest, WrongCodesBlockTheGuessingClient) {
    start();
    // Each wrong code makes the next one wait, twice as long as the one before.
    double wait = ShareThrottle::firstWaitSeconds;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        EXPECT_EQ(postCode("000000x").status, 401) << attempt;
        if (attempt == 5) break;
        // Within the wait no code is checked, the right one neither, and the
        // page says to wait rather than that too many were tried.
        uptimeOffset = uptimeOffset + wait * 0.9;
        const Response early = postCode(session.code.toStdString());
        EXPECT_EQ(early.status, 429) << attempt;
        EXPECT_NE(early.body.find("Wait a moment"), std::string::npos) << attempt;
        EXPECT_EQ(early.body.find("Too many"), std::string::npos) << attempt;
        uptimeOffset = uptimeOffset + wait * 0.2;
        wait *= 2;
    }
    // After the fifth a block: even the right code is refused, with the attempts message.
    const Response blocked = postCode(session.code.toStdString());
    EXPECT_EQ(blocked.status, 429);
    EXPECT_FALSE(blocked.has("Retry-After"));
    EXPECT_NE(blocked.body.find("Too many"), std::string::npos);
    EXPECT_EQ(send("GET", prefix).status, 200); // other routes are unaffected
    uptimeOffset = uptimeOffset + 31;
    for (int attempt = 1; attempt <= 4; ++attempt) {
        EXPECT_EQ(postCode("000000x").status, 401) << attempt;
        uptimeOffset = uptimeOffset + 10;
    }
    EXPECT_EQ(postCode(session.code.toStdString()).status, 303);
}

TEST_F(ShareServerTest, TheRequestWindowRefusesTheExcess) {
    start();
    for (int i = 1; i <= 240; ++i) ASSERT_EQ(send("GET", "/").status, 404) << i;
    const Response refused = send("GET", prefix);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.header("Retry-After"), "60");
    // Refusals before the count (a wrong host) do not count; a new window begins after 60 s.
    uptimeOffset = 60;
    EXPECT_EQ(send("GET", prefix).status, 200);
}

TEST(ShareThrottle, OneClientSlowsOnlyItself) {
    ShareThrottle throttle;
    throttle.reset(100);
    for (int i = 0; i < ShareThrottle::maxWrongCodes; ++i) throttle.wrongCode("10.0.0.5", 100);
    EXPECT_TRUE(throttle.codeBlocked("10.0.0.5", 100));
    EXPECT_FALSE(throttle.codeBlocked("10.0.0.6", 100));
    EXPECT_FALSE(throttle.codeBlocked("10.0.0.5", 130));

    for (int i = 0; i < ShareThrottle::maxRequests; ++i) ASSERT_TRUE(throttle.admitRequest("10.0.0.5", 100));
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(throttle.admitRequest("10.0.0.5", 101));
    EXPECT_TRUE(throttle.admitRequest("10.0.0.6", 101));
    EXPECT_TRUE(throttle.admitRequest("10.0.0.5", 160));

    // A flood from many addresses fills only their own windows: a recipient
    // who has not typed the code yet is served in full.
    ShareThrottle flood;
    flood.reset(0);
    for (int client = 0; client < 50; ++client) {
        for (int i = 0; i < 2 * ShareThrottle::maxRequests; ++i) flood.admitRequest(std::to_string(client), 1);
    }
    for (int i = 0; i < ShareThrottle::maxRequests; ++i) ASSERT_TRUE(flood.admitRequest("recipient", 2)) << i;
    EXPECT_FALSE(flood.admitRequest("recipient", 2));

    // Each address has its own five tries before a block; all of them
    // together spend one budget for the share's life, after which no code is
    // checked at all, however many addresses guess and however long they wait.
    ShareThrottle spread;
    spread.reset(0);
    int checked = 0;
    for (int round = 0; round < 5; ++round) {
        const double now = round * ShareThrottle::longestBlockSeconds;
        for (int client = 0; client < 200; ++client) {
            const std::string peer = "10.0." + std::to_string(client / 100) + "." + std::to_string(client % 100);
            if (spread.codesSpent() || spread.codeBlocked(peer, now)) continue;
            ++checked;
            spread.wrongCode(peer, now);
        }
    }
    EXPECT_EQ(checked, ShareThrottle::codeBudget);
    EXPECT_TRUE(spread.codesSpent());
    EXPECT_FALSE(spread.codeBlocked("10.0.9.1", 1e6)) << "the budget, not a block, refuses newcomers";
    spread.reset(0);
    EXPECT_FALSE(spread.codesSpent()) << "a new share starts with the whole budget";
    // Blocks grow: five more wrong codes block for twice as long.
    ShareThrottle growing;
    growing.reset(0);
    for (int i = 0; i < ShareThrottle::maxWrongCodes; ++i) growing.wrongCode("a", 0);
    for (int i = 0; i < ShareThrottle::maxWrongCodes; ++i) growing.wrongCode("a", ShareThrottle::blockSeconds);
    EXPECT_TRUE(growing.codeBlocked("a", ShareThrottle::blockSeconds * 2.9));
    EXPECT_FALSE(growing.codeBlocked("a", ShareThrottle::blockSeconds * 3.1));
}

// However many addresses guess, wrong codes are checked at the pace only:
// ten addresses, or two thousand, do not spend the budget in moments, and
// the new code of a new share is spent no faster, since the pace and the
// addresses' waits carry over.
TEST(ShareThrottle, WrongCodesOfAllAddressesKeepThePace) {
    constexpr double step = 0.05;
    // Every address tries as often as it is let, until the budget is spent;
    // returns when that was and how many were checked in the first second.
    auto spend = [&](ShareThrottle &throttle, int addresses, double from, int *inFirstSecond) {
        int first = 0;
        double now = from;
        for (; !throttle.codesSpent(); now += step) {
            for (int a = 0; a < addresses && !throttle.codesSpent(); ++a) {
                const std::string peer = "10.1." + std::to_string(a / 250) + "." + std::to_string(a % 250);
                if (throttle.codePaced(now)) break; // nobody's code is checked now
                if (throttle.codeBlocked(peer, now)) continue;
                throttle.wrongCode(peer, now);
                first += now < from + 1;
            }
        }
        if (inFirstSecond) *inFirstSecond = first;
        return now;
    };
    const double slowest = (ShareThrottle::codeBudget - ShareThrottle::codeBurst) * ShareThrottle::codePaceSeconds;
    for (const int addresses : {1, 10, 200, 2000}) {
        SCOPED_TRACE(std::to_string(addresses) + " addresses");
        ShareThrottle throttle;
        throttle.reset(0);
        int first = 0;
        const double spent = spend(throttle, addresses, 0, &first);
        EXPECT_LE(first, ShareThrottle::codeBurst);
        EXPECT_GE(spent, slowest - 2 * step); // the steps' rounding
        // Share Again: a new budget, yet at once no code is checked, and
        // the new one takes as long to spend.
        throttle.reset(spent);
        EXPECT_FALSE(throttle.codesSpent());
        if (addresses >= 200) {
            // So many keep the pace spent to the end: nothing is left for the new code.
            EXPECT_TRUE(throttle.codePaced(spent));
        }
        int again = 0;
        const double respent = spend(throttle, addresses, spent, &again);
        EXPECT_LE(again, addresses >= 200 ? 1 : ShareThrottle::codeBurst);
        EXPECT_GE(respent - spent, addresses >= 200 ? (ShareThrottle::codeBudget - 1) * ShareThrottle::codePaceSeconds
                                                    : slowest - 2 * step);
    }
    // A recipient who mistypes once waits a second, not a block.
    ShareThrottle typo;
    typo.reset(0);
    typo.wrongCode("10.0.0.7", 0);
    EXPECT_TRUE(typo.codeBlocked("10.0.0.7", 0.5));
    EXPECT_FALSE(typo.codeBlockedLong("10.0.0.7", 0.5));
    EXPECT_FALSE(typo.codeBlocked("10.0.0.7", ShareThrottle::firstWaitSeconds));
    EXPECT_FALSE(typo.codePaced(ShareThrottle::firstWaitSeconds));
}

// Addresses whose connections end without a request are held in check;
// newcomers, and those whose connections bring requests, are not.
TEST(ShareThrottle, AddressesAreJudgedByWhatTheirConnectionsBring) {
    const struct {
        const char *name;
        int completed; // requests first
        int stalls;    // then connections without one
        double later;  // seconds after the last
        bool suspect;
    } cases[] = {
        {"never seen", 0, 0, 0, false},
        {"one empty connection", 0, 1, 0, true},
        {"a page load and a spare connection", 1, 1, 0, false},
        {"three requests, then two empty", 3, 2, 0, false},
        {"a few requests, then a run of empty ones", 3, 4, 0, true},
        {"many requests, then a long run of empty ones", 100, ShareThrottle::creditedRequests + 1, 0, true},
        {"empty connections long ago", 0, 20, ShareThrottle::suspectMemorySeconds, false},
        {"empty connections a moment ago", 0, 20, ShareThrottle::suspectMemorySeconds - 1, true},
    };
    for (const auto &c : cases) {
        ShareThrottle throttle;
        throttle.reset(0);
        for (int i = 0; i < c.completed; ++i) throttle.requestCompleted("10.0.0.9", 1);
        for (int i = 0; i < c.stalls; ++i) throttle.stalled("10.0.0.9", 1);
        EXPECT_EQ(throttle.suspect("10.0.0.9", 1 + c.later), c.suspect) << c.name;
        EXPECT_FALSE(throttle.suspect("10.0.0.10", 1 + c.later)) << c.name << ": another address";
    }
    // A suspect address that brings requests again is in good standing again.
    ShareThrottle mended;
    mended.reset(0);
    mended.stalled("10.0.0.9", 1);
    mended.stalled("10.0.0.9", 1);
    for (int i = 0; i < 2; ++i) mended.requestCompleted("10.0.0.9", 2);
    EXPECT_FALSE(mended.suspect("10.0.0.9", 2));
    // Old empty connections of an address still active are forgotten once
    // their memory is past: one more then counts alone against the
    // requests after them.
    ShareThrottle forgetting;
    forgetting.reset(0);
    for (int i = 0; i < 5; ++i) forgetting.requestCompleted("10.0.0.9", 1);
    for (int i = 0; i < 5; ++i) forgetting.stalled("10.0.0.9", 1);
    const double later = 1 + ShareThrottle::suspectMemorySeconds;
    forgetting.admitRequest("10.0.0.9", later - 1);
    forgetting.requestCompleted("10.0.0.9", later - 1);
    forgetting.stalled("10.0.0.9", later);
    EXPECT_FALSE(forgetting.suspect("10.0.0.9", later));
    forgetting.stalled("10.0.0.9", later);
    EXPECT_TRUE(forgetting.suspect("10.0.0.9", later));
}

TEST_F(ShareServerTest, ConnectionsAreCappedAndSlowClientsCut) {
    LocalShareServer::Options options;
    options.requestDeadline = 1;
    options.connectionCap = 4;
    sources.append(ShareSource::fromBytes(QStringLiteral("large.bin"), pattern(24 << 20), SharePreview::none));
    start(options);

    // A request split over several segments is answered as one.
    {
        Connection split(port);
        const std::string text = request("GET", prefix);
        for (std::size_t i = 0; i < text.size(); i += 7) {
            split.send(text.substr(i, 7));
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // apart, so they come in reads of their own
        }
        EXPECT_EQ(parseResponse(split.readAll()).status, 200);
    }
    // A silent client and a slow one are closed without a response.
    {
        Connection silent(port);
        Connection slow(port);
        slow.send("GET " + prefix + " HTTP/1.1\r\nHost: ");
        EXPECT_TRUE(silent.readAll().empty());
        EXPECT_TRUE(slow.readAll().empty());
    }
    // A download still running at the connection cap is cut.
    {
        const std::string cookie = login();
        {
            std::lock_guard lock(mutex);
            events.clear();
        }
        Connection reader(port);
        reader.send(request("GET", itemPath("file", 4), cookie));
        std::string got = reader.readAll(20, 1024);
        // The cap ends the download while the reader holds off reading.
        ASSERT_TRUE(waitFor([](const auto &e) {
            return std::any_of(e.begin(), e.end(), [](const auto &event) { return event.active == 1; }) &&
                   e.back().active == 0;
        }));
        got += reader.readAll();
        EXPECT_EQ(parseResponse(got).status, 200);
        EXPECT_LT(parseResponse(got).body.size(), std::size_t(24 << 20));
    }
    // With the usual request deadline: eight connections at once from the
    // one address; past its own places the next is closed without a byte,
    // and a place that frees up is taken again.
    start();
    {
        std::vector<std::unique_ptr<Connection>> open;
        for (int i = 0; i < 8; ++i) open.push_back(std::make_unique<Connection>(port));
        ASSERT_TRUE(testing::waitUntil([&] { return waitingToBeAccepted(port) == 0; })); // the server has all eight
        Connection ninth(port);
        ninth.send(request("GET", prefix));
        EXPECT_TRUE(ninth.readAll().empty());
        open.front()->send(request("GET", prefix));
        EXPECT_EQ(parseResponse(open.front()->readAll()).status, 200);
        open.erase(open.begin());
        Connection again(port);
        again.send(request("GET", prefix));
        EXPECT_EQ(parseResponse(again.readAll()).status, 200);
    }
}

TEST_F(ShareServerTest, StopAndExpiryEndTheShareAndRemoveTheStaging) {
    start();
    const QString directory = bundle->directory();
    EXPECT_TRUE(QDir(directory).exists());
    server->stop(QStringLiteral("bye"));
    ASSERT_TRUE(waitFor([](const auto &e) { return !e.empty() && e.back().kind == LocalShareServer::Event::stopped; }));
    EXPECT_EQ(events.back().reason, QStringLiteral("bye"));
    EXPECT_FALSE(QDir(directory).exists());
    EXPECT_TRUE(Connection(port).connected() == false || roundTrip(port, request("GET", prefix)).closedWithoutBytes);
    // A stopped server starts again with a new link and code.
    const QUrl oldLink = session.url;
    events.clear();
    start();
    EXPECT_NE(session.url, oldLink);

    // The wall clock moved past the expiry: 410 at once, and the timer ends the share.
    wallOffset = 601;
    EXPECT_EQ(send("GET", prefix).status, 410);
    ASSERT_TRUE(waitFor([](const auto &e) { return !e.empty() && e.back().kind == LocalShareServer::Event::stopped; }));
    EXPECT_EQ(events.back().reason, QStringLiteral("The share has expired."));

    // The uptime deadline passed with the wall clock set back.
    wallOffset = -3600;
    events.clear();
    start();
    uptimeOffset = 600;
    ASSERT_TRUE(waitFor([](const auto &e) { return !e.empty() && e.back().kind == LocalShareServer::Event::stopped; }));
}

} // namespace
} // namespace tessaron
