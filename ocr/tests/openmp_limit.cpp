// The in-process recogniser's OpenMP runtime reads its settings only at
// start-up: unlimited teams, and threads that spin while they wait, crawl on
// a busy machine. Run the tests with the limit and the wait policy the
// application gives it.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {
struct OpenMPLimit {
    OpenMPLimit() {
        if (std::getenv("OMP_THREAD_LIMIT") && std::getenv("OMP_WAIT_POLICY")) return;
        ::setenv("OMP_THREAD_LIMIT", "2", 0);
        ::setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> parts;
        std::string current;
        for (char c : all) {
            if (c == '\0') {
                parts.push_back(current);
                current.clear();
            } else
                current += c;
        }
        if (parts.empty()) return;
        std::vector<char *> argv;
        for (auto &p : parts) argv.push_back(p.data());
        argv.push_back(nullptr);
        ::execv("/proc/self/exe", argv.data());
    }
} limit;
} // namespace
