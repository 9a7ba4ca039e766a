#include "ai/ai_connection_store.h"
#include "ai/ai_errors.h"
#include "ai/ai_model_list.h"
#include "ai/ai_service_region.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "loopback_http_server.h"
#include "platform/user_defaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessaron;
using tessaron::testing::HTTPConnection;
using tessaron::testing::HTTPRequestRecord;
using tessaron::testing::LoopbackHTTPServer;

namespace {

struct Defaults {
    QTemporaryDir dir;
    platform::UserDefaults store{dir.filePath(QStringLiteral("defaults.json"))};
};

QString account(AIProviderKind p, const QString &base) {
    return AIProvider::keychainAccount(p, base);
}

} // namespace

TEST(AIConnectionStoreTest, SavingRemembersEndpointsRegionsAndAgents) {
    Defaults d;
    const QString beijing = AIProvider::defaultBaseURL(AIProviderKind::qwen);
    const QString singapore = AIServiceRegion::regions(AIProviderKind::qwen).at(1).base;
    AIConnectionStore::saveConnection(AIProviderKind::qwen, singapore, "qwen-max", d.store);
    EXPECT_EQ(d.store.stringValue("tovik.ai.region-base.qwen.cn-beijing"), beijing);
    EXPECT_EQ(d.store.stringValue("tovik.ai.region-base.qwen.ap-southeast-1"), singapore);
    EXPECT_EQ(d.store.stringValue("tovik.ai.endpoint-model." + account(AIProviderKind::qwen, beijing)), "qwen-plus");
    EXPECT_EQ(d.store.stringValue("tovik.ai.endpoint-model." + account(AIProviderKind::qwen, singapore)), "qwen-max");
    EXPECT_EQ(d.store.stringValue("corvane.provider"), "qwen");
    EXPECT_EQ(AIConnectionStore::endpointModel(AIProviderKind::qwen, singapore + "/", d.store), "qwen-max");

    AIConnectionStore::saveConnection(AIProviderKind::deepseek, "https://proxy.example/v1", "m", d.store);
    EXPECT_EQ(AIConnectionStore::regionBaseURL(AIProviderKind::deepseek, "custom", d.store),
              "https://proxy.example/v1");

    AIConnectionStore::saveConnection(AIProviderKind::ollama, "", "llama3.2:3b", d.store);
    EXPECT_EQ(d.store.stringValue("corvane.ollamaModel"), "llama3.2:3b");
    EXPECT_FALSE(d.store.stringValue("tovik.ai.ollama.model"));
    EXPECT_EQ(currentAIServiceLabel(d.store), "Ollama \u00B7 llama3.2:3b");

    EXPECT_EQ(AIConnectionStore::cliPath(LocalCLITool::claude, d.store), "");
    d.store.setString("tovik.ai.localCLI.baseURL", "/opt/codex");
    EXPECT_EQ(AIConnectionStore::cliPath(LocalCLITool::codex, d.store), "/opt/codex");
    AIConnectionStore::saveConnection(AIProviderKind::localCLI, "/opt/claude", "claude", d.store);
    EXPECT_EQ(d.store.stringValue("tessaron.ai.cli-path.codex"), "/opt/codex");
    EXPECT_EQ(d.store.stringValue("tessaron.ai.cli-path.claude"), "/opt/claude");
    EXPECT_EQ(currentAIServiceLabel(d.store), "Claude Code");

    d.store.setString("corvane.provider", "anthropic");
    EXPECT_EQ(currentAIServiceLabel(d.store),
              "Claude \u00B7 " + L10n::ai(AIUIKey::region_officialInternational) + " \u00B7 claude-sonnet-4-5");
    d.store.setString("corvane.provider", "off");
    EXPECT_EQ(currentAIServiceLabel(d.store), L10n::ai(AIUIKey::provider_off));
}

TEST(AIModelListTest, PagesAreParsedAndBounded) {
    const AIModelListRequest gemini{AIProviderKind::gemini, "https://g.example/v1beta", "k"};
    const auto page = gemini.parsePage(R"({"models":[
        {"name":"models/gemini-2.5-pro","supportedGenerationMethods":["generateContent"]},
        {"name":"models/embedder"},
        {"name":"models/zz\u200dx","supportedGenerationMethods":["generateContent"]}],"nextPageToken":"next"})");
    EXPECT_EQ(page.identifiers, QStringList{"gemini-2.5-pro"});
    EXPECT_EQ(page.cursor, "next");

    const AIModelListRequest anthropic{AIProviderKind::anthropic, "https://a.example/v1", "k"};
    EXPECT_FALSE(anthropic.parsePage(R"({"data":[{"id":"c"}],"has_more":true})").cursor);
    EXPECT_FALSE(anthropic.parsePage(R"({"data":[{"id":"c"}],"has_more":"true","last_id":"c"})").cursor);
    const AIModelListRequest openai{AIProviderKind::openai, "https://o.example/v1", "k"};
    const auto skipped = openai.parsePage(QByteArray(R"({"data":[{"id":""},{"id":"a	b"},{"id":")") +
                                          QByteArray(201, 'x') + R"("},{"id":"ok"},{"id":"ok"}]})");
    EXPECT_EQ(skipped.identifiers, QStringList{"ok"});
    for (const QByteArray &body : {QByteArray(R"({"data":{}})"), QByteArray(R"({"data":[1]})"), QByteArray("[]")}) {
        try {
            openai.parsePage(body);
            ADD_FAILURE() << body.data();
        } catch (const AIError &e) {
            EXPECT_EQ(e.kind(), AIError::badResponse);
        }
    }
    try {
        openai.makeRequest(QString(2049, 'c'));
        ADD_FAILURE();
    } catch (const AIError &e) {
        EXPECT_EQ(e.kind(), AIError::badResponse);
    }
}

TEST(AIModelListTest, ListingFollowsCursorsOverTheWire) {
    int geminiPages = 0;
    LoopbackHTTPServer server([&](const HTTPRequestRecord &r, HTTPConnection &c) {
        if (r.target.startsWith("/anthropic/models")) {
            // The same cursor twice: the listing stops after the second page.
            const QByteArray id = r.target.contains("after_id") ? "b" : "a";
            tessaron::testing::replyJSON(c, R"({"data":[{"id":")" + id + R"("}],"has_more":true,"last_id":"same"})");
        } else if (r.target.startsWith("/gemini/models")) {
            ++geminiPages;
            tessaron::testing::replyJSON(
                c, R"({"models":[{"name":"models/m)" + QByteArray::number(geminiPages) +
                       R"(","supportedGenerationMethods":["generateContent"]}],"nextPageToken":"t)" +
                       QByteArray::number(geminiPages) + "\"}");
        } else if (r.target.startsWith("/denied")) {
            c.reply(401, "{}");
        } else {
            tessaron::testing::replyJSON(c, R"({"data":[{"id":"z"}]})");
        }
    });
    const QString base = QString::fromLatin1(server.baseURL(""));
    EXPECT_EQ((AIModelListRequest{AIProviderKind::anthropic, base + "/anthropic", "k"}.fetch()),
              QStringList({"a", "b"}));
    const auto anthropicRequest = server.requests().at(0);
    EXPECT_EQ(anthropicRequest.headers.value("x-api-key"), "k");
    EXPECT_EQ(anthropicRequest.headers.value("anthropic-version"), "2023-06-01");
    EXPECT_EQ(server.requests().at(1).target, "/anthropic/models?after_id=same");

    EXPECT_EQ((AIModelListRequest{AIProviderKind::gemini, base + "/gemini", "k"}.fetch()).size(), 10);
    EXPECT_EQ(geminiPages, 10);
    try {
        AIModelListRequest{AIProviderKind::openai, base + "/denied", "k"}.fetch();
        ADD_FAILURE();
    } catch (const AIError &e) {
        EXPECT_EQ(e.text(), L10n::ai(AIUIKey::model_listFailed, {"401"}));
    }
    try {
        AIModelListRequest{AIProviderKind::deepseek, base, ""}.fetch();
        ADD_FAILURE();
    } catch (const AIError &e) {
        EXPECT_EQ(e.kind(), AIError::notConfigured);
    }
}

TEST(AIModelOptionTest, OptionsLabelsAndTextModels) {
    const auto options = AIModelOption::options(AIProviderKind::qwen, {"qwen-plus", "qwen-new"}, "qwen-max");
    ASSERT_EQ(options.size(), 3);
    EXPECT_EQ(options[0], (AIModelOption{"qwen-max", "qwen-max", L10n::ai(AIUIKey::model_current)}));
    EXPECT_EQ(options[1], (AIModelOption{"qwen-plus", "Qwen Plus", L10n::ai(AIUIKey::model_compatibleAlias)}));
    EXPECT_EQ(options[2], (AIModelOption{"qwen-new", "qwen-new", L10n::ai(AIUIKey::model_returned)}));
    EXPECT_EQ(AIModelOption::options(AIProviderKind::qwen, {}, "").size(), 20);
    EXPECT_TRUE(AIModelOption::builtInCatalogue(AIProviderKind::localCLI).isEmpty());

    const std::vector<std::pair<QString, AIUIKey>> labels{
        {"gpt-5.4-2026-03-05", AIUIKey::model_fixed},       {"qwen3.8-max-0902", AIUIKey::model_fixed},
        {"gemini-3.1-pro-preview", AIUIKey::model_preview}, {"deepseek-chat", AIUIKey::model_alias},
        {"chatgpt-4o-latest", AIUIKey::model_alias},        {"gpt-4o", AIUIKey::model_id}};
    for (const auto &[id, key] : labels) EXPECT_EQ(AIModelOption::versionLabel(id), L10n::ai(key)) << id.toStdString();
    for (const char *id : {"text-Embedding-3", "WHISPER-1", "gpt-4o-mini-tts"})
        EXPECT_FALSE(AIModelOption::isTextModel(id));
    EXPECT_TRUE(AIModelOption::isTextModel("gpt-4o"));
}
