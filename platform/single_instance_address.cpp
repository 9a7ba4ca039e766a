#include "platform/single_instance_address.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tessaron::platform::instance {

namespace {
// A socket address holds 107 bytes of path (sizeof sun_path less its
// terminating zero); Qt's server refuses some paths shorter than that.
constexpr std::size_t kMaximumSocketPath = 100;

// As QDir::cleanPath gives it: no doubled separators, no "." or "..", no
// trailing separator.
std::string cleanPath(const std::string &path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    return out.empty() ? "." : out;
}

std::string environment(const char *name) {
    const char *value = std::getenv(name);
    return value ? value : "";
}

// Whether `dir` is a real folder (no link) of this user that nobody else may
// enter; otherwise the reason. Anyone could have planted a folder under the
// shared temporary folder to receive our socket.
std::string checkPrivate(const std::string &dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return dir + ": " + std::strerror(errno);
    if (S_ISLNK(st.st_mode)) return dir + " is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return dir + " is not a folder";
    if (st.st_uid != ::getuid()) return dir + " belongs to another user";
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%o", unsigned(st.st_mode & 07777));
        return dir + " is open to other users (mode " + mode + ", not 700)";
    }
    return {};
}
} // namespace

bool isActionName(std::string_view name) {
    if (name.empty() || name.size() > kMaxActionLength) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

bool isActivationToken(std::string_view token) {
    if (token.empty() || token.size() > kMaxTokenLength) return false;
    for (char c : token) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain && std::string_view("-_.:/+=@").find(c) == std::string_view::npos) return false;
    }
    return true;
}

std::string launchActivationToken() {
    for (const char *name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const std::string token = environment(name);
        if (isActivationToken(token)) return token;
    }
    return {};
}

std::string withActivationToken(std::string line, std::string_view token) {
    if (!isActivationToken(token) || line.empty() || line.back() != '\n') return line;
    line.pop_back();
    line += kTokenPrefix;
    line += token;
    line += '\n';
    return line;
}

std::pair<std::string, std::string> splitActivationToken(std::string_view line) {
    const std::size_t at = line.find(kTokenPrefix);
    if (at == std::string_view::npos || line.empty() || line.back() != '\n') return {std::string(line), {}};
    const std::size_t from = at + std::char_traits<char>::length(kTokenPrefix);
    const std::string_view token = line.substr(from, line.size() - 1 - from);
    std::string request(line.substr(0, at));
    request += '\n';
    return {request, isActivationToken(token) ? std::string(token) : std::string()};
}

std::string runtimeFolder(std::string *error) {
    std::string dir = environment("XDG_RUNTIME_DIR");
    if (dir.empty() || dir.front() != '/') {
        std::string temp = environment("TMPDIR");
        if (temp.empty()) temp = "/tmp";
        temp = cleanPath(temp);
        // The temporary folder as it really is (/tmp may be a link).
        if (char *real = ::realpath(temp.c_str(), nullptr)) {
            temp = real;
            std::free(real);
        }
        dir = temp + "/tessaron-" + std::to_string(::getuid());
        // Created here only when missing; an existing one must pass the check as it is.
        ::mkdir(dir.c_str(), 0700);
    }
    dir = cleanPath(dir);
    const std::string why = checkPrivate(dir);
    if (error) *error = why;
    return why.empty() ? dir : std::string();
}

Address address(std::string_view name) {
    Address a;
    const std::string dir = runtimeFolder(&a.error);
    if (dir.empty()) return a;
    const std::string base = std::string(name);
    a.socket = dir + '/' + base + ".socket";
    a.lock = dir + '/' + base + ".lock";
    // A socket address holds at most 107 bytes of path, and a runtime folder
    // may be deeper than that: the socket is then reached through this
    // process's own handle on the folder, a short name for the same place
    // that every copy builds from its own handle.
    if (a.socket.size() > kMaximumSocketPath) {
        a.folderFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (a.folderFd < 0) {
            a.error = "cannot open " + dir + ": " + std::strerror(errno);
            a.socket.clear();
            a.lock.clear();
            return a;
        }
        const std::string through = "/proc/self/fd/" + std::to_string(a.folderFd) + '/' + base;
        a.socket = through + ".socket";
        a.lock = through + ".lock";
    }
    return a;
}

} // namespace tessaron::platform::instance
