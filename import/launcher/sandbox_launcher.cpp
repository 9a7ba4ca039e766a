// tessaron-sandbox-launcher JOB
//
// Waits inside a sandbox started ahead of use until its standard input ends,
// then reads JOB, a file its parent wrote meanwhile, and becomes the program
// it names. JOB holds NUL-terminated strings: the number of arguments, the
// arguments (the first is the program's path), then the environment. The
// sandbox's start is paid while nothing waits for it; the job pays only its
// own program's start.
//
// Plain POSIX and linked statically, so it starts and waits at little cost.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr size_t jobLimit = 1 << 20;
constexpr int listLimit = 4096;

char job[jobLimit + 1];
char *arguments[listLimit + 1];
char *environment[listLimit + 1];

// Reads up to `limit` bytes; -1 on an error or a longer file.
ssize_t readAll(int fd, char *buffer, size_t limit) {
    size_t used = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer + used, limit + 1 - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return static_cast<ssize_t>(used);
        used += static_cast<size_t>(n);
        if (used > limit) return -1;
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) return 125;
    // The parent closes our standard input once the job is in place, or when
    // it drops this sandbox unused, or when it dies.
    char discard[256];
    for (;;) {
        const ssize_t n = ::read(0, discard, sizeof discard);
        if (n == 0) break;
        if (n < 0 && errno != EINTR) return 125;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0; // dropped unused
    const ssize_t size = readAll(fd, job, jobLimit);
    ::close(fd);
    ::unlink(argv[1]);
    if (size <= 0 || job[size - 1] != '\0') return 125;
    job[size] = '\0';

    char *p = job;
    char *const end = job + size;
    char *last = nullptr;
    const long count = std::strtol(p, &last, 10);
    if (last == p || *last != '\0' || count < 1 || count > listLimit) return 125;
    p = last + 1;
    for (long i = 0; i < count; ++i) {
        if (p >= end) return 125;
        arguments[i] = p;
        p += std::strlen(p) + 1;
    }
    arguments[count] = nullptr;
    int variables = 0;
    while (p < end) {
        if (variables == listLimit) return 125;
        environment[variables++] = p;
        p += std::strlen(p) + 1;
    }
    environment[variables] = nullptr;

    // The program reads nothing from its parent.
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, 0) != 0) return 125;
    ::execve(arguments[0], arguments, environment);
    return 127;
}
