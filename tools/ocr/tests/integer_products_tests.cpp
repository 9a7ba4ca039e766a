// The 8-bit products against plain integer and float sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tools/ocr/runtime/integer_products.h"
#include "tools/ocr/runtime/kernels.h"
#include "tools/ocr/runtime/onnx_runtime.h"
#include "tools/ocr/tests/test_support.h"

namespace ocrtool::test {
namespace {

using namespace ocrtool::runtime;

// rows[i][k] * columns[k][j] summed in 64 bits, as plain integers.
std::vector<int64_t> plainProduct(const std::vector<int> &rows, const std::vector<int> &columns, size_t m, size_t n,
                                  size_t depth) {
    std::vector<int64_t> c(m * n, 0);
    for (size_t i = 0; i < m; ++i)
        for (size_t j = 0; j < n; ++j)
            for (size_t k = 0; k < depth; ++k)
                c[i * n + j] += int64_t(rows[i * depth + k]) * int64_t(columns[k * n + j]);
    return c;
}

struct Operands {
    std::vector<int> rows, columns; // unpacked values
};

// The kernels this processor has.
std::vector<IntegerKernel> kernelsHere() {
    std::vector<IntegerKernel> kernels{IntegerKernel::avx2};
    if (haveAvxVnni()) kernels.push_back(IntegerKernel::avxVnni);
    if (haveAvx512Vnni()) kernels.push_back(IntegerKernel::avx512Vnni);
    static const bool told = [] {
        if (!haveAvxVnni()) std::printf("this processor has no AVX-VNNI: its kernel is not checked\n");
        if (!haveAvx512Vnni()) std::printf("this processor has no AVX-512 VNNI: its kernel is not checked\n");
        return true;
    }();
    (void)told;
    return kernels;
}

const char *nameOf(IntegerKernel kernel) {
    switch (kernel) {
    case IntegerKernel::avx2:
        return "AVX2";
    case IntegerKernel::avxVnni:
        return "AVX-VNNI";
    case IntegerKernel::avx512Vnni:
        return "AVX-512 VNNI";
    }
    return "";
}

// One kernel's product against the plain sum, element by element.
void expectExact(IntegerKernel kernel, const Operands &o, bool rowsUnsigned, size_t m, size_t n, size_t depth,
                 const std::string &label) {
    const size_t dp = paddedDepth(depth), cp = paddedColumns(n);
    std::vector<uint8_t> rows(m * dp, 0);
    for (size_t i = 0; i < m; ++i)
        for (size_t k = 0; k < depth; ++k) rows[i * dp + k] = static_cast<uint8_t>(o.rows[i * depth + k]);
    std::vector<uint8_t> packed =
        packColumns<uint8_t>(depth, n, [&](size_t k, size_t j) { return static_cast<uint8_t>(o.columns[k * n + j]); });
    // Filled with a marker so that an element left unwritten shows.
    std::vector<int32_t> c(m * cp, std::numeric_limits<int32_t>::min());
    integerProduct(kernel, rowsUnsigned, m, n, depth, rows.data(), dp, packed.data(), c.data(), cp);
    const std::vector<int64_t> expected = plainProduct(o.rows, o.columns, m, n, depth);
    size_t wrong = 0;
    for (size_t i = 0; i < m; ++i)
        for (size_t j = 0; j < n; ++j)
            if (c[i * cp + j] != expected[i * n + j] && wrong++ < 3)
                ADD_FAILURE() << label << ": element " << i << "," << j << " is " << c[i * cp + j] << ", expected "
                              << expected[i * n + j];
    EXPECT_EQ(wrong, 0u) << label;
}

// Runs each kernel's product on the operands (rows unsigned or signed) and
// compares every element with the plain sum.
void expectExact(const Operands &o, bool rowsUnsigned, size_t m, size_t n, size_t depth, const std::string &label) {
    for (IntegerKernel kernel : kernelsHere())
        expectExact(kernel, o, rowsUnsigned, m, n, depth, label + " " + nameOf(kernel));
}

TEST(IntegerProducts, MatchThePlainIntegerSumOnOddShapes) {
    if (!haveAvx2()) GTEST_SKIP() << "this processor has no AVX2; the float path runs instead";
    struct Case {
        size_t m, n, depth;
    };
    // Tails of rows and columns (13, 17, 127), depths that are not multiples
    // of four, and shapes of the recogniser's products.
    const Case cases[] = {{1, 1, 1},   {13, 17, 5},  {17, 13, 3},    {127, 127, 127}, {4, 24, 4},
                          {5, 9, 130}, {3, 127, 33}, {13, 360, 120}, {64, 17, 480},   {2, 8, 1023}};
    std::mt19937 random(48);
    for (const Case &c : cases)
        for (bool rowsUnsigned : {true, false}) {
            std::uniform_int_distribution<int> bytes(0, kActivationLevel), weights(-kWeightLevel, kWeightLevel);
            Operands o;
            o.rows.resize(c.m * c.depth);
            o.columns.resize(c.depth * c.n);
            for (int &v : o.rows) v = rowsUnsigned ? bytes(random) : weights(random);
            for (int &v : o.columns) v = rowsUnsigned ? weights(random) : bytes(random);
            expectExact(o, rowsUnsigned, c.m, c.n, c.depth,
                        std::to_string(c.m) + "x" + std::to_string(c.n) + "x" + std::to_string(c.depth) +
                            (rowsUnsigned ? " unsigned rows" : " signed rows"));
        }
}

TEST(IntegerProducts, ExtremeValuesNeverSaturate) {
    if (!haveAvx2()) GTEST_SKIP() << "this processor has no AVX2; the float path runs instead";
    // Every pair of products at its largest magnitude: twice the top levels'
    // product is the most a 16-bit pair sum ever holds; long depths reach far
    // past 16 bits.
    struct Case {
        int byte, weight;
        size_t depth;
    };
    const int A = kActivationLevel, W = kWeightLevel;
    const Case cases[] = {{A, W, 2}, {A, -W, 2}, {A, W, 4099}, {A, -W, 4099}, {0, -W, 127}, {1, 1, 13}};
    for (const Case &c : cases)
        for (bool rowsUnsigned : {true, false}) {
            const size_t m = 13, n = 17;
            Operands o;
            o.rows.assign(m * c.depth, rowsUnsigned ? c.byte : c.weight);
            o.columns.assign(c.depth * n, rowsUnsigned ? c.weight : c.byte);
            expectExact(o, rowsUnsigned, m, n, c.depth,
                        std::to_string(c.byte) + " by " + std::to_string(c.weight) + " over " +
                            std::to_string(c.depth));
        }
    // Signs alternating along the depth: the pair sums cancel to zero.
    Operands o;
    const size_t m = 5, n = 17, depth = 127;
    for (size_t i = 0; i < m * depth; ++i) o.rows.push_back(kActivationLevel);
    for (size_t k = 0; k < depth; ++k)
        for (size_t j = 0; j < n; ++j) o.columns.push_back(k % 2 ? -kWeightLevel : kWeightLevel);
    expectExact(o, true, m, n, depth, "alternating signs");
}

// Products over windows of one wide packed operand (a convolution's taps, each
// a shift of the same band) added up in the 32-bit sums: the plain sum of the
// shifted operands, on both kernels, for tails of 13, 17 and 127 and depths
// that are not multiples of four, at the largest magnitudes too.
TEST(IntegerProducts, WindowsOfAWiderOperandAddUpExactly) {
    if (!haveAvx2()) GTEST_SKIP() << "this processor has no AVX2; the float path runs instead";
    struct Case {
        size_t m, count, depth;
        std::vector<size_t> offsets;
        bool extreme;
    };
    const Case cases[] = {{13, 17, 5, {0, 1, 2}, false},
                          {1, 13, 3, {7}, false},
                          {24, 127, 96, {0, 1, 2, 129, 130, 131}, false},
                          {17, 40, 127, {0, 3, 41, 44}, false},
                          {5, 17, 130, {0, 1, 19, 20}, true}};
    std::mt19937 random(7);
    for (const Case &c : cases) {
        size_t widest = 0;
        for (size_t offset : c.offsets) widest = std::max(widest, offset + paddedColumns(c.count));
        const size_t columns = paddedColumns(widest), dp = paddedDepth(c.depth), taps = c.offsets.size();
        std::uniform_int_distribution<int> bytes(0, kActivationLevel), weights(-kWeightLevel, kWeightLevel);
        std::vector<int> band(c.depth * columns), w(taps * c.m * c.depth);
        for (int &v : band) v = c.extreme ? kActivationLevel : bytes(random);
        for (size_t i = 0; i < w.size(); ++i)
            w[i] = c.extreme ? (i % 3 ? kWeightLevel : -kWeightLevel) : weights(random);
        const std::vector<uint8_t> packed = packColumns<uint8_t>(
            c.depth, columns, [&](size_t k, size_t j) { return static_cast<uint8_t>(band[k * columns + j]); });
        std::vector<uint8_t> rows(taps * c.m * dp, 0);
        for (size_t t = 0; t < taps; ++t)
            for (size_t i = 0; i < c.m; ++i)
                for (size_t k = 0; k < c.depth; ++k)
                    rows[(t * c.m + i) * dp + k] = static_cast<uint8_t>(w[(t * c.m + i) * c.depth + k]);
        std::vector<int64_t> expected(c.m * c.count, 0);
        for (size_t t = 0; t < taps; ++t)
            for (size_t i = 0; i < c.m; ++i)
                for (size_t j = 0; j < c.count; ++j)
                    for (size_t k = 0; k < c.depth; ++k)
                        expected[i * c.count + j] +=
                            int64_t(w[(t * c.m + i) * c.depth + k]) * band[k * columns + j + c.offsets[t]];
        const std::string label = std::to_string(c.m) + "x" + std::to_string(c.count) + "x" + std::to_string(c.depth) +
                                  " over " + std::to_string(taps) + " windows";
        for (IntegerKernel kernel : kernelsHere()) {
            const size_t cp = paddedColumns(c.count);
            std::vector<int32_t> sums(c.m * cp, std::numeric_limits<int32_t>::min());
            for (size_t t = 0; t < taps; ++t)
                integerProduct(kernel, false, c.m, c.count, c.depth, rows.data() + t * c.m * dp, dp,
                               packed.data() + c.offsets[t] * 4, columns * 4, sums.data(), cp, t > 0);
            size_t wrong = 0;
            for (size_t i = 0; i < c.m; ++i)
                for (size_t j = 0; j < c.count; ++j)
                    if (sums[i * cp + j] != expected[i * c.count + j] && wrong++ < 3)
                        ADD_FAILURE() << label << " " << nameOf(kernel) << ": element " << i << "," << j << " is "
                                      << sums[i * cp + j] << ", expected " << expected[i * c.count + j];
            EXPECT_EQ(wrong, 0u) << label << " " << nameOf(kernel);
        }
    }
}

// A convolution by taps over a band: values on the grids of the band's one
// range and of each output's weight scale come back exactly, the padding's
// zeros included; off the grid, within the rounding the scales allow.
TEST(IntegerProducts, TapsOverABandMatchTheFloatSum) {
    if (!haveAvx2()) GTEST_SKIP() << "this processor has no AVX2; the float path runs instead";
    const size_t taps = 3, outputs = 13, inputs = 17, count = 127;
    const std::vector<size_t> offsets{0, 1, 2};
    const size_t length = count + 2;
    for (bool onGrid : {true, false}) {
        std::vector<float> w(taps * outputs * inputs), band(inputs * length);
        for (size_t i = 0; i < w.size(); ++i)
            w[i] = onGrid ? 0.5f * float(int(i * 7) % (2 * kWeightLevel + 1) - kWeightLevel)
                          : std::sin(float(i) * 0.37f) * 0.6f;
        // Every output's largest weight at the top level, so its scale is 0.5.
        if (onGrid)
            for (size_t m = 0; m < outputs; ++m) w[m * inputs] = 0.5f * float(kWeightLevel);
        for (size_t i = 0; i < band.size(); ++i)
            band[i] = onGrid ? 0.25f * float(int(i * 5) % (kActivationLevel + 1) - 10)
                             : std::cos(float(i) * 0.11f) * 3.0f + 0.8f;
        if (onGrid) {
            band[0] = -2.5f; // the band's range: -2.5 to 0.25 (levels - 10), zero at level 10
            band[1] = 0.25f * float(kActivationLevel - 10);
            for (size_t c = 0; c < inputs; ++c) band[c * length + length - 1] = 0.0f; // padding
        }
        QuantizedTaps quantized(w.data(), taps, outputs, inputs);
        std::vector<float> out(outputs * count);
        quantized.multiply(band.data(), length, length, offsets.data(), count, out.data(), count);
        float low = 0, high = 0;
        for (float v : band) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
        const double xs = (double(high) - double(low)) / kActivationLevel;
        for (size_t m = 0; m < outputs; ++m) {
            double wmax = 0;
            for (size_t t = 0; t < taps; ++t)
                for (size_t c = 0; c < inputs; ++c)
                    wmax = std::max(wmax, std::fabs(double(w[(t * outputs + m) * inputs + c])));
            const double ws = wmax / kWeightLevel;
            for (size_t j = 0; j < count; ++j) {
                double exact = 0, bound = 0;
                for (size_t t = 0; t < taps; ++t)
                    for (size_t c = 0; c < inputs; ++c) {
                        const double x = band[c * length + j + offsets[t]], v = w[(t * outputs + m) * inputs + c];
                        exact += x * v;
                        bound += std::fabs(x) * ws / 2 + std::fabs(v) * xs / 2 + ws * xs / 4;
                    }
                if (onGrid)
                    EXPECT_EQ(out[m * count + j], float(exact)) << m << "," << j;
                else
                    EXPECT_NEAR(out[m * count + j], exact, bound + 1e-4) << m << "," << j;
            }
        }
    }
}

TEST(IntegerProducts, QuantisersRoundClampAndKeepZeroExact) {
    const float W = float(kWeightLevel), A = float(kActivationLevel);
    EXPECT_FLOAT_EQ(weightScale(std::vector<float>{0.5f, -0.1f * W, 2.0f}.data(), 3, 1), 0.1f);
    EXPECT_EQ(weightScale(std::vector<float>(4, 0.0f).data(), 4, 1), 1.0f);
    // Every second value only.
    EXPECT_FLOAT_EQ(weightScale(std::vector<float>{0.01f * W, 1e6f, -0.02f * W, 1e6f}.data(), 2, 2), 0.02f);
    EXPECT_EQ(quantizeWeight(-0.1f * W, 0.1f), -kWeightLevel);
    EXPECT_EQ(quantizeWeight(0.149f, 0.1f), 1);
    EXPECT_EQ(quantizeWeight(1e6f, 0.1f), kWeightLevel);
    EXPECT_EQ(quantizeWeight(-1e6f, 0.1f), -kWeightLevel);
    // A row at once: each value as quantizeWeight gives it, halves to even,
    // rows of any length.
    std::vector<float> row;
    for (int i = -300; i <= 300; ++i) row.push_back(0.5f * float(i) + (i % 7 == 0 ? 0.013f : 0.0f));
    for (size_t count : {size_t(1), size_t(15), size_t(16), size_t(17), row.size()}) {
        std::vector<int8_t> q(count + 1, 99);
        quantizeWeights(row.data(), count, 1.0f, q.data());
        for (size_t i = 0; i < count; ++i) EXPECT_EQ(q[i], quantizeWeight(row[i], 1.0f)) << row[i];
        EXPECT_EQ(q[count], 99) << "written past the row";
    }
    EXPECT_EQ(quantizeWeight(2.5f, 1.0f), 2);

    // A range of positive values still holds 0, which maps to an exact level.
    ActivationRange positive = activationRange(2.0f, 0.1f * A);
    EXPECT_FLOAT_EQ(positive.scale, 0.1f);
    EXPECT_EQ(positive.zero, 0);
    EXPECT_EQ(quantizeActivation(0.0f, positive), 0);
    EXPECT_EQ(quantizeActivation(0.1f * A, positive), kActivationLevel);
    ActivationRange both = activationRange(-2.5f, 0.25f * (A - 10)); // steps of 0.25, zero at 10
    EXPECT_FLOAT_EQ(both.scale, 0.25f);
    EXPECT_EQ(both.zero, 10);
    EXPECT_EQ(quantizeActivation(0.0f, both), 10);
    EXPECT_EQ(quantizeActivation(-2.5f, both), 0);
    EXPECT_EQ(quantizeActivation(1.0f, both), 14);
    // Outside the range (another row's values), infinities and NaN.
    EXPECT_EQ(quantizeActivation(-100.0f, both), 0);
    EXPECT_EQ(quantizeActivation(100.0f, both), kActivationLevel);
    EXPECT_EQ(quantizeActivation(std::numeric_limits<float>::infinity(), both), kActivationLevel);
    EXPECT_EQ(quantizeActivation(-std::numeric_limits<float>::infinity(), both), 0);
    EXPECT_EQ(quantizeActivation(std::nanf(""), both), 0);
    // A row of zeros.
    ActivationRange zeros = activationRange(0.0f, 0.0f);
    EXPECT_EQ(quantizeActivation(0.0f, zeros), zeros.zero);
}

// Values on the quantisers' own grids come back exactly: the scales and the
// zero correction are applied as a float product would.
TEST(IntegerProducts, ValuesOnTheGridMultiplyExactly) {
    if (!haveAvx2()) GTEST_SKIP() << "this processor has no AVX2; the float path runs instead";
    const size_t rows = 13, depth = 30, outputs = 17;
    // Weights: multiples of 0.5 up to the top level's in every output channel.
    std::vector<float> w(depth * outputs);
    for (size_t k = 0; k < depth; ++k)
        for (size_t n = 0; n < outputs; ++n)
            w[k * outputs + n] = k == n % depth ? 0.5f * float(kWeightLevel) * (n % 2 ? -1.0f : 1.0f)
                                                : 0.5f * float(int(k * 7 + n * 3) % 41 - 20);
    // Activations: multiples of 0.25 from -2.5 to the top level's in every row.
    std::vector<float> x(rows * depth);
    for (size_t i = 0; i < rows; ++i)
        for (size_t k = 0; k < depth; ++k)
            x[i * depth + k] = k == 0   ? -2.5f
                               : k == 1 ? 0.25f * float(kActivationLevel - 10)
                                        : 0.25f * float(int(i * 11 + k * 5) % (kActivationLevel + 1) - 10);
    std::vector<float> expected(rows * outputs, 0.0f);
    for (size_t i = 0; i < rows; ++i)
        for (size_t n = 0; n < outputs; ++n)
            for (size_t k = 0; k < depth; ++k) expected[i * outputs + n] += x[i * depth + k] * w[k * outputs + n];

    QuantizedMatrix matrix(w.data(), depth, outputs, outputs, 1);
    std::vector<float> y(rows * outputs);
    matrix.multiply(rows, x.data(), depth, y.data(), outputs);
    EXPECT_EQ(y, expected);

    // The same numbers as a pointwise convolution: channels are the depth,
    // positions the rows, weights transposed to [output][input].
    std::vector<float> wt(outputs * depth), xt(depth * rows);
    for (size_t k = 0; k < depth; ++k) {
        for (size_t n = 0; n < outputs; ++n) wt[n * depth + k] = w[k * outputs + n];
        for (size_t i = 0; i < rows; ++i) xt[k * rows + i] = x[i * depth + k];
    }
    QuantizedPointwise pointwise(wt.data(), outputs, depth);
    std::vector<float> out(outputs * rows);
    pointwise.multiply(xt.data(), rows, 0, rows, 0, outputs, out.data(), rows);
    for (size_t n = 0; n < outputs; ++n)
        for (size_t i = 0; i < rows; ++i) EXPECT_EQ(out[n * rows + i], expected[i * outputs + n]) << n << "," << i;
}

// A pointwise product given its bias and activation gives the bits of the
// bare product followed by a pass adding the bias and one applying the
// activation, for every activation and for rows of any length.
TEST(IntegerProducts, PointwiseBiasAndActivationGiveTheBitsOfPassesAfter) {
    if (!haveAvx2()) GTEST_SKIP() << "this processor has no AVX2; the float path runs instead";
    const size_t outputs = 21, inputs = 200;
    std::vector<float> w(outputs * inputs), bias(outputs);
    for (size_t i = 0; i < w.size(); ++i) w[i] = std::sin(float(i) * 0.37f) * 0.6f;
    for (size_t m = 0; m < outputs; ++m) bias[m] = std::cos(float(m)) * 2.0f;
    const QuantizedPointwise pointwise(w.data(), outputs, inputs);
    using Kind = Activation::Kind;
    std::vector<Activation> activations;
    for (Kind kind :
         {Kind::none, Kind::relu, Kind::clip, Kind::hardSigmoid, Kind::hardSwish, Kind::sigmoid, Kind::swish}) {
        Activation a;
        a.kind = kind;
        a.alpha = kind == Kind::clip ? -1.0f : 0.2f;
        a.beta = kind == Kind::clip ? 1.5f : 0.5f;
        activations.push_back(a);
        a.outScale = 0.75f;
        a.outShift = -0.25f;
        activations.push_back(a);
    }
    for (size_t positions : {1, 15, 16, 17, 72, 100}) {
        std::vector<float> x(inputs * positions);
        for (size_t i = 0; i < x.size(); ++i) x[i] = std::cos(float(i) * 0.11f) * 3.0f + 0.8f;
        for (const Activation &a : activations) {
            const size_t m0 = 2, m1 = outputs - 1;
            std::vector<float> apart((m1 - m0) * positions), together(apart.size());
            pointwise.multiply(x.data(), positions, 0, positions, m0, m1, apart.data(), positions);
            for (size_t m = m0; m < m1; ++m) {
                float *row = apart.data() + (m - m0) * positions;
                for (size_t j = 0; j < positions; ++j) row[j] += bias[m];
                a.apply(row, positions);
            }
            pointwise.multiply(x.data(), positions, 0, positions, m0, m1, together.data(), positions, bias.data(), &a);
            EXPECT_EQ(together, apart) << positions << " positions, activation " << int(a.kind) << " " << a.hasAffine();
        }
    }
}

// Every position of a pointwise product has its own scale, so its outputs do
// not depend on how many positions go through the kernels with it: a range
// of any length, starting anywhere in the plane, gives the bits of each of
// its positions alone, whole tiles, narrower tails and tiles cut short alike.
TEST(IntegerProducts, PointwisePositionsGiveTheSameBitsAloneAndTogether) {
    if (!haveAvx2()) GTEST_SKIP() << "this processor has no AVX2; the float path runs instead";
    Activation swish;
    swish.kind = Activation::Kind::hardSwish;
    swish.alpha = 1.0f / 6.0f;
    swish.beta = 0.5f;
    struct Case {
        size_t inputs, outputs, m0, m1;
    };
    for (const Case &c : {Case{24, 21, 0, 21}, Case{131, 37, 3, 34}, Case{480, 9, 1, 8}}) {
        std::vector<float> w(c.outputs * c.inputs), bias(c.outputs);
        for (size_t i = 0; i < w.size(); ++i) w[i] = std::sin(float(i) * 0.37f) * 0.6f;
        for (size_t m = 0; m < c.outputs; ++m) bias[m] = std::cos(float(m)) * 2.0f;
        const QuantizedPointwise pointwise(w.data(), c.outputs, c.inputs);
        const size_t plane = 300;
        std::vector<float> x(c.inputs * plane);
        // Each position's own range: a few positions far larger than the rest.
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = std::cos(float(i) * 0.11f) * (i % plane % 29 == 3 ? 40.0f : 3.0f) + 0.8f;
        const size_t rows = c.m1 - c.m0;
        for (size_t p0 : {size_t(0), size_t(5)})
            for (size_t count : {1, 7, 8, 9, 16, 47, 48, 49, 71, 72, 73, 95, 96, 97, 143, 144, 191, 192, 193, 250}) {
                const size_t p1 = p0 + count;
                std::vector<float> together(rows * count), alone(rows * count);
                pointwise.multiply(x.data(), plane, p0, p1, c.m0, c.m1, together.data(), count, bias.data(), &swish);
                std::vector<float> one(rows);
                for (size_t j = p0; j < p1; ++j) {
                    pointwise.multiply(x.data(), plane, j, j + 1, c.m0, c.m1, one.data(), 1, bias.data(), &swish);
                    for (size_t m = 0; m < rows; ++m) alone[m * count + (j - p0)] = one[m];
                }
                EXPECT_EQ(together, alone) << c.inputs << " inputs, positions " << p0 << " to " << p1;
            }
    }
}

// Off the grid, each product stays within the rounding the scales allow.
TEST(IntegerProducts, SmoothValuesStayWithinTheQuantisationError) {
    if (!haveAvx2()) GTEST_SKIP() << "this processor has no AVX2; the float path runs instead";
    const size_t rows = 127, depth = 131, outputs = 45;
    std::vector<float> w(depth * outputs), x(rows * depth);
    for (size_t i = 0; i < w.size(); ++i) w[i] = std::sin(float(i) * 0.37f) * 0.6f;
    for (size_t i = 0; i < x.size(); ++i) x[i] = std::cos(float(i) * 0.11f) * 3.0f + 0.8f;
    QuantizedMatrix matrix(w.data(), depth, outputs, outputs, 1);
    std::vector<float> y(rows * outputs);
    // Rows in two calls: a row's result does not depend on its neighbours.
    matrix.multiply(60, x.data(), depth, y.data(), outputs);
    matrix.multiply(rows - 60, x.data() + 60 * depth, depth, y.data() + 60 * outputs, outputs);
    std::vector<float> whole(rows * outputs);
    matrix.multiply(rows, x.data(), depth, whole.data(), outputs);
    EXPECT_EQ(y, whole);
    for (size_t i = 0; i < rows; ++i)
        for (size_t n = 0; n < outputs; ++n) {
            double exact = 0, bound = 0, wmax = 0, xlo = 0, xhi = 0;
            for (size_t k = 0; k < depth; ++k) {
                wmax = std::max(wmax, std::fabs(double(w[k * outputs + n])));
                xlo = std::min(xlo, double(x[i * depth + k]));
                xhi = std::max(xhi, double(x[i * depth + k]));
            }
            const double ws = wmax / kWeightLevel, xs = (xhi - xlo) / kActivationLevel;
            for (size_t k = 0; k < depth; ++k) {
                exact += double(x[i * depth + k]) * w[k * outputs + n];
                bound += std::fabs(x[i * depth + k]) * ws / 2 + std::fabs(w[k * outputs + n]) * xs / 2 + ws * xs / 4;
            }
            EXPECT_NEAR(y[i * outputs + n], exact, bound + 1e-4) << i << "," << n;
        }
}

// `kept`: products [first, last) that stay in floats.
std::vector<float> runModel(const TinyModel &model, const std::vector<int64_t> &shape, std::vector<float> x,
                            bool integers, std::vector<std::pair<size_t, size_t>> kept = {}) {
    static Environment environment(LoggingLevel::error, "test");
    SessionOptions options;
    options.setIntraOpNumThreads(2);
    options.setIntegerProducts(integers);
    for (const auto &[first, last] : kept) options.keepProductsInFloats(first, last);
    const std::string bytes = model.bytes();
    Session session(environment, bytes.data(), bytes.size(), options);
    const Tensor input = Tensor::view(x.data(), x.size(), shape);
    std::vector<Tensor> out = session.run({session.inputName(0)}, {input}, {session.outputName(0)});
    return std::vector<float>(out[0].data(), out[0].data() + out[0].elementCount());
}

std::vector<float> smooth(size_t count, float phase) {
    std::vector<float> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = std::sin(float(i) * 0.77f + phase) * 0.5f;
    return v;
}

// Uniform random weights scaled by the depth, so that a chain of them keeps
// its values' size.
std::vector<float> dense(int64_t channels, unsigned seed) {
    std::mt19937 random(seed);
    const float bound = std::sqrt(3.0f / float(channels));
    std::uniform_real_distribution<float> uniform(-bound, bound);
    std::vector<float> w(size_t(channels * channels));
    for (float &v : w) v = uniform(random);
    return w;
}

// A chain of `count` pointwise convolutions with bias (channels wide), or of
// products by constant [channels x channels] matrices.
TinyModel chain(bool convolutions, size_t count, int64_t channels) {
    TinyModel m(11);
    m.input("x");
    // Names built by append: GCC 12 reports a false overlap in "y" + std::string.
    const auto name = [](const char *prefix, size_t n) { return std::string(prefix).append(std::to_string(n)); };
    m.output(name("y", count));
    for (size_t i = 1; i <= count; ++i) {
        const std::string w = name("w", i), in = name("y", i - 1), out = name("y", i);
        if (convolutions) {
            m.constant(w, {channels, channels, 1, 1}, dense(channels, unsigned(i)));
            m.constant(name("b", i), {channels}, smooth(size_t(channels), float(i) + 0.5f));
            m.node("Conv", {i == 1 ? "x" : in, w, name("b", i)}, {out});
        } else {
            m.constant(w, {channels, channels}, dense(channels, unsigned(i)));
            m.node("MatMul", {i == 1 ? "x" : in, w}, {out});
        }
    }
    return m;
}

// Through a session: the middle products of a chain run in 8 bits when asked
// and stay near the float result; the first and last always run in floats, and
// so do those the session is told to keep in floats.
TEST(IntegerProducts, SessionsQuantiseAllButTheFirstAndLastProduct) {
    if (!haveAvx2()) GTEST_SKIP() << "this processor has no AVX2; the float path runs instead";
    const auto channels = int64_t(kIntegerMinimumDepth) + 5;
    for (bool convolutions : {true, false}) {
        const std::vector<int64_t> shape =
            convolutions ? std::vector<int64_t>{1, channels, 5, 13} : std::vector<int64_t>{2, 17, channels};
        const std::vector<float> x = smooth(size_t(elementCountOf(shape)), 0.3f);
        const std::string kind = convolutions ? "convolutions" : "matrix products";

        TinyModel two = chain(convolutions, 2, channels);
        EXPECT_EQ(runModel(two, shape, x, true), runModel(two, shape, x, false)) << kind;
        // Shallow products stay in floats wherever they are.
        std::vector<int64_t> shallowShape = shape;
        (convolutions ? shallowShape[1] : shallowShape.back()) = 37;
        const std::vector<float> y = smooth(size_t(elementCountOf(shallowShape)), 0.3f);
        TinyModel shallow = chain(convolutions, 4, 37);
        EXPECT_EQ(runModel(shallow, shallowShape, y, true), runModel(shallow, shallowShape, y, false)) << kind;

        TinyModel four = chain(convolutions, 4, channels);
        const std::vector<float> exact = runModel(four, shape, x, false), integers = runModel(four, shape, x, true);
        ASSERT_EQ(exact.size(), integers.size());
        EXPECT_NE(exact, integers) << kind << ": the middle products were not quantised";
        float largest = 0, error = 0;
        for (size_t i = 0; i < exact.size(); ++i) {
            largest = std::max(largest, std::fabs(exact[i]));
            error = std::max(error, std::fabs(exact[i] - integers[i]));
        }
        EXPECT_LT(error, 0.03f * largest) << kind;
        // The middle products kept in floats by their places in graph order: the
        // exact result again; keeping one of them leaves the other quantised.
        EXPECT_EQ(runModel(four, shape, x, true, {{1, 3}}), exact) << kind;
        EXPECT_EQ(runModel(four, shape, x, true, {{1, 2}, {2, 3}}), exact) << kind;
        EXPECT_NE(runModel(four, shape, x, true, {{2, 3}}), exact) << kind;
    }
}

// Dense 3x3 convolutions (padded, so the padding's zeros are quantised too) of
// a depth past the threshold: the middle one runs by taps in 8 bits, the
// result stays near the float one; a shallower chain stays in floats.
TEST(IntegerProducts, SessionsQuantiseConvolutionsByTaps) {
    if (!haveAvx2()) GTEST_SKIP() << "this processor has no AVX2; the float path runs instead";
    const auto threeByThree = [](int64_t channels) {
        TinyModel m(11);
        m.input("x");
        m.output("y3");
        for (int i = 1; i <= 3; ++i) {
            const std::string n = std::to_string(i), previous = i == 1 ? "x" : "y" + std::to_string(i - 1);
            std::vector<float> w = dense(channels * 3, unsigned(i));
            w.resize(size_t(channels * channels * 9));
            m.constant("w" + n, {channels, channels, 3, 3}, w);
            m.constant("b" + n, {channels}, smooth(size_t(channels), float(i)));
            onnx::NodeProto &conv = m.node("Conv", {previous, "w" + n, "b" + n}, {"y" + n});
            setInts(conv, "pads", {1, 1, 1, 1});
        }
        return m;
    };
    const int64_t deep = int64_t(kIntegerMinimumDepth) / 9 + 3, shallow = 8;
    for (int64_t channels : {deep, shallow}) {
        const std::vector<int64_t> shape{2, channels, 9, 37};
        const std::vector<float> x = smooth(size_t(elementCountOf(shape)), 0.1f);
        TinyModel model = threeByThree(channels);
        const std::vector<float> exact = runModel(model, shape, x, false), integers = runModel(model, shape, x, true);
        ASSERT_EQ(exact.size(), integers.size());
        if (channels == shallow) {
            EXPECT_EQ(exact, integers);
            continue;
        }
        EXPECT_NE(exact, integers) << "the middle convolution was not quantised";
        float largest = 0, error = 0;
        for (size_t i = 0; i < exact.size(); ++i) {
            largest = std::max(largest, std::fabs(exact[i]));
            error = std::max(error, std::fabs(exact[i] - integers[i]));
        }
        EXPECT_LT(error, 0.03f * largest);
    }
}

} // namespace
} // namespace ocrtool::test
