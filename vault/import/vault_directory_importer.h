#pragma once

#include "vault/import/vault_directory_source.h"

#include <QHash>
#include <QSet>

#include <functional>
#include <optional>
#include <stop_token>

namespace tessaron::vault {

class VaultStore;

struct VaultImportProgress {
    QSet<QUuid> completed;          // in the vault after this or an earlier run
    QSet<QUuid> reused;             // were already there before the run tried them
    QHash<QUuid, QString> failures; // of this run only
    QString current;
    bool stopped = false;
};

// Imports a scanned folder item by item: each file is reopened and checked
// against the scan, its folder chain is mirrored below the destination, and
// it is stored with the item's id as source, so a second run reuses what the
// first one stored. Never throws: failures are per item.
namespace VaultDirectoryImporter {

inline constexpr int kMaximumFolderDepth = 6;

VaultImportProgress run(const VaultImportPlan &plan, VaultStore &store, const QUuid &session,
                        std::optional<QUuid> folder, VaultImportProgress progress,
                        const std::function<void(const VaultImportProgress &)> &report = {}, std::stop_token stop = {});

} // namespace VaultDirectoryImporter
} // namespace tessaron::vault
