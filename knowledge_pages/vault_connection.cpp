#include "knowledge_pages/vault_connection.h"

#include "knowledge/notes/vault_error.h"
#include "localization/generated/knowledge_ui_key.h"
#include "localization/l10n.h"
#include "platform/app_paths.h"
#include "platform/settings_schema.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tessaron {

namespace {

QString cleanPath(const QString &path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

VaultConnection::VaultConnection(platform::UserDefaults &defaults, const QString &managedDirectory, QObject *parent)
    : QObject(parent), defaults_(defaults),
      managedDirectory_(managedDirectory.isEmpty()
                            ? platform::applicationSupportPath(QStringLiteral("Corvane/Knowledge"))
                            : cleanPath(managedDirectory)),
      message_(L10n::knowledge(KnowledgeUIKey::connection_ready)) {
    restoreBookmark();
}

void VaultConnection::validateDirectory(const QString &folder) {
    struct stat info {};
    const QByteArray path = QFile::encodeName(folder);
    if (folder.isEmpty()) throw VaultError(VaultError::unavailable);
    // The reason travels with the refusal: a missing folder, a disconnected
    // share and a read-only one are mended in different ways.
    if (::lstat(path.constData(), &info) != 0) throw VaultError(VaultError::unavailable, errno);
    // The folder is used only as itself: its files are never reached through a link.
    if (S_ISLNK(info.st_mode)) throw VaultError(VaultError::unavailable, ELOOP);
    if (!S_ISDIR(info.st_mode)) throw VaultError(VaultError::unavailable, ENOTDIR);
    if (::access(path.constData(), R_OK | X_OK) != 0) throw VaultError(VaultError::unavailable, errno);
    // Readable but not writable, by its mode or its mount: "read-only" either way.
    if (::access(path.constData(), W_OK) != 0)
        throw VaultError(VaultError::unavailable, errno == EACCES || errno == EPERM ? EROFS : errno);
}

void VaultConnection::setLocation(const std::optional<QString> &location) {
    if (location_ == location) return;
    location_ = location;
    emit locationChanged();
}

void VaultConnection::restoreBookmark() {
    setLocation(std::nullopt);
    isManaged_ = false;
    // The chosen folder is remembered by its path (stored as data, as it always was).
    const std::optional<QByteArray> stored = platform::Settings::vaultBookmark.stored(defaults_);
    if (!stored) {
        useManagedDirectory();
        emit changed();
        return;
    }
    const QString folder = cleanPath(QString::fromUtf8(*stored));
    try {
        validateDirectory(folder);
        hasError_ = false;
        failure_ = nullptr;
        message_ = L10n::knowledge(KnowledgeUIKey::connection_connected);
        setLocation(folder);
    } catch (const std::exception &error) {
        hasError_ = true;
        message_ = L10n::describe(error);
        failure_ = std::current_exception();
    }
    emit changed();
}

void VaultConnection::useManagedDirectory() {
    try {
        if (!QDir().mkpath(managedDirectory_)) throw VaultError(VaultError::unavailable);
        QFile::setPermissions(managedDirectory_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        validateDirectory(managedDirectory_);
    } catch (const std::exception &error) {
        hasError_ = true;
        message_ = L10n::describe(error);
        failure_ = std::current_exception();
        emit changed();
        return;
    }
    platform::Settings::vaultBookmark.remove(defaults_);
    isManaged_ = true;
    failure_ = nullptr;
    setLocation(managedDirectory_);
    hasError_ = false;
    message_ = L10n::knowledge(KnowledgeUIKey::connection_ready);
    emit changed();
}

void VaultConnection::connect(const QString &folder) {
    const QString clean = cleanPath(folder);
    validateDirectory(clean);
    platform::Settings::vaultBookmark.write(clean.toUtf8(), defaults_);
    restoreBookmark();
}

void VaultConnection::choose() {
    QFileDialog dialog(nullptr, L10n::knowledge(KnowledgeUIKey::connection_choose));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, L10n::knowledge(KnowledgeUIKey::connection_connect));
    dialog.setToolTip(L10n::knowledge(KnowledgeUIKey::connection_hint));
    if (location_) dialog.setDirectory(*location_);
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return;
    try {
        connect(chosen.first());
    } catch (const std::exception &error) {
        hasError_ = true;
        message_ = L10n::describe(error);
        emit changed();
    }
}

QString VaultConnection::accessibleRoot() const {
    if (!location_ && failure_) std::rethrow_exception(failure_); // why the folder could not be connected
    if (!location_) throw VaultError(VaultError::unavailable);
    validateDirectory(*location_);
    return *location_;
}

} // namespace tessaron
