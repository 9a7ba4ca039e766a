#pragma once

// The local agents' own files: where each agent keeps its configuration, the
// bounded read every such file goes through, the private homes built in a run
// folder, and the credential snapshot and write-back around a run.

#include "ai/local_cli_configuration.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tessaron {

inline constexpr qint64 kAgentFileLimit = 1'000'000;

// Absent: nothing. Over 1,000,000 bytes, a folder or unreadable: LocalCLIError::configuration.
std::optional<QByteArray> readAgentSettingsFile(const QString &path);

// The configuration file of the configuration's tool (it need not exist).
QString agentConfigurationFile(const LocalCLIConfiguration &configuration);

// A short label of the endpoint a base URL points at ("localhost" for loopback hosts).
std::optional<QString> endpointLabel(const std::optional<QString> &base);

// Model and endpoint named by the agent's own configuration.
struct AgentModelAndEndpoint {
    std::optional<QString> model;
    std::optional<QString> endpoint;
};
AgentModelAndEndpoint configuredModelAndEndpoint(const LocalCLIConfiguration &configuration);

// Throws LocalCLIError::imageUnsupported when Qwen Code's configured model takes no images.
void requireImageSupport(const LocalCLIConfiguration &configuration);

// Entries of Claude Code's settings "env" that select its endpoint, key and model.
QMap<QString, QString> claudeEnvironment(const LocalCLIConfiguration &configuration);

// Private homes in a run folder; each returns the environment entries that point the agent at it.
QMap<QString, QString> makeGeminiHome(const LocalCLIConfiguration &configuration, const QString &runFolder);
QMap<QString, QString> prepareQwenHome(const LocalCLIConfiguration &configuration, const QString &runFolder);
// A Kimi credential key ("oauth/" prefix dropped) as a plain file name; refuses paths.
QString kimiCredentialFileName(const QString &key);
QMap<QString, QString> prepareKimiConfiguration(const LocalCLIConfiguration &configuration, const QString &runFolder);

// A new file, created exclusively (no link followed), 0600, holding exactly `data`.
void writePrivateAgentFile(const QByteArray &data, const QString &path);
void createPrivateAgentFolder(const QString &path);

struct CredentialPair {
    QString userFile;
    QString privateCopy;
};
struct CredentialSnapshot {
    QString userFile;
    QString privateCopy;
    QByteArray contents;
};
QList<CredentialPair> credentialFiles(const LocalCLIConfiguration &configuration, const QString &runFolder);
QList<CredentialSnapshot> snapshotCredentialFiles(const QList<CredentialPair> &pairs);
// Refreshed copies replace unchanged user files atomically; never follows or
// replaces a symbolic link; never throws.
void writeBackCredentialFiles(const QList<CredentialSnapshot> &snapshots);

// The folder run folders go into ($XDG_RUNTIME_DIR, private to the user).
QString agentRunRoot();
// Removes run folders (and the credential copies in them) left by earlier launches.
void sweepStaleAgentRunFolders();

} // namespace tessaron
