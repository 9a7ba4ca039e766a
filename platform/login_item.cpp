#include "platform/login_item.h"

#include "core/files.h"
#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tessaron::platform::LoginItem {

namespace {
QString configHome() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(base);
}

// Quoting of the Exec key of desktop entries.
QString quoteExec(const QString &path) {
    QString escaped = path;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    for (const char c : {'"', '`', '$'}) escaped.replace(QLatin1Char(c), QStringLiteral("\\") + QLatin1Char(c));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}
} // namespace

bool launchedAsLoginItem(const QStringList &arguments) {
    return arguments.mid(1).contains(QString::fromLatin1(kArgument));
}

QString desktopEntryPath() {
    return QDir::cleanPath(resourcesDirectory() + QStringLiteral("/../applications/tessaron.desktop"));
}

QString entryPath() {
    return configHome() + QStringLiteral("/autostart/") + bundleIdentifier() + QStringLiteral(".desktop");
}

bool isEnabled() {
    return QFileInfo(entryPath()).isFile();
}

bool setEnabled(bool enabled, const QString &executable) {
    const QString path = entryPath();
    if (!enabled) return !QFileInfo::exists(path) || QFile::remove(path);
    QString program = executable;
    if (program.isEmpty()) program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString exec = QStringLiteral("Exec=%1 %2").arg(quoteExec(program), QString::fromLatin1(kArgument));
    // The entry stays in the user's home when the package is removed (a
    // package never touches homes): with TryExec the session skips it once
    // the program is gone, instead of starting nothing at every login.
    const QString tryExec = QStringLiteral("TryExec=") + program;
    // The application's own desktop entry (name, icon, translations), with
    // this program as a login item.
    QString text;
    QFile shipped(desktopEntryPath());
    if (shipped.size() < 64 * 1024 && shipped.open(QIODevice::ReadOnly)) {
        QStringList lines;
        bool inEntry = false;
        for (const QString &line : QString::fromUtf8(shipped.readAll()).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1Char('['))) inEntry = line.trimmed() == QLatin1String("[Desktop Entry]");
            // The launcher's actions (their own groups) are no part of a login item.
            if (!inEntry || line.startsWith(QLatin1String("Exec=")) || line.startsWith(QLatin1String("TryExec=")) ||
                line.startsWith(QLatin1String("X-GNOME-Autostart")) || line.startsWith(QLatin1String("Actions=")))
                continue;
            lines << line;
            if (line.trimmed() == QLatin1String("[Desktop Entry]"))
                lines << exec << tryExec << QStringLiteral("X-GNOME-Autostart-enabled=true");
        }
        if (lines.contains(exec)) text = lines.join(QLatin1Char('\n'));
    }
    if (text.isEmpty())
        text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Tessaron\n%1\n%2\n"
                              "Terminal=false\nX-GNOME-Autostart-enabled=true\n")
                   .arg(exec, tryExec);
    try {
        QDir().mkpath(QFileInfo(path).absolutePath());
        core::writeFileAtomically(path, text.toUtf8(), core::FileProtection::Shared);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace tessaron::platform::LoginItem
