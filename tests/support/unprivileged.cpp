#include "tests/support/unprivileged.h"

#include <cstdlib>
#include <exception>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tessaron::testing {

namespace {
constexpr uid_t kNobody = 65534;
}

unsigned unprivilegedUser() {
    return ::geteuid() == 0 ? kNobody : ::geteuid();
}

int runUnprivileged(const std::function<bool()> &check) {
    if (::geteuid() != 0) return check() ? 1 : 0;
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
        ::setenv("TMPDIR", "/tmp", 1); // one this user may write to
        bool ok = false;
        try {
            ok = check();
        } catch (const std::exception &) {
            ok = false;
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status)) return 0;
    if (WEXITSTATUS(status) == 3) return -1;
    return WEXITSTATUS(status) == 0 ? 1 : 0;
}

} // namespace tessaron::testing
