#pragma once

#include "analytics/analytics_transport.h"
#include "tasks/task_log.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <vector>

namespace tessaron {

class CapturePermissions;
class ExperienceTasks;
class RuntimePreferences;

// The summary a user copies for support: versions, system, permissions,
// switches, task counts and the last analytics requests. It holds no file
// names, text, prompts, keys, endpoints, user names or installation ids.
struct SupportDiagnostics {
    QString version;
    QString build;
    QString system;
    bool screenPermission = false;
    bool accessibilityPermission = false;
    QString aiProvider = QStringLiteral("off");
    bool automaticTags = false;
    bool externalTags = false;
    bool automaticReview = false;
    bool analyticsEnabled = false;
    bool updatesConfigured = false;
    bool dockVisible = false;
    bool loginEnabled = false;
    int activeTasks = 0;
    int failedTasks = 0;
    QMap<QString, HTTPRequestDiagnostic> network; // "analytics", "presence"

    // Gathers the report from the running application: refreshes the capture
    // permissions and the login-item status first. Main thread only.
    static SupportDiagnostics current(CapturePermissions &permissions, RuntimePreferences &runtime,
                                      const ExperienceTasks &tasks);

    // Fills version, build (sanitized), updatesConfigured from the
    // information dictionary and the task counts from the log entries.
    void takeBundle(const QVariantMap &infoDictionary);
    void countTasks(const std::vector<ExperienceTasks::Entry> &entries);

    // 1 to 32 characters of ASCII digits and dots, else "unknown".
    static QString sanitizedVersion(const std::optional<QString> &text);
    // "Linux 6.1.0": always three numbers, taken from the kernel version.
    static QString systemText(const QString &kernelVersion);

    QJsonObject toJson() const;
    static SupportDiagnostics fromJson(const QJsonObject &object); // throws core::JsonError
    // Pretty-printed with sorted keys, dates as ISO 8601 in UTC; "{}" when
    // encoding fails.
    QString jsonText() const;
};

} // namespace tessaron
