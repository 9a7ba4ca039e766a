// Operators of the model runtime on small hand-computed cases.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <onnx/onnx-ml.pb.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "tools/ocr/runtime/kernels.h"
#include "tools/ocr/runtime/onnx_runtime.h"
#include "tools/ocr/runtime/thread_pool.h"
#include "tools/ocr/tests/test_support.h"

namespace ocrtool::test {
namespace {

using runtime::elementCountOf;
using runtime::GraphOptimizationLevel;
using runtime::Session;
using runtime::SessionOptions;
using runtime::Tensor;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::FloatNear;
using ::testing::HasSubstr;
using ::testing::Pointwise;

runtime::Environment &environment() {
    static runtime::Environment env(runtime::LoggingLevel::error, "test");
    return env;
}

struct Result {
    std::vector<int64_t> shape;
    std::vector<float> values;
};

Result run(const TinyModel &model, const std::vector<int64_t> &shape, std::vector<float> x, int threads = 2,
           GraphOptimizationLevel level = GraphOptimizationLevel::enableAll) {
    SessionOptions options;
    options.setIntraOpNumThreads(threads);
    options.setGraphOptimizationLevel(level);
    std::string bytes = model.bytes();
    Session session(environment(), bytes.data(), bytes.size(), options);
    Tensor input = Tensor::view(x.data(), x.size(), shape);
    auto out = session.run({session.inputName(0)}, {input}, {session.outputName(0)});
    Result r;
    r.shape = out[0].shape();
    if (out[0].type() == runtime::ElementType::int64) {
        for (auto v : out[0].intValues()) r.values.push_back(static_cast<float>(v));
    } else {
        r.values.assign(out[0].data(), out[0].data() + out[0].elementCount());
    }
    return r;
}

// Smooth deterministic values in (-0.8, 0.8).
std::vector<float> wave(size_t count, float phase) {
    std::vector<float> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = std::sin(float(i) * 0.7f + phase) * 0.8f;
    return v;
}

// x -> op(x, constant) -> y
TinyModel binary(const std::string &op, const std::vector<int64_t> &shape, const std::vector<float> &values,
                 bool constantFirst = false) {
    TinyModel m(11);
    m.input("x");
    m.output("y");
    m.constant("c", shape, values);
    m.node(op, constantFirst ? std::vector<std::string>{"c", "x"} : std::vector<std::string>{"x", "c"}, {"y"});
    return m;
}

TEST(RuntimeThreads, BlocksCoverEveryIndexOnce) {
    struct Case {
        size_t total, minimum;
        int threads;
    };
    const Case cases[] = {{0, 1, 2},   {1, 1, 2},    {13, 4, 2},    {17, 1, 3},
                          {127, 8, 2}, {127, 64, 2}, {127, 200, 3}, {1000, 16, 1}};
    for (const Case &c : cases) {
        runtime::ThreadPool pool(c.threads);
        std::vector<std::atomic<int>> seen(c.total);
        std::atomic<size_t> calls{0};
        pool.parallelBlocks(c.total, c.minimum, [&](size_t begin, size_t end) {
            ++calls;
            for (size_t i = begin; i < end; ++i) ++seen[i];
        });
        const std::string label = std::to_string(c.total) + " by " + std::to_string(c.minimum);
        for (size_t i = 0; i < c.total; ++i) EXPECT_EQ(seen[i].load(), 1) << label << " index " << i;
        // Small work and a pool of one thread take a single call.
        const bool single = c.total > 0 && (c.threads == 1 || c.total / c.minimum < 2);
        if (single) {
            EXPECT_EQ(calls.load(), 1u) << label;
        }
    }
}

// Kernels keep what they left in a scratch buffer only while nothing else
// took it: slots never overlap, a grown buffer or another taker is reported,
// and each thread has buffers of its own.
TEST(RuntimeThreads, ScratchSlotsAreApartAndKnowTheirLastTaker) {
    using runtime::Scratch;
    const char first = 0, second = 0;
    bool kept = true;
    float *outer = Scratch::take<float>(Scratch::outer, 1000, &first, &kept);
    EXPECT_FALSE(kept);
    int32_t *inner = Scratch::take<int32_t>(Scratch::inner, 3000);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(outer) % 64, 0u);
    const auto *a = reinterpret_cast<const char *>(outer), *b = reinterpret_cast<const char *>(inner);
    EXPECT_TRUE(a + 1000 * sizeof(float) <= b || b + 3000 * sizeof(int32_t) <= a);
    std::fill_n(outer, 1000, 7.0f);
    EXPECT_EQ(Scratch::take<float>(Scratch::outer, 500, &first, &kept), outer);
    EXPECT_TRUE(kept);
    EXPECT_EQ(outer[999], 7.0f);
    Scratch::take<float>(Scratch::outer, 10, &second, &kept);
    EXPECT_FALSE(kept);
    Scratch::take<float>(Scratch::outer, 10, &first, &kept);
    EXPECT_FALSE(kept);
    Scratch::take<float>(Scratch::outer, size_t(1) << 20, &first, &kept);
    EXPECT_FALSE(kept) << "a grown buffer is a new one";
    float *here = Scratch::take<float>(Scratch::outer, 10), *there = nullptr;
    std::thread([&] {
        there = Scratch::take<float>(Scratch::outer, 10, &first, &kept) == here ? here : nullptr;
    }).join();
    EXPECT_FALSE(kept);
    EXPECT_EQ(there, nullptr) << "a thread's buffer is its own";
}

// The matrix library starts a thread per processor when it is loaded; the
// sessions' pools are the only parallelism wanted, so none of them may stay.
TEST(RuntimeThreads, TheEnvironmentLeavesNoMatrixLibraryThreads) {
    environment();
    const auto tasks =
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator());
    EXPECT_EQ(tasks, 1);
    // Products still run, on the calling thread.
    TinyModel m(11);
    m.input("x");
    m.output("y");
    m.constant("w", {2, 2}, {1, 2, 3, 4});
    m.node("MatMul", {"x", "w"}, {"y"});
    EXPECT_THAT(run(m, {1, 2}, {1, 1}, 1).values, ElementsAre(4, 6));
}

TEST(RuntimeOperators, ElementWiseBinaryWithBroadcasting) {
    struct Case {
        std::string op;
        std::vector<int64_t> cShape;
        std::vector<float> c;
        bool constantFirst;
        std::vector<float> expected;
    };
    // x = [[1, 2, 3], [4, 5, 6]]
    std::vector<Case> cases{
        {"Add", {3}, {10, 20, 30}, false, {11, 22, 33, 14, 25, 36}},
        {"Add", {2, 1}, {100, 200}, false, {101, 102, 103, 204, 205, 206}},
        {"Sub", {}, {1}, false, {0, 1, 2, 3, 4, 5}},
        {"Sub", {}, {10}, true, {9, 8, 7, 6, 5, 4}},
        {"Mul", {1, 3}, {2, 0, -1}, false, {2, 0, -3, 8, 0, -6}},
        {"Div", {}, {2}, false, {0.5, 1, 1.5, 2, 2.5, 3}},
        {"Pow", {}, {2}, false, {1, 4, 9, 16, 25, 36}},
        {"Pow", {}, {0.5}, false, {1, std::sqrt(2.f), std::sqrt(3.f), 2, std::sqrt(5.f), std::sqrt(6.f)}},
    };
    for (const auto &c : cases) {
        auto r = run(binary(c.op, c.cShape, c.c, c.constantFirst), {2, 3}, {1, 2, 3, 4, 5, 6});
        EXPECT_THAT(r.shape, ElementsAre(2, 3)) << c.op;
        EXPECT_THAT(r.values, Pointwise(FloatNear(1e-6), c.expected)) << c.op;
    }
    // Per-channel scaling of a 4-D map, the squeeze-and-excite pattern.
    auto r = run(binary("Mul", {1, 2, 1, 1}, {10, -1}), {1, 2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_THAT(r.values, ElementsAre(10, 20, 30, 40, -5, -6, -7, -8));
}

TEST(RuntimeOperators, UnaryActivations) {
    std::vector<float> x{-5, -1, 0, 1, 5};
    auto single = [&](const std::string &op, int opset, auto configure) {
        TinyModel m(opset);
        m.input("x");
        m.output("y");
        configure(m);
        (void)op;
        return run(m, {5}, x).values;
    };
    EXPECT_THAT(single("Relu", 11, [](TinyModel &m) { m.node("Relu", {"x"}, {"y"}); }), ElementsAre(0, 0, 0, 1, 5));
    EXPECT_THAT(single("Sigmoid", 11, [](TinyModel &m) { m.node("Sigmoid", {"x"}, {"y"}); }),
                Pointwise(FloatNear(1e-6), std::vector<float>{1 / (1 + std::exp(5.f)), 1 / (1 + std::exp(1.f)), 0.5f,
                                                              1 / (1 + std::exp(-1.f)), 1 / (1 + std::exp(-5.f))}));
    EXPECT_THAT(single("HardSigmoid", 11,
                       [](TinyModel &m) {
                           auto &n = m.node("HardSigmoid", {"x"}, {"y"});
                           setFloat(n, "alpha", 0.2f);
                           setFloat(n, "beta", 0.5f);
                       }),
                Pointwise(FloatNear(1e-6), std::vector<float>{0, 0.3f, 0.5f, 0.7f, 1}));
    EXPECT_THAT(single("Clip", 9,
                       [](TinyModel &m) {
                           auto &n = m.node("Clip", {"x"}, {"y"});
                           setFloat(n, "min", 0);
                           setFloat(n, "max", 2);
                       }),
                ElementsAre(0, 0, 0, 1, 2));
    EXPECT_THAT(single("Clip", 11,
                       [](TinyModel &m) {
                           m.constant("lo", {}, {-1});
                           m.constant("hi", {}, {0.5});
                           m.node("Clip", {"x", "lo", "hi"}, {"y"});
                       }),
                ElementsAre(-1, -1, 0, 0.5, 0.5));
    TinyModel sqrt(11);
    sqrt.input("x");
    sqrt.output("y");
    sqrt.node("Sqrt", {"x"}, {"y"});
    EXPECT_THAT(run(sqrt, {3}, {0, 4, 9}).values, ElementsAre(0, 2, 3));
}

// The exponential curves are computed eight values at a time with their own
// polynomial: they stay within a few units in the last place of the library's,
// over the whole range, and a value comes out the same wherever it lies in a
// row (the last values of a row go through a padded block).
TEST(RuntimeOperators, SigmoidSwishAndSoftmaxFollowTheLibraryAnywhereInARow) {
    std::vector<float> x(1003); // not a multiple of eight
    for (size_t i = 0; i < x.size(); ++i) x[i] = -95.0f + 190.0f * float(i) / float(x.size() - 1);
    auto model = [](bool swish) {
        TinyModel m(13);
        m.input("x");
        m.output("y");
        m.node("Sigmoid", {"x"}, {swish ? "s" : "y"});
        if (swish) m.node("Mul", {"x", "s"}, {"y"});
        return m;
    };
    for (bool swish : {false, true}) {
        const std::vector<float> y = run(model(swish), {int64_t(x.size())}, x).values;
        ASSERT_EQ(y.size(), x.size());
        for (size_t i = 0; i < x.size(); ++i) {
            const double sigmoid = 1.0 / (1.0 + std::exp(-double(x[i])));
            const double want = swish ? x[i] * sigmoid : sigmoid;
            EXPECT_NEAR(y[i], want, 1e-6 * std::max(1.0, std::fabs(want))) << x[i] << (swish ? " swish" : " sigmoid");
        }
        for (size_t i : {size_t(0), size_t(5), size_t(500), size_t(1002)})
            EXPECT_EQ(run(model(swish), {1}, {x[i]}).values.at(0), y[i]) << x[i];
    }
    EXPECT_TRUE(std::isnan(run(model(false), {3}, {0.0f, std::nanf(""), 1.0f}).values.at(1)));

    TinyModel softmax(13);
    softmax.input("x");
    softmax.output("y");
    setInt(softmax.node("Softmax", {"x"}, {"y"}), "axis", -1);
    std::vector<float> row(1003);
    for (size_t i = 0; i < row.size(); ++i) row[i] = std::sin(float(i) * 0.37f) * 12.0f;
    const std::vector<float> p = run(softmax, {1, int64_t(row.size())}, row).values;
    const float top = *std::max_element(row.begin(), row.end());
    double sum = 0;
    for (float v : row) sum += std::exp(double(v) - top);
    for (size_t i = 0; i < row.size(); ++i)
        EXPECT_NEAR(p[i], std::exp(double(row[i]) - top) / sum, 2e-6 * (std::exp(double(row[i]) - top) / sum) + 1e-12)
            << i;

    // Scores that only the softmax reads become its probabilities in place,
    // the same to the bit; scores also given out stay as they were.
    for (bool scoresOut : {false, true}) {
        TinyModel scored(13);
        scored.input("x");
        scored.output("y");
        if (scoresOut) scored.output("s");
        scored.constant("one", {1}, {1.0f});
        scored.node("Mul", {"x", "one"}, {"s"});
        setInt(scored.node("Softmax", {"s"}, {"y"}), "axis", -1);
        std::string bytes = scored.bytes();
        Session session(environment(), bytes.data(), bytes.size(), SessionOptions());
        std::vector<float> input = row;
        std::vector<std::string> names{"y"};
        if (scoresOut) names.push_back("s");
        const auto out =
            session.run({"x"}, {Tensor::view(input.data(), input.size(), {1, int64_t(row.size())})}, names);
        EXPECT_EQ(std::vector<float>(out[0].data(), out[0].data() + row.size()), p) << scoresOut;
        if (scoresOut) {
            EXPECT_EQ(std::vector<float>(out[1].data(), out[1].data() + row.size()), row);
        }
    }
}

TinyModel convModel(const std::vector<int64_t> &wShape, const std::vector<float> &w, const std::vector<float> &bias,
                    const std::vector<int64_t> &pads, const std::vector<int64_t> &strides, int64_t group,
                    const std::vector<int64_t> &dilations = {}) {
    TinyModel m(11);
    m.input("x");
    m.output("y");
    m.constant("w", wShape, w);
    std::vector<std::string> inputs{"x", "w"};
    if (!bias.empty()) {
        m.constant("b", {wShape[0]}, bias);
        inputs.push_back("b");
    }
    auto &n = m.node("Conv", inputs, {"y"});
    setInts(n, "pads", pads);
    setInts(n, "strides", strides);
    setInt(n, "group", group);
    if (!dilations.empty()) setInts(n, "dilations", dilations);
    return m;
}

TEST(RuntimeOperators, Convolution) {
    std::vector<float> x{1, 2, 3, 4, 5, 6, 7, 8, 9};
    // 2x2 window of ones without padding.
    auto r = run(convModel({1, 1, 2, 2}, {1, 1, 1, 1}, {}, {0, 0, 0, 0}, {1, 1}, 1), {1, 1, 3, 3}, x);
    EXPECT_THAT(r.shape, ElementsAre(1, 1, 2, 2));
    EXPECT_THAT(r.values, ElementsAre(12, 16, 24, 28));
    // 3x3 window, padding 1, stride 2, bias: the corners of the padded sums.
    r = run(convModel({1, 1, 3, 3}, std::vector<float>(9, 1), {0.5}, {1, 1, 1, 1}, {2, 2}, 1), {1, 1, 3, 3}, x);
    EXPECT_THAT(r.values, ElementsAre(12.5, 16.5, 24.5, 28.5));
    // Depthwise: one 1x1 kernel per channel.
    r = run(convModel({2, 1, 1, 1}, {2, 3}, {1, 0}, {0, 0, 0, 0}, {1, 1}, 2), {1, 2, 1, 2}, {1, 2, 10, 20});
    EXPECT_THAT(r.values, ElementsAre(3, 5, 30, 60));
    // Depthwise 3x3 with padding: the full neighbourhood sum.
    r = run(convModel({1, 1, 3, 3}, std::vector<float>(9, 1), {}, {1, 1, 1, 1}, {1, 1}, 1), {1, 1, 3, 3}, x);
    EXPECT_THAT(r.values, ElementsAre(12, 21, 16, 27, 45, 33, 24, 39, 28));
    // Two groups of two input channels each.
    r = run(convModel({2, 2, 1, 1}, {1, 1, 1, -1}, {}, {0, 0, 0, 0}, {1, 1}, 2), {1, 4, 1, 1}, {1, 2, 3, 4});
    EXPECT_THAT(r.values, ElementsAre(3, -1));
}

TEST(RuntimeOperators, ConvolutionIsTheSameOnEveryThreadCount) {
    std::vector<float> w(8 * 3 * 3 * 3), x(3 * 37 * 41);
    for (size_t i = 0; i < w.size(); ++i) w[i] = std::sin(float(i));
    for (size_t i = 0; i < x.size(); ++i) x[i] = std::cos(float(i) * 0.3f);
    auto model = convModel({8, 3, 3, 3}, w, {}, {1, 1, 1, 1}, {2, 2}, 1);
    auto one = run(model, {1, 3, 37, 41}, x, 1);
    auto four = run(model, {1, 3, 37, 41}, x, 4);
    EXPECT_EQ(one.shape, four.shape);
    EXPECT_THAT(one.values, Pointwise(FloatNear(1e-4), four.values));
    // Direct check of one output value: channel 0 at (0, 0), padded corner.
    float expected = 0;
    for (int c = 0; c < 3; ++c)
        for (int ky = 1; ky < 3; ++ky)
            for (int kx = 1; kx < 3; ++kx)
                expected += w[(c * 3 + ky) * 3 + kx] * x[c * 37 * 41 + (ky - 1) * 41 + kx - 1];
    EXPECT_NEAR(one.values[0], expected, 1e-4);
}

TEST(RuntimeOperators, DenseConvolutionMatchesTheDirectSum) {
    struct Case {
        int64_t in, out, h, w, padTop, padLeft, padBottom, padRight;
        int64_t kh = 3, kw = 3, dilation = 1, batch = 1, stride = 1;
    };
    const Case cases[] = {
        {3, 8, 13, 17, 1, 1, 1, 1},                 // few channels
        {13, 17, 17, 127, 1, 1, 1, 1},              // channel and column tails
        {96, 24, 9, 13, 1, 1, 1, 1},                // the detector's heads
        {5, 33, 4, 5, 0, 0, 0, 0},                  // more channels than one register block
        {2, 1, 1, 1, 1, 1, 1, 1},                   // a lone pixel
        {7, 40, 3, 127, 2, 0, 1, 2},                // uneven padding
        {4, 9, 2, 3, 2, 2, 2, 2},                   // padding wider than the image
        {16, 6, 11, 19, 2, 2, 2, 2, 5, 5, 1, 2},    // 5x5, two images
        {12, 7, 14, 15, 2, 2, 2, 2, 3, 3, 2, 1},    // dilated
        {10, 4, 6, 29, 0, 1, 0, 1, 1, 3, 1, 3},     // one row of taps, three images
        {9, 13, 70, 61, 1, 1, 1, 1, 3, 3, 1, 1},    // rows in several chunks
        {3, 16, 37, 45, 1, 1, 1, 1, 3, 3, 1, 1, 2}, // a stem: stride 2 over three channels
        {3, 8, 10, 9, 1, 1, 0, 0, 3, 3, 1, 2, 2},   // the same with uneven padding, two images
        {1, 5, 3, 4, 1, 1, 1, 1, 3, 3, 1, 1, 2},    // fewer columns than a register
    };
    for (const Case &c : cases) {
        const std::vector<float> w = wave(size_t(c.out * c.in * c.kh * c.kw), 1.0f), b = wave(size_t(c.out), 2.0f);
        auto model = convModel({c.out, c.in, c.kh, c.kw}, w, b, {c.padTop, c.padLeft, c.padBottom, c.padRight},
                               {c.stride, c.stride}, 1, {c.dilation, c.dilation});
        const std::vector<float> x = wave(size_t(c.batch * c.in * c.h * c.w), 0.3f);
        const int64_t oh = (c.h + c.padTop + c.padBottom - c.dilation * (c.kh - 1) - 1) / c.stride + 1,
                      ow = (c.w + c.padLeft + c.padRight - c.dilation * (c.kw - 1) - 1) / c.stride + 1;
        std::vector<float> expected;
        for (int64_t n = 0; n < c.batch; ++n)
            for (int64_t o = 0; o < c.out; ++o)
                for (int64_t oy = 0; oy < oh; ++oy)
                    for (int64_t ox = 0; ox < ow; ++ox) {
                        double sum = b[o];
                        for (int64_t i = 0; i < c.in; ++i)
                            for (int64_t ky = 0; ky < c.kh; ++ky)
                                for (int64_t kx = 0; kx < c.kw; ++kx) {
                                    const int64_t iy = oy * c.stride - c.padTop + ky * c.dilation,
                                                  ix = ox * c.stride - c.padLeft + kx * c.dilation;
                                    if (iy >= 0 && iy < c.h && ix >= 0 && ix < c.w)
                                        sum += double(w[((o * c.in + i) * c.kh + ky) * c.kw + kx]) *
                                               x[((n * c.in + i) * c.h + iy) * c.w + ix];
                                }
                        expected.push_back(float(sum));
                    }
        const std::string label = std::to_string(c.in) + " to " + std::to_string(c.out) + " channels, " +
                                  std::to_string(c.h) + "x" + std::to_string(c.w) + ", kernel " + std::to_string(c.kh) +
                                  "x" + std::to_string(c.kw);
        for (int threads : {1, 2, 3}) {
            auto r = run(model, {c.batch, c.in, c.h, c.w}, x, threads);
            ASSERT_THAT(r.shape, ElementsAre(c.batch, c.out, oh, ow)) << label;
            EXPECT_THAT(r.values, Pointwise(FloatNear(1e-4f), expected)) << label << " threads " << threads;
        }
    }
}

// A dense convolution of stride 1 is summed tap by tap: each output starts
// from its bias and adds, for each tap in the kernel's order, that tap's
// fused sum over the input channels taken from zero (padding included as
// zeros). On every vector kernel, for channel counts around the kernels'
// blocks of rows, maps around their blocks of columns and several chunks
// of rows, and on one thread or two.
TEST(RuntimeOperators, DenseConvolutionAddsEachTapsFusedSumInOrder) {
    if (!runtime::haveAvx2Fma()) {
        std::printf("this processor has no fused multiply-add: the matrix library sums the taps\n");
        return;
    }
    struct Kernel {
        int64_t kh, kw, padTop, padLeft, padBottom, padRight, dilation;
    };
    const Kernel kernels[] = {{3, 3, 1, 1, 1, 1, 1}, {1, 3, 0, 1, 0, 1, 1}, {3, 3, 2, 2, 2, 2, 2}};
    struct Map {
        int64_t h, w;
    };
    const Map maps[] = {{1, 1}, {2, 31}, {3, 33}, {6, 17}, {9, 40}, {30, 140}};
    for (const Kernel &k : kernels)
        for (const int64_t in : {8, 13, 40})
            for (const int64_t out : {1, 7, 8, 9, 17, 24})
                for (const Map &map : maps) {
                    const int64_t taps = k.kh * k.kw;
                    const std::vector<float> w = wave(size_t(out * in * taps), 1.0f), b = wave(size_t(out), 2.0f);
                    const std::vector<float> x = wave(size_t(in * map.h * map.w), 0.3f);
                    const int64_t oh = map.h + k.padTop + k.padBottom - k.dilation * (k.kh - 1),
                                  ow = map.w + k.padLeft + k.padRight - k.dilation * (k.kw - 1);
                    std::vector<float> expected;
                    for (int64_t o = 0; o < out; ++o)
                        for (int64_t oy = 0; oy < oh; ++oy)
                            for (int64_t ox = 0; ox < ow; ++ox) {
                                float sum = b[size_t(o)];
                                for (int64_t ky = 0; ky < k.kh; ++ky)
                                    for (int64_t kx = 0; kx < k.kw; ++kx) {
                                        const int64_t iy = oy - k.padTop + ky * k.dilation,
                                                      ix = ox - k.padLeft + kx * k.dilation;
                                        const bool inside = iy >= 0 && iy < map.h && ix >= 0 && ix < map.w;
                                        float tap = 0.0f;
                                        for (int64_t i = 0; i < in; ++i)
                                            tap =
                                                std::fma(w[size_t(((o * in + i) * k.kh + ky) * k.kw + kx)],
                                                         inside ? x[size_t((i * map.h + iy) * map.w + ix)] : 0.0f, tap);
                                        sum += tap;
                                    }
                                expected.push_back(sum);
                            }
                    const auto model =
                        convModel({out, in, k.kh, k.kw}, w, b, {k.padTop, k.padLeft, k.padBottom, k.padRight}, {1, 1},
                                  1, {k.dilation, k.dilation});
                    const std::string label = std::to_string(in) + " to " + std::to_string(out) + " channels, " +
                                              std::to_string(map.h) + "x" + std::to_string(map.w) + ", kernel " +
                                              std::to_string(k.kh) + "x" + std::to_string(k.kw) + " dilated " +
                                              std::to_string(k.dilation);
                    for (int threads : {1, 2}) {
                        auto r = run(model, {1, in, map.h, map.w}, x, threads);
                        ASSERT_THAT(r.shape, ElementsAre(1, out, oh, ow)) << label;
                        EXPECT_EQ(r.values, expected) << label << ", threads " << threads;
                    }
                }
}

TEST(RuntimeOperators, BatchNormalizationAndActivationFoldIntoConvolution) {
    auto build = [] {
        TinyModel m(11);
        m.input("x");
        m.output("y");
        m.constant("w", {1, 1, 1, 1}, {1});
        m.constant("scale", {1}, {2});
        m.constant("bias", {1}, {1});
        m.constant("mean", {1}, {0.5});
        m.constant("var", {1}, {4});
        m.node("Conv", {"x", "w"}, {"c"});
        auto &bn = m.node("BatchNormalization", {"c", "scale", "bias", "mean", "var"}, {"b"});
        setFloat(bn, "epsilon", 0);
        // hard-swish written out: b * clip(b + 3, 0, 6) / 6
        m.constant("three", {}, {3});
        m.constant("zero", {}, {0});
        m.constant("six", {}, {6});
        m.node("Add", {"b", "three"}, {"p"});
        m.node("Clip", {"p", "zero", "six"}, {"q"});
        m.node("Mul", {"b", "q"}, {"r"});
        m.node("Div", {"r", "six"}, {"y"});
        return m;
    };
    std::vector<float> x{-9, -3, 0.5, 2, 9};
    std::vector<float> expected;
    for (float v : x) {
        float b = (v - 0.5f) / 2.0f * 2.0f + 1.0f;
        expected.push_back(b * std::min(std::max(b + 3, 0.0f), 6.0f) / 6.0f);
    }
    auto folded = run(build(), {1, 1, 1, 5}, x);
    auto plain = run(build(), {1, 1, 1, 5}, x, 2, GraphOptimizationLevel::disableAll);
    EXPECT_THAT(folded.values, Pointwise(FloatNear(1e-5), expected));
    EXPECT_THAT(plain.values, Pointwise(FloatNear(1e-5), expected));
}

TEST(RuntimeOperators, ResidualAddsFoldIntoTheConvolutionInGraphOrder) {
    // The residual is computed after the convolution in node order, and one
    // residual is broadcast per channel.
    for (bool broadcast : {false, true}) {
        TinyModel m(11);
        m.input("x");
        m.output("y");
        m.constant("w", {2, 1, 1, 1}, {2, -1});
        m.constant("b", {2}, {0.5, 0});
        m.node("Conv", {"x", "w", "b"}, {"c"});
        if (broadcast) {
            m.node("GlobalAveragePool", {"x"}, {"r"});
        } else {
            m.node("Concat", {"x", "x"}, {"r"});
            setInt(m.model->mutable_graph()->mutable_node(m.model->graph().node_size() - 1)[0], "axis", 1);
        }
        m.node("Add", {"r", "c"}, {"s"});
        m.node("Relu", {"s"}, {"y"});
        std::vector<float> x{1, -3};
        std::vector<float> residual = broadcast ? std::vector<float>{-1, -1, -1, -1} : std::vector<float>{1, -3, 1, -3};
        std::vector<float> expected;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 2; ++i) {
                float conv = c == 0 ? 2 * x[i] + 0.5f : -x[i];
                expected.push_back(std::max(0.0f, conv + residual[c * 2 + i]));
            }
        auto fused = run(m, {1, 1, 1, 2}, x);
        auto plain = run(m, {1, 1, 1, 2}, x, 2, GraphOptimizationLevel::disableAll);
        EXPECT_THAT(fused.values, Pointwise(FloatNear(1e-6), expected)) << broadcast;
        EXPECT_THAT(plain.values, Pointwise(FloatNear(1e-6), expected)) << broadcast;
    }
    // The same after a dense 3x3 convolution of eight channels.
    TinyModel m(11);
    m.input("x");
    m.output("y");
    m.constant("w", {8, 8, 3, 3}, wave(8 * 8 * 9, 0.5f));
    m.constant("b", {8}, wave(8, 1.5f));
    setInts(m.node("Conv", {"x", "w", "b"}, {"c"}), "pads", {1, 1, 1, 1});
    m.node("Add", {"x", "c"}, {"s"});
    m.node("Relu", {"s"}, {"y"});
    const std::vector<float> x = wave(8 * 7 * 11, 0.1f);
    auto fused = run(m, {1, 8, 7, 11}, x);
    auto plain = run(m, {1, 8, 7, 11}, x, 2, GraphOptimizationLevel::disableAll);
    EXPECT_THAT(fused.values, Pointwise(FloatNear(1e-5), plain.values));
}

TEST(RuntimeOperators, ExciteBlockSumBecomesOneProduct) {
    // y = x + x * gap(x), written as the detector writes it.
    TinyModel m(11);
    m.input("x");
    m.output("y");
    m.node("GlobalAveragePool", {"x"}, {"s"});
    m.node("Mul", {"x", "s"}, {"m"});
    m.node("Add", {"m", "x"}, {"y"});
    std::vector<float> x{1, 3, -2, 6};
    std::vector<float> expected{1 + 1 * 2.f, 3 + 3 * 2.f, -2 + -2 * 2.f, 6 + 6 * 2.f};
    EXPECT_THAT(run(m, {1, 2, 1, 2}, x).values, Pointwise(FloatNear(1e-6), expected));
    EXPECT_THAT(run(m, {1, 2, 1, 2}, x, 2, GraphOptimizationLevel::disableAll).values,
                Pointwise(FloatNear(1e-6), expected));
}

TEST(RuntimeOperators, TransposedConvolution) {
    TinyModel m(11);
    m.input("x");
    m.output("y");
    m.constant("w", {1, 1, 2, 2}, {1, 10, 100, 1000});
    m.constant("b", {1}, {0.5});
    auto &n = m.node("ConvTranspose", {"x", "w", "b"}, {"y"});
    setInts(n, "strides", {2, 2});
    auto r = run(m, {1, 1, 2, 2}, {1, 2, 3, 4});
    EXPECT_THAT(r.shape, ElementsAre(1, 1, 4, 4));
    EXPECT_THAT(r.values, ElementsAre(1.5, 10.5, 2.5, 20.5, 100.5, 1000.5, 200.5, 2000.5, 3.5, 30.5, 4.5, 40.5, 300.5,
                                      3000.5, 400.5, 4000.5));

    // Against the direct scatter: kernels as large as the stride (each output
    // written once), overlapping kernels, padding and output padding.
    struct Case {
        int64_t in, out, h, w, k, stride, pad, outputPad, batch;
    };
    const Case cases[] = {
        {24, 5, 7, 9, 2, 2, 0, 0, 2}, // the detector's head: one product per output
        {3, 4, 5, 3, 3, 3, 0, 0, 1},  // a 3x3 tile per input pixel
        {4, 3, 5, 6, 3, 2, 1, 0, 1},  // overlapping, padded
        {2, 2, 4, 5, 2, 2, 0, 1, 1},  // output padding leaves outputs with the bias alone
    };
    for (const Case &c : cases) {
        TinyModel t(11);
        t.input("x");
        t.output("y");
        const std::vector<float> w = wave(size_t(c.in * c.out * c.k * c.k), 0.4f), b = wave(size_t(c.out), 0.9f);
        t.constant("w", {c.in, c.out, c.k, c.k}, w);
        t.constant("b", {c.out}, b);
        auto &node = t.node("ConvTranspose", {"x", "w", "b"}, {"y"});
        setInts(node, "strides", {c.stride, c.stride});
        setInts(node, "pads", {c.pad, c.pad, c.pad, c.pad});
        if (c.outputPad) setInts(node, "output_padding", {c.outputPad, c.outputPad});
        const int64_t oh = (c.h - 1) * c.stride - 2 * c.pad + c.k + c.outputPad,
                      ow = (c.w - 1) * c.stride - 2 * c.pad + c.k + c.outputPad;
        const std::vector<float> x = wave(size_t(c.batch * c.in * c.h * c.w), 0.2f);
        std::vector<double> expected(size_t(c.batch * c.out * oh * ow));
        for (int64_t n = 0; n < c.batch; ++n)
            for (int64_t o = 0; o < c.out; ++o) {
                for (int64_t i = 0; i < oh * ow; ++i) expected[size_t((n * c.out + o) * oh * ow + i)] = b[size_t(o)];
                for (int64_t i = 0; i < c.in; ++i)
                    for (int64_t y = 0; y < c.h; ++y)
                        for (int64_t xx = 0; xx < c.w; ++xx)
                            for (int64_t ky = 0; ky < c.k; ++ky)
                                for (int64_t kx = 0; kx < c.k; ++kx) {
                                    const int64_t oy = y * c.stride - c.pad + ky, ox = xx * c.stride - c.pad + kx;
                                    if (oy < 0 || oy >= oh || ox < 0 || ox >= ow) continue;
                                    expected[size_t(((n * c.out + o) * oh + oy) * ow + ox)] +=
                                        double(w[size_t(((i * c.out + o) * c.k + ky) * c.k + kx)]) *
                                        x[size_t(((n * c.in + i) * c.h + y) * c.w + xx)];
                                }
            }
        for (int threads : {1, 2, 3}) {
            auto result = run(t, {c.batch, c.in, c.h, c.w}, x, threads);
            ASSERT_THAT(result.shape, ElementsAre(c.batch, c.out, oh, ow));
            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_NEAR(result.values[i], expected[i], 1e-4)
                    << "kernel " << c.k << " stride " << c.stride << " at " << i;
        }
    }
}

TEST(RuntimeOperators, MatrixProducts) {
    auto r = run(binary("MatMul", {3, 2}, {1, 2, 3, 4, 5, 6}), {2, 3}, {1, 0, 1, 0, 1, 0});
    EXPECT_THAT(r.shape, ElementsAre(2, 2));
    EXPECT_THAT(r.values, ElementsAre(6, 8, 3, 4));
    // Batched on both sides: [2,1,2] x [2,2,1].
    r = run(binary("MatMul", {2, 2, 1}, {1, 1, 2, -1}), {2, 1, 2}, {1, 2, 3, 4});
    EXPECT_THAT(r.shape, ElementsAre(2, 1, 1));
    EXPECT_THAT(r.values, ElementsAre(3, 2));
    // A matrix shared by every batch of a 3-D input.
    r = run(binary("MatMul", {2, 1}, {1, -1}), {2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 9});
    EXPECT_THAT(r.shape, ElementsAre(2, 2, 1));
    EXPECT_THAT(r.values, ElementsAre(-1, -1, -1, -2));
}

// The float kernels this processor has, the matrix library's first.
std::vector<runtime::FloatKernel> floatKernelsHere() {
    std::vector<runtime::FloatKernel> kernels{runtime::FloatKernel::blas};
    if (runtime::haveAvx2Fma())
        kernels.push_back(runtime::FloatKernel::avx2);
    else
        std::printf("this processor has no AVX2 with fused multiply-add: its kernel is not checked\n");
    if (runtime::haveAvx512())
        kernels.push_back(runtime::FloatKernel::avx512);
    else
        std::printf("this processor has no AVX-512: its kernel is not checked\n");
    return kernels;
}

const char *nameOf(runtime::FloatKernel kernel) {
    switch (kernel) {
    case runtime::FloatKernel::blas:
        return "blas";
    case runtime::FloatKernel::avx2:
        return "avx2";
    case runtime::FloatKernel::avx512:
        return "avx512";
    }
    return "";
}

// Every float kernel adds the product to what C holds, on operands that lie
// inside wider matrices, every row and column tail included; C's elements
// beside the block stay as they were.
TEST(RuntimeOperators, FloatProductKernelsAddTheDirectSum) {
    struct Shape {
        size_t m, n, k;
    };
    // Row counts around the vector kernels' tiles (4, 6 and 8 rows), column
    // counts around their panels (16, 24 and 32) and depths past a panel's
    // share of the first-level cache.
    const Shape shapes[] = {{1, 1, 1},    {8, 32, 16},   {7, 31, 5},  {9, 33, 3},   {3, 17, 64},  {16, 15, 2},
                            {13, 70, 96}, {24, 48, 191}, {2, 1, 7},   {5, 100, 1},  {4, 24, 480}, {5, 25, 9},
                            {12, 47, 33}, {1, 8, 1},     {6, 9, 200}, {97, 23, 31}, {3, 600, 5},  {11, 7, 1100}};
    const std::vector<runtime::FloatKernel> kernels = floatKernelsHere();
    for (const Shape &s : shapes) {
        // Leading dimensions wider than the block, with guard columns around C's block.
        const size_t lda = s.k + 3, ldb = s.n + 5, ldc = s.n + 7;
        const std::vector<float> a = wave(s.m * lda, 0.3f), b = wave(s.k * ldb, 1.1f), start = wave(s.m * ldc, 2.0f);
        std::vector<double> expected(start.begin(), start.end());
        for (size_t i = 0; i < s.m; ++i)
            for (size_t j = 0; j < s.n; ++j)
                for (size_t d = 0; d < s.k; ++d) expected[i * ldc + j] += double(a[i * lda + d]) * b[d * ldb + j];
        for (runtime::FloatKernel kernel : kernels) {
            std::vector<float> c = start;
            runtime::gemmAccumulate(kernel, s.m, s.n, s.k, a.data(), lda, b.data(), ldb, c.data(), ldc);
            const std::string label =
                std::to_string(s.m) + "x" + std::to_string(s.n) + "x" + std::to_string(s.k) + " " + nameOf(kernel);
            for (size_t i = 0; i < c.size(); ++i)
                ASSERT_NEAR(c[i], expected[i], 1e-4 * (1 + double(s.k))) << label << " at " << i;
        }
    }
}

// The vector kernels sum each element's products from zero in order of
// depth, one fused multiply-add each, and add C's value last: every vector
// width gives the bits of that plain loop, whatever the shape and wherever
// the element falls in a tile or panel.
TEST(RuntimeOperators, VectorFloatKernelsGiveTheBitsOfTheSumInOrder) {
    std::vector<runtime::FloatKernel> kernels;
    for (runtime::FloatKernel kernel : floatKernelsHere())
        if (kernel != runtime::FloatKernel::blas) kernels.push_back(kernel);
    if (kernels.empty()) GTEST_SKIP() << "this processor has no vector float kernel";
    for (size_t m : {1, 3, 4, 5, 7, 13})
        for (size_t n : {1, 7, 8, 9, 16, 17, 23, 24, 25, 33, 48, 50})
            for (size_t k : {1, 2, 31, 200}) {
                const size_t lda = k + 1, ldb = n + 3, ldc = n + 2;
                const std::vector<float> a = wave(m * lda, 0.3f), b = wave(k * ldb, 1.1f), start = wave(m * ldc, 2.0f);
                std::vector<float> expected = start;
                for (size_t i = 0; i < m; ++i)
                    for (size_t j = 0; j < n; ++j) {
                        float sum = 0;
                        for (size_t d = 0; d < k; ++d) sum = std::fma(a[i * lda + d], b[d * ldb + j], sum);
                        expected[i * ldc + j] = start[i * ldc + j] + sum;
                    }
                for (runtime::FloatKernel kernel : kernels) {
                    std::vector<float> c = start;
                    runtime::gemmAccumulate(kernel, m, n, k, a.data(), lda, b.data(), ldb, c.data(), ldc);
                    EXPECT_EQ(c, expected) << m << "x" << n << "x" << k << " " << nameOf(kernel);
                }
            }
}

// A constant operand packed once gives the product the bits of packing it on
// every call, every row and column tail included; and the MatMul of a batch
// by a constant matrix gives each image's product as it is alone.
TEST(RuntimeOperators, PackedConstantOperandGivesThePlainProductsBits) {
    if (runtime::bestFloatKernel() == runtime::FloatKernel::blas) {
        std::printf("this processor has no vector float kernel: constant operands are not packed\n");
        return;
    }
    struct Shape {
        size_t m, n, k;
    };
    const Shape shapes[] = {{1, 1, 1},    {7, 33, 5},   {65, 47, 120},   {130, 6625 % 97, 3},
                            {64, 16, 17}, {3, 100, 64}, {40, 6802, 120}, {5, 25, 480}};
    for (const Shape &s : shapes) {
        const size_t lda = s.k + 3, ldb = s.n + 5, ldc = s.n + 7;
        const std::vector<float> a = wave(s.m * lda, 0.3f), b = wave(s.k * ldb, 1.1f);
        std::vector<float> plain(s.m * ldc, 7.0f), packed(s.m * ldc, 7.0f);
        runtime::singleGemm(s.m, s.n, s.k, a.data(), lda, b.data(), ldb, plain.data(), ldc);
        runtime::PackedMatrix(b.data(), s.k, s.n, ldb).multiply(s.m, a.data(), lda, packed.data(), ldc);
        EXPECT_EQ(packed, plain) << s.m << "x" << s.n << "x" << s.k;
    }
    TinyModel m(13);
    m.input("x");
    m.output("y");
    m.constant("w", {24, 70}, wave(24 * 70, 0.5f));
    m.node("MatMul", {"x", "w"}, {"y"});
    const std::vector<float> x = wave(5 * 19 * 24, 0.2f);
    const auto batch = run(m, {5, 19, 24}, x);
    for (size_t image = 0; image < 5; ++image) {
        const auto alone =
            run(m, {1, 19, 24}, std::vector<float>(x.begin() + image * 19 * 24, x.begin() + (image + 1) * 19 * 24), 1);
        EXPECT_TRUE(std::equal(alone.values.begin(), alone.values.end(), batch.values.begin() + image * 19 * 70))
            << "image " << image;
    }
}

// An activation taken into a product or a depthwise convolution gives the
// bits of the same activation applied after it.
TEST(RuntimeOperators, ActivationsTakenIntoKernelsGiveTheBitsOfAPassAfter) {
    using Kind = runtime::Activation::Kind;
    std::vector<runtime::Activation> activations;
    for (Kind kind :
         {Kind::none, Kind::relu, Kind::clip, Kind::hardSigmoid, Kind::hardSwish, Kind::sigmoid, Kind::swish})
        for (bool affine : {false, true}) {
            runtime::Activation a;
            a.kind = kind;
            a.alpha = kind == Kind::hardSigmoid ? 0.2f : -0.3f;
            a.beta = kind == Kind::hardSigmoid ? 0.5f : 0.4f;
            if (affine) {
                a.outScale = 1.3f;
                a.outShift = -0.2f;
            }
            activations.push_back(a);
        }
    const size_t m = 13, n = 45, k = 29, lda = k + 1, ldb = n + 3, ldc = n + 2;
    const std::vector<float> a = wave(m * lda, 0.3f), b = wave(k * ldb, 1.1f), start = wave(m * ldc, 2.0f);
    for (const runtime::Activation &activation : activations) {
        std::vector<float> apart = start, together = start;
        runtime::gemmAccumulate(m, n, k, a.data(), lda, b.data(), ldb, apart.data(), ldc);
        for (size_t i = 0; i < m; ++i) activation.apply(apart.data() + i * ldc, n);
        runtime::gemmAccumulateThen(activation, m, n, k, a.data(), lda, b.data(), ldb, together.data(), ldc);
        EXPECT_EQ(together, apart) << "product, activation " << int(activation.kind) << " " << activation.hasAffine();
        // A row's bias as the product's start, on shapes that end inside a
        // tile and a panel and on one that fills them.
        for (const auto &[rows, columns] : {std::pair<size_t, size_t>{m, n}, {4, 24}, {6, 16}, {1, 3}}) {
            const std::vector<float> bias = wave(rows, 0.7f);
            std::vector<float> filled(rows * ldc, 5.0f), biased(rows * ldc, 5.0f);
            for (size_t i = 0; i < rows; ++i) std::fill_n(filled.data() + i * ldc, columns, bias[i]);
            runtime::gemmAccumulate(rows, columns, k, a.data(), lda, b.data(), ldb, filled.data(), ldc);
            for (size_t i = 0; i < rows; ++i) activation.apply(filled.data() + i * ldc, columns);
            runtime::gemmBiasThen(activation, bias.data(), rows, columns, k, a.data(), lda, b.data(), ldb,
                                  biased.data(), ldc);
            EXPECT_EQ(biased, filled) << "product with a bias, " << rows << "x" << columns << ", activation "
                                      << int(activation.kind) << " " << activation.hasAffine();
        }
    }
    // A depthwise convolution followed by each activation node, with the
    // rewrite (taking it in) and without.
    for (const std::string op : {"Relu", "HardSwish", "HardSigmoid", "Sigmoid"})
        for (int64_t kernel : {3, 5}) {
            const int64_t channels = 6, h = 9, w = 101, pad = kernel / 2;
            auto model = convModel({channels, 1, kernel, kernel}, wave(size_t(channels * kernel * kernel), 1.0f),
                                   wave(size_t(channels), 2.0f), {pad, pad, pad, pad}, {1, 1}, channels);
            auto *graph = model.model->mutable_graph();
            graph->mutable_node(graph->node_size() - 1)->set_output(0, "c");
            model.node(op, {"c"}, {"y"});
            const std::vector<float> x = wave(size_t(channels * h * w), 0.3f);
            const auto fused = run(model, {1, channels, h, w}, x);
            const auto plain = run(model, {1, channels, h, w}, x, 2, GraphOptimizationLevel::disableAll);
            EXPECT_EQ(fused.values, plain.values) << op << " after a depthwise " << kernel << "x" << kernel;
        }
}

TEST(RuntimeOperators, Pooling) {
    std::vector<float> x(16);
    for (int i = 0; i < 16; ++i) x[i] = float(i);
    TinyModel maxPool(9);
    maxPool.input("x");
    maxPool.output("y");
    auto &mp = maxPool.node("MaxPool", {"x"}, {"y"});
    setInts(mp, "kernel_shape", {2, 2});
    setInts(mp, "strides", {2, 2});
    EXPECT_THAT(run(maxPool, {1, 1, 4, 4}, x).values, ElementsAre(5, 7, 13, 15));

    // Padding not counted: the corner window sees only 0, 1, 4, 5.
    TinyModel average(9);
    average.input("x");
    average.output("y");
    auto &ap = average.node("AveragePool", {"x"}, {"y"});
    setInts(ap, "kernel_shape", {3, 3});
    setInts(ap, "strides", {3, 3});
    setInts(ap, "pads", {1, 1, 1, 1});
    setInt(ap, "count_include_pad", 0);
    auto r = run(average, {1, 1, 4, 4}, x);
    EXPECT_THAT(r.shape, ElementsAre(1, 1, 2, 2));
    EXPECT_THAT(r.values, ElementsAre(2.5, 4.5, 10.5, 12.5));

    TinyModel global(9);
    global.input("x");
    global.output("y");
    global.node("GlobalAveragePool", {"x"}, {"y"});
    r = run(global, {1, 2, 1, 2}, {1, 3, 10, 20});
    EXPECT_THAT(r.shape, ElementsAre(1, 2, 1, 1));
    EXPECT_THAT(r.values, ElementsAre(2, 15));
}

// Each plane's average is its sum taken in order, whatever number of planes
// are summed together and however the threads share them out.
TEST(RuntimeOperators, GlobalPoolingIsThePlanesSumInOrder) {
    struct Case {
        int64_t n, c, h, w;
    };
    const Case cases[] = {{1, 1, 1, 1}, {1, 7, 3, 5}, {2, 9, 6, 80}, {1, 19, 1, 37}, {3, 16, 12, 13}, {1, 240, 3, 40}};
    for (const std::string op : {"GlobalAveragePool", "GlobalMaxPool"})
        for (const Case &c : cases) {
            TinyModel m(11);
            m.input("x");
            m.output("y");
            m.node(op, {"x"}, {"y"});
            const size_t plane = size_t(c.h * c.w);
            const std::vector<float> x = wave(size_t(c.n * c.c) * plane, 0.4f);
            std::vector<float> expected;
            for (size_t i = 0; i < size_t(c.n * c.c); ++i) {
                float r = op == "GlobalMaxPool" ? -INFINITY : 0.0f;
                for (size_t j = 0; j < plane; ++j)
                    r = op == "GlobalMaxPool" ? std::max(r, x[i * plane + j]) : r + x[i * plane + j];
                expected.push_back(op == "GlobalMaxPool" ? r : r / float(plane));
            }
            for (int threads : {1, 2, 3}) {
                auto r = run(m, {c.n, c.c, c.h, c.w}, x, threads);
                EXPECT_THAT(r.shape, ElementsAre(c.n, c.c, 1, 1));
                EXPECT_EQ(r.values, expected) << op << " " << c.c << " planes of " << plane << ", threads " << threads;
            }
        }
}

// The activations that follow a convolution give the bits of the plain
// expression, an affine step after them included, on every build of the kernel.
TEST(RuntimeOperators, ActivationsGiveThePlainExpressionsBits) {
    using Kind = runtime::Activation::Kind;
    struct Case {
        Kind kind;
        float alpha, beta, scale, shift;
    };
    const Case cases[] = {{Kind::none, 0, 0, 1, 0},
                          {Kind::none, 0, 0, 0.37f, -1.3f},
                          {Kind::relu, 0, 0, 1, 0},
                          {Kind::relu, 0, 0, 1.7f, 0.1f},
                          {Kind::clip, -0.2f, 0.5f, 1, 0},
                          {Kind::clip, 0, 6, -0.3f, 2.1f},
                          {Kind::hardSigmoid, 0.2f, 0.5f, 1, 0},
                          {Kind::hardSigmoid, 0.17f, 0.5f, 3.3f, 0.7f},
                          {Kind::hardSwish, 0, 0, 1, 0},
                          {Kind::hardSwish, 0, 0, 0.77f, -0.01f}};
    std::vector<float> x = wave(1000, 0.2f);
    for (float &v : x) v *= 7.3f;
    for (const Case &c : cases) {
        runtime::Activation a;
        a.kind = c.kind;
        a.alpha = c.alpha;
        a.beta = c.beta;
        a.outScale = c.scale;
        a.outShift = c.shift;
        std::vector<float> expected;
        for (float v : x) {
            float y = v;
            if (c.kind == Kind::relu) y = std::max(v, 0.0f);
            if (c.kind == Kind::clip) y = std::min(std::max(v, c.alpha), c.beta);
            if (c.kind == Kind::hardSigmoid) y = std::min(std::max(c.alpha * v + c.beta, 0.0f), 1.0f);
            if (c.kind == Kind::hardSwish) y = v * std::min(std::max(v + 3.0f, 0.0f), 6.0f) * (1.0f / 6.0f);
            if (a.hasAffine()) {
                // Rounded apart, as the kernel does on every processor.
                volatile float scaled = y * c.scale;
                y = scaled + c.shift;
            }
            expected.push_back(y);
        }
        // Odd lengths and offsets: every vector width's tail.
        for (size_t begin : {size_t(0), size_t(3)})
            for (size_t count : {size_t(1), size_t(15), size_t(17), size_t(997)}) {
                std::vector<float> y = x;
                a.apply(y.data() + begin, count);
                for (size_t i = 0; i < y.size(); ++i) {
                    const bool inside = i >= begin && i < begin + count;
                    ASSERT_EQ(y[i], inside ? expected[i] : x[i])
                        << "kind " << int(c.kind) << " at " << i << " of " << begin << "+" << count;
                }
            }
    }
}

TEST(RuntimeOperators, PoolingMatchesTheDirectWindowOnOddShapes) {
    struct Case {
        std::string op;
        std::vector<int64_t> shape, kernel, strides, pads;
        int64_t includePad;
    };
    const Case cases[] = {
        {"AveragePool", {2, 3, 3, 127}, {3, 2}, {3, 2}, {0, 0, 0, 0}, 0}, // the recogniser's last pooling
        {"AveragePool", {1, 2, 13, 17}, {3, 3}, {2, 2}, {1, 1, 1, 1}, 0},
        {"AveragePool", {1, 2, 13, 17}, {3, 3}, {2, 2}, {1, 1, 1, 1}, 1},
        {"MaxPool", {1, 3, 17, 13}, {2, 3}, {2, 1}, {0, 1, 1, 1}, 0},
        {"MaxPool", {2, 1, 2, 127}, {2, 2}, {2, 2}, {0, 0, 0, 0}, 0},
    };
    for (const Case &c : cases) {
        TinyModel m(11);
        m.input("x");
        m.output("y");
        auto &node = m.node(c.op, {"x"}, {"y"});
        setInts(node, "kernel_shape", c.kernel);
        setInts(node, "strides", c.strides);
        setInts(node, "pads", c.pads);
        if (c.op == "AveragePool") setInt(node, "count_include_pad", c.includePad);
        const std::vector<float> x = wave(elementCountOf(c.shape), 0.3f);
        const int64_t h = c.shape[2], w = c.shape[3];
        const int64_t oh = (h + c.pads[0] + c.pads[2] - c.kernel[0]) / c.strides[0] + 1;
        const int64_t ow = (w + c.pads[1] + c.pads[3] - c.kernel[1]) / c.strides[1] + 1;
        std::vector<float> expected;
        for (int64_t plane = 0; plane < c.shape[0] * c.shape[1]; ++plane)
            for (int64_t oy = 0; oy < oh; ++oy)
                for (int64_t ox = 0; ox < ow; ++ox) {
                    double sum = 0, best = -1e30;
                    int64_t inside = 0;
                    for (int64_t ky = 0; ky < c.kernel[0]; ++ky)
                        for (int64_t kx = 0; kx < c.kernel[1]; ++kx) {
                            const int64_t iy = oy * c.strides[0] - c.pads[0] + ky;
                            const int64_t ix = ox * c.strides[1] - c.pads[1] + kx;
                            if (iy < 0 || iy >= h || ix < 0 || ix >= w) continue;
                            const double v = x[size_t((plane * h + iy) * w + ix)];
                            sum += v;
                            best = std::max(best, v);
                            ++inside;
                        }
                    const double taps = c.includePad ? double(c.kernel[0] * c.kernel[1]) : double(inside);
                    expected.push_back(float(c.op == "MaxPool" ? best : sum / taps));
                }
        auto r = run(m, c.shape, x);
        EXPECT_THAT(r.shape, ElementsAre(c.shape[0], c.shape[1], oh, ow)) << c.op;
        EXPECT_THAT(r.values, Pointwise(FloatNear(1e-6f), expected)) << c.op << " " << c.shape[2] << "x" << c.shape[3];
    }
}

TEST(RuntimeOperators, ReductionsAndSoftmax) {
    TinyModel mean(9);
    mean.input("x");
    mean.output("y");
    setInts(mean.node("ReduceMean", {"x"}, {"y"}), "axes", {-1});
    auto r = run(mean, {2, 2}, {1, 3, 10, 20});
    EXPECT_THAT(r.shape, ElementsAre(2, 1));
    EXPECT_THAT(r.values, ElementsAre(2, 15));

    // Before opset 13 the axis flattens everything after it into one row.
    TinyModel old(9);
    old.input("x");
    old.output("y");
    setInt(old.node("Softmax", {"x"}, {"y"}), "axis", 1);
    r = run(old, {1, 2, 2}, {0, 0, 0, 0});
    EXPECT_THAT(r.values, ElementsAre(0.25, 0.25, 0.25, 0.25));
    TinyModel modern(13);
    modern.input("x");
    modern.output("y");
    setInt(modern.node("Softmax", {"x"}, {"y"}), "axis", 1);
    r = run(modern, {1, 2, 2}, {0, 0, 0, std::log(3.0f)});
    EXPECT_THAT(r.values, Pointwise(FloatNear(1e-6), std::vector<float>{0.5, 0.25, 0.5, 0.75}));
}

TEST(RuntimeOperators, ShapeHandling) {
    std::vector<float> x{1, 2, 3, 4, 5, 6};
    // Shape -> Cast to int32 -> Slice -> Concat with -1 -> Reshape, as the recognition model does.
    TinyModel chain(9);
    chain.input("x");
    chain.output("y");
    chain.node("Shape", {"x"}, {"s"});
    setInt(chain.node("Cast", {"s"}, {"s32"}), "to", 6);
    auto &slice = chain.node("Slice", {"s32"}, {"first"});
    setInts(slice, "axes", {0});
    setInts(slice, "starts", {0});
    setInts(slice, "ends", {1});
    setInt(chain.node("Cast", {"first"}, {"first64"}), "to", 7);
    chain.intConstant("minus", {1}, {-1});
    setInt(chain.node("Concat", {"first64", "minus"}, {"shape"}), "axis", 0);
    chain.node("Reshape", {"x", "shape"}, {"y"});
    auto r = run(chain, {2, 3, 1}, x);
    EXPECT_THAT(r.shape, ElementsAre(2, 3));
    EXPECT_THAT(r.values, ElementsAreArray(x));

    TinyModel zero(9);
    zero.input("x");
    zero.output("y");
    zero.intConstant("shape", {3}, {0, -1, 1});
    zero.node("Reshape", {"x", "shape"}, {"y"});
    EXPECT_THAT(run(zero, {2, 3}, x).shape, ElementsAre(2, 3, 1));

    TinyModel transpose(9);
    transpose.input("x");
    transpose.output("y");
    setInts(transpose.node("Transpose", {"x"}, {"y"}), "perm", {1, 0});
    r = run(transpose, {2, 3}, x);
    EXPECT_THAT(r.shape, ElementsAre(3, 2));
    EXPECT_THAT(r.values, ElementsAre(1, 4, 2, 5, 3, 6));

    TinyModel squeeze(9);
    squeeze.input("x");
    squeeze.output("y");
    setInts(squeeze.node("Squeeze", {"x"}, {"y"}), "axes", {0, 2});
    EXPECT_THAT(run(squeeze, {1, 6, 1}, x).shape, ElementsAre(6));

    // Opset 11 Slice from inputs with a negative end and a step of 2.
    TinyModel slice11(11);
    slice11.input("x");
    slice11.output("y");
    slice11.intConstant("starts", {1}, {0});
    slice11.intConstant("ends", {1}, {-1});
    slice11.intConstant("axes", {1}, {1});
    slice11.intConstant("steps", {1}, {2});
    slice11.node("Slice", {"x", "starts", "ends", "axes", "steps"}, {"y"});
    r = run(slice11, {2, 3}, x);
    EXPECT_THAT(r.shape, ElementsAre(2, 1));
    EXPECT_THAT(r.values, ElementsAre(1, 4));

    TinyModel concat(11);
    concat.input("x");
    concat.output("y");
    concat.constant("c", {2, 1}, {7, 8});
    setInt(concat.node("Concat", {"x", "c"}, {"y"}), "axis", 1);
    r = run(concat, {2, 3}, x);
    EXPECT_THAT(r.shape, ElementsAre(2, 4));
    EXPECT_THAT(r.values, ElementsAre(1, 2, 3, 7, 4, 5, 6, 8));
}

TEST(RuntimeOperators, SliceMatchesElementByElementIndexing) {
    struct Case {
        std::vector<int64_t> shape, starts, ends, axes, steps;
    };
    const Case cases[] = {
        {{3, 1, 8, 13, 15}, {1}, {2}, {0}, {1}},           // one block of an attention input
        {{2, 17, 127}, {3, 5}, {-2, 127}, {1, 2}, {2, 1}}, // whole rows
        {{2, 17, 127}, {100}, {1}, {2}, {-3}},             // backwards across the last axis
        {{13, 17}, {0, 1}, {13, 16}, {0, 1}, {4, 5}},      // strided in both
        {{5, 7}, {2}, {2}, {1}, {1}},                      // empty
    };
    for (const Case &c : cases) {
        TinyModel m(11);
        m.input("x");
        m.output("y");
        const auto n = static_cast<int64_t>(c.starts.size());
        m.intConstant("starts", {n}, c.starts);
        m.intConstant("ends", {n}, c.ends);
        m.intConstant("axes", {n}, c.axes);
        m.intConstant("steps", {n}, c.steps);
        m.node("Slice", {"x", "starts", "ends", "axes", "steps"}, {"y"});
        std::vector<float> x(elementCountOf(c.shape));
        for (size_t i = 0; i < x.size(); ++i) x[i] = float(i);
        // The indices each output axis takes, then their product in row-major order.
        std::vector<std::vector<int64_t>> picked(c.shape.size());
        for (size_t a = 0; a < c.shape.size(); ++a)
            for (int64_t i = 0; i < c.shape[a]; ++i) picked[a].push_back(i);
        for (size_t i = 0; i < c.starts.size(); ++i) {
            const int64_t dim = c.shape[size_t(c.axes[i])], step = c.steps[i];
            int64_t begin = c.starts[i] < 0 ? c.starts[i] + dim : c.starts[i];
            int64_t end = c.ends[i] < 0 ? c.ends[i] + dim : c.ends[i];
            auto &axis = picked[size_t(c.axes[i])];
            axis.clear();
            if (step > 0)
                for (int64_t v = std::clamp<int64_t>(begin, 0, dim); v < std::clamp<int64_t>(end, 0, dim); v += step)
                    axis.push_back(v);
            else
                for (int64_t v = std::clamp<int64_t>(begin, 0, dim - 1); v > std::clamp<int64_t>(end, -1, dim - 1);
                     v += step)
                    axis.push_back(v);
        }
        std::vector<int64_t> shape;
        for (const auto &axis : picked) shape.push_back(static_cast<int64_t>(axis.size()));
        std::vector<float> expected;
        std::vector<size_t> at(shape.size(), 0);
        for (size_t count = elementCountOf(shape); count > 0; --count) {
            int64_t offset = 0;
            for (size_t a = 0; a < shape.size(); ++a) offset = offset * c.shape[a] + picked[a][at[a]];
            expected.push_back(x[size_t(offset)]);
            for (size_t a = shape.size(); a-- > 0;) {
                if (++at[a] < picked[a].size()) break;
                at[a] = 0;
            }
        }
        auto r = run(m, c.shape, x);
        EXPECT_EQ(r.shape, shape);
        EXPECT_EQ(r.values, expected);
    }
}

TEST(RuntimeOperators, NearestResizeUpsamplesByRepetition) {
    TinyModel m(11);
    m.input("x");
    m.output("y");
    m.constant("roi", {0}, {});
    m.constant("scales", {4}, {1, 1, 2, 2});
    auto &n = m.node("Resize", {"x", "roi", "scales"}, {"y"});
    setString(n, "mode", "nearest");
    setString(n, "coordinate_transformation_mode", "asymmetric");
    setString(n, "nearest_mode", "floor");
    auto r = run(m, {1, 1, 2, 2}, {1, 2, 3, 4});
    EXPECT_THAT(r.shape, ElementsAre(1, 1, 4, 4));
    EXPECT_THAT(r.values, ElementsAre(1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4));
}

// The rewritten graph (fused kernels) against the plain one, operator by
// operator, on odd shapes that leave tails in every loop and band.
void expectSameAsPlain(const TinyModel &m, const std::vector<int64_t> &shape, const std::string &label) {
    std::vector<float> x = wave(elementCountOf(shape), 0.3f);
    auto plain = run(m, shape, x, 1, GraphOptimizationLevel::disableAll);
    for (int threads : {1, 2, 3}) {
        auto fused = run(m, shape, x, threads);
        EXPECT_EQ(fused.shape, plain.shape) << label;
        EXPECT_THAT(fused.values, Pointwise(FloatNear(2e-5f), plain.values)) << label << " threads " << threads;
    }
}

TEST(RuntimeOperators, DepthwiseConvolutionMatchesTheDirectSum) {
    struct Case {
        int64_t channels, h, w, kernel, strideY, strideX, pad;
    };
    const Case cases[] = {
        {13, 17, 127, 3, 1, 1, 1}, {17, 13, 17, 3, 2, 2, 1}, {3, 9, 127, 5, 1, 1, 2},
        {5, 12, 13, 5, 2, 1, 2},   {2, 7, 31, 3, 1, 2, 0},   {4, 2, 3, 5, 1, 1, 2},    // taps past every edge
        {3, 3, 127, 5, 1, 2, 2},   {7, 12, 17, 5, 1, 1, 2},  {5, 13, 127, 3, 2, 2, 1}, // rows short of the kernel
        {2, 5, 40, 3, 1, 2, 1},    {2, 4, 41, 5, 1, 2, 2}, // stride 2 ending exactly at the row's end
        {19, 3, 83, 5, 1, 1, 2},   {7, 6, 45, 5, 2, 1, 2},   {5, 1, 97, 3, 1, 1, 1}, // maps of a few rows
        {3, 4, 17, 5, 1, 1, 2},    {3, 2, 161, 3, 1, 1, 1},  {2, 7, 5, 3, 2, 1, 1},
        {6, 12, 80, 5, 1, 1, 2},   {3, 7, 33, 3, 1, 1, 1},   {4, 10, 21, 5, 1, 1, 2}, // rows summed in groups
        {2, 11, 19, 5, 2, 1, 2},   {3, 9, 40, 5, 1, 1, 0},   {5, 24, 161, 3, 1, 1, 1},
    };
    for (const Case &c : cases) {
        const std::vector<float> w = wave(size_t(c.channels * c.kernel * c.kernel), 1.0f);
        const std::vector<float> b = wave(size_t(c.channels), 2.0f);
        const int64_t oh = (c.h + 2 * c.pad - c.kernel) / c.strideY + 1,
                      ow = (c.w + 2 * c.pad - c.kernel) / c.strideX + 1;
        // Where the output has the input's shape, also with the input added
        // as a residual, which the convolution takes in as its start.
        for (bool residual : {false, true}) {
            if (residual && (oh != c.h || ow != c.w)) continue;
            auto model = convModel({c.channels, 1, c.kernel, c.kernel}, w, b, {c.pad, c.pad, c.pad, c.pad},
                                   {c.strideY, c.strideX}, c.channels);
            if (residual) {
                auto *graph = model.model->mutable_graph();
                graph->mutable_node(graph->node_size() - 1)->set_output(0, "c");
                model.node("Add", {"c", "x"}, {"y"});
            }
            const std::vector<float> x = wave(size_t(c.channels * c.h * c.w), 0.3f);
            auto r = run(model, {1, c.channels, c.h, c.w}, x);
            ASSERT_THAT(r.shape, ElementsAre(1, c.channels, oh, ow));
            // Near the exact sum, and bit for bit the float sum taken in kernel
            // order (rows, then columns), which every build and split must give.
            std::vector<float> expected, ordered;
            for (int64_t ch = 0; ch < c.channels; ++ch)
                for (int64_t oy = 0; oy < oh; ++oy)
                    for (int64_t ox = 0; ox < ow; ++ox) {
                        const float start = residual ? x[(ch * c.h + oy) * c.w + ox] + b[ch] : b[ch];
                        double sum = start;
                        float inOrder = start;
                        for (int64_t ky = 0; ky < c.kernel; ++ky)
                            for (int64_t kx = 0; kx < c.kernel; ++kx) {
                                int64_t iy = oy * c.strideY - c.pad + ky, ix = ox * c.strideX - c.pad + kx;
                                if (iy < 0 || iy >= c.h || ix < 0 || ix >= c.w) continue;
                                const float product =
                                    w[(ch * c.kernel + ky) * c.kernel + kx] * x[(ch * c.h + iy) * c.w + ix];
                                sum += double(w[(ch * c.kernel + ky) * c.kernel + kx]) * x[(ch * c.h + iy) * c.w + ix];
                                inOrder += product;
                            }
                        expected.push_back(float(sum));
                        ordered.push_back(inOrder);
                    }
            const std::string label = std::to_string(c.channels) + "x" + std::to_string(c.h) + "x" +
                                      std::to_string(c.w) + " kernel " + std::to_string(c.kernel) + " stride " +
                                      std::to_string(c.strideX) + (residual ? " with a residual" : "");
            EXPECT_THAT(r.values, Pointwise(FloatNear(1e-5f), expected)) << label;
            EXPECT_EQ(r.values, ordered) << label;
        }
    }
}

// Maps of a few rows, where most outputs lie near the top or bottom and rows
// that reach different numbers of the map's rows are summed side by side: every
// output is still the float sum in kernel order, for each map height, width
// (tails of a register and past one span of registers) and padding, even or not.
TEST(RuntimeOperators, DepthwiseConvolutionOfFewRowsIsTheSumInOrder) {
    struct Padding {
        int64_t top, left, bottom, right;
    };
    // Tails of a register and of a span of five; rows of several spans, the
    // inner ones read in place, the last one with or without reads past the row.
    const int64_t widths[] = {1, 17, 80, 97, 163, 171, 250};
    for (const int64_t kernel : {3, 5}) {
        const int64_t half = kernel / 2;
        const Padding paddings[] = {
            {half, half, half, half}, {0, 1, kernel - 1, 0}, {kernel - 1, 0, 1, 2}, {0, 0, 0, 0}};
        for (int64_t h = 1; h <= 13; ++h)
            for (const int64_t w : widths)
                for (const Padding &p : paddings)
                    for (const int64_t strideY : {1, 2}) {
                        const int64_t oh = (h + p.top + p.bottom - kernel) / strideY + 1;
                        const int64_t ow = w + p.left + p.right - kernel + 1;
                        if (h + p.top + p.bottom < kernel || ow <= 0) continue;
                        const int64_t channels = 2;
                        const std::vector<float> wt = wave(size_t(channels * kernel * kernel), 1.0f);
                        const std::vector<float> b = wave(size_t(channels), 2.0f);
                        const std::vector<float> x = wave(size_t(channels * h * w), 0.3f);
                        auto r = run(convModel({channels, 1, kernel, kernel}, wt, b, {p.top, p.left, p.bottom, p.right},
                                               {strideY, 1}, channels),
                                     {1, channels, h, w}, x);
                        const std::string label = std::to_string(kernel) + "x" + std::to_string(kernel) + " on " +
                                                  std::to_string(h) + "x" + std::to_string(w) + " padded " +
                                                  std::to_string(p.top) + "," + std::to_string(p.left) + "," +
                                                  std::to_string(p.bottom) + "," + std::to_string(p.right) +
                                                  " stride " + std::to_string(strideY);
                        ASSERT_THAT(r.shape, ElementsAre(1, channels, oh, ow)) << label;
                        std::vector<float> ordered;
                        for (int64_t ch = 0; ch < channels; ++ch)
                            for (int64_t oy = 0; oy < oh; ++oy)
                                for (int64_t ox = 0; ox < ow; ++ox) {
                                    float sum = b[size_t(ch)];
                                    for (int64_t ky = 0; ky < kernel; ++ky)
                                        for (int64_t kx = 0; kx < kernel; ++kx) {
                                            const int64_t iy = oy * strideY - p.top + ky, ix = ox - p.left + kx;
                                            if (iy < 0 || iy >= h || ix < 0 || ix >= w) continue;
                                            sum += wt[size_t((ch * kernel + ky) * kernel + kx)] *
                                                   x[size_t((ch * h + iy) * w + ix)];
                                        }
                                    ordered.push_back(sum);
                                }
                        EXPECT_EQ(r.values, ordered) << label;
                    }
    }
}

// The stem (a 3x3 convolution of stride 2 over three channels) sums each
// output's products with fused multiply-adds in the weights' order, then adds
// the bias: on every vector width, and however many output channels are
// summed side by side.
TEST(RuntimeOperators, StemConvolutionIsTheFusedSumInOrder) {
    if (!runtime::haveAvx2Fma()) {
        std::printf("this processor has no fused multiply-add: the stem runs as a plain product\n");
        return;
    }
    struct Case {
        int64_t out, h, w, pad;
    };
    const Case cases[] = {{16, 9, 37, 1}, {13, 8, 45, 1}, {3, 5, 70, 0}, {1, 3, 3, 1}};
    for (const Case &c : cases) {
        const std::vector<float> w = wave(size_t(c.out * 27), 1.0f), b = wave(size_t(c.out), 2.0f);
        auto model = convModel({c.out, 3, 3, 3}, w, b, {c.pad, c.pad, c.pad, c.pad}, {2, 2}, 1);
        const std::vector<float> x = wave(size_t(3 * c.h * c.w), 0.3f);
        auto r = run(model, {1, 3, c.h, c.w}, x);
        const int64_t oh = (c.h + 2 * c.pad - 3) / 2 + 1, ow = (c.w + 2 * c.pad - 3) / 2 + 1;
        ASSERT_THAT(r.shape, ElementsAre(1, c.out, oh, ow));
        std::vector<float> expected;
        for (int64_t m = 0; m < c.out; ++m)
            for (int64_t oy = 0; oy < oh; ++oy)
                for (int64_t ox = 0; ox < ow; ++ox) {
                    float acc = 0;
                    for (int64_t ch = 0; ch < 3; ++ch)
                        for (int64_t ky = 0; ky < 3; ++ky)
                            for (int64_t kx = 0; kx < 3; ++kx) {
                                const int64_t iy = 2 * oy - c.pad + ky, ix = 2 * ox - c.pad + kx;
                                const bool inside = iy >= 0 && iy < c.h && ix >= 0 && ix < c.w;
                                acc = std::fma(w[((m * 3 + ch) * 3 + ky) * 3 + kx],
                                               inside ? x[(ch * c.h + iy) * c.w + ix] : 0.0f, acc);
                            }
                    expected.push_back(acc + b[m]);
                }
        EXPECT_EQ(r.values, expected) << c.out << " channels, width " << c.w;
    }
}

TEST(RuntimeOperators, ConvolutionThenDepthwiseRunsInBands) {
    struct Case {
        int64_t n, channels, middle, h, w, kernel, stride, depthwiseKernel, depthwiseStride;
    };
    const Case cases[] = {
        {1, 3, 16, 37, 127, 3, 2, 3, 1},  // the stem: dense 3x3 of stride 2, then depthwise
        {2, 3, 8, 38, 45, 3, 2, 3, 1},    // the same on two images of odd width
        {1, 13, 17, 29, 127, 1, 1, 3, 2}, // pointwise, then depthwise of stride 2
        {2, 17, 13, 13, 17, 1, 1, 5, 1},  // two images, 5x5 depthwise
        {1, 127, 13, 3, 41, 1, 1, 3, 1},  // more input channels than rows
        {1, 13, 127, 16, 13, 1, 1, 3, 2}, // a recognition-like narrow map, split by channels
    };
    for (const Case &c : cases) {
        TinyModel m(11);
        m.input("x");
        m.output("y");
        m.constant("w", {c.middle, c.channels, c.kernel, c.kernel},
                   wave(size_t(c.middle * c.channels * c.kernel * c.kernel), 1.0f));
        m.constant("b", {c.middle}, wave(size_t(c.middle), 2.0f));
        auto &conv = m.node("Conv", {"x", "w", "b"}, {"c"});
        const int64_t pad = c.kernel / 2, dpad = c.depthwiseKernel / 2;
        setInts(conv, "pads", {pad, pad, pad, pad});
        setInts(conv, "strides", {c.stride, c.stride});
        m.constant("scale", {c.middle}, wave(size_t(c.middle), 3.0f));
        m.constant("shift", {c.middle}, wave(size_t(c.middle), 4.0f));
        m.constant("mean", {c.middle}, wave(size_t(c.middle), 5.0f));
        std::vector<float> variance = wave(size_t(c.middle), 6.0f);
        for (float &v : variance) v = v * v + 0.5f;
        m.constant("var", {c.middle}, variance);
        m.node("BatchNormalization", {"c", "scale", "shift", "mean", "var"}, {"bn"});
        m.node("HardSwish", {"bn"}, {"h"});
        m.constant("dw", {c.middle, 1, c.depthwiseKernel, c.depthwiseKernel},
                   wave(size_t(c.middle * c.depthwiseKernel * c.depthwiseKernel), 7.0f));
        m.constant("db", {c.middle}, wave(size_t(c.middle), 8.0f));
        auto &dw = m.node("Conv", {"h", "dw", "db"}, {"d"});
        setInt(dw, "group", c.middle);
        setInts(dw, "pads", {dpad, dpad, dpad, dpad});
        setInts(dw, "strides", {c.depthwiseStride, c.depthwiseStride});
        m.node("Relu", {"d"}, {"y"});
        expectSameAsPlain(m, {c.n, c.channels, c.h, c.w},
                          "channels " + std::to_string(c.channels) + " middle " + std::to_string(c.middle));
    }
}

TEST(RuntimeOperators, UpsampledSumsAndConcatenationsWriteInPlace) {
    struct Case {
        int64_t channels, h, w;
        float scale;
    };
    for (const Case &c : {Case{13, 7, 17, 2}, Case{3, 5, 127, 4}, Case{17, 13, 3, 8}}) {
        const std::string label = "channels " + std::to_string(c.channels) + " scale " + std::to_string(c.scale);
        // y = BN(x) + resize(pool(x)), then concatenated with resize(pool(x)) and x itself.
        TinyModel m(11);
        m.input("x");
        m.output("y");
        m.constant("roi", {0}, {});
        m.constant("scales", {4}, {1, 1, c.scale, c.scale});
        const int64_t k = static_cast<int64_t>(c.scale);
        auto &pool = m.node("AveragePool", {"x"}, {"small"});
        setInts(pool, "kernel_shape", {k, k});
        setInts(pool, "strides", {k, k});
        m.node("Resize", {"small", "roi", "scales"}, {"up"});
        m.node("Resize", {"small", "roi", "scales"}, {"up2"});
        m.constant("scale", {c.channels}, wave(size_t(c.channels), 1.0f));
        m.constant("shift", {c.channels}, wave(size_t(c.channels), 2.0f));
        m.constant("mean", {c.channels}, std::vector<float>(size_t(c.channels), 0.1f));
        m.constant("var", {c.channels}, std::vector<float>(size_t(c.channels), 1.5f));
        m.node("Relu", {"x"}, {"r"});
        m.node("BatchNormalization", {"r", "scale", "shift", "mean", "var"}, {"bn"});
        m.node("Add", {"up", "bn"}, {"sum"});
        setInt(m.node("Concat", {"up2", "sum", "x"}, {"y"}), "axis", 1);
        expectSameAsPlain(m, {1, c.channels, c.h * k, c.w * k}, label);
        auto r = run(m, {1, c.channels, c.h * k, c.w * k}, wave(size_t(c.channels * c.h * k * c.w * k), 0.3f));
        EXPECT_THAT(r.shape, ElementsAre(1, 3 * c.channels, c.h * k, c.w * k)) << label;
    }
}

TEST(RuntimeSession, InputsTakenOverGiveTheSameResults) {
    TinyModel m(11);
    m.input("x");
    m.output("y");
    m.constant("w", {13, 5, 1, 1}, wave(65, 1.0f));
    m.node("Conv", {"x", "w"}, {"c"});
    m.node("Relu", {"c"}, {"y"});
    std::string bytes = m.bytes();
    SessionOptions options;
    options.setIntraOpNumThreads(2);
    Session session(environment(), bytes.data(), bytes.size(), options);
    // Large enough for the shared tensor storage, which a taken input may lend to the output.
    const std::vector<int64_t> shape{1, 5, 61, 127};
    std::vector<float> x = wave(elementCountOf(shape), 0.5f);
    auto lent = session.run({"x"}, {Tensor::view(x.data(), x.size(), shape)}, {"y"});
    std::vector<Tensor> owned;
    owned.push_back(Tensor::floats(shape, x));
    auto taken = session.run({"x"}, std::move(owned), {"y"});
    ASSERT_EQ(lent[0].shape(), taken[0].shape());
    EXPECT_TRUE(std::equal(lent[0].data(), lent[0].data() + lent[0].elementCount(), taken[0].data()));
    EXPECT_EQ(x, wave(x.size(), 0.5f)); // the caller's buffer is only read
}

// A map goes into the smallest hole that holds it, so that a large hole
// stays whole for the next large map instead of new pages past the others.
TEST(RuntimeSession, MapsFillTheSmallestHoleThatHoldsThem) {
    const int64_t large = (int64_t(4) << 20) + (int64_t(192) << 10), small = int64_t(1) << 20, spacer = 16384;
    auto floats = [](int64_t bytes) { return Tensor::uninitialized({bytes / int64_t(sizeof(float))}); };
    Tensor big = floats(large), keepA = floats(spacer * 4), hole = floats(small), keepB = floats(spacer * 4);
    const float *bigAt = big.data(), *holeAt = hole.data();
    big = Tensor();
    hole = Tensor();
    Tensor fits = floats(small);
    EXPECT_EQ(fits.data(), holeAt);
    Tensor again = floats(large);
    EXPECT_EQ(again.data(), bigAt);
}

// Weights of 64 KB and more are read where they lie in a model file when
// their place there is aligned for floats, and copied when it is not; a
// weight two convolutions share is folded for each apart, one of its own in
// place.
TEST(RuntimeSession, LargeWeightsGiveTheSameResultsWhereverTheyLie) {
    constexpr int64_t in = 128, out = 160, width = 37;
    const std::vector<float> weights = wave(size_t(out * in), 0.2f), matrix = wave(size_t(width * 448), 0.9f);
    auto build = [&](bool initializers, size_t padding) {
        TinyModel m(11);
        m.model->set_doc_string(std::string(padding, '.')); // moves every payload after it
        m.input("x");
        m.output("y");
        auto weight = [&](const std::string &name, const std::vector<int64_t> &shape, const std::vector<float> &v) {
            if (!initializers) return m.constant(name, shape, v);
            auto *t = m.model->mutable_graph()->add_initializer();
            t->set_name(name);
            t->set_data_type(onnx::TensorProto::FLOAT);
            for (int64_t d : shape) t->add_dims(d);
            t->set_raw_data(std::string(reinterpret_cast<const char *>(v.data()), v.size() * sizeof(float)));
        };
        weight("w", {out, in, 1, 1}, weights);
        weight("v", {out, in, 1, 1}, wave(size_t(out * in), 0.6f));
        weight("m", {width, 448}, matrix);
        for (int k : {1, 2, 3}) {
            const std::string n = std::to_string(k);
            m.constant("scale" + n, {out}, wave(size_t(out), 0.1f * float(k)));
            m.constant("shift" + n, {out}, wave(size_t(out), 0.5f * float(k)));
            m.constant("mean" + n, {out}, wave(size_t(out), 0.3f * float(k)));
            m.constant("var" + n, {out}, std::vector<float>(size_t(out), 0.5f * float(k)));
            m.node("Conv", {"x", k == 3 ? "v" : "w"}, {"c" + n});
            m.node("BatchNormalization", {"c" + n, "scale" + n, "shift" + n, "mean" + n, "var" + n}, {"b" + n});
        }
        // Weights only an activation follows stay as they are.
        weight("u", {out, in, 1, 1}, wave(size_t(out * in), 0.8f));
        m.node("Conv", {"x", "u"}, {"c4"});
        m.node("Relu", {"c4"}, {"r4"});
        m.node("Sub", {"b1", "b2"}, {"d"});
        m.node("Mul", {"d", "b3"}, {"e"});
        m.node("Add", {"e", "r4"}, {"f"});
        m.node("MatMul", {"f", "m"}, {"y"});
        return m;
    };
    const std::vector<int64_t> shape{1, in, 3, width};
    std::vector<float> x = wave(elementCountOf(shape), 0.4f);
    const Result expected = run(build(false, 0), shape, x, 2, GraphOptimizationLevel::disableAll);
    ASSERT_EQ(expected.values.size(), size_t(out * 3 * 448));
    TemporaryFolder folder;
    std::set<size_t> places; // of the first weight in the file, modulo a float's size
    for (bool initializers : {false, true})
        for (size_t padding = 0; padding < 4; ++padding) {
            const std::string label =
                std::string(initializers ? "initializers" : "Constant nodes") + ", padding " + std::to_string(padding);
            const TinyModel m = build(initializers, padding);
            const std::string bytes = m.bytes();
            const std::string first(reinterpret_cast<const char *>(weights.data()), 64);
            places.insert(bytes.find(first) % sizeof(float));
            m.save(folder.file("model.onnx"));
            SessionOptions options;
            options.setIntraOpNumThreads(2);
            Session fromFile(environment(), folder.file("model.onnx"), options);
            Session fromMemory(environment(), bytes.data(), bytes.size(), options);
            auto a = fromFile.run({"x"}, {Tensor::view(x.data(), x.size(), shape)}, {"y"});
            auto b = fromMemory.run({"x"}, {Tensor::view(x.data(), x.size(), shape)}, {"y"});
            ASSERT_EQ(a[0].elementCount(), expected.values.size()) << label;
            ASSERT_EQ(b[0].elementCount(), expected.values.size()) << label;
            EXPECT_TRUE(std::equal(a[0].data(), a[0].data() + a[0].elementCount(), b[0].data())) << label;
            EXPECT_THAT(std::vector<float>(a[0].data(), a[0].data() + a[0].elementCount()),
                        Pointwise(FloatNear(2e-3f), expected.values))
                << label;
            // A second session of the same file reads the same weights.
            Session again(environment(), folder.file("model.onnx"), options);
            auto c = again.run({"x"}, {Tensor::view(x.data(), x.size(), shape)}, {"y"});
            EXPECT_TRUE(std::equal(a[0].data(), a[0].data() + a[0].elementCount(), c[0].data())) << label;
            // Cut inside a weight: an error, never a read past the end.
            writeFile(folder.file("cut.onnx"), bytes.substr(0, bytes.find(first) + 1000));
            EXPECT_THROW(Session(environment(), folder.file("cut.onnx"), options), runtime::RuntimeError) << label;
        }
    EXPECT_EQ(places.size(), 4u); // aligned and not, every way
}

TEST(RuntimeSession, ReportsNamesMetadataAndErrors) {
    TinyModel m(11);
    m.input("image");
    m.output("probabilities");
    m.node("Relu", {"image"}, {"probabilities"});
    m.metadata("character", "a\nb");
    std::string bytes = m.bytes();
    Session session(environment(), bytes.data(), bytes.size(), SessionOptions());
    EXPECT_EQ(session.inputName(0), "image");
    EXPECT_EQ(session.outputName(0), "probabilities");
    EXPECT_EQ(session.customMetadata("character"), "a\nb");
    EXPECT_FALSE(session.customMetadata("other").has_value());
    EXPECT_FALSE(runtime::versionString().empty());

    TinyModel unknown(11);
    unknown.input("x");
    unknown.output("y");
    unknown.node("Einsum", {"x"}, {"y"});
    std::string unknownBytes = unknown.bytes();
    try {
        Session s(environment(), unknownBytes.data(), unknownBytes.size(), SessionOptions());
        FAIL() << "an unknown operator was accepted";
    } catch (const runtime::RuntimeError &e) {
        EXPECT_THAT(e.what(), HasSubstr("Einsum"));
        EXPECT_EQ(e.code(), runtime::ErrorCode::notImplemented);
    }

    TemporaryFolder folder;
    try {
        Session s(environment(), folder.file("absent.onnx"), SessionOptions());
        FAIL() << "a missing model file was accepted";
    } catch (const runtime::RuntimeError &e) {
        EXPECT_THAT(e.what(), HasSubstr("absent.onnx"));
        EXPECT_THAT(e.what(), HasSubstr("doesn't exist"));
    }
    writeFile(folder.file("corrupt.onnx"), std::string("\xff\xff\xff\xff not a model", 17));
    EXPECT_THROW(Session(environment(), folder.file("corrupt.onnx"), SessionOptions()), runtime::RuntimeError);
}

TEST(RuntimeSession, DamagedButParseableModelsFailWithAnError) {
    struct Case {
        std::string what;
        std::function<void(TinyModel &)> build;
    };
    const std::vector<Case> cases{
        {"a node reads a value nothing produces",
         [](TinyModel &m) {
             m.node("Relu", {"x"}, {"a"});
             m.node("Add", {"a", "ghost"}, {"y"});
         }},
        {"the only node reads a renamed input", [](TinyModel &m) { m.node("Relu", {"renamed"}, {"y"}); }},
        {"weights of the wrong size",
         [](TinyModel &m) {
             m.constant("w", {2, 1, 3, 3}, std::vector<float>(5, 1.0f));
             m.node("Conv", {"x", "w"}, {"y"});
         }},
        {"a convolution wider than its input",
         [](TinyModel &m) {
             m.constant("w", {1, 1, 9, 9}, std::vector<float>(81, 1.0f));
             m.node("Conv", {"x", "w"}, {"y"});
         }},
        {"a reshape to another element count",
         [](TinyModel &m) {
             m.intConstant("shape", {2}, {5, 7});
             m.node("Reshape", {"x", "shape"}, {"y"});
         }},
        {"a convolution of stride zero",
         [](TinyModel &m) {
             m.constant("w", {1, 1, 1, 1}, {1.0f});
             setInts(m.node("Conv", {"x", "w"}, {"y"}), "strides", {0, 1});
         }},
        {"a depthwise convolution with negative padding",
         [](TinyModel &m) {
             m.constant("w", {1, 1, 3, 3}, std::vector<float>(9, 1.0f));
             auto &n = m.node("Conv", {"x", "w"}, {"y"});
             setInts(n, "pads", {-3, -3, 1, 1});
         }},
        {"a transposed convolution of dilation zero",
         [](TinyModel &m) {
             m.constant("w", {1, 1, 2, 2}, std::vector<float>(4, 1.0f));
             setInts(m.node("ConvTranspose", {"x", "w"}, {"y"}), "dilations", {0, 1});
         }},
        {"pooling of stride zero",
         [](TinyModel &m) {
             auto &n = m.node("AveragePool", {"x"}, {"y"});
             setInts(n, "kernel_shape", {2, 2});
             setInts(n, "strides", {1, 0});
         }},
        {"pooling with negative padding",
         [](TinyModel &m) {
             auto &n = m.node("MaxPool", {"x"}, {"y"});
             setInts(n, "kernel_shape", {1, 1});
             setInts(n, "pads", {0, -2, 0, 0});
         }},
    };
    for (const auto &c : cases) {
        TinyModel m(11);
        m.input("x");
        m.output("y");
        c.build(m);
        std::vector<float> x(12, 1.0f);
        EXPECT_THROW(run(m, {1, 1, 3, 4}, x), runtime::RuntimeError) << c.what;
    }
}

} // namespace
} // namespace ocrtool::test

namespace ocrtool::test {
namespace {

// A layer of the column-by-column start of a model: a convolution of one
// kernel width, stride, padding and dilation along the columns (3x3 down the
// rows where it is not pointwise), then an activation or a per-channel scale.
struct PrefixLayer {
    int64_t kernel, stride, padLeft, padRight, dilation;
    bool depthwise;
    int64_t rowStride = 1;
    // Straight into the next layer, no activation or scale between (a
    // convolution and the depthwise one after it run as one kernel).
    bool bare = false;
};

// Adds the layers to `m` after map `at` of `in` channels.
void addLayers(TinyModel &m, const std::vector<PrefixLayer> &layers, const std::string &name, std::string &at,
               int64_t &in, int64_t channels, const std::function<std::vector<float>(size_t)> &values) {
    for (size_t i = 0; i < layers.size(); ++i) {
        const PrefixLayer &l = layers[i];
        const std::string n = name + std::to_string(i);
        const int64_t groupIn = l.depthwise ? 1 : in, out = l.depthwise ? in : channels;
        const int64_t rows = l.kernel == 1 ? 1 : 3;
        m.constant("w" + n, {out, groupIn, rows, l.kernel}, values(size_t(out * groupIn * rows * l.kernel)));
        m.constant("b" + n, {out}, values(size_t(out)));
        auto &conv = m.node("Conv", {at, "w" + n, "b" + n}, {"c" + n});
        setInts(conv, "pads", {rows / 2, l.padLeft, rows / 2, l.padRight});
        setInts(conv, "strides", {l.rowStride, l.stride});
        setInts(conv, "dilations", {1, l.dilation});
        setInt(conv, "group", l.depthwise ? in : 1);
        if (l.bare) {
            at = "c" + n;
        } else if (i % 2 == 0) {
            m.node("Relu", {"c" + n}, {"a" + n});
            at = "a" + n;
        } else {
            m.constant("s" + n, {out, 1, 1}, values(size_t(out)));
            m.node("Mul", {"c" + n, "s" + n}, {"a" + n});
            at = "a" + n;
        }
        in = out;
    }
}

// A squeeze-and-excitation step after map `at`: the mean of each channel,
// through a sigmoid, scales the map.
void addExcitation(TinyModel &m, const std::string &name, std::string &at) {
    m.node("GlobalAveragePool", {at}, {name + "mean"});
    m.node("Sigmoid", {name + "mean"}, {name + "gate"});
    m.node("Mul", {at, name + "gate"}, {name + "scaled"});
    at = name + "scaled";
}

// A model of those layers, then what reads every column: a squeeze-and-
// excitation step and a product over channels, so any column of the map
// wrong shows in every output. With `tail`, those layers and another
// excitation step follow the first one before the product.
TinyModel prefixModel(const std::vector<PrefixLayer> &layers, int64_t channels, unsigned seed,
                      const std::vector<PrefixLayer> &tail = {}) {
    TinyModel m(13);
    m.input("x");
    m.output("y");
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> weight(-0.5f, 0.5f);
    auto values = [&](size_t count) {
        std::vector<float> v(count);
        for (float &x : v) x = weight(random);
        return v;
    };
    std::string at = "x";
    int64_t in = 3;
    addLayers(m, layers, "", at, in, channels, values);
    addExcitation(m, "", at);
    if (!tail.empty()) {
        addLayers(m, tail, "t", at, in, channels, values);
        addExcitation(m, "t", at);
    }
    m.constant("mix", {1, in, 1, 1}, values(size_t(in)));
    m.node("Conv", {at, "mix"}, {"y"});
    return m;
}

// Lines padded with zeros read through a model's column-by-column start on
// fewer columns give the outputs of the lines padded whole, bit for bit: a
// generated table of starts (kernel widths, strides, even and odd paddings on
// either side, dilations, depthwise layers) by the lines' own widths from none
// to all but one column, alone and in batches of mixed widths.
TEST(RuntimePaddedRuns, LinesReadOnFewerColumnsGiveThePaddedOutputs) {
    const std::vector<std::vector<PrefixLayer>> starts = {
        {{3, 2, 1, 1, 1, false}},
        {{3, 1, 1, 1, 1, false}, {5, 1, 2, 2, 1, true}, {1, 1, 0, 0, 1, false}},
        {{3, 2, 1, 1, 1, false}, {3, 2, 1, 1, 1, true}, {1, 1, 0, 0, 1, false}, {5, 2, 2, 2, 1, true}},
        {{3, 1, 0, 2, 1, false}, {4, 3, 1, 2, 1, true}, {2, 1, 1, 0, 1, false}},
        {{3, 1, 2, 2, 2, false}, {3, 2, 2, 2, 2, true}},
        {{1, 1, 0, 0, 1, false}, {7, 1, 3, 3, 1, true}},
    };
    const int64_t padded = 64, rows = 6;
    SessionOptions options;
    options.setIntraOpNumThreads(1);
    unsigned seed = 1;
    for (const auto &layers : starts) {
        const std::string bytes = prefixModel(layers, 8, seed++).bytes();
        Session session(environment(), bytes.data(), bytes.size(), options);
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> ink(-1.0f, 1.0f);
        // A line: its own columns of ink, zeros after them.
        auto line = [&](int64_t columns, int64_t width) {
            std::vector<float> v(size_t(3 * rows * width), 0.0f);
            for (int64_t r = 0; r < 3 * rows; ++r)
                for (int64_t x = 0; x < columns; ++x) v[size_t(r * width + x)] = ink(random);
            return v;
        };
        auto narrowed = [&](const std::vector<float> &full, int64_t width) {
            std::vector<float> v(size_t(3 * rows * width));
            for (int64_t r = 0; r < 3 * rows; ++r) std::copy_n(full.begin() + r * padded, width, v.begin() + r * width);
            return v;
        };
        bool fewer = false;
        std::vector<std::vector<int64_t>> batches;
        for (int64_t c = 0; c < padded; ++c) batches.push_back({c});
        batches.push_back({0, padded / 4, 3, padded / 2, 1});
        batches.push_back({padded - 1, 2, padded / 3});
        for (const auto &columns : batches) {
            std::vector<float> full, given;
            int64_t width = 0;
            for (int64_t c : columns) width = std::max(width, session.paddedRunColumns(c, padded));
            width = std::max(width, *std::max_element(columns.begin(), columns.end()));
            fewer = fewer || width < padded;
            for (int64_t c : columns) {
                const std::vector<float> one = line(c, padded), cut = narrowed(one, width);
                full.insert(full.end(), one.begin(), one.end());
                given.insert(given.end(), cut.begin(), cut.end());
            }
            const int64_t count = int64_t(columns.size());
            std::vector<Tensor> wholeInputs, givenInputs;
            wholeInputs.push_back(Tensor::floats({count, 3, rows, padded}, full));
            const Tensor whole = session.runAlone({"x"}, std::move(wholeInputs), {"y"}).at(0);
            const Tensor read =
                session.runAlonePadded("x", Tensor::floats({count, 3, rows, width}, given), padded, columns, {"y"})
                    .at(0);
            ASSERT_EQ(read.shape(), whole.shape()) << "start " << seed << ", " << columns.size() << " lines";
            EXPECT_TRUE(std::equal(whole.data(), whole.data() + whole.elementCount(), read.data()))
                << "start " << seed << ", lines of " << columns[0] << " columns and more, read on " << width;
        }
        EXPECT_TRUE(fewer) << "start " << seed << " never ran on fewer columns";
    }
}

// After the first step that reads every column (a squeeze-and-excitation),
// a line's padding far from both its ends is one same column: the layers
// after it compute that run once, and the outputs are still those of the
// lines padded whole, bit for bit. A table of such layers (kernel widths,
// even and odd paddings, dilations, depthwise layers alone and after a
// product, rows halved) by lines of every width, alone and in batches.
TEST(RuntimePaddedRuns, PaddingAfterAWholeMapStepGivesThePaddedOutputs) {
    const std::vector<PrefixLayer> start = {{3, 2, 1, 1, 1, false}, {3, 1, 1, 1, 1, true}};
    const std::vector<std::vector<PrefixLayer>> tails = {
        {{1, 1, 0, 0, 1, false}},
        {{1, 1, 0, 0, 1, false, 1, true}, {5, 1, 2, 2, 1, true}, {1, 1, 0, 0, 1, false}},
        {{1, 1, 0, 0, 1, false, 1, true}, {5, 1, 2, 2, 1, true, 2}, {3, 1, 1, 1, 1, true}},
        {{4, 1, 1, 2, 1, false}, {3, 1, 2, 2, 2, true}, {2, 1, 0, 1, 1, true}},
        {{7, 1, 3, 3, 1, false}, {1, 1, 0, 0, 1, false, 2}},
    };
    const int64_t padded = 96, rows = 6;
    SessionOptions options;
    options.setIntraOpNumThreads(1);
    unsigned seed = 40;
    for (const auto &tail : tails) {
        const std::string bytes = prefixModel(start, 8, seed++, tail).bytes();
        Session session(environment(), bytes.data(), bytes.size(), options);
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> ink(-1.0f, 1.0f);
        std::vector<std::vector<int64_t>> batches;
        for (int64_t c = 0; c < padded; c += 3) batches.push_back({c});
        batches.push_back({1, 20, 4, 9});
        batches.push_back({30, 2, 0});
        for (const auto &columns : batches) {
            int64_t width = *std::max_element(columns.begin(), columns.end());
            for (int64_t c : columns) width = std::max(width, session.paddedRunColumns(c, padded));
            const int64_t count = int64_t(columns.size());
            std::vector<float> full(size_t(count * 3 * rows * padded), 0.0f), given(size_t(count * 3 * rows * width));
            for (int64_t n = 0; n < count; ++n)
                for (int64_t r = 0; r < 3 * rows; ++r)
                    for (int64_t x = 0; x < columns[size_t(n)]; ++x)
                        full[size_t(((n * 3 * rows) + r) * padded + x)] = ink(random);
            for (int64_t row = 0; row < count * 3 * rows; ++row)
                std::copy_n(full.begin() + row * padded, width, given.begin() + row * width);
            std::vector<Tensor> wholeInputs;
            wholeInputs.push_back(Tensor::floats({count, 3, rows, padded}, full));
            const Tensor whole = session.runAlone({"x"}, std::move(wholeInputs), {"y"}).at(0);
            const Tensor read =
                session.runAlonePadded("x", Tensor::floats({count, 3, rows, width}, given), padded, columns, {"y"})
                    .at(0);
            ASSERT_EQ(read.shape(), whole.shape()) << "tail " << seed;
            EXPECT_TRUE(std::equal(whole.data(), whole.data() + whole.elementCount(), read.data()))
                << "tail " << seed << ", " << count << " lines, the first of " << columns[0] << " columns";
        }
    }
}

// Where the model reads all columns at once from its first operator on, or
// starts with one that is not column by column, nothing is left out; a line
// given narrower than it needs is refused.
TEST(RuntimePaddedRuns, ModelsWithoutAColumnByColumnStartRunWhole) {
    TinyModel pooled(13);
    pooled.input("x");
    pooled.output("y");
    pooled.node("GlobalAveragePool", {"x"}, {"y"});
    TinyModel turned(13);
    turned.input("x");
    turned.output("y");
    setInts(turned.node("Transpose", {"x"}, {"t"}), "perm", {0, 1, 3, 2});
    turned.node("GlobalAveragePool", {"t"}, {"y"});
    TinyModel scaled(13);
    scaled.input("x");
    scaled.output("y");
    // A constant that differs from column to column.
    scaled.constant("ramp", {1, 1, 1, 4}, {1, 2, 3, 4});
    scaled.node("Mul", {"x", "ramp"}, {"m"});
    scaled.node("GlobalAveragePool", {"m"}, {"y"});
    for (TinyModel *m : {&pooled, &turned, &scaled}) {
        const std::string bytes = m->bytes();
        Session session(environment(), bytes.data(), bytes.size(), SessionOptions());
        for (int64_t c : {0, 1, 3}) EXPECT_EQ(session.paddedRunColumns(c, 4), 4);
    }
    const std::string bytes = prefixModel({{3, 1, 1, 1, 1, false}}, 4, 7).bytes();
    Session session(environment(), bytes.data(), bytes.size(), SessionOptions());
    const int64_t needed = session.paddedRunColumns(1, 64);
    ASSERT_LT(needed, 64);
    EXPECT_THROW(session.runAlonePadded("x", Tensor::floats({1, 3, 6, needed - 1}), 64, {1}, {"y"}),
                 runtime::RuntimeError);
}

} // namespace
} // namespace ocrtool::test
