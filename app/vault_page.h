#pragma once

#include "vault/capture/private_capture.h"
#include "vault/transfer/vault_transfer_hooks.h"

namespace tessaron {

struct LibraryEntry;
namespace vault {
class LibraryVaultTransfer;
class PrivateVaultSession;
} // namespace vault
class WorkspacePageSet;

// Adds the private vault to the workspace window's pages, as its vault page,
// with what moving screenshots between the library and the vault needs.
void addVaultPage(WorkspacePageSet &pages);
// What moving screenshots between the library and the vault reaches.
vault::VaultTransferHooks vaultTransferHooks();
// What the vault page's private screenshot reaches: the overlay in private mode.
vault::PrivateCaptureHooks privateCaptureHooks();
// The application's one vault session, over the default vault folder, and
// the one mover of screenshots between the library and the vault.
vault::PrivateVaultSession &privateVault();
vault::LibraryVaultTransfer &libraryVaultTransfer();
// Asks for the vault password and moves the library screenshot into the vault.
void presentVaultTransfer(const LibraryEntry &entry);

} // namespace tessaron
