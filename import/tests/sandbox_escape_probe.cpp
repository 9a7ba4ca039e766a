// What a hostile document could make a sandboxed child try: each argument
// names one thing outside the child's own folder, and the probe prints
// "reached <what>" for each it could get at, "blocked <what>" otherwise.
//   --unix NAME PATH   connect to a Unix socket at PATH (and, for X, the
//                      abstract socket of the same name)
//   --file NAME PATH   read a byte of a file
//   --list NAME PATH   list a folder (the folders on the way to the probe's own
//                      folder do not count)
//   --tcp NAME PORT    connect to the loopback
//   --env NAME         a variable of the desktop session in the environment
//                      (one naming the probe's own folder does not count)
// Plain POSIX, so that it runs anywhere the sandbox does.
#include <arpa/inet.h>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

bool connectUnix(const std::string &path, bool abstract) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    const bool reached = ::connect(fd, reinterpret_cast<sockaddr *>(&address), length) == 0;
    ::close(fd);
    return reached;
}

bool connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool reached = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return reached;
}

bool readByte(const char *path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char byte = 0;
    const bool reached = ::read(fd, &byte, 1) == 1;
    ::close(fd);
    return reached;
}

// The probe's own run folder, its working folder.
std::string ownFolder() {
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

bool inside(const std::string &path, const std::string &folder) {
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

// Anything in the folder but the way down to the probe's own folder, which
// the sandbox makes as empty folders.
bool list(const char *path) {
    DIR *folder = ::opendir(path);
    if (!folder) return false;
    const std::string own = ownFolder();
    int entries = 0;
    while (const dirent *entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (!inside(own, std::string(path) + "/" + entry->d_name)) ++entries;
    }
    ::closedir(folder);
    return entries > 0;
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        bool reached = false;
        std::string name;
        if (option == "--env" && i + 1 < argc) {
            name = argv[++i];
            // A variable that names the probe's own folder (HOME of a
            // recogniser) gives nothing away.
            const char *value = std::getenv(name.c_str());
            reached = value != nullptr && !inside(value, ownFolder());
        } else if (i + 2 < argc) {
            name = argv[i + 1];
            const char *target = argv[i + 2];
            i += 2;
            if (option == "--unix")
                reached = connectUnix(target, false) || connectUnix(target, true);
            else if (option == "--file")
                reached = readByte(target);
            else if (option == "--list")
                reached = list(target);
            else if (option == "--tcp")
                reached = connectLoopback(std::atoi(target));
            else
                return 2;
        } else {
            return 2;
        }
        std::printf("%s %s\n", reached ? "reached" : "blocked", name.c_str());
    }
    return 0;
}
