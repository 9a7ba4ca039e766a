#include "ai/local_cli_configuration.h"

#include "ai/ai_provider_kind.h"
#include "ai/local_cli_process.h"
#include "localization/generated/ai_ui_key.h"
#include "localization/l10n.h"
#include "platform/user_defaults.h"

#include <QFileInfo>

namespace tessaron {

const QList<LocalCLITool> &allLocalCLITools() {
    static const QList<LocalCLITool> all{LocalCLITool::codex, LocalCLITool::claude, LocalCLITool::gemini,
                                         LocalCLITool::qwen, LocalCLITool::kimi};
    return all;
}

QString rawValue(LocalCLITool tool) {
    switch (tool) {
    case LocalCLITool::codex:
        return QStringLiteral("codex");
    case LocalCLITool::claude:
        return QStringLiteral("claude");
    case LocalCLITool::gemini:
        return QStringLiteral("gemini");
    case LocalCLITool::qwen:
        return QStringLiteral("qwen");
    case LocalCLITool::kimi:
        return QStringLiteral("kimi");
    }
    return {};
}

std::optional<LocalCLITool> localCLIToolFromRawValue(const QString &raw) {
    for (LocalCLITool tool : allLocalCLITools())
        if (rawValue(tool) == raw) return tool;
    return std::nullopt;
}

QString productTitle(LocalCLITool tool) {
    switch (tool) {
    case LocalCLITool::codex:
        return QStringLiteral("Codex CLI");
    case LocalCLITool::claude:
        return QStringLiteral("Claude Code");
    case LocalCLITool::gemini:
        return QStringLiteral("Gemini CLI");
    case LocalCLITool::qwen:
        return QStringLiteral("Qwen Code");
    case LocalCLITool::kimi:
        return QStringLiteral("Kimi Code");
    }
    return {};
}

QString documentationURL(LocalCLITool tool) {
    switch (tool) {
    case LocalCLITool::codex:
        return QStringLiteral("https://developers.openai.com/codex/cli");
    case LocalCLITool::claude:
        return QStringLiteral("https://docs.anthropic.com/en/docs/claude-code/setup");
    case LocalCLITool::gemini:
        return QStringLiteral("https://github.com/google-gemini/gemini-cli#quickstart");
    case LocalCLITool::qwen:
        return QStringLiteral("https://github.com/QwenLM/qwen-code#installation");
    case LocalCLITool::kimi:
        return QStringLiteral("https://www.kimi.com/code");
    }
    return {};
}

LocalCLIError::LocalCLIError(Case c) : Error(QStringLiteral("local-cli"), int(c), QStringLiteral("local agent")) {}

std::optional<QString> LocalCLIError::errorDescription() const {
    switch (kind()) {
    case unavailable:
        return L10n::ai(AIUIKey::cli_missing);
    case notSignedIn:
        return L10n::ai(AIUIKey::cli_notSignedIn);
    case configuration:
        return L10n::ai(AIUIKey::cli_configuration);
    case unsupportedVersion:
        return L10n::ai(AIUIKey::cli_updateRequired);
    case failed:
        return L10n::ai(AIUIKey::cli_failed);
    case modelUnavailable:
        return L10n::ai(AIUIKey::cli_modelUnavailable);
    case imageUnsupported:
        return L10n::ai(AIUIKey::vision_textOnly);
    case timedOut:
        return L10n::ai(AIUIKey::cli_timeout);
    case empty:
        return L10n::ai(AIUIKey::cli_empty);
    case inputLimit:
        return L10n::ai(AIUIKey::cli_inputLimit);
    case outputLimit:
        return L10n::ai(AIUIKey::cli_outputLimit);
    case agentsFolderUnhidden:
        return L10n::ai(AIUIKey::cli_agentsFolderUnhidden);
    case sandboxUnavailable:
        return L10n::ai(AIUIKey::cli_sandboxUnavailable);
    }
    return std::nullopt;
}

QString LocalCLIError::analyticsCaseName() const {
    static const char *const names[] = {"unavailable",        "notSignedIn", "configuration",
                                        "unsupportedVersion", "failed",      "modelUnavailable",
                                        "imageUnsupported",   "timedOut",    "empty",
                                        "inputLimit",         "outputLimit", "agentsFolderUnhidden",
                                        "sandboxUnavailable"};
    return QLatin1String(names[code() - 1]);
}

LocalCLIConfiguration LocalCLIConfiguration::current() {
    return current(platform::UserDefaults::standard());
}

LocalCLIConfiguration LocalCLIConfiguration::current(const platform::UserDefaults &defaults) {
    LocalCLIConfiguration configuration;
    // The agent's tool and path are the local provider's model and endpoint.
    const QString tool = AIProvider::model(AIProviderKind::localCLI, defaults);
    configuration.tool = localCLIToolFromRawValue(tool).value_or(LocalCLITool::codex);
    configuration.path = AIProvider::baseURL(AIProviderKind::localCLI, defaults);
    return configuration;
}

QString LocalCLIConfiguration::resolveExecutable() const {
    const QString trimmed = path.trimmed();
    QStringList candidates;
    if (!trimmed.isEmpty()) {
        candidates << trimmed;
    } else {
        for (const QString &folder : cliSearchDirectories()) candidates << folder + QLatin1Char('/') + rawValue(tool);
    }
    for (const QString &candidate : candidates) {
        if (!candidate.startsWith(QLatin1Char('/'))) continue;
        const QFileInfo info(candidate);
        if (info.exists() && !info.isDir() && info.isExecutable()) return candidate;
    }
    throw LocalCLIError(LocalCLIError::unavailable);
}

} // namespace tessaron
