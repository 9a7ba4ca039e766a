// The in-process recogniser's OpenMP runtime reads its settings only at
// start-up: unlimited teams, and threads that spin while they wait, crawl on
// a busy machine. Run the tests with the limit and the wait policy the
// application gives it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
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

TEST(OpenMPRuntime, ThreadsOfTheRecogniserWaitWithoutSpinning) {
    // The runtime's own account of its settings, as it applies them.
    using Display = void (*)(int);
    const auto display = reinterpret_cast<Display>(::dlsym(RTLD_DEFAULT, "omp_display_env"));
    if (!display) GTEST_SKIP() << "no OpenMP runtime in this program";
    std::FILE *capture = std::tmpfile();
    ASSERT_NE(capture, nullptr);
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(::fileno(capture), 2);
    display(1);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::rewind(capture);
    std::string report;
    char buffer[4096];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, capture)) report.append(buffer, n);
    std::fclose(capture);
    EXPECT_NE(report.find("GOMP_SPINCOUNT = '0'"), std::string::npos) << report;
    EXPECT_NE(report.find(std::string("OMP_THREAD_LIMIT = '") + std::getenv("OMP_THREAD_LIMIT") + "'"),
              std::string::npos)
        << report;
}
