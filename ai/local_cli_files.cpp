#include "ai/local_cli_files.h"

#include "ai/agent_toml_settings.h"

#include "core/files.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {

namespace {

QString env(const char *name) {
    return qEnvironmentVariable(name);
}

QJsonObject settingsObject(const QString &path) {
    const std::optional<QByteArray> bytes = readAgentSettingsFile(path);
    if (!bytes) return {};
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw LocalCLIError(LocalCLIError::configuration);
    return document.object();
}

QJsonObject keepKeys(const QJsonObject &object, const QStringList &keys) {
    QJsonObject kept;
    for (const QString &key : keys)
        if (object.contains(key)) kept[key] = object.value(key);
    return kept;
}

// The first entry of the selected auth type whose "id" equals the model name.
std::optional<QJsonObject> configuredProviderEntry(const QJsonObject &settings) {
    const QJsonValue modelValue = settings.value(QStringLiteral("model"));
    std::optional<QString> name;
    if (modelValue.isObject() && modelValue.toObject().value(QStringLiteral("name")).isString())
        name = modelValue.toObject().value(QStringLiteral("name")).toString();
    const QJsonObject auth =
        settings.value(QStringLiteral("security")).toObject().value(QStringLiteral("auth")).toObject();
    const QString type = auth.value(QStringLiteral("selectedType")).isString()
                             ? auth.value(QStringLiteral("selectedType")).toString()
                             : QStringLiteral("openai");
    const QJsonArray entries = settings.value(QStringLiteral("modelProviders")).toObject().value(type).toArray();
    for (const QJsonValue &value : entries) {
        if (!value.isObject()) continue;
        const QJsonValue id = value.toObject().value(QStringLiteral("id"));
        if (name ? (id.isString() && id.toString() == *name) : !id.isString()) return value.toObject();
    }
    return std::nullopt;
}

QString userConfigurationFolder(const LocalCLIConfiguration &configuration) {
    return QFileInfo(agentConfigurationFile(configuration)).absolutePath();
}

// Line breaks of every kind; empty lines dropped.
QStringList splitLines(const QString &text) {
    static const QRegularExpression breaks(QStringLiteral("\\r\\n|[\\n\\r\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    return text.split(breaks, Qt::SkipEmptyParts);
}

void filterDotEnvFile(const QString &fromFolder, const QString &toFolder, const QSet<QString> &allowed) {
    const std::optional<QByteArray> bytes = readAgentSettingsFile(fromFolder + QStringLiteral("/.env"));
    if (!bytes) return;
    QStringList kept;
    for (const QString &line : splitLines(QString::fromUtf8(*bytes))) {
        const qsizetype from = line.startsWith(QLatin1Char('=')) ? 1 : 0;
        const qsizetype equals = line.indexOf(QLatin1Char('='), from);
        QString name = equals < 0 ? line : line.left(equals);
        if (from) name = name.mid(0); // the leading "=" belongs to the name's search only
        static const QRegularExpression blanks(QStringLiteral("^[ \\t]+|[ \\t]+$"));
        name.remove(blanks);
        if (allowed.contains(name)) kept << line;
    }
    writePrivateAgentFile(kept.join(QLatin1Char('\n')).toUtf8(), toFolder + QStringLiteral("/.env"));
}

void copyCredential(const QString &from, const QString &to) {
    if (const std::optional<QByteArray> bytes = readAgentSettingsFile(from)) writePrivateAgentFile(*bytes, to);
}

bool sameFileContents(const QString &path, const QByteArray &expected, QByteArray *actual = nullptr) {
    try {
        const std::optional<QByteArray> bytes = readAgentSettingsFile(path);
        if (!bytes) return false;
        if (actual) *actual = *bytes;
        return *bytes == expected;
    } catch (...) {
        // A file that cannot be read does not hold the expected contents, which is the answer asked for.
        return false;
    }
}

} // namespace

std::optional<QByteArray> readAgentSettingsFile(const QString &path) {
    // Links are followed here (dotfile managers link these files); the
    // write-back never writes through one.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw LocalCLIError(LocalCLIError::configuration);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kAgentFileLimit) {
        ::close(fd);
        throw LocalCLIError(LocalCLIError::configuration);
    }
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || bytes.size() + n > kAgentFileLimit) {
            ::close(fd);
            throw LocalCLIError(LocalCLIError::configuration);
        }
        if (n == 0) break;
        bytes.append(chunk, n);
    }
    ::close(fd);
    return bytes;
}

QString agentConfigurationFile(const LocalCLIConfiguration &c) {
    const QString home = QDir::homePath();
    switch (c.tool) {
    case LocalCLITool::codex:
        if (c.codexConfigurationURL) return *c.codexConfigurationURL;
        return (env("CODEX_HOME").isEmpty() ? home + QStringLiteral("/.codex") : env("CODEX_HOME")) +
               QStringLiteral("/config.toml");
    case LocalCLITool::claude:
        if (c.claudeConfigurationURL) return *c.claudeConfigurationURL;
        return (env("CLAUDE_CONFIG_DIR").isEmpty() ? home + QStringLiteral("/.claude") : env("CLAUDE_CONFIG_DIR")) +
               QStringLiteral("/settings.json");
    case LocalCLITool::gemini:
        if (c.geminiConfigurationDirectory) return *c.geminiConfigurationDirectory + QStringLiteral("/settings.json");
        return (env("GEMINI_CLI_HOME").isEmpty() ? home : env("GEMINI_CLI_HOME")) +
               QStringLiteral("/.gemini/settings.json");
    case LocalCLITool::qwen:
        if (c.qwenConfigurationDirectory) return *c.qwenConfigurationDirectory + QStringLiteral("/settings.json");
        return (env("QWEN_HOME").isEmpty() ? home + QStringLiteral("/.qwen") : env("QWEN_HOME")) +
               QStringLiteral("/settings.json");
    case LocalCLITool::kimi:
        if (c.kimiConfigurationDirectory) return *c.kimiConfigurationDirectory + QStringLiteral("/config.toml");
        return (env("KIMI_CODE_HOME").isEmpty() ? home + QStringLiteral("/.kimi-code") : env("KIMI_CODE_HOME")) +
               QStringLiteral("/config.toml");
    }
    return {};
}

std::optional<QString> endpointLabel(const std::optional<QString> &base) {
    if (!base) return std::nullopt;
    const QUrl url(*base);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const QString host = url.host().toLower();
    if (host == QLatin1String("localhost") || host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ||
        host == QLatin1String("[::1]"))
        return QStringLiteral("localhost");
    return host;
}

AgentModelAndEndpoint configuredModelAndEndpoint(const LocalCLIConfiguration &configuration) {
    AgentModelAndEndpoint result;
    switch (configuration.tool) {
    case LocalCLITool::claude: {
        QMap<QString, QString> environment;
        for (const char *name : {"ANTHROPIC_MODEL", "ANTHROPIC_BASE_URL", "ANTHROPIC_DEFAULT_SONNET_MODEL",
                                 "ANTHROPIC_DEFAULT_OPUS_MODEL", "ANTHROPIC_DEFAULT_HAIKU_MODEL"})
            if (!env(name).isEmpty()) environment[QLatin1String(name)] = env(name);
        environment.insert(claudeEnvironment(configuration));
        if (environment.contains(QStringLiteral("ANTHROPIC_MODEL"))) {
            QString model = environment.value(QStringLiteral("ANTHROPIC_MODEL"));
            if (model == QLatin1String("sonnet") || model == QLatin1String("opus") || model == QLatin1String("haiku")) {
                const QString alias = QStringLiteral("ANTHROPIC_DEFAULT_") + model.toUpper() + QStringLiteral("_MODEL");
                if (environment.contains(alias)) model = environment.value(alias);
            }
            result.model = model;
        }
        if (environment.contains(QStringLiteral("ANTHROPIC_BASE_URL")))
            result.endpoint = endpointLabel(environment.value(QStringLiteral("ANTHROPIC_BASE_URL")));
        break;
    }
    case LocalCLITool::gemini:
    case LocalCLITool::qwen: {
        const QJsonObject settings = settingsObject(agentConfigurationFile(configuration));
        const QJsonValue model = settings.value(QStringLiteral("model"));
        if (model.isObject() && model.toObject().value(QStringLiteral("name")).isString())
            result.model = model.toObject().value(QStringLiteral("name")).toString();
        const auto entry = configuredProviderEntry(settings);
        const QJsonObject auth =
            settings.value(QStringLiteral("security")).toObject().value(QStringLiteral("auth")).toObject();
        if (entry && entry->value(QStringLiteral("baseUrl")).isString())
            result.endpoint = endpointLabel(entry->value(QStringLiteral("baseUrl")).toString());
        else if (auth.value(QStringLiteral("baseUrl")).isString())
            result.endpoint = endpointLabel(auth.value(QStringLiteral("baseUrl")).toString());
        break;
    }
    case LocalCLITool::codex: {
        const QString file = configuration.codexConfigurationURL.value_or(CodexConnectionSettings::defaultLocation());
        const CodexInheritance inherited = CodexConnectionSettings::load(file);
        result.model = inherited.model;
        result.endpoint = endpointLabel(inherited.baseURL);
        break;
    }
    case LocalCLITool::kimi: {
        const KimiConnectionSettings settings = KimiConnectionSettings::load(agentConfigurationFile(configuration));
        result.model = settings.default_model;
        std::optional<QString> base;
        if (settings.default_model && settings.models) {
            const auto entry = settings.models->find(*settings.default_model);
            if (entry != settings.models->end()) {
                const auto text = [&](const CLISettingValue::Table &t, const char *key) -> std::optional<QString> {
                    const auto it = t.find(QLatin1String(key));
                    if (it != t.end() && it->second.string()) return *it->second.string();
                    return std::nullopt;
                };
                if (const auto model = text(entry->second, "model")) result.model = model;
                base = text(entry->second, "base_url");
                const auto provider = text(entry->second, "provider");
                if (!base && provider && settings.providers) {
                    const auto p = settings.providers->find(*provider);
                    if (p != settings.providers->end()) base = text(p->second, "base_url");
                }
            }
        }
        result.endpoint = endpointLabel(base);
        break;
    }
    }
    return result;
}

void requireImageSupport(const LocalCLIConfiguration &configuration) {
    if (configuration.tool != LocalCLITool::qwen) return;
    const auto entry = configuredProviderEntry(settingsObject(agentConfigurationFile(configuration)));
    if (!entry) return;
    const QJsonValue generation = entry->value(QStringLiteral("generationConfig"));
    if (generation.isObject() && generation.toObject().value(QStringLiteral("modalities")).isObject()) {
        if (generation.toObject().value(QStringLiteral("modalities")).toObject().value(QStringLiteral("image")) !=
            QJsonValue(true))
            throw LocalCLIError(LocalCLIError::imageUnsupported);
        return;
    }
    const QJsonValue capabilities = entry->value(QStringLiteral("capabilities"));
    if (capabilities.isObject() && capabilities.toObject().value(QStringLiteral("vision")) == QJsonValue(false))
        throw LocalCLIError(LocalCLIError::imageUnsupported);
}

QMap<QString, QString> claudeEnvironment(const LocalCLIConfiguration &configuration) {
    LocalCLIConfiguration claude = configuration;
    claude.tool = LocalCLITool::claude;
    const QJsonObject settings = settingsObject(agentConfigurationFile(claude));
    static const QStringList allowed{"ANTHROPIC_BASE_URL",
                                     "ANTHROPIC_API_KEY",
                                     "ANTHROPIC_AUTH_TOKEN",
                                     "ANTHROPIC_MODEL",
                                     "ANTHROPIC_DEFAULT_HAIKU_MODEL",
                                     "ANTHROPIC_DEFAULT_SONNET_MODEL",
                                     "ANTHROPIC_DEFAULT_OPUS_MODEL"};
    QMap<QString, QString> result;
    const QJsonObject envObject = settings.value(QStringLiteral("env")).toObject();
    bool allText = true;
    for (auto it = envObject.begin(); it != envObject.end(); ++it) allText = allText && it.value().isString();
    if (allText)
        for (auto it = envObject.begin(); it != envObject.end(); ++it)
            if (allowed.contains(it.key())) result[it.key()] = it.value().toString();
    if (settings.value(QStringLiteral("model")).isString() && !result.contains(QStringLiteral("ANTHROPIC_MODEL")))
        result[QStringLiteral("ANTHROPIC_MODEL")] = settings.value(QStringLiteral("model")).toString();
    return result;
}

void createPrivateAgentFolder(const QString &path) {
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        throw core::FileError(errno, QStringLiteral("cannot create a private folder"));
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw core::FileError(ENOTDIR, QStringLiteral("not a private folder"));
}

void writePrivateAgentFile(const QByteArray &data, const QString &path) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw core::FileError(errno, QStringLiteral("cannot create a private file"));
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            throw core::FileError(error, QStringLiteral("cannot write a private file"));
        }
        done += n;
    }
    ::close(fd);
}

QMap<QString, QString> makeGeminiHome(const LocalCLIConfiguration &configuration, const QString &runFolder) {
    LocalCLIConfiguration gemini = configuration;
    gemini.tool = LocalCLITool::gemini;
    const QString userFolder = userConfigurationFolder(gemini);
    const QString home = runFolder + QStringLiteral("/.gemini");
    createPrivateAgentFolder(home);
    const QJsonObject user = settingsObject(userFolder + QStringLiteral("/settings.json"));
    QJsonObject settings;
    const QJsonValue model = user.value(QStringLiteral("model"));
    if (model.isObject() && model.toObject().value(QStringLiteral("name")).isString())
        settings[QStringLiteral("model")] =
            QJsonObject{{QStringLiteral("name"), model.toObject().value(QStringLiteral("name"))}};
    const QJsonValue selected = user.value(QStringLiteral("security"))
                                    .toObject()
                                    .value(QStringLiteral("auth"))
                                    .toObject()
                                    .value(QStringLiteral("selectedType"));
    if (selected.isString())
        settings[QStringLiteral("security")] =
            QJsonObject{{QStringLiteral("auth"), QJsonObject{{QStringLiteral("selectedType"), selected}}}};
    settings[QStringLiteral("tools")] =
        QJsonObject{{"core", QJsonArray{"__tessaron_no_tools__"}}, {"discoveryCommand", ""}, {"callCommand", ""}};
    settings[QStringLiteral("mcp")] = QJsonObject{{"allowed", QJsonArray{"__tessaron_none__"}}, {"serverCommand", ""}};
    settings[QStringLiteral("hooksConfig")] = QJsonObject{{"enabled", false}};
    settings[QStringLiteral("skills")] = QJsonObject{{"enabled", false}};
    settings[QStringLiteral("experimental")] = QJsonObject{{"enableAgents", false}, {"autoMemory", false}};
    settings[QStringLiteral("telemetry")] = QJsonObject{{"enabled", false}};
    settings[QStringLiteral("context")] =
        QJsonObject{{"fileName", "__tessaron_no_context__.md"}, {"discoveryMaxDirs", 0}};
    settings[QStringLiteral("advanced")] = QJsonObject{{"autoConfigureMemory", false}};
    writePrivateAgentFile(QJsonDocument(settings).toJson(QJsonDocument::Compact),
                          home + QStringLiteral("/settings.json"));
    for (const char *name : {"oauth_creds.json", "google_accounts.json"})
        copyCredential(userFolder + QLatin1Char('/') + QLatin1String(name),
                       home + QLatin1Char('/') + QLatin1String(name));
    filterDotEnvFile(userFolder, home,
                     {"GEMINI_API_KEY", "GOOGLE_API_KEY", "GOOGLE_CLOUD_PROJECT", "GOOGLE_CLOUD_LOCATION",
                      "GOOGLE_GENAI_USE_VERTEXAI", "GOOGLE_APPLICATION_CREDENTIALS", "GOOGLE_GEMINI_BASE_URL",
                      "GOOGLE_VERTEX_BASE_URL", "GEMINI_MODEL"});
    return {{QStringLiteral("GEMINI_CLI_HOME"), runFolder}, {QStringLiteral("GEMINI_CLI_TRUST_WORKSPACE"), "true"}};
}

QMap<QString, QString> prepareQwenHome(const LocalCLIConfiguration &configuration, const QString &runFolder) {
    const QString userFolder = userConfigurationFolder(configuration);
    const QString home = runFolder + QStringLiteral("/.qwen");
    createPrivateAgentFolder(home);
    const QJsonObject user = settingsObject(userFolder + QStringLiteral("/settings.json"));
    QJsonObject settings = keepKeys(user, {"$version", "model", "modelProviders", "providerProtocol"});
    QSet<QString> allowed{"OPENAI_API_KEY",
                          "OPENAI_BASE_URL",
                          "OPENAI_MODEL",
                          "ANTHROPIC_API_KEY",
                          "ANTHROPIC_AUTH_TOKEN",
                          "ANTHROPIC_BASE_URL",
                          "GEMINI_API_KEY",
                          "GOOGLE_API_KEY",
                          "GOOGLE_CLOUD_PROJECT",
                          "GOOGLE_CLOUD_LOCATION",
                          "GOOGLE_APPLICATION_CREDENTIALS"};
    const QJsonValue providers = user.value(QStringLiteral("modelProviders"));
    bool shaped = providers.isObject();
    if (shaped)
        for (const QJsonValue &list : providers.toObject()) {
            shaped = shaped && list.isArray();
            for (const QJsonValue &e : list.toArray()) shaped = shaped && e.isObject();
        }
    if (shaped) {
        QJsonObject reduced;
        const QJsonObject all = providers.toObject();
        for (auto it = all.begin(); it != all.end(); ++it) {
            QJsonArray entries;
            for (const QJsonValue &value : it.value().toArray()) {
                const QJsonObject entry = value.toObject();
                QJsonObject kept =
                    keepKeys(entry, {"id", "name", "envKey", "baseUrl", "wireApi", "generationConfig", "capabilities"});
                const QJsonObject generation = entry.value(QStringLiteral("generationConfig")).toObject();
                if (!generation.contains(QStringLiteral("modalities")) &&
                    entry.value(QStringLiteral("capabilities")).toObject().value(QStringLiteral("vision")) ==
                        QJsonValue(true)) {
                    QJsonObject withImages = generation;
                    withImages[QStringLiteral("modalities")] = QJsonObject{{QStringLiteral("image"), true}};
                    kept[QStringLiteral("generationConfig")] = withImages;
                }
                if (kept.value(QStringLiteral("envKey")).isString())
                    allowed.insert(kept.value(QStringLiteral("envKey")).toString());
                entries.append(kept);
            }
            reduced[it.key()] = entries;
        }
        settings[QStringLiteral("modelProviders")] = reduced;
    }
    if (user.value(QStringLiteral("model")).isObject())
        settings[QStringLiteral("model")] =
            keepKeys(user.value(QStringLiteral("model")).toObject(), {"name", "provider", "generationConfig"});
    const QJsonValue auth = user.value(QStringLiteral("security")).toObject().value(QStringLiteral("auth"));
    if (user.value(QStringLiteral("security")).isObject() && auth.isObject())
        settings[QStringLiteral("security")] =
            QJsonObject{{QStringLiteral("auth"), keepKeys(auth.toObject(), {"selectedType", "apiKey", "baseUrl"})}};
    QJsonObject environment;
    const QJsonObject userEnv = user.value(QStringLiteral("env")).toObject();
    bool allText = true;
    for (const QJsonValue &v : userEnv) allText = allText && v.isString();
    if (allText)
        for (auto it = userEnv.begin(); it != userEnv.end(); ++it)
            if (allowed.contains(it.key())) environment[it.key()] = it.value();
    settings[QStringLiteral("env")] = environment;
    filterDotEnvFile(userFolder, home, allowed);
    static const QStringList deny =
        QStringLiteral(
            "exec edit write_file read_file zoom_image grep_search glob run_shell_command todo_write save_memory "
            "manage_memory search_memory agent skill exit_plan_mode enter_plan_mode web_fetch web_search image_gen "
            "list_directory lsp ask_user_question cron_create cron_list cron_delete autofix_pr loop_wakeup "
            "create_sub_session list_agents task_stop task_create task_update task_list team_create team_delete "
            "team_plan_approval request_shutdown send_message structured_output monitor notebook_edit tool_call "
            "tool_search read_mcp_resource advisor enter_worktree exit_worktree workflow artifact record_artifact "
            "record_source report_findings get_goal update_goal omni_downsample_image omni_downscale_video "
            "omni_downsample_audio omni_extract_keyframes omni_extract_audio omni_clip_video omni_convert_image "
            "omni_transcribe_audio omni_clip_image omni_clip_audio omni_caption_image omni_caption_audio "
            "omni_ocr_image omni_understand_video_segments omni_recall_media_memory propose_goal display_image")
            .split(QLatin1Char(' '));
    settings[QStringLiteral("tools")] = QJsonObject{{"core", QJsonArray{"__tessaron_no_tools__"}}};
    settings[QStringLiteral("mcpServers")] = QJsonObject{};
    settings[QStringLiteral("permissions")] = QJsonObject{{"deny", QJsonArray::fromStringList(deny)}};
    settings[QStringLiteral("mcp")] = QJsonObject{{"allowed", QJsonArray{"__tessaron_none__"}}};
    settings[QStringLiteral("disableAllHooks")] = true;
    settings[QStringLiteral("skills")] =
        QJsonObject{{"disabledLevels", QJsonArray{"project", "user", "extension", "bundled"}}};
    settings[QStringLiteral("context")] =
        QJsonObject{{"fileName", "__tessaron_no_context__.md"}, {"discoveryMaxDirs", 0}};
    settings[QStringLiteral("telemetry")] = QJsonObject{{"enabled", false}};
    settings[QStringLiteral("general")] = QJsonObject{{"enableAutoUpdate", false}};
    writePrivateAgentFile(QJsonDocument(settings).toJson(QJsonDocument::Compact),
                          home + QStringLiteral("/settings.json"));
    for (const char *name : {"oauth_creds.json", "google_accounts.json", "subscription_credentials.json"})
        copyCredential(userFolder + QLatin1Char('/') + QLatin1String(name),
                       home + QLatin1Char('/') + QLatin1String(name));
    return {{QStringLiteral("QWEN_HOME"), home},
            {QStringLiteral("QWEN_RUNTIME_DIR"), home},
            {QStringLiteral("QWEN_NO_TELEMETRY"), QStringLiteral("1")}};
}

QString kimiCredentialFileName(const QString &key) {
    QString name = key;
    if (name.startsWith(QLatin1String("oauth/"))) name.remove(0, 6);
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1Char('/')) ||
        name.contains(QLatin1Char('\\')))
        throw LocalCLIError(LocalCLIError::configuration);
    return name;
}

namespace {

// File names of the providers' credentials kept in files ("oauth" with storage "file").
QStringList kimiCredentialNames(const KimiConnectionSettings &settings) {
    QStringList names;
    if (!settings.providers) return names;
    for (const auto &[name, table] : *settings.providers) {
        const auto oauth = table.find(QStringLiteral("oauth"));
        if (oauth == table.end() || !oauth->second.table()) continue;
        const auto &o = *oauth->second.table();
        const auto storage = o.find(QStringLiteral("storage"));
        const auto key = o.find(QStringLiteral("key"));
        if (storage == o.end() || !storage->second.string() || *storage->second.string() != QLatin1String("file") ||
            key == o.end() || !key->second.string())
            continue;
        names << kimiCredentialFileName(*key->second.string()) + QStringLiteral(".json");
    }
    return names;
}

void appendKimiTables(QStringList &lines, const char *tableName,
                      const std::optional<std::map<QString, CLISettingValue::Table>> &tables, const QStringList &kept) {
    if (!tables) return;
    for (const auto &[name, table] : *tables) {
        lines << QStringLiteral("[%1.%2]").arg(QLatin1String(tableName), tomlString(name));
        for (const auto &[key, value] : table)
            if (kept.contains(key)) lines << tomlString(key) + QStringLiteral(" = ") + value.tomlText();
    }
}

} // namespace

QMap<QString, QString> prepareKimiConfiguration(const LocalCLIConfiguration &configuration, const QString &runFolder) {
    const KimiConnectionSettings settings = KimiConnectionSettings::load(agentConfigurationFile(configuration));
    const QString home = runFolder + QStringLiteral("/.kimi-code");
    createPrivateAgentFolder(home);
    QStringList lines{"telemetry = false", "auto_session_title = false", "builtin_product_skills = false",
                      "merge_all_available_skills = false", "hooks = []"};
    if (settings.default_model) lines << QStringLiteral("default_model = ") + tomlString(*settings.default_model);
    appendKimiTables(lines, "providers", settings.providers,
                     {"type", "api_key", "api_key_env", "base_url", "oauth", "env", "custom_headers"});
    appendKimiTables(lines, "models", settings.models,
                     {"provider", "model", "protocol", "base_url", "max_context_size", "max_input_size",
                      "max_output_size", "capabilities", "support_efforts", "default_effort", "off_effort",
                      "reasoning_key", "adaptive_thinking", "overrides"});
    if (settings.thinking) {
        lines << QStringLiteral("[thinking]");
        for (const char *key : {"enabled", "effort"}) {
            const auto it = settings.thinking->find(QLatin1String(key));
            if (it != settings.thinking->end())
                lines << QLatin1String(key) + QStringLiteral(" = ") + it->second.tomlText();
        }
    }
    lines << QStringLiteral("[tools]")
          << QStringLiteral("enabled = ") +
                 CLISettingValue{CLISettingValue::Array{{QStringLiteral("__tessaron_no_tools__")}}}.tomlText()
          << QStringLiteral("[task]") << QStringLiteral("keep_alive_on_exit = false");
    writePrivateAgentFile(lines.join(QLatin1Char('\n')).toUtf8(), home + QStringLiteral("/config.toml"));
    const QStringList credentials = kimiCredentialNames(settings);
    if (!credentials.isEmpty()) {
        createPrivateAgentFolder(home + QStringLiteral("/credentials"));
        const QString userFolder = userConfigurationFolder(configuration) + QStringLiteral("/credentials/");
        for (const QString &name : credentials)
            copyCredential(userFolder + name, home + QStringLiteral("/credentials/") + name);
    }
    return {{QStringLiteral("KIMI_CODE_HOME"), home},
            {QStringLiteral("KIMI_DISABLE_TELEMETRY"), QStringLiteral("1")},
            {QStringLiteral("KIMI_CODE_BUILTIN_PRODUCT_SKILLS"), QStringLiteral("false")},
            {QStringLiteral("KIMI_CODE_BACKGROUND_KEEP_ALIVE_ON_EXIT"), QStringLiteral("false")}};
}

QList<CredentialPair> credentialFiles(const LocalCLIConfiguration &configuration, const QString &runFolder) {
    const QString user = userConfigurationFolder(configuration);
    QList<CredentialPair> pairs;
    auto add = [&](const QString &privateFolder, std::initializer_list<const char *> names) {
        for (const char *name : names)
            pairs.append({user + QLatin1Char('/') + QLatin1String(name),
                          runFolder + QLatin1Char('/') + privateFolder + QLatin1Char('/') + QLatin1String(name)});
    };
    if (configuration.tool == LocalCLITool::gemini)
        add(QStringLiteral(".gemini"), {"oauth_creds.json", "google_accounts.json"});
    if (configuration.tool == LocalCLITool::qwen)
        add(QStringLiteral(".qwen"), {"oauth_creds.json", "google_accounts.json", "subscription_credentials.json"});
    if (configuration.tool == LocalCLITool::kimi)
        for (const QString &name :
             kimiCredentialNames(KimiConnectionSettings::load(agentConfigurationFile(configuration))))
            pairs.append({user + QStringLiteral("/credentials/") + name,
                          runFolder + QStringLiteral("/.kimi-code/credentials/") + name});
    return pairs;
}

QList<CredentialSnapshot> snapshotCredentialFiles(const QList<CredentialPair> &pairs) {
    QList<CredentialSnapshot> snapshots;
    for (const CredentialPair &pair : pairs)
        if (const std::optional<QByteArray> bytes = readAgentSettingsFile(pair.userFile))
            snapshots.append({pair.userFile, pair.privateCopy, *bytes});
    return snapshots;
}

void writeBackCredentialFiles(const QList<CredentialSnapshot> &snapshots) {
    for (const CredentialSnapshot &s : snapshots) {
        try {
            // Never through or over a link: the user's file must still be the
            // plain file that was read, unchanged.
            if (core::isSymbolicLink(s.userFile) || core::isSymbolicLink(s.privateCopy)) continue;
            if (!sameFileContents(s.userFile, s.contents)) continue;
            QByteArray refreshed;
            if (sameFileContents(s.privateCopy, s.contents, &refreshed) || refreshed.isEmpty()) continue;
            if (!QJsonDocument::fromJson(refreshed).isObject()) continue;
            core::writeFileAtomically(s.userFile, refreshed);
            ::chmod(QFile::encodeName(s.userFile).constData(), 0600);
        } catch (...) {
            // That file keeps what the user had; the next credential file is still written back.
        }
    }
}

QString agentRunRoot() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return runtime;
    // Qt makes its fallback runtime folder private to the user.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

void sweepStaleAgentRunFolders() {
    const QDir root(agentRunRoot());
    for (const QString &name :
         root.entryList({QStringLiteral("tessaron-cli-*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
        core::removeTree(root.filePath(name));
}

} // namespace tessaron
