#include "analytics/analytics_transport.h"

#include "analytics/tests/ingest_server.h"

#include "core/on_demand_libraries_signals.h"

#include <QJsonDocument>
#include <QLocale>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessaron;
using tessaron::testing::IngestReply;
using tessaron::testing::IngestServer;
using tessaron::testing::waitUntil;

namespace {

const QString kToken = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
const QString kPath = QStringLiteral("/ingest/events");

AnalyticsAttempt sendOnce(AnalyticsHTTPTransport &transport, const QByteArray &body = "{\"events\":[]}") {
    QFuture<AnalyticsAttempt> future = transport.sendDetailed(body);
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }));
    return future.result();
}

QByteArray httpDate(const QDateTime &date) {
    return QLocale::c().toString(date.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
}

} // namespace

TEST(AnalyticsHTTPTransport, ValidatesEndpointAndToken) {
    struct Case {
        const char *url;
        bool allowLocal;
        bool accepted;
    };
    const Case cases[] = {
        {"https://ingest.example.com/ingest/events", false, true},
        {"http://localhost:8080/ingest/events", false, false},
        {"http://localhost:8080/ingest/events", true, true},
        {"http://127.0.0.1/ingest/events", true, true},
        {"http://ingest.example.com/ingest/events", true, false},
        {"https://ingest.example.com/ingest/events?x=1", false, false},
        {"https://ingest.example.com/ingest/events#top", false, false},
        {"https://user@ingest.example.com/ingest/events", false, false},
        {"https://user:pw@ingest.example.com/ingest/events", false, false},
        {"ingest.example.com/ingest/events", false, false},
        {"https:///ingest/events", false, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(static_cast<bool>(AnalyticsHTTPTransport::make(QUrl(QString::fromUtf8(c.url)), kToken, c.allowLocal)),
                  c.accepted)
            << c.url;
    const QUrl https(QStringLiteral("https://ingest.example.com/ingest/events"));
    EXPECT_FALSE(AnalyticsHTTPTransport::make(https, QString(31, QLatin1Char('a')), false));
    EXPECT_TRUE(AnalyticsHTTPTransport::make(https, QString(32, QLatin1Char('a')), false));
    EXPECT_FALSE(AnalyticsHTTPTransport::make(https, QString(39, QLatin1Char('a')) + QLatin1Char('\n'), false));
    EXPECT_FALSE(AnalyticsHTTPTransport::make(https, QString(39, QLatin1Char('a')) + QLatin1Char('\r'), false));
}

TEST(AnalyticsHTTPTransport, PostsJsonWithBearerAndConsentHeaders) {
    IngestServer server;
    auto transport = AnalyticsHTTPTransport::make(QUrl(server.url(kPath)), kToken, true);
    ASSERT_TRUE(transport);
    server.script(kPath, {IngestReply::with(200, {{"X-Request-ID", "0123456789abcdef0123456789ABCDEF"},
                                                  {"CF-Ray", "0123456789abcdef-FRA"},
                                                  {"Set-Cookie", "session=1; Path=/"}})});
    const AnalyticsAttempt first = sendOnce(*transport, "{\"events\":[1]}");
    EXPECT_EQ(first.delivery, AnalyticsDelivery::accepted);
    EXPECT_FALSE(first.issue);
    EXPECT_FALSE(first.retryAfter);
    ASSERT_TRUE(first.diagnostic);
    EXPECT_EQ(first.diagnostic->status, 200);
    EXPECT_EQ(first.diagnostic->requestID, QStringLiteral("0123456789abcdef0123456789ABCDEF"));
    EXPECT_EQ(first.diagnostic->cloudflareRay, QStringLiteral("0123456789abcdef-FRA"));

    ASSERT_EQ(server.requests().size(), 1);
    const auto &request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, kPath.toUtf8());
    EXPECT_EQ(request.body, "{\"events\":[1]}");
    EXPECT_EQ(request.headers.value("authorization"), "Bearer " + kToken.toUtf8());
    EXPECT_EQ(request.headers.value("x-tessaron-region-consent"), "1");
    EXPECT_EQ(request.headers.value("x-tessaron-network-consent"), "1");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    // Nothing beyond what the contract names and HTTP needs: no language, no browser name.
    EXPECT_EQ(request.headers.keys(), (QList<QByteArray>{"authorization", "content-length", "content-type", "host",
                                                         "x-tessaron-network-consent", "x-tessaron-region-consent"}));

    // The cookie of the first answer is never sent back.
    sendOnce(*transport);
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_FALSE(server.requests()[1].headers.contains("cookie"));
}

TEST(AnalyticsHTTPTransport, MapsEveryAnswerToItsVerdict) {
    IngestServer server;
    auto transport = AnalyticsHTTPTransport::make(QUrl(server.url(kPath)), kToken, true);
    ASSERT_TRUE(transport);
    using D = AnalyticsDelivery;
    using I = AnalyticsDeliveryIssue;
    const QByteArray future = httpDate(QDateTime::currentDateTimeUtc().addSecs(600));
    const QByteArray past = httpDate(QDateTime::currentDateTimeUtc().addSecs(-600));
    struct Case {
        const char *what;
        IngestReply reply;
        D delivery;
        std::optional<I> issue;
        std::optional<double> retryMin, retryMax; // absent: no retry-after
    };
    const Case cases[] = {
        {"200", IngestReply::with(200, {{"Retry-After", "30"}}), D::accepted, std::nullopt, {}, {}},
        {"202 is retried", IngestReply::with(202), D::retry, I::unexpectedResponse, {}, {}},
        {"204 is retried", IngestReply::with(204), D::retry, I::unexpectedResponse, {}, {}},
        {"400", IngestReply::with(400), D::discard, I::invalidPayload, {}, {}},
        {"401", IngestReply::with(401, {{"Retry-After", "45"}}), D::retry, I::authentication, 45, 45},
        {"403", IngestReply::with(403), D::retry, I::authentication, {}, {}},
        {"404", IngestReply::with(404), D::retry, I::unexpectedResponse, {}, {}},
        {"407 is the server's answer", IngestReply::with(407, {{"Retry-After", "30"}}), D::retry, I::unexpectedResponse,
         30, 30},
        {"409", IngestReply::with(409), D::retry, I::unexpectedResponse, {}, {}},
        {"413 ignores Retry-After",
         IngestReply::with(413, {{"Retry-After", "60"}}),
         D::discard,
         I::invalidPayload,
         {},
         {}},
        {"422", IngestReply::with(422), D::discard, I::invalidPayload, {}, {}},
        {"429 seconds", IngestReply::with(429, {{"Retry-After", "120"}}), D::retry, I::rateLimited, 120, 120},
        {"429 date", IngestReply::with(429, {{"Retry-After", future}}), D::retry, I::rateLimited, 590, 600},
        {"429 past date", IngestReply::with(429, {{"Retry-After", past}}), D::retry, I::rateLimited, 0, 0},
        {"500", IngestReply::with(500), D::retry, I::server, {}, {}},
        {"503 120", IngestReply::with(503, {{"Retry-After", "120"}}), D::retry, I::server, 120, 120},
        {"503 7200", IngestReply::with(503, {{"Retry-After", "7200"}}), D::retry, I::server, 3600, 3600},
        {"503 negative", IngestReply::with(503, {{"Retry-After", "-5"}}), D::retry, I::server, 0, 0},
        {"503 fraction", IngestReply::with(503, {{"Retry-After", "1.5"}}), D::retry, I::server, 1.5, 1.5},
        {"503 word", IngestReply::with(503, {{"Retry-After", "soon"}}), D::retry, I::server, {}, {}},
        {"503 too long", IngestReply::with(503, {{"Retry-After", QByteArray(129, '1')}}), D::retry, I::server, {}, {}},
        {"302 not followed",
         IngestReply::with(302, {{"Location", "/elsewhere"}}),
         D::retry,
         I::unexpectedResponse,
         {},
         {}},
    };
    for (const auto &c : cases) {
        server.script(kPath, {c.reply});
        const AnalyticsAttempt attempt = sendOnce(*transport);
        ASSERT_TRUE(attempt.diagnostic) << c.what;
        EXPECT_EQ(attempt.delivery, c.delivery) << c.what;
        EXPECT_EQ(attempt.issue, c.issue) << c.what;
        EXPECT_EQ(attempt.retryAfter.has_value(), c.retryMin.has_value()) << c.what;
        if (attempt.retryAfter && c.retryMin) {
            EXPECT_GE(*attempt.retryAfter, *c.retryMin) << c.what;
            EXPECT_LE(*attempt.retryAfter, *c.retryMax) << c.what;
        }
        if (c.reply.action == IngestReply::Action::respond)
            EXPECT_EQ(attempt.diagnostic->status, c.reply.status) << c.what;
        else
            EXPECT_FALSE(attempt.diagnostic->status) << c.what;
    }
    EXPECT_TRUE(server.requestsTo(QStringLiteral("/elsewhere")).isEmpty());
}

TEST(AnalyticsHTTPTransport, RetryAfterParsing) {
    const QDateTime now(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    EXPECT_EQ(parseAnalyticsRetryAfter(" 120", now), std::nullopt);
    EXPECT_EQ(parseAnalyticsRetryAfter("120 ", now), std::nullopt);
    EXPECT_EQ(parseAnalyticsRetryAfter("inf", now), std::nullopt);
    EXPECT_EQ(parseAnalyticsRetryAfter("Sun, 01 Mar 2026 08:02:00 GMT", now), 120.0);
    EXPECT_EQ(parseAnalyticsRetryAfter("Sun, 01 Mar 2026 07:00:00 GMT", now), 0.0);
    EXPECT_EQ(parseAnalyticsRetryAfter("Sun, 01 Mar 2027 08:00:00 GMT", now), 3600.0);
    EXPECT_EQ(parseAnalyticsRetryAfter("01 Mar 2026 08:02:00", now), std::nullopt);
}

TEST(AnalyticsHTTPTransport, DiagnosticKeepsOnlyWellFormedIdentifiers) {
    struct Case {
        QByteArray requestID;
        QByteArray ray;
        bool keepRequest;
        bool keepRay;
    };
    const Case cases[] = {
        {QByteArray(32, 'a'), "0123456789ABCDEF", true, true},
        {QByteArray(31, 'a'), "0123456789abcdef-FRA", false, true},
        {QByteArray(33, 'a'), "0123456789abcdef-fra", false, false},
        {QByteArray(31, 'a') + 'g', "0123456789abcde", false, false},
        {QByteArray(32, 'a') + '\n', "0123456789abcdef-FRAX", false, false},
    };
    for (const auto &c : cases) {
        auto header = [&](const QByteArray &name) -> std::optional<QByteArray> {
            if (name == "X-Request-ID") return c.requestID;
            if (name == "CF-Ray") return c.ray;
            return std::nullopt;
        };
        const auto d = HTTPRequestDiagnostic::make(200, header, 0.25, QDateTime::currentDateTimeUtc());
        EXPECT_EQ(d.requestID.has_value(), c.keepRequest) << c.requestID.constData();
        EXPECT_EQ(d.cloudflareRay.has_value(), c.keepRay) << c.ray.constData();
        EXPECT_EQ(d.durationMS, 250);
        const auto back = HTTPRequestDiagnostic::fromJson(d.toJson());
        EXPECT_EQ(back, d);
    }
    const auto none = HTTPRequestDiagnostic::make(std::nullopt, {}, std::nan(""), QDateTime::currentDateTimeUtc());
    EXPECT_EQ(none.durationMS, 0);
    EXPECT_FALSE(none.toJson().contains(QStringLiteral("status")));
}

TEST(AnalyticsHTTPTransport, DroppedConnectionIsANetworkRetry) {
    IngestServer server;
    auto transport = AnalyticsHTTPTransport::make(QUrl(server.url(kPath)), kToken, true);
    ASSERT_TRUE(transport);
    // The HTTP stack may resend once on a fresh connection; every attempt is dropped.
    server.script(kPath, QList<IngestReply>(4, IngestReply::of(IngestReply::Action::drop)));
    const AnalyticsAttempt attempt = sendOnce(*transport);
    EXPECT_EQ(attempt.delivery, AnalyticsDelivery::retry);
    EXPECT_EQ(attempt.issue, AnalyticsDeliveryIssue::network);
    ASSERT_TRUE(attempt.diagnostic);
    EXPECT_FALSE(attempt.diagnostic->status);
}

TEST(AnalyticsHTTPTransport, SlowAnswerTimesOut) {
    IngestServer server;
    auto transport = AnalyticsHTTPTransport::make(QUrl(server.url(kPath)), kToken, true, {150, 300});
    ASSERT_TRUE(transport);
    server.script(kPath, {IngestReply::of(IngestReply::Action::hang)});
    const AnalyticsAttempt attempt = sendOnce(*transport);
    EXPECT_EQ(attempt.delivery, AnalyticsDelivery::retry);
    EXPECT_EQ(attempt.issue, AnalyticsDeliveryIssue::timeout);
    ASSERT_TRUE(attempt.diagnostic);
    EXPECT_FALSE(attempt.diagnostic->status);
}

TEST(AnalyticsHTTPTransport, AnswersAreReadUpToTheHeadersOnly) {
    IngestServer server;
    auto transport = AnalyticsHTTPTransport::make(QUrl(server.url(kPath)), kToken, true);
    ASSERT_TRUE(transport);
    using D = AnalyticsDelivery;
    using I = AnalyticsDeliveryIssue;
    struct Case {
        const char *what;
        IngestReply reply;
        D delivery;
        std::optional<I> issue;
        std::optional<int> status;
    };
    const Case cases[] = {
        // A body that never ends does not hold the verdict up to the time-out.
        {"endless body",
         [] {
             IngestReply r = IngestReply::of(IngestReply::Action::stream);
             r.status = 200;
             r.headers = {{"X-Request-ID", QByteArray(32, 'a')}};
             return r;
         }(),
         D::accepted, std::nullopt, 200},
        {"interim answer first",
         IngestReply::rawBytes("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 429 Too Many\r\nRetry-After: 5\r\n\r\n"),
         D::retry, I::rateLimited, 429},
        {"a few interim answers",
         IngestReply::rawBytes(QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(3) +
                               "HTTP/1.1 429 Too Many\r\nRetry-After: 5\r\n\r\n"),
         D::retry, I::rateLimited, 429},
        // A server that keeps sending interim answers is not waited out to the time-out.
        {"endless interim answers",
         IngestReply::rawBytes(QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(5000)),
         D::retry,
         I::unexpectedResponse,
         {}},
        {"not HTTP", IngestReply::rawBytes("SSH-2.0-OpenSSH_9.2\r\n\r\n"), D::retry, I::unexpectedResponse, {}},
        {"header block beyond any sensible size",
         IngestReply::rawBytes("HTTP/1.1 200 OK\r\nX-Padding: " + QByteArray(200000, 'p') + "\r\n\r\n"),
         D::retry,
         I::unexpectedResponse,
         {}},
    };
    for (const auto &c : cases) {
        server.script(kPath, {c.reply});
        const AnalyticsAttempt attempt = sendOnce(*transport);
        EXPECT_EQ(attempt.delivery, c.delivery) << c.what;
        EXPECT_EQ(attempt.issue, c.issue) << c.what;
        ASSERT_TRUE(attempt.diagnostic) << c.what;
        EXPECT_EQ(attempt.diagnostic->status, c.status) << c.what;
    }
    EXPECT_LT(server.streamedBytes(), 64 * 1024 * 1024);
}

TEST(AnalyticsHTTPTransport, HttpsVerifiesTheServersCertificate) {
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty() || !QSslSocket::supportsSsl())
        GTEST_SKIP() << "no TLS here";
    // A certificate for localhost that only this test trusts.
    QTemporaryDir dir;
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=DNS:localhost"), QStringLiteral("-days"), QStringLiteral("1"),
                   QStringLiteral("-keyout"), dir.filePath(QStringLiteral("key.pem")), QStringLiteral("-out"),
                   dir.filePath(QStringLiteral("cert.pem"))});
    ASSERT_TRUE(openssl.waitForFinished(60000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().constData();
    QFile certFile(dir.filePath(QStringLiteral("cert.pem")));
    QFile keyFile(dir.filePath(QStringLiteral("key.pem")));
    ASSERT_TRUE(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    const QSslCertificate certificate(certFile.readAll());
    const QSslKey key(keyFile.readAll(), QSsl::Ec);
    ASSERT_FALSE(certificate.isNull());
    ASSERT_FALSE(key.isNull());

    QSslServer server;
    QSslConfiguration serverSide = QSslConfiguration::defaultConfiguration();
    serverSide.setLocalCertificate(certificate);
    serverSide.setPrivateKey(key);
    server.setSslConfiguration(serverSide);
    int answered = 0;
    connectSignalByName(&server, SIGNAL(pendingConnectionAvailable()), &server, [&] {
        while (auto *socket = static_cast<QSslSocket *>(server.nextPendingConnection())) {
            connectSignalByName(socket, SIGNAL(readyRead()), socket, [&answered, socket] {
                if (!socket->readAll().contains("\r\n\r\n")) return;
                ++answered;
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
            });
            connectSignalByName(socket, SIGNAL(disconnected()), socket, [socket] { socket->deleteLater(); });
        }
    });
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QUrl endpoint(QStringLiteral("https://localhost:%1/ingest/events").arg(server.serverPort()));
    auto transport = AnalyticsHTTPTransport::make(endpoint, kToken, false);
    ASSERT_TRUE(transport);

    // Unknown to the trust store: refused before anything is sent.
    const AnalyticsAttempt refused = sendOnce(*transport);
    EXPECT_EQ(refused.delivery, AnalyticsDelivery::retry);
    EXPECT_EQ(refused.issue, AnalyticsDeliveryIssue::network);
    EXPECT_EQ(answered, 0);

    const QSslConfiguration before = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = before;
    trusting.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
    const AnalyticsAttempt accepted = sendOnce(*transport);
    QSslConfiguration::setDefaultConfiguration(before);
    EXPECT_EQ(accepted.delivery, AnalyticsDelivery::accepted);
    EXPECT_EQ(answered, 1);
}
