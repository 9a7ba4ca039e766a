#include "settings/support/support_diagnostics.h"
#include "tasks/task_log.h"

#include "platform/settings_schema.h"
#include "ai/ai_provider_kind.h"
#include "analytics/analytics_client.h"
#include "analytics/analytics_runtime_configuration.h"
#include "analytics/bundle_info.h"
#include "ocr/engines/runtime_preferences.h"
#include "platform/user_defaults.h"
#include "settings/capture_permissions.h"

#include <QSysInfo>

namespace tessaron {

SupportDiagnostics SupportDiagnostics::current(CapturePermissions &permissions, RuntimePreferences &runtime,
                                               const ExperienceTasks &tasks) {
    permissions.refresh();
    runtime.activate(); // after launch this only re-reads the login status
    const CapturePermissions::Snapshot granted = permissions.snapshot();

    SupportDiagnostics report;
    report.screenPermission = granted.screenRecording;
    report.accessibilityPermission = granted.accessibility;
    report.takeBundle(mainBundleInfoDictionary());
    report.system = systemText(QSysInfo::kernelVersion());
    report.aiProvider = rawValue(AIProvider::current());
    report.automaticTags = isAutoTagEnabled();
    report.externalTags = platform::Settings::backgroundCloud.read();
    report.automaticReview = false; // the daily review has no automatic mode yet
    AnalyticsClient &analytics = appAnalytics();
    report.analyticsEnabled = analytics.enabled();
    report.dockVisible = false; // no dock here
    report.loginEnabled = runtime.loginItemEnabled();
    report.countTasks(tasks.entries());
    if (const auto &d = analytics.lastRequestDiagnostic()) report.network.insert(QStringLiteral("analytics"), *d);
    if (const auto &d = analytics.lastPresenceDiagnostic()) report.network.insert(QStringLiteral("presence"), *d);
    return report;
}

} // namespace tessaron
