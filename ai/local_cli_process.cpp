#include "ai/local_cli_process.h"

#include "core/process_stat.h"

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

namespace {
// Runs of digits compare by value, so 20.10.0 sorts above 20.9.0.
int numericCompare(const QString &a, const QString &b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a.at(ei).isDigit()) ++ei;
            while (ej < b.size() && b.at(ej).isDigit()) ++ej;
            QString x = a.mid(i, ei - i), y = b.mid(j, ej - j);
            while (x.size() > 1 && x.startsWith(QLatin1Char('0'))) x.remove(0, 1);
            while (y.size() > 1 && y.startsWith(QLatin1Char('0'))) y.remove(0, 1);
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (const int c = x.compare(y)) return c;
            i = ei;
            j = ej;
        } else {
            if (a.at(i) != b.at(j)) return a.at(i) < b.at(j) ? -1 : 1;
            ++i;
            ++j;
        }
    }
    return a.size() - i == b.size() - j ? 0 : (a.size() - i < b.size() - j ? -1 : 1);
}
} // namespace

QStringList cliSearchDirectories(const QString &pathVariable, const QString &home) {
    QStringList folders = pathVariable.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Where agents' installers put them on Linux, beside the inherited PATH.
    folders << QStringLiteral("/usr/local/bin") << home + QStringLiteral("/.local/bin")
            << home + QStringLiteral("/.npm-global/bin") << home + QStringLiteral("/.bun/bin")
            << home + QStringLiteral("/.volta/bin") << home + QStringLiteral("/.asdf/shims");
    const QString nvm = home + QStringLiteral("/.nvm/versions/node");
    QStringList versions = QDir(nvm).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    std::sort(versions.begin(), versions.end(),
              [](const QString &a, const QString &b) { return numericCompare(a, b) > 0; });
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
    const std::optional<QList<QByteArray>> fields = core::processStatFields(pid);
    return fields && !fields->isEmpty() && fields->first() != "Z";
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
