#pragma once

#include "core/error.h"
#include "core/on_demand_libraries.h"
#include "localization/localized_failure.h"

namespace tessaron::vault {

// The failures of the private vault store. Kept apart from the knowledge
// folder's writer errors, which live in another namespace.
class VaultError : public Error, public LocalizedError {
  public:
    enum Kind { locked = 1, invalid, io, exists, limit, weakPassword, wrongPasswordOrDamaged, missing };

    explicit VaultError(Kind kind, QString detail = {}, int systemError = 0)
        : Error(QStringLiteral("vault"), kind,
                detail.isEmpty() ? name(kind) : name(kind) + QStringLiteral(": ") + detail),
          kind_(kind), systemError_(systemError) {}

    Kind kind() const noexcept { return kind_; }
    // The errno of a failed write, where one was kept (0 otherwise).
    int systemError() const noexcept { return systemError_; }
    std::optional<QString> errorDescription() const override;

    static QString name(Kind kind) {
        switch (kind) {
        case locked:
            return QStringLiteral("locked");
        case invalid:
            return QStringLiteral("invalid");
        case io:
            return QStringLiteral("io");
        case exists:
            return QStringLiteral("exists");
        case limit:
            return QStringLiteral("limit");
        case weakPassword:
            return QStringLiteral("weakPassword");
        case wrongPasswordOrDamaged:
            return QStringLiteral("wrongPasswordOrDamaged");
        case missing:
            return QStringLiteral("missing");
        }
        return QStringLiteral("unknown");
    }

  private:
    Kind kind_;
    int systemError_ = 0;
};

// An export that could not write its file into the chosen folder: the
// folder is full, or it cannot be written (gone, read-only, refused).
class VaultExportError : public VaultError {
  public:
    enum Cause { full, unwritable };
    VaultExportError(Cause cause, QString folder, int systemError)
        : VaultError(io, QStringLiteral("export destination"), systemError), cause_(cause), folder_(std::move(folder)) {
    }
    Cause cause() const noexcept { return cause_; }
    const QString &folder() const noexcept { return folder_; }
    std::optional<QString> errorDescription() const override;

  private:
    Cause cause_;
    QString folder_;
};

// A picture in a format this system cannot read: a HEIC or HEIF picture
// while libheif cannot be loaded. Says so and which library, not that the
// picture is damaged.
class VaultPictureFormatError : public VaultError {
  public:
    explicit VaultPictureFormatError(LibraryLoadFailure failure)
        : VaultError(invalid, QStringLiteral("picture format")), failure_(std::move(failure)) {}
    const LibraryLoadFailure &failure() const noexcept { return failure_; }
    std::optional<QString> errorDescription() const override;

  private:
    LibraryLoadFailure failure_;
};

// Data that does not decode as a picture (a file named like one that is
// something else): says so, with the file's name when there is one, not
// that the vault is damaged.
class VaultUnreadablePictureError : public VaultError {
  public:
    explicit VaultUnreadablePictureError(QString name = {})
        : VaultError(invalid, QStringLiteral("not a picture")), name_(std::move(name)) {}
    std::optional<QString> errorDescription() const override;

  private:
    QString name_;
};

// The vault's cipher library could not be loaded: says which and why, where
// the vault would otherwise name a read or write failure.
class VaultLibraryError : public VaultError {
  public:
    explicit VaultLibraryError(LibraryLoadFailure failure)
        : VaultError(io, QStringLiteral("library")), failure_(std::move(failure)) {}
    const LibraryLoadFailure &failure() const noexcept { return failure_; }
    std::optional<QString> errorDescription() const override;

  private:
    LibraryLoadFailure failure_;
};

} // namespace tessaron::vault
