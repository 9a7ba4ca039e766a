// Matrix products in 8-bit integers: weights quantised once, with one scale
// per output channel, activations quantised as they enter a product, sums
// kept in 32 bits. AVX2, with AVX-VNNI or AVX-512 VNNI where the processor has it; callers
// keep their float path where haveAvx2() is false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/ocr/runtime/packed_weights.h"

namespace ocrtool::runtime {

struct Activation;

// Weights lie in [-kWeightLevel, kWeightLevel] and activations in
// [0, kActivationLevel]: a pair of products then stays inside 16 bits
// (127 * 127 * 2 < 32767), so the AVX2 pair sum never saturates and every sum
// is exact. Of the two ways to give up the one bit this needs, seven-bit
// activations moved the readings less than seven-bit weights.
inline constexpr int kWeightLevel = 127;
inline constexpr int kActivationLevel = 127;
static_assert(2 * kWeightLevel * kActivationLevel <= 32767);

// Products of a shallower depth stay in floats: quantising each activation
// vector and scaling each result then costs more than the 8-bit sums save
// (measured on the recogniser's pointwise convolutions of 16-128 channels).
inline constexpr size_t kIntegerMinimumDepth = 192;

// Columns of a packed operand come in blocks of eight, depths in steps of four.
inline size_t paddedColumns(size_t columns) {
    return (columns + 7) / 8 * 8;
}
inline size_t paddedDepth(size_t depth) {
    return (depth + 3) / 4 * 4;
}

// An operand laid out for the product: for every four rows of depth, the
// columns in order, each with its four bytes. Padding is zero.
// source(k, j) gives the byte of depth k, column j.
template <class T, class Source> std::vector<T> packColumns(size_t depth, size_t columns, Source source) {
    const size_t cp = paddedColumns(columns), dp = paddedDepth(depth);
    std::vector<T> packed(dp * cp, T(0));
    for (size_t k = 0; k < depth; ++k)
        for (size_t j = 0; j < columns; ++j) packed[((k / 4) * cp + j) * 4 + k % 4] = source(k, j);
    return packed;
}

// c[i][j] = sum over k of rows[i][k] * packed(k, j), for i < rowCount and
// j < paddedColumns(columns), in 32 bits. `rows` has rowCount rows of
// paddedDepth(depth) bytes, `stride` apart, zero beyond depth. When
// rowsUnsigned, rows are bytes in [0, kActivationLevel] and the packed operand signed
// weights; otherwise rows are signed weights and the packed operand bytes.
// Runs on the best kernel the processor has.
void integerProduct(bool rowsUnsigned, size_t rowCount, size_t columns, size_t depth, const void *rows, size_t stride,
                    const void *packed, int32_t *c, size_t ldc);

// The kernels give the same sums; AVX-VNNI sums four bytes in one step,
// AVX-512 VNNI the same on registers twice as wide.
enum class IntegerKernel { avx2, avxVnni, avx512Vnni };
bool haveAvxVnni();
bool haveAvx512Vnni();
IntegerKernel bestIntegerKernel();
// On the kernel named, which the processor must have (tests hold each to the plain sum).
void integerProduct(IntegerKernel kernel, bool rowsUnsigned, size_t rowCount, size_t columns, size_t depth,
                    const void *rows, size_t stride, const void *packed, int32_t *c, size_t ldc);
// The same with the packed operand's groups of four depths `groupStride`
// bytes apart (a window of a wider packed operand), adding to c when
// `accumulate`.
void integerProduct(IntegerKernel kernel, bool rowsUnsigned, size_t rowCount, size_t columns, size_t depth,
                    const void *rows, size_t stride, const void *packed, size_t groupStride, int32_t *c, size_t ldc,
                    bool accumulate);

// Per-channel symmetric quantisation: q = round(w / scale) with
// scale = max |w| / kWeightLevel (1 for a channel of zeros), over `count`
// values `step` apart.
float weightScale(const float *values, size_t count, size_t step);
int8_t quantizeWeight(float value, float scale);
// quantizeWeight of `count` values in a row, into q.
void quantizeWeights(const float *w, size_t count, float scale, int8_t *q);

// Asymmetric quantisation of one activation vector: x = scale (q - zero),
// with the range widened to hold 0 exactly.
struct ActivationRange {
    float scale = 1, inverse = 1;
    int32_t zero = 0;
};
ActivationRange activationRange(float low, float high);
uint8_t quantizeActivation(float value, const ActivationRange &range);

// Weights of a constant matrix product Y = X W (W of depth x outputs), taken
// from element (k, n) at w[k * kStride + n * nStride]: packed for products
// whose rows are activation vectors of length depth.
class QuantizedMatrix {
  public:
    QuantizedMatrix() = default;
    QuantizedMatrix(const float *w, size_t depth, size_t outputs, size_t kStride, size_t nStride);
    bool empty() const { return outputs_ == 0; }
    size_t depth() const { return depth_; }
    size_t outputs() const { return outputs_; }
    // y[i][n] = sum over k of x[i][k] w[k][n], for rowCount rows of x (ldx
    // apart) into y (ldy apart); each row quantised on its own, so a row's
    // result does not depend on the rows beside it. Single-threaded.
    void multiply(size_t rowCount, const float *x, size_t ldx, float *y, size_t ldy) const;

  private:
    size_t depth_ = 0, outputs_ = 0;
    PackedParts parts_;
    const int8_t *packed_ = nullptr;
    const float *scales_ = nullptr;
    const int32_t *sums_ = nullptr; // per output: the sum of its quantised weights
};

// Weights of a pointwise convolution, out[m][p] = sum over c of w[m][c] in[c][p]
// on channel-major maps: rows of weights against packed position columns.
class QuantizedPointwise {
  public:
    QuantizedPointwise() = default;
    QuantizedPointwise(const float *w, size_t outputs, size_t inputs);
    bool empty() const { return outputs_ == 0; }
    // out rows [m0, m1) (channel m's row at out + (m - m0) * ldo) for
    // positions [p0, p1) of in (channel c's row at in + c * ldi): the bare
    // products, or with channel m's bias[m] added and then `after` where
    // given (the bits of passes making those steps after it). Each
    // position's channel vector is quantised on its own. Single-threaded.
    void multiply(const float *in, size_t ldi, size_t p0, size_t p1, size_t m0, size_t m1, float *out, size_t ldo,
                  const float *bias = nullptr, const Activation *after = nullptr) const;

  private:
    size_t outputs_ = 0, inputs_ = 0;
    PackedParts parts_;
    const int8_t *rows_ = nullptr; // [outputs][paddedDepth(inputs)]
    const float *scales_ = nullptr;
    const int32_t *sums_ = nullptr;
};

// Weights of a dense stride-1 convolution computed tap by tap over a padded
// band of the input: out[m][j] = sum over taps t and channels c of
// w[t][m][c] band[c][j + offsets[t]].
class QuantizedTaps {
  public:
    QuantizedTaps() = default;
    // w is [tap][output][input].
    QuantizedTaps(const float *w, size_t taps, size_t outputs, size_t inputs);
    bool empty() const { return outputs_ == 0; }
    // `band` holds the input channels' rows `bandStride` floats apart, of
    // which `bandLength` are read; one range quantises the whole band, so
    // that the sums of neighbouring positions share it. The bare products
    // of `count` positions go to out (output m's row at out + m * ldo).
    // Single-threaded.
    void multiply(const float *band, size_t bandStride, size_t bandLength, const size_t *offsets, size_t count,
                  float *out, size_t ldo) const;

  private:
    size_t taps_ = 0, outputs_ = 0, inputs_ = 0;
    PackedParts parts_;
    const int8_t *rows_ = nullptr; // [tap][output][paddedDepth(inputs)]
    const float *scales_ = nullptr;
    const int32_t *sums_ = nullptr; // per output: the sum of its quantised weights over every tap
};

} // namespace ocrtool::runtime
