#include "import/obsidian_vault_registry.h"

#include "core/continuation.h"
#include "core/error.h"
#include "core/files.h"
#include "knowledge/notes/obsidian_link.h"
#include "knowledge/notes/vault_writer.h"
#include "localization/failure_sentence.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QUnhandledException>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tessaron {

namespace {

[[noreturn]] void malformed() {
    throw Error(QStringLiteral("json"), 1, QStringLiteral("not an Obsidian vault registry"));
}

QString resolved(const QString &path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

void reveal(const QString &notePath) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(notePath).absolutePath()));
}

QString describe(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const QUnhandledException &wrapped) {
        if (wrapped.exception()) return describe(wrapped.exception());
    } catch (const std::exception &e) {
        return L10n::describe(e);
    } catch (...) {
        // Not a standard exception: the generic failure text below.
    }
    return {};
}

void repair(const QString &notePath, const RegisteredVault &vault, const ObsidianConnection &connection,
            QWidget *parent, const std::function<void(std::optional<QString>, QString)> &done,
            const QString &registry) {
    QPointer<QWidget> owner(parent);
    QtConcurrent::run([notePath, folder = vault.url] {
        return VaultWriter().importExisting(notePath, folder).noteURL;
    }) | core::then(QCoreApplication::instance(), [=](QFuture<QString> copied) {
        const QString failed = L10n::knowledge(KnowledgeUIKey::obsidian_repairFailed);
        QString saved;
        try {
            saved = copied.result();
            if (connection.connect) connection.connect(vault.url);
        } catch (...) {
            if (done) done(std::nullopt, LocalizedFailure::joined(failed, describe(std::current_exception())));
            return;
        }
        ObsidianConnection moved = connection;
        moved.location = vault.url;
        openInObsidian(saved, moved, owner, done, registry);
    });
}

} // namespace

QString RegisteredVault::registryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/obsidian/obsidian.json");
}

QList<RegisteredVault> RegisteredVault::registered(const QByteArray &bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) malformed();
    const QJsonValue vaults = document.object().value(QLatin1String("vaults"));
    if (!vaults.isObject()) malformed();
    QList<RegisteredVault> list;
    const QJsonObject entries = vaults.toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const QJsonValue path = it.value().toObject().value(QLatin1String("path"));
        if (!it.value().isObject() || !path.isString()) malformed();
        list.append({it.key(), QDir::cleanPath(path.toString())});
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const RegisteredVault &a, const RegisteredVault &b) { return a.url < b.url; });
    return list;
}

QList<RegisteredVault> RegisteredVault::read(const QString &path) {
    try {
        return registered(core::readFileLimited(path, registryLimit - 1));
    } catch (const std::exception &) {
        return {};
    }
}

std::optional<QString> RegisteredVault::relativePath(const QString &notePath, const RegisteredVault &vault) {
    const QString note = resolved(notePath);
    const QString folder = resolved(vault.url) + u'/';
    if (!note.startsWith(folder)) return std::nullopt;
    return note.mid(folder.size());
}

std::optional<RegisteredVault> RegisteredVault::containing(const QString &notePath,
                                                           const QList<RegisteredVault> &vaults) {
    std::optional<RegisteredVault> best;
    for (const RegisteredVault &vault : vaults)
        if (relativePath(notePath, vault) && (!best || vault.url.size() > best->url.size())) best = vault;
    return best;
}

void openInObsidian(const QString &notePath, const ObsidianConnection &connection, QWidget *parent,
                    std::function<void(std::optional<QString>, QString)> done, const QString &registry) {
    const QList<RegisteredVault> vaults = RegisteredVault::read(registry);
    const std::optional<RegisteredVault> vault = RegisteredVault::containing(notePath, vaults);
    if (vault) {
        const QUrl link = ObsidianLink::open(vault->id, *RegisteredVault::relativePath(notePath, *vault));
        // A fixed argument list: the link is one argument, never a command line.
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (ObsidianLink::handlerInstalled() && !opener.isEmpty() &&
            QProcess::startDetached(opener, {link.toString(QUrl::FullyEncoded)})) {
            if (done) done(notePath, L10n::knowledge(KnowledgeUIKey::obsidian_opened));
        } else {
            reveal(notePath);
            if (done) done(std::nullopt, L10n::knowledge(KnowledgeUIKey::obsidian_openFailed));
        }
        return;
    }

    QList<RegisteredVault> candidates;
    if (connection.location) {
        const QString location = QDir::cleanPath(*connection.location);
        for (const RegisteredVault &candidate : vaults)
            if (candidate.url == location || candidate.url.startsWith(location + u'/')) candidates << candidate;
    }
    QMessageBox alert(parent);
    alert.setText(L10n::knowledge(KnowledgeUIKey::obsidian_unregistered));
    if (candidates.size() == 1) {
        const RegisteredVault only = candidates.first();
        alert.setInformativeText(
            L10n::knowledge(KnowledgeUIKey::obsidian_repairHint, {QFileInfo(only.url).fileName(), only.url}));
        QPushButton *fix = alert.addButton(L10n::knowledge(KnowledgeUIKey::obsidian_repair), QMessageBox::AcceptRole);
        QPushButton *show =
            alert.addButton(L10n::knowledge(KnowledgeUIKey::obsidian_showOriginal), QMessageBox::ActionRole);
        alert.addButton(L10n::knowledge(KnowledgeUIKey::shared_ai_action_cancel), QMessageBox::RejectRole);
        alert.exec();
        if (alert.clickedButton() == fix) repair(notePath, only, connection, parent, done, registry);
        if (alert.clickedButton() == show) reveal(notePath);
        return;
    }
    alert.setInformativeText(L10n::knowledge(KnowledgeUIKey::obsidian_registerHint));
    QPushButton *show = alert.addButton(L10n::knowledge(KnowledgeUIKey::obsidian_showNote), QMessageBox::AcceptRole);
    alert.addButton(L10n::knowledge(KnowledgeUIKey::shared_ai_action_cancel), QMessageBox::RejectRole);
    alert.exec();
    if (alert.clickedButton() == show) reveal(notePath);
}

} // namespace tessaron
