#include "ai/local_cli_process.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>

#include <signal.h>
#include <sys/wait.h>

namespace tessaron {

QStringList cliSearchDirectories() {
    return cliSearchDirectories(qEnvironmentVariable("PATH"), QDir::homePath());
}

QStringList cliSearchDirectories(const QString &pathVariable, const QString &home) {
    QStringList folders = pathVariable.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    folders << QStringLiteral("/opt/homebrew/bin") << QStringLiteral("/usr/local/bin")
            << QStringLiteral("/Applications/ServBay/script/alias") << home + QStringLiteral("/.local/bin")
            << home + QStringLiteral("/.npm-global/bin") << home + QStringLiteral("/.bun/bin")
            << home + QStringLiteral("/.volta/bin") << home + QStringLiteral("/.asdf/shims");
    const QString nvm = home + QStringLiteral("/.nvm/versions/node");
    QStringList versions = QDir(nvm).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    QCollator collator;
    collator.setNumericMode(true);
    std::sort(versions.begin(), versions.end(),
              [&](const QString &a, const QString &b) { return collator.compare(a, b) > 0; });
    for (const QString &entry : versions) folders << nvm + QLatin1Char('/') + entry + QStringLiteral("/bin");
    folders.erase(std::remove_if(folders.begin(), folders.end(),
                                 [](const QString &f) { return !f.startsWith(QLatin1Char('/')); }),
                  folders.end());
    return folders;
}

bool isSupportedKimiVersion(const QString &probeOutput) {
    if (probeOutput.toUtf8().size() >= 200) return false;
    static const QRegularExpression pattern(QStringLiteral("\\b2\\.[0-9]+\\.[0-9]+\\b"));
    const QRegularExpressionMatch match = pattern.match(probeOutput);
    if (!match.hasMatch()) return false;
    QList<qlonglong> numbers;
    for (const QString &piece : match.captured(0).split(QLatin1Char('.'))) {
        bool ok = false;
        const qlonglong n = piece.toLongLong(&ok);
        if (ok) numbers << n;
    }
    return numbers.size() == 3 && numbers.at(1) >= 9;
}

QList<pid_t> descendantProcessIDs(pid_t pid, int depth) {
    if (depth > 7) return {};
    QList<pid_t> children;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task) + QStringLiteral("/children"));
        if (!file.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray &word : file.read(64 * 1024).simplified().split(' ')) {
            bool ok = false;
            const int child = word.toInt(&ok);
            if (ok && child > 1 && children.size() < 256) children << pid_t(child);
        }
    }
    QList<pid_t> result;
    for (pid_t child : children) {
        result << descendantProcessIDs(child, depth + 1);
        result << child;
    }
    return result;
}

namespace {
bool isRunning(pid_t pid) {
    // A zombie counts as ended.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && close + 2 < line.size() && line.at(close + 2) != 'Z';
}
} // namespace

void terminateProcessTree(pid_t pid) {
    if (pid <= 1 || !isRunning(pid)) return;
    for (pid_t descendant : descendantProcessIDs(pid)) ::kill(descendant, SIGKILL);
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 10; ++i) {
        if (!isRunning(pid)) return;
        QThread::msleep(20);
    }
    ::kill(pid, SIGKILL);
}

} // namespace tessaron
