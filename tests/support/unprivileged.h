#pragma once

#include <functional>

namespace tessaron::testing {

// Runs `check` without the super-user's rights, which ignore file modes:
// run by the super-user, in a forked child that became "nobody" (uid and gid
// 65534) whose temporary folder is /tmp; otherwise in this process. The check returns true on success and
// must not use gtest assertions (a child's failures would not be seen).
// Returns 1 for success, 0 for failure and -1 when the rights cannot be dropped.
int runUnprivileged(const std::function<bool()> &check);

// The user an unprivileged check runs as (65534 under the super-user,
// otherwise this process's own).
unsigned unprivilegedUser();

} // namespace tessaron::testing
