#include "share/share_http_request.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <string>

namespace tessaron {
namespace {

using Outcome = ShareHTTPRequest::Outcome;

Outcome parse(const std::string &bytes, ShareHTTPRequest *out = nullptr) {
    ShareHTTPRequest request;
    const Outcome outcome = ShareHTTPRequest::parse(bytes, request);
    if (out) *out = request;
    return outcome;
}

std::string get(const std::string &path, const std::string &headers = {}) {
    return "GET " + path + " HTTP/1.1\r\n" + headers + "\r\n";
}

TEST(ShareHTTPRequest, AcceptsTheSmallestRequestAndTrimsHeaderValues) {
    ShareHTTPRequest request;
    ASSERT_EQ(parse("GET / HTTP/1.1\r\n\r\n", &request), Outcome::complete);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/");
    EXPECT_TRUE(request.headers.empty());
    EXPECT_TRUE(request.body.empty());

    ASSERT_EQ(parse(get("/s/x", "Host:   10.0.0.2:8000  \r\nAccept-Language: de\r\n"), &request), Outcome::complete);
    EXPECT_EQ(request.headers.at("host"), "10.0.0.2:8000");
    EXPECT_EQ(request.headers.at("accept-language"), "de");
    // Unicode space separators are trimmed too; a non-ASCII value stays.
    ASSERT_EQ(parse(get("/", "X-Name: \u3000caf\u00e9\u00a0\r\n"), &request), Outcome::complete);
    EXPECT_EQ(request.headers.at("x-name"), "caf\u00e9");
}

TEST(ShareHTTPRequest, RefusesWhatLiesOutsideTheSubset) {
    const std::string cases[] = {
        "get / HTTP/1.1\r\n\r\n",
        "PUT / HTTP/1.1\r\n\r\n",
        "GET / HTTP/2\r\n\r\n",
        "GET  / HTTP/1.1\r\n\r\n",
        " GET / HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1 \r\n\r\n",
        "GET /a b HTTP/1.1\r\n\r\n",
        get("/?q=1"),
        get("/a%20b"),
        get("/../etc"),
        get("/a..b"),
        get("a"),
        get("/" + std::string(512, 'a')),
        get("/", "Host : x\r\n"),
        get("/", "X_Y: 1\r\n"),
        get("/", "X.Y: 1\r\n"),
        get("/", "\tHost: x\r\n"),
        get("/", " Host: x\r\n"),
        get("/", "Host x\r\n"),
        get("/", ": x\r\n"),
        get("/", "Host: a\r\nhost: b\r\n"),
        get("/", "X-A: one\ttwo\r\n"),
        get("/", "X-A: one\ntwo\r\n"),
        get("/", "X-A: one\x7ftwo\r\n"),
        get("/", "Transfer-Encoding: identity\r\n"),
        get("/", "Expect: 100-continue\r\n"),
        get("/", "Content-Length: 5\r\n") + "hello",
        "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\nhello",
        "POST / HTTP/1.1\r\nContent-Length: 5 5\r\n\r\nhello",
        "POST / HTTP/1.1\r\nContent-Length: 129\r\n\r\n" + std::string(129, 'a'),
        "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
        "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n",
        get("/\xc3\x28"),
        get("/", "X-A: \xed\xa0\x80\r\n"),
        get("/", "X-A: \xc0\xaf\r\n"),
    };
    for (const std::string &bytes : cases) EXPECT_EQ(parse(bytes), Outcome::invalid) << bytes;
}

TEST(ShareHTTPRequest, LimitsOfHeadTargetAndBuffer) {
    // A target of 512 characters passes; 512 user-perceived characters of
    // several bytes each pass as well.
    EXPECT_EQ(parse(get("/" + std::string(511, 'a'))), Outcome::complete);
    std::string accented = "/";
    for (int i = 0; i < 511; ++i) accented += "e\xcc\x81"; // e + combining acute
    EXPECT_EQ(parse(get(accented)), Outcome::complete);
    EXPECT_EQ(parse(get(accented + "e")), Outcome::invalid);

    // Heads of exactly 8,192 bytes pass, one more is refused.
    auto headOf = [](std::size_t size) {
        std::string head = "GET / HTTP/1.1\r\nX-Pad: ";
        head += std::string(size - head.size(), 'a');
        return head;
    };
    EXPECT_EQ(parse(headOf(8192) + "\r\n\r\n"), Outcome::complete);
    EXPECT_EQ(parse(headOf(8193) + "\r\n\r\n"), Outcome::invalid);
    // Without its terminator a head waits until the buffer reaches 8,192 bytes.
    EXPECT_EQ(parse("GET / HTTP/1.1\r\n"), Outcome::incomplete);
    EXPECT_EQ(parse(headOf(8191)), Outcome::incomplete);
    EXPECT_EQ(parse(headOf(8192)), Outcome::invalid);
    // A buffer above 9,000 bytes is refused even when it starts with a request.
    EXPECT_EQ(parse(get("/") + std::string(9001 - get("/").size(), 'x')), Outcome::invalid);
}

TEST(ShareHTTPRequest, BodiesOnlyForPostAndExactlyAsDeclared) {
    const std::string head = "POST /s/t/auth HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: 11   \r\n\r\n";
    ShareHTTPRequest request;
    EXPECT_EQ(parse(head + "code="), Outcome::incomplete);
    ASSERT_EQ(parse(head + "code=004217", &request), Outcome::complete);
    EXPECT_EQ(request.body, "code=004217");
    EXPECT_EQ(parse(head + "code=004217x"), Outcome::invalid);
    // Pipelined requests: the first without a body is taken, the rest left
    // unread; after a body nothing may follow.
    ASSERT_EQ(parse(get("/a") + get("/b"), &request), Outcome::complete);
    EXPECT_EQ(request.path, "/a");
    ASSERT_EQ(parse("HEAD /c HTTP/1.1\r\n\r\nGET /d HT", &request), Outcome::complete);
    EXPECT_EQ(request.method, "HEAD");
    EXPECT_EQ(parse(head + "code=004217" + get("/")), Outcome::invalid);
    EXPECT_EQ(parse("POST / HTTP/1.1\r\n\r\n" + get("/")), Outcome::invalid);
    EXPECT_EQ(parse(get("/", "Content-Length: 0\r\n")), Outcome::complete);
    EXPECT_EQ(parse("POST / HTTP/1.0\r\nContent-Length: 128\r\n\r\n" + std::string(128, 'a')), Outcome::complete);
}

// Inputs the fuzzer kept must still parse without harm.
TEST(ShareHTTPRequest, ReplaysTheFuzzCorpus) {
    const QDir corpus(QStringLiteral(TESSARON_SOURCE_DIR "/share/fuzz/corpus/request"));
    const QStringList files = corpus.entryList(QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString &name : files) {
        QFile file(corpus.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ShareHTTPRequest request;
        const Outcome outcome = ShareHTTPRequest::parse(std::string_view(bytes.constData(), bytes.size()), request);
        if (outcome == Outcome::complete) {
            EXPECT_TRUE(request.path.starts_with('/')) << name.toStdString();
            EXPECT_LE(request.body.size(), ShareHTTPRequest::maxBody);
        }
    }
}

} // namespace
} // namespace tessaron
