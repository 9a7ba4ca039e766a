#include "ai/ai_errors.h"
#include "ai/ai_provider_kind.h"
#include "ai/tests/loopback_http_server.h"
#include "chat/answer/chat_image_source.h"
#include "chat/transport/chat_reply_phase.h"
#include "chat/transport/chat_request.h"
#include "chat/transport/chat_stream.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/count_text.h"
#include "localization/l10n.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QImage>
#include <QLocale>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <thread>

using namespace tessaron;
using tessaron::testing::HTTPConnection;
using tessaron::testing::HTTPRequestRecord;
using tessaron::testing::LoopbackHTTPServer;

namespace {

// Streams off the GUI thread while this (GUI) thread runs the text callbacks.
struct StreamRun {
    QString answer;
    std::exception_ptr failure;
    QStringList updates;
    bool updatesOnGuiThread = true;
};

StreamRun runStream(const std::function<QString(const ChatTextCallback &)> &work) {
    StreamRun run;
    std::atomic<bool> done{false};
    ChatTextCallback onText = [&](const QString &text) {
        run.updatesOnGuiThread = run.updatesOnGuiThread && QThread::currentThread() == qApp->thread();
        run.updates.append(text);
    };
    std::thread worker([&] {
        try {
            run.answer = work(onText);
        } catch (...) {
            run.failure = std::current_exception();
        }
        done.store(true);
    });
    while (!done.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    QCoreApplication::processEvents();
    return run;
}

QString failureText(const StreamRun &run) {
    if (!run.failure) return QStringLiteral("no failure");
    try {
        std::rethrow_exception(run.failure);
    } catch (const AIHTTPFailure &e) {
        return QStringLiteral("http %1").arg(e.status());
    } catch (const AIStreamError &e) {
        return L10n::describe(e);
    } catch (const AIResponseError &e) {
        return QStringLiteral("incomplete:") + e.partialText();
    } catch (const AIError &e) {
        return e.text().isEmpty() ? QStringLiteral("aierror %1").arg(e.kind()) : e.text();
    } catch (const AICancelledError &) {
        return QStringLiteral("cancelled");
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
}

ChatRequest questionFor(AIClientSnapshot client) {
    ChatTurn turn;
    turn.question = QStringLiteral("Why is the sky blue?");
    return ChatRequest::make(client, {turn}, false);
}

AIClientSnapshot remote(AIProviderKind provider, const LoopbackHTTPServer &server) {
    AIClientSnapshot client;
    client.provider = provider;
    client.remote = RemoteAIConfiguration{provider, QString::fromLatin1(server.baseURL()), "m-1", "sk-test"};
    client.model = "m-1";
    return client;
}

void sse(HTTPConnection &c, const QList<QByteArray> &events, bool hangAfter = false) {
    c.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
    for (const QByteArray &e : events) {
        c.write(e);
        QThread::msleep(5); // apart, as a live stream comes, so the reader takes the events in several reads
    }
    if (hangAfter) c.hang();
}

QByteArray openAIDelta(const QByteArray &text, const QByteArray &finish = "null") {
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"},\"finish_reason\":" + finish + "}]}\n\n";
}

} // namespace

TEST(ChatStreamTest, EveryFamilyStreamsItsWireFormat) {
    struct Case {
        AIProviderKind provider;
        QList<QByteArray> events;
        QString expected;
    };
    const QList<Case> cases{
        {AIProviderKind::openai,
         {": keep-alive\n\n", openAIDelta("Rayleigh "),
          "data:{\"choices\":[{\"delta\":{\"content\":\"scattering\"}}]}\r\n\r\n", openAIDelta(".", "\"stop\"")},
         "Rayleigh scattering."},
        {AIProviderKind::anthropic,
         {"event: message_start\ndata: {\"type\":\"message_start\"}\n\n",
          "data: {\"type\":\"content_block_start\",\"content_block\":{\"type\":\"text\",\"text\":\"Short \"}}\n\n",
          "data: {\"type\":\"content_block_delta\",\n",
          "data: \"delta\":{\"type\":\"text_delta\",\"text\":\"waves\"}}\n\n",
          "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"}}\n\n",
          "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"},
         "Short waves"},
        {AIProviderKind::gemini,
         {"data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"hidden\",\"thought\":true},{\"text\":\"Blue "
          "\"}]}}]}\n\n",
          "data: "
          "{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"light\",\"thought\":false}]},\"finishReason\":"
          "\"STOP\"}]}\n\n"},
         "Blue light"},
    };
    for (const Case &c : cases) {
        LoopbackHTTPServer server([&](const HTTPRequestRecord &, HTTPConnection &conn) { sse(conn, c.events); });
        const ChatRequest request = questionFor(remote(c.provider, server));
        const StreamRun run =
            runStream([&](const ChatTextCallback &onText) { return streamReply(request, onText, {}); });
        EXPECT_EQ(run.answer, c.expected) << failureText(run).toStdString();
        ASSERT_FALSE(run.updates.isEmpty());
        EXPECT_EQ(run.updates.last(), c.expected);
        for (qsizetype i = 1; i < run.updates.size(); ++i) EXPECT_TRUE(run.updates[i].startsWith(run.updates[i - 1]));
        EXPECT_TRUE(run.updatesOnGuiThread);

        const HTTPRequestRecord sent = server.requests().value(0);
        EXPECT_EQ(sent.headers.value("accept"), "text/event-stream");
        const QJsonObject body = QJsonDocument::fromJson(sent.body).object();
        if (c.provider == AIProviderKind::gemini) {
            EXPECT_TRUE(sent.target.endsWith("/models/m-1:streamGenerateContent?alt=sse")) << sent.target.toStdString();
            EXPECT_FALSE(body.contains("stream"));
            EXPECT_EQ(body["contents"].toArray().size(), 1);
        } else {
            EXPECT_TRUE(body["stream"].toBool());
        }
        if (c.provider == AIProviderKind::anthropic) {
            EXPECT_EQ(body["max_tokens"].toInt(), 4096);
        }
        if (c.provider == AIProviderKind::openai) {
            EXPECT_EQ(body["messages"].toArray()[0].toObject()["role"].toString(), "system");
        }
    }
}

TEST(ChatStreamTest, OllamaSpeaksNewlineDelimitedJSON) {
    LoopbackHTTPServer server([](const HTTPRequestRecord &, HTTPConnection &c) {
        c.write("HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nConnection: close\r\n\r\n");
        c.write("{\"message\":{\"role\":\"assistant\",\"content\":\"Hel\"},\"done\":false}\n");
        c.write("\n{\"message\":{\"content\":\"lo\"},\"done\":false}\n");
        c.write("{\"message\":{\"content\":\"\"},\"done\":true,\"done_reason\":\"stop\"}\n");
    });
    AIClientSnapshot client;
    client.provider = AIProviderKind::ollama;
    client.model = "qwen3:8b";
    const ChatRequest request = questionFor(client);
    ChatStreamingRequest prepared = streamingRequest(request);
    EXPECT_EQ(prepared.request.url.toString(), "http://127.0.0.1:11434/api/chat");
    EXPECT_TRUE(prepared.request.header("Accept").isEmpty());
    const QJsonObject body = QJsonDocument::fromJson(prepared.request.body).object();
    EXPECT_EQ(body.keys(), (QStringList{"messages", "model", "stream"}));
    prepared.request.url.setPort(server.port());
    const StreamRun run =
        runStream([&](const ChatTextCallback &onText) { return streamPrepared(request, prepared, onText, {}); });
    EXPECT_EQ(run.answer, "Hello") << failureText(run).toStdString();
}

TEST(ChatStreamTest, FailuresKeepThePartialTextAndCancellationStopsUpdates) {
    struct Case {
        std::function<void(HTTPConnection &)> reply;
        QString failure;
        QString lastUpdate;
    };
    const QList<Case> cases{
        {[](HTTPConnection &c) { c.reply(429, "slow down"); }, "http 429", ""},
        {[](HTTPConnection &c) {
             c.reply(302, "", {{"Location", "https://elsewhere.example/"}});
         },
         L10n::ai(AIUIKey::chat_httpError, {"302"}), ""},
        {[](HTTPConnection &c) {
             sse(c, {openAIDelta("cut "), openAIDelta("off", "\"length\"")});
         },
         L10n::ai(AIUIKey::chat_incompleteLimit), "cut off"},
        // Cut before the model finished: what arrived is kept and said to be cut.
        {[](HTTPConnection &c) { sse(c, {openAIDelta("no end")}); }, "incomplete:no end", "no end"},
        {[](HTTPConnection &c) {
             sse(c, {openAIDelta("half "), "data: {\"choices\":[{\"delta\":{\"cont"});
         },
         "incomplete:half ", "half "},
        {[](HTTPConnection &c) {
             sse(c, {openAIDelta("x"), "data: {\"error\":{\"message\":\"boom\"}}\n\n"});
         },
         L10n::ai(AIUIKey::chat_modelInterrupted) + " " + L10n::ai(AIUIKey::error_providerSaid, {"boom"}), "x"},
        {[](HTTPConnection &c) { sse(c, {"data: [DONE]\n\n"}); }, "aierror 3", ""},
        {[](HTTPConnection &c) { sse(c, {"data: " + QByteArray(1'000'001, 'a') + "\n\n"}); }, "incomplete:", ""},
    };
    for (const Case &c : cases) {
        LoopbackHTTPServer server([&](const HTTPRequestRecord &, HTTPConnection &conn) { c.reply(conn); });
        const ChatRequest request = questionFor(remote(AIProviderKind::openai, server));
        const StreamRun run =
            runStream([&](const ChatTextCallback &onText) { return streamReply(request, onText, {}); });
        EXPECT_EQ(failureText(run), c.failure);
        EXPECT_EQ(run.updates.value(run.updates.size() - 1), c.lastUpdate) << c.failure.toStdString();
    }

    // A plain JSON reply to a streamed request is decoded whole.
    LoopbackHTTPServer json([](const HTTPRequestRecord &, HTTPConnection &c) {
        tessaron::testing::replyJSON(c, R"({"choices":[{"message":{"content":"whole"},"finish_reason":"stop"}]})");
    });
    const ChatRequest plain = questionFor(remote(AIProviderKind::openai, json));
    EXPECT_EQ(runStream([&](const ChatTextCallback &t) { return streamReply(plain, t, {}); }).answer, "whole");

    // Cancelled mid-stream: the error is cancellation and no update follows it.
    std::atomic<bool> cancel{false};
    LoopbackHTTPServer slow(
        [](const HTTPRequestRecord &, HTTPConnection &c) { sse(c, {openAIDelta("first ")}, true); });
    const ChatRequest request = questionFor(remote(AIProviderKind::openai, slow));
    int updatesAtCancel = -1;
    StreamRun run = runStream([&](const ChatTextCallback &onText) {
        return streamReply(
            request,
            [&](const QString &text) {
                onText(text);
                cancel.store(true);
            },
            [&] { return cancel.load(); });
    });
    updatesAtCancel = int(run.updates.size());
    EXPECT_EQ(failureText(run), "cancelled");
    EXPECT_EQ(updatesAtCancel, 1);
}

TEST(ChatStreamTest, ProviderRefusalsSayWhatHappenedAndWhatHelps) {
    using Cause = AIHTTPFailure::Cause;
    struct Case {
        const char *name;
        AIProviderKind provider;
        int status;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        Cause cause;
        QString message;
        std::optional<int> retryAfter;
        QString says = {}; // the sentence the refusal starts with, where it is one of its own
    };
    const QByteArray json = "application/json";
    const std::vector<Case> cases{
        {"OpenAI, a wrong key",
         AIProviderKind::openai,
         401,
         R"({"error":{"message":"Incorrect API key provided: sk-abc***xyz.","type":"invalid_request_error","code":"invalid_api_key"}})",
         {{"Content-Type", json}},
         Cause::keyRefused,
         "Incorrect API key provided: sk-abc***xyz.",
         std::nullopt},
        {"OpenAI, a rate limit with its wait",
         AIProviderKind::openai,
         429,
         R"({"error":{"message":"Rate limit reached for requests","type":"requests","code":"rate_limit_exceeded"}})",
         {{"Content-Type", json}, {"Retry-After", "7"}},
         Cause::rateLimited,
         "Rate limit reached for requests",
         7},
        {"OpenAI, no quota left",
         AIProviderKind::openai,
         429,
         R"({"error":{"message":"You exceeded your current quota.","type":"insufficient_quota","code":"insufficient_quota"}})",
         {{"Content-Type", json}},
         Cause::quotaExhausted,
         "You exceeded your current quota.",
         std::nullopt},
        {"DeepSeek, a request over the context",
         AIProviderKind::deepseek,
         400,
         R"({"error":{"message":"This model's maximum context length is 65536 tokens.","type":"invalid_request_error","code":"context_length_exceeded"}})",
         {{"Content-Type", json}},
         Cause::requestTooLong,
         "This model's maximum context length is 65536 tokens.",
         std::nullopt},
        {"Anthropic, a wrong key",
         AIProviderKind::anthropic,
         401,
         R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
         {{"Content-Type", json}},
         Cause::keyRefused,
         "invalid x-api-key",
         std::nullopt},
        {"Anthropic, overloaded",
         AIProviderKind::anthropic,
         529,
         R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
         {{"Content-Type", json}},
         Cause::serviceFailed,
         "Overloaded",
         std::nullopt},
        {"Anthropic, a prompt too long",
         AIProviderKind::anthropic,
         400,
         R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long: 250000 tokens > 200000 maximum"}})",
         {{"Content-Type", json}},
         Cause::requestTooLong,
         "prompt is too long: 250000 tokens > 200000 maximum",
         std::nullopt},
        {"Gemini, a key not valid (status 400, in an array)",
         AIProviderKind::gemini,
         400,
         R"([{"error":{"code":400,"message":"API key not valid. Please pass a valid API key.","status":"INVALID_ARGUMENT"}}])",
         {{"Content-Type", json}},
         Cause::keyRefused,
         "API key not valid. Please pass a valid API key.",
         std::nullopt},
        {"Gemini, exhausted with its retry delay",
         AIProviderKind::gemini,
         429,
         R"({"error":{"code":429,"message":"Resource has been exhausted.","status":"RESOURCE_EXHAUSTED","details":[{"@type":"type.googleapis.com/google.rpc.RetryInfo","retryDelay":"11.2s"}]}})",
         {{"Content-Type", json}},
         Cause::rateLimited,
         "Resource has been exhausted.",
         12},
        {"Ollama, a model not pulled",
         AIProviderKind::ollama,
         404,
         R"({"error":"model \"m-1\" not found, try pulling it first"})",
         {{"Content-Type", json}},
         Cause::modelMissing,
         "model \"m-1\" not found, try pulling it first",
         std::nullopt,
         L10n::ai(AIUIKey::error_modelMissingAt, {AIProvider::serviceName(AIProviderKind::ollama), "m-1"})},
        {"Ollama, a model that wants a sign-in",
         AIProviderKind::ollama,
         401,
         R"({"error":"unauthorized"})",
         {{"Content-Type", json}},
         Cause::keyRefused,
         "unauthorized",
         std::nullopt,
         L10n::ai(AIUIKey::error_signInRefused, {AIProvider::serviceName(AIProviderKind::ollama)})},
        {"OpenAI, a model it does not have",
         AIProviderKind::openai,
         404,
         R"({"error":{"message":"The model `m-1` does not exist or you do not have access to it.","type":"invalid_request_error","param":null,"code":"model_not_found"}})",
         {{"Content-Type", json}},
         Cause::modelMissing,
         "The model `m-1` does not exist or you do not have access to it.",
         std::nullopt,
         L10n::ai(AIUIKey::error_modelMissingAt, {AIProvider::serviceName(AIProviderKind::openai), "m-1"})},
        {"OpenAI, a model the project may not use",
         AIProviderKind::openai,
         403,
         R"({"error":{"message":"Project `proj_abc` does not have access to model `m-1`","type":"invalid_request_error","param":null,"code":"model_not_found"}})",
         {{"Content-Type", json}},
         Cause::modelNotPermitted,
         "Project `proj_abc` does not have access to model `m-1`",
         std::nullopt,
         L10n::ai(AIUIKey::error_modelNotPermittedAt, {AIProvider::serviceName(AIProviderKind::openai), "m-1"})},
        {"Anthropic, a model it does not have",
         AIProviderKind::anthropic,
         404,
         R"({"type":"error","error":{"type":"not_found_error","message":"model: m-1"}})",
         {{"Content-Type", json}},
         Cause::modelMissing,
         "model: m-1",
         std::nullopt,
         L10n::ai(AIUIKey::error_modelMissingAt, {AIProvider::serviceName(AIProviderKind::anthropic), "m-1"})},
        {"Gemini, a model it does not have",
         AIProviderKind::gemini,
         404,
         R"({"error":{"code":404,"message":"models/m-1 is not found for API version v1beta, or is not supported for generateContent. Call ListModels to see the list of available models and their supported methods.","status":"NOT_FOUND"}})",
         {{"Content-Type", json}},
         Cause::modelMissing,
         "models/m-1 is not found for API version v1beta, or is not supported for generateContent. Call ListModels "
         "to see the list of available models and their supported methods.",
         std::nullopt,
         L10n::ai(AIUIKey::error_modelMissingAt, {AIProvider::serviceName(AIProviderKind::gemini), "m-1"})},
        {"DeepSeek, a model it does not have (status 400)",
         AIProviderKind::deepseek,
         400,
         R"({"error":{"message":"Model Not Exist","type":"invalid_request_error","param":null,"code":"invalid_request_error"}})",
         {{"Content-Type", json}},
         Cause::modelMissing,
         "Model Not Exist",
         std::nullopt},
        {"Moonshot, a model it does not have",
         AIProviderKind::moonshot,
         404,
         R"({"error":{"message":"Not found the model m-1 or Permission denied","type":"resource_not_found_error"}})",
         {{"Content-Type", json}},
         Cause::modelMissing,
         "Not found the model m-1 or Permission denied",
         std::nullopt},
        {"Zhipu, a model it does not have",
         AIProviderKind::zhipu,
         400,
         R"({"error":{"code":"1211","message":"模型不存在，请检查模型代码。"}})",
         {{"Content-Type", json}},
         Cause::modelMissing,
         QStringLiteral("模型不存在，请检查模型代码。"),
         std::nullopt},
        {"a proxy's JSON cut short",
         AIProviderKind::openai,
         502,
         R"({"error":{"message":"upstream conn)",
         {{"Content-Type", json}},
         Cause::serviceFailed,
         "",
         std::nullopt,
         L10n::ai(AIUIKey::error_serviceFailed)},
        {"a proxy's plain text",
         AIProviderKind::openai,
         503,
         "upstream connect error",
         {{"Content-Type", "text/plain"}},
         Cause::serviceFailed,
         "upstream connect error",
         std::nullopt},
        {"a proxy's page",
         AIProviderKind::openai,
         502,
         "<html><body><h1>502 Bad Gateway</h1></body></html>",
         {{"Content-Type", "text/html"}},
         Cause::serviceFailed,
         "",
         std::nullopt},
        {"a key echoed back is not shown",
         AIProviderKind::openai,
         401,
         R"({"error":{"message":"Key sk-proj-0123456789abcdefghijklmnopqrstuv is not valid","code":"invalid_api_key"}})",
         {{"Content-Type", json}},
         Cause::keyRefused,
         QStringLiteral("Key sk-\u2026 is not valid"),
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHTTPServer server(
            [&](const HTTPRequestRecord &, HTTPConnection &conn) { conn.reply(c.status, c.body, c.headers); });
        AIClientSnapshot client;
        if (c.provider == AIProviderKind::ollama) {
            client.provider = c.provider;
            client.model = "m-1";
            client.ollamaPort = server.port();
        } else {
            client = remote(c.provider, server);
        }
        const ChatRequest request = questionFor(client);
        const StreamRun run =
            runStream([&](const ChatTextCallback &onText) { return streamReply(request, onText, {}); });
        ASSERT_TRUE(run.failure);
        try {
            std::rethrow_exception(run.failure);
        } catch (const AIHTTPFailure &e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(int(e.cause()), int(c.cause));
            EXPECT_EQ(e.providerMessage(), c.message);
            EXPECT_EQ(e.retryAfterSeconds(), c.retryAfter);
            const QString said = L10n::describe(e);
            // A sentence with the provider's words, not a status code.
            EXPECT_FALSE(said.contains(QString::number(c.status)) && !c.message.contains(QString::number(c.status)))
                << said.toStdString();
            if (!c.message.isEmpty()) {
                EXPECT_TRUE(said.contains(c.message)) << said.toStdString();
            }
            if (c.cause == Cause::keyRefused) {
                EXPECT_TRUE(said.contains(AIProvider::serviceName(c.provider))) << said.toStdString();
            }
            if (!c.says.isEmpty()) {
                EXPECT_TRUE(said.startsWith(c.says)) << said.toStdString();
            }
            // The model named, where the model is the fault; a keyless
            // service never told of a key; no JSON quoted.
            if (c.cause == Cause::modelMissing || c.cause == Cause::modelNotPermitted) {
                EXPECT_TRUE(said.contains(QStringLiteral("“m-1”"))) << said.toStdString();
                EXPECT_FALSE(e.retryable());
            }
            if (c.provider == AIProviderKind::ollama) {
                EXPECT_FALSE(said.contains("key", Qt::CaseInsensitive)) << said.toStdString();
            }
            EXPECT_FALSE(said.contains('{')) << said.toStdString();
            if (c.retryAfter) {
                EXPECT_TRUE(said.contains(QString::number(*c.retryAfter))) << said.toStdString();
            }
        } catch (const std::exception &e) {
            ADD_FAILURE() << "not a refusal: " << e.what();
        }
    }
}

TEST(ChatStreamTest, LineFramingTable) {
    struct Case {
        QByteArray bytes;
        QString text;
    };
    const QList<Case> cases{
        {"data:{\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n", "a"},
        {"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\n", "a"},
        {"data: {\"choices\":[{\"delta\":\ndata: {\"content\":\"split\"}}]}\n\n", "split"},
        {"event: x\nid: 3\nretry: 10\n\n", ""},
        {"data:  {\"choices\":[{\"delta\":{\"content\":\"two spaces\"}}]}\n\n", "two spaces"},
    };
    for (const Case &c : cases) {
        ChatStreamState state;
        ChatStream::feed(state, c.bytes.constData(), c.bytes.size(), {});
        EXPECT_EQ(state.text, c.text) << c.bytes.toStdString();
    }
    // A line of 999,999 bytes is accepted; one of 1,000,000 followed by its line feed is not.
    for (const auto &[length, fails] : {std::pair{999'999, false}, std::pair{1'000'000, true}}) {
        ChatStreamState state;
        const QByteArray line = ":" + QByteArray(length - 1, 'c') + "\n";
        bool threw = false;
        try {
            ChatStream::feed(state, line.constData(), line.size(), {});
        } catch (const AIResponseError &) {
            threw = true;
        }
        EXPECT_EQ(threw, fails) << length;
    }
    ChatStreamState blank;
    blank.finished = true;
    blank.text = " \n ";
    EXPECT_THROW(ChatStream::finishStream(blank), AIError);
}

namespace {

// One wire format's events, as its provider sends them.
struct Wire {
    AIProviderKind provider;
    std::function<QByteArray(const QByteArray &)> text; // an event carrying answer text
    QByteArray end;                                     // the event that ends the answer
    QList<QByteArray> malformed;                        // events no reader can use
};

QList<Wire> everyWire() {
    const QList<QByteArray> sseMalformed{"data: {\"choices\":[{\"delta\":\n\n", "data: not json at all\n\n",
                                         "data: [1,2]\n\n", "data: \"a string\"\n\n", "data: \xff\xfe{}\n\n"};
    return {
        {AIProviderKind::openai, [](const QByteArray &t) { return openAIDelta(t); }, openAIDelta("", "\"stop\""),
         sseMalformed},
        {AIProviderKind::anthropic,
         [](const QByteArray &t) {
             return "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":{\"type\":"
                    "\"text_delta\",\"text\":\"" +
                    t + "\"}}\n\n";
         },
         "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n", sseMalformed},
        {AIProviderKind::gemini,
         [](const QByteArray &t) {
             return "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"" + t + "\"}]}}]}\n\n";
         },
         "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"\"}]},\"finishReason\":\"STOP\"}]}\n\n",
         sseMalformed},
        {AIProviderKind::ollama,
         [](const QByteArray &t) {
             return "{\"message\":{\"role\":\"assistant\",\"content\":\"" + t + "\"},\"done\":false}\n";
         },
         "{\"message\":{\"content\":\"\"},\"done\":true,\"done_reason\":\"stop\"}\n",
         {"{\"message\":{\"content\":\n", "not json at all\n", "[1,2]\n", "\"a string\"\n", "\xff\xfe{}\n"}},
    };
}

// The wire format a provider speaks: OpenAI's unless it has one of its own.
Wire wireOf(AIProviderKind provider) {
    const QList<Wire> wires = everyWire();
    for (const Wire &w : wires)
        if (w.provider == provider) return w;
    return wires.first();
}

AIClientSnapshot clientFor(AIProviderKind provider, const LoopbackHTTPServer &server) {
    if (provider != AIProviderKind::ollama) return remote(provider, server);
    AIClientSnapshot client;
    client.provider = provider;
    client.model = "m-1";
    client.ollamaPort = server.port();
    return client;
}

// A 200 reply carrying `events` in the provider's framing.
void stream(AIProviderKind provider, HTTPConnection &c, const QList<QByteArray> &events) {
    if (provider != AIProviderKind::ollama) return sse(c, events);
    c.write("HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nConnection: close\r\n\r\n");
    for (const QByteArray &e : events) {
        c.write(e);
        QThread::msleep(5);
    }
}

} // namespace

TEST(ChatStreamTest, AMalformedEventIsSkippedAndTheAnswerGoesOn) {
    for (const Wire &wire : everyWire()) {
        SCOPED_TRACE(rawValue(wire.provider).toStdString());
        for (const QByteArray &bad : wire.malformed) {
            SCOPED_TRACE(bad.toStdString());
            LoopbackHTTPServer server([&](const HTTPRequestRecord &, HTTPConnection &c) {
                stream(wire.provider, c, {wire.text("before "), bad, wire.text("and after"), wire.end});
            });
            const ChatRequest request = questionFor(clientFor(wire.provider, server));
            const StreamRun run =
                runStream([&](const ChatTextCallback &onText) { return streamReply(request, onText, {}); });
            EXPECT_EQ(run.answer, "before and after") << failureText(run).toStdString();
        }
    }
}

TEST(ChatStreamTest, AnErrorInsideAStreamCarriesTheProvidersWords) {
    using Cause = AIHTTPFailure::Cause;
    const auto said = [](AIUIKey lead, const QString &words) {
        return L10n::ai(lead) + " " + L10n::ai(AIUIKey::error_providerSaid, {words});
    };
    struct Case {
        AIProviderKind provider;
        QByteArray event;
        Cause cause;
        QString sentence;
    };
    const std::vector<Case> cases{
        {AIProviderKind::anthropic,
         "event: error\ndata: "
         "{\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\",\"message\":\"Overloaded\"}}\n\n",
         Cause::serviceFailed, said(AIUIKey::error_serviceFailed, "Overloaded")},
        {AIProviderKind::anthropic,
         "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"api_error\",\"message\":\"Internal server "
         "error\"}}\n\n",
         Cause::serviceFailed, said(AIUIKey::error_serviceFailed, "Internal server error")},
        {AIProviderKind::openai,
         "data: {\"error\":{\"message\":\"The server had an error while processing your request.\",\"type\":"
         "\"server_error\"}}\n\n",
         Cause::serviceFailed,
         said(AIUIKey::error_serviceFailed, "The server had an error while processing your request.")},
        {AIProviderKind::deepseek,
         "data: {\"error\":{\"message\":\"Rate limit reached\",\"code\":\"rate_limit_exceeded\"}}\n\n",
         Cause::rateLimited, said(AIUIKey::error_rateLimited, "Rate limit reached")},
        {AIProviderKind::qwen, "data: {\"error\":{\"message\":\"Output data may contain inappropriate content.\"}}\n\n",
         Cause::requestRefused, said(AIUIKey::chat_modelInterrupted, "Output data may contain inappropriate content.")},
        {AIProviderKind::gemini,
         "data: {\"error\":{\"code\":503,\"message\":\"The model is overloaded. Please try again later.\",\"status\":"
         "\"UNAVAILABLE\"}}\n\n",
         Cause::serviceFailed, said(AIUIKey::error_serviceFailed, "The model is overloaded. Please try again later.")},
        {AIProviderKind::ollama, "{\"error\":\"an error was encountered while running the model: unexpected EOF\"}\n",
         Cause::requestRefused,
         said(AIUIKey::chat_modelInterrupted, "an error was encountered while running the model: unexpected EOF")},
        // An error event with no words is still said as one.
        {AIProviderKind::openai, "data: {\"error\":null}\n\n", Cause::requestRefused,
         L10n::ai(AIUIKey::chat_modelInterrupted)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event.toStdString());
        const Wire wire = wireOf(c.provider);
        LoopbackHTTPServer server([&](const HTTPRequestRecord &, HTTPConnection &conn) {
            stream(c.provider, conn, {wire.text("kept "), c.event, wire.text("never shown"), wire.end});
        });
        const ChatRequest request = questionFor(clientFor(c.provider, server));
        const StreamRun run =
            runStream([&](const ChatTextCallback &onText) { return streamReply(request, onText, {}); });
        ASSERT_TRUE(run.failure);
        try {
            std::rethrow_exception(run.failure);
        } catch (const AIStreamError &e) {
            EXPECT_EQ(int(e.cause()), int(c.cause));
            EXPECT_EQ(L10n::describe(e), c.sentence);
        } catch (const std::exception &e) {
            ADD_FAILURE() << "not an error event: " << e.what();
        }
        // What arrived before the error stays shown.
        EXPECT_EQ(run.updates.value(run.updates.size() - 1), "kept ");
    }
}

TEST(ChatStreamTest, RetryAfterIsReadInBothFormsInEveryWireFormat) {
    // A wait of 20 s from now, in each form a server may send it.
    const QDateTime then = QDateTime::currentDateTimeUtc().addSecs(20);
    const QLocale c = QLocale::c();
    const QList<QByteArray> headers{
        "20",
        c.toString(then, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1(),
        c.toString(then, QStringLiteral("dddd, dd-MMM-yy HH:mm:ss 'GMT'")).toLatin1(),
        (c.toString(then, QStringLiteral("ddd MMM ")) + QString::number(then.date().day()).rightJustified(2, ' ') +
         c.toString(then, QStringLiteral(" HH:mm:ss yyyy")))
            .toLatin1(),
    };
    for (const Wire &wire : everyWire()) {
        for (const QByteArray &header : headers) {
            SCOPED_TRACE(rawValue(wire.provider).toStdString() + ": " + header.toStdString());
            LoopbackHTTPServer server([&](const HTTPRequestRecord &, HTTPConnection &conn) {
                conn.reply(429, R"({"error":{"message":"slow down","code":"rate_limit_exceeded"}})",
                           {{"Content-Type", "application/json"}, {"Retry-After", header}});
            });
            const ChatRequest request = questionFor(clientFor(wire.provider, server));
            const StreamRun run =
                runStream([&](const ChatTextCallback &onText) { return streamReply(request, onText, {}); });
            ASSERT_TRUE(run.failure);
            try {
                std::rethrow_exception(run.failure);
            } catch (const AIHTTPFailure &e) {
                EXPECT_EQ(e.cause(), AIHTTPFailure::Cause::rateLimited);
                ASSERT_TRUE(e.retryAfterSeconds());
                EXPECT_GE(*e.retryAfterSeconds(), 1);
                EXPECT_LE(*e.retryAfterSeconds(), 20);
                const QString wait = L10n::count(AIUIKey::error_rateLimitedWait, *e.retryAfterSeconds());
                EXPECT_TRUE(L10n::describe(e).startsWith(wait)) << L10n::describe(e).toStdString();
            } catch (const std::exception &e) {
                ADD_FAILURE() << "not a refusal: " << e.what();
            }
        }
    }
}

TEST(ChatStreamTest, ARefusalWhoseBodyNeverEndsIsSaidOnceItsStatusIsIn) {
    // The request would wait an hour for the body; the refusal is said from
    // what arrived, in the provider's words where they came whole.
    for (const Wire &wire : everyWire()) {
        SCOPED_TRACE(rawValue(wire.provider).toStdString());
        LoopbackHTTPServer server([&](const HTTPRequestRecord &, HTTPConnection &c) {
            c.write(
                "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: 5000\r\n\r\n");
            c.write(R"({"error":{"message":"The service is busy","type":"server_error","detail)");
            c.hang();
        });
        const ChatRequest request = questionFor(clientFor(wire.provider, server));
        ChatStreamingRequest prepared = streamingRequest(request);
        prepared.request.timeoutSeconds = 3600;
        const StreamRun run =
            runStream([&](const ChatTextCallback &onText) { return streamPrepared(request, prepared, onText, {}); });
        ASSERT_TRUE(run.failure);
        try {
            std::rethrow_exception(run.failure);
        } catch (const AIHTTPFailure &e) {
            EXPECT_EQ(e.status(), 503);
            EXPECT_EQ(L10n::describe(e), L10n::ai(AIUIKey::error_serviceFailed) + " " +
                                             L10n::ai(AIUIKey::error_providerSaid, {"The service is busy"}));
        } catch (const std::exception &e) {
            ADD_FAILURE() << "not a refusal: " << e.what();
        }
        EXPECT_TRUE(run.updates.isEmpty());
    }
}

TEST(ChatReplyPhaseTest, AgentEventLinesBecomePhasesReportedOnce) {
    auto search = [](const char *type, const char *id) {
        return QByteArray("{\"type\":\"") + type + "\",\"item\":{\"type\":\"web_search\",\"id\":\"" + id + "\"}}\n";
    };
    struct Case {
        QList<QByteArray> chunks;
        QList<ChatReplyPhase> reported;
    };
    using P = ChatReplyPhase;
    const QList<Case> cases{
        {{"{\"type\":\"turn.started\"}\n{\"type\":\"turn.started\"}\n"}, {P::replying}},
        {{"{\"type\":\"turn.", "started\"}", "\n"}, {P::replying}}, // split across chunks
        {{search("item.started", "A"), search("item.started", "B"), search("item.completed", "A")}, {P::searchingWeb}},
        {{search("item.started", "A"), search("item.completed", "A"), search("item.updated", "A")},
         {P::searchingWeb, P::organizingSearchResults, P::searchingWeb}},
        {{search("item.completed", "never")}, {P::organizingSearchResults}},
        {{"{\"type\":\"item.started\",\"item\":{\"type\":\"command\",\"id\":\"c\"}}\n", "progress text\n", "\n", "[]\n",
          "{}\n"},
         {}},
        {{"{\"type\":\"turn.started\"}\r\n"}, {P::replying}},
        {{"{\"type\":\"turn.started\"}"}, {}}, // no line feed: never parsed
    };
    for (const Case &c : cases) {
        ChatCLIEventState state;
        QList<ChatReplyPhase> seen;
        for (const QByteArray &chunk : c.chunks)
            ChatReplyPhases::parseCLIEvents(
                chunk, [&](ChatReplyPhase p) { seen << p; }, state);
        EXPECT_EQ(seen, c.reported) << c.chunks.join("|").toStdString();
    }
}

TEST(ChatReplyPhaseTest, ALocalAgentsEventsReachTheRequestWhileItRuns) {
    QTemporaryDir dir;
    const QString agent = dir.filePath("codex");
    QFile script(agent);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // Prints a web search's events, then the answer the way codex does.
    script.write(
        "#!/bin/sh\ncat > /dev/null\n"
        "printf '{\"type\":\"turn.started\"}\\n'\n"
        "printf '{\"type\":\"item.started\",\"item\":{\"type\":\"web_search\",\"id\":\"w\"}}\\n'\n"
        "printf '{\"type\":\"item.completed\",\"item\":{\"type\":\"web_search\",\"id\":\"w\"}}\\n'\n"
        "printf '{\"type\":\"item.completed\",\"item\":{\"type\":\"agent_message\",\"text\":\"found\"}}\\n'\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    AIClientSnapshot client;
    client.provider = AIProviderKind::localCLI;
    client.cli = LocalCLIConfiguration{};
    client.cli->tool = LocalCLITool::codex;
    client.cli->path = agent;
    ChatTurn turn;
    turn.question = "search";
    ChatRequest request = ChatRequest::make(client, {turn}, false);
    QList<ChatReplyPhase> phases;
    request.onProgress = [&](ChatReplyPhase p) { phases << p; };
    try {
        request.complete({});
    } catch (const std::exception &) {
        // The answer's format is the agent parser's business; the phases are what is checked here.
    }
    EXPECT_EQ(phases, (QList<ChatReplyPhase>{ChatReplyPhase::replying, ChatReplyPhase::searchingWeb,
                                             ChatReplyPhase::organizingSearchResults}));
}

TEST(ChatStreamTest, ImagesForAModelNotKnownToReadThemAskForTheUsersConsent) {
    LoopbackHTTPServer server(
        [](const HTTPRequestRecord &, HTTPConnection &c) { sse(c, {openAIDelta("hi", "\"stop\"")}); });
    ChatTurn turn;
    turn.question = QStringLiteral("What is in the picture?");
    ChatContext picture;
    picture.title = QStringLiteral("Pasted Image");
    ChatImageAttachment image;
    image.mimeType = QStringLiteral("image/png");
    image.data = QByteArray("png");
    image.width = image.height = 1;
    picture.image = image;
    turn.context = {picture};
    const AIClientSnapshot client = remote(AIProviderKind::openai, server);
    try {
        ChatRequest::make(client, {turn}, false);
        ADD_FAILURE() << "the images went out without consent";
    } catch (const std::exception &e) {
        // Not "the service is unavailable": it is up, and the sentence names the switch.
        EXPECT_EQ(L10n::describe(e), L10n::ai(AIUIKey::chat_imagesNotApproved));
        EXPECT_TRUE(L10n::describe(e).contains(L10n::ai(AIUIKey::chatImage_tryVision)));
    }
    EXPECT_TRUE(server.requests().isEmpty());
}
