// Times the OCR runtime's product kernels on the shapes the recogniser and
// the detector give them, on one thread: the float product on each kernel
// the processor has, on a constant operand packed once, and for the
// convolutions' shapes the 8-bit product of a pointwise convolution with all
// its steps (each position quantised, the sums scaled back), in GFLOP/s (an
// 8-bit multiply-add counted as two operations like a float one); then the
// depthwise convolutions on the recogniser's maps with their activation, in
// GFLOP/s of their multiplies and adds; then dense 3x3 convolutions.
//   ocr_kernel_bench [--seconds S]   time per shape and kernel (default 0.3)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tools/ocr/runtime/integer_products.h"
#include "tools/ocr/runtime/kernels.h"
#include "tools/ocr/runtime/thread_pool.h"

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
    if (haveAvx2Fma()) kernels.push_back(FloatKernel::avx2);
    if (haveAvx512()) kernels.push_back(FloatKernel::avx512);
    for (const Shape &s : shapes) {
        std::vector<float> a(s.m * s.k), b(s.k * s.n), c(s.m * s.n);
        for (float &x : a) x = value(random);
        for (float &x : b) x = value(random);
        std::printf("%-46s %4zu x %4zu x %4zu:", s.what, s.m, s.n, s.k);
        for (FloatKernel kernel : kernels) {
            const double seconds = secondsPerCall(
                budget, [&] { gemmAccumulate(kernel, s.m, s.n, s.k, a.data(), s.k, b.data(), s.n, c.data(), s.n); });
            std::printf("  %s %6.1f GFLOP/s",
                        kernel == FloatKernel::blas   ? "library"
                        : kernel == FloatKernel::avx2 ? "avx2"
                                                      : "avx512",
                        2.0 * double(s.m * s.n * s.k) / seconds / 1e9);
        }
        if (bestFloatKernel() != FloatKernel::blas) {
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
    struct Depthwise {
        const char *what;
        int64_t channels, rows, columns, kernel, rowStride;
    };
    const Depthwise depthwise[] = {
        {"recogniser 5x5 on 3 rows", 480, 3, 80, 5, 1},   {"recogniser 5x5 on 6 rows", 240, 6, 80, 5, 1},
        {"recogniser 5x5 on 12 rows", 240, 12, 80, 5, 1}, {"recogniser 3x3 on 12 rows", 128, 12, 80, 3, 1},
        {"recogniser 3x3 on 24 rows", 64, 24, 160, 3, 1}, {"recogniser 3x3 stride 2,1", 128, 24, 80, 3, 2},
        {"detector 5x5 on 92 rows", 96, 92, 92, 5, 1},    {"detector 5x5 on wide rows", 48, 40, 480, 5, 1},
        {"detector 3x3 on wide rows", 48, 40, 480, 3, 1},
    };
    ThreadPool pool(1);
    for (const Depthwise &d : depthwise) {
        const int64_t k = d.kernel, pad = k / 2;
        Tensor weights = Tensor::floats({d.channels, 1, k, k}), bias = Tensor::floats({d.channels});
        for (size_t i = 0; i < weights.elementCount(); ++i) weights.mutableData()[i] = value(random);
        NodeDescription node;
        node.opType = "Conv";
        node.inputs = {"x", "w", "b"};
        node.outputs = {"y"};
        node.attributes["group"].i = d.channels;
        node.attributes["kernel_shape"].ints = {k, k};
        node.attributes["pads"].ints = {pad, pad, pad, pad};
        node.attributes["strides"].ints = {d.rowStride, 1};
        node.activation.kind = Activation::Kind::hardSwish;
        node.constantInputs = {nullptr, &weights, &bias};
        const std::unique_ptr<Kernel> kernel = makeKernel(node);
        Tensor x = Tensor::floats({1, d.channels, d.rows, d.columns});
        for (size_t i = 0; i < x.elementCount(); ++i) x.mutableData()[i] = value(random);
        std::vector<const Tensor *> inputs{&x, &weights, &bias};
        std::vector<Tensor> outputs(1);
        const double seconds = secondsPerCall(budget, [&] { kernel->run(inputs, outputs, pool); });
        const double taps = double(outputs[0].elementCount()) * double(k * k);
        std::printf("%-46s %4lld x %3lld x %4lld:  %6.1f GFLOP/s\n", d.what, static_cast<long long>(d.channels),
                    static_cast<long long>(d.rows), static_cast<long long>(d.columns), 2.0 * taps / seconds / 1e9);
    }
    // Dense 3x3 convolutions of stride 1, summed tap by tap over the padded
    // input, in GFLOP/s of their multiply-adds.
    struct Dense {
        const char *what;
        int64_t inputs, outputs, rows, columns;
    };
    const Dense dense[] = {
        {"detector 3x3 96 -> 24", 96, 24, 48, 160},
        {"recogniser 3x3 960 -> 60 on one row", 960, 60, 1, 40},
    };
    for (const Dense &d : dense) {
        Tensor weights = Tensor::floats({d.outputs, d.inputs, 3, 3}), bias = Tensor::floats({d.outputs});
        for (size_t i = 0; i < weights.elementCount(); ++i) weights.mutableData()[i] = value(random);
        NodeDescription node;
        node.opType = "Conv";
        node.inputs = {"x", "w", "b"};
        node.outputs = {"y"};
        node.attributes["kernel_shape"].ints = {3, 3};
        node.attributes["pads"].ints = {1, 1, 1, 1};
        node.activation.kind = Activation::Kind::relu;
        node.constantInputs = {nullptr, &weights, &bias};
        const std::unique_ptr<Kernel> kernel = makeKernel(node);
        Tensor x = Tensor::floats({1, d.inputs, d.rows, d.columns});
        for (size_t i = 0; i < x.elementCount(); ++i) x.mutableData()[i] = value(random);
        std::vector<const Tensor *> inputs{&x, &weights, &bias};
        std::vector<Tensor> outputs(1);
        const double seconds = secondsPerCall(budget, [&] { kernel->run(inputs, outputs, pool); });
        const double products = double(outputs[0].elementCount()) * double(d.inputs * 9);
        std::printf("%-46s %4lld x %3lld x %4lld:  %6.1f GFLOP/s\n", d.what, static_cast<long long>(d.outputs),
                    static_cast<long long>(d.rows), static_cast<long long>(d.columns), 2.0 * products / seconds / 1e9);
    }
    return 0;
}
