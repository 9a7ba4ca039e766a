#include "ai/agent_toml_settings.h"
#include "ai/local_cli_configuration.h"
#include "ai/local_cli_files.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace tessaron;

namespace {

bool refused(const std::function<void()> &f) {
    try {
        f();
    } catch (const LocalCLIError &e) {
        return e.kind() == LocalCLIError::configuration;
    }
    return false;
}

void put(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray get(const QString &path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

} // namespace

TEST(AgentTomlSettingsTest, KimiValuesAreWrittenBackAsToml) {
    const KimiConnectionSettings s = KimiConnectionSettings::decode(R"(
default_model = "k2"
[mcp.servers.x]
command = "ignored"
[models.k2]
provider = "moon"
model = "kimi-k2"
max_context_size = 262144
temperature = 1.5
tiny = 0.00001
mixed = ["a", 1, true]
overrides = { z = 1, a = "x", m = { "inner" = [] } }
[providers.moon]
base_url = "https://api.moonshot.cn/v1"
note = "line\n\"quoted\" /slash 中文"
)");
    ASSERT_TRUE(s.default_model && s.models && s.providers);
    EXPECT_FALSE(s.thinking);
    const auto &model = s.models->at("k2");
    EXPECT_EQ(model.at("max_context_size").tomlText(), "262144");
    EXPECT_EQ(model.at("temperature").tomlText(), "1.5");
    EXPECT_EQ(model.at("tiny").tomlText(), "1e-05");
    EXPECT_EQ(CLISettingValue{1.0}.tomlText(), "1.0");
    EXPECT_EQ(CLISettingValue{1e16}.tomlText(), "1e+16");
    EXPECT_EQ(model.at("mixed").tomlText(), R"(["a", 1, true])");
    EXPECT_EQ(model.at("overrides").tomlText(), R"({ "a" = "x", "m" = { "inner" = [] }, "z" = 1 })");
    EXPECT_EQ(CLISettingValue{CLISettingValue::Table{}}.tomlText(), "{  }");
    EXPECT_EQ(s.providers->at("moon").at("note").tomlText(), "\"line\\n\\\"quoted\\\" /slash 中文\"");

    EXPECT_FALSE(KimiConnectionSettings::decode("[mcp]\nx = 1").providers);
    EXPECT_TRUE(refused([] { KimiConnectionSettings::decode("providers = 3"); }));
    EXPECT_TRUE(refused([] { KimiConnectionSettings::decode("[thinking]\nx = nan"); }));
    EXPECT_TRUE(refused([] { KimiConnectionSettings::decode("[thinking]\nwhen = 1979-05-27"); }));
    EXPECT_TRUE(refused([] { KimiConnectionSettings::decode("= broken"); }));
}

TEST(AgentTomlSettingsTest, KimiRunHomeCarriesReducedSettingsAndCredentials) {
    QTemporaryDir user, run;
    LocalCLIConfiguration c;
    c.tool = LocalCLITool::kimi;
    c.kimiConfigurationDirectory = user.path();
    put(user.filePath("config.toml"), R"(
default_model = "my.model"
[models."my.model"]
provider = "moon"
model = "kimi-k2"
secret_extra = "dropped"
[providers.moon]
base_url = "http://127.0.0.1:9/v1"
oauth = { storage = "file", key = "oauth/moon" }
[thinking]
enabled = true
)");
    put(user.filePath("credentials/moon.json"), R"({"t":1})");
    const auto env = prepareKimiConfiguration(c, run.path());
    const QString home = run.filePath(".kimi-code");
    EXPECT_EQ(env.value("KIMI_CODE_HOME"), home);
    EXPECT_EQ(QString::fromUtf8(get(home + "/config.toml")),
              "telemetry = false\nauto_session_title = false\nbuiltin_product_skills = false\n"
              "merge_all_available_skills = false\nhooks = []\ndefault_model = \"my.model\"\n"
              "[providers.\"moon\"]\n\"base_url\" = \"http://127.0.0.1:9/v1\"\n"
              "\"oauth\" = { \"key\" = \"oauth/moon\", \"storage\" = \"file\" }\n"
              "[models.\"my.model\"]\n\"model\" = \"kimi-k2\"\n\"provider\" = \"moon\"\n"
              "[thinking]\nenabled = true\n[tools]\nenabled = [\"__tessaron_no_tools__\"]\n"
              "[task]\nkeep_alive_on_exit = false");
    EXPECT_EQ(get(home + "/credentials/moon.json"), R"({"t":1})");
    const auto pairs = credentialFiles(c, run.path());
    ASSERT_EQ(pairs.size(), 1);
    EXPECT_EQ(pairs[0].privateCopy, home + "/credentials/moon.json");
    const auto shown = configuredModelAndEndpoint(c);
    EXPECT_EQ(shown.model, "kimi-k2");
    EXPECT_EQ(shown.endpoint, "localhost");

    for (const char *bad : {"oauth/", ".hidden", "a/b", "a\\b", "oauth/oauth/x"})
        EXPECT_TRUE(refused([&] { kimiCredentialFileName(bad); })) << bad;
    EXPECT_EQ(kimiCredentialFileName("plain"), "plain");
}

TEST(AgentTomlSettingsTest, CodexSettingsBecomeOverridesWithSecretsInTheEnvironment) {
    auto overrides = [](const QByteArray &toml) { return CodexConnectionSettings::decode(toml).codexOverrides(); };

    EXPECT_EQ(overrides("model = \"gpt-5\"\nmodel_reasoning_effort = \"high\"").arguments,
              (QStringList{"-c", "model=\"gpt-5\"", "-c", "model_reasoning_effort=\"high\""}));
    EXPECT_EQ(overrides(R"(model = "a\"b\\c")").arguments[1], R"(model="a\"b\\c")");
    EXPECT_EQ(overrides(R"(openai_base_url = "https://h.example/v1")").arguments[1],
              R"(openai_base_url="https://h.example/v1")");

    const CodexInheritance p = overrides(R"(
model_provider = "mine"
[model_providers.mine]
base_url = "https://llm.example/v1"
wire_api = "responses"
env_key = "MY_KEY"
)");
    EXPECT_EQ(p.baseURL, "https://llm.example/v1");
    EXPECT_EQ(p.arguments, (QStringList{"-c", "model_provider=\"tessaron_inherited\"", "-c",
                                        "model_providers.tessaron_inherited.name=\"mine\"", "-c",
                                        "model_providers.tessaron_inherited.base_url=\"https://llm.example/v1\"", "-c",
                                        "model_providers.tessaron_inherited.wire_api=\"responses\"", "-c",
                                        "model_providers.tessaron_inherited.env_key=\"MY_KEY\""}));

    const CodexInheritance secret = overrides(R"(
model_provider = "mine"
[model_providers.mine]
env_key = "MY_KEY"
experimental_bearer_token = "sk-token"
http_headers = { "X-Api" = "hdr-secret" }
env_http_headers = { "X-Other" = "OTHER_VAR" }
)");
    const QString joined = secret.arguments.join(' ');
    EXPECT_FALSE(joined.contains("sk-token") || joined.contains("hdr-secret") || joined.contains("MY_KEY"));
    EXPECT_TRUE(joined.contains("env_http_headers.\"X-Other\"=\"OTHER_VAR\""));
    ASSERT_EQ(secret.environment.size(), 2);
    for (auto it = secret.environment.begin(); it != secret.environment.end(); ++it) {
        EXPECT_TRUE(
            it.key().startsWith(it.value() == "sk-token" ? "TESSARON_CODEX_BEARER_" : "TESSARON_CODEX_HEADER_"));
        EXPECT_EQ(it.key().section('_', 3).size(), 32);
        EXPECT_TRUE(joined.contains("=\"" + it.key() + "\""));
    }

    EXPECT_TRUE(overrides("model_provider = \"openai\"").arguments.isEmpty());
    for (const char *bad :
         {"profile = \"x\"", "cli_auth_credentials_store = \"plain\"", "model = 3",
          "openai_base_url = \"https://u:p@h.example\"", "openai_base_url = \"https://h.example/?q=1\"",
          "openai_base_url = \"https://h.example/#f\"", "openai_base_url = \"ftp://h.example\"",
          "model_provider = \"elsewhere\"", "model_provider = \"m\"\n[model_providers.m]\nauth = {}",
          "model_provider = \"m\"\n[model_providers.m]\nexperimental_bearer_token = \"t\"\nrequires_openai_auth = "
          "true"})
        EXPECT_TRUE(refused([&] { overrides(bad); })) << bad;

    QTemporaryDir dir;
    EXPECT_TRUE(CodexConnectionSettings::load(dir.filePath("none.toml")).arguments.isEmpty());
    put(dir.filePath("big.toml"), QByteArray(1'000'001, '#'));
    EXPECT_TRUE(refused([&] { CodexConnectionSettings::load(dir.filePath("big.toml")); }));
}

TEST(AgentTomlSettingsTest, WebSearchCatalogIsPatchedOnlyWhenNeeded) {
    const QByteArray catalog =
        R"({"models":[{"slug":"a","use_responses_lite":false},{"slug":"b","use_responses_lite":true,"x":1,"experimental_supported_tools":["t"]}]})";
    EXPECT_EQ(
        webSearchModelCatalog(catalog, "b"),
        QByteArray(R"({"models":[{"experimental_supported_tools":[],"slug":"b","use_responses_lite":false,"x":1}]})"));
    EXPECT_FALSE(webSearchModelCatalog(catalog, "a"));
    EXPECT_FALSE(webSearchModelCatalog(catalog, "c"));
    EXPECT_FALSE(webSearchModelCatalog("not json", "b"));
}
