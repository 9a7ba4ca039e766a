#include "ai/ai_client.h"
#include "ai/ai_key_store.h"
#include "ai/vision_question.h"
#include "core/json_coding.h"
#include "core/on_demand_libraries.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/generated/feedback_ui_key.h"
#include "localization/failure_sentence.h"
#include "localization/l10n.h"
#include "loopback_http_server.h"
#include "platform/user_defaults.h"
#include "tests/support/wait.h"
#include "tests/support/damaged_library.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace tessaron;
using tessaron::testing::HTTPConnection;
using tessaron::testing::HTTPRequestRecord;
using tessaron::testing::LoopbackHTTPServer;

namespace {

QJsonObject json(const QByteArray &bytes) {
    return QJsonDocument::fromJson(bytes).object();
}

template <typename E, typename F> E expectThrows(F &&f) {
    try {
        f();
    } catch (const E &e) {
        return e;
    } catch (const std::exception &e) {
        ADD_FAILURE() << "unexpected error " << e.what();
        throw;
    }
    ADD_FAILURE() << "nothing thrown";
    throw std::runtime_error("nothing thrown");
}

AIHTTPRequest get(const LoopbackHTTPServer &server, const QByteArray &path, double timeout = 20) {
    AIHTTPRequest r;
    r.url = QUrl(QString::fromLatin1(server.baseURL(path)));
    r.timeoutSeconds = timeout;
    return r;
}

} // namespace

TEST(AIEndpointTest, ValidationTable) {
    const std::vector<std::pair<QString, bool>> cases{
        {" https://api.example.com/v1 \n", true},
        {"https://user:pw@api.example.com/v1", false},
        {"https://api.example.com/v1?x=1", false},
        {"https://api.example.com/v1#top", false},
        {"http://localhost:8080/v1", true},
        {"http://127.0.0.1/v1", true},
        {"http://[::1]:11434/api", true},
        {"http://192.168.1.10/v1", false},
        {"http://api.example.com/v1", false},
        {"HTTPS://api.example.com/v1", false},
        {"ftp://api.example.com", false},
        {"https:///v1", false},
        {"api.example.com/v1", false},
        {"", false},
    };
    for (const auto &[base, ok] : cases) {
        bool accepted = true;
        try {
            const QUrl url = validateAIEndpoint(base);
            EXPECT_EQ(url.toString(), base.trimmed());
        } catch (const AIError &e) {
            EXPECT_EQ(e.kind(), AIError::invalidEndpoint);
            accepted = false;
        }
        EXPECT_EQ(accepted, ok) << base.toStdString();
    }
}

TEST(AIFetchTest, StatusSizeRedirectTimeoutAndCancel) {
    const QByteArray limitBody(kAIReplyLimit, 'a');
    std::atomic<int> slowSent{0};
    std::atomic<bool> slowGivenUp{false};
    LoopbackHTTPServer server([&](const HTTPRequestRecord &r, HTTPConnection &c) {
        if (r.target == "/ok")
            c.reply(200, "{\"fine\":true}");
        else if (r.target == "/exact")
            c.reply(200, limitBody, {}, false);
        else if (r.target == "/over")
            c.reply(200, limitBody + "b", {}, false);
        else if (r.target == "/announced")
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 2000001\r\n\r\n"), c.hang();
        else if (r.target == "/redirect")
            c.reply(301, "moved", {{"Location", "/ok"}});
        else if (r.target == "/unauthorized")
            c.reply(401, "{\"error\":\"no\"}");
        else if (r.target == "/hang")
            c.hang();
        else if (r.target == "/trickle") {
            // A slow local model: a byte every 0.15 s, 1.2 s in all. The pace
            // is the point: each byte comes within the timeout, the whole does not.
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n");
            for (int i = 0; i < 8 && c.write("t"); ++i) QThread::msleep(150);
        } else if (r.target == "/falls-silent") {
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\nttt");
            c.hang();
        } else if (r.target == "/slow") {
            // A body begun and held back until the reader has given up on it.
            c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
            for (int i = 0; i < 6 && c.write(QByteArray(10, 'x')); ++i) ++slowSent;
            tessaron::testing::waitUntil([&] { return slowGivenUp.load(); }, std::chrono::seconds(30));
        }
    });
    ASSERT_TRUE(server.listening());

    EXPECT_EQ(fetchAIResponse(get(server, "/ok")), "{\"fine\":true}");
    EXPECT_EQ(fetchAIResponse(get(server, "/exact")).size(), kAIReplyLimit);
    EXPECT_EQ(expectThrows<AIError>([&] { fetchAIResponse(get(server, "/over")); }).kind(), AIError::badResponse);
    EXPECT_EQ(expectThrows<AIError>([&] { fetchAIResponse(get(server, "/announced")); }).kind(), AIError::badResponse);

    const AIError redirect = expectThrows<AIError>([&] { fetchAIResponse(get(server, "/redirect")); });
    EXPECT_EQ(redirect.kind(), AIError::modelUnavailable);
    EXPECT_EQ(redirect.text(), L10n::ai(AIUIKey::error_http, {"301"}));
    EXPECT_EQ(expectThrows<AIHTTPFailure>([&] { fetchAIResponse(get(server, "/unauthorized")); }).status(), 401);
    // The redirect target was never asked for.
    int okRequests = 0;
    for (const auto &r : server.requests()) okRequests += r.target == "/ok";
    EXPECT_EQ(okRequests, 1);

    const AINetworkError timedOut = expectThrows<AINetworkError>([&] { fetchAIResponse(get(server, "/hang", 0.3)); });
    EXPECT_EQ(timedOut.domain(), "network");
    // Said as a sentence of the catalogue, without an internal code.
    EXPECT_EQ(L10n::describe(timedOut), L10n::feedback(FeedbackUIKey::system_timeout));

    // A reply that keeps arriving outlasts the timeout; a silence does not.
    EXPECT_EQ(fetchAIResponse(get(server, "/trickle", 0.5)), "tttttttt");
    expectThrows<AINetworkError>([&] { fetchAIResponse(get(server, "/falls-silent", 0.5)); });
    std::string streamed;
    streamAIHTTP(
        get(server, "/trickle"), [](const AIHTTPStreamHead &) { return true; },
        [&](const QByteArray &chunk) {
            streamed += chunk.toStdString();
            return true;
        },
        {}, 0.5, 0.5);
    EXPECT_EQ(streamed, "tttttttt");

    // Cancelled while the body arrives: the read stops well before its end.
    const AIError *none = nullptr;
    (void)none;
    expectThrows<AICancelledError>([&] { fetchAIResponse(get(server, "/slow"), [&] { return slowSent.load() > 5; }); });
    slowGivenUp = true;
    expectThrows<AICancelledError>([&] { fetchAIResponse(get(server, "/ok"), [] { return true; }); });
}

// Qt Network loads with the first exchange. Where the loader finds it
// damaged, every exchange fails with the sentence that names it, and the
// program goes on.
TEST(AIFetchTest, ADamagedNetworkLibraryIsNamedInEveryExchange) {
    const QByteArray damaged = qgetenv("TESSARON_TEST_DAMAGED_LIBRARY");
    if (!damaged.isEmpty()) {
        AIHTTPRequest request;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:9/v1/models"));
        request.method = "GET";
        request.timeoutSeconds = 5;
        const std::function<void()> exchanges[] = {
            [&] { fetchAIResponse(request, {}); },
            [&] { exchangeAIHTTP(request, {}); },
            [&] {
                streamAIHTTP(
                    request, [](const AIHTTPStreamHead &) { return true; }, [](const QByteArray &) { return true; }, {},
                    5, 5);
            },
        };
        for (const auto &exchange : exchanges) {
            try {
                exchange();
                ADD_FAILURE() << "the exchange went through without its library";
            } catch (const OnDemandLibraryUnavailable &e) {
                EXPECT_EQ(e.failure().library, damaged.toStdString());
                const QString sentence = L10n::libraryFailure(e.failure());
                EXPECT_NE(sentence.indexOf(QString::fromLatin1(damaged)), -1) << sentence.toStdString();
                EXPECT_NE(L10n::describe(QString(), e).indexOf(QString::fromLatin1(damaged)), -1);
            }
        }
        EXPECT_TRUE(OnDemand::network().has_value());
        return;
    }
    if (tessaron::testing::alreadyLoaded("libQt6Network.so.6"))
        GTEST_SKIP() << "this build links Qt Network into the test program";
    EXPECT_TRUE(tessaron::testing::passesWithGarbledLibrary(QStringLiteral("libQt6Network.so.6")));
}

TEST(AIRequestFamilyTest, RequestsAreBuiltByteForByte) {
    struct Case {
        AIProviderKind provider;
        std::optional<int> limit;
        QByteArray path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
    };
    const std::vector<Case> cases{
        {AIProviderKind::openai,
         std::nullopt,
         "/v1/chat/completions",
         {{"authorization", "Bearer k-1"}},
         R"({"messages":[{"content":"sys","role":"system"},{"content":"hi","role":"user"}],"model":"m-1"})"},
        {AIProviderKind::openai,
         10,
         "/v1/chat/completions",
         {},
         R"({"max_completion_tokens":1024,"messages":[{"content":"sys","role":"system"},{"content":"hi","role":"user"}],"model":"m-1"})"},
        {AIProviderKind::deepseek,
         20000,
         "/v1/chat/completions",
         {},
         R"({"max_tokens":16384,"messages":[{"content":"sys","role":"system"},{"content":"hi","role":"user"}],"model":"m-1"})"},
        {AIProviderKind::anthropic,
         std::nullopt,
         "/v1/messages",
         {{"x-api-key", "k-1"}, {"anthropic-version", "2023-06-01"}},
         R"({"max_tokens":2048,"messages":[{"content":"hi","role":"user"}],"model":"m-1","system":"sys"})"},
        {AIProviderKind::anthropic,
         5000,
         "/v1/messages",
         {},
         R"({"max_tokens":5000,"messages":[{"content":"hi","role":"user"}],"model":"m-1","system":"sys"})"},
        {AIProviderKind::gemini,
         std::nullopt,
         "/v1/models/m-1:generateContent",
         {{"x-goog-api-key", "k-1"}},
         R"({"contents":[{"parts":[{"text":"hi"}],"role":"user"}],"generationConfig":{"maxOutputTokens":4096},"systemInstruction":{"parts":[{"text":"sys"}]}})"},
        {AIProviderKind::gemini,
         1024,
         "/v1/models/m-1:generateContent",
         {},
         R"({"contents":[{"parts":[{"text":"hi"}],"role":"user"}],"generationConfig":{"maxOutputTokens":1024},"systemInstruction":{"parts":[{"text":"sys"}]}})"},
    };
    LoopbackHTTPServer server([](const HTTPRequestRecord &, HTTPConnection &c) { c.reply(200, "{}"); });
    for (const Case &test : cases) {
        const RemoteAIConfiguration remote{test.provider, QString::fromLatin1(server.baseURL("/v1/")), "m-1", "k-1"};
        const AIHTTPRequest request = remote.makeRequest("sys", "hi", test.limit, 30);
        fetchAIResponse(request);
        const HTTPRequestRecord seen = server.requests().last();
        EXPECT_EQ(seen.method, "POST");
        EXPECT_EQ(seen.target, test.path);
        EXPECT_EQ(seen.headers.value("content-type"), "application/json");
        EXPECT_FALSE(seen.headers.contains("cookie"));
        for (const auto &[name, value] : test.headers) EXPECT_EQ(seen.headers.value(name), value) << name.data();
        EXPECT_EQ(seen.body, test.body) << rawValue(test.provider).toStdString();
    }

    const std::vector<std::pair<RemoteAIConfiguration, AIError::Case>> refused{
        {{AIProviderKind::openai, "https://api.example.com/v1", "m", ""}, AIError::notConfigured},
        {{AIProviderKind::openai, "https://api.example.com/v1", " \n", "k"}, AIError::notConfigured},
        {{AIProviderKind::gemini, "https://api.example.com/v1", "models/gemini-2.5-pro", "k"}, AIError::notConfigured},
        {{AIProviderKind::openai, "http://api.example.com/v1", "m", "k"}, AIError::invalidEndpoint},
    };
    for (const auto &[remote, kind] : refused)
        EXPECT_EQ(expectThrows<AIError>([&] { remote.makeRequest("s", "u", std::nullopt, 10); }).kind(), kind);
    // A key of spaces is a key.
    EXPECT_NO_THROW(RemoteAIConfiguration({AIProviderKind::openai, "https://a.example/v1", "m", " "})
                        .makeRequest("", "u", std::nullopt, 10));
}

TEST(AIRequestFamilyTest, RepliesAreClassified) {
    using R = AIResponseError::Reason;
    struct Case {
        AIProviderKind provider;
        QByteArray body;
        QString text;            // the answer, when one is expected
        std::optional<R> reason; // else an unusable reply
        QString partial;
        std::optional<AIError::Case> error;
    };
    const std::vector<Case> cases{
        {AIProviderKind::openai, R"({"choices":[{"message":{"content":" hello "},"finish_reason":"stop"}]})", "hello"},
        {AIProviderKind::openai,
         R"({"choices":[{"message":{"content":"x"},"finish_reason":"content_filter"}]})",
         {},
         R::refused},
        {AIProviderKind::openai,
         R"({"choices":[{"message":{"content":"x"},"finish_reason":"tool_calls"}]})",
         {},
         R::interrupted,
         "x"},
        {AIProviderKind::openai,
         R"({"choices":[{"message":{"content":"x","refusal":"no"},"finish_reason":"stop"}]})",
         {},
         R::refused},
        {AIProviderKind::openai,
         R"({"choices":[{"message":{"content":"part"},"finish_reason":"length"}]})",
         {},
         R::incomplete,
         "part"},
        {AIProviderKind::openai,
         R"({"choices":[{"message":{"content":"   "},"finish_reason":"stop"}]})",
         {},
         {},
         {},
         AIError::badResponse},
        {AIProviderKind::openai, R"({"choices":[{"message":{"content":"text"}}]})", {}, {}, {}, AIError::badResponse},
        {AIProviderKind::openai, R"({"error":{"message":"bad"}})", {}, {}, {}, AIError::badResponse},
        {AIProviderKind::openai, R"([1,2])", {}, {}, {}, AIError::badResponse},
        {AIProviderKind::anthropic,
         R"({"content":[{"type":"tool_use","text":"no"},{"type":"text","text":"yes"}],"stop_reason":"end_turn"})",
         "yes"},
        {AIProviderKind::anthropic,
         R"({"content":[{"type":"text","text":"cut"}],"stop_reason":"max_tokens"})",
         {},
         R::incomplete,
         "cut"},
        {AIProviderKind::gemini,
         R"({"candidates":[{"content":{"parts":[{"text":"a"},{"text":"b"}]},"finishReason":"STOP"}]})", "a\nb"},
        {AIProviderKind::gemini,
         R"({"candidates":[{"content":{"parts":[{"text":"thinking","thought":true}]},"finishReason":"STOP"}]})",
         {},
         {},
         {},
         AIError::badResponse},
        {AIProviderKind::gemini,
         R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"SAFETY"}]})",
         {},
         R::refused},
        {AIProviderKind::gemini,
         R"({"candidates":[{"content":{"parts":[{"text":"x"}]},"finishReason":"OTHER"}]})",
         {},
         R::interrupted,
         "x"},
    };
    for (const Case &test : cases) {
        const RemoteAIConfiguration remote{test.provider, "https://a.example/v1", "m", "k"};
        SCOPED_TRACE(test.body.toStdString());
        if (!test.text.isEmpty()) {
            EXPECT_EQ(remote.parseResponse(test.body), test.text);
        } else if (test.reason) {
            const auto e = expectThrows<AIResponseError>([&] { remote.parseResponse(test.body); });
            EXPECT_EQ(e.reason(), *test.reason);
            EXPECT_EQ(e.partialText(), test.partial);
        } else {
            EXPECT_EQ(expectThrows<AIError>([&] { remote.parseResponse(test.body); }).kind(), *test.error);
        }
    }
    // A reply that is no JSON is told as an unreadable reply, not as a damaged file with a code.
    const AIError notJSON = expectThrows<AIError>([] {
        RemoteAIConfiguration{AIProviderKind::openai, "", "", ""}.parseResponse("not json");
    });
    EXPECT_EQ(notJSON.kind(), AIError::badResponse);
    EXPECT_EQ(L10n::describe(notJSON), L10n::ai(AIUIKey::error_invalidResponse));
    EXPECT_EQ(parseOllamaResponse(R"({"message":{"content":"hi"},"done":true})"), "hi");
    for (const QByteArray &body :
         {QByteArray(R"({"message":{"content":"hi"},"done":false})"), QByteArray(R"({"message":{"content":"hi"}})")})
        EXPECT_EQ(expectThrows<AIError>([&] { parseOllamaResponse(body); }).kind(), AIError::badResponse);
}

namespace {

// A cloud provider configured in the standard defaults, its key in memory.
struct ConfiguredProvider {
    std::shared_ptr<InMemoryAIKeyStore> keys = std::make_shared<InMemoryAIKeyStore>();
    ConfiguredProvider(AIProviderKind provider, const QString &base, const QString &model, const QString &key) {
        auto &d = platform::UserDefaults::standard();
        d.setString("corvane.provider", rawValue(provider));
        d.setString(AIProvider::settingsKey(provider, "baseURL"), base);
        d.setString(AIProvider::settingsKey(provider, "model"), model);
        if (!key.isEmpty()) keys->write(key, AIProvider::keychainAccount(provider, base));
    }
    ~ConfiguredProvider() {
        auto &d = platform::UserDefaults::standard();
        for (const char *k : {"corvane.provider", "corvane.baseURL", "corvane.model", "tovik.ai.deepseek.baseURL",
                              "tovik.ai.deepseek.model", "tovik.ai.anthropic.baseURL", "tovik.ai.anthropic.model"})
            d.remove(k);
    }
};

} // namespace

TEST(AIClientDispatchTest, SnapshotCompletesThroughTheConfiguredProvider) {
    LoopbackHTTPServer server([](const HTTPRequestRecord &r, HTTPConnection &c) {
        if (r.target.endsWith("/messages"))
            tessaron::testing::replyJSON(
                c, R"({"content":[{"type":"text","text":"from claude"}],"stop_reason":"end_turn"})");
        else
            tessaron::testing::replyJSON(
                c, R"({"choices":[{"message":{"content":"from openai"},"finish_reason":"stop"}]})");
    });
    {
        ConfiguredProvider configured(AIProviderKind::anthropic, QString::fromLatin1(server.baseURL("/v1")), "claude-x",
                                      "key-a");
        const AIClientSnapshot snapshot =
            AIClientSnapshot::current(platform::UserDefaults::standard(), configured.keys);
        EXPECT_EQ(snapshot.complete("sys", "question", 100), "from claude");
        EXPECT_EQ(json(server.requests().last().body).value("max_tokens").toInt(), 1024);
        EXPECT_EQ(sendAIRequest(*configured.keys, "s", "u", std::nullopt, 30), "from claude");
        EXPECT_EQ(json(server.requests().last().body).value("max_tokens").toInt(), 2048);
    }
    {
        ConfiguredProvider configured(AIProviderKind::deepseek, QString::fromLatin1(server.baseURL("/v1")), "m", "");
        const int before = int(server.requests().size());
        EXPECT_EQ(expectThrows<AIError>([&] {
                      AIClientSnapshot::current(platform::UserDefaults::standard(), configured.keys).complete("s", "u");
                  }).kind(),
                  AIError::notConfigured);
        EXPECT_EQ(server.requests().size(), before);
    }
    InMemoryAIKeyStore none;
    EXPECT_EQ(expectThrows<AIError>([&] { sendAIRequest(none, "s", "u", std::nullopt, 5); }).kind(),
              AIError::notConfigured);
    const AIError device = expectThrows<AIError>([&] { sendAIRequest(none, "s", "u", AIProviderKind::onDevice, 5); });
    EXPECT_EQ(device.text(), L10n::ai(AIUIKey::device_requiresHardware));
}

TEST(AIClientDispatchTest, OllamaTalksToTheFixedLocalServer) {
    LoopbackHTTPServer server(
        [](const HTTPRequestRecord &, HTTPConnection &c) {
            tessaron::testing::replyJSON(c, R"({"message":{"role":"assistant","content":"local"},"done":true})");
        },
        0);
    ASSERT_TRUE(server.listening());
    auto &d = platform::UserDefaults::standard();
    d.setString("corvane.provider", "ollama");
    InMemoryAIKeyStore none;
    AIClientSnapshot snapshot = AIClientSnapshot::current(d, none);
    // The saved settings name no port: the fixed one, which the stand-in replaces.
    EXPECT_EQ(snapshot.ollamaPort, kOllamaPort);
    snapshot.ollamaPort = server.port();
    EXPECT_EQ(snapshot.complete("sys", "hi", 100), "local");
    const HTTPRequestRecord seen = server.requests().last();
    EXPECT_EQ(seen.target, "/api/chat");
    EXPECT_FALSE(seen.headers.contains("authorization"));
    EXPECT_EQ(
        seen.body,
        R"({"messages":[{"content":"sys","role":"system"},{"content":"hi","role":"user"}],"model":"qwen3:8b","stream":false})");
    d.remove("corvane.provider");
    EXPECT_EQ(makeOllamaChatRequest("m", "s", "u", 5).url.port(), kOllamaPort);
}

TEST(AIVisionTest, ImagesTravelInTheProviderFamilysFormat) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    const ContentAttachment picture = makeImageAttachment(encodePNG(image), "shot");
    // Each picture has an id of its own: the token names it in the answer.
    const ContentAttachment second = makeImageAttachment(encodePNG(image), "shot");
    EXPECT_FALSE(picture.id.isNull());
    EXPECT_NE(picture.id, second.id);
    LoopbackHTTPServer server([](const HTTPRequestRecord &, HTTPConnection &c) {
        tessaron::testing::replyJSON(c, R"({"choices":[{"message":{"content":"seen"},"finish_reason":"stop"}]})");
    });
    ConfiguredProvider configured(AIProviderKind::openai, QString::fromLatin1(server.baseURL("/v1")), "gpt-4o", "k");
    const AIClientSnapshot client = AIClientSnapshot::current(platform::UserDefaults::standard(), configured.keys);
    EXPECT_EQ(askWithAttachments(client, "sys", "what?", {picture}, false), "seen");
    const QJsonArray messages = json(server.requests().last().body).value("messages").toArray();
    ASSERT_EQ(messages.size(), 2);
    const QJsonArray parts = messages[1].toObject().value("content").toArray();
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0].toObject().value("text").toString(), "what?");
    EXPECT_EQ(parts[1].toObject().value("text").toString(), "画面：shot；配图标记：" + picture.token());
    EXPECT_EQ(parts[2].toObject().value("image_url").toObject().value("url").toString(),
              "data:image/png;base64," + QString::fromLatin1(picture.png.toBase64()));

    // A text-only model is refused before anything is sent.
    AIClientSnapshot textOnly = client;
    textOnly.model = "deepseek-chat";
    const int before = int(server.requests().size());
    EXPECT_EQ(expectThrows<AIError>([&] { askWithAttachments(textOnly, "s", "q", {picture}, true); }).text(),
              L10n::ai(AIUIKey::vision_textOnly));
    EXPECT_EQ(server.requests().size(), before);

    // A tall picture becomes slices of 1600 rows every 1480 rows.
    QImage tall(10, 4000, QImage::Format_RGB32);
    tall.fill(Qt::blue);
    const auto slices = prepareVisionAttachments({makeImageAttachment(encodePNG(tall), "long")});
    ASSERT_EQ(slices.size(), 3u);
    EXPECT_EQ(slices[2].title, "long · 从上到下第 3 段");
    EXPECT_EQ(QImage::fromData(slices[2].png).height(), 4000 - 2960);
}

TEST(AIRetryAfterTest, SecondsAndEveryFormOfHTTPDate) {
    // The moment the header is read: half past four on New Year's Day 2027,
    // half a second into its minute.
    const QDateTime now(QDate(2027, 1, 1), QTime(16, 30, 0, 500), Qt::UTC);
    struct Case {
        const char *header;
        std::optional<int> seconds;
    };
    const std::vector<Case> cases{
        // delay-seconds
        {"5", 5},
        {" 5 ", 5},
        {"0", 0},
        {"120", 120},
        {"86401", 86400},
        {"99999999999999999999999", 86400},
        {"-5", std::nullopt},
        {"1.5", std::nullopt},
        {"", std::nullopt},
        {"soon", std::nullopt},
        // IMF-fixdate, as HTTP servers send it
        {"Fri, 01 Jan 2027 16:30:08 GMT", 8},
        {"Fri, 01 Jan 2027 16:30:00 GMT", 0},
        {"Fri, 01 Jan 2027 16:29:00 GMT", 0},
        {"Fri, 01 Jan 2027 16:31:00 GMT", 60},
        {"Sat, 02 Jan 2027 16:30:00 GMT", 86400},
        {"Sun, 03 Jan 2027 16:30:00 GMT", 86400},
        {"Fri, 1 Jan 2027 16:30:08 GMT", 8},
        {"fri, 01 jan 2027 16:30:08 gmt", 8},
        {"Fri, 01 Jan 2027 16:30:08 UTC", 8},
        {"Fri, 01 Jan 2027 16:30:60 GMT", 59},
        {"Thu, 31 Dec 2026 23:59:59 GMT", 0},
        // RFC 850, with its two-digit year
        {"Friday, 01-Jan-27 16:30:08 GMT", 8},
        {"Saturday, 01-Jan-00 00:00:00 GMT", 0},
        // C's asctime, its day padded with a space
        {"Fri Jan  1 16:30:08 2027", 8},
        {"Fri Jan 1 16:30:08 2027", 8},
        // not HTTP dates
        {"Fri, 01 Jan 2027 16:30:08 +0100", std::nullopt},
        {"Fri, 32 Jan 2027 16:30:08 GMT", std::nullopt},
        {"Fri, 29 Feb 2027 16:30:08 GMT", std::nullopt},
        {"Fri, 01 Foo 2027 16:30:08 GMT", std::nullopt},
        {"Fri, 01 Jan 2027 25:30:08 GMT", std::nullopt},
        {"2027-01-01T16:30:08Z", std::nullopt},
        {"Fri, 01 Jan 2027 16:30:08", std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parseRetryAfter(c.header, now), c.seconds) << c.header;
    }
    // A two-digit year is the nearest one not more than 50 years ahead.
    const auto year = [&](const char *date) {
        const std::optional<QDateTime> parsed = parseHTTPDate(date, now);
        return parsed ? parsed->date().year() : 0;
    };
    EXPECT_EQ(year("Friday, 01-Jan-27 16:30:08 GMT"), 2027);
    EXPECT_EQ(year("Friday, 01-Jan-77 00:00:00 GMT"), 2077);
    EXPECT_EQ(year("Friday, 01-Jan-78 00:00:00 GMT"), 1978);
    EXPECT_EQ(year("Friday, 01-Jan-99 00:00:00 GMT"), 1999);
    EXPECT_EQ(parseHTTPDate("Fri, 01 Jan 2027 16:30:08 GMT", now),
              QDateTime(QDate(2027, 1, 1), QTime(16, 30, 8), Qt::UTC));
}

TEST(AIFetchTest, ARefusalsBodyHasAFewSecondsThenTheRefusalIsSaid) {
    // The status is in, the body begins and never ends. The request itself
    // would wait an hour for it: the refusal must not.
    LoopbackHTTPServer server([](const HTTPRequestRecord &r, HTTPConnection &c) {
        c.write("HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: 4000\r\n\r\n");
        if (r.target == "/words")
            c.write(R"({"error":{"message":"The engine is currently overloaded","type":"server_error","co)");
        else
            c.write(R"({"error":{"message":"The engine is curr)");
        c.hang();
    });
    ASSERT_TRUE(server.listening());
    const AIHTTPFailure words = expectThrows<AIHTTPFailure>([&] { fetchAIResponse(get(server, "/words", 3600)); });
    EXPECT_EQ(words.status(), 503);
    EXPECT_EQ(words.cause(), AIHTTPFailure::Cause::serviceFailed);
    EXPECT_EQ(words.providerMessage(), "The engine is currently overloaded");
    // Cut inside the message: no words to quote, and never the JSON itself.
    const AIHTTPFailure cut = expectThrows<AIHTTPFailure>([&] { fetchAIResponse(get(server, "/cut", 3600)); });
    EXPECT_EQ(cut.providerMessage(), "");
    EXPECT_EQ(L10n::describe(cut), L10n::ai(AIUIKey::error_serviceFailed));
}

TEST(AIClientDispatchTest, OllamaRefusalsNameTheModelAndNeverAKey) {
    struct Case {
        int status;
        QByteArray body;
        QString said;
    };
    const std::vector<Case> cases{
        {404, R"({"error":"model 'llama3.2:1b' not found, try pulling it first"})",
         L10n::ai(AIUIKey::error_modelMissingAt, {AIProvider::serviceName(AIProviderKind::ollama), "llama3.2:1b"})},
        {401, R"({"error":"unauthorized"})",
         L10n::ai(AIUIKey::error_signInRefused, {AIProvider::serviceName(AIProviderKind::ollama)})},
        {403, R"({"error":"this model requires a subscription"})",
         L10n::ai(AIUIKey::error_signInRefused, {AIProvider::serviceName(AIProviderKind::ollama)})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        LoopbackHTTPServer server([&](const HTTPRequestRecord &, HTTPConnection &conn) {
            conn.reply(c.status, c.body, {{"Content-Type", "application/json"}});
        });
        ASSERT_TRUE(server.listening());
        AIClientSnapshot snapshot;
        snapshot.provider = AIProviderKind::ollama;
        snapshot.model = "llama3.2:1b";
        snapshot.ollamaPort = server.port();
        const AIHTTPFailure failure = expectThrows<AIHTTPFailure>([&] { snapshot.complete("sys", "hi", 100); });
        const QString said = L10n::describe(failure);
        EXPECT_TRUE(said.startsWith(c.said)) << said.toStdString();
        EXPECT_FALSE(said.contains("key", Qt::CaseInsensitive)) << said.toStdString();
        EXPECT_FALSE(failure.retryable());
    }
}
