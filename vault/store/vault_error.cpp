#include "vault/store/vault_error.h"

#include <cerrno>

#include "localization/generated/vault_ui_key.h"
#include "localization/failure_sentence.h"
#include "localization/l10n.h"
#include "vault/store/vault_authentication.h"
#include "vault/store/vault_password_policy.h"
#include "vault/store/vault_record.h"
#include "vault/store/vault_store.h"

namespace tessaron::vault {

std::optional<QString> VaultError::errorDescription() const {
    switch (kind_) {
    case locked:
        return L10n::vault(VaultUIKey::error_locked);
    case wrongPasswordOrDamaged:
        return L10n::vault(VaultUIKey::error_authentication);
    case invalid:
        return L10n::vault(VaultUIKey::error_integrity);
    case io:
        return L10n::vault(VaultUIKey::error_io);
    case exists:
        return L10n::vault(VaultUIKey::error_exists);
    case missing:
        return L10n::vault(VaultUIKey::error_missing);
    case limit:
        return L10n::vault(VaultUIKey::error_capacity);
    case weakPassword:
        return VaultPasswordPolicy::summary();
    }
    return L10n::vault(VaultUIKey::error_incomplete);
}

std::optional<QString> VaultExportError::errorDescription() const {
    if (cause_ == full) return L10n::vault(VaultUIKey::export_destinationFull, {folder_});
    // A disk mounted read-only is there, and says what to do about it.
    if (systemError() == EROFS) return L10n::vault(VaultUIKey::export_destinationReadOnly, {folder_});
    return L10n::vault(VaultUIKey::export_destinationUnwritable, {folder_});
}

std::optional<QString> VaultPictureFormatError::errorDescription() const {
    return LocalizedFailure::joined(L10n::vault(VaultUIKey::error_pictureFormat), L10n::libraryFailure(failure_));
}

std::optional<QString> VaultUnreadablePictureError::errorDescription() const {
    return name_.isEmpty() ? L10n::vault(VaultUIKey::error_notAPicture)
                           : L10n::vault(VaultUIKey::error_notPicture, {name_});
}

std::optional<QString> VaultLibraryError::errorDescription() const {
    return L10n::libraryFailure(failure_);
}

std::optional<QString> VaultFolderError::errorDescription() const {
    switch (kind_) {
    case invalidName:
        return L10n::vault(VaultUIKey::error_folderName);
    case duplicateName:
        return L10n::vault(VaultUIKey::error_duplicateFolder);
    case invalidHierarchy:
        return L10n::vault(VaultUIKey::error_folderDepth);
    case notEmpty:
        return L10n::vault(VaultUIKey::error_folderNotEmpty);
    }
    return L10n::vault(VaultUIKey::error_incomplete);
}

std::optional<QString> VaultAuthenticationError::errorDescription() const {
    return L10n::vault(VaultUIKey::error_cooldown);
}

std::optional<QString> VaultHeldItemsError::errorDescription() const {
    return L10n::vault(VaultUIKey::error_heldItems, {directory_});
}

std::optional<QString> VaultCancelled::errorDescription() const {
    return L10n::vault(VaultUIKey::action_cancelled);
}

} // namespace tessaron::vault
