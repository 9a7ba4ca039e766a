#include "ai/ai_key_store.h"
#include "ai/tests/loopback_http_server.h"
#include "tests/support/ai_client_source.h"
#include "chat/chat_model.h"
#include "chat/transport/chat_answer_draft.h"
#include "core/hashing.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/count_text.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDateTime>
#include <QLocale>
#include <QJsonDocument>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include "tests/support/test_ocr.h"

using namespace tessaron;
using tessaron::testing::HTTPConnection;
using tessaron::testing::HTTPRequestRecord;
using tessaron::testing::LoopbackHTTPServer;

namespace {

bool waitFor(const std::function<bool()> &done, int seconds = 30) {
    const QDeadlineTimer deadline(seconds * 1000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void sse(HTTPConnection &c, const QList<QByteArray> &events, bool hang = false) {
    c.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
    for (const QByteArray &e : events) c.write(e);
    if (hang) c.hang();
}

QByteArray delta(const QByteArray &text, const QByteArray &finish = "null") {
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"},\"finish_reason\":" + finish + "}]}\n\n";
}

AIClientSnapshot remote(AIProviderKind provider, const LoopbackHTTPServer &server) {
    AIClientSnapshot client;
    client.provider = provider;
    client.remote = RemoteAIConfiguration{provider, QString::fromLatin1(server.baseURL()), "m", "k"};
    client.model = "m";
    return client;
}

struct Fixture {
    QTemporaryDir dir;
    ChatStore store{dir.filePath("chat")};
    ChatModel model;
    explicit Fixture(AIClientSource ai = tessaron::testing::testAIClientSource())
        : model(store, std::move(ai), tessaron::testing::testOcr()) {
        EXPECT_TRUE(waitFor([&] { return !model.loading(); }));
    }

    const ChatTurn &lastTurn() const { return model.selectedConversation()->turns.last(); }
    void ask(const QString &question) {
        model.setDraft(question);
        model.sendTurn();
        ASSERT_TRUE(model.busy()) << model.status().toStdString();
        ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    }
};

class ReplyProbe : public ChatModel {
  public:
    using ChatModel::ChatModel;
    using ChatModel::startReply;
};

} // namespace

TEST(ChatModelTest, SendAndReplyReachEveryProviderFamilyAndAreStored) {
    struct Case {
        AIProviderKind provider;
        QList<QByteArray> events;
    };
    const QList<Case> cases{
        {AIProviderKind::openai, {delta("The "), delta("answer", "\"stop\"")}},
        {AIProviderKind::anthropic,
         {"data: {\"type\":\"content_block_delta\",\"delta\":{\"type\":\"text_delta\",\"text\":\"The answer\"}}\n\n",
          "data: {\"type\":\"message_stop\"}\n\n"}},
        {AIProviderKind::gemini,
         {"data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"The "
          "answer\"}]},\"finishReason\":\"STOP\"}]}\n\n"}},
    };
    for (const Case &c : cases) {
        LoopbackHTTPServer server([&](const HTTPRequestRecord &, HTTPConnection &conn) { sse(conn, c.events); });
        Fixture f;
        f.model.snapshotClient = [&] { return remote(c.provider, server); };
        f.ask("What is it?");
        const ChatTurn &turn = f.lastTurn();
        EXPECT_EQ(turn.state, ChatTurn::State::complete) << turn.error.toStdString();
        EXPECT_EQ(turn.answer, "The answer");
        EXPECT_EQ(turn.question, "What is it?");
        EXPECT_EQ(f.model.selectedConversation()->title, "What is it?");
        EXPECT_TRUE(f.model.draft().isEmpty());
        ASSERT_TRUE(waitFor([&] {
            return ChatStore(f.store).load().conversations.value(0).turns.value(0).state == ChatTurn::State::complete;
        }));

        // A second question carries the first exchange as history.
        f.ask("And then?");
        const QByteArray body = server.requests().last().body;
        EXPECT_TRUE(body.contains("What is it?") && body.contains("The answer")) << body.toStdString();
    }

    // Ollama's NDJSON stream, and a local agent answering in one piece.
    LoopbackHTTPServer ollama([](const HTTPRequestRecord &, HTTPConnection &c) {
        c.write("HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nConnection: close\r\n\r\n");
        c.write("{\"message\":{\"content\":\"local "
                "\"},\"done\":false}\n{\"message\":{\"content\":\"model\"},\"done\":true}\n");
    });
    Fixture f;
    f.model.snapshotClient = [] {
        AIClientSnapshot s;
        s.provider = AIProviderKind::ollama;
        s.model = "qwen3:8b";
        return s;
    };
    f.model.stream = [&](const ChatRequest &request, const ChatTextCallback &onText, const AICancelCheck &cancel) {
        ChatStreamingRequest prepared = streamingRequest(request);
        prepared.request.url.setPort(ollama.port());
        return streamPrepared(request, prepared, onText, cancel);
    };
    f.ask("hi");
    EXPECT_EQ(f.lastTurn().answer, "local model");
    EXPECT_TRUE(f.lastTurn().service.endsWith(QStringLiteral(" \u00B7 qwen3:8b")));

    QTemporaryDir agentDir;
    const QString agent = agentDir.filePath("gemini");
    QFile script(agent);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\ncat > /dev/null\nprintf '{\"response\":\"agent says hi\"}'\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Fixture a;
    a.model.snapshotClient = [&] {
        AIClientSnapshot s;
        s.provider = AIProviderKind::localCLI;
        s.cli = LocalCLIConfiguration{};
        s.cli->tool = LocalCLITool::gemini;
        s.cli->path = agent;
        s.model = "gemini";
        return s;
    };
    a.ask("hello agent");
    EXPECT_EQ(a.lastTurn().answer, "agent says hi") << a.lastTurn().error.toStdString();
}

TEST(ChatModelTest, FailuresStopsAndAVanishedConversationLeaveTheComposerUsable) {
    LoopbackHTTPServer refusing([](const HTTPRequestRecord &, HTTPConnection &c) { c.reply(429, "busy"); });
    Fixture f;
    f.model.snapshotClient = [&] { return remote(AIProviderKind::openai, refusing); };
    f.ask("one");
    EXPECT_EQ(f.lastTurn().state, ChatTurn::State::failed);
    EXPECT_FALSE(f.lastTurn().error.isEmpty());

    // Partial text of an interrupted reply stays in the answer.
    LoopbackHTTPServer cut([](const HTTPRequestRecord &, HTTPConnection &c) {
        sse(c, {delta("partial "), delta("text", "\"length\"")});
    });
    f.model.snapshotClient = [&] { return remote(AIProviderKind::openai, cut); };
    f.ask("two");
    EXPECT_EQ(f.lastTurn().state, ChatTurn::State::failed);
    EXPECT_EQ(f.lastTurn().answer, "partial text");

    // Retrying a failed turn with text keeps that text and puts the new one beside it.
    LoopbackHTTPServer good([](const HTTPRequestRecord &, HTTPConnection &c) { sse(c, {delta("fresh", "\"stop\"")}); });
    f.model.snapshotClient = [&] { return remote(AIProviderKind::openai, good); };
    f.model.retryLastTurn();
    ASSERT_TRUE(waitFor([&] { return !f.model.busy() && !f.model.savingReply(); }));
    EXPECT_EQ(f.lastTurn().state, ChatTurn::State::complete);
    EXPECT_EQ(f.lastTurn().answer, "fresh");

    // Stopped mid-stream: the turn is cancelled and later text is ignored.
    LoopbackHTTPServer slow([](const HTTPRequestRecord &, HTTPConnection &c) { sse(c, {delta("first ")}, true); });
    f.model.snapshotClient = [&] { return remote(AIProviderKind::openai, slow); };
    f.model.setDraft("three");
    f.model.sendTurn();
    ASSERT_TRUE(waitFor([&] { return f.model.busy() && f.lastTurn().answer == "first "; }));
    f.model.stopReply();
    EXPECT_FALSE(f.model.busy());
    EXPECT_EQ(f.lastTurn().state, ChatTurn::State::cancelled);
    EXPECT_EQ(f.lastTurn().error, L10n::ai(AIUIKey::chat_stopped));
    EXPECT_TRUE(waitFor([&] { return !f.model.savingReply(); }));

    // Provider off: nothing is sent.
    f.model.snapshotClient = [] { return AIClientSnapshot{}; };
    f.model.select(std::nullopt);
    f.model.setDraft("four");
    f.model.sendTurn();
    EXPECT_FALSE(f.model.busy());
    EXPECT_EQ(f.model.status(), L10n::ai(AIUIKey::chat_enableModel));
    // The question stays in the composer; it names no conversation while unsent.
    EXPECT_EQ(f.model.draft(), "four");
    ASSERT_TRUE(f.model.savePendingChanges());
    for (const ChatConversation &c : f.model.conversations()) EXPECT_NE(c.title, "four");

    // A question over the limit is not sent; the status gives the limit and
    // the question's length, counted in characters as the limit is (a letter
    // with its mark is one).
    f.model.snapshotClient = [&] { return remote(AIProviderKind::openai, good); };
    struct TooLong {
        QString draft;
        QString length;
    };
    const TooLong tooLong[] = {
        {QString(12'001, 'q'), "12,001"},
        {QString(1'900'000, u'数'), "1,900,000"},
        {QString(6'001, u'e').replace(u'e', QStringLiteral("e\u0301")) + QString(6'000, u'x'), "12,001"},
    };
    for (const TooLong &t : tooLong) {
        const qsizetype turns = f.model.selectedConversation() ? f.model.selectedConversation()->turns.size() : 0;
        f.model.setDraft(t.draft);
        f.model.sendTurn();
        EXPECT_FALSE(f.model.busy());
        EXPECT_EQ(f.model.status(), L10n::ai(AIUIKey::chat_questionTooLong, {"12,000", t.length}));
        EXPECT_EQ(f.model.draft(), t.draft);
        EXPECT_EQ(f.model.selectedConversation() ? f.model.selectedConversation()->turns.size() : 0, turns);
    }

    // A refused paste says the limit and the length it would have given, grouped.
    f.model.refusePaste(1'900'001);
    EXPECT_EQ(f.model.status(), L10n::ai(AIUIKey::chat_pasteTooLong, {"12,000", "1,900,001"}));
    EXPECT_TRUE(f.model.status().contains("12,000")) << qPrintable(f.model.status());

    // A reply whose conversation is gone releases everything at once.
    QTemporaryDir dir;
    ReplyProbe probe{ChatStore(dir.filePath("chat")), tessaron::testing::testAIClientSource(),
                     tessaron::testing::testOcr()};
    ASSERT_TRUE(waitFor([&] { return !probe.loading(); }));
    probe.startReply(QUuid::createUuid(), QUuid::createUuid(), remote(AIProviderKind::openai, good), false);
    EXPECT_FALSE(probe.busy());
    EXPECT_FALSE(probe.savingReply());
    probe.setDraft("still sendable");
    probe.snapshotClient = [&] { return remote(AIProviderKind::openai, good); };
    EXPECT_TRUE(probe.canSend());
}

TEST(ChatModelTest, ARateLimitIsWaitedOutAndARefusedKeyOffersNoRegenerate) {
    // Asked to wait a second: the reply comes on the second request, and the
    // wait is said while it runs.
    std::atomic<int> requests{0};
    LoopbackHTTPServer limited([&](const HTTPRequestRecord &, HTTPConnection &c) {
        if (requests.fetch_add(1) == 0)
            c.reply(429, R"({"error":{"message":"slow down","code":"rate_limit_exceeded"}})",
                    {{"Content-Type", "application/json"}, {"Retry-After", "1"}});
        else
            sse(c, {delta("after the wait", "\"stop\"")});
    });
    Fixture f;
    f.model.snapshotClient = [&] { return remote(AIProviderKind::openai, limited); };
    f.model.setDraft("one");
    f.model.sendTurn();
    EXPECT_TRUE(waitFor([&] { return f.model.status() == L10n::count(AIUIKey::chat_retryingAfterLimit, 1); }));
    ASSERT_TRUE(waitFor([&] { return !f.model.busy(); }));
    EXPECT_EQ(f.lastTurn().state, ChatTurn::State::complete);
    EXPECT_EQ(f.lastTurn().answer, "after the wait");
    EXPECT_EQ(requests.load(), 2);
    EXPECT_TRUE(f.model.status().isEmpty());

    // Stop ends the wait at once; the count-down goes with it.
    LoopbackHTTPServer waiting([](const HTTPRequestRecord &, HTTPConnection &c) {
        c.reply(429, "{}", {{"Content-Type", "application/json"}, {"Retry-After", "60"}});
    });
    f.model.snapshotClient = [&] { return remote(AIProviderKind::openai, waiting); };
    f.model.setDraft("two");
    f.model.sendTurn();
    ASSERT_TRUE(waitFor([&] { return !f.model.status().isEmpty(); }));
    f.model.stopReply();
    EXPECT_EQ(f.lastTurn().state, ChatTurn::State::cancelled);
    EXPECT_TRUE(f.model.status().isEmpty());
    EXPECT_TRUE(waitFor([&] { return !f.model.savingReply(); }));

    // A refused key and an over-long request cannot be mended by sending the
    // same again; a failing server can.
    struct Case {
        int status;
        QByteArray body;
        bool regenerate;
    };
    // Nor can a model the service lacks or the key may not use; an error
    // event inside the answer can.
    for (const Case &c :
         {Case{401, R"({"error":{"message":"bad key","code":"invalid_api_key"}})", false},
          Case{400, R"({"error":{"message":"too long","code":"context_length_exceeded"}})", false},
          Case{404, R"({"error":{"message":"The model `m` does not exist","code":"model_not_found"}})", false},
          Case{403, R"({"error":{"message":"Project `p` does not have access to model `m`"}})", false},
          Case{500, R"({"error":{"message":"oops"}})", true},
          Case{200, R"({"error":{"message":"overloaded","type":"server_error"}})", true}}) {
        SCOPED_TRACE(c.status);
        LoopbackHTTPServer refusing([&](const HTTPRequestRecord &, HTTPConnection &conn) {
            if (c.status == 200)
                sse(conn, {delta("part"), "data: " + c.body + "\n\n"});
            else
                conn.reply(c.status, c.body, {{"Content-Type", "application/json"}});
        });
        f.model.snapshotClient = [&] { return remote(AIProviderKind::openai, refusing); };
        f.ask("three");
        EXPECT_EQ(f.lastTurn().state, ChatTurn::State::failed);
        EXPECT_EQ(f.model.canRegenerate(f.lastTurn().id), c.regenerate);
        // Said as a sentence, in the provider's words.
        EXPECT_TRUE(f.lastTurn().error.contains(QJsonDocument::fromJson(c.body)["error"]["message"].toString()))
            << f.lastTurn().error.toStdString();
        EXPECT_TRUE(waitFor([&] { return !f.model.savingReply(); }));
    }

    // A wait given as an HTTP date is waited out as one given in seconds.
    std::atomic<int> dated{0};
    LoopbackHTTPServer datedLimit([&](const HTTPRequestRecord &, HTTPConnection &c) {
        const QByteArray when =
            QLocale::c()
                .toString(QDateTime::currentDateTimeUtc().addSecs(2), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                .toLatin1();
        if (dated.fetch_add(1) == 0)
            c.reply(429, R"({"error":{"message":"slow down","code":"rate_limit_exceeded"}})",
                    {{"Content-Type", "application/json"}, {"Retry-After", when}});
        else
            sse(c, {delta("after the date", "\"stop\"")});
    });
    f.model.snapshotClient = [&] { return remote(AIProviderKind::openai, datedLimit); };
    f.model.setDraft("four");
    f.model.sendTurn();
    EXPECT_TRUE(waitFor([&] { return !f.model.status().isEmpty(); }));
    ASSERT_TRUE(waitFor([&] { return !f.model.busy(); }));
    EXPECT_EQ(f.lastTurn().answer, "after the date");
    EXPECT_EQ(dated.load(), 2);
}

TEST(ChatModelTest, ALargeChatFolderLoadsWhileTheInterfaceKeepsRunning) {
    QTemporaryDir dir;
    {
        QList<ChatConversation> list;
        for (int i = 0; i < 100; ++i) {
            ChatConversation c = ChatConversation::make();
            for (int t = 0; t < 20; ++t) {
                ChatTurn turn;
                turn.question = QStringLiteral("question %1").arg(t);
                turn.answer = QString(10'000, QLatin1Char('a' + t % 26));
                turn.state = ChatTurn::State::complete;
                c.turns.append(turn);
            }
            list.append(c);
        }
        ChatStore(dir.path()).save(list);
    }
    EXPECT_GT(QFileInfo(dir.filePath("conversations.json")).size(), 19'000'000);
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    ChatModel model{ChatStore(dir.path()), tessaron::testing::testAIClientSource(), tessaron::testing::testOcr()};
    EXPECT_TRUE(model.loading()); // the constructor returned before the file was read
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    EXPECT_EQ(model.conversations().size(), 100);
    EXPECT_GT(ticks, 0); // the event loop kept running meanwhile
}

TEST(ChatModelTest, ChangesQueuedAtQuitAreOnDiskWhenCancelAllReturns) {
    QTemporaryDir dir;
    ChatModel model{ChatStore(dir.path()), tessaron::testing::testAIClientSource(), tessaron::testing::testOcr()};
    ASSERT_TRUE(waitFor([&] { return !model.loading(); }));
    model.setDraft("unsent question");
    EXPECT_TRUE(model.savePendingChanges());
    model.cancelAll();
    const ChatLoadResult stored = ChatStore(dir.path()).load();
    ASSERT_EQ(stored.conversations.size(), 1);
    EXPECT_EQ(stored.conversations[0].draft, "unsent question");
}

TEST(ChatAnswerDraftTest, AnAnswerBecomesACapturedItemWithItsQuestionAndReferences) {
    ChatTurn turn;
    turn.question = "Why?";
    turn.answer = "# Because\n\nReasons.";
    turn.service = "OpenAI · gpt-4o";
    const KnowledgeDraft plain = knowledgeDraft(turn);
    EXPECT_EQ(plain.text, turn.answer + L10n::ai(AIUIKey::chat_sourceQuestion) + "Why?");
    EXPECT_EQ(plain.source, L10n::ai(AIUIKey::chat_sourcePrefix) + turn.service);
    EXPECT_EQ(plain.recognition, KnowledgeDraft::Recognition::ready);
    EXPECT_TRUE(plain.isTextOnly());
    EXPECT_EQ(plain.authoredMarkdown, true);
    ChatContext a, b;
    a.title = "A";
    b.title = "B";
    turn.context = {a, b};
    const KnowledgeDraft withReferences = knowledgeDraft(turn);
    EXPECT_TRUE(withReferences.text.endsWith(L10n::ai(AIUIKey::chat_sourceReferences) + "- A\n- B"));
    EXPECT_NE(withReferences.id, plain.id);
    EXPECT_EQ(withReferences.title, plain.title);
}

namespace {

ChatImageAttachment image(const QByteArray &bytes) {
    ChatImageAttachment a;
    a.data = bytes;
    a.digest = core::sha256Hex(bytes);
    a.mimeType = "image/png";
    a.width = a.height = 1;
    return a;
}

// A model whose replies come back at once without a network.
struct QuietFixture : Fixture {
    QuietFixture() {
        model.snapshotClient = [] {
            AIClientSnapshot s;
            s.provider = AIProviderKind::openai;
            s.remote = RemoteAIConfiguration{AIProviderKind::openai, "https://127.0.0.1:9", "m", "k"};
            s.model = "m";
            return s;
        };
        model.stream = [](const ChatRequest &, const ChatTextCallback &, const AICancelCheck &) {
            return QStringLiteral("ok");
        };
    }
    QUuid newConversation(const QString &draft) {
        model.select(std::nullopt);
        model.setDraft(draft);
        EXPECT_TRUE(model.savePendingChanges());
        EXPECT_TRUE(waitFor([&] { return !model.savingDraft() && model.selectedID(); }));
        return *model.selectedID();
    }
};

} // namespace

TEST(ChatModelTest, TranscriptExportEmbedsEachImageOnceSortedByDigest) {
    ChatConversation c = ChatConversation::make();
    c.title = "Shots";
    const ChatImageAttachment first = image("bytes one"), second = image("bytes two");
    ChatContext a;
    a.title = "A";
    a.text = "seen";
    a.image = first;
    ChatContext b = a;
    b.title = "B";
    b.image = second;
    b.imageAsText = true;
    ChatContext plain;
    plain.title = "Notes";
    plain.text = "long";
    plain.isSummary = true;
    plain.sourceTruncated = true;
    ChatTurn one;
    one.question = "Q1";
    one.context = {a, b};
    one.answer = "A1";
    ChatTurn two;
    two.question = "Q2";
    two.context = {a, plain};
    two.error = "went wrong";
    two.state = ChatTurn::State::failed;
    c.turns = {one, two};

    const QString you = L10n::ai(AIUIKey::chat_exportYou), ref = L10n::ai(AIUIKey::chat_referencePrefix);
    const QString visual = L10n::ai(AIUIKey::chatImage_visual), textMode = L10n::ai(AIUIKey::chatImage_textMode);
    const QString full = L10n::ai(AIUIKey::content_full), summary = L10n::ai(AIUIKey::content_summary);
    const QString blockA =
        ref + "A \u00B7 " + full + "\nseen\n\n![" + visual + "][tessaron-image-" + first.digest + "]";
    const QString blockB =
        ref + "B \u00B7 " + full + "\nseen\n\n![" + textMode + "][tessaron-image-" + second.digest + "]";
    QStringList definitions{
        "[tessaron-image-" + first.digest + "]: data:image/png;base64," + QString::fromLatin1(first.data.toBase64()),
        "[tessaron-image-" + second.digest + "]: data:image/png;base64," + QString::fromLatin1(second.data.toBase64())};
    definitions.sort();
    const QString expected = "# Shots\n\n" + you + "Q1\n\n" + blockA + "\n\n" + blockB + "\n\n## Tessaron\n\nA1\n\n" +
                             you + "Q2\n\n" + blockA + "\n\n" + ref + "Notes \u00B7 " + summary +
                             "\nlong\n\n## Tessaron\n\nwent wrong\n\n" + definitions.join('\n') + "\n";
    EXPECT_EQ(ChatModel::exportTranscript(c), expected);

    // Without images the document ends right after the last answer; a turn
    // without context has four line feeds before the answer heading.
    ChatConversation bare = ChatConversation::make();
    bare.title = "T";
    EXPECT_EQ(ChatModel::exportTranscript(bare), "# T\n\n");
    ChatTurn t;
    t.question = "q";
    t.answer = "a";
    bare.turns = {t};
    EXPECT_EQ(ChatModel::exportTranscript(bare), "# T\n\n" + you + "q\n\n\n\n## Tessaron\n\na");

    // The export command writes the current conversation; a failure is the status.
    QuietFixture f;
    f.newConversation("draft only");
    QTemporaryDir out;
    EXPECT_TRUE(f.model.exportConversation(out.filePath("chat.md")));
    QFile written(out.filePath("chat.md"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // A conversation of an unsent draft is not named after the draft.
    EXPECT_TRUE(written.readAll().startsWith(("# " + L10n::ai(AIUIKey::chat_new) + "\n\n").toUtf8()));
    EXPECT_EQ(written.permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    EXPECT_FALSE(f.model.exportConversation(out.filePath("missing/folder/chat.md")));
    EXPECT_FALSE(f.model.status().isEmpty());
}

TEST(ChatModelTest, SkillsDiscussAndDeleteManageTheComposer) {
    QuietFixture f;
    TaskSkill first{"s1", "First", "", "Do one thing.", "Start one", false, {}};
    TaskSkill second{"s2", "Second", "", "Do another.", "Start two", false, {}};
    struct Step {
        std::optional<TaskSkill> skill;
        QString draftBefore; // null: leave the draft as it is
        QString draftAfter;
    };
    const QList<Step> steps{
        {first, "  ", first.displayStarter()},                          // blank draft takes the starter
        {second, {}, second.displayStarter()},                          // an untouched starter gives way
        {first, "my own words", "my own words"},                        // an edited draft stays
        {std::nullopt, first.displayStarter(), first.displayStarter()}, // removing keeps the draft
    };
    for (const Step &step : steps) {
        if (!step.draftBefore.isNull()) f.model.setDraft(step.draftBefore);
        EXPECT_TRUE(f.model.selectSkill(step.skill));
        EXPECT_EQ(f.model.draft(), step.draftAfter);
        EXPECT_EQ(f.model.selectedSkill(), step.skill);
    }
    TaskSkill broken = first;
    broken.instructions.clear();
    EXPECT_FALSE(f.model.selectSkill(broken));
    EXPECT_FALSE(f.model.selectedSkill());
    ASSERT_TRUE(waitFor([&] { return !f.model.savingDraft(); }));

    // discuss: refusals leave everything as it was.
    ChatContext note;
    note.title = "Note";
    note.text = "body";
    ChatContext pictured;
    pictured.title = "Picture";
    pictured.text = " \n";
    pictured.image = image("png bytes");
    ChatContext longText = note;
    longText.text = QString(8001, 'x');
    ChatContext badDigest = pictured;
    badDigest.image->digest[0] = badDigest.image->digest[0] == 'a' ? 'b' : 'a';
    struct Refusal {
        QList<ChatContext> sources;
        QString prompt;
        QString status = *ChatError(ChatError::inputLimit).errorDescription();
    };
    // A prompt too long says the limit and its own length.
    const QList<Refusal> refusals{
        {{}, "p"},
        {{note, note, note, note}, "p"},
        {{note}, "  \n"},
        {{note}, QString(12'001, 'p'), L10n::ai(AIUIKey::chat_questionTooLong, {"12,000", "12,001"})},
        {{longText}, "p"},
        {{badDigest}, "p"}};
    const std::optional<QUuid> before = f.model.selectedID();
    for (const Refusal &r : refusals) {
        EXPECT_FALSE(f.model.discuss(r.sources, r.prompt));
        EXPECT_EQ(f.model.status(), r.status);
        EXPECT_EQ(f.model.selectedID(), before);
    }
    ASSERT_TRUE(f.model.discuss({note, pictured}, "Compare these"));
    EXPECT_EQ(f.model.status(), L10n::ai(AIUIKey::chat_sourcesAdded, {"2"}));
    EXPECT_EQ(f.model.draft(), "Compare these");
    EXPECT_EQ(f.model.context().size(), 2);
    ASSERT_TRUE(waitFor([&] { return !f.model.savingDraft(); }));
    const QUuid discussed = *f.model.selectedID();

    // Deleting the current conversation makes the first remaining one current;
    // deleting the last leaves a new, empty chat.
    f.model.deleteConversation(discussed);
    ASSERT_FALSE(f.model.conversations().isEmpty());
    EXPECT_EQ(f.model.selectedID(), f.model.conversations().first().id);
    EXPECT_EQ(f.model.draft(), f.model.conversations().first().draft);
    while (!f.model.conversations().isEmpty()) f.model.deleteConversation(f.model.conversations().first().id);
    EXPECT_FALSE(f.model.selectedID());
    EXPECT_TRUE(f.model.draft().isEmpty());
    ASSERT_TRUE(waitFor([&] { return ChatStore(f.store).load().conversations.isEmpty(); }));
}

TEST(ChatModelTest, SwitchesAskedForDuringAReplySaveWaitAndTheLastOneWins) {
    QuietFixture f;
    const QUuid a = f.newConversation("a");
    const QUuid b = f.newConversation("b");
    const QUuid c = f.newConversation("c");
    f.model.setDraft("question");
    f.model.sendTurn(); // the question is being stored
    ASSERT_TRUE(f.model.savingReply());
    f.model.select(a);
    EXPECT_EQ(f.model.status(), L10n::ai(AIUIKey::chat_saving));
    f.model.select(b);
    EXPECT_EQ(f.model.selectedID(), c);
    ASSERT_TRUE(waitFor([&] { return !f.model.busy() && !f.model.savingReply() && f.model.selectedID() == b; }));
    EXPECT_EQ(f.model.draft(), "b");
    // Selecting the current conversation again reloads it with a fresh session.
    f.model.select(b);
    EXPECT_EQ(f.model.selectedID(), b);
}

namespace {

// A key store that notes on which thread it is asked; `locked` answers as a
// keyring that stays locked (or a session without a Secret Service) does.
class ObservedKeyStore : public AIKeyStore {
  public:
    std::atomic<int> guiThreadReads{0}, workerReads{0};
    bool locked = false;
    InMemoryAIKeyStore values;
    std::optional<QString> read(const QString &account, bool allowInteraction) override {
        const AIKeyLookup found = lookup(account, allowInteraction);
        return found.status == AIKeyLookup::Status::found ? std::optional<QString>(found.value) : std::nullopt;
    }
    AIKeyLookup lookup(const QString &account, bool allowInteraction) override {
        (QThread::currentThread() == QCoreApplication::instance()->thread() ? guiThreadReads : workerReads)++;
        if (locked) return {AIKeyLookup::Status::unavailable, {}};
        if (auto value = values.read(account, allowInteraction)) return {AIKeyLookup::Status::found, *value};
        return {AIKeyLookup::Status::absent, {}};
    }
    void write(const QString &value, const QString &account) override { values.write(value, account); }
};

} // namespace

TEST(ChatModelTest, TheKeyIsReadOffTheGUIThreadAndALockedKeyringIsSaidPlainly) {
    LoopbackHTTPServer server([](const HTTPRequestRecord &, HTTPConnection &c) { sse(c, {delta("hi", "\"stop\"")}); });
    const QString base = QString::fromLatin1(server.baseURL());
    QTemporaryDir settings;
    platform::UserDefaults defaults(settings.filePath("settings.json"));
    defaults.setString("corvane.provider", rawValue(AIProviderKind::openai));
    defaults.setString(AIProvider::settingsKey(AIProviderKind::openai, "baseURL"), base);
    defaults.setString(AIProvider::settingsKey(AIProviderKind::openai, "model"), "m");
    auto keys = std::make_shared<ObservedKeyStore>();
    keys->values.write("sk-stored", AIProvider::keychainAccount(AIProviderKind::openai, base));
    const AIClientSource ai(defaults, keys);

    {
        Fixture f(ai); // the model's own snapshot service
        // What the page shows of the service needs no key.
        EXPECT_EQ(ChatModel::serviceLabel(f.model.snapshotClient()),
                  AIProvider::menuTitle(AIProviderKind::openai) + QStringLiteral(" \u00B7 m"));
        EXPECT_FALSE(f.model.imagesApprovedForService());
        f.ask("Hello?");
        EXPECT_EQ(f.lastTurn().state, ChatTurn::State::complete) << f.lastTurn().error.toStdString();
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(server.requests().first().headers.value("authorization"), "Bearer sk-stored");
        EXPECT_EQ(keys->guiThreadReads.load(), 0);
        EXPECT_EQ(keys->workerReads.load(), 1);
    }
    {
        keys->locked = true;
        Fixture f(ai);
        f.ask("Hello again?");
        EXPECT_EQ(f.lastTurn().state, ChatTurn::State::failed);
        EXPECT_EQ(f.lastTurn().error, L10n::ai(AIUIKey::error_keyStoreUnavailable));
        EXPECT_EQ(server.requests().size(), 1); // nothing was sent without the key
        EXPECT_EQ(keys->guiThreadReads.load(), 0);
    }
}
