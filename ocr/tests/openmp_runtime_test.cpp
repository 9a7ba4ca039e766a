// The runtime's own account of the settings the test program starts with
// (see openmp_limit.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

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
