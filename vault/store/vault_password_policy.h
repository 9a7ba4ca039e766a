#pragma once

#include <QString>

namespace tessaron::vault {

// Whether a text may become a vault password: seven criteria reported one by
// one for the live checklist of the password forms.
namespace VaultPasswordPolicy {

inline constexpr int kMinimumLength = 10;
inline constexpr int kMaximumUTF8Bytes = 1024;

struct Assessment {
    bool length = false;
    bool uppercase = false;
    bool lowercase = false;
    bool digit = false;
    bool symbol = false;
    bool variety = false;
    bool permitted = false;
    bool accepted() const noexcept {
        return length && uppercase && lowercase && digit && symbol && variety && permitted;
    }
};

Assessment assess(const QString &password);
// Throws VaultError::weakPassword unless accepted.
void validate(const QString &password);
// The one-line summary of the rules.
QString summary();

} // namespace VaultPasswordPolicy
} // namespace tessaron::vault
