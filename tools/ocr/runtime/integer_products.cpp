#include "tools/ocr/runtime/integer_products.h"

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tools/ocr/runtime/kernels.h"
#include "tools/ocr/runtime/thread_pool.h"
#include "tools/ocr/runtime/vector_math.h"

namespace ocrtool::runtime {

namespace {

// R rows against V blocks of eight columns, over all groups of four depths.
// Each step broadcasts four bytes of a row against four bytes of eight
// columns. With AVX2 the bytes are multiplied into pair sums (vpmaddubsw,
// unsigned by signed) that are widened into the 32-bit sums (vpmaddwd by
// ones); with AVX-VNNI one vpdpbusd does both. The pair sums never saturate,
// so both give the same exact sums.
template <int R, int V, bool RowsUnsigned, bool Vnni> struct Tile;

template <int R, int V, bool RowsUnsigned>
__attribute__((target("avx2"))) inline __m256i stepAvx2(__m256i acc, __m256i row, __m256i columns) {
    const __m256i pairs = RowsUnsigned ? _mm256_maddubs_epi16(row, columns) : _mm256_maddubs_epi16(columns, row);
    return _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, _mm256_set1_epi16(1)));
}

template <int R, int V, bool RowsUnsigned>
__attribute__((target("avx2,avxvnni"))) inline __m256i stepVnni(__m256i acc, __m256i row, __m256i columns) {
    return RowsUnsigned ? _mm256_dpbusd_avx_epi32(acc, row, columns) : _mm256_dpbusd_avx_epi32(acc, columns, row);
}

#define OCR_INTEGER_TILE(NAME, TARGET, STEP)                                                                           \
    template <int R, int V, bool RowsUnsigned>                                                                         \
    __attribute__((target(TARGET))) void NAME(size_t groups, const uint8_t *rows, size_t stride,                       \
                                              const uint8_t *packed, size_t groupStride, int32_t *c, size_t ldc,       \
                                              bool accumulate) {                                                       \
        __m256i acc[R][V];                                                                                             \
        for (int r = 0; r < R; ++r)                                                                                    \
            for (int v = 0; v < V; ++v)                                                                                \
                acc[r][v] = accumulate ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c + r * ldc + 8 * v))    \
                                       : _mm256_setzero_si256();                                                       \
        for (size_t g = 0; g < groups; ++g) {                                                                          \
            __m256i columns[V];                                                                                        \
            for (int v = 0; v < V; ++v)                                                                                \
                columns[v] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(packed + g * groupStride + 32 * v)); \
            for (int r = 0; r < R; ++r) {                                                                              \
                int32_t four;                                                                                          \
                std::memcpy(&four, rows + r * stride + 4 * g, 4);                                                      \
                const __m256i row = _mm256_set1_epi32(four);                                                           \
                for (int v = 0; v < V; ++v) acc[r][v] = STEP<R, V, RowsUnsigned>(acc[r][v], row, columns[v]);          \
            }                                                                                                          \
        }                                                                                                              \
        for (int r = 0; r < R; ++r)                                                                                    \
            for (int v = 0; v < V; ++v)                                                                                \
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(c + r * ldc + 8 * v), acc[r][v]);                      \
    }

OCR_INTEGER_TILE(tileAvx2, "avx2", stepAvx2)
OCR_INTEGER_TILE(tileVnni, "avx2,avxvnni", stepVnni)
#undef OCR_INTEGER_TILE

template <int R, int V, bool RowsUnsigned, bool Vnni>
inline void tile(size_t groups, const uint8_t *rows, size_t stride, const uint8_t *packed, size_t groupStride,
                 int32_t *c, size_t ldc, bool accumulate) {
    if constexpr (Vnni)
        tileVnni<R, V, RowsUnsigned>(groups, rows, stride, packed, groupStride, c, ldc, accumulate);
    else
        tileAvx2<R, V, RowsUnsigned>(groups, rows, stride, packed, groupStride, c, ldc, accumulate);
}

template <int R, bool RowsUnsigned, bool Vnni>
void rowBlock(size_t blocks, size_t groups, const uint8_t *rows, size_t stride, const uint8_t *packed,
              size_t groupStride, int32_t *c, size_t ldc, bool accumulate) {
    size_t b = 0;
    for (; b + 3 <= blocks; b += 3)
        tile<R, 3, RowsUnsigned, Vnni>(groups, rows, stride, packed + 32 * b, groupStride, c + 8 * b, ldc, accumulate);
    if (blocks - b == 2)
        tile<R, 2, RowsUnsigned, Vnni>(groups, rows, stride, packed + 32 * b, groupStride, c + 8 * b, ldc, accumulate);
    else if (blocks - b == 1)
        tile<R, 1, RowsUnsigned, Vnni>(groups, rows, stride, packed + 32 * b, groupStride, c + 8 * b, ldc, accumulate);
}

template <bool RowsUnsigned, bool Vnni>
void product(size_t rowCount, size_t columns, size_t depth, const uint8_t *rows, size_t stride, const uint8_t *packed,
             size_t groupStride, int32_t *c, size_t ldc, bool accumulate) {
    const size_t cp = paddedColumns(columns), groups = paddedDepth(depth) / 4;
    // Column panels that stay in the first-level cache across the rows.
    const size_t panel = std::max<size_t>(24, 6144 / std::max<size_t>(1, groups) / 24 * 24);
    for (size_t j0 = 0; j0 < cp; j0 += panel) {
        const size_t blocks = (std::min(cp, j0 + panel) - j0) / 8;
        const uint8_t *p = packed + j0 * 4;
        size_t i = 0;
        for (; i + 4 <= rowCount; i += 4)
            rowBlock<4, RowsUnsigned, Vnni>(blocks, groups, rows + i * stride, stride, p, groupStride, c + i * ldc + j0,
                                            ldc, accumulate);
        switch (rowCount - i) {
        case 3:
            rowBlock<3, RowsUnsigned, Vnni>(blocks, groups, rows + i * stride, stride, p, groupStride, c + i * ldc + j0,
                                            ldc, accumulate);
            break;
        case 2:
            rowBlock<2, RowsUnsigned, Vnni>(blocks, groups, rows + i * stride, stride, p, groupStride, c + i * ldc + j0,
                                            ldc, accumulate);
            break;
        case 1:
            rowBlock<1, RowsUnsigned, Vnni>(blocks, groups, rows + i * stride, stride, p, groupStride, c + i * ldc + j0,
                                            ldc, accumulate);
            break;
        default:
            break;
        }
    }
}

// The same with AVX-512 VNNI: tiles of R rows against V registers of
// sixteen columns (two blocks of eight), the one block that may be left over
// on a 256-bit register of the same instruction set.
#define OCR_AVX512_VNNI "avx512f,avx512bw,avx512vl,avx512vnni"

template <bool RowsUnsigned>
__attribute__((target(OCR_AVX512_VNNI))) inline __m512i step512(__m512i acc, __m512i row, __m512i columns) {
    return RowsUnsigned ? _mm512_dpbusd_epi32(acc, row, columns) : _mm512_dpbusd_epi32(acc, columns, row);
}

// One array of sums per column register and the loops unrolled: a
// two-dimensional array of this many 512-bit sums the compiler keeps on the stack.
template <int R, int V, bool RowsUnsigned>
__attribute__((target(OCR_AVX512_VNNI))) void tile512(size_t groups, const uint8_t *rows, size_t stride,
                                                      const uint8_t *packed, size_t groupStride, int32_t *c, size_t ldc,
                                                      bool accumulate) {
    static_assert(V >= 1 && V <= 3);
    __m512i s0[R], s1[R], s2[R];
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
        const int32_t *to = c + r * ldc;
        s0[r] = accumulate ? _mm512_loadu_si512(to) : _mm512_setzero_si512();
        if constexpr (V > 1) s1[r] = accumulate ? _mm512_loadu_si512(to + 16) : _mm512_setzero_si512();
        if constexpr (V > 2) s2[r] = accumulate ? _mm512_loadu_si512(to + 32) : _mm512_setzero_si512();
    }
    for (size_t g = 0; g < groups; ++g) {
        const uint8_t *from = packed + g * groupStride;
        const __m512i c0 = _mm512_loadu_si512(from);
        const __m512i c1 = V > 1 ? _mm512_loadu_si512(from + 64) : c0;
        const __m512i c2 = V > 2 ? _mm512_loadu_si512(from + 128) : c0;
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r) {
            int32_t four;
            std::memcpy(&four, rows + r * stride + 4 * g, 4);
            const __m512i row = _mm512_set1_epi32(four);
            s0[r] = step512<RowsUnsigned>(s0[r], row, c0);
            if constexpr (V > 1) s1[r] = step512<RowsUnsigned>(s1[r], row, c1);
            if constexpr (V > 2) s2[r] = step512<RowsUnsigned>(s2[r], row, c2);
        }
    }
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
        int32_t *to = c + r * ldc;
        _mm512_storeu_si512(to, s0[r]);
        if constexpr (V > 1) _mm512_storeu_si512(to + 16, s1[r]);
        if constexpr (V > 2) _mm512_storeu_si512(to + 32, s2[r]);
    }
}

template <int R, bool RowsUnsigned>
__attribute__((target(OCR_AVX512_VNNI))) void tailBlock512(size_t groups, const uint8_t *rows, size_t stride,
                                                           const uint8_t *packed, size_t groupStride, int32_t *c,
                                                           size_t ldc, bool accumulate) {
    __m256i acc[R];
    for (int r = 0; r < R; ++r)
        acc[r] =
            accumulate ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c + r * ldc)) : _mm256_setzero_si256();
    for (size_t g = 0; g < groups; ++g) {
        const __m256i columns = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(packed + g * groupStride));
        for (int r = 0; r < R; ++r) {
            int32_t four;
            std::memcpy(&four, rows + r * stride + 4 * g, 4);
            const __m256i row = _mm256_set1_epi32(four);
            acc[r] =
                RowsUnsigned ? _mm256_dpbusd_epi32(acc[r], row, columns) : _mm256_dpbusd_epi32(acc[r], columns, row);
        }
    }
    for (int r = 0; r < R; ++r) _mm256_storeu_si256(reinterpret_cast<__m256i *>(c + r * ldc), acc[r]);
}

template <int R, bool RowsUnsigned>
void rowBlock512(size_t blocks, size_t groups, const uint8_t *rows, size_t stride, const uint8_t *packed,
                 size_t groupStride, int32_t *c, size_t ldc, bool accumulate) {
    size_t b = 0;
    for (; b + 6 <= blocks; b += 6)
        tile512<R, 3, RowsUnsigned>(groups, rows, stride, packed + 32 * b, groupStride, c + 8 * b, ldc, accumulate);
    if (blocks - b >= 4) {
        tile512<R, 2, RowsUnsigned>(groups, rows, stride, packed + 32 * b, groupStride, c + 8 * b, ldc, accumulate);
        b += 4;
    } else if (blocks - b >= 2) {
        tile512<R, 1, RowsUnsigned>(groups, rows, stride, packed + 32 * b, groupStride, c + 8 * b, ldc, accumulate);
        b += 2;
    }
    if (blocks - b == 1)
        tailBlock512<R, RowsUnsigned>(groups, rows, stride, packed + 32 * b, groupStride, c + 8 * b, ldc, accumulate);
}

template <bool RowsUnsigned>
void product512(size_t rowCount, size_t columns, size_t depth, const uint8_t *rows, size_t stride,
                const uint8_t *packed, size_t groupStride, int32_t *c, size_t ldc, bool accumulate) {
    const size_t cp = paddedColumns(columns), groups = paddedDepth(depth) / 4;
    // Column panels that stay in the first-level cache across the rows, in
    // whole tiles of 48 columns.
    const size_t panel = std::max<size_t>(48, 6144 / std::max<size_t>(1, groups) / 48 * 48);
    for (size_t j0 = 0; j0 < cp; j0 += panel) {
        const size_t blocks = (std::min(cp, j0 + panel) - j0) / 8;
        const uint8_t *p = packed + j0 * 4;
        size_t i = 0;
        for (; i + 4 <= rowCount; i += 4)
            rowBlock512<4, RowsUnsigned>(blocks, groups, rows + i * stride, stride, p, groupStride, c + i * ldc + j0,
                                         ldc, accumulate);
        switch (rowCount - i) {
        case 3:
            rowBlock512<3, RowsUnsigned>(blocks, groups, rows + i * stride, stride, p, groupStride, c + i * ldc + j0,
                                         ldc, accumulate);
            break;
        case 2:
            rowBlock512<2, RowsUnsigned>(blocks, groups, rows + i * stride, stride, p, groupStride, c + i * ldc + j0,
                                         ldc, accumulate);
            break;
        case 1:
            rowBlock512<1, RowsUnsigned>(blocks, groups, rows + i * stride, stride, p, groupStride, c + i * ldc + j0,
                                         ldc, accumulate);
            break;
        default:
            break;
        }
    }
}

} // namespace

bool haveAvx512Vnni() {
    static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
    return supported;
}

bool haveAvxVnni() {
    // Read from the processor itself: GCC 12's __builtin_cpu_supports does
    // not report AVX-VNNI. Leaf 7, sub-leaf 1, EAX bit 4; the registers are
    // those of AVX2, whose state the AVX2 check already found saved.
    static const bool supported = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!haveAvx2() || __get_cpuid_max(0, nullptr) < 7) return false;
        __cpuid_count(7, 1, a, b, c, d);
        return (a >> 4 & 1u) != 0;
    }();
    return supported;
}

IntegerKernel bestIntegerKernel() {
    if (haveAvx512Vnni()) return IntegerKernel::avx512Vnni;
    return haveAvxVnni() ? IntegerKernel::avxVnni : IntegerKernel::avx2;
}

void integerProduct(bool rowsUnsigned, size_t rowCount, size_t columns, size_t depth, const void *rows, size_t stride,
                    const void *packed, int32_t *c, size_t ldc) {
    static const IntegerKernel kernel = bestIntegerKernel();
    integerProduct(kernel, rowsUnsigned, rowCount, columns, depth, rows, stride, packed, c, ldc);
}

void integerProduct(IntegerKernel kernel, bool rowsUnsigned, size_t rowCount, size_t columns, size_t depth,
                    const void *rows, size_t stride, const void *packed, int32_t *c, size_t ldc) {
    integerProduct(kernel, rowsUnsigned, rowCount, columns, depth, rows, stride, packed, paddedColumns(columns) * 4, c,
                   ldc, false);
}

void integerProduct(IntegerKernel kernel, bool rowsUnsigned, size_t rowCount, size_t columns, size_t depth,
                    const void *rows, size_t stride, const void *packed, size_t groupStride, int32_t *c, size_t ldc,
                    bool accumulate) {
    const auto *r = static_cast<const uint8_t *>(rows);
    const auto *p = static_cast<const uint8_t *>(packed);
    if (kernel == IntegerKernel::avx512Vnni) {
        (rowsUnsigned ? product512<true> : product512<false>)(rowCount, columns, depth, r, stride, p, groupStride, c,
                                                              ldc, accumulate);
        return;
    }
    const bool vnni = kernel == IntegerKernel::avxVnni;
    if (rowsUnsigned)
        (vnni ? product<true, true> : product<true, false>)(rowCount, columns, depth, r, stride, p, groupStride, c, ldc,
                                                            accumulate);
    else
        (vnni ? product<false, true> : product<false, false>)(rowCount, columns, depth, r, stride, p, groupStride, c,
                                                              ldc, accumulate);
}

float weightScale(const float *values, size_t count, size_t step) {
    float largest = 0;
    for (size_t i = 0; i < count; ++i) largest = std::max(largest, std::fabs(values[i * step]));
    return largest > 0 ? largest / float(kWeightLevel) : 1.0f;
}

int8_t quantizeWeight(float value, float scale) {
    const float q = std::nearbyint(value / scale);
    return static_cast<int8_t>(std::clamp(q, float(-kWeightLevel), float(kWeightLevel)));
}

ActivationRange activationRange(float low, float high) {
    low = std::min(low, 0.0f);
    high = std::max(high, 0.0f);
    ActivationRange range;
    if (!(high > low) || !std::isfinite(high - low)) return range;
    range.scale = (high - low) / float(kActivationLevel);
    range.inverse = 1.0f / range.scale;
    range.zero = static_cast<int32_t>(std::clamp(std::nearbyint(-low / range.scale), 0.0f, float(kActivationLevel)));
    return range;
}

namespace {

// quantizeWeight of `count` values in a row, sixteen at a time where the
// processor has AVX-512: the same quotient, rounding to even and bounds.
__attribute__((target("avx512f"))) void quantizeWeights512(const float *w, size_t count, float scale, int8_t *q) {
    const __m512 divisor = _mm512_set1_ps(scale), lowest = _mm512_set1_ps(float(-kWeightLevel)),
                 highest = _mm512_set1_ps(float(kWeightLevel));
    for (size_t i = 0; i < count; i += 16) {
        const auto lanes =
            count - i >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << (count - i)) - 1);
        const __m512 quotient =
            _mm512_maskz_div_round_ps(lanes, _mm512_maskz_loadu_ps(lanes, w + i), divisor, _MM_FROUND_CUR_DIRECTION);
        const __m512 rounded =
            _mm512_maskz_roundscale_ps(lanes, quotient, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m512 bounded = _mm512_maskz_min_ps(lanes, highest, _mm512_maskz_max_ps(lanes, lowest, rounded));
        _mm512_mask_cvtepi32_storeu_epi8(q + i, lanes, _mm512_maskz_cvttps_epi32(lanes, bounded));
    }
}

} // namespace

void quantizeWeights(const float *w, size_t count, float scale, int8_t *q) {
    static const bool wide = haveAvx512();
    if (wide) {
        quantizeWeights512(w, count, scale, q);
        return;
    }
    for (size_t i = 0; i < count; ++i) q[i] = quantizeWeight(w[i], scale);
}

uint8_t quantizeActivation(float value, const ActivationRange &range) {
    // The steps of the vector code below: bounded first (a value that is not
    // a number becomes the lower bound), rounded to even, shifted, clamped.
    float t = value * range.inverse;
    t = t > -512.0f ? t : -512.0f;
    t = t < 512.0f ? t : 512.0f;
    const int32_t q = static_cast<int32_t>(std::nearbyint(t)) + range.zero;
    return static_cast<uint8_t>(std::clamp(q, 0, kActivationLevel));
}

namespace {

// Channels [c, c + 4) of eight positions into their 32 packed bytes: each
// position's four channel bytes together, as quantizeActivation makes them.
__attribute__((target("avx2"))) inline void packEight(const float *const rowsOf[4], __m256 inverse, __m256i zero,
                                                      uint8_t *to) {
    __m256i q[4];
    for (int r = 0; r < 4; ++r) {
        __m256 t = _mm256_mul_ps(_mm256_loadu_ps(rowsOf[r]), inverse);
        t = _mm256_min_ps(_mm256_max_ps(t, _mm256_set1_ps(-512.0f)), _mm256_set1_ps(512.0f));
        q[r] = _mm256_add_epi32(_mm256_cvtps_epi32(t), zero);
    }
    // Saturating packs clamp to [0, 255], the minimum to the top level; per
    // 128-bit lane the bytes then run row by row, four positions each, and one
    // shuffle puts them position by position.
    const __m256i bytes =
        _mm256_min_epu8(_mm256_packus_epi16(_mm256_packs_epi32(q[0], q[1]), _mm256_packs_epi32(q[2], q[3])),
                        _mm256_set1_epi8(char(kActivationLevel)));
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                                           13, 2, 6, 10, 14, 3, 7, 11, 15);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to), _mm256_shuffle_epi8(bytes, order));
}

// Positions [q0, q0 + count) of channel-major input packed for the product,
// each position with its own range; columns and depths past the input are zero.
__attribute__((target("avx2"))) void packPositions(const float *in, size_t ldi, size_t inputs, size_t q0, size_t count,
                                                   const float *inverse, const int32_t *zero, uint8_t *packed) {
    const size_t cp = paddedColumns(count), whole = count / 8 * 8;
    alignas(32) static const float zeros[8] = {};
    for (size_t c = 0; c < inputs; c += 4) {
        uint8_t *group = packed + (c / 4) * cp * 4;
        for (size_t j = 0; j < whole; j += 8) {
            const float *rowsOf[4];
            for (size_t r = 0; r < 4; ++r) rowsOf[r] = c + r < inputs ? in + (c + r) * ldi + q0 + j : zeros;
            packEight(rowsOf, _mm256_loadu_ps(inverse + j),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i *>(zero + j)), group + j * 4);
        }
        // The last few positions one by one; channels past the input stay zero.
        for (size_t j = whole; j < cp; ++j)
            for (size_t r = 0; r < 4; ++r) {
                uint8_t value = 0;
                if (c + r < inputs && j < count) {
                    ActivationRange range;
                    range.inverse = inverse[j];
                    range.zero = zero[j];
                    value = quantizeActivation(in[(c + r) * ldi + q0 + j], range);
                }
                group[j * 4 + r] = value;
            }
    }
}

// `length` positions of `inputs` channel rows (`stride` apart), one range for
// all, packed into `columns` columns; columns past `length` hold the zero point.
__attribute__((target("avx2"))) void packBand(const float *in, size_t stride, size_t inputs, size_t length,
                                              size_t columns, const ActivationRange &range, uint8_t *packed) {
    const size_t whole = length / 8 * 8;
    alignas(32) static const float zeros[8] = {};
    const __m256 inverse = _mm256_set1_ps(range.inverse);
    const __m256i zero = _mm256_set1_epi32(range.zero);
    for (size_t c = 0; c < inputs; c += 4) {
        uint8_t *group = packed + (c / 4) * columns * 4;
        for (size_t j = 0; j < whole; j += 8) {
            const float *rowsOf[4];
            for (size_t r = 0; r < 4; ++r) rowsOf[r] = c + r < inputs ? in + (c + r) * stride + j : zeros;
            packEight(rowsOf, inverse, zero, group + j * 4);
        }
        for (size_t j = whole; j < columns; ++j)
            for (size_t r = 0; r < 4; ++r)
                group[j * 4 + r] = c + r >= inputs ? 0
                                   : j < length    ? quantizeActivation(in[(c + r) * stride + j], range)
                                                   : static_cast<uint8_t>(range.zero);
    }
}

// The lowest and highest value of each of `count` positions over `inputs`
// channel rows (`stride` apart), from 0: as std::min and std::max take them,
// eight positions at a time.
__attribute__((target("avx2"))) void positionRanges(const float *in, size_t stride, size_t inputs, size_t count,
                                                    float *low, float *high) {
    const size_t whole = count / 8 * 8;
    for (size_t j = 0; j < whole; j += 8) {
        __m256 lo = _mm256_setzero_ps(), hi = _mm256_setzero_ps();
        for (size_t c = 0; c < inputs; ++c) {
            const __m256 v = _mm256_loadu_ps(in + c * stride + j);
            // (v < lo) ? v : lo and (v > hi) ? v : hi, which keep lo and hi where v is not a number.
            lo = _mm256_min_ps(v, lo);
            hi = _mm256_max_ps(v, hi);
        }
        _mm256_storeu_ps(low + j, lo);
        _mm256_storeu_ps(high + j, hi);
    }
    for (size_t j = whole; j < count; ++j) {
        low[j] = high[j] = 0;
        for (size_t c = 0; c < inputs; ++c) {
            low[j] = std::min(low[j], in[c * stride + j]);
            high[j] = std::max(high[j], in[c * stride + j]);
        }
    }
}

// The same sixteen positions at a time.
__attribute__((target("avx512f"))) void positionRanges512(const float *in, size_t stride, size_t inputs, size_t count,
                                                          float *low, float *high) {
    for (size_t j = 0; j < count; j += 16) {
        const auto lanes =
            count - j >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << (count - j)) - 1);
        __m512 lo = _mm512_setzero_ps(), hi = _mm512_setzero_ps();
        for (size_t c = 0; c < inputs; ++c) {
            const __m512 v = _mm512_maskz_loadu_ps(lanes, in + c * stride + j);
            lo = _mm512_maskz_min_ps(0xffff, v, lo);
            hi = _mm512_maskz_max_ps(0xffff, v, hi);
        }
        _mm512_mask_storeu_ps(low + j, lanes, lo);
        _mm512_mask_storeu_ps(high + j, lanes, hi);
    }
}

// The lowest and highest of `inputs` rows of `length` values (`stride`
// apart), from 0: as std::min and std::max take them one by one, sixteen
// lanes at a time, then across the lanes.
__attribute__((target("avx512f"))) void bandRange512(const float *band, size_t stride, size_t inputs, size_t length,
                                                     float &low, float &high) {
    __m512 lo = _mm512_setzero_ps(), hi = _mm512_setzero_ps();
    for (size_t c = 0; c < inputs; ++c) {
        const float *row = band + c * stride;
        for (size_t j = 0; j < length; j += 16) {
            const auto lanes =
                length - j >= 16 ? static_cast<__mmask16>(0xffff) : static_cast<__mmask16>((1u << (length - j)) - 1);
            const __m512 v = _mm512_maskz_loadu_ps(lanes, row + j);
            lo = _mm512_maskz_min_ps(0xffff, v, lo);
            hi = _mm512_maskz_max_ps(0xffff, v, hi);
        }
    }
    alignas(64) float los[16], his[16];
    _mm512_store_ps(los, lo);
    _mm512_store_ps(his, hi);
    low = high = 0;
    for (int i = 0; i < 16; ++i) {
        low = std::min(low, los[i]);
        high = std::max(high, his[i]);
    }
}

// o[j] = weightScale * scale[j] * float(s[j] - zero[j] * sum), eight at a time.
__attribute__((target("avx2"))) void scaleSums(const int32_t *s, size_t count, float weightScale, const float *scale,
                                               const int32_t *zero, int32_t sum, const float *bias,
                                               const Activation *after, float *o) {
    // With a bias, the bias added and then `after` applied before the store,
    // the bits of passes doing so after it.
    const bool onRegisters = bias && after && vector::onRegisters(*after);
    const size_t whole = count / 8 * 8;
    const __m256 w = _mm256_set1_ps(weightScale), b = _mm256_set1_ps(bias ? *bias : 0.0f);
    const __m256i total = _mm256_set1_epi32(sum);
    for (size_t j = 0; j < whole; j += 8) {
        const __m256i shifted = _mm256_sub_epi32(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + j)),
            _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(zero + j)), total));
        __m256 y = _mm256_mul_ps(_mm256_mul_ps(w, _mm256_loadu_ps(scale + j)), _mm256_cvtepi32_ps(shifted));
        if (bias) y = _mm256_add_ps(y, b);
        if (onRegisters) y = vector::activate8(*after, y);
        _mm256_storeu_ps(o + j, y);
    }
    for (size_t j = whole; j < count; ++j) {
        o[j] = weightScale * scale[j] * float(s[j] - zero[j] * sum);
        if (bias) o[j] += *bias;
    }
    if (bias && after) {
        if (onRegisters)
            after->apply(o + whole, count - whole);
        else
            after->apply(o, count);
    }
}

// The same, sixteen at a time, with `bias` added and `after` applied before
// the store: the bits of scaleSums and passes adding the bias and applying
// the activation after it.
__attribute__((target("avx512f"))) void scaleSumsThen512(const int32_t *s, size_t count, float weightScale,
                                                         const float *scale, const int32_t *zero, int32_t sum,
                                                         float bias, const Activation &after, float *o) {
    const __mmask16 all = 0xffff;
    const __m512 w = _mm512_set1_ps(weightScale), b = _mm512_set1_ps(bias);
    const __m512i total = _mm512_set1_epi32(sum);
    for (size_t j = 0; j < count; j += 16) {
        const auto lanes = count - j >= 16 ? all : static_cast<__mmask16>((1u << (count - j)) - 1);
        const __m512i shifted =
            _mm512_maskz_sub_epi32(all, _mm512_maskz_loadu_epi32(lanes, s + j),
                                   _mm512_maskz_mullo_epi32(all, _mm512_maskz_loadu_epi32(lanes, zero + j), total));
        const __m512 product = _mm512_maskz_mul_round_ps(
            all, _mm512_maskz_mul_round_ps(all, w, _mm512_maskz_loadu_ps(lanes, scale + j), _MM_FROUND_CUR_DIRECTION),
            _mm512_maskz_cvtepi32_ps(all, shifted), _MM_FROUND_CUR_DIRECTION);
        __m512 biased = _mm512_maskz_add_round_ps(all, product, b, _MM_FROUND_CUR_DIRECTION);
        vector::activateEach<1>(after, &biased);
        _mm512_mask_storeu_ps(o + j, lanes, biased);
    }
}

} // namespace

// ---------------------------------------------------------------- constant matrix

QuantizedMatrix::QuantizedMatrix(const float *w, size_t depth, size_t outputs, size_t kStride, size_t nStride)
    : depth_(depth), outputs_(outputs) {
    const size_t cp = paddedColumns(outputs), dp = paddedDepth(depth);
    parts_ = PackedParts(
        "QuantizedMatrix", {dp * cp, outputs * sizeof(float), outputs * sizeof(int32_t)}, [&](void *const *parts) {
            auto *packed = static_cast<int8_t *>(parts[0]);
            auto *scales = static_cast<float *>(parts[1]);
            auto *sums = static_cast<int32_t *>(parts[2]);
            for (size_t n = 0; n < outputs; ++n) scales[n] = weightScale(w + n * nStride, depth, kStride);
            for (size_t k = 0; k < depth; ++k)
                for (size_t n = 0; n < outputs; ++n)
                    packed[((k / 4) * cp + n) * 4 + k % 4] = quantizeWeight(w[k * kStride + n * nStride], scales[n]);
            for (size_t k = 0; k < depth; ++k)
                for (size_t n = 0; n < outputs; ++n) sums[n] += packed[((k / 4) * cp + n) * 4 + k % 4];
        });
    packed_ = parts_.part<int8_t>(0);
    scales_ = parts_.part<float>(1);
    sums_ = parts_.part<int32_t>(2);
}

void QuantizedMatrix::multiply(size_t rowCount, const float *x, size_t ldx, float *y, size_t ldy) const {
    const size_t dp = paddedDepth(depth_), cp = paddedColumns(outputs_);
    constexpr size_t block = 32;
    uint8_t *rows = Scratch::take<uint8_t>(Scratch::inner, block * dp);
    int32_t *sums = Scratch::take<int32_t>(Scratch::innerSecond, block * cp);
    std::memset(rows, 0, block * dp);
    ActivationRange ranges[block];
    for (size_t i0 = 0; i0 < rowCount; i0 += block) {
        const size_t count = std::min(block, rowCount - i0);
        for (size_t i = 0; i < count; ++i) {
            const float *row = x + (i0 + i) * ldx;
            float low = 0, high = 0;
            for (size_t k = 0; k < depth_; ++k) {
                low = std::min(low, row[k]);
                high = std::max(high, row[k]);
            }
            ranges[i] = activationRange(low, high);
            uint8_t *q = rows + i * dp;
            for (size_t k = 0; k < depth_; ++k) q[k] = quantizeActivation(row[k], ranges[i]);
        }
        integerProduct(true, count, outputs_, depth_, rows, dp, packed_, sums, cp);
        for (size_t i = 0; i < count; ++i) {
            float *out = y + (i0 + i) * ldy;
            const int32_t *s = sums + i * cp;
            const float scale = ranges[i].scale;
            const int32_t zero = ranges[i].zero;
            for (size_t n = 0; n < outputs_; ++n) out[n] = scale * scales_[n] * float(s[n] - zero * sums_[n]);
        }
    }
}

// ---------------------------------------------------------------- pointwise convolution

QuantizedPointwise::QuantizedPointwise(const float *w, size_t outputs, size_t inputs)
    : outputs_(outputs), inputs_(inputs) {
    const size_t dp = paddedDepth(inputs);
    parts_ = PackedParts("QuantizedPointwise", {outputs * dp, outputs * sizeof(float), outputs * sizeof(int32_t)},
                         [&](void *const *parts) {
                             auto *rows = static_cast<int8_t *>(parts[0]);
                             auto *scales = static_cast<float *>(parts[1]);
                             auto *sums = static_cast<int32_t *>(parts[2]);
                             for (size_t m = 0; m < outputs; ++m) {
                                 scales[m] = weightScale(w + m * inputs, inputs, 1);
                                 quantizeWeights(w + m * inputs, inputs, scales[m], rows + m * dp);
                                 for (size_t c = 0; c < inputs; ++c) sums[m] += rows[m * dp + c];
                             }
                         });
    rows_ = parts_.part<int8_t>(0);
    scales_ = parts_.part<float>(1);
    sums_ = parts_.part<int32_t>(2);
}

void QuantizedPointwise::multiply(const float *in, size_t ldi, size_t p0, size_t p1, size_t m0, size_t m1, float *out,
                                  size_t ldo, const float *bias, const Activation *after) const {
    static const bool wide = haveAvx512();
    const Activation none;
    // Twelve blocks of eight positions: whole tiles across on AVX2 (24
    // columns) and on AVX-512 (48), whose narrower tails keep too few sums in
    // flight. Every position has its own scale, so the cut changes no result.
    constexpr size_t chunk = 96;
    const size_t dp = paddedDepth(inputs_);
    uint8_t *packed = Scratch::take<uint8_t>(Scratch::inner, dp * chunk);
    int32_t *sums = Scratch::take<int32_t>(Scratch::innerSecond, (m1 - m0) * chunk);
    alignas(32) float low[chunk], high[chunk], scale[chunk], inverse[chunk];
    alignas(32) int32_t zero[chunk];
    for (size_t q0 = p0; q0 < p1; q0 += chunk) {
        const size_t count = std::min(chunk, p1 - q0), cp = paddedColumns(count);
        if (wide)
            positionRanges512(in + q0, ldi, inputs_, count, low, high);
        else
            positionRanges(in + q0, ldi, inputs_, count, low, high);
        for (size_t j = 0; j < count; ++j) {
            const ActivationRange range = activationRange(low[j], high[j]);
            scale[j] = range.scale;
            inverse[j] = range.inverse;
            zero[j] = range.zero;
        }
        packPositions(in, ldi, inputs_, q0, count, inverse, zero, packed);
        integerProduct(false, m1 - m0, count, inputs_, rows_ + m0 * dp, dp, packed, sums, cp);
        for (size_t m = m0; m < m1; ++m) {
            float *o = out + (m - m0) * ldo + (q0 - p0);
            const int32_t *s = sums + (m - m0) * cp;
            const float weightScale = scales_[m];
            const int32_t sum = sums_[m];
            if (bias && wide) {
                scaleSumsThen512(s, count, weightScale, scale, zero, sum, bias[m], after ? *after : none, o);
                continue;
            }
            scaleSums(s, count, weightScale, scale, zero, sum, bias ? bias + m : nullptr, after, o);
        }
    }
}

// ---------------------------------------------------------------- convolution by taps

QuantizedTaps::QuantizedTaps(const float *w, size_t taps, size_t outputs, size_t inputs)
    : taps_(taps), outputs_(outputs), inputs_(inputs) {
    const size_t dp = paddedDepth(inputs);
    parts_ = PackedParts("QuantizedTaps", {outputs * taps * dp, outputs * sizeof(float), outputs * sizeof(int32_t)},
                         [&](void *const *parts) {
                             auto *rows = static_cast<int8_t *>(parts[0]);
                             auto *scales = static_cast<float *>(parts[1]);
                             auto *sums = static_cast<int32_t *>(parts[2]);
                             for (size_t m = 0; m < outputs; ++m) {
                                 float largest = 0;
                                 for (size_t t = 0; t < taps; ++t)
                                     for (size_t c = 0; c < inputs; ++c)
                                         largest = std::max(largest, std::fabs(w[(t * outputs + m) * inputs + c]));
                                 scales[m] = largest > 0 ? largest / float(kWeightLevel) : 1.0f;
                                 for (size_t t = 0; t < taps; ++t) {
                                     int8_t *q = rows + (t * outputs + m) * dp;
                                     quantizeWeights(w + (t * outputs + m) * inputs, inputs, scales[m], q);
                                     for (size_t c = 0; c < inputs; ++c) sums[m] += q[c];
                                 }
                             }
                         });
    rows_ = parts_.part<int8_t>(0);
    scales_ = parts_.part<float>(1);
    sums_ = parts_.part<int32_t>(2);
}

void QuantizedTaps::multiply(const float *band, size_t bandStride, size_t bandLength, const size_t *offsets,
                             size_t count, float *out, size_t ldo) const {
    // One range for the whole band: every output sums inputs from several
    // positions, which must share one scale. The padding's zeros are exact.
    float low = 0, high = 0;
    static const bool wide = haveAvx512();
    if (wide)
        bandRange512(band, bandStride, inputs_, bandLength, low, high);
    else
        for (size_t c = 0; c < inputs_; ++c) {
            const float *row = band + c * bandStride;
            for (size_t j = 0; j < bandLength; ++j) {
                low = std::min(low, row[j]);
                high = std::max(high, row[j]);
            }
        }
    const ActivationRange range = activationRange(low, high);
    // Columns past the band (read by the last taps' padded blocks of eight)
    // hold the zero point; their outputs are never used.
    const size_t columns = paddedColumns(bandLength) + 8, dp = paddedDepth(inputs_), cp = paddedColumns(count);
    uint8_t *packed = Scratch::take<uint8_t>(Scratch::inner, dp * columns);
    int32_t *sums = Scratch::take<int32_t>(Scratch::innerSecond, outputs_ * cp);
    std::memset(packed, 0, dp * columns);
    packBand(band, bandStride, inputs_, bandLength, columns, range, packed);
    static const IntegerKernel kernel = bestIntegerKernel();
    for (size_t t = 0; t < taps_; ++t)
        integerProduct(kernel, false, outputs_, count, inputs_, rows_ + t * outputs_ * dp, dp, packed + offsets[t] * 4,
                       columns * 4, sums, cp, t > 0);
    const float scale = range.scale;
    for (size_t m = 0; m < outputs_; ++m) {
        const float factor = scale * scales_[m];
        const int32_t shift = range.zero * sums_[m];
        const int32_t *s = sums + m * cp;
        float *o = out + m * ldo;
        for (size_t j = 0; j < count; ++j) o[j] = factor * float(s[j] - shift);
    }
}

} // namespace ocrtool::runtime
