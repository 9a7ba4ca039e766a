// tessaron-html-parser INPUT: parses one HTML page (UTF-8) and writes its
// tree to standard output in the form of knowledge/html/html_tree_wire.h.
// The application runs it for every page but the smallest, in the sandbox
// of untrusted documents and killed on a stop, so that a page the parser
// needs hours for costs at most the CPU limit below.
//
// Exit status: 0 written, 65 unreadable, 67 past a limit of the tree. The
// CPU limit ends it with SIGXCPU.

#include "knowledge/html/html_tree_wire.h"

#include <sys/resource.h>

#include <cstdio>
#include <string>

namespace {

constexpr int unreadable = 65;
constexpr int limitReached = 67;
// Seconds of CPU; the kill comes a second after the signal.
constexpr rlim_t cpuLimit = 3;
constexpr long inputLimit = 64'000'000;

bool readAll(const char *path, std::string &into) {
    std::FILE *file = std::fopen(path, "rb");
    if (!file) return false;
    char buffer[65536];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
        into.append(buffer, got);
        if (long(into.size()) > inputLimit) break;
        if (got < sizeof buffer) break;
    }
    const bool ok = !std::ferror(file) && long(into.size()) <= inputLimit;
    std::fclose(file);
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    const rlimit cpu{cpuLimit, cpuLimit + 1};
    if (setrlimit(RLIMIT_CPU, &cpu) != 0) return unreadable;
    if (argc != 2) return unreadable;
    std::string html;
    if (!readAll(argv[1], html)) return unreadable;
    std::string tree;
    switch (tessaron::html::writeTree(html.data(), html.size(), {}, tree, false)) {
    case tessaron::html::WireStatus::written:
        break;
    case tessaron::html::WireStatus::limitReached:
        return limitReached;
    case tessaron::html::WireStatus::failed:
        return unreadable;
    }
    if (std::fwrite(tree.data(), 1, tree.size(), stdout) != tree.size() || std::fflush(stdout) != 0) return unreadable;
    return 0;
}
