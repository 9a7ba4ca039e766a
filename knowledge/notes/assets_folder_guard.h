#pragma once

#include "knowledge/notes/directory.h"
#include "knowledge/notes/vault_error.h"

#include <QFile>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace tessaron {

// The new "assets-<UUID>" folder of an export: removed with the files put in
// it unless the export got through, so a failed export leaves nothing.
class AssetsFolderGuard {
  public:
    AssetsFolderGuard(const Directory &parent, QString name) : parent_(parent), name_(std::move(name)) {}
    ~AssetsFolderGuard() {
        if (done_ || !folder_) return;
        for (const QString &file : std::as_const(written_))
            ::unlinkat(folder_->fd(), QFile::encodeName(file).constData(), 0);
        ::unlinkat(parent_.fd(), QFile::encodeName(name_).constData(), AT_REMOVEDIR);
    }
    AssetsFolderGuard(const AssetsFolderGuard &) = delete;
    AssetsFolderGuard &operator=(const AssetsFolderGuard &) = delete;

    // Mode 0700; an entry of that name already there is an error.
    const Directory &create() {
        if (parent_.exists(name_)) throw VaultError::fromErrno(EEXIST);
        folder_ = parent_.subdirectory(name_, true);
        return *folder_;
    }
    void wrote(const QString &file) { written_.append(file); }
    void finish() { done_ = true; }

  private:
    Directory parent_;
    QString name_;
    std::optional<Directory> folder_;
    QStringList written_;
    bool done_ = false;
};

} // namespace tessaron
