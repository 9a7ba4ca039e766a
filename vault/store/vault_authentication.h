#pragma once

#include "core/error.h"
#include "localization/localized_failure.h"
#include "vault/store/secret_bytes.h"

#include <QDateTime>

#include <functional>

namespace tessaron::vault {

class VaultFiles;

// An attempt refused while a wait is pending; the caller shows the date.
class VaultAuthenticationError : public Error, public LocalizedError {
  public:
    explicit VaultAuthenticationError(QDateTime retryAfter)
        : Error(QStringLiteral("vault.authentication"), 1, QStringLiteral("coolingDown")),
          retryAfter_(std::move(retryAfter)) {}
    const QDateTime &retryAfter() const noexcept { return retryAfter_; }
    std::optional<QString> errorDescription() const override;

  private:
    QDateTime retryAfter_;
};

// The unlock throttle: ".auth-attempts" in the directory whose password is checked.
namespace VaultAuthentication {

inline constexpr qint64 kMaximumFailures = 30;
inline constexpr qint64 kLongestWaitSeconds = 900;

struct State {
    qint64 failures = 0;
    QDateTime retryAfter = distantPast();
    static QDateTime distantPast();
};

// The stored state; an absent file is the fresh state. A damaged state (not
// a private single-link regular file, not the expected JSON, out of range)
// counts as the maximum failure count with the longest wait from `now`, and
// the file is rewritten so: the user waits instead of being locked out.
State load(const VaultFiles &files, const QDateTime &now);
// Counts one failure at `now`; throws VaultAuthenticationError once a wait results.
void recordFailure(const VaultFiles &files, const QDateTime &now);
// Removes the state; an absent file is success, anything else is `io`.
void clear(const VaultFiles &files);

QByteArray encode(const State &state);

// The only way a password is checked: refuses while a wait is pending,
// counts every failure of `attempt` (the error becomes
// `wrongPasswordOrDamaged` or the throttle's own) and clears the state on
// success.
SecretBytes check(const VaultFiles &files, const std::function<QDateTime()> &clock,
                  const std::function<SecretBytes()> &attempt);

} // namespace VaultAuthentication
} // namespace tessaron::vault
