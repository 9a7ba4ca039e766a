#include "core/sandbox.h"

#include "core/child_process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron::core {

namespace {

// Top-level folders that hold programs and libraries; on a merged /usr they
// are links into it and are made as the same links.
constexpr const char *systemFolders[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

// What of /etc programs read before and while they run: the dynamic loader's
// cache and configuration, the font configuration and the alternatives that
// some programs in /usr are links to. No account, network or key files.
constexpr const char *systemFiles[] = {"/etc/ld.so.cache",  "/etc/ld.so.conf", "/etc/ld.so.conf.d",    "/etc/fonts",
                                       "/etc/alternatives", "/etc/localtime",  "/var/cache/fontconfig"};

struct Probe {
    bool works = false;
    QString failure;
};

// Runs a trivial program in the sandbox; on failure runs it once more with
// bubblewrap's own error output captured, to say why.
Probe probe() {
    Probe result;
    if (!QFileInfo(sandboxProgram()).isExecutable()) {
        result.failure = QStringLiteral("%1 is not installed").arg(sandboxProgram());
        return result;
    }
    const QStringList environment{QStringLiteral("PATH=/usr/bin:/bin")};
    ChildProcessRequest request;
    request.program = sandboxProgram();
    request.arguments = [&](const QString &folder) {
        return sandboxArguments(folder, environment, {}) << QStringLiteral("/bin/true");
    };
    request.environment = [&](const QString &) { return environment; };
    request.timeoutMs = 10'000;
    const ChildProcessResult first = runChildProcess(request);
    if (first.succeeded()) {
        result.works = true;
        return result;
    }
    ChildProcessRequest told = request;
    told.program = QStringLiteral("/bin/sh");
    told.arguments = [&](const QString &folder) {
        return QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" 2>&1"), sandboxProgram()} +
                   sandboxArguments(folder, environment, {})
               << QStringLiteral("/bin/true");
    };
    const QString said = QString::fromLocal8Bit(runChildProcess(told).output).trimmed();
    result.failure = said.isEmpty() ? first.message : said;
    if (result.failure.isEmpty())
        result.failure = QStringLiteral("bubblewrap ended with status %1").arg(first.exitCode);
    return result;
}

const Probe &probed() {
    static std::once_flag once;
    static Probe result;
    std::call_once(once, [] {
        result = probe();
        // Said once, where someone who starts the application may read it.
        if (!result.works)
            std::fprintf(stderr, "Tessaron: documents are converted and read without a sandbox: %s\n",
                         qPrintable(result.failure));
    });
    return result;
}

} // namespace

QString sandboxProgram() {
    return QStringLiteral("/usr/bin/bwrap");
}

QStringList sandboxArguments(const QString &folder, const QStringList &environment, const Sandbox &sandbox) {
    QStringList arguments{
        QStringLiteral("--unshare-all"), QStringLiteral("--new-session"), QStringLiteral("--die-with-parent"),
        QStringLiteral("--cap-drop"),    QStringLiteral("ALL"),           QStringLiteral("--clearenv")};
    for (const QString &entry : environment) {
        const qsizetype equals = entry.indexOf(u'=');
        if (equals <= 0) continue;
        arguments << QStringLiteral("--setenv") << entry.left(equals) << entry.mid(equals + 1);
    }
    arguments << QStringLiteral("--ro-bind") << QStringLiteral("/usr") << QStringLiteral("/usr");
    for (const char *path : systemFolders) {
        const QString name = QString::fromLatin1(path);
        struct stat st {};
        if (::lstat(path, &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t length = ::readlink(path, target, sizeof target - 1);
            if (length <= 0) continue;
            arguments << QStringLiteral("--symlink") << QFile::decodeName(QByteArray(target, length)) << name;
        } else if (S_ISDIR(st.st_mode)) {
            arguments << QStringLiteral("--ro-bind") << name << name;
        }
    }
    for (const char *path : systemFiles)
        arguments << QStringLiteral("--ro-bind-try") << QString::fromLatin1(path) << QString::fromLatin1(path);
    arguments << QStringLiteral("--proc") << QStringLiteral("/proc") << QStringLiteral("--dev")
              << QStringLiteral("/dev") << QStringLiteral("--tmpfs") << QStringLiteral("/tmp");
    // The program's own files, then the run folder; both may lie below /tmp.
    for (const QString &path : sandbox.readOnlyPaths) {
        const QString clean = QDir::cleanPath(path);
        if (!QDir::isAbsolutePath(clean)) continue;
        arguments << QStringLiteral("--ro-bind-try") << clean << clean;
        const QString canonical = QFileInfo(clean).canonicalFilePath();
        if (!canonical.isEmpty() && canonical != clean)
            arguments << QStringLiteral("--ro-bind-try") << canonical << canonical;
    }
    arguments << QStringLiteral("--bind") << folder << folder << QStringLiteral("--chdir") << folder
              << QStringLiteral("--");
    return arguments;
}

bool sandboxWorks() {
    return probed().works;
}

QString sandboxFailure() {
    return probed().works ? QString() : probed().failure;
}

} // namespace tessaron::core
