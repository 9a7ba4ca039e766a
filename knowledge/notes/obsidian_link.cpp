#include "knowledge/notes/obsidian_link.h"

#include "core/child_process.h"
#include "core/files.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace tessaron::ObsidianLink {

namespace {

// Every character but the unreserved ones is escaped, so "&", "=", "+"
// and "/" inside a value decode back exactly.
QByteArray value(const QString &text) {
    return QUrl::toPercentEncoding(text);
}

} // namespace

QUrl open(const QString &vaultID, const QString &relativeFile) {
    return QUrl::fromEncoded("obsidian://open?vault=" + value(vaultID) + "&file=" + value(relativeFile),
                             QUrl::StrictMode);
}

QUrl open(const QString &notePath) {
    return QUrl::fromEncoded("obsidian://open?path=" + value(notePath), QUrl::StrictMode);
}

bool handlerInstalled() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (program.isEmpty()) return false;
    core::ChildProcessRequest request;
    request.program = program;
    request.arguments = [](const QString &) {
        return QStringList{QStringLiteral("query"), QStringLiteral("default"),
                           QStringLiteral("x-scheme-handler/obsidian")};
    };
    // The desktop's own settings decide, so the child sees the user's folders.
    request.environment = [](const QString &) {
        const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QStringList list;
        for (const char *name : {"PATH", "HOME", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS",
                                 "XDG_CURRENT_DESKTOP", "LANG"}) {
            const QString key = QString::fromLatin1(name);
            if (env.contains(key)) list.append(key + u'=' + env.value(key));
        }
        return list;
    };
    request.timeoutMs = 5000;
    request.outputLimitBytes = 4096;
    const core::ChildProcessResult result = core::runChildProcess(request);
    return result.succeeded() && !result.output.trimmed().isEmpty();
}

QList<Vault> registeredVaults(const QString &configFile) {
    const QString path = configFile.isEmpty()
                             ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                                   QStringLiteral("/obsidian/obsidian.json")
                             : configFile;
    QList<Vault> vaults;
    QByteArray bytes;
    try {
        bytes = core::readFileLimited(path, 1'000'000);
    } catch (const std::exception &) {
        return vaults;
    }
    const QJsonObject registry = QJsonDocument::fromJson(bytes).object().value(QStringLiteral("vaults")).toObject();
    for (auto it = registry.begin(); it != registry.end(); ++it) {
        const QString root = it.value().toObject().value(QStringLiteral("path")).toString();
        if (!it.key().isEmpty() && root.startsWith(u'/')) vaults.append({it.key(), QDir::cleanPath(root)});
    }
    return vaults;
}

std::optional<QUrl> linkForNote(const QString &notePath, const QList<Vault> &vaults) {
    const QString note = QDir::cleanPath(notePath);
    const Vault *best = nullptr;
    for (const Vault &v : vaults)
        if (note.startsWith(v.path + u'/') && (!best || v.path.size() > best->path.size())) best = &v;
    if (!best) return std::nullopt;
    return open(best->id, note.mid(best->path.size() + 1));
}

} // namespace tessaron::ObsidianLink
