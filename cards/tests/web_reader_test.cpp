// The direct fetch of the web article reader against loopback servers in the
// fixture mode: every byte goes through the public web proxy; redirects,
// statuses, types, the body cap, the time-out, charsets and the article
// verdicts.

#include "cards/web/capture_card_web_error.h"
#include "cards/web/capture_card_web_fixture.h"
#include "cards/web/capture_card_web_reader.h"

#include "ai/tests/loopback_http_server.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <optional>
#include <variant>

using namespace tessaron;
using tessaron::testing::HTTPConnection;
using tessaron::testing::HTTPRequestRecord;
using tessaron::testing::LoopbackHTTPServer;
namespace Reader = CaptureCardWebReader;

namespace {

const QByteArray kArticle = "<html><head><title>Tide tables</title></head><body><article><h1>Tide tables</h1>"
                            "<p>The harbour publishes its tide tables every spring, and the fishing fleet plans "
                            "the whole season around them.</p></article></body></html>";

struct Outcome {
    std::optional<WebArticle> article;
    std::optional<CaptureCardWebError> error;
    bool otherError = false;
    QList<Reader::Phase> phases;
};

// The browser's time-out is short here: pages these tests hand to it either
// settle at once or are meant to run out.
Reader::Options fixtureOptions() {
    Reader::Options options = Reader::Options::standard();
    options.browserTimeout = std::chrono::milliseconds(3'000);
    return options;
}

Outcome readNow(const QString &address, Reader::Options options = fixtureOptions()) {
    Outcome outcome;
    QEventLoop loop;
    bool done = false;
    auto handle = Reader::read(
        address, [&](Reader::Phase phase) { outcome.phases << phase; },
        [&](const WebArticle *article, std::exception_ptr error) {
            if (article) outcome.article = *article;
            if (error) {
                try {
                    std::rethrow_exception(error);
                } catch (const CaptureCardWebError &e) {
                    outcome.error = e;
                } catch (...) {
                    outcome.otherError = true;
                }
            }
            done = true;
            loop.quit();
        },
        options);
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(60'000);
    if (!done) loop.exec();
    EXPECT_TRUE(done) << "the read never ended: " << address.toStdString();
    return outcome;
}

class WebReaderTest : public ::testing::Test {
  protected:
    void SetUp() override { CaptureCardWebFixture::enableForTests(true); }
    void TearDown() override { CaptureCardWebFixture::enableForTests(false); }
};

QString base(const LoopbackHTTPServer &server, const char *path) {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server.port()).arg(QLatin1String(path));
}

TEST_F(WebReaderTest, ReadsAnArticleThroughTheProxy) {
    LoopbackHTTPServer server([](const HTTPRequestRecord &, HTTPConnection &c) {
        c.reply(200, kArticle, {{"Content-Type", "TEXT/HTML; Charset=UTF-8"}, {"Set-Cookie", "session=1"}});
    });
    const Outcome first = readNow(base(server, "/article"));
    ASSERT_TRUE(first.article) << (first.error ? first.error->message().toStdString() : "other error");
    EXPECT_EQ(first.article->title, QStringLiteral("Tide tables"));
    EXPECT_TRUE(first.article->markdown.contains(QStringLiteral("fishing fleet")));
    EXPECT_EQ(first.phases, (QList<Reader::Phase>{Reader::Phase::reading, Reader::Phase::extracting}));
    readNow(base(server, "/again"));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].headers.value("accept"), QByteArray("text/html,application/xhtml+xml,text/plain"));
    EXPECT_FALSE(requests[1].headers.contains("cookie")); // nothing kept between requests
    EXPECT_FALSE(requests[0].headers.contains("authorization"));
}

TEST_F(WebReaderTest, FollowsRedirectsUnderTheSameChecks) {
    LoopbackHTTPServer server([](const HTTPRequestRecord &request, HTTPConnection &c) {
        const QByteArray target = request.target;
        if (target.startsWith("/hop/")) {
            const int n = target.mid(5).toInt();
            if (n > 0) return c.reply(302, {}, {{"Location", "/hop/" + QByteArray::number(n - 1)}});
            return c.reply(200, kArticle, {{"Content-Type", "text/html"}});
        }
        if (target == "/private") return c.reply(301, {}, {{"Location", "http://10.0.0.1/admin"}});
        if (target == "/local-name") return c.reply(307, {}, {{"Location", "http://printer.local/"}});
        if (target == "/nowhere") return c.reply(302, {});
        if (target == "/keep") return c.reply(308, {}, {{"Location", "/final"}});
        c.reply(200, kArticle, {{"Content-Type", "text/html"}});
    });
    const Outcome five = readNow(base(server, "/hop/5"));
    ASSERT_TRUE(five.article);
    EXPECT_EQ(five.article->url.path(), QStringLiteral("/hop/0"));
    const Outcome six = readNow(base(server, "/hop/6"));
    ASSERT_TRUE(six.error);
    EXPECT_EQ(six.error->kind(), CaptureCardWebError::redirects);
    for (const char *path : {"/private", "/local-name"}) {
        const Outcome refused = readNow(base(server, path));
        ASSERT_TRUE(refused.error) << path;
        EXPECT_EQ(refused.error->kind(), CaptureCardWebError::privateAddress) << path;
    }
    const Outcome noLocation = readNow(base(server, "/nowhere"));
    ASSERT_TRUE(noLocation.error);
    EXPECT_EQ(noLocation.error->kind(), CaptureCardWebError::redirects);
    const Outcome kept = readNow(base(server, "/keep#section-2"));
    ASSERT_TRUE(kept.article);
    EXPECT_EQ(kept.article->url.path(), QStringLiteral("/final"));
    EXPECT_EQ(kept.article->url.fragment(), QStringLiteral("section-2"));
}

TEST_F(WebReaderTest, StatusesAndTypes) {
    LoopbackHTTPServer server([](const HTTPRequestRecord &request, HTTPConnection &c) {
        const QByteArray target = request.target.mid(1);
        if (target.startsWith("status-"))
            return c.reply(target.mid(7).toInt(), "<p>no</p>", {{"Content-Type", "text/html"}});
        if (target == "json") return c.reply(200, "{}", {{"Content-Type", "application/json"}});
        if (target == "none") return c.reply(200, kArticle);
        if (target == "plain")
            return c.reply(200, "forty characters of plain text, more or less: yes", {{"Content-Type", "TEXT/PLAIN"}});
        if (target == "short") return c.reply(200, QByteArray(39, 'x'), {{"Content-Type", "text/plain"}});
        if (target == "xhtml") return c.reply(200, kArticle, {{"Content-Type", "Application/XHTML+XML"}});
    });
    const struct {
        const char *path;
        CaptureCardWebError expected;
    } failures[] = {
        {"/status-404", CaptureCardWebError(CaptureCardWebError::http, 404)},
        {"/status-500", CaptureCardWebError(CaptureCardWebError::http, 500)},
        {"/status-304", CaptureCardWebError(CaptureCardWebError::http, 304)},
        {"/status-401", CaptureCardWebError(CaptureCardWebError::authentication)},
        {"/json", CaptureCardWebError(CaptureCardWebError::unsupported)},
        {"/none", CaptureCardWebError(CaptureCardWebError::unsupported)},
        {"/short", CaptureCardWebError(CaptureCardWebError::unreadable)},
    };
    for (const auto &f : failures) {
        const Outcome outcome = readNow(base(server, f.path));
        ASSERT_TRUE(outcome.error) << f.path << " other=" << outcome.otherError
                                   << " article=" << (outcome.article ? outcome.article->markdown.toStdString() : "-");
        EXPECT_EQ(*outcome.error, f.expected)
            << f.path << ": " << outcome.error->message().toStdString() << " " << outcome.error->status();
    }
    const Outcome plain = readNow(base(server, "/plain"));
    ASSERT_TRUE(plain.article);
    EXPECT_EQ(plain.article->title, QStringLiteral("127.0.0.1")); // titled with the host
    EXPECT_TRUE(plain.article->markdown.startsWith(QStringLiteral("forty characters")));
    EXPECT_TRUE(readNow(base(server, "/xhtml")).article);
}

TEST_F(WebReaderTest, BodyCapAndTimeOut) {
    LoopbackHTTPServer server([](const HTTPRequestRecord &request, HTTPConnection &c) {
        const QByteArray target = request.target;
        if (target == "/exact")
            return c.reply(200, QByteArray(Reader::kMaxBodyBytes, 'a'), {{"Content-Type", "text/plain"}});
        if (target == "/over")
            return c.reply(200, QByteArray(Reader::kMaxBodyBytes + 1, 'a'), {{"Content-Type", "text/plain"}}, false);
        if (target == "/declared") {
            c.write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 4000001\r\n\r\n");
            return c.hang();
        }
        if (target == "/slow") {
            c.write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5000\r\n\r\n<html><body>");
            return c.hang();
        }
        if (target == "/silent") return c.hang();
    });
    const Outcome exact = readNow(base(server, "/exact"));
    ASSERT_TRUE(exact.article);
    EXPECT_EQ(exact.article->markdown.size(), Reader::kMaxBodyBytes);
    for (const char *path : {"/over", "/declared"}) {
        const Outcome outcome = readNow(base(server, path));
        ASSERT_TRUE(outcome.error) << path;
        EXPECT_EQ(outcome.error->kind(), CaptureCardWebError::tooLarge) << path;
    }
    Reader::Options quick = fixtureOptions();
    quick.requestTimeout = std::chrono::milliseconds(400);
    for (const char *path : {"/slow", "/silent"}) {
        const Outcome outcome = readNow(base(server, path), quick);
        ASSERT_TRUE(outcome.error) << path;
        EXPECT_EQ(outcome.error->kind(), CaptureCardWebError::timeout) << path;
    }
}

TEST_F(WebReaderTest, CharsetsAndVerdicts) {
    const QByteArray signIn = "<html><head><title>Sign in</title></head><body><form action='/login'>"
                              "<p>Please sign in to continue reading this article about the harbour.</p>"
                              "<input type='text' name='user'><input type='password' name='pass'>"
                              "<button>Sign in</button></form></body></html>";
    LoopbackHTTPServer server([&](const HTTPRequestRecord &request, HTTPConnection &c) {
        const QByteArray target = request.target;
        QByteArray latin = kArticle;
        latin.replace("harbour", "caf\xe9");
        if (target == "/latin1") return c.reply(200, latin, {{"Content-Type", "text/html; charset=\"ISO-8859-1\""}});
        if (target == "/gbk") {
            QByteArray page = kArticle;
            page.replace("harbour", "\xc4\xe3\xba\xc3"); // "你好" in GBK
            return c.reply(200, page, {{"Content-Type", "text/html; charset=gbk"}});
        }
        if (target == "/unknown") return c.reply(200, kArticle, {{"Content-Type", "text/html; charset=x-no-such"}});
        if (target == "/bad-utf8") return c.reply(200, latin, {{"Content-Type", "text/html; charset=utf-8"}});
        if (target == "/nul") {
            QByteArray page = kArticle;
            page.replace("harbour", QByteArray("har\0bour", 8));
            return c.reply(200, page, {{"Content-Type", "text/html"}});
        }
        if (target == "/signin") return c.reply(200, signIn, {{"Content-Type", "text/html"}});
    });
    const Outcome latin = readNow(base(server, "/latin1"));
    ASSERT_TRUE(latin.article);
    EXPECT_TRUE(latin.article->markdown.contains(QStringLiteral("caf\u00e9")));
    const Outcome gbk = readNow(base(server, "/gbk"));
    ASSERT_TRUE(gbk.article);
    EXPECT_TRUE(gbk.article->markdown.contains(QStringLiteral("\u4f60\u597d")));
    // The direct fetch cannot decode these; the browser, which decodes as
    // browsers do, renders them instead.
    for (const char *path : {"/unknown", "/bad-utf8", "/nul"}) {
        const Outcome outcome = readNow(base(server, path));
        EXPECT_EQ(outcome.phases,
                  (QList<Reader::Phase>{Reader::Phase::reading, Reader::Phase::rendering, Reader::Phase::extracting}))
            << path;
        ASSERT_TRUE(outcome.article) << path;
        EXPECT_EQ(outcome.article->title, QStringLiteral("Tide tables")) << path;
    }
    const Outcome signInOutcome = readNow(base(server, "/signin"));
    ASSERT_TRUE(signInOutcome.error);
    EXPECT_EQ(signInOutcome.error->kind(), CaptureCardWebError::authentication);
    EXPECT_EQ(signInOutcome.phases, QList<Reader::Phase>{Reader::Phase::reading}); // not handed to the browser
}

TEST_F(WebReaderTest, LoopbackOnlyInFixtureMode) {
    LoopbackHTTPServer server([](const HTTPRequestRecord &, HTTPConnection &c) {
        c.reply(200, kArticle, {{"Content-Type", "text/html"}});
    });
    CaptureCardWebFixture::enableForTests(false);
    const Outcome outcome = readNow(base(server, "/article"));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->kind(), CaptureCardWebError::privateAddress);
    EXPECT_TRUE(outcome.phases.isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
    // The check itself, outside the fixture mode.
    using K = CaptureCardWebError::Kind;
    const std::optional<K> accepted, invalid = CaptureCardWebError::invalidURL,
                                     local = CaptureCardWebError::privateAddress;
    const struct {
        QString text;
        std::optional<K> refusal;
    } addresses[] = {
        {QStringLiteral("  https://news.sample.test/a\n"), accepted},
        {QStringLiteral("HTTPS://News.Sample.Test/A"), accepted},
        {QStringLiteral("https://news.sample.test/a b"), invalid},
        {QStringLiteral("https://news.sample.test/a\tb"), invalid},
        {QStringLiteral("ftp://news.sample.test/a"), invalid},
        {QStringLiteral("news.sample.test/a"), invalid},
        {QStringLiteral("https:///a"), invalid},
        {QStringLiteral("https://user@news.sample.test/"), invalid},
        {QStringLiteral("https://user:pw@news.sample.test/"), invalid},
        // Private and local hosts are said to be so.
        {QStringLiteral("http://192.168.1.1/"), local},
        {QStringLiteral("http://[::1]:8080/"), local},
        {QStringLiteral("http://0x7f.1/"), local},
        {QStringLiteral("http://2130706433/"), local},
        {QStringLiteral("https://router.lan/"), local},
        {QStringLiteral("https://news.sample.test/") + QString(8192 - 25, u'a'), accepted},
        {QStringLiteral("https://news.sample.test/") + QString(8192 - 24, u'a'), invalid},
    };
    for (const auto &a : addresses) {
        std::optional<K> refusal;
        try {
            Reader::validatedURL(a.text);
        } catch (const CaptureCardWebError &error) {
            refusal = error.kind();
        }
        EXPECT_EQ(refusal, a.refusal) << a.text.left(60).toStdString();
    }
}

} // namespace

namespace {

// A gzip member of stored deflate blocks: what a server that compresses
// sends, without needing a compressor here.
QByteArray gzipped(const QByteArray &data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    qsizetype offset = 0;
    do {
        const qsizetype size = std::min<qsizetype>(65535, data.size() - offset);
        const bool last = offset + size >= data.size();
        out.append(char(last ? 1 : 0));
        out.append(char(size & 0xFF)).append(char(size >> 8));
        out.append(char(~size & 0xFF)).append(char((~size >> 8) & 0xFF));
        out.append(data.mid(offset, size));
        offset += size;
    } while (offset < data.size());
    for (const quint32 word : {crc, quint32(data.size())})
        for (int k = 0; k < 4; ++k) out.append(char((word >> (8 * k)) & 0xFF));
    return out;
}

QByteArray chunked(const QByteArray &data, qsizetype piece) {
    QByteArray out;
    for (qsizetype i = 0; i < data.size(); i += piece) {
        const QByteArray part = data.mid(i, piece);
        out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// A page laid out as sites write them: indented markup with line feeds and
// blank lines between the blocks.
const QByteArray kIndentedPage = R"(<!DOCTYPE html>
<html lang="en">
  <head>
    <meta charset="utf-8">
    <title>Harbour news</title>
  </head>
  <body>
    <article>
      <h1>Harbour news</h1>

      <p>The harbour publishes its tide tables every spring.</p>

      <p>The fishing fleet plans the whole season around them.</p>
      <p>
        This year the tables came out <em>early</em>, and
        <a href="/tables">the full list</a> is online.
      </p>


      <p>Boats leave at first light.</p>
      <p>They return with the evening tide.</p>
    </article>
  </body>
</html>
)";

} // namespace

TEST_F(WebReaderTest, PagesAsSitesServeThemReadAsTheirParagraphs) {
    LoopbackHTTPServer server([](const HTTPRequestRecord &request, HTTPConnection &c) {
        const QByteArray &target = request.target;
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n";
        if (target == "/plain") return c.reply(200, kIndentedPage, {{"Content-Type", "text/html; charset=utf-8"}});
        if (target == "/gzip") {
            const QByteArray body = gzipped(kIndentedPage);
            c.write(head + "Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                    body);
            return;
        }
        if (target == "/chunked") {
            c.write(head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(kIndentedPage, 37));
            return;
        }
        if (target == "/gzip-chunked") {
            c.write(head + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
                    chunked(gzipped(kIndentedPage), 101));
            return;
        }
        if (target == "/gzip-over") {
            // Small on the wire, over the limit once unpacked.
            const QByteArray body =
                gzipped("<html><body><p>" + QByteArray(Reader::kMaxBodyBytes + 10, 'a') + "</p></body></html>");
            c.write(head + "Content-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(body, 65536));
            return;
        }
    });
    const QStringList expected{
        "# Harbour news",
        "The harbour publishes its tide tables every spring.",
        "The fishing fleet plans the whole season around them.",
        "This year the tables came out *early*, and [the full list](http://127.0.0.1:" +
            QString::number(server.port()) + "/tables) is online.",
        "Boats leave at first light.",
        "They return with the evening tide.",
    };
    for (const char *path : {"/plain", "/gzip", "/chunked", "/gzip-chunked"}) {
        SCOPED_TRACE(path);
        const Outcome outcome = readNow(base(server, path));
        ASSERT_TRUE(outcome.article) << (outcome.error ? outcome.error->message().toStdString() : "other error");
        EXPECT_EQ(outcome.article->title, QStringLiteral("Harbour news"));
        // One gap between paragraphs, none holding white space of its own.
        EXPECT_EQ(outcome.article->markdown.split(QStringLiteral("\n\n")), expected)
            << outcome.article->markdown.toStdString();
    }
    const Outcome over = readNow(base(server, "/gzip-over"));
    ASSERT_TRUE(over.error);
    EXPECT_EQ(over.error->kind(), CaptureCardWebError::tooLarge);
}
