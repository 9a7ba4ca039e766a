#pragma once

#include <QUuid>

#include <mutex>
#include <stop_token>

namespace tessaron {
class LibraryStore;
}

namespace tessaron::vault {

class VaultStore;

// Moves one screenshot between the public library and the vault. In both
// directions the new copy is written and read back before the old one is
// removed; a move into the vault that stopped after its encrypted copy was
// saved is finished by starting the same move again. Call off the GUI
// thread, with the session token of a password-confirmed operation.
class LibraryVaultTransfer {
  public:
    explicit LibraryVaultTransfer(LibraryStore &library) : library_(library) {}
    LibraryStore &library() const { return library_; }

    void moveIntoVault(const QUuid &entryID, VaultStore &store, const QUuid &session, std::stop_token stop = {});
    void moveIntoLibrary(const QUuid &recordID, VaultStore &store, const QUuid &session, std::stop_token stop = {});

  private:
    LibraryStore &library_;
    std::mutex lock_; // one move at a time
};

} // namespace tessaron::vault
