#pragma once

#include "core/error.h"
#include "localization/localized_failure.h"

namespace tessaron::vault {

// The failures of the private vault store. Kept apart from the knowledge
// folder's writer errors, which live in another namespace.
class VaultError : public Error, public LocalizedError {
  public:
    enum Kind { locked = 1, invalid, io, exists, limit, weakPassword, wrongPasswordOrDamaged, missing };

    explicit VaultError(Kind kind, QString detail = {})
        : Error(QStringLiteral("vault"), kind,
                detail.isEmpty() ? name(kind) : name(kind) + QStringLiteral(": ") + detail),
          kind_(kind) {}

    Kind kind() const noexcept { return kind_; }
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
};

} // namespace tessaron::vault
