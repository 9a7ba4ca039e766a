#include "controls/app_relaunch.h"

#include "controls/feedback_hud.h"
#include "localization/generated/settings_text.h"
#include "localization/l10n.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

namespace tessaron::AppRelaunch {

namespace {
bool g_pending = false;
} // namespace

bool pending() {
    return g_pending;
}
void setPending(bool value) {
    g_pending = value;
}
void request(const std::function<bool()> &workInProgress, const std::function<void()> &terminate) {
    if (workInProgress && workInProgress()) {
        FeedbackHUD::show(L10n::text(SettingsText::finishWorkFirst));
        return;
    }
    g_pending = true;
    if (terminate)
        terminate();
    else
        QCoreApplication::quit();
}

QString scriptProgram() {
    return QStringLiteral("/bin/sh");
}

QStringList scriptArguments(qint64 pid, const QString &executable) {
    // The application is started again directly (no "open" on Linux); the
    // arguments are quoted by the shell, so paths with spaces work.
    return {QStringLiteral("-c"),
            QStringLiteral("i=0; while kill -0 \"$1\" 2>/dev/null; do i=$((i+1)); [ \"$i\" -lt 30 ] || exit 1; "
                           "sleep 1; done; exec \"$2\""),
            QStringLiteral("tessaron-relaunch"), QString::number(pid), executable};
}

void runIfRequested() {
    if (!g_pending) return;
    g_pending = false;
    QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    // A package update replaced the program while it ran: the link names the
    // old file as deleted, and the new one is at the same path.
    if (executable.isEmpty()) {
        executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
        if (executable.endsWith(QLatin1String(" (deleted)"))) executable.chop(10);
    }
    QProcess process;
    process.setProgram(scriptProgram());
    process.setArguments(scriptArguments(QCoreApplication::applicationPid(), executable));
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.startDetached(); // a failure is ignored: the application just stays closed
}

} // namespace tessaron::AppRelaunch
