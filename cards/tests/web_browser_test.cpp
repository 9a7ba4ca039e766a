// The off-screen browser of web cards: the admission test and content rules,
// and real page loads through tessaron-web-reader and the public web proxy
// against a loopback server in the fixture mode (scripts building the
// article, navigations, pages that never settle, size limits, refused
// redirects), and the reader turning to it only when the direct fetch finds
// nothing readable.

#include "cards/web/capture_card_web_browser.h"
#include "cards/web/capture_card_web_error.h"
#include "cards/web/capture_card_web_fixture.h"
#include "cards/web/capture_card_web_model.h"
#include "cards/web/capture_card_web_reader.h"
#include "cards/web/capture_card_web_rules.h"
#include "cards/web/proxy/public_web_proxy.h"
#include "core/on_demand_libraries.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QFile>
#include <QProcess>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QMutex>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <list>
#include <thread>

using namespace tessaron;
namespace Rules = CaptureCardWebRules;
namespace Reader = CaptureCardWebReader;
using Phase = Reader::Phase;

namespace {

// An HTTP server on 127.0.0.1 that answers every connection on a thread of
// its own: a browser opens several at once and may leave some idle.
class PageServer {
  public:
    struct Request {
        QByteArray path;
        QByteArray accept;
        QByteArray userAgent;
    };
    // Returns the whole response: head and body.
    using Handler = std::function<QByteArray(const QByteArray &path)>;

    explicit PageServer(Handler handler) : handler_(std::move(handler)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd_, 64) != 0) return;
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &size);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { serve(); });
    }
    ~PageServer() {
        stopping_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        for (std::thread &t : connections_) t.join();
        ::close(fd_);
    }
    QString url(const char *path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path); }
    QList<Request> requests() const {
        QMutexLocker locker(&mutex_);
        return requests_;
    }

    static QByteArray page(const QByteArray &html, const QByteArray &type = "text/html; charset=utf-8",
                           int status = 200) {
        return "HTTP/1.1 " + QByteArray::number(status) + " Status\r\nContent-Type: " + type +
               "\r\nContent-Length: " + QByteArray::number(html.size()) + "\r\nConnection: close\r\n\r\n" + html;
    }
    static QByteArray redirect(const QByteArray &location) {
        return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }

  private:
    void serve() {
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) connections_.emplace_back([this, client] { answer(client); });
        }
    }
    void answer(int client) {
        QByteArray buffer;
        while (!stopping_ && !buffer.contains("\r\n\r\n")) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char chunk[8192];
            const ssize_t n = ::read(client, chunk, sizeof chunk);
            if (n <= 0) break;
            buffer.append(chunk, n);
        }
        if (buffer.contains("\r\n\r\n")) {
            const QList<QByteArray> lines = buffer.left(buffer.indexOf("\r\n\r\n")).split('\n');
            Request request;
            request.path = lines.value(0).split(' ').value(1);
            for (const QByteArray &line : lines)
                if (line.toLower().startsWith("accept:")) request.accept = line.mid(7).trimmed();
            for (const QByteArray &line : lines)
                if (line.toLower().startsWith("user-agent:")) request.userAgent = line.mid(11).trimmed();
            {
                QMutexLocker locker(&mutex_);
                requests_.append(request);
            }
            const QByteArray response = handler_(request.path);
            qsizetype done = 0;
            while (done < response.size()) {
                const ssize_t n =
                    ::send(client, response.constData() + done, size_t(response.size() - done), MSG_NOSIGNAL);
                if (n <= 0) break;
                done += n;
            }
        }
        ::shutdown(client, SHUT_RDWR);
        ::close(client);
    }

    Handler handler_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::list<std::thread> connections_; // joined at the end; only the acceptor adds
    mutable QMutex mutex_;
    QList<Request> requests_;
};

// Serves one endless page on 127.0.0.1, a chunk at a time at about a
// megabyte a second, with no declared length, until the reader goes.
class TricklingServer {
  public:
    TricklingServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0) return;
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TricklingServer() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/endless").arg(port_); }
    qint64 sent() const { return sent_; }

  private:
    void serve() {
        std::list<std::thread> connections;
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) connections.emplace_back([this, client] { answer(client); });
        }
        for (std::thread &t : connections) t.join();
    }
    void answer(int client) {
        char request[8192];
        if (::recv(client, request, sizeof request, 0) > 0) {
            QByteArray out = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n<html><body><p>";
            const QByteArray chunk(64 * 1024, 'a');
            while (!stopping_ && ::send(client, out.constData(), size_t(out.size()), MSG_NOSIGNAL) == out.size()) {
                sent_ += out.size();
                out = chunk;
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
            }
        }
        ::close(client);
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<qint64> sent_{0};
    std::thread thread_;
};

const QByteArray kWords = "The harbour publishes its tide tables every spring, and the fleet plans the season. ";

// A page whose article exists only once its script has run.
QByteArray scriptBuiltPage() {
    return "<html><head><title>Tide tables</title></head><body><div id=\"root\"></div><script>"
           "setTimeout(function () { document.getElementById('root').innerHTML = '<article><h1>Tide tables</h1><p>' + "
           "'" +
           kWords + "'.repeat(3) + '</p></article>'; }, 200);</script></body></html>";
}

QByteArray handle(const QByteArray &path) {
    if (path == "/script") return PageServer::page(scriptBuiltPage());
    if (path == "/static")
        return PageServer::page("<html><head><title>Static</title></head><body><article><p>" + kWords + kWords +
                                "</p></article></body></html>");
    if (path == "/dialogs")
        return PageServer::page("<html><body><div id=\"root\"></div><script>alert('hello'); confirm('sure?'); "
                                "prompt('name?'); window.open('/static');"
                                "document.getElementById('root').innerHTML = '<p>" +
                                kWords + kWords + "</p>';</script></body></html>");
    if (path.startsWith("/hop/")) {
        // Each page moves on by script to the next; the ninth navigation is refused.
        const int n = path.mid(5).toInt();
        return PageServer::page("<html><body><p>Hop " + QByteArray::number(n) +
                                "</p><script>setTimeout(function () { location.href = '/hop/" +
                                QByteArray::number(n + 1) + "'; }, 30);</script></body></html>");
    }
    if (path.startsWith("/chain/")) {
        // Seven script moves, then an article: eight navigations in all.
        const int n = path.mid(7).toInt();
        if (n == 7) return handle("/static");
        return PageServer::page("<html><body><script>location.replace('/chain/" + QByteArray::number(n + 1) +
                                "');</script></body></html>");
    }
    if (path == "/restless")
        return PageServer::page("<html><body><article id=\"a\"></article><script>var n = 0; setInterval(function () {"
                                "document.getElementById('a').textContent = '" +
                                kWords + "' + (n++); }, 200);</script></body></html>");
    if (path == "/busy")
        return PageServer::page("<html><body><article aria-busy=\"true\"><p>" + kWords + kWords +
                                "</p></article></body></html>");
    if (path == "/short") return PageServer::page("<html><body><p>Too short.</p></body></html>");
    if (path == "/huge") return PageServer::page("<html><body><p>" + QByteArray(4'100'000, 'a') + "</p></body></html>");
    if (path == "/many")
        return PageServer::page("<html><body><div id=\"r\"></div><script>var r = document.getElementById('r');"
                                "for (var i = 0; i < 50001; i++) r.appendChild(document.createElement('span'));"
                                "</script></body></html>");
    if (path == "/private") return PageServer::redirect("http://10.0.0.1/admin");
    if (path == "/missing") return PageServer::page("<p>No such page.</p>", "text/html", 404);
    if (path == "/sign-in") return PageServer::page("<p>Sign in first.</p>", "text/html", 401);
    if (path == "/pdf") return PageServer::page("%PDF-1.4", "application/pdf");
    if (path == "/hidden")
        return PageServer::page("<html><head><title>Hidden</title></head><body><article><p>" + kWords + kWords +
                                "</p><p style=\"display:none\">secret-display</p><p hidden>secret-hidden</p>"
                                "<p aria-hidden=\"true\">secret-aria</p><input value=\"secret-value\">"
                                "<textarea>secret-text</textarea></article></body></html>");
    return PageServer::page("<p>?</p>", "text/html", 404);
}

struct Outcome {
    std::optional<WebArticle> article;
    std::optional<CaptureCardWebError> error;
    std::optional<LibraryLoadFailure> library;
    bool otherError = false;
};

Outcome capture(const WebArticle *article, std::exception_ptr error) {
    Outcome outcome;
    if (article) outcome.article = *article;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const CaptureCardWebError &e) {
            outcome.error = e;
        } catch (const OnDemandLibraryUnavailable &e) {
            outcome.library = e.failure();
        } catch (...) {
            outcome.otherError = true;
        }
    }
    return outcome;
}

template <typename Predicate> bool spinUntil(Predicate predicate, int ms = 60'000) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate() && timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return predicate();
}

Outcome browse(const QString &address, std::chrono::milliseconds timeout = std::chrono::milliseconds(8'000)) {
    CaptureCardWebBrowser browser(true);
    std::optional<Outcome> outcome;
    browser.load(QUrl(address), timeout,
                 [&](const WebArticle *article, std::exception_ptr error) { outcome = capture(article, error); });
    EXPECT_TRUE(spinUntil([&] { return outcome.has_value(); })) << address.toStdString();
    return outcome.value_or(Outcome{});
}

std::string describe(const Outcome &o) {
    if (o.article) return "article: " + o.article->markdown.left(80).toStdString();
    if (o.error) return "error " + std::to_string(o.error->kind()) + " " + std::to_string(o.error->status());
    return o.otherError ? "other error" : "nothing";
}

class WebBrowserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!CaptureCardWebBrowser::programPath()) GTEST_SKIP() << "tessaron-web-reader is not built";
        CaptureCardWebFixture::enableForTests(true);
    }
    void TearDown() override { CaptureCardWebFixture::enableForTests(false); }
};

TEST(WebBrowserRules, AdmissionOfPageAddresses) {
    const QString longPath = QStringLiteral("https://news.sample.test/") + QString(8192 - 25, u'a');
    const struct {
        QString url;
        bool loopback;
        bool admitted;
    } cases[] = {
        {QStringLiteral("https://news.sample.test/story"), false, true},
        {QStringLiteral("HTTP://News.Sample.Test/"), false, true},
        {QStringLiteral("ftp://news.sample.test/"), false, false},
        {QStringLiteral("javascript:alert(1)"), false, false},
        {QStringLiteral("data:text/html,hi"), false, false},
        {QStringLiteral("https://user@news.sample.test/"), false, false},
        {QStringLiteral("https://user:secret@news.sample.test/"), false, false},
        {QStringLiteral("file:///etc/passwd"), false, false},
        {longPath, false, true},
        {longPath + u'a', false, false},
        {QStringLiteral("http://10.0.0.1/"), false, false},
        {QStringLiteral("http://printer.local/"), false, false},
        {QStringLiteral("http://[::ffff:8.8.8.8]/"), false, false},
        {QStringLiteral("http://127.0.0.1:8080/"), false, false},
        {QStringLiteral("http://127.0.0.1:8080/"), true, true},
        {QStringLiteral("http://localhost/"), true, true},
        {QStringLiteral("http://127.0.0.2/"), true, false},
        {QStringLiteral("http://10.0.0.1/"), true, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CaptureCardWebBrowser::isAllowed(QUrl(c.url), c.loopback), c.admitted)
            << c.url.left(60).toStdString() << " loopback=" << c.loopback;
}

TEST(WebBrowserRules, ContentRulesBlockMediaAndPrivateHosts) {
    EXPECT_EQ(Rules::makeRuleList(false).size(), 17);
    EXPECT_EQ(Rules::makeRuleList(true).size(), 1);
    EXPECT_EQ(Rules::ruleListIdentifier(false), QStringLiteral("TessaronWebCardPublic"));
    EXPECT_EQ(Rules::ruleListIdentifier(true), QStringLiteral("TessaronWebCardFixture"));
    const auto rules = Rules::RuleList::compile(Rules::makeRuleList(false));
    const auto fixture = Rules::RuleList::compile(Rules::makeRuleList(true));
    ASSERT_TRUE(rules && fixture);
    using R = Rules::Resource;
    const struct {
        const char *url;
        R resource;
        bool blocked;
        bool blockedInFixture;
    } cases[] = {
        {"https://news.sample.test/story", R::document, false, false},
        {"https://news.sample.test/photo.png", R::image, true, true},
        {"https://news.sample.test/clip.mp4", R::media, true, true},
        {"https://news.sample.test/face.woff2", R::font, true, true},
        {"https://news.sample.test/app.js", R::other, false, false},
        {"http://localhost/", R::document, true, false},
        {"http://localhost.:8080/x", R::other, true, false},
        {"http://a.localhost/", R::document, true, false},
        {"http://printer.local/", R::document, true, false},
        {"http://127.0.0.1:9/", R::other, true, false},
        {"http://user@10.1.2.3/", R::document, true, false},
        {"http://192.168.1.1/", R::document, true, false},
        {"http://169.254.169.254/latest", R::other, true, false},
        {"http://172.16.0.1/", R::document, true, false},
        {"http://172.31.255.255/", R::document, true, false},
        {"http://172.32.0.1/", R::document, false, false},
        {"http://0.0.0.0/", R::document, true, false},
        {"http://100.64.0.1/", R::document, true, false},
        {"http://100.127.0.1/", R::document, true, false},
        {"http://100.128.0.1/", R::document, false, false},
        {"http://[2001:4860::1]/", R::document, true, false},
        {"http://10.example.test/", R::document, false, false},
        {"http://news.local.test/", R::document, false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(rules->blocks(QUrl(QString::fromLatin1(c.url)), c.resource), c.blocked) << c.url;
        EXPECT_EQ(fixture->blocks(QUrl(QString::fromLatin1(c.url)), c.resource), c.blockedInFixture) << c.url;
    }
    EXPECT_FALSE(Rules::RuleList::compile(QJsonArray{
        QJsonObject{{QStringLiteral("trigger"), QJsonObject{{QStringLiteral("url-filter"), QStringLiteral("(")}}},
                    {QStringLiteral("action"), QJsonObject{{QStringLiteral("type"), QStringLiteral("block")}}}}}));
}

TEST(WebBrowserRules, ProgramOutputBecomesAnArticleOrAnError) {
    const QByteArray article = R"({"html":"<html><head><title>Tides</title></head><body><article><p>)" + kWords +
                               R"(</p></article></body></html>","url":"https://news.sample.test/tides"})";
    const WebArticle read = CaptureCardWebBrowser::articleFromOutput(article, false);
    EXPECT_EQ(read.title, QStringLiteral("Tides"));
    EXPECT_EQ(read.url, QUrl(QStringLiteral("https://news.sample.test/tides")));
    EXPECT_EQ(CaptureCardWebBrowser::articleFromOutput("Fontconfig warning\n" + article + '\n', false).title,
              QStringLiteral("Tides"));
    const struct {
        QByteArray output;
        CaptureCardWebError expected;
    } failures[] = {
        {R"({"error":"timeout"})", CaptureCardWebError(CaptureCardWebError::timeout)},
        {R"({"error":"http","status":404})", CaptureCardWebError(CaptureCardWebError::http, 404)},
        {R"({"error":"http"})", CaptureCardWebError(CaptureCardWebError::network)},
        {R"({"error":"redirects"})", CaptureCardWebError(CaptureCardWebError::redirects)},
        {R"({"error":"rules"})", CaptureCardWebError(CaptureCardWebError::network)},
        {"not json", CaptureCardWebError(CaptureCardWebError::network)},
        {R"({"html":"<p>)" + kWords + R"(</p>","url":"http://10.0.0.1/"})",
         CaptureCardWebError(CaptureCardWebError::privateAddress)},
        {R"({"html":"<p>)" + kWords + R"(</p>","url":"http://127.0.0.1/"})",
         CaptureCardWebError(CaptureCardWebError::privateAddress)},
        {R"({"html":"<p>Short.</p>","url":"https://news.sample.test/"})",
         CaptureCardWebError(CaptureCardWebError::unreadable)},
        {R"({"html":")" + QByteArray(4'000'001, 'a') + R"(","url":"https://news.sample.test/"})",
         CaptureCardWebError(CaptureCardWebError::tooLarge)},
    };
    for (const auto &f : failures) {
        try {
            CaptureCardWebBrowser::articleFromOutput(f.output, false);
            ADD_FAILURE() << f.output.left(60).toStdString() << " gave an article";
        } catch (const CaptureCardWebError &e) {
            EXPECT_EQ(e, f.expected) << f.output.left(60).toStdString() << ": " << e.kind() << " " << e.status();
        }
    }
}

TEST_F(WebBrowserTest, ScriptBuiltArticleReachesTheCardPreview) {
    PageServer server(handle);
    CaptureCardWebModel model;
    QList<Phase> phases;
    QObject::connect(&model, &CaptureCardWebModel::changed, [&] {
        if (model.loading() && (phases.isEmpty() || phases.back() != model.phase())) phases << model.phase();
    });
    model.setAddress(server.url("/script"));
    ASSERT_TRUE(model.canRead());
    model.read();
    ASSERT_TRUE(spinUntil([&] { return !model.loading(); }));
    EXPECT_TRUE(model.error().isEmpty()) << model.error().toStdString();
    EXPECT_EQ(model.title(), QStringLiteral("Tide tables"));
    EXPECT_TRUE(model.text().contains(QStringLiteral("fleet plans the season"))) << model.text().toStdString();
    EXPECT_TRUE(model.canGenerate());
    EXPECT_EQ(phases, (QList<Phase>{Phase::reading, Phase::rendering, Phase::extracting}));
    // The direct fetch first, then the browser's own request.
    const auto requests = server.requests();
    ASSERT_GE(requests.size(), 2);
    EXPECT_EQ(requests[0].accept, QByteArray("text/html,application/xhtml+xml,text/plain"));
    EXPECT_NE(requests[1].accept, requests[0].accept);
    // The browser names itself as the browser it is built on, not the embedding.
    EXPECT_TRUE(requests[1].userAgent.contains("Chrome/")) << requests[1].userAgent.toStdString();
    EXPECT_FALSE(requests[1].userAgent.contains("QtWebEngine")) << requests[1].userAgent.toStdString();
}

TEST_F(WebBrowserTest, PageLoadOutcomes) {
    PageServer server(handle);
    using E = CaptureCardWebError;
    const struct {
        const char *path;
        std::optional<E> expected; // none: an article
        int timeoutMs;
    } cases[] = {
        {"/dialogs", std::nullopt, 8'000},         {"/chain/0", std::nullopt, 8'000},
        {"/hop/0", E(E::redirects), 8'000},        {"/restless", E(E::timeout), 4'000},
        {"/busy", E(E::timeout), 3'000},           {"/short", E(E::unreadable), 3'000},
        {"/huge", E(E::tooLarge), 8'000},          {"/many", E(E::tooLarge), 8'000},
        {"/private", E(E::privateAddress), 8'000}, {"/missing", E(E::http, 404), 8'000},
        {"/sign-in", E(E::authentication), 8'000}, {"/pdf", E(E::unsupported), 8'000},
    };
    for (const auto &c : cases) {
        const Outcome outcome = browse(server.url(c.path), std::chrono::milliseconds(c.timeoutMs));
        if (!c.expected) {
            EXPECT_TRUE(outcome.article) << c.path << ": " << describe(outcome);
            continue;
        }
        ASSERT_TRUE(outcome.error) << c.path << ": " << describe(outcome);
        EXPECT_EQ(*outcome.error, *c.expected) << c.path << ": " << describe(outcome);
    }
}

TEST_F(WebBrowserTest, HiddenPartsAndFieldValuesStayBehind) {
    PageServer server(handle);
    const Outcome outcome = browse(server.url("/hidden"));
    ASSERT_TRUE(outcome.article) << describe(outcome);
    EXPECT_TRUE(outcome.article->markdown.contains(QStringLiteral("tide tables")));
    for (const char *secret : {"secret-display", "secret-hidden", "secret-aria", "secret-value", "secret-text"})
        EXPECT_FALSE(outcome.article->markdown.contains(QLatin1String(secret))) << secret;
}

TEST_F(WebBrowserTest, ReaderTurnsToTheBrowserOnlyWhenNeeded) {
    PageServer server(handle);
    const auto readNow = [](const QString &address, QList<Phase> &phases) {
        std::optional<Outcome> outcome;
        Reader::Options options = Reader::Options::standard();
        options.browserTimeout = std::chrono::milliseconds(4'000);
        auto handle = Reader::read(
            address, [&](Phase phase) { phases << phase; },
            [&](const WebArticle *article, std::exception_ptr error) { outcome = capture(article, error); }, options);
        EXPECT_TRUE(spinUntil([&] { return outcome.has_value(); }));
        return outcome.value_or(Outcome{});
    };
    const QByteArray direct = "text/html,application/xhtml+xml,text/plain";
    const struct {
        const char *path;
        QList<Phase> phases;
        bool article;
        int directRequests;
        int browserRequests; // at least
    } cases[] = {
        {"/static", {Phase::reading, Phase::extracting}, true, 1, 0},
        {"/script", {Phase::reading, Phase::rendering, Phase::extracting}, true, 1, 1},
        {"/static#/route", {Phase::reading, Phase::rendering, Phase::extracting}, true, 0, 1},
        {"/static#!/route", {Phase::reading, Phase::rendering, Phase::extracting}, true, 0, 1},
        {"/static#!section", {Phase::reading, Phase::extracting}, true, 1, 0},
        {"/short", {Phase::reading, Phase::rendering}, false, 1, 1},
        {"/sign-in", {Phase::reading}, false, 1, 0},
        {"/missing", {Phase::reading}, false, 1, 0},
    };
    for (const auto &c : cases) {
        const qsizetype before = server.requests().size();
        QList<Phase> phases;
        const Outcome outcome = readNow(server.url(c.path), phases);
        EXPECT_EQ(outcome.article.has_value(), c.article) << c.path << ": " << describe(outcome);
        EXPECT_EQ(phases, c.phases) << c.path;
        int directRequests = 0, browserRequests = 0;
        const auto requests = server.requests();
        for (qsizetype i = before; i < requests.size(); ++i)
            ++(requests[i].accept == direct ? directRequests : browserRequests);
        EXPECT_EQ(directRequests, c.directRequests) << c.path;
        if (c.browserRequests == 0)
            EXPECT_EQ(browserRequests, 0) << c.path;
        else
            EXPECT_GE(browserRequests, c.browserRequests) << c.path;
    }
}

// The program reads pages only through its proxy and only with the proxy's
// secret: given a wrong one, or none that the proxy knows, nothing reaches
// the page's server and the load ends as a failure of the network.
TEST_F(WebBrowserTest, TheProgramReadsOnlyThroughItsProxyWithItsSecret) {
    PageServer server(handle);
    const auto proxy = PublicWebProxy::start(true);
    const QString folder = QDir::temp().filePath(QStringLiteral("web-reader-secret-%1").arg(::getpid()));
    ASSERT_TRUE(QDir().mkpath(folder));
    const struct {
        const char *what;
        std::string user, password;
        bool reads;
    } cases[] = {
        {"the proxy's secret", proxy->user(), proxy->password(), true},
        {"a wrong password", proxy->user(), proxy->password().substr(1) + "0", false},
        {"another user", "reader", proxy->password(), false},
    };
    for (const auto &c : cases) {
        const qsizetype before = server.requests().size();
        const QString secret = folder + QStringLiteral("/secret");
        QFile file(secret);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(c.user + "\n" + c.password));
        file.close();
        QProcess program;
        program.setProcessChannelMode(QProcess::SeparateChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(environment);
        program.start(*CaptureCardWebBrowser::programPath(),
                      {QStringLiteral("--proxy-port"), QString::number(proxy->port()),
                       QStringLiteral("--proxy-secret-file"), secret, QStringLiteral("--timeout-ms"),
                       QStringLiteral("8000"), QStringLiteral("--allow-loopback"), server.url("/static")});
        ASSERT_TRUE(program.waitForFinished(60'000)) << c.what;
        const QByteArray output = program.readAllStandardOutput().trimmed();
        const QByteArray outcome = output.mid(output.lastIndexOf('\n') + 1);
        EXPECT_FALSE(QFile::exists(secret)) << c.what << ": the secret's file stays";
        if (c.reads) {
            EXPECT_TRUE(outcome.contains("fleet plans the season"))
                << c.what << ": " << outcome.left(200).toStdString();
            EXPECT_GT(server.requests().size(), before) << c.what;
        } else {
            EXPECT_EQ(outcome, QByteArray(R"({"error":"network"})")) << c.what;
            EXPECT_EQ(server.requests().size(), before) << c.what << ": the server was reached";
        }
    }
    QDir(folder).removeRecursively();
}

// A page that keeps coming ends at the size limit as its bytes arrive, in
// the browser as in the direct fetch: it is too large, not too slow, and
// not much more than the limit was taken in.
TEST_F(WebBrowserTest, APageThatKeepsComingEndsAtTheSizeLimit) {
    for (const bool browser : {true, false}) {
        TricklingServer server;
        std::optional<Outcome> outcome;
        std::unique_ptr<CaptureCardWebBrowser> load;
        std::shared_ptr<Reader::Read> read;
        if (browser) {
            load = std::make_unique<CaptureCardWebBrowser>(true);
            load->load(QUrl(server.url()), std::chrono::milliseconds(60'000),
                       [&](const WebArticle *article, std::exception_ptr error) { outcome = capture(article, error); });
        } else {
            Reader::Options options = Reader::Options::standard();
            options.resourceTimeout = std::chrono::milliseconds(60'000);
            read = Reader::read(
                server.url(), {},
                [&](const WebArticle *article, std::exception_ptr error) { outcome = capture(article, error); },
                options);
        }
        ASSERT_TRUE(spinUntil([&] { return outcome.has_value(); }, 90'000)) << (browser ? "browser" : "direct");
        ASSERT_TRUE(outcome->error) << describe(*outcome);
        EXPECT_EQ(*outcome->error, CaptureCardWebError(CaptureCardWebError::tooLarge))
            << (browser ? "browser: " : "direct: ") << describe(*outcome);
        EXPECT_LT(server.sent(), 8'000'000) << (browser ? "browser" : "direct");
    }
}

// A copy installed under a folder with spaces in its name, whose private
// run folders lie under a path with spaces too, reads a page the browser
// builds as it does anywhere else: no path is split on its way to the
// program, its secret's file or the engine's own folders.
TEST_F(WebBrowserTest, FoldersWithSpacesInTheirPathsStillRead) {
    PageServer server(handle);
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString resources = root.filePath(QStringLiteral("My Apps/Tessaron Copy/share tessaron"));
    const QString runtime = root.filePath(QStringLiteral("run time"));
    ASSERT_TRUE(QDir().mkpath(resources + QStringLiteral("/WebReader")) && QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString program = resources + QStringLiteral("/WebReader/tessaron-web-reader");
    ASSERT_TRUE(QFile::copy(*CaptureCardWebBrowser::programPath(), program));
    const QByteArray savedResources = qgetenv("TESSARON_RESOURCES"), savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("TESSARON_RESOURCES", QFile::encodeName(resources));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    const std::optional<QString> found = CaptureCardWebBrowser::programPath();
    const Outcome outcome = browse(server.url("/script"));
    qputenv("TESSARON_RESOURCES", savedResources);
    if (savedRuntime.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    EXPECT_EQ(found, std::optional<QString>(program));
    ASSERT_TRUE(outcome.article) << describe(outcome);
    EXPECT_TRUE(outcome.article->markdown.contains(QStringLiteral("fleet plans the season")))
        << outcome.article->markdown.left(200).toStdString();
    // The browser's own request reached the page, and its run folder is gone.
    ASSERT_FALSE(server.requests().isEmpty());
    EXPECT_TRUE(QDir(runtime + QStringLiteral("/tessaron-children"))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());
}

TEST_F(WebBrowserTest, CancelledLoadNeverCompletes) {
    PageServer server(handle);
    bool called = false;
    {
        CaptureCardWebBrowser browser(true);
        browser.load(QUrl(server.url("/restless")), std::chrono::milliseconds(8'000),
                     [&](const WebArticle *, std::exception_ptr) { called = true; });
        QEventLoop loop;
        QTimer::singleShot(800, &loop, &QEventLoop::quit);
        loop.exec();
        browser.cancel();
    }
    QEventLoop loop;
    QTimer::singleShot(300, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_FALSE(called);
}

} // namespace

// The program links the web engine: with its core library cut short (an
// interrupted upgrade) the read names that library, instead of reading as a
// page that failed, and starts nothing.
TEST_F(WebBrowserTest, ADamagedWebEngineLibraryIsNamed) {
    PageServer server(handle);
    QFile real(QStringLiteral("/usr/lib/x86_64-linux-gnu/libQt6WebEngineCore.so.6"));
    if (!real.open(QIODevice::ReadOnly)) GTEST_SKIP() << "the web engine is not where Debian puts it";
    QTemporaryDir broken;
    ASSERT_TRUE(broken.isValid());
    QFile planted(broken.filePath(QStringLiteral("libQt6WebEngineCore.so.6")));
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.write(real.read(8192));
    planted.close();
    const QByteArray before = qgetenv("LD_LIBRARY_PATH");
    qputenv("LD_LIBRARY_PATH", QFile::encodeName(broken.path()));
    const Outcome outcome = browse(server.url("/dialogs"));
    if (before.isNull())
        qunsetenv("LD_LIBRARY_PATH");
    else
        qputenv("LD_LIBRARY_PATH", before);
    ASSERT_TRUE(outcome.library) << describe(outcome);
    EXPECT_EQ(outcome.library->library, "libQt6WebEngineCore.so.6");
    EXPECT_EQ(outcome.library->reason, LibraryLoadFailure::Reason::damaged);
    // Whole again, the next read is an article.
    EXPECT_TRUE(browse(server.url("/dialogs")).article);
}
