#pragma once

// Where the single running copy listens, and the lines it takes: plain C++
// with no Qt, since the launcher that hands a command line over reads it
// before any library is loaded, and SingleInstance reads the same.

#include <string>
#include <string_view>

namespace tessaron::platform::instance {

// The name of the socket and lock files of the application's own copy.
inline constexpr char kApplicationName[] = "local.tools.corvane";

inline constexpr char kReopenLine[] = "reopen\n";
inline constexpr char kActionPrefix[] = "action ";
inline constexpr std::size_t kMaxActionLength = 48;

// Letters only, 1 to 48 of them.
bool isActionName(std::string_view name);

// The private runtime folder: $XDG_RUNTIME_DIR when absolute, else a folder
// of ours under the temporary folder ($TMPDIR, else /tmp), created 0700 when
// missing. Empty, with the reason in `error`, when it is not a real folder of
// this user closed to everyone else.
std::string runtimeFolder(std::string *error = nullptr);

struct Address {
    std::string socket; // empty when refused: see error
    std::string lock;   // the lock file beside it
    // The runtime folder, opened when its path is too deep for a socket
    // address: socket and lock are then reached through /proc/self/fd/N/.
    // The caller closes it.
    int folderFd = -1;
    std::string error;
};

// The socket and lock of the copy called `name`.
Address address(std::string_view name);

} // namespace tessaron::platform::instance
