#pragma once

// Where the single running copy listens, and the lines it takes: plain C++
// with no Qt, since the launcher that hands a command line over reads it
// before any library is loaded, and SingleInstance reads the same.

#include <string>
#include <string_view>
#include <utility>

namespace tessaron::platform::instance {

// The name of the socket and lock files of the application's own copy.
inline constexpr char kApplicationName[] = "local.tools.corvane";

inline constexpr char kReopenLine[] = "reopen\n";
inline constexpr char kActionPrefix[] = "action ";
inline constexpr std::size_t kMaxActionLength = 48;

// Letters only, 1 to 48 of them.
bool isActionName(std::string_view name);

// The activation token the desktop handed a launch (XDG_ACTIVATION_TOKEN on
// Wayland, DESKTOP_STARTUP_ID as X11 startup notification names it) rides
// after the request, so that the running copy can come forward with it:
// "reopen token=T\n", "action capture token=T\n".
inline constexpr char kTokenPrefix[] = " token=";
inline constexpr std::size_t kMaxTokenLength = 200;
// 1 to 200 of letters, digits and - _ . : / + = @ (what desktops put in one).
bool isActivationToken(std::string_view token);
// This process's own launch token, from its environment; empty without one
// or with one that could not ride.
std::string launchActivationToken();
// `line` (ending in a newline) with `token` riding on it; as it is when the
// token is empty or not a token.
std::string withActivationToken(std::string line, std::string_view token);
// A received line (ending in a newline) split into the request (with its
// newline) and the token; a token that is not one is dropped, the request
// kept.
std::pair<std::string, std::string> splitActivationToken(std::string_view line);
// The longest line a running copy takes.
inline constexpr std::size_t kMaxLine = 64 + sizeof kTokenPrefix + kMaxTokenLength;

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
