#include "vault/transfer/library_vault_transfer.h"

#include "core/files.h"
#include "library/store/library_store.h"
#include "localization/generated/vault_ui_key.h"
#include "localization/l10n.h"
#include "vault/session/private_vault_image_worker.h"
#include "vault/store/vault_error.h"
#include "vault/store/vault_store.h"

#include <algorithm>
#include <exception>

namespace tessaron::vault {

namespace {

void checkCancelled(const std::stop_token &stop) {
    if (stop.stop_requested()) throw VaultCancelled();
}

LibraryVaultTransferError transferError(LibraryVaultTransferError::Case c) {
    return LibraryVaultTransferError(c);
}

} // namespace

void LibraryVaultTransfer::moveIntoVault(const QUuid &entryID, VaultStore &store, const QUuid &session,
                                         std::stop_token stop) {
    std::lock_guard guard(lock_);
    checkCancelled(stop);
    const LibraryEntries visible = library_.visibleSnapshot();
    const auto found =
        std::find_if(visible.begin(), visible.end(), [&](const LibraryEntry &e) { return e.id == entryID; });
    if (found == visible.end()) throw transferError(LibraryVaultTransferError::sourceChanged);
    const LibraryEntry entry = *found;
    LibraryEntries all = visible;
    const LibraryEntries deleted = library_.deletedSnapshot();
    all.insert(all.end(), deleted.begin(), deleted.end());
    LibraryStore::vaultTransferSource(entry, all, library_.directory());

    QUuid recordID;
    std::optional<QString> expectedHash;
    if (entry.vaultTransferID) {
        // An earlier move saved the vault copy and marked the entry: prove the
        // copy is a readable image and finish the cleanup.
        recordID = *entry.vaultTransferID;
        if (PrivateVaultImageWorker::decode(store.image(recordID, session)).isNull())
            throw VaultError(VaultError::invalid, QStringLiteral("the vault copy is not an image"));
    } else {
        const QString file = library_.path(entry.file);
        try {
            expectedHash = LibraryStore::sha256Hex(file);
        } catch (const LibraryVaultFileError &) {
            throw VaultError(VaultError::limit, QStringLiteral("screenshot file"));
        }
        const PrivateVaultImageWorker::PngPayload payload = PrivateVaultImageWorker::pngPayload(file);
        checkCancelled(stop);
        // A record already made from this entry is returned when it holds the
        // same image, so a repeated attempt stores no second copy.
        const VaultRecord record = store.add(payload.png, L10n::vault(VaultUIKey::transfer_galleryID), payload.width,
                                             payload.height, session, entry.id, std::nullopt, stop);
        if (store.image(record.id, session) != payload.png)
            throw VaultError(VaultError::invalid, QStringLiteral("the vault copy reads back differently"));
        recordID = record.id;
    }
    (void)store.list(session);
    checkCancelled(stop);
    try {
        library_.moveToVault(entry, recordID, expectedHash);
    } catch (const LibraryVaultTransferError &) {
        throw;
    } catch (...) {
        throw transferError(LibraryVaultTransferError::savedButCleanupFailed);
    }
    library_.postLibraryChanged();
}

void LibraryVaultTransfer::moveIntoLibrary(const QUuid &recordID, VaultStore &store, const QUuid &session,
                                           std::stop_token stop) {
    std::lock_guard guard(lock_);
    const LibraryEntries visible = library_.visibleSnapshot();
    if (std::any_of(visible.begin(), visible.end(),
                    [&](const LibraryEntry &e) { return e.vaultTransferID == recordID; }))
        throw transferError(LibraryVaultTransferError::cleanupPending);
    const QImage image = PrivateVaultImageWorker::decode(store.image(recordID, session));
    if (image.isNull()) throw VaultError(VaultError::invalid, QStringLiteral("the record is not an image"));
    (void)store.list(session);
    checkCancelled(stop);

    // A retried move finds the entry it made through the record's id.
    const LibraryEntry entry = library_.addImage(image, recordID);
    library_.postLibraryChanged();
    try {
        const QByteArray expected = encodeLibraryPNG(image);
        if (core::readFileLimited(library_.path(entry.file), LibraryStore::kMaximumImageBytes) != expected)
            throw transferError(LibraryVaultTransferError::publicCopySaved);
        LibraryStore::synchronize(
            {library_.path(LibraryStore::indexName()), library_.path(entry.file), library_.path(entry.thumb)},
            library_.directory());
        checkCancelled(stop);
        store.remove(recordID, session);
    } catch (...) {
        throw transferError(LibraryVaultTransferError::publicCopySaved);
    }
}

} // namespace tessaron::vault
