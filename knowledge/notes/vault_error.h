#pragma once

#include "core/error.h"
#include "localization/localized_failure.h"

#include <atomic>

namespace tessaron {

// Failures of file operations in the knowledge folder. `io` carries the
// system error number; the others name what was refused. `unavailable` may
// carry the number that made the folder unusable, and then says why.
class VaultError : public Error, public LocalizedError {
  public:
    enum Case { io = 1, invalidTitle, invalidImage, unavailable, unsafePath, conflict };
    explicit VaultError(Case c, int errorNumber = 0);
    static VaultError fromErrno(int errorNumber) { return VaultError(io, errorNumber); }
    Case errorCase() const { return static_cast<Case>(code()); }
    int errorNumber() const { return errorNumber_; }
    std::optional<QString> errorDescription() const override;

  private:
    int errorNumber_;
};

// Failures of note documents (reading, saving, locating a note file).
class NoteDocumentError : public Error, public LocalizedError {
  public:
    enum Case { unavailable = 1, tooLarge, invalidText, conflict, outsideLibrary };
    explicit NoteDocumentError(Case c);
    Case errorCase() const { return static_cast<Case>(code()); }
    std::optional<QString> errorDescription() const override;
};

// The sentence for a failed system call in the knowledge folder: the reason
// in words where the number has a common meaning.
QString describeFileErrorNumber(int errorNumber);

// The caller asked a long operation to stop.
class OperationCancelled : public Error, public LocalizedError {
  public:
    OperationCancelled() : Error(QStringLiteral("cancelled"), 1, QStringLiteral("cancelled")) {}
    std::optional<QString> errorDescription() const override;
};

inline void throwIfCancelled(const std::atomic_bool *cancelled) {
    if (cancelled && cancelled->load(std::memory_order_relaxed)) throw OperationCancelled();
}

} // namespace tessaron
