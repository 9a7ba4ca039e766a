#include "ai/ai_client.h"
#include "ai/ai_key_store.h"
#include "ai/ai_service_region.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessaron;

namespace {

struct Defaults {
    QTemporaryDir dir;
    platform::UserDefaults store{dir.filePath(QStringLiteral("defaults.json"))};
};

} // namespace

TEST(AIProviderKindTest, StoredProviderReadsExactRawValues) {
    Defaults d;
    EXPECT_EQ(AIProvider::current(d.store), AIProviderKind::off);
    const std::vector<std::pair<QString, AIProviderKind>> cases{
        {"", AIProviderKind::off},         {"nonsense", AIProviderKind::off}, {"device", AIProviderKind::onDevice},
        {"onDevice", AIProviderKind::off}, {"LocalCLI", AIProviderKind::off}, {"localCLI", AIProviderKind::localCLI},
        {"gemini", AIProviderKind::gemini}};
    for (const auto &[raw, expected] : cases) {
        d.store.setString(QStringLiteral("corvane.provider"), raw);
        EXPECT_EQ(AIProvider::current(d.store), expected) << raw.toStdString();
    }
}

TEST(AIProviderKindTest, SettingKeysDefaultsAndAccounts) {
    Defaults d;
    EXPECT_EQ(AIProvider::settingsKey(AIProviderKind::openai, "model"), "corvane.model");
    EXPECT_EQ(AIProvider::settingsKey(AIProviderKind::anthropic, "model"), "tovik.ai.anthropic.model");
    EXPECT_EQ(AIProvider::settingsKey(AIProviderKind::onDevice, "baseURL"), "tovik.ai.device.baseURL");
    EXPECT_EQ(AIProvider::baseURL(AIProviderKind::localCLI, d.store), "");
    EXPECT_EQ(AIProvider::baseURL(AIProviderKind::ollama, d.store), AIProvider::defaultBaseURL(AIProviderKind::openai));
    EXPECT_EQ(AIProvider::model(AIProviderKind::localCLI, d.store), "codex");
    for (AIProviderKind kind : allAIProviderKinds()) {
        const QString base = AIProvider::defaultBaseURL(kind);
        if (kind != AIProviderKind::localCLI) {
            EXPECT_TRUE(base.startsWith("https://") && !base.endsWith('/')) << base.toStdString();
        }
    }
    d.store.setString("tovik.ai.deepseek.baseURL", " https://proxy.example/v1/ ");
    EXPECT_EQ(AIProvider::baseURL(AIProviderKind::deepseek, d.store), " https://proxy.example/v1/ ");

    const QString account = AIProvider::keychainAccount(AIProviderKind::openai, "https://api.example.com/v1");
    EXPECT_EQ(account,
              "llm-openai-" +
                  QString::fromLatin1(
                      QCryptographicHash::hash("https://api.example.com/v1", QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(AIProvider::keychainAccount(AIProviderKind::openai, "  https://api.example.com/v1/\n"), account);
    EXPECT_NE(AIProvider::keychainAccount(AIProviderKind::deepseek, "https://api.example.com/v1"), account);
}

TEST(AIProviderKindTest, ErrorsDescribeThemselves) {
    EXPECT_EQ(L10n::describe(AIError(AIError::modelUnavailable, "boom")),
              L10n::ai(AIUIKey::error_unavailable, {"boom"}));
    // A refusal is told by its cause, without its status code.
    EXPECT_EQ(L10n::describe(AIHTTPFailure(401)), L10n::ai(AIUIKey::error_keyRefused));
    EXPECT_EQ(L10n::describe(AIHTTPFailure(418)), L10n::ai(AIUIKey::error_requestRefused));
    EXPECT_EQ(L10n::describe(LocalCLIError(LocalCLIError::imageUnsupported)), L10n::ai(AIUIKey::vision_textOnly));
}

TEST(AIServiceRegionTest, RegionListsAndMatching) {
    QStringList qwen;
    for (const auto &r : AIServiceRegion::regions(AIProviderKind::qwen)) qwen << r.id;
    EXPECT_EQ(qwen, QStringList({"cn-beijing", "ap-southeast-1", "us-east-1", "cn-hongkong", "eu-central-1",
                                 "ap-northeast-1", "custom"}));
    EXPECT_EQ(AIServiceRegion::regions(AIProviderKind::openai).size(), 2);
    EXPECT_TRUE(AIServiceRegion::regions(AIProviderKind::ollama).isEmpty());
    EXPECT_FALSE(AIServiceRegion::matching(AIProviderKind::localCLI, "https://x").has_value());

    const QString qwenDefault = AIProvider::defaultBaseURL(AIProviderKind::qwen);
    const QString frankfurt = "https://team.eu-central-1.maas.aliyuncs.com/compatible-mode/v1/";
    const std::vector<std::tuple<AIProviderKind, QString, QString>> cases{
        {AIProviderKind::qwen, " " + qwenDefault + "/\n", "cn-beijing"},
        {AIProviderKind::qwen, frankfurt, "eu-central-1"},
        {AIProviderKind::qwen, "https://team.eu-central-1.maas.aliyuncs.com/other/v1", "custom"},
        {AIProviderKind::qwen, "http://team.eu-central-1.maas.aliyuncs.com/compatible-mode/v1", "custom"},
        {AIProviderKind::qwen, "https://eu-central-1.maas.aliyuncs.com/compatible-mode/v1", "custom"},
        {AIProviderKind::deepseek, "https://my-proxy.example/v1", "custom"},
        {AIProviderKind::deepseek, AIProvider::defaultBaseURL(AIProviderKind::deepseek), "official"},
    };
    for (const auto &[provider, base, id] : cases)
        EXPECT_EQ(AIServiceRegion::matching(provider, base)->id, id) << base.toStdString();
}

TEST(AIClientSnapshotTest, SnapshotsOfEachProviderAndTheirLabels) {
    Defaults d;
    InMemoryAIKeyStore keys;
    AIClientSnapshot off = AIClientSnapshot::current(d.store, keys);
    EXPECT_EQ(off.provider, AIProviderKind::off);
    EXPECT_FALSE(off.remote || off.cli);
    EXPECT_EQ(off.model, "gpt-4o-mini");
    EXPECT_EQ(off.displayName(), L10n::ai(AIUIKey::provider_disabled));

    d.store.setString("corvane.provider", "ollama");
    AIClientSnapshot ollama = AIClientSnapshot::current(d.store, keys);
    EXPECT_EQ(ollama.model, "qwen3:8b");
    EXPECT_EQ(ollama.displayName(), L10n::ai(AIUIKey::provider_ollama) + " \u00B7 qwen3:8b");

    d.store.setString("corvane.provider", "localCLI");
    d.store.setString("tovik.ai.localCLI.model", "claude");
    AIClientSnapshot cli = AIClientSnapshot::current(d.store, keys);
    ASSERT_TRUE(cli.cli);
    EXPECT_EQ(cli.cli->tool, LocalCLITool::claude);
    EXPECT_EQ(cli.displayName(), "Claude Code");
    d.store.setString("tovik.ai.localCLI.model", "Claude");
    EXPECT_EQ(AIClientSnapshot::current(d.store, keys).cli->tool, LocalCLITool::codex);

    d.store.setString("corvane.provider", "openai");
    d.store.setString("corvane.baseURL", "https://api.example.com/v1/");
    keys.write("sk-ключ", AIProvider::keychainAccount(AIProviderKind::openai, "https://api.example.com/v1"));
    AIClientSnapshot openai = AIClientSnapshot::current(d.store, keys);
    ASSERT_TRUE(openai.remote);
    EXPECT_EQ(openai.remote->key, "sk-ключ");
    EXPECT_EQ(openai.displayName(),
              L10n::ai(AIUIKey::provider_openai) + " \u00B7 gpt-4o-mini \u00B7 https://api.example.com/v1/");
}

// The key comes from the store the snapshot (or its source) was given;
// without one it stays empty and nothing is sent.
TEST(AIClientSnapshotTest, TheKeyComesFromTheStoreTheSnapshotWasGiven) {
    Defaults d;
    d.store.setString("corvane.provider", "openai");
    d.store.setString("corvane.baseURL", "https://api.example.com/v1");
    const QString account = AIProvider::keychainAccount(AIProviderKind::openai, "https://api.example.com/v1");
    auto given = std::make_shared<InMemoryAIKeyStore>();
    given->write("sk-given", account);
    auto other = std::make_shared<InMemoryAIKeyStore>();
    other->write("sk-other", account);

    AIClientSnapshot later = AIClientSnapshot::settings(d.store, given);
    EXPECT_TRUE(later.remote->key.isEmpty()); // the settings alone read no key
    later.withStoredKey();
    EXPECT_EQ(later.remote->key, "sk-given");
    EXPECT_EQ(AIClientSnapshot::current(d.store, given).remote->key, "sk-given");

    // A source's snapshots read its own settings and store, also on a copy;
    // a later change of the settings reaches the next snapshot only.
    const AIClientSource source(d.store, given), otherSource(d.store, other);
    const AIClientSource copy = source;
    AIClientSnapshot fromSource = copy.settings();
    EXPECT_TRUE(fromSource.remote->key.isEmpty());
    EXPECT_EQ(fromSource.keys, given);
    fromSource.withStoredKey();
    EXPECT_EQ(fromSource.remote->key, "sk-given");
    EXPECT_EQ(otherSource.current().remote->key, "sk-other");
    d.store.setString("corvane.provider", "ollama");
    EXPECT_EQ(copy.settings().provider, AIProviderKind::ollama);
    EXPECT_EQ(fromSource.provider, AIProviderKind::openai);
    d.store.setString("corvane.provider", "openai");

    // A source made without a store reads an empty one: no key, nothing sent.
    const AIClientSource storelessSource(d.store, nullptr);
    ASSERT_TRUE(storelessSource.keys());
    EXPECT_TRUE(storelessSource.current().remote->key.isEmpty());

    AIClientSnapshot storeless = AIClientSnapshot::settings(d.store);
    storeless.withStoredKey();
    EXPECT_TRUE(storeless.remote->key.isEmpty());
    const AIClientSnapshot none = AIClientSnapshot::current(d.store, std::shared_ptr<AIKeyStore>());
    ASSERT_TRUE(none.remote);
    EXPECT_TRUE(none.remote->key.isEmpty());
    try {
        none.complete("s", "u");
        ADD_FAILURE() << "a request went out without a key";
    } catch (const AIError &error) {
        EXPECT_EQ(error.kind(), AIError::notConfigured);
    }
}

TEST(AIKeyStoreTest, InMemoryStoreAndLegacyMigration) {
    auto keys = std::make_shared<InMemoryAIKeyStore>();
    keys->write("", "nothing-here"); // deleting a missing item succeeds
    keys->write("first", "a");
    keys->write("second", "a");
    EXPECT_EQ(keys->read("a", false), "second");
    EXPECT_EQ(keys->count(), 1);

    const QString openaiAccount = AIProvider::keychainAccount(
        AIProviderKind::openai, AIProvider::baseURL(AIProviderKind::openai, platform::UserDefaults::standard()));
    keys->write("", "a");
    keys->write("legacy", "llm-key");
    migrateLegacyAPIKey(*keys);
    EXPECT_EQ(keys->read(openaiAccount, false), "legacy");
    EXPECT_FALSE(keys->read("llm-key", false));

    keys->write("older", "llm-key");
    migrateLegacyAPIKey(*keys); // the user's key stays
    EXPECT_EQ(keys->read(openaiAccount, false), "legacy");
    EXPECT_FALSE(keys->read("llm-key", false));
}
