// Times the OCR runtime's product kernels on the shapes the recogniser and
// the detector give them, on one thread: the float product on each kernel
// the processor has, on a constant operand packed once, and for the
// convolutions' shapes the 8-bit product of a pointwise convolution with all
// its steps (each position quantised, the sums scaled back), in GFLOP/s (an
// 8-bit multiply-add counted as two operations like a float one).
//   ocr_kernel_bench [--seconds S]   time per shape and kernel (default 0.3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tools/ocr/runtime/integer_products.h"
#include "tools/ocr/runtime/kernels.h"

namespace {

using namespace ocrtool::runtime;

struct Shape {
    const char *what;
    size_t m, n, k;
    bool pointwise; // outputs x positions x inputs of a pointwise convolution
};

template <class F> double secondsPerCall(double budget, F call) {
    call();
    size_t calls = 0;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    do {
        call();
        ++calls;
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (elapsed < budget);
    return elapsed / double(calls);
}

} // namespace

int main(int argc, char **argv) {
    double budget = 0.3;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) budget = std::atof(argv[i + 1]);
    setBlasThreads(1);
    const Shape shapes[] = {
        {"recogniser 480 -> 480, a chunk of positions", 480, 204, 480, true},
        {"recogniser 240 -> 240", 240, 204, 240, true},
        {"recogniser 480 -> 480, a short line", 480, 96, 480, true},
        {"recogniser 128 -> 128", 128, 1600, 128, true},
        {"detector 384 -> 384", 384, 1024, 384, true},
        {"detector 96 -> 96", 96, 1024, 96, true},
        {"detector 24 -> 96", 96, 4096, 24, true},
        {"recogniser classes, sixteen lines", 640, 6625, 120, false},
        {"recogniser classes, one line", 40, 6625, 120, false},
        {"one row", 1, 480, 480, false},
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1, 1);
    std::vector<FloatKernel> kernels{FloatKernel::blas};
    if (haveAvx512()) kernels.push_back(FloatKernel::avx512);
    for (const Shape &s : shapes) {
        std::vector<float> a(s.m * s.k), b(s.k * s.n), c(s.m * s.n);
        for (float &x : a) x = value(random);
        for (float &x : b) x = value(random);
        std::printf("%-46s %4zu x %4zu x %4zu:", s.what, s.m, s.n, s.k);
        for (FloatKernel kernel : kernels) {
            const double seconds = secondsPerCall(
                budget, [&] { gemmAccumulate(kernel, s.m, s.n, s.k, a.data(), s.k, b.data(), s.n, c.data(), s.n); });
            std::printf("  %s %6.1f GFLOP/s", kernel == FloatKernel::blas ? "library" : "avx512",
                        2.0 * double(s.m * s.n * s.k) / seconds / 1e9);
        }
        if (haveAvx512()) {
            // B packed once, as a constant operand is at load.
            const PackedMatrix packed(b.data(), s.k, s.n, s.n);
            const double seconds = secondsPerCall(budget, [&] { packed.multiply(s.m, a.data(), s.k, c.data(), s.n); });
            std::printf("  packed %6.1f GFLOP/s", 2.0 * double(s.m * s.n * s.k) / seconds / 1e9);
        }
        if (s.pointwise && haveAvx2()) {
            // Weights a (outputs x inputs), positions b (inputs x positions),
            // activations from zero up as after the networks' activations.
            std::vector<float> positions(b);
            for (float &x : positions) x = std::max(0.0f, x);
            const QuantizedPointwise quantized(a.data(), s.m, s.k);
            const double seconds = secondsPerCall(
                budget, [&] { quantized.multiply(positions.data(), s.n, 0, s.n, 0, s.m, c.data(), s.n); });
            std::printf("  8-bit %6.1f GFLOP/s", 2.0 * double(s.m * s.n * s.k) / seconds / 1e9);
        }
        std::printf("\n");
    }
    return 0;
}
