#pragma once

// Which local AI command-line agent to run and how the user configured it,
// the images handed to it, and its failure vocabulary.

#include "ai/ai_http.h"
#include "analytics/analytics_failure.h"
#include "core/error.h"
#include "localization/localized_failure.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace tessaron {

namespace platform {
class UserDefaults;
}

enum class LocalCLITool { codex, claude, gemini, qwen, kimi };
const QList<LocalCLITool> &allLocalCLITools();
QString rawValue(LocalCLITool tool);
std::optional<LocalCLITool> localCLIToolFromRawValue(const QString &raw);
// "Codex CLI", "Claude Code", "Gemini CLI", "Qwen Code", "Kimi Code".
QString productTitle(LocalCLITool tool);
QString documentationURL(LocalCLITool tool);

class LocalCLIError : public Error, public LocalizedError, public AnalyticsErrorIdentity {
  public:
    enum Case {
        unavailable = 1,
        notSignedIn,
        configuration,
        unsupportedVersion,
        failed,
        modelUnavailable,
        imageUnsupported,
        timedOut,
        empty,
        inputLimit,
        outputLimit,
        agentsFolderUnhidden,
        sandboxUnavailable
    };
    explicit LocalCLIError(Case c);
    Case kind() const { return Case(code()); }
    std::optional<QString> errorDescription() const override;
    QString analyticsTypeName() const override { return QStringLiteral("LocalCLIError"); }
    QString analyticsCaseName() const override;
};

struct LocalCLIConfiguration {
    struct Image {
        QByteArray data;
        QString mimeType; // "image/png" or "image/jpeg"
    };

    LocalCLITool tool = LocalCLITool::codex;
    QString path; // empty: searched for
    bool chatWebSearch = false;
    std::optional<QString> codexConfigurationURL;
    std::optional<QString> claudeConfigurationURL;
    std::optional<QString> geminiConfigurationDirectory;
    std::optional<QString> qwenConfigurationDirectory;
    std::optional<QString> kimiConfigurationDirectory;

    bool operator==(const LocalCLIConfiguration &) const = default;

    static LocalCLIConfiguration current();
    static LocalCLIConfiguration current(const platform::UserDefaults &defaults);

    // Absolute path of the agent's executable; throws LocalCLIError::unavailable.
    QString resolveExecutable() const;

    // One exchange with the agent as a sandboxed child process. Blocking; throws
    // LocalCLIError or AICancelledError.
    // `onOutput`, when given, receives the agent's standard output piece by
    // piece while it runs (on the calling thread, in order), and the rest once
    // it has ended.
    QString run(const QString &system, const QString &prompt, const std::vector<Image> &images, double timeoutSeconds,
                const AICancelCheck &cancel = {}, const std::function<void(const QByteArray &)> &onOutput = {}) const;
};

// The agent's base argument list for a run folder.
QStringList commandArguments(const LocalCLIConfiguration &configuration, const QString &folder);

} // namespace tessaron
