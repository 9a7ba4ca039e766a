// Convolution, transposed convolution and matrix products over OpenBLAS.
#include <cblas.h>
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "tools/ocr/runtime/integer_products.h"
#include "tools/ocr/runtime/kernels.h"
#include "tools/ocr/runtime/thread_pool.h"
#include "tools/ocr/runtime/vector_math.h"

namespace ocrtool::runtime {

// Only the threaded builds of OpenBLAS have it, hence weak.
extern "C" __attribute__((weak)) int blas_thread_shutdown_(void);

void setBlasThreads(int threads) {
    openblas_set_num_threads(threads);
    // The library starts a thread per processor when it is loaded, unless
    // OPENBLAS_NUM_THREADS was set; left alone, they spin waiting for work
    // that never comes (half a second of processor time a run).
    if (threads == 1 && blas_thread_shutdown_) blas_thread_shutdown_();
}

namespace {

// Panels start on a cache line. aligned_alloc wants a size that is a
// multiple of the alignment, which 24-column panels of an odd depth are not.
float *allocateFloats(size_t count) {
    const size_t bytes = (std::max<size_t>(1, count) * sizeof(float) + 63) / 64 * 64;
    auto *p = static_cast<float *>(std::aligned_alloc(64, bytes));
    if (!p) throw std::bad_alloc();
    return p;
}

// C = A B (Accumulate false) or C += A B on the AVX-512 kernel, or
// C = bias + A B with one bias per row where given, then the activation
// `after` where given, defined below.
template <bool Accumulate>
__attribute__((target("avx512f"))) void gemmPanels512(size_t m, size_t n, size_t k, const float *a, size_t lda,
                                                      const float *b, size_t ldb, float *c, size_t ldc,
                                                      const Activation *after = nullptr, const float *bias = nullptr);
// The same on AVX2 with fused multiply-add, the same bits; defined below.
template <bool Accumulate>
__attribute__((target("avx2,fma"))) void gemmPanels256(size_t m, size_t n, size_t k, const float *a, size_t lda,
                                                       const float *b, size_t ldb, float *c, size_t ldc,
                                                       const Activation *after = nullptr, const float *bias = nullptr);

} // namespace

void singleGemm(size_t m, size_t n, size_t k, const float *a, size_t lda, const float *b, size_t ldb, float *c,
                size_t ldc, bool transposeA) {
    if (m == 0 || n == 0) return;
    if (k == 0) {
        for (size_t i = 0; i < m; ++i) std::fill_n(c + i * ldc, n, 0.0f);
        return;
    }
    if (!transposeA && bestFloatKernel() == FloatKernel::avx512) {
        gemmPanels512<false>(m, n, k, a, lda, b, ldb, c, ldc);
        return;
    }
    if (!transposeA && bestFloatKernel() == FloatKernel::avx2) {
        gemmPanels256<false>(m, n, k, a, lda, b, ldb, c, ldc);
        return;
    }
    cblas_sgemm(CblasRowMajor, transposeA ? CblasTrans : CblasNoTrans, CblasNoTrans, static_cast<int>(m),
                static_cast<int>(n), static_cast<int>(k), 1.0f, a, static_cast<int>(lda), b, static_cast<int>(ldb),
                0.0f, c, static_cast<int>(ldc));
}

namespace {

// R rows of C against V registers of sixteen columns of a packed panel
// (zero past the matrix's last column), over the whole depth: every row's
// value of a depth is broadcast against the panel's registers of that depth.
// The stores to C are masked to its `low` and `high` lanes. One array per
// register column and the loops unrolled: a two-dimensional array of sums
// the compiler keeps on the stack.
template <int R, int V, bool Accumulate>
__attribute__((target("avx512f"))) void gemmTile512(size_t k, const float *a, size_t lda, const float *panel, float *c,
                                                    size_t ldc, __mmask16 low, __mmask16 high, const Activation *after,
                                                    const float *bias) {
    constexpr size_t kWidth = 32;
    __m512 left[R], right[R];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) left[r] = right[r] = _mm512_setzero_ps();
    for (size_t d = 0; d < k; ++d) {
        const __m512 b0 = _mm512_load_ps(panel + d * kWidth);
        const __m512 b1 = V == 2 ? _mm512_load_ps(panel + d * kWidth + 16) : b0;
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const __m512 x = _mm512_set1_ps(a[r * lda + d]);
            left[r] = _mm512_fmadd_ps(x, b0, left[r]);
            if constexpr (V == 2) right[r] = _mm512_fmadd_ps(x, b1, right[r]);
        }
    }
    // What C held is added to the whole sum, as the matrix library does;
    // without it, zero is, which is what a C of zeros gives (a sum of -0
    // becomes +0), without a pass to zero C and one to read it back. A
    // row's bias given apart is added as a C holding it would be, without
    // the pass that fills C with it. An activation after the product is
    // applied before the store, as a pass over C would apply it.
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
        const __m512 c0 = bias         ? _mm512_set1_ps(bias[r])
                          : Accumulate ? _mm512_maskz_loadu_ps(low, c + r * ldc)
                                       : _mm512_setzero_ps();
        left[r] = _mm512_add_ps(c0, left[r]);
        if constexpr (V == 2) {
            const __m512 c1 = bias         ? _mm512_set1_ps(bias[r])
                              : Accumulate ? _mm512_maskz_loadu_ps(high, c + r * ldc + 16)
                                           : _mm512_setzero_ps();
            right[r] = _mm512_add_ps(c1, right[r]);
        }
    }
    if (after) {
        vector::activateEach<R>(*after, left);
        if constexpr (V == 2) vector::activateEach<R>(*after, right);
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
        _mm512_mask_storeu_ps(c + r * ldc, low, left[r]);
        if constexpr (V == 2) _mm512_mask_storeu_ps(c + r * ldc + 16, high, right[r]);
    }
}

// Rows of B a panel copy reads next, asked for ahead of it while the tiles
// of the panel before run: B's rows lie far apart, one stream each, more
// than the processor follows by itself, and the copy waited on every one.
struct NextPanel {
    const float *b = nullptr;
    size_t ldb = 0, width = 0;
};

template <int V, bool Accumulate>
__attribute__((target("avx512f"))) void
gemmRows512(size_t m, size_t k, const float *a, size_t lda, const float *panel, float *c, size_t ldc, __mmask16 low,
            __mmask16 high, const Activation *after = nullptr, const float *bias = nullptr, NextPanel next = {}) {
    // The next panel's rows spread over this panel's tiles, a few per tile.
    const size_t tiles = (m + 7) / 8, rowsPerTile = next.b ? (k + tiles - 1) / tiles : 0;
    size_t fetched = 0;
    auto fetchSome = [&] {
        for (const size_t end = std::min(k, fetched + rowsPerTile); fetched < end; ++fetched) {
            const char *row = reinterpret_cast<const char *>(next.b + fetched * next.ldb);
            _mm_prefetch(row, _MM_HINT_T0);
            _mm_prefetch(row + (next.width - 1) * sizeof(float), _MM_HINT_T0);
        }
    };
    size_t i = 0;
    for (; i + 8 <= m; i += 8) {
        fetchSome();
        gemmTile512<8, V, Accumulate>(k, a + i * lda, lda, panel, c + i * ldc, ldc, low, high, after,
                                      bias ? bias + i : nullptr);
    }
    fetchSome();
    const float *ai = a + i * lda;
    float *ci = c + i * ldc;
    const float *bi = bias ? bias + i : nullptr;
    switch (m - i) {
    case 7:
        gemmTile512<7, V, Accumulate>(k, ai, lda, panel, ci, ldc, low, high, after, bi);
        break;
    case 6:
        gemmTile512<6, V, Accumulate>(k, ai, lda, panel, ci, ldc, low, high, after, bi);
        break;
    case 5:
        gemmTile512<5, V, Accumulate>(k, ai, lda, panel, ci, ldc, low, high, after, bi);
        break;
    case 4:
        gemmTile512<4, V, Accumulate>(k, ai, lda, panel, ci, ldc, low, high, after, bi);
        break;
    case 3:
        gemmTile512<3, V, Accumulate>(k, ai, lda, panel, ci, ldc, low, high, after, bi);
        break;
    case 2:
        gemmTile512<2, V, Accumulate>(k, ai, lda, panel, ci, ldc, low, high, after, bi);
        break;
    case 1:
        gemmTile512<1, V, Accumulate>(k, ai, lda, panel, ci, ldc, low, high, after, bi);
        break;
    default:
        break;
    }
}

template <bool Accumulate>
__attribute__((target("avx512f"))) void gemmPanels512(size_t m, size_t n, size_t k, const float *a, size_t lda,
                                                      const float *b, size_t ldb, float *c, size_t ldc,
                                                      const Activation *after, const float *bias) {
    // Panels of 32 columns, each first copied out of B so that its rows lie
    // together: B's rows are often a multiple of the page apart, and read in
    // place their pieces compete for the same few cache sets; together they
    // stay in the first-level cache while every row of A passes over them.
    // A last panel of sixteen columns or fewer takes one register per row.
    constexpr size_t kWidth = 32;
    struct Aligned {
        void operator()(float *p) const { std::free(p); }
    };
    thread_local std::unique_ptr<float, Aligned> panelStore;
    thread_local size_t panelCapacity = 0;
    if (panelCapacity < kWidth * k) {
        panelStore.reset(allocateFloats(kWidth * k));
        panelCapacity = kWidth * k;
    }
    float *panel = panelStore.get();
    for (size_t j = 0; j < n; j += kWidth) {
        const size_t width = std::min(kWidth, n - j);
        const auto low = static_cast<__mmask16>(width >= 16 ? 0xffffu : (1u << width) - 1);
        const auto high = static_cast<__mmask16>(width >= 32 ? 0xffffu : width > 16 ? (1u << (width - 16)) - 1 : 0);
        for (size_t d = 0; d < k; ++d) {
            _mm512_store_ps(panel + kWidth * d, _mm512_maskz_loadu_ps(low, b + d * ldb + j));
            _mm512_store_ps(panel + kWidth * d + 16, _mm512_maskz_loadu_ps(high, b + d * ldb + j + 16));
        }
        NextPanel next;
        if (j + kWidth < n) next = {b + j + kWidth, ldb, std::min(kWidth, n - j - kWidth)};
        if (width > 16)
            gemmRows512<2, Accumulate>(m, k, a, lda, panel, c + j, ldc, low, high, after, bias, next);
        else
            gemmRows512<1, Accumulate>(m, k, a, lda, panel, c + j, ldc, low, high, after, bias, next);
    }
}

// A convolution's sums over all its taps for R rows of C (output channels)
// and V registers of sixteen positions: C starts from each row's bias, and
// each tap's product over the depth is taken from zero and then added to C,
// the bits of a product per tap accumulated into C. The block of C stays in
// the first-level cache across the taps and B is read in place at each tap's
// offset: no copy of B per tap, and no pass over all of C per tap.
template <int R, int V>
__attribute__((target("avx512f"))) void tapsTile512(size_t taps, const size_t *offsets, size_t k, const float *a,
                                                    size_t tapStride, const float *b, size_t ldb, float *c, size_t ldc,
                                                    __mmask16 low, __mmask16 high, const float *bias) {
    for (size_t t = 0; t < taps; ++t) {
        const float *bt = b + offsets[t];
        const float *at = a + t * tapStride;
        __m512 dot[R][V];
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r)
#pragma GCC unroll 2
            for (int v = 0; v < V; ++v) dot[r][v] = _mm512_setzero_ps();
        for (size_t d = 0; d < k; ++d) {
            const __m512 b0 = _mm512_maskz_loadu_ps(low, bt + d * ldb);
            const __m512 b1 = V == 2 ? _mm512_maskz_loadu_ps(high, bt + d * ldb + 16) : b0;
#pragma GCC unroll 8
            for (int r = 0; r < R; ++r) {
                const __m512 x = _mm512_set1_ps(at[r * k + d]);
                dot[r][0] = _mm512_fmadd_ps(x, b0, dot[r][0]);
                if constexpr (V == 2) dot[r][1] = _mm512_fmadd_ps(x, b1, dot[r][1]);
            }
        }
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r) {
            const __m512 c0 = t == 0 ? _mm512_set1_ps(bias[r]) : _mm512_maskz_loadu_ps(low, c + r * ldc);
            _mm512_mask_storeu_ps(c + r * ldc, low, _mm512_add_ps(c0, dot[r][0]));
            if constexpr (V == 2) {
                const __m512 c1 = t == 0 ? _mm512_set1_ps(bias[r]) : _mm512_maskz_loadu_ps(high, c + r * ldc + 16);
                _mm512_mask_storeu_ps(c + r * ldc + 16, high, _mm512_add_ps(c1, dot[r][1]));
            }
        }
    }
}

template <int V>
__attribute__((target("avx512f"))) void
tapsRows512(size_t m, size_t taps, const size_t *offsets, size_t k, const float *a, size_t tapStride, const float *b,
            size_t ldb, float *c, size_t ldc, __mmask16 low, __mmask16 high, const float *bias) {
    size_t i = 0;
    for (; i + 8 <= m; i += 8)
        tapsTile512<8, V>(taps, offsets, k, a + i * k, tapStride, b, ldb, c + i * ldc, ldc, low, high, bias + i);
    const float *ai = a + i * k;
    float *ci = c + i * ldc;
    const float *bi = bias + i;
    switch (m - i) {
    case 7:
        return tapsTile512<7, V>(taps, offsets, k, ai, tapStride, b, ldb, ci, ldc, low, high, bi);
    case 6:
        return tapsTile512<6, V>(taps, offsets, k, ai, tapStride, b, ldb, ci, ldc, low, high, bi);
    case 5:
        return tapsTile512<5, V>(taps, offsets, k, ai, tapStride, b, ldb, ci, ldc, low, high, bi);
    case 4:
        return tapsTile512<4, V>(taps, offsets, k, ai, tapStride, b, ldb, ci, ldc, low, high, bi);
    case 3:
        return tapsTile512<3, V>(taps, offsets, k, ai, tapStride, b, ldb, ci, ldc, low, high, bi);
    case 2:
        return tapsTile512<2, V>(taps, offsets, k, ai, tapStride, b, ldb, ci, ldc, low, high, bi);
    case 1:
        return tapsTile512<1, V>(taps, offsets, k, ai, tapStride, b, ldb, ci, ldc, low, high, bi);
    default:
        return;
    }
}

} // namespace

void tapsProduct512(size_t m, size_t n, size_t k, size_t taps, const size_t *offsets, const float *a, const float *b,
                    size_t ldb, const float *bias, float *c, size_t ldc) {
    constexpr size_t kWidth = 32;
    // The taps' rows of B lie far apart, one stream each for every input
    // channel, more than the processor follows: the next panel's lines are
    // asked for while this one is summed, once for taps that share them.
    size_t starts[64], distinct = 0;
    for (size_t t = 0; t < taps && distinct < 64; ++t)
        if (distinct == 0 || offsets[t] >= starts[distinct - 1] + 16 || offsets[t] < starts[distinct - 1])
            starts[distinct++] = offsets[t];
    for (size_t j = 0; j < n; j += kWidth) {
        const size_t width = std::min(kWidth, n - j);
        const auto low = static_cast<__mmask16>(width >= 16 ? 0xffffu : (1u << width) - 1);
        const auto high = static_cast<__mmask16>(width >= 32 ? 0xffffu : width > 16 ? (1u << (width - 16)) - 1 : 0);
        if (j + kWidth < n)
            for (size_t d = 0; d < k; ++d)
                for (size_t r = 0; r < distinct; ++r) {
                    const char *line = reinterpret_cast<const char *>(b + d * ldb + starts[r] + j + kWidth);
                    _mm_prefetch(line, _MM_HINT_T0);
                    _mm_prefetch(line + 64, _MM_HINT_T0);
                    _mm_prefetch(line + 128, _MM_HINT_T0);
                }
        if (width > 16)
            tapsRows512<2>(m, taps, offsets, k, a, m * k, b + j, ldb, c + j, ldc, low, high, bias);
        else
            tapsRows512<1>(m, taps, offsets, k, a, m * k, b + j, ldb, c + j, ldc, low, high, bias);
    }
}

namespace {

// C = A B over panels packed beforehand (see PackedMatrix).
__attribute__((target("avx512f"))) void gemmPacked512(size_t m, size_t n, size_t k, const float *a, size_t lda,
                                                      const float *panels, float *c, size_t ldc) {
    constexpr size_t kWidth = 32;
    for (size_t j = 0; j < n; j += kWidth) {
        const size_t width = std::min(kWidth, n - j);
        const auto low = static_cast<__mmask16>(width >= 16 ? 0xffffu : (1u << width) - 1);
        const auto high = static_cast<__mmask16>(width >= 32 ? 0xffffu : width > 16 ? (1u << (width - 16)) - 1 : 0);
        const float *panel = panels + (j / kWidth) * kWidth * k;
        if (width > 16)
            gemmRows512<2, false>(m, k, a, lda, panel, c + j, ldc, low, high);
        else
            gemmRows512<1, false>(m, k, a, lda, panel, c + j, ldc, low, high);
    }
}

// B's columns in panels of 32, each panel's rows one after another, the
// columns past B's zero: as gemmPanels512 copies a panel out.
__attribute__((target("avx512f"))) void packPanels512(const float *b, size_t depth, size_t columns, size_t ldb,
                                                      float *out) {
    constexpr size_t kWidth = 32;
    for (size_t j = 0; j < columns; j += kWidth) {
        const size_t width = std::min(kWidth, columns - j);
        const auto low = static_cast<__mmask16>(width >= 16 ? 0xffffu : (1u << width) - 1);
        const auto high = static_cast<__mmask16>(width >= 32 ? 0xffffu : width > 16 ? (1u << (width - 16)) - 1 : 0);
        for (size_t d = 0; d < depth; ++d, out += kWidth) {
            _mm512_store_ps(out, _mm512_maskz_loadu_ps(low, b + d * ldb + j));
            _mm512_store_ps(out + 16, _mm512_maskz_loadu_ps(high, b + d * ldb + j + 16));
        }
    }
}

// The same product on AVX2 with fused multiply-add: R rows of C against V
// registers of eight columns of a packed panel of 24, each sum taken
// over the whole depth from zero and C's value (or the row's bias) added
// last, so every element gets the bits the AVX-512 kernel gives it. Stores
// are masked to the panel's `width` columns. Activations whose steps are
// plain comparisons, products and sums run on the registers, unfused like
// Activation::apply; the curves go through it after the store.
constexpr size_t kWidth256 = 24;

template <int R, int V, bool Accumulate>
__attribute__((target("avx2,fma"), optimize("fp-contract=off"))) void
gemmTile256(size_t k, const float *a, size_t lda, const float *panel, float *c, size_t ldc, size_t width,
            const Activation *after, const float *bias) {
    __m256 sums[V][R];
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v)
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) sums[v][r] = _mm256_setzero_ps();
    for (size_t d = 0; d < k; ++d) {
        __m256 columns[V];
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) columns[v] = _mm256_load_ps(panel + d * kWidth256 + 8 * v);
#pragma GCC unroll 16
        for (int r = 0; r < R; ++r) {
            const __m256 x = _mm256_broadcast_ss(a + r * lda + d);
#pragma GCC unroll 4
            for (int v = 0; v < V; ++v) sums[v][r] = _mm256_fmadd_ps(x, columns[v], sums[v][r]);
        }
    }
    const bool full = width == 8 * V;
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i masks[V];
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v)
        masks[v] = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(width) - 8 * v), lanes);
#pragma GCC unroll 16
    for (int r = 0; r < R; ++r) {
        float *row = c + r * ldc;
#pragma GCC unroll 4
        for (int v = 0; v < V; ++v) {
            __m256 start = _mm256_setzero_ps();
            if (bias)
                start = _mm256_set1_ps(bias[r]);
            else if (Accumulate)
                start = full ? _mm256_loadu_ps(row + 8 * v) : _mm256_maskload_ps(row + 8 * v, masks[v]);
            __m256 y = _mm256_add_ps(start, sums[v][r]);
            if (after && vector::onRegisters(*after)) y = vector::activate8(*after, y);
            if (full)
                _mm256_storeu_ps(row + 8 * v, y);
            else
                _mm256_maskstore_ps(row + 8 * v, masks[v], y);
        }
    }
    if (after && !vector::onRegisters(*after))
        for (int r = 0; r < R; ++r) after->apply(c + r * ldc, width);
}

template <int V, bool Accumulate>
void gemmRows256(size_t m, size_t k, const float *a, size_t lda, const float *panel, float *c, size_t ldc, size_t width,
                 const Activation *after, const float *bias) {
    constexpr int kRows = V == 3 ? 4 : V == 2 ? 6 : 8;
    size_t i = 0;
    for (; i + kRows <= m; i += kRows)
        gemmTile256<kRows, V, Accumulate>(k, a + i * lda, lda, panel, c + i * ldc, ldc, width, after,
                                          bias ? bias + i : nullptr);
    const float *ai = a + i * lda;
    float *ci = c + i * ldc;
    const float *bi = bias ? bias + i : nullptr;
    switch (m - i) {
    case 7:
        if constexpr (kRows > 7) gemmTile256<7, V, Accumulate>(k, ai, lda, panel, ci, ldc, width, after, bi);
        break;
    case 6:
        if constexpr (kRows > 6) gemmTile256<6, V, Accumulate>(k, ai, lda, panel, ci, ldc, width, after, bi);
        break;
    case 5:
        if constexpr (kRows > 5) gemmTile256<5, V, Accumulate>(k, ai, lda, panel, ci, ldc, width, after, bi);
        break;
    case 4:
        if constexpr (kRows > 4) gemmTile256<4, V, Accumulate>(k, ai, lda, panel, ci, ldc, width, after, bi);
        break;
    case 3:
        gemmTile256<3, V, Accumulate>(k, ai, lda, panel, ci, ldc, width, after, bi);
        break;
    case 2:
        gemmTile256<2, V, Accumulate>(k, ai, lda, panel, ci, ldc, width, after, bi);
        break;
    case 1:
        gemmTile256<1, V, Accumulate>(k, ai, lda, panel, ci, ldc, width, after, bi);
        break;
    default:
        break;
    }
}

// B's columns in panels of kWidth256, each panel's rows one after another,
// the columns past B's zero. Row by row of B, each read once in order.
__attribute__((target("avx2,fma"))) void packPanels256(const float *b, size_t depth, size_t columns, size_t ldb,
                                                       float *out) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const size_t whole = columns / kWidth256, rest = columns - whole * kWidth256;
    __m256i masks[kWidth256 / 8];
    for (size_t v = 0; v < kWidth256 / 8; ++v)
        masks[v] = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(rest) - 8 * static_cast<int>(v)), lanes);
    for (size_t d = 0; d < depth; ++d) {
        const float *row = b + d * ldb;
        for (size_t p = 0; p < whole; ++p) {
            float *to = out + (p * depth + d) * kWidth256;
            for (size_t v = 0; v < kWidth256 / 8; ++v)
                _mm256_store_ps(to + 8 * v, _mm256_loadu_ps(row + p * kWidth256 + 8 * v));
        }
        if (rest) {
            float *to = out + (whole * depth + d) * kWidth256;
            for (size_t v = 0; v < kWidth256 / 8; ++v)
                _mm256_store_ps(to + 8 * v, _mm256_maskload_ps(row + whole * kWidth256 + 8 * v, masks[v]));
        }
    }
}

// C = A B over panels packed beforehand, each panel against a block of A's
// rows at a time: a block small enough to stay in the second-level cache
// while every panel passes under it. Every sum runs over the whole depth,
// so the blocking changes no bit.
template <bool Accumulate>
void gemmPacked256(size_t m, size_t n, size_t k, const float *a, size_t lda, const float *panels, float *c, size_t ldc,
                   const Activation *after = nullptr, const float *bias = nullptr) {
    const size_t blockRows = std::max<size_t>(6, (160 * 1024) / (4 * k) / 6 * 6);
    for (size_t i0 = 0; i0 < m; i0 += blockRows) {
        const size_t rows = std::min(blockRows, m - i0);
        for (size_t j = 0; j < n; j += kWidth256) {
            const size_t width = std::min(kWidth256, n - j);
            const float *panel = panels + (j / kWidth256) * kWidth256 * k;
            const float *ai = a + i0 * lda, *bi = bias ? bias + i0 : nullptr;
            float *ci = c + i0 * ldc + j;
            if (width > 16)
                gemmRows256<3, Accumulate>(rows, k, ai, lda, panel, ci, ldc, width, after, bi);
            else if (width > 8)
                gemmRows256<2, Accumulate>(rows, k, ai, lda, panel, ci, ldc, width, after, bi);
            else
                gemmRows256<1, Accumulate>(rows, k, ai, lda, panel, ci, ldc, width, after, bi);
        }
    }
}

// C = A B, C += A B or C = bias + A B, then `after`: B's columns packed, a
// few hundred at a time, into a buffer of the thread, then the packed
// product. Each row of B is read once, in order, for every panel it feeds.
template <bool Accumulate>
__attribute__((target("avx2,fma"))) void gemmPanels256(size_t m, size_t n, size_t k, const float *a, size_t lda,
                                                       const float *b, size_t ldb, float *c, size_t ldc,
                                                       const Activation *after, const float *bias) {
    struct Aligned {
        void operator()(float *p) const { std::free(p); }
    };
    thread_local std::unique_ptr<float, Aligned> panelStore;
    thread_local size_t panelCapacity = 0;
    const size_t chunk = std::max<size_t>(kWidth256, (256 * 1024) / (4 * k) / kWidth256 * kWidth256);
    const size_t needed = std::min(chunk, (n + kWidth256 - 1) / kWidth256 * kWidth256) * k;
    if (panelCapacity < needed) {
        panelStore.reset(allocateFloats(needed));
        panelCapacity = needed;
    }
    float *panels = panelStore.get();
    for (size_t j0 = 0; j0 < n; j0 += chunk) {
        const size_t columns = std::min(chunk, n - j0);
        packPanels256(b + j0, k, columns, ldb, panels);
        gemmPacked256<Accumulate>(m, columns, k, a, lda, panels, c + j0, ldc, after, bias);
    }
}

} // namespace

PackedMatrix::PackedMatrix(const float *b, size_t depth, size_t columns, size_t ldb)
    : depth_(depth), columns_(columns), avx512_(bestFloatKernel() == FloatKernel::avx512) {
    const size_t width = avx512_ ? 32 : kWidth256;
    const size_t panels = (columns + width - 1) / width;
    const bool wide = avx512_;
    parts_ = PackedParts(wide ? "PackedMatrix512" : "PackedMatrix256", {panels * width * depth * sizeof(float)},
                         [&](void *const *parts) {
                             auto *out = static_cast<float *>(parts[0]);
                             if (wide)
                                 packPanels512(b, depth, columns, ldb, out);
                             else
                                 packPanels256(b, depth, columns, ldb, out);
                         });
    panels_ = parts_.part<float>(0);
}

void PackedMatrix::multiply(size_t rows, const float *a, size_t lda, float *c, size_t ldc) const {
    if (rows == 0 || columns_ == 0) return;
    if (depth_ == 0) {
        for (size_t i = 0; i < rows; ++i) std::fill_n(c + i * ldc, columns_, 0.0f);
        return;
    }
    // A few rows of C against every panel at a time: C's rows are far apart,
    // and all of them at once would touch more pages than the processor
    // keeps translated.
    constexpr size_t kRows = 64;
    for (size_t i = 0; i < rows; i += kRows)
        if (avx512_)
            gemmPacked512(std::min(kRows, rows - i), columns_, depth_, a + i * lda, lda, panels_, c + i * ldc, ldc);
        else
            gemmPacked256<false>(std::min(kRows, rows - i), columns_, depth_, a + i * lda, lda, panels_, c + i * ldc,
                                 ldc);
}

bool haveAvx512() {
    // GCC's check of avx512f includes the system's saving of the registers.
    static const bool supported = __builtin_cpu_supports("avx512f");
    return supported;
}

FloatKernel bestFloatKernel() {
    static const FloatKernel best = haveAvx512()    ? FloatKernel::avx512
                                    : haveAvx2Fma() ? FloatKernel::avx2
                                                    : FloatKernel::blas;
    return best;
}

void gemmAccumulate(FloatKernel kernel, size_t m, size_t n, size_t k, const float *a, size_t lda, const float *b,
                    size_t ldb, float *c, size_t ldc) {
    if (m == 0 || n == 0 || k == 0) return;
    if (kernel == FloatKernel::avx512) {
        gemmPanels512<true>(m, n, k, a, lda, b, ldb, c, ldc);
        return;
    }
    if (kernel == FloatKernel::avx2) {
        gemmPanels256<true>(m, n, k, a, lda, b, ldb, c, ldc);
        return;
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(m), static_cast<int>(n),
                static_cast<int>(k), 1.0f, a, static_cast<int>(lda), b, static_cast<int>(ldb), 1.0f, c,
                static_cast<int>(ldc));
}

void gemmAccumulate(size_t m, size_t n, size_t k, const float *a, size_t lda, const float *b, size_t ldb, float *c,
                    size_t ldc) {
    static const FloatKernel kernel = bestFloatKernel();
    gemmAccumulate(kernel, m, n, k, a, lda, b, ldb, c, ldc);
}

void gemmAccumulateThen(const Activation &after, size_t m, size_t n, size_t k, const float *a, size_t lda,
                        const float *b, size_t ldb, float *c, size_t ldc) {
    static const FloatKernel kernel = bestFloatKernel();
    if (kernel == FloatKernel::avx512 && k > 0) {
        gemmPanels512<true>(m, n, k, a, lda, b, ldb, c, ldc, &after);
        return;
    }
    if (kernel == FloatKernel::avx2 && k > 0) {
        gemmPanels256<true>(m, n, k, a, lda, b, ldb, c, ldc, &after);
        return;
    }
    gemmAccumulate(kernel, m, n, k, a, lda, b, ldb, c, ldc);
    for (size_t i = 0; i < m; ++i) after.apply(c + i * ldc, n);
}

void gemmBiasThen(const Activation &after, const float *bias, size_t m, size_t n, size_t k, const float *a, size_t lda,
                  const float *b, size_t ldb, float *c, size_t ldc) {
    static const FloatKernel kernel = bestFloatKernel();
    if (kernel == FloatKernel::avx512 && k > 0) {
        gemmPanels512<true>(m, n, k, a, lda, b, ldb, c, ldc, &after, bias);
        return;
    }
    if (kernel == FloatKernel::avx2 && k > 0) {
        gemmPanels256<true>(m, n, k, a, lda, b, ldb, c, ldc, &after, bias);
        return;
    }
    for (size_t i = 0; i < m; ++i) std::fill_n(c + i * ldc, n, bias[i]);
    gemmAccumulateThen(after, m, n, k, a, lda, b, ldb, c, ldc);
}

void parallelGemm(ThreadPool &pool, size_t m, size_t n, size_t k, const float *a, size_t lda, const float *b,
                  size_t ldb, float *c, size_t ldc) {
    size_t threads = static_cast<size_t>(pool.threadCount());
    double work = double(m) * double(n) * double(k);
    if (threads == 1 || work < 2e5) {
        singleGemm(m, n, k, a, lda, b, ldb, c, ldc);
        return;
    }
    if (n >= m) {
        pool.parallelRanges(n, 16, [&](size_t begin, size_t end) {
            singleGemm(m, end - begin, k, a, lda, b + begin, ldb, c + begin, ldc);
        });
    } else {
        pool.parallelRanges(m, 4, [&](size_t begin, size_t end) {
            singleGemm(end - begin, n, k, a + begin * lda, lda, b, ldb, c + begin * ldc, ldc);
        });
    }
}

namespace {

struct DepthwiseShape {
    int64_t h, w, oh, ow, kh, kw, sh, sw, dh, dw, pt, pl;
};

// Output columns [lo, hi] of one row of a KxK depthwise convolution of
// stride S whose taps all lie inside the input: the taps are summed in a
// register per column, in the same order as the general loop below, so the
// result is the same to the bit.
template <int K, int S>
__attribute__((always_inline)) inline void depthwiseInterior(const float *const *rows, float *orow, const float *k,
                                                             int64_t lo, int64_t hi, int64_t off) {
    for (int64_t ox = lo; ox <= hi; ++ox) {
        float acc = orow[ox];
        const int64_t x0 = ox * S + off;
        for (int ky = 0; ky < K; ++ky)
            for (int kx = 0; kx < K; ++kx) acc += k[ky * K + kx] * rows[ky][x0 + kx];
        orow[ox] = acc;
    }
}

// Eight consecutive outputs of stride S across: the inputs at x, x + S, ...
template <int S> __attribute__((target("avx2"))) inline __m256 strided8(const float *x) {
    if constexpr (S == 1) {
        return _mm256_loadu_ps(x);
    } else {
        // The even elements of x[0..15]; the caller keeps x[15] inside the row.
        const __m256 a = _mm256_loadu_ps(x), b = _mm256_loadu_ps(x + 8);
        const __m256 even = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(even), _MM_SHUFFLE(3, 1, 2, 0)));
    }
}

// NV registers of eight outputs from the kernel rows [ky0, ky1): the taps in
// the order of the general loop (rows, then columns), multiply then add.
template <int NV, int K, int S>
__attribute__((target("avx2"))) inline void depthwiseBlock(const float *const *rows, int ky0, int ky1, const float *k,
                                                           int64_t x0, const float *from, float *to) {
    __m256 acc[NV];
    for (int v = 0; v < NV; ++v) acc[v] = _mm256_loadu_ps(from + 8 * v);
    for (int ky = ky0; ky < ky1; ++ky) {
        const float *r = rows[ky] + x0;
        const float *kr = k + ky * K;
        for (int kx = 0; kx < K; ++kx) {
            const __m256 weight = _mm256_set1_ps(kr[kx]);
            for (int v = 0; v < NV; ++v)
                acc[v] = _mm256_add_ps(acc[v], _mm256_mul_ps(weight, strided8<S>(r + kx + 8 * S * v)));
        }
    }
    for (int v = 0; v < NV; ++v) _mm256_storeu_ps(to + 8 * v, acc[v]);
}

// Every row of one channel of a KxK depthwise convolution of stride S across,
// eight columns per register and four registers in flight. The input rows are
// copied with zero columns around them, so every column takes the same path:
// a tap on the padding adds a product of zero, which leaves every sum as the
// general loop (rows, then columns, multiply then add, no fused multiply-add)
// makes it, but for the sign of a zero. Rows near the top and bottom, which
// most maps of the recogniser are made of, use fewer kernel rows.
template <int K, int S>
__attribute__((target("avx2"))) void depthwisePlaneAvx2(const float *in, float *o, const float *k,
                                                        const DepthwiseShape &s) {
    // Wide enough for the reads of the last block of eight outputs.
    const int64_t width = (s.ow + 7) / 8 * 8 * S + K + 8;
    float *padded = Scratch::take<float>(Scratch::inner, static_cast<size_t>(std::max<int64_t>(1, s.h) * width));
    const int64_t left = std::min(s.pl, width), copied = std::max<int64_t>(0, std::min(s.w, width - left));
    for (int64_t y = 0; y < s.h; ++y) {
        float *row = padded + y * width;
        std::fill_n(row, left, 0.0f);
        std::memcpy(row + left, in + y * s.w, static_cast<size_t>(copied) * sizeof(float));
        std::fill(row + left + copied, row + width, 0.0f);
    }
    alignas(32) float tail[8];
    for (int64_t oy = 0; oy < s.oh; ++oy) {
        float *orow = o + oy * s.ow;
        const int64_t top = oy * s.sh - s.pt;
        const int ky0 = static_cast<int>(std::max<int64_t>(0, -top));
        const int ky1 = static_cast<int>(std::min<int64_t>(K, s.h - top));
        if (ky0 >= ky1) continue;
        const float *rows[K];
        for (int ky = ky0; ky < ky1; ++ky) rows[ky] = padded + (top + ky) * width;
        int64_t ox = 0;
        for (; ox + 32 <= s.ow; ox += 32) depthwiseBlock<4, K, S>(rows, ky0, ky1, k, ox * S, orow + ox, orow + ox);
        for (; ox + 8 <= s.ow; ox += 8) depthwiseBlock<1, K, S>(rows, ky0, ky1, k, ox * S, orow + ox, orow + ox);
        if (ox < s.ow) {
            const int64_t rest = s.ow - ox;
            std::fill_n(tail, 8, 0.0f);
            std::copy_n(orow + ox, rest, tail);
            depthwiseBlock<1, K, S>(rows, ky0, ky1, k, ox * S, tail, tail);
            std::copy_n(tail, rest, orow + ox);
        }
    }
}

// The same on AVX-512 for stride 2, sixteen columns per register: the
// products and sums are separate roundings as above (the rounding forms of
// the intrinsics, which the compiler never fuses), so both give the same bits.
template <int S> __attribute__((target("avx512f"))) inline __m512 strided16(const float *x) {
    if constexpr (S == 1) {
        return _mm512_loadu_ps(x);
    } else {
        // The even elements of x[0..31]; the caller keeps x[31] inside the row.
        const __m512i even = _mm512_set_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2, 0);
        return _mm512_permutex2var_ps(_mm512_loadu_ps(x), even, _mm512_loadu_ps(x + 16));
    }
}

// acc + weight * x, the product and the sum each rounded as the scalar
// kernels round them: a fused multiply-add would round once.
__attribute__((target("avx512f"), always_inline)) inline __m512 addProduct512(__m512 acc, __m512 weight, __m512 x) {
    const __mmask16 all = 0xffff;
    return _mm512_maskz_add_round_ps(all, acc, _mm512_maskz_mul_round_ps(all, weight, x, _MM_FROUND_CUR_DIRECTION),
                                     _MM_FROUND_CUR_DIRECTION);
}

// The sums of G output rows of NV registers each, from `ox` on: each starts
// from the bias, and the residual where there is one; `store` masks the
// lanes up to `count` outputs.
template <int G, int NV>
__attribute__((target("avx512f"), always_inline)) inline void
startSums512(__m512 (&acc)[G][NV], __mmask16 (&store)[NV], int64_t count, float bias, const float *residual, int64_t ow,
             int64_t ox) {
    const __mmask16 all = 0xffff;
    for (int v = 0; v < NV; ++v) {
        const int64_t left = std::clamp<int64_t>(count - 16 * v, 0, 16);
        store[v] = static_cast<__mmask16>((1u << left) - 1);
        for (int g = 0; g < G; ++g) {
            acc[g][v] = _mm512_set1_ps(bias);
            if (residual)
                acc[g][v] =
                    _mm512_maskz_add_round_ps(all, _mm512_maskz_loadu_ps(store[v], residual + g * ow + ox + 16 * v),
                                              acc[g][v], _MM_FROUND_CUR_DIRECTION);
        }
    }
}

// The activation applied to all the sums at once, then the sums stored.
template <int G, int NV>
__attribute__((target("avx512f"), always_inline)) inline void
storeSums512(__m512 (&acc)[G][NV], const __mmask16 (&store)[NV], const Activation &activation, int64_t ow, int64_t ox,
             float *orow) {
    vector::activateEach<G * NV>(activation, &acc[0][0]);
    for (int g = 0; g < G; ++g)
        for (int v = 0; v < NV; ++v) _mm512_mask_storeu_ps(orow + g * ow + ox + 16 * v, store[v], acc[g][v]);
}

template <int NV, int K, int S>
__attribute__((target("avx512f"))) inline void depthwiseBlock512(const float *const *rows, int ky0, int ky1,
                                                                 const float *k, int64_t x0, const float *from,
                                                                 float *to) {
    const __mmask16 all = 0xffff;
    __m512 acc[NV];
    for (int v = 0; v < NV; ++v) acc[v] = _mm512_loadu_ps(from + 16 * v);
    for (int ky = ky0; ky < ky1; ++ky) {
        const float *r = rows[ky] + x0;
        const float *kr = k + ky * K;
        for (int kx = 0; kx < K; ++kx) {
            const __m512 weight = _mm512_set1_ps(kr[kx]);
            for (int v = 0; v < NV; ++v)
                acc[v] = _mm512_maskz_add_round_ps(
                    all, acc[v],
                    _mm512_maskz_mul_round_ps(all, weight, strided16<S>(r + kx + 16 * S * v), _MM_FROUND_CUR_DIRECTION),
                    _MM_FROUND_CUR_DIRECTION);
        }
    }
    for (int v = 0; v < NV; ++v) _mm512_storeu_ps(to + 16 * v, acc[v]);
}

template <int K, int S>
__attribute__((target("avx512f"))) void depthwisePlane512(const float *in, float *o, const float *k,
                                                          const DepthwiseShape &s) {
    // Wide enough for the reads of the last block of sixteen outputs.
    const int64_t width = (s.ow + 15) / 16 * 16 * S + K + 16;
    float *padded = Scratch::take<float>(Scratch::inner, static_cast<size_t>(std::max<int64_t>(1, s.h) * width));
    const int64_t left = std::min(s.pl, width), copied = std::max<int64_t>(0, std::min(s.w, width - left));
    for (int64_t y = 0; y < s.h; ++y) {
        float *row = padded + y * width;
        std::fill_n(row, left, 0.0f);
        std::memcpy(row + left, in + y * s.w, static_cast<size_t>(copied) * sizeof(float));
        std::fill(row + left + copied, row + width, 0.0f);
    }
    alignas(64) float tail[16];
    for (int64_t oy = 0; oy < s.oh; ++oy) {
        float *orow = o + oy * s.ow;
        const int64_t top = oy * s.sh - s.pt;
        const int ky0 = static_cast<int>(std::max<int64_t>(0, -top));
        const int ky1 = static_cast<int>(std::min<int64_t>(K, s.h - top));
        if (ky0 >= ky1) continue;
        const float *rows[K];
        for (int ky = ky0; ky < ky1; ++ky) rows[ky] = padded + (top + ky) * width;
        int64_t ox = 0;
        for (; ox + 64 <= s.ow; ox += 64) depthwiseBlock512<4, K, S>(rows, ky0, ky1, k, ox * S, orow + ox, orow + ox);
        for (; ox + 16 <= s.ow; ox += 16) depthwiseBlock512<1, K, S>(rows, ky0, ky1, k, ox * S, orow + ox, orow + ox);
        if (ox < s.ow) {
            const int64_t rest = s.ow - ox;
            std::fill_n(tail, 16, 0.0f);
            std::copy_n(orow + ox, rest, tail);
            depthwiseBlock512<1, K, S>(rows, ky0, ky1, k, ox * S, tail, tail);
            std::copy_n(tail, rest, orow + ox);
        }
    }
}

// Stride 1 on AVX-512: up to five registers of a row summed side by side,
// so that the sums' additions overlap, over rows copied with zero columns
// around them as above. Each output starts from its bias (and residual) and
// adds the taps in the same order and roundings as above: the same bits.
template <int NV, int K>
__attribute__((target("avx512f"))) inline void
depthwiseRow512(const float *const *rows, int ky0, int ky1, const float *k, int64_t ox, int64_t count, float bias,
                const float *residual, const Activation &activation, float *orow) {
    const __mmask16 all = 0xffff;
    __mmask16 store[NV];
    __m512 acc[NV];
    for (int v = 0; v < NV; ++v) {
        const int64_t left = std::clamp<int64_t>(count - 16 * v, 0, 16);
        store[v] = static_cast<__mmask16>((1u << left) - 1);
        acc[v] = _mm512_set1_ps(bias);
        if (residual)
            acc[v] = _mm512_maskz_add_round_ps(all, _mm512_maskz_loadu_ps(store[v], residual + ox + 16 * v), acc[v],
                                               _MM_FROUND_CUR_DIRECTION);
    }
    for (int ky = ky0; ky < ky1; ++ky) {
        const float *r = rows[ky] + ox;
        const float *kr = k + ky * K;
        for (int kx = 0; kx < K; ++kx) {
            const __m512 weight = _mm512_set1_ps(kr[kx]);
            for (int v = 0; v < NV; ++v)
                acc[v] = _mm512_maskz_add_round_ps(
                    all, acc[v],
                    _mm512_maskz_mul_round_ps(all, weight, _mm512_loadu_ps(r + kx + 16 * v), _MM_FROUND_CUR_DIRECTION),
                    _MM_FROUND_CUR_DIRECTION);
        }
    }
    vector::activateEach<NV>(activation, acc);
    for (int v = 0; v < NV; ++v) _mm512_mask_storeu_ps(orow + ox + 16 * v, store[v], acc[v]);
}

// G output rows whose kernels lie wholly inside the map (most rows of the
// recogniser's 6- and 12-row maps), side by side: each tap's weight is taken
// once for all of them, and G times the sums are in flight, which a row alone
// leaves too few of. Every output still adds its taps in the order above.
template <int G, int NV, int K>
__attribute__((target("avx512f"))) inline void
depthwiseRowGroup512(const float *row0, int64_t width, int64_t stepRows, int i0, int i1, const float *k, int64_t ox,
                     int64_t count, float bias, const float *residual, int64_t ow, const Activation &activation,
                     float *orow) {
    __mmask16 store[NV];
    __m512 acc[G][NV];
    startSums512<G, NV>(acc, store, count, bias, residual, ow, ox);
    if (stepRows == 1) {
        // Neighbouring output rows read the same input rows: each input row
        // is loaded once for every output row that reads it, which still
        // adds its taps in order of kernel row, then column. Only rows i0 to
        // i1 of the group's reach lie in the map, row i0 at row0: near its
        // top and bottom an output skips the kernel rows outside it, as a
        // row alone does.
#pragma GCC unroll 1
        for (int i = i0; i < i1; ++i) {
            const float *r = row0 + (i - i0) * width + ox;
#pragma GCC unroll 5
            for (int kx = 0; kx < K; ++kx) {
                __m512 x[NV];
#pragma GCC unroll 5
                for (int v = 0; v < NV; ++v) x[v] = _mm512_loadu_ps(r + kx + 16 * v);
#pragma GCC unroll 4
                for (int g = 0; g < G; ++g) {
                    const int ky = i - g;
                    if (ky < 0 || ky >= K) continue;
                    const __m512 weight = _mm512_set1_ps(k[ky * K + kx]);
#pragma GCC unroll 5
                    for (int v = 0; v < NV; ++v) acc[g][v] = addProduct512(acc[g][v], weight, x[v]);
                }
            }
        }
    } else {
        for (int ky = 0; ky < K; ++ky) {
            const float *kr = k + ky * K;
            for (int kx = 0; kx < K; ++kx) {
                const __m512 weight = _mm512_set1_ps(kr[kx]);
                for (int g = 0; g < G; ++g) {
                    const float *r = row0 + (g * stepRows + ky) * width + ox + kx;
                    for (int v = 0; v < NV; ++v)
                        acc[g][v] = addProduct512(acc[g][v], weight, _mm512_loadu_ps(r + 16 * v));
                }
            }
        }
    }
    storeSums512<G, NV>(acc, store, activation, ow, ox, orow);
}

template <int G, int K>
__attribute__((target("avx512f"))) inline void rowGroupOf512(int64_t registers, const float *row0, int64_t width,
                                                             int64_t step, int i0, int i1, const float *k, int64_t ox,
                                                             int64_t count, float bias, const float *residual,
                                                             int64_t ow, const Activation &activation, float *orow) {
    switch (registers) {
    case 1:
        return depthwiseRowGroup512<G, 1, K>(row0, width, step, i0, i1, k, ox, count, bias, residual, ow, activation,
                                             orow);
    case 2:
        return depthwiseRowGroup512<G, 2, K>(row0, width, step, i0, i1, k, ox, count, bias, residual, ow, activation,
                                             orow);
    case 3:
        return depthwiseRowGroup512<G, 3, K>(row0, width, step, i0, i1, k, ox, count, bias, residual, ow, activation,
                                             orow);
    case 4:
        return depthwiseRowGroup512<G, 4, K>(row0, width, step, i0, i1, k, ox, count, bias, residual, ow, activation,
                                             orow);
    default:
        return depthwiseRowGroup512<G, 5, K>(row0, width, step, i0, i1, k, ox, count, bias, residual, ow, activation,
                                             orow);
    }
}

template <int K>
__attribute__((target("avx512f"))) inline void rowGroup512(int64_t group, int64_t registers, const float *row0,
                                                           int64_t width, int64_t step, int i0, int i1, const float *k,
                                                           int64_t ox, int64_t count, float bias, const float *residual,
                                                           int64_t ow, const Activation &activation, float *orow) {
    if (group == 2)
        return rowGroupOf512<2, K>(registers, row0, width, step, i0, i1, k, ox, count, bias, residual, ow, activation,
                                   orow);
    if (group == 3)
        return rowGroupOf512<3, K>(registers, row0, width, step, i0, i1, k, ox, count, bias, residual, ow, activation,
                                   orow);
    rowGroupOf512<4, K>(registers, row0, width, step, i0, i1, k, ox, count, bias, residual, ow, activation, orow);
}

// The same for G consecutive rows near the top or bottom whose kernels reach
// the same number n of the map's rows (in a map of three rows, three
// apiece): row g sums the n rows from starts[g] with the kernel rows from
// weights[g], in the same order.
template <int G, int NV, int K>
__attribute__((target("avx512f"))) inline void
depthwiseEdgeGroup512(const float *const *starts, const float *const *weights, int64_t n, int64_t width, int64_t ox,
                      int64_t count, float bias, const float *residual, int64_t ow, const Activation &activation,
                      float *orow) {
    __mmask16 store[NV];
    __m512 acc[G][NV];
    startSums512<G, NV>(acc, store, count, bias, residual, ow, ox);
    bool shared = true;
    for (int g = 1; g < G; ++g) shared = shared && starts[g] == starts[0];
    if (shared) {
        // Rows at the top of a map, or all rows of a map smaller than the
        // kernel, start from the same row: its values are loaded once.
        for (int64_t j = 0; j < n; ++j) {
            const float *r = starts[0] + j * width + ox;
#pragma GCC unroll 5
            for (int kx = 0; kx < K; ++kx) {
                __m512 x[NV];
#pragma GCC unroll 5
                for (int v = 0; v < NV; ++v) x[v] = _mm512_loadu_ps(r + kx + 16 * v);
#pragma GCC unroll 4
                for (int g = 0; g < G; ++g) {
                    const __m512 weight = _mm512_set1_ps(weights[g][j * K + kx]);
#pragma GCC unroll 5
                    for (int v = 0; v < NV; ++v) acc[g][v] = addProduct512(acc[g][v], weight, x[v]);
                }
            }
        }
    } else {
        for (int64_t j = 0; j < n; ++j)
            for (int kx = 0; kx < K; ++kx) {
                for (int g = 0; g < G; ++g) {
                    const __m512 weight = _mm512_set1_ps(weights[g][j * K + kx]);
                    const float *r = starts[g] + j * width + ox + kx;
                    for (int v = 0; v < NV; ++v)
                        acc[g][v] = addProduct512(acc[g][v], weight, _mm512_loadu_ps(r + 16 * v));
                }
            }
    }
    storeSums512<G, NV>(acc, store, activation, ow, ox, orow);
}

template <int G, int K>
__attribute__((target("avx512f"))) inline void
edgeGroupOf512(int64_t registers, const float *const *starts, const float *const *weights, int64_t n, int64_t width,
               int64_t ox, int64_t count, float bias, const float *residual, int64_t ow, const Activation &activation,
               float *orow) {
    switch (registers) {
    case 1:
        return depthwiseEdgeGroup512<G, 1, K>(starts, weights, n, width, ox, count, bias, residual, ow, activation,
                                              orow);
    case 2:
        return depthwiseEdgeGroup512<G, 2, K>(starts, weights, n, width, ox, count, bias, residual, ow, activation,
                                              orow);
    case 3:
        return depthwiseEdgeGroup512<G, 3, K>(starts, weights, n, width, ox, count, bias, residual, ow, activation,
                                              orow);
    case 4:
        return depthwiseEdgeGroup512<G, 4, K>(starts, weights, n, width, ox, count, bias, residual, ow, activation,
                                              orow);
    default:
        return depthwiseEdgeGroup512<G, 5, K>(starts, weights, n, width, ox, count, bias, residual, ow, activation,
                                              orow);
    }
}

template <int K>
__attribute__((target("avx512f"))) inline void
edgeGroup512(int64_t group, int64_t registers, const float *const *starts, const float *const *weights, int64_t n,
             int64_t width, int64_t ox, int64_t count, float bias, const float *residual, int64_t ow,
             const Activation &activation, float *orow) {
    if (group == 2)
        return edgeGroupOf512<2, K>(registers, starts, weights, n, width, ox, count, bias, residual, ow, activation,
                                    orow);
    if (group == 3)
        return edgeGroupOf512<3, K>(registers, starts, weights, n, width, ox, count, bias, residual, ow, activation,
                                    orow);
    edgeGroupOf512<4, K>(registers, starts, weights, n, width, ox, count, bias, residual, ow, activation, orow);
}

template <int K, bool Wide>
__attribute__((target("avx512f"))) void depthwiseUnitStride512(const float *in, float *o, const float *k, float bias,
                                                               const float *residual, const Activation &activation,
                                                               const DepthwiseShape &s) {
    constexpr int64_t kSpan = 16 * 5;
    // Wide enough for the reads of the last register of a row.
    const int64_t width = (s.ow + 15) / 16 * 16 + K + 16;
    // A span of output columns whose reads, whole registers, all lie inside
    // the input's rows reads them there; the others read rows copied with
    // zero columns around them, and only the columns they read are copied.
    const auto direct = [&](int64_t ox, int64_t count) {
        return Wide && ox >= s.pl && ox - s.pl + (count + 15) / 16 * 16 + K - 1 <= s.w;
    };
    // The zero columns around the rows stay from the last plane of the same
    // layout (a map's planes come one after another) unless another kernel
    // took the buffer in between: only the rows are copied.
    thread_local int64_t zeroedWidth = 0, zeroedLeft = 0, zeroedCopied = 0, zeroedRows = 0;
    bool kept = false;
    float *padded = Scratch::take<float>(Scratch::inner, static_cast<size_t>(std::max<int64_t>(1, s.h) * width),
                                         &zeroedWidth, &kept);
    if (!kept) zeroedRows = 0;
    const int64_t left = std::min(s.pl, width), copied = std::max<int64_t>(0, std::min(s.w, width - left));
    const bool zeroed = zeroedWidth == width && zeroedLeft == left && zeroedCopied == copied && zeroedRows >= s.h;
    // Input columns [lo, hi) the copied spans read, merged where they touch.
    int64_t ranges[8][2] = {{0, copied}}, rangeCount = Wide ? 0 : 1;
    for (int64_t ox = 0; Wide && ox < s.ow; ox += kSpan) {
        const int64_t count = std::min(kSpan, s.ow - ox);
        if (direct(ox, count)) continue;
        const int64_t lo = std::clamp<int64_t>(ox - left, 0, copied),
                      hi = std::clamp<int64_t>(ox + (count + 15) / 16 * 16 + K - 1 - left, 0, copied);
        if (lo >= hi) continue;
        if (rangeCount > 0 && lo <= ranges[rangeCount - 1][1])
            ranges[rangeCount - 1][1] = std::max(ranges[rangeCount - 1][1], hi);
        else if (rangeCount < 8)
            ranges[rangeCount][0] = lo, ranges[rangeCount++][1] = hi;
        else
            ranges[rangeCount - 1][1] = copied;
    }
    const auto whole = static_cast<__mmask16>(0xffff);
    for (int64_t y = 0; y < s.h; ++y) {
        float *row = padded + y * width;
        if (!zeroed) {
            std::fill_n(row, left, 0.0f);
            std::fill(row + left + copied, row + width, 0.0f);
        }
        for (int64_t r = 0; r < rangeCount; ++r) {
            const float *from = in + y * s.w;
            float *to = row + left;
            int64_t x = ranges[r][0];
            const int64_t end = ranges[r][1];
            for (; x + 16 <= end; x += 16) _mm512_storeu_ps(to + x, _mm512_loadu_ps(from + x));
            if (x < end) {
                const auto rest = static_cast<__mmask16>(whole >> (16 - (end - x)));
                _mm512_mask_storeu_ps(to + x, rest, _mm512_maskz_loadu_ps(rest, from + x));
            }
        }
    }
    if (!zeroed) {
        zeroedWidth = width;
        zeroedLeft = left;
        zeroedCopied = copied;
        zeroedRows = s.h;
    }
    // Input row y as a span from output column ox reads it (a kernel's
    // column kx at kx from there), and the distance between rows.
    const auto rowAt = [&](int64_t y, int64_t ox, int64_t count) {
        return direct(ox, count) ? in + y * s.w + (ox - s.pl) : padded + y * width + ox;
    };
    const auto stepAt = [&](int64_t ox, int64_t count) { return direct(ox, count) ? s.w : width; };
    for (int64_t oy = 0; oy < s.oh; ++oy) {
        const int64_t top = oy * s.sh - s.pt;
        // Rows from here whose kernels lie wholly inside the map, four at most.
        int64_t inside = 0;
        while (inside < 4 && oy + inside < s.oh && top >= 0 && top + inside * s.sh + K <= s.h) ++inside;
        float *orow = o + oy * s.ow;
        const float *res = residual ? residual + oy * s.ow : nullptr;
        if (inside >= 2) {
            for (int64_t ox = 0; ox < s.ow; ox += kSpan) {
                const int64_t count = std::min(kSpan, s.ow - ox);
                rowGroup512<K>(inside, (count + 15) / 16, rowAt(top, ox, count), stepAt(ox, count), s.sh, 0,
                               static_cast<int>((inside - 1) * s.sh + K), k, 0, count, bias, res ? res + ox : nullptr,
                               s.ow, activation, orow + ox);
            }
            oy += inside - 1;
            continue;
        }
        // Of stride 1 down, rows near the top and bottom go together too, even
        // if they reach different numbers of the map's rows (as in maps of
        // six rows, two thirds of which lie near an edge).
        const int64_t together = std::min<int64_t>(4, s.oh - oy);
        if (s.sh == 1 && together >= 2) {
            const int64_t first = std::max<int64_t>(top, 0), last = std::min<int64_t>(s.h, top + together - 1 + K);
            if (first < last) {
                const auto i0 = static_cast<int>(first - top), i1 = static_cast<int>(last - top);
                for (int64_t ox = 0; ox < s.ow; ox += kSpan) {
                    const int64_t count = std::min(kSpan, s.ow - ox);
                    rowGroup512<K>(together, (count + 15) / 16, rowAt(first, ox, count), stepAt(ox, count), 1, i0, i1,
                                   k, 0, count, bias, res ? res + ox : nullptr, s.ow, activation, orow + ox);
                }
                oy += together - 1;
                continue;
            }
        }
        // Else rows from here that reach as many of the map's rows as this one.
        const auto reached = [&](int64_t y) {
            const int64_t t = y * s.sh - s.pt;
            return std::clamp<int64_t>(s.h - t, 0, K) - std::clamp<int64_t>(-t, 0, K);
        };
        const int64_t n = reached(oy);
        int64_t group = 1;
        while (group < 4 && oy + group < s.oh && reached(oy + group) == n) ++group;
        if (group >= 2 && n > 0) {
            for (int64_t ox = 0; ox < s.ow; ox += kSpan) {
                const int64_t count = std::min(kSpan, s.ow - ox);
                const float *starts[4], *weights[4];
                for (int64_t g = 0; g < group; ++g) {
                    const int64_t t = (oy + g) * s.sh - s.pt, ky0 = std::clamp<int64_t>(-t, 0, K);
                    starts[g] = rowAt(t + ky0, ox, count);
                    weights[g] = k + ky0 * K;
                }
                edgeGroup512<K>(group, (count + 15) / 16, starts, weights, n, stepAt(ox, count), 0, count, bias,
                                res ? res + ox : nullptr, s.ow, activation, orow + ox);
            }
            oy += group - 1;
            continue;
        }
        const int ky0 = static_cast<int>(std::clamp<int64_t>(-top, 0, K));
        const int ky1 = static_cast<int>(std::clamp<int64_t>(s.h - top, 0, K));
        for (int64_t ox = 0; ox < s.ow; ox += kSpan) {
            const int64_t count = std::min(kSpan, s.ow - ox);
            const float *rows[K];
            for (int ky = ky0; ky < ky1; ++ky) rows[ky] = rowAt(top + ky, ox, count);
            const float *r = res ? res + ox : nullptr;
            float *out = orow + ox;
            switch ((count + 15) / 16) {
            case 1:
                depthwiseRow512<1, K>(rows, ky0, ky1, k, 0, count, bias, r, activation, out);
                break;
            case 2:
                depthwiseRow512<2, K>(rows, ky0, ky1, k, 0, count, bias, r, activation, out);
                break;
            case 3:
                depthwiseRow512<3, K>(rows, ky0, ky1, k, 0, count, bias, r, activation, out);
                break;
            case 4:
                depthwiseRow512<4, K>(rows, ky0, ky1, k, 0, count, bias, r, activation, out);
                break;
            default:
                depthwiseRow512<5, K>(rows, ky0, ky1, k, 0, count, bias, r, activation, out);
                break;
            }
        }
    }
}

// A 3x3 convolution of stride 2 over a few input channels (a network's
// stem): too little depth for a matrix product to pay for unfolding the
// input, so it is summed directly, eight output columns to a register, from
// the input rows split into even and odd columns (output column x reads
// padded columns 2x, 2x + 1 and 2x + 2: even[x], odd[x] and even[x + 1]).
struct StemShape {
    int64_t channels, h, w, ow, pt, pl;
};

// The same on AVX-512: sixteen columns to a register and four output
// channels side by side, whose sums then wait on each other less; every
// output's products are added in the same order, so the bits are the same.
template <int M>
__attribute__((target("avx512f"))) inline void stemChannels512(const float *split, int64_t half, int64_t channels,
                                                               const float *weights, const float *bias, int64_t xa,
                                                               int64_t xb, float *const *out) {
    for (int64_t x = xa; x < xb; x += 16) {
        __m512 acc[M];
        for (int j = 0; j < M; ++j) acc[j] = _mm512_setzero_ps();
        for (int64_t c = 0; c < channels; ++c)
            for (int64_t ky = 0; ky < 3; ++ky) {
                const float *even = split + (c * 3 + ky) * 2 * half + x, *odd = even + half;
                const __m512 e0 = _mm512_loadu_ps(even), o0 = _mm512_loadu_ps(odd), e1 = _mm512_loadu_ps(even + 1);
                for (int j = 0; j < M; ++j) {
                    const float *wk = weights + (j * channels * 3 + c * 3 + ky) * 3;
                    acc[j] = _mm512_fmadd_ps(_mm512_set1_ps(wk[0]), e0, acc[j]);
                    acc[j] = _mm512_fmadd_ps(_mm512_set1_ps(wk[1]), o0, acc[j]);
                    acc[j] = _mm512_fmadd_ps(_mm512_set1_ps(wk[2]), e1, acc[j]);
                }
            }
        const auto keep = static_cast<__mmask16>(x + 16 <= xb ? 0xffffu : (1u << (xb - x)) - 1);
        for (int j = 0; j < M; ++j)
            _mm512_mask_storeu_ps(out[j] + x, keep, _mm512_add_ps(acc[j], _mm512_set1_ps(bias[j])));
    }
}

__attribute__((target("avx512f"))) void stemPositions512(const float *in, const StemShape &s, const float *weights,
                                                         const float *bias, const Activation &activation, int64_t p0,
                                                         int64_t p1, int64_t m0, int64_t m1, float *dst, int64_t ld) {
    const int64_t half = s.ow + 17; // even[x + 1] of the last block of sixteen stays inside
    float *split = Scratch::take<float>(Scratch::inner, static_cast<size_t>(s.channels * 3 * 2 * half));
    for (int64_t oy = p0 / s.ow; oy * s.ow < p1; ++oy) {
        const int64_t xa = std::max<int64_t>(0, p0 - oy * s.ow), xb = std::min(s.ow, p1 - oy * s.ow);
        for (int64_t c = 0; c < s.channels; ++c)
            for (int64_t ky = 0; ky < 3; ++ky) {
                float *even = split + (c * 3 + ky) * 2 * half, *odd = even + half;
                const int64_t iy = 2 * oy - s.pt + ky;
                const float *row = iy >= 0 && iy < s.h ? in + (c * s.h + iy) * s.w : nullptr;
                for (int64_t k = 0; k < half; ++k) {
                    const int64_t x0 = 2 * k - s.pl, x1 = x0 + 1;
                    even[k] = row && x0 >= 0 && x0 < s.w ? row[x0] : 0.0f;
                    odd[k] = row && x1 >= 0 && x1 < s.w ? row[x1] : 0.0f;
                }
            }
        for (int64_t m = m0; m < m1;) {
            float *out[4];
            const int64_t together = std::min<int64_t>(4, m1 - m);
            for (int64_t j = 0; j < together; ++j) out[j] = dst + (m + j - m0) * ld + (oy * s.ow - p0);
            const float *wm = weights + m * s.channels * 9;
            switch (together) {
            case 4:
                stemChannels512<4>(split, half, s.channels, wm, bias + m, xa, xb, out);
                break;
            case 3:
                stemChannels512<3>(split, half, s.channels, wm, bias + m, xa, xb, out);
                break;
            case 2:
                stemChannels512<2>(split, half, s.channels, wm, bias + m, xa, xb, out);
                break;
            default:
                stemChannels512<1>(split, half, s.channels, wm, bias + m, xa, xb, out);
                break;
            }
            for (int64_t j = 0; j < together; ++j) activation.apply(out[j] + xa, static_cast<size_t>(xb - xa));
            m += together;
        }
    }
}

__attribute__((target("avx2,fma"))) void stemPositions(const float *in, const StemShape &s, const float *weights,
                                                       const float *bias, const Activation &activation, int64_t p0,
                                                       int64_t p1, int64_t m0, int64_t m1, float *dst, int64_t ld) {
    const int64_t half = s.ow + 9; // even[x + 1] of the last block of eight stays inside
    float *split = Scratch::take<float>(Scratch::inner, static_cast<size_t>(s.channels * 3 * 2 * half));
    alignas(32) float tail[8];
    for (int64_t oy = p0 / s.ow; oy * s.ow < p1; ++oy) {
        const int64_t xa = std::max<int64_t>(0, p0 - oy * s.ow), xb = std::min(s.ow, p1 - oy * s.ow);
        for (int64_t c = 0; c < s.channels; ++c)
            for (int64_t ky = 0; ky < 3; ++ky) {
                float *even = split + (c * 3 + ky) * 2 * half, *odd = even + half;
                const int64_t iy = 2 * oy - s.pt + ky;
                const float *row = iy >= 0 && iy < s.h ? in + (c * s.h + iy) * s.w : nullptr;
                for (int64_t k = 0; k < half; ++k) {
                    const int64_t x0 = 2 * k - s.pl, x1 = x0 + 1;
                    even[k] = row && x0 >= 0 && x0 < s.w ? row[x0] : 0.0f;
                    odd[k] = row && x1 >= 0 && x1 < s.w ? row[x1] : 0.0f;
                }
            }
        for (int64_t m = m0; m < m1; ++m) {
            const float *wm = weights + m * s.channels * 9;
            float *out = dst + (m - m0) * ld + (oy * s.ow - p0);
            for (int64_t x = xa; x < xb; x += 8) {
                __m256 acc = _mm256_setzero_ps();
                for (int64_t c = 0; c < s.channels; ++c)
                    for (int64_t ky = 0; ky < 3; ++ky) {
                        const float *even = split + (c * 3 + ky) * 2 * half + x, *odd = even + half;
                        const float *wk = wm + (c * 3 + ky) * 3;
                        acc = _mm256_fmadd_ps(_mm256_set1_ps(wk[0]), _mm256_loadu_ps(even), acc);
                        acc = _mm256_fmadd_ps(_mm256_set1_ps(wk[1]), _mm256_loadu_ps(odd), acc);
                        acc = _mm256_fmadd_ps(_mm256_set1_ps(wk[2]), _mm256_loadu_ps(even + 1), acc);
                    }
                acc = _mm256_add_ps(acc, _mm256_set1_ps(bias[m]));
                if (x + 8 <= xb) {
                    _mm256_storeu_ps(out + x, acc);
                } else {
                    _mm256_store_ps(tail, acc);
                    std::copy_n(tail, xb - x, out + x);
                }
            }
            activation.apply(out + xa, static_cast<size_t>(xb - xa));
        }
    }
}

// One channel of a depthwise convolution; built for AVX2 too, picked at run
// time by feature (a clone per processor model is never picked on AMD), and
// without fused multiply-adds, so both builds give the same bits.
__attribute__((target_clones("default", "avx2"))) void depthwisePlaneSums(const float *in, float *o, const float *k,
                                                                          float bias, const float *residual,
                                                                          const DepthwiseShape &s) {
    if (residual) {
        for (int64_t i = 0; i < s.oh * s.ow; ++i) o[i] = residual[i] + bias;
    } else {
        std::fill_n(o, s.oh * s.ow, bias);
    }
    // Square 3x3 and 5x5 kernels without dilation, of stride 1 or 2 across.
    const int fixed = s.kh == s.kw && (s.kh == 3 || s.kh == 5) && s.dh == 1 && s.dw == 1 && (s.sw == 1 || s.sw == 2)
                          ? static_cast<int>(s.kh * 10 + s.sw)
                          : 0;
    // Stride 1 goes to depthwiseUnitStride512 (see depthwisePlane).
    if (fixed && haveAvx512())
        return fixed == 32 ? depthwisePlane512<3, 2>(in, o, k, s) : depthwisePlane512<5, 2>(in, o, k, s);
    if (fixed && haveAvx2()) {
        switch (fixed) {
        case 31:
            return depthwisePlaneAvx2<3, 1>(in, o, k, s);
        case 32:
            return depthwisePlaneAvx2<3, 2>(in, o, k, s);
        case 51:
            return depthwisePlaneAvx2<5, 1>(in, o, k, s);
        default:
            return depthwisePlaneAvx2<5, 2>(in, o, k, s);
        }
    }
    for (int64_t oy = 0; oy < s.oh; ++oy) {
        float *orow = o + oy * s.ow;
        const int64_t top = oy * s.sh - s.pt;
        if (fixed && top >= 0 && top + s.kh <= s.h) {
            // Columns whose taps all fall inside the row.
            const int64_t lo = std::min<int64_t>(s.ow, (s.pl + s.sw - 1) / s.sw);
            const int64_t hi = s.w - s.kw + s.pl < 0 ? -1 : std::min<int64_t>(s.ow - 1, (s.w - s.kw + s.pl) / s.sw);
            const float *rows[5];
            for (int64_t ky = 0; ky < s.kh; ++ky) rows[ky] = in + (top + ky) * s.w;
            auto edge = [&](int64_t ox) {
                float acc = orow[ox];
                for (int64_t ky = 0; ky < s.kh; ++ky)
                    for (int64_t kx = 0; kx < s.kw; ++kx) {
                        const int64_t ix = ox * s.sw - s.pl + kx;
                        if (ix >= 0 && ix < s.w) acc += k[ky * s.kw + kx] * rows[ky][ix];
                    }
                orow[ox] = acc;
            };
            for (int64_t ox = 0; ox < std::min(lo, s.ow); ++ox) edge(ox);
            if (hi >= lo) {
                switch (fixed) {
                case 31:
                    depthwiseInterior<3, 1>(rows, orow, k, lo, hi, -s.pl);
                    break;
                case 32:
                    depthwiseInterior<3, 2>(rows, orow, k, lo, hi, -s.pl);
                    break;
                case 51:
                    depthwiseInterior<5, 1>(rows, orow, k, lo, hi, -s.pl);
                    break;
                default:
                    depthwiseInterior<5, 2>(rows, orow, k, lo, hi, -s.pl);
                    break;
                }
            }
            for (int64_t ox = std::max(lo, hi + 1); ox < s.ow; ++ox) edge(ox);
            continue;
        }
        for (int64_t ky = 0; ky < s.kh; ++ky) {
            int64_t iy = oy * s.sh - s.pt + ky * s.dh;
            if (iy < 0 || iy >= s.h) continue;
            const float *irow = in + iy * s.w;
            for (int64_t kx = 0; kx < s.kw; ++kx) {
                float wv = k[ky * s.kw + kx];
                int64_t off = kx * s.dw - s.pl;
                // ox range with 0 <= ox*sw + off < w
                int64_t lo = off >= 0 ? 0 : (-off + s.sw - 1) / s.sw;
                int64_t hi = (s.w - 1 - off) < 0 ? -1 : (s.w - 1 - off) / s.sw;
                hi = std::min(hi, s.ow - 1);
                if (s.sw == 1) {
                    const float *ip = irow + off;
                    for (int64_t ox = lo; ox <= hi; ++ox) orow[ox] += wv * ip[ox];
                } else {
                    for (int64_t ox = lo; ox <= hi; ++ox) orow[ox] += wv * irow[ox * s.sw + off];
                }
            }
        }
    }
}

// Stride 1 on AVX2: the AVX-512 kernel above on registers of eight columns,
// two side by side (a span of sixteen columns), so that four rows of sums,
// their inputs and a weight fit the sixteen registers. Products and sums are
// rounded apart (no fused multiply-add on this target), in the same order,
// so every build gives the same bits. Activations made of comparisons,
// products and sums are applied before the store; the curves go through
// Activation::apply after it.
__attribute__((target("avx2"))) inline __m256 addProduct256(__m256 acc, __m256 weight, __m256 x) {
    return _mm256_add_ps(acc, _mm256_mul_ps(weight, x));
}

// Lanes below `count` (of eight) set.
__attribute__((target("avx2"))) inline __m256i laneMask256(int64_t count) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(std::clamp<int64_t>(count, 0, 8))),
                              _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

template <int G, int NV>
__attribute__((target("avx2"), always_inline)) inline void startSums256(__m256 (&acc)[G][NV], __m256i (&store)[NV],
                                                                        int64_t count, float bias,
                                                                        const float *residual, int64_t ow, int64_t ox) {
    for (int v = 0; v < NV; ++v) {
        store[v] = laneMask256(count - 8 * v);
        for (int g = 0; g < G; ++g) {
            acc[g][v] = _mm256_set1_ps(bias);
            if (residual) {
                const float *from = residual + g * ow + ox + 8 * v;
                acc[g][v] = _mm256_add_ps(
                    count >= 8 * (v + 1) ? _mm256_loadu_ps(from) : _mm256_maskload_ps(from, store[v]), acc[g][v]);
            }
        }
    }
}

template <int G, int NV>
__attribute__((target("avx2"), always_inline)) inline void
storeSums256(__m256 (&acc)[G][NV], const __m256i (&store)[NV], const Activation &activation, int64_t count, int64_t ow,
             int64_t ox, float *orow) {
    // Masked stores are slow on some processors: only a span's last
    // register short of eight columns takes one.
    const bool onRegisters = vector::onRegisters(activation);
    for (int g = 0; g < G; ++g) {
        for (int v = 0; v < NV; ++v) {
            const __m256 y = onRegisters ? vector::activate8(activation, acc[g][v]) : acc[g][v];
            if (count >= 8 * (v + 1))
                _mm256_storeu_ps(orow + g * ow + ox + 8 * v, y);
            else
                _mm256_maskstore_ps(orow + g * ow + ox + 8 * v, store[v], y);
        }
        if (!onRegisters) activation.apply(orow + g * ow + ox, static_cast<size_t>(count));
    }
}

template <int NV, int K>
__attribute__((target("avx2"))) inline void
depthwiseRow256(const float *const *rows, int ky0, int ky1, const float *k, int64_t ox, int64_t count, float bias,
                const float *residual, const Activation &activation, float *orow) {
    __m256i store[NV];
    __m256 acc[1][NV];
    startSums256<1, NV>(acc, store, count, bias, residual, 0, ox);
    for (int ky = ky0; ky < ky1; ++ky) {
        const float *r = rows[ky] + ox;
        const float *kr = k + ky * K;
#pragma GCC unroll 5
        for (int kx = 0; kx < K; ++kx) {
            const __m256 weight = _mm256_set1_ps(kr[kx]);
#pragma GCC unroll 6
            for (int v = 0; v < NV; ++v) acc[0][v] = addProduct256(acc[0][v], weight, _mm256_loadu_ps(r + kx + 8 * v));
        }
    }
    storeSums256<1, NV>(acc, store, activation, count, 0, ox, orow);
}

template <int G, int NV, int K>
__attribute__((target("avx2"))) inline void
depthwiseRowGroup256(const float *row0, int64_t width, const float *k, int64_t ox, int64_t count, float bias,
                     const float *residual, int64_t ow, const Activation &activation, float *orow) {
    __m256i store[NV];
    __m256 acc[G][NV];
    startSums256<G, NV>(acc, store, count, bias, residual, ow, ox);
    // Neighbouring output rows read the same input rows: each input row is
    // loaded once for every output row that reads it, which still adds its
    // taps in order of kernel row, then column.
#pragma GCC unroll 1
    for (int i = 0; i < G + K - 1; ++i) {
        const float *r = row0 + i * width + ox;
#pragma GCC unroll 5
        for (int kx = 0; kx < K; ++kx) {
            __m256 x[NV];
#pragma GCC unroll 2
            for (int v = 0; v < NV; ++v) x[v] = _mm256_loadu_ps(r + kx + 8 * v);
#pragma GCC unroll 4
            for (int g = 0; g < G; ++g) {
                const int ky = i - g;
                if (ky < 0 || ky >= K) continue;
                const __m256 weight = _mm256_set1_ps(k[ky * K + kx]);
#pragma GCC unroll 2
                for (int v = 0; v < NV; ++v) acc[g][v] = addProduct256(acc[g][v], weight, x[v]);
            }
        }
    }
    storeSums256<G, NV>(acc, store, activation, count, ow, ox, orow);
}

template <int G, int NV, int K>
__attribute__((target("avx2"))) inline void
depthwiseEdgeGroup256(const float *const *starts, const float *const *weights, int64_t n, int64_t width, int64_t ox,
                      int64_t count, float bias, const float *residual, int64_t ow, const Activation &activation,
                      float *orow) {
    __m256i store[NV];
    __m256 acc[G][NV];
    startSums256<G, NV>(acc, store, count, bias, residual, ow, ox);
    bool shared = true;
    for (int g = 1; g < G; ++g) shared = shared && starts[g] == starts[0];
    if (shared) {
        // Rows at the top of a map, or all rows of a map smaller than the
        // kernel, start from the same row: its values are loaded once.
        for (int64_t j = 0; j < n; ++j) {
            const float *r = starts[0] + j * width + ox;
#pragma GCC unroll 5
            for (int kx = 0; kx < K; ++kx) {
                __m256 x[NV];
#pragma GCC unroll 2
                for (int v = 0; v < NV; ++v) x[v] = _mm256_loadu_ps(r + kx + 8 * v);
#pragma GCC unroll 4
                for (int g = 0; g < G; ++g) {
                    const __m256 weight = _mm256_set1_ps(weights[g][j * K + kx]);
#pragma GCC unroll 2
                    for (int v = 0; v < NV; ++v) acc[g][v] = addProduct256(acc[g][v], weight, x[v]);
                }
            }
        }
    } else {
        for (int64_t j = 0; j < n; ++j)
            for (int kx = 0; kx < K; ++kx)
                for (int g = 0; g < G; ++g) {
                    const __m256 weight = _mm256_set1_ps(weights[g][j * K + kx]);
                    const float *r = starts[g] + j * width + ox + kx;
                    for (int v = 0; v < NV; ++v)
                        acc[g][v] = addProduct256(acc[g][v], weight, _mm256_loadu_ps(r + 8 * v));
                }
    }
    storeSums256<G, NV>(acc, store, activation, count, ow, ox, orow);
}

template <int K>
__attribute__((target("avx2"))) void depthwiseUnitStride256(const float *in, float *o, const float *k, float bias,
                                                            const float *residual, const Activation &activation,
                                                            const DepthwiseShape &s) {
    constexpr int64_t kSpan = 16;
    // Wide enough for the reads of the last register of a row.
    const int64_t width = (s.ow + 7) / 8 * 8 + K + 8;
    // The zero columns around the rows stay from the last plane of the same
    // layout unless another kernel took the buffer in between: only the rows
    // are copied.
    thread_local int64_t zeroedWidth = 0, zeroedLeft = 0, zeroedCopied = 0, zeroedRows = 0;
    bool kept = false;
    float *padded = Scratch::take<float>(Scratch::inner, static_cast<size_t>(std::max<int64_t>(1, s.h) * width),
                                         &zeroedWidth, &kept);
    if (!kept) zeroedRows = 0;
    const int64_t left = std::min(s.pl, width), copied = std::max<int64_t>(0, std::min(s.w, width - left));
    const bool zeroed = zeroedWidth == width && zeroedLeft == left && zeroedCopied == copied && zeroedRows >= s.h;
    for (int64_t y = 0; y < s.h; ++y) {
        float *row = padded + y * width;
        if (!zeroed) {
            std::fill_n(row, left, 0.0f);
            std::fill(row + left + copied, row + width, 0.0f);
        }
        std::memcpy(row + left, in + y * s.w, static_cast<size_t>(copied) * sizeof(float));
    }
    if (!zeroed) {
        zeroedWidth = width;
        zeroedLeft = left;
        zeroedCopied = copied;
        zeroedRows = s.h;
    }
    for (int64_t oy = 0; oy < s.oh; ++oy) {
        const int64_t top = oy * s.sh - s.pt;
        // Rows from here whose kernels lie wholly inside the map, four at most.
        int64_t inside = 0;
        while (inside < 4 && oy + inside < s.oh && top >= 0 && top + inside * s.sh + K <= s.h) ++inside;
        if (inside >= 2 && s.sh == 1) {
            const float *row0 = padded + top * width;
            float *orow = o + oy * s.ow;
            const float *res = residual ? residual + oy * s.ow : nullptr;
            for (int64_t ox = 0; ox < s.ow; ox += kSpan) {
                const int64_t count = std::min(kSpan, s.ow - ox);
                const bool two = count > 8;
                if (inside == 2)
                    two ? depthwiseRowGroup256<2, 2, K>(row0, width, k, ox, count, bias, res, s.ow, activation, orow)
                        : depthwiseRowGroup256<2, 1, K>(row0, width, k, ox, count, bias, res, s.ow, activation, orow);
                else if (inside == 3)
                    two ? depthwiseRowGroup256<3, 2, K>(row0, width, k, ox, count, bias, res, s.ow, activation, orow)
                        : depthwiseRowGroup256<3, 1, K>(row0, width, k, ox, count, bias, res, s.ow, activation, orow);
                else
                    two ? depthwiseRowGroup256<4, 2, K>(row0, width, k, ox, count, bias, res, s.ow, activation, orow)
                        : depthwiseRowGroup256<4, 1, K>(row0, width, k, ox, count, bias, res, s.ow, activation, orow);
            }
            oy += inside - 1;
            continue;
        }
        // Else rows from here that reach as many of the map's rows as this one.
        const auto reached = [&](int64_t y) {
            const int64_t t = y * s.sh - s.pt;
            return std::clamp<int64_t>(s.h - t, 0, K) - std::clamp<int64_t>(-t, 0, K);
        };
        const int64_t n = reached(oy);
        int64_t group = 1;
        while (group < 4 && oy + group < s.oh && reached(oy + group) == n) ++group;
        if (group >= 2 && n > 0) {
            const float *starts[4], *weights[4];
            for (int64_t g = 0; g < group; ++g) {
                const int64_t t = (oy + g) * s.sh - s.pt, ky0 = std::clamp<int64_t>(-t, 0, K);
                starts[g] = padded + (t + ky0) * width;
                weights[g] = k + ky0 * K;
            }
            float *orow = o + oy * s.ow;
            const float *res = residual ? residual + oy * s.ow : nullptr;
            for (int64_t ox = 0; ox < s.ow; ox += kSpan) {
                const int64_t count = std::min(kSpan, s.ow - ox);
                const bool two = count > 8;
                if (group == 2)
                    two ? depthwiseEdgeGroup256<2, 2, K>(starts, weights, n, width, ox, count, bias, res, s.ow,
                                                         activation, orow)
                        : depthwiseEdgeGroup256<2, 1, K>(starts, weights, n, width, ox, count, bias, res, s.ow,
                                                         activation, orow);
                else if (group == 3)
                    two ? depthwiseEdgeGroup256<3, 2, K>(starts, weights, n, width, ox, count, bias, res, s.ow,
                                                         activation, orow)
                        : depthwiseEdgeGroup256<3, 1, K>(starts, weights, n, width, ox, count, bias, res, s.ow,
                                                         activation, orow);
                else
                    two ? depthwiseEdgeGroup256<4, 2, K>(starts, weights, n, width, ox, count, bias, res, s.ow,
                                                         activation, orow)
                        : depthwiseEdgeGroup256<4, 1, K>(starts, weights, n, width, ox, count, bias, res, s.ow,
                                                         activation, orow);
            }
            oy += group - 1;
            continue;
        }
        float *orow = o + oy * s.ow;
        const float *res = residual ? residual + oy * s.ow : nullptr;
        const int ky0 = static_cast<int>(std::clamp<int64_t>(-top, 0, K));
        const int ky1 = static_cast<int>(std::clamp<int64_t>(s.h - top, 0, K));
        const float *rows[K] = {};
        for (int ky = ky0; ky < ky1; ++ky) rows[ky] = padded + (top + ky) * width;
        // A row alone takes up to six registers side by side, so that
        // enough sums are in flight to hide the additions' latency.
        constexpr int64_t kRowSpan = 48;
        for (int64_t ox = 0; ox < s.ow; ox += kRowSpan) {
            const int64_t count = std::min(kRowSpan, s.ow - ox);
            switch ((count + 7) / 8) {
            case 1:
                depthwiseRow256<1, K>(rows, ky0, ky1, k, ox, count, bias, res, activation, orow);
                break;
            case 2:
                depthwiseRow256<2, K>(rows, ky0, ky1, k, ox, count, bias, res, activation, orow);
                break;
            case 3:
                depthwiseRow256<3, K>(rows, ky0, ky1, k, ox, count, bias, res, activation, orow);
                break;
            case 4:
                depthwiseRow256<4, K>(rows, ky0, ky1, k, ox, count, bias, res, activation, orow);
                break;
            case 5:
                depthwiseRow256<5, K>(rows, ky0, ky1, k, ox, count, bias, res, activation, orow);
                break;
            default:
                depthwiseRow256<6, K>(rows, ky0, ky1, k, ox, count, bias, res, activation, orow);
                break;
            }
        }
    }
}

// One channel's depthwise convolution, then its activation: of stride 1
// across, applied before each store, as a pass after would apply it.
void depthwisePlane(const float *in, float *o, const float *k, float bias, const float *residual,
                    const Activation &activation, const DepthwiseShape &s) {
    if (s.kh == s.kw && (s.kh == 3 || s.kh == 5) && s.dh == 1 && s.dw == 1 && s.sw == 1 && haveAvx512()) {
        // Only rows wider than one span have spans that read the input in place.
        const bool wide = s.ow > 16 * 5;
        if (s.kh == 3)
            return wide ? depthwiseUnitStride512<3, true>(in, o, k, bias, residual, activation, s)
                        : depthwiseUnitStride512<3, false>(in, o, k, bias, residual, activation, s);
        return wide ? depthwiseUnitStride512<5, true>(in, o, k, bias, residual, activation, s)
                    : depthwiseUnitStride512<5, false>(in, o, k, bias, residual, activation, s);
    }
    if (s.kh == s.kw && (s.kh == 3 || s.kh == 5) && s.dh == 1 && s.dw == 1 && s.sw == 1 && haveAvx2()) {
        if (s.kh == 3) return depthwiseUnitStride256<3>(in, o, k, bias, residual, activation, s);
        return depthwiseUnitStride256<5>(in, o, k, bias, residual, activation, s);
    }
    depthwisePlaneSums(in, o, k, bias, residual, s);
    activation.apply(o, static_cast<size_t>(s.oh * s.ow));
}

// The ranges ThreadPool::parallelRanges hands to its threads.
std::vector<std::pair<int64_t, int64_t>> threadRanges(int64_t total, int64_t minimumChunk, int64_t threads) {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    if (total <= 0) return ranges;
    const int64_t parts = std::max<int64_t>(1, std::min(threads, total / std::max<int64_t>(1, minimumChunk)));
    const int64_t step = (total + parts - 1) / parts;
    for (int64_t begin = 0; begin < total; begin += step) ranges.emplace_back(begin, std::min(total, begin + step));
    return ranges;
}

// out += addend with numpy broadcasting of the addend to out's shape.
void addBroadcast(Tensor &out, const Tensor &addend) {
    const auto &os = out.shape();
    const auto &as = addend.shape();
    if (as.size() > os.size() || addend.type() != ElementType::float32)
        failKernel("Conv: residual cannot be broadcast");
    size_t rank = os.size(), offset = rank - as.size();
    std::vector<size_t> stride(rank, 0);
    size_t acc = 1;
    for (size_t k = rank; k-- > offset;) {
        int64_t d = as[k - offset];
        if (d != 1 && d != os[k]) failKernel("Conv: residual cannot be broadcast");
        stride[k] = d == 1 ? 0 : acc;
        acc *= static_cast<size_t>(d);
    }
    float *o = out.mutableData();
    const float *a = addend.data();
    size_t total = out.elementCount();
    for (size_t i = 0; i < total; ++i) {
        size_t rest = i, src = 0;
        for (size_t k = rank; k-- > 0;) {
            size_t idx = rest % static_cast<size_t>(os[k]);
            rest /= static_cast<size_t>(os[k]);
            src += idx * stride[k];
        }
        o[i] += a[src];
    }
}

const Tensor *constantInput(const NodeDescription &node, size_t index) {
    return index < node.constantInputs.size() ? node.constantInputs[index] : nullptr;
}

bool hasInput(const NodeDescription &node, size_t index) {
    return index < node.inputs.size() && !node.inputs[index].empty();
}

std::vector<float> copyFloats(const Tensor &t) {
    if (t.type() != ElementType::float32) failKernel("expected float weights");
    return std::vector<float>(t.data(), t.data() + t.elementCount());
}

class ConvKernel : public Kernel {
  public:
    explicit ConvKernel(const NodeDescription &node) : activation_(node.activation) {
        const Tensor *w = constantInput(node, 1);
        if (!w) failKernel("Conv '" + node.name + "': weights must be constant");
        if (w->shape().size() != 4)
            failKernel("Conv '" + node.name + "': only two-dimensional convolution is supported");
        if (w->type() != ElementType::float32) failKernel("Conv: float weights expected");
        weights_ = *w; // shares the constant's storage
        outChannels_ = w->shape()[0];
        groupChannels_ = w->shape()[1];
        kh_ = w->shape()[2];
        kw_ = w->shape()[3];
        if (hasInput(node, 2)) {
            const Tensor *b = constantInput(node, 2);
            if (!b) failKernel("Conv '" + node.name + "': bias must be constant");
            bias_ = copyFloats(*b);
        }
        bias_.resize(outChannels_, 0.0f);
        group_ = node.intAttr("group", 1);
        hasResidual_ = node.inputs.size() > 3 && !node.inputs[3].empty();
        auto strides = node.intsAttr("strides"), pads = node.intsAttr("pads"), dil = node.intsAttr("dilations");
        std::string autoPad = node.stringAttr("auto_pad", "NOTSET");
        if (autoPad != "NOTSET" && autoPad != "VALID") failKernel("Conv: auto_pad " + autoPad + " is not supported");
        auto kernelShape = node.intsAttr("kernel_shape");
        if (!kernelShape.empty() && (kernelShape.size() != 2 || kernelShape[0] != kh_ || kernelShape[1] != kw_))
            failKernel("Conv '" + node.name + "': kernel_shape does not match the weights");
        sh_ = strides.size() == 2 ? strides[0] : 1;
        sw_ = strides.size() == 2 ? strides[1] : 1;
        dh_ = dil.size() == 2 ? dil[0] : 1;
        dw_ = dil.size() == 2 ? dil[1] : 1;
        if (pads.size() == 4) {
            pt_ = pads[0];
            pl_ = pads[1];
            pb_ = pads[2];
            pr_ = pads[3];
        }
        if (group_ <= 0 || outChannels_ % group_ != 0) failKernel("Conv '" + node.name + "': bad group count");
        // Dense stride-1 kernels larger than one pixel run as one product per
        // tap over the padded input, which needs no unfolded copy of it.
        if (group_ == 1 && sh_ == 1 && sw_ == 1 && kh_ * kw_ > 1 && groupChannels_ >= 8) {
            const int64_t taps = kh_ * kw_;
            const float *wd = w->data();
            const int64_t outs = outChannels_, ins = groupChannels_;
            tapParts_ = PackedParts(
                "ConvTaps", {static_cast<size_t>(taps * outs * ins) * sizeof(float)}, [&](void *const *parts) {
                    auto *to = static_cast<float *>(parts[0]);
                    for (int64_t t = 0; t < taps; ++t)
                        for (int64_t m = 0; m < outs; ++m)
                            for (int64_t ch = 0; ch < ins; ++ch)
                                to[static_cast<size_t>((t * outs + m) * ins + ch)] = wd[(m * ins + ch) * taps + t];
                });
            tapWeights_ = tapParts_.part<float>(0);
        }
        // A damaged model must not divide by zero or read outside the input.
        if (sh_ < 1 || sw_ < 1 || dh_ < 1 || dw_ < 1 || pt_ < 0 || pl_ < 0 || pb_ < 0 || pr_ < 0 || kh_ < 1 || kw_ < 1)
            failKernel("Conv '" + node.name +
                       "': strides, dilations and kernel must be positive, padding not negative");
        if (node.integerProducts && isPointwise() && group_ == 1 && groupChannels_ >= int64_t(kIntegerMinimumDepth) &&
            haveAvx2())
            quantized_ =
                QuantizedPointwise(w->data(), static_cast<size_t>(outChannels_), static_cast<size_t>(groupChannels_));
        if (node.integerProducts && tapWeights_ && groupChannels_ * kh_ * kw_ >= int64_t(kIntegerMinimumDepth) &&
            haveAvx2())
            quantizedTaps_ = QuantizedTaps(tapWeights_, static_cast<size_t>(kh_ * kw_),
                                           static_cast<size_t>(outChannels_), static_cast<size_t>(groupChannels_));
    }

    bool isPointwise() const {
        return kh_ == 1 && kw_ == 1 && sh_ == 1 && sw_ == 1 && pt_ == 0 && pl_ == 0 && pb_ == 0 && pr_ == 0;
    }

    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &pool) override {
        if (in.empty() || !in[0]) failKernel("Conv: missing input");
        const Tensor &x = *in[0];
        if (x.shape().size() != 4 || x.type() != ElementType::float32)
            failKernel("Conv: input must be a 4-D float tensor");
        int64_t n = x.shape()[0], c = x.shape()[1], h = x.shape()[2], w = x.shape()[3];
        if (c != groupChannels_ * group_) failKernel("Conv: input channels do not match the weights");
        int64_t oh = (h + pt_ + pb_ - dh_ * (kh_ - 1) - 1) / sh_ + 1;
        int64_t ow = (w + pl_ + pr_ - dw_ * (kw_ - 1) - 1) / sw_ + 1;
        if (oh <= 0 || ow <= 0) failKernel("Conv: output would be empty");
        out[0] = Tensor::uninitialized({n, outChannels_, oh, ow});
        // A residual of the output's shape is added before the activation; any
        // other shape is broadcast afterwards.
        const Tensor *residual = hasResidual_ && in.size() > 3 ? in[3] : nullptr;
        if (hasResidual_ && !residual) failKernel("Conv: missing residual input");
        bool direct = residual && residual->shape() == out[0].shape() && residual->type() == ElementType::float32;
        Activation none;
        const Activation &activation = residual && !direct ? none : activation_;
        const float *sameShape = direct ? residual->data() : nullptr;
        if (groupChannels_ == 1 && outChannels_ == group_) {
            depthwise(x.data(), out[0].mutableData(), n, c, h, w, oh, ow, sameShape, activation, pool);
        } else if (isStem() && !residual) {
            float *o = out[0].mutableData();
            const int64_t plane = oh * ow, step = std::max<int64_t>(1, 4096 / std::max<int64_t>(1, ow)) * ow;
            const int64_t pieces = (plane + step - 1) / step;
            pool.parallelFor(static_cast<size_t>(n * pieces), [&](size_t task) {
                const int64_t b = static_cast<int64_t>(task) / pieces,
                              p0 = (static_cast<int64_t>(task) % pieces) * step;
                positions(x.data() + b * c * h * w, h, w, oh, ow, p0, std::min(plane, p0 + step),
                          o + b * outChannels_ * plane + p0, plane, 0, outChannels_);
            });
        } else if (tapWeights_) {
            shifted(x.data(), out[0].mutableData(), n, h, w, oh, ow, sameShape, activation, pool);
        } else {
            general(x.data(), out[0].mutableData(), n, h, w, oh, ow, sameShape, activation, pool);
        }
        if (residual && !direct) {
            addBroadcast(out[0], *residual);
            activation_.apply(out[0].mutableData(), out[0].elementCount());
        }
    }

    int64_t outChannels() const { return outChannels_; }
    int64_t inputChannels() const { return groupChannels_ * group_; }
    int64_t kernelRows() const { return kh_; }
    bool isDepthwise() const { return groupChannels_ == 1 && outChannels_ == group_; }
    bool isPlain() const { return group_ == 1 && !hasResidual_; }
    // Output size along one axis for an input of `size`.
    int64_t outRows(int64_t size) const { return (size + pt_ + pb_ - dh_ * (kh_ - 1) - 1) / sh_ + 1; }
    int64_t outColumns(int64_t size) const { return (size + pl_ + pr_ - dw_ * (kw_ - 1) - 1) / sw_ + 1; }
    // Input rows [first, last) that output rows [begin, end) read, clipped to the input.
    std::pair<int64_t, int64_t> inputRows(int64_t begin, int64_t end, int64_t h) const {
        return {std::max<int64_t>(0, begin * sh_ - pt_), std::min(h, (end - 1) * sh_ - pt_ + (kh_ - 1) * dh_ + 1)};
    }

    // See stemPositions().
    bool isStem() const {
        return group_ == 1 && kh_ == 3 && kw_ == 3 && sh_ == 2 && sw_ == 2 && dh_ == 1 && dw_ == 1 &&
               groupChannels_ <= 4 && haveAvx2Fma();
    }

    // Positions per product in positions().
    // Whole panels of the float product's kernel.
    int64_t positionChunk() const {
        return std::max<int64_t>(64, (96 * 1024) / std::max<int64_t>(groupChannels_ * kh_ * kw_, 1) / 32 * 32);
    }

    // Output positions [p0, p1) of channels [m0, m1) of one image (group 1,
    // no residual), into dst (channel m0's row) with rows ld apart; single-threaded.
    void positions(const float *in, int64_t h, int64_t w, int64_t oh, int64_t ow, int64_t p0, int64_t p1, float *dst,
                   int64_t ld, int64_t m0, int64_t m1) const {
        if (isStem()) {
            if (haveAvx512())
                stemPositions512(in, {groupChannels_, h, w, ow, pt_, pl_}, weights_.data(), bias_.data(), activation_,
                                 p0, p1, m0, m1, dst, ld);
            else
                stemPositions(in, {groupChannels_, h, w, ow, pt_, pl_}, weights_.data(), bias_.data(), activation_, p0,
                              p1, m0, m1, dst, ld);
            return;
        }
        const int64_t k = groupChannels_ * kh_ * kw_;
        const bool pointwise =
            kh_ == 1 && kw_ == 1 && sh_ == 1 && sw_ == 1 && pt_ == 0 && pl_ == 0 && pb_ == 0 && pr_ == 0;
        const int64_t chunk = positionChunk();
        if (!quantized_.empty()) {
            quantized_.multiply(in, static_cast<size_t>(h * w), static_cast<size_t>(p0), static_cast<size_t>(p1),
                                static_cast<size_t>(m0), static_cast<size_t>(m1), dst, static_cast<size_t>(ld),
                                bias_.data(), &activation_);
            return;
        }
        for (int64_t q0 = p0; q0 < p1; q0 += chunk) {
            const int64_t q1 = std::min(p1, q0 + chunk), count = q1 - q0;
            float *o = dst + (q0 - p0);
            const float *matrix = in + q0;
            size_t ldb = static_cast<size_t>(oh * ow);
            if (!pointwise) {
                float *columns = Scratch::take<float>(Scratch::inner, static_cast<size_t>(k * count));
                im2col(in, h, w, ow, q0, q1, columns);
                matrix = columns;
                ldb = static_cast<size_t>(count);
            }
            gemmBiasThen(activation_, bias_.data() + m0, static_cast<size_t>(m1 - m0), static_cast<size_t>(count),
                         static_cast<size_t>(k), weights_.data() + m0 * k, static_cast<size_t>(k), matrix, ldb, o,
                         static_cast<size_t>(ld));
        }
    }

    // Output rows [begin, end) of a depthwise convolution of one image whose
    // planes hold only input rows [first, first + rows), `stride` floats apart.
    void depthwiseRows(const float *in, int64_t first, int64_t rows, int64_t stride, int64_t w, int64_t oh, int64_t ow,
                       int64_t begin, int64_t end, float *out, int64_t c0, int64_t c1) const {
        // The band is an image of its own whose top padding is what lies above it.
        const DepthwiseShape shape{rows, w, end - begin, ow, kh_, kw_, sh_, sw_, dh_, dw_, first + pt_ - begin * sh_,
                                   pl_};
        for (int64_t ch = c0; ch < c1; ++ch) {
            float *o = out + ch * oh * ow + begin * ow;
            depthwisePlane(in + ch * stride, o, weights_.data() + ch * kh_ * kw_, bias_[ch], nullptr, activation_,
                           shape);
        }
    }

  private:
    void depthwise(const float *src, float *dst, int64_t n, int64_t c, int64_t h, int64_t w, int64_t oh, int64_t ow,
                   const float *residual, const Activation &activation, ThreadPool &pool) {
        // Small maps are not worth waking another thread for.
        const size_t minimumPlanes = std::max<size_t>(1, 16384 / std::max<int64_t>(1, oh * ow * kh_ * kw_));
        const DepthwiseShape shape{h, w, oh, ow, kh_, kw_, sh_, sw_, dh_, dw_, pt_, pl_};
        pool.parallelBlocks(static_cast<size_t>(n * c), minimumPlanes, [&](size_t begin, size_t end) {
            for (size_t plane = begin; plane < end; ++plane) {
                int64_t ch = static_cast<int64_t>(plane) % c;
                float *o = dst + plane * oh * ow;
                depthwisePlane(src + plane * h * w, o, weights_.data() + ch * kh_ * kw_, bias_[ch],
                               residual ? residual + plane * oh * ow : nullptr, activation, shape);
            }
        });
    }

    void general(const float *src, float *dst, int64_t n, int64_t h, int64_t w, int64_t oh, int64_t ow,
                 const float *residual, const Activation &activation, ThreadPool &pool) {
        const int64_t outGroup = outChannels_ / group_;
        const int64_t k = groupChannels_ * kh_ * kw_;
        const int64_t positions = oh * ow;
        const bool pointwise =
            kh_ == 1 && kw_ == 1 && sh_ == 1 && sw_ == 1 && pt_ == 0 && pl_ == 0 && pb_ == 0 && pr_ == 0;
        // Output columns per task, so that one im2col block stays in cache.
        int64_t chunk = std::max<int64_t>(64, (96 * 1024) / std::max<int64_t>(k, 1) / 32 * 32);
        chunk = std::min(chunk, positions);
        const int64_t chunks = (positions + chunk - 1) / chunk;
        const int64_t threads = pool.threadCount();
        int64_t rowSplits = 1;
        const double work = double(outGroup) * double(k) * double(positions) * double(n * group_);
        // Decided per image, so that an image is split the same way alone and in
        // a batch: the matrix library's rounding depends on the split.
        const double imageWork = work / double(std::max<int64_t>(1, n));
        if (group_ * chunks < threads && outGroup >= 16 && imageWork > 2e5) rowSplits = threads;
        const int64_t tasks = n * group_ * chunks * rowSplits;
        auto body = [&](size_t task) {
            int64_t t = static_cast<int64_t>(task);
            int64_t split = t % rowSplits;
            t /= rowSplits;
            int64_t part = t % chunks;
            t /= chunks;
            int64_t g = t % group_;
            int64_t b = t / group_;
            int64_t p0 = part * chunk, p1 = std::min(positions, p0 + chunk), count = p1 - p0;
            int64_t m0 = outGroup * split / rowSplits, m1 = outGroup * (split + 1) / rowSplits;
            if (m1 <= m0) return;
            const float *in = src + (b * group_ + g) * groupChannels_ * h * w;
            float *o = dst + (b * outChannels_ + g * outGroup) * positions;
            const float *a = weights_.data() + g * outGroup * k;
            if (!quantized_.empty() && !residual) {
                quantized_.multiply(in, static_cast<size_t>(positions), static_cast<size_t>(p0),
                                    static_cast<size_t>(p1), static_cast<size_t>(m0), static_cast<size_t>(m1),
                                    o + m0 * positions + p0, static_cast<size_t>(positions), bias_.data(), &activation);
                return;
            }
            if (!quantized_.empty()) {
                quantized_.multiply(in, static_cast<size_t>(positions), static_cast<size_t>(p0),
                                    static_cast<size_t>(p1), static_cast<size_t>(m0), static_cast<size_t>(m1),
                                    o + m0 * positions + p0, static_cast<size_t>(positions));
                const float *res = residual + (o - dst);
                for (int64_t m = m0; m < m1; ++m) {
                    float *row = o + m * positions + p0;
                    const float bias = bias_[m];
                    const float *r = res + m * positions + p0;
                    for (int64_t i = 0; i < count; ++i) row[i] += r[i] + bias;
                    activation.apply(row, static_cast<size_t>(count));
                }
                return;
            }
            // The bias (and residual) is the product's starting value (beta =
            // 1), which spares BLAS a pass zeroing the output; a bias alone
            // goes to the product as it is.
            const float *res = residual ? residual + (o - dst) : nullptr;
            if (res)
                for (int64_t m = m0; m < m1; ++m) {
                    float *row = o + m * positions + p0;
                    const float bias = bias_[g * outGroup + m];
                    const float *r = res + m * positions + p0;
                    for (int64_t i = 0; i < count; ++i) row[i] = r[i] + bias;
                }
            const float *matrix = in + p0;
            size_t ldb = static_cast<size_t>(positions);
            if (!pointwise) {
                float *columns = Scratch::take<float>(Scratch::outer, static_cast<size_t>(k * count));
                im2col(in, h, w, ow, p0, p1, columns);
                matrix = columns;
                ldb = static_cast<size_t>(count);
            }
            if (res)
                gemmAccumulateThen(activation, static_cast<size_t>(m1 - m0), static_cast<size_t>(count),
                                   static_cast<size_t>(k), a + m0 * k, static_cast<size_t>(k), matrix, ldb,
                                   o + m0 * positions + p0, static_cast<size_t>(positions));
            else
                gemmBiasThen(activation, bias_.data() + g * outGroup + m0, static_cast<size_t>(m1 - m0),
                             static_cast<size_t>(count), static_cast<size_t>(k), a + m0 * k, static_cast<size_t>(k),
                             matrix, ldb, o + m0 * positions + p0, static_cast<size_t>(positions));
        };
        if (work < 2e5) {
            for (int64_t t = 0; t < tasks; ++t) body(static_cast<size_t>(t));
        } else {
            pool.parallelFor(static_cast<size_t>(tasks), body);
        }
    }

    // Output (y, x) reads the padded input at (y + ky dh, x + kx dw): in a
    // padded plane of width wp that is one fixed offset per tap from y wp + x.
    // So each tap is one product of its weights with the padded planes seen
    // from its offset, over the positions y wp + x; the columns x >= ow are
    // computed too and dropped. Rows of output are cut into chunks that keep
    // the running sums in cache across the taps.
    void shifted(const float *src, float *dst, int64_t n, int64_t h, int64_t w, int64_t oh, int64_t ow,
                 const float *residual, const Activation &activation, ThreadPool &pool) const {
        const int64_t c = groupChannels_, wp = w + pl_ + pr_;
        const int64_t slack = (kw_ - 1) * dw_;
        const int64_t rowsPerChunk = std::max<int64_t>(1, 4096 / std::max<int64_t>(1, wp));
        const int64_t chunks = (oh + rowsPerChunk - 1) / rowsPerChunk;
        for (int64_t b = 0; b < n; ++b) {
            const float *image = src + b * c * h * w;
            float *out = dst + b * outChannels_ * oh * ow;
            const float *res = residual ? residual + b * outChannels_ * oh * ow : nullptr;
            pool.parallelFor(static_cast<size_t>(chunks), [&](size_t chunk) {
                const int64_t y0 = static_cast<int64_t>(chunk) * rowsPerChunk, y1 = std::min(oh, y0 + rowsPerChunk);
                const int64_t count = (y1 - y0) * wp;
                // The padded rows this chunk reads, in a buffer of its thread:
                // no padded copy of the whole map is ever made.
                const int64_t bandRows = (y1 - y0) + (kh_ - 1) * dh_, band = bandRows * wp + slack;
                float *padded = Scratch::take<float>(Scratch::outer, static_cast<size_t>(c * band));
                for (int64_t ch = 0; ch < c; ++ch) {
                    float *p = padded + ch * band;
                    for (int64_t r = 0; r < bandRows; ++r) {
                        float *row = p + r * wp;
                        const int64_t y = y0 + r - pt_;
                        if (y < 0 || y >= h) {
                            std::fill_n(row, wp, 0.0f);
                            continue;
                        }
                        std::fill_n(row, pl_, 0.0f);
                        std::copy_n(image + (ch * h + y) * w, w, row + pl_);
                        std::fill_n(row + pl_ + w, pr_, 0.0f);
                    }
                    std::fill_n(p + bandRows * wp, slack, 0.0f);
                }
                float *sums = Scratch::take<float>(Scratch::outerSecond, static_cast<size_t>(outChannels_ * count));
                thread_local std::vector<size_t> offsets;
                offsets.resize(static_cast<size_t>(kh_ * kw_));
                for (int64_t ky = 0; ky < kh_; ++ky)
                    for (int64_t kx = 0; kx < kw_; ++kx)
                        offsets[static_cast<size_t>(ky * kw_ + kx)] = static_cast<size_t>(ky * dh_ * wp + kx * dw_);
                if (!quantizedTaps_.empty()) {
                    quantizedTaps_.multiply(padded, static_cast<size_t>(band), static_cast<size_t>(band),
                                            offsets.data(), static_cast<size_t>(count), sums,
                                            static_cast<size_t>(count));
                    for (int64_t m = 0; m < outChannels_; ++m) {
                        float *row = sums + m * count;
                        for (int64_t j = 0; j < count; ++j) row[j] += bias_[m];
                    }
                } else if (bestFloatKernel() == FloatKernel::avx512) {
                    tapsProduct512(static_cast<size_t>(outChannels_), static_cast<size_t>(count),
                                   static_cast<size_t>(c), offsets.size(), offsets.data(), tapWeights_, padded,
                                   static_cast<size_t>(band), bias_.data(), sums, static_cast<size_t>(count));
                } else {
                    for (int64_t m = 0; m < outChannels_; ++m) std::fill_n(sums + m * count, count, bias_[m]);
                    for (int64_t ky = 0; ky < kh_; ++ky)
                        for (int64_t kx = 0; kx < kw_; ++kx) {
                            const int64_t tap = ky * kw_ + kx;
                            gemmAccumulate(static_cast<size_t>(outChannels_), static_cast<size_t>(count),
                                           static_cast<size_t>(c), tapWeights_ + tap * outChannels_ * c,
                                           static_cast<size_t>(c), padded + ky * dh_ * wp + kx * dw_,
                                           static_cast<size_t>(band), sums, static_cast<size_t>(count));
                        }
                }
                for (int64_t m = 0; m < outChannels_; ++m)
                    for (int64_t y = y0; y < y1; ++y) {
                        float *o = out + (m * oh + y) * ow;
                        const float *from = sums + m * count + (y - y0) * wp;
                        if (res) {
                            const float *r = res + (m * oh + y) * ow;
                            for (int64_t x = 0; x < ow; ++x) o[x] = from[x] + r[x];
                        } else {
                            std::copy_n(from, ow, o);
                        }
                        activation.apply(o, static_cast<size_t>(ow));
                    }
            });
        }
    }

    // Columns [p0, p1) of the unfolded input: row r = (channel, ky, kx).
    void im2col(const float *in, int64_t h, int64_t w, int64_t ow, int64_t p0, int64_t p1, float *columns) const {
        const int64_t count = p1 - p0;
        for (int64_t ch = 0; ch < groupChannels_; ++ch)
            for (int64_t ky = 0; ky < kh_; ++ky)
                for (int64_t kx = 0; kx < kw_; ++kx) {
                    float *row = columns + ((ch * kh_ + ky) * kw_ + kx) * count;
                    const float *plane = in + ch * h * w;
                    int64_t p = p0;
                    while (p < p1) {
                        int64_t oy = p / ow, ox = p % ow;
                        int64_t run = std::min(ow - ox, p1 - p);
                        int64_t iy = oy * sh_ - pt_ + ky * dh_;
                        float *d = row + (p - p0);
                        if (iy < 0 || iy >= h) {
                            std::fill_n(d, run, 0.0f);
                        } else {
                            const float *irow = plane + iy * w;
                            int64_t off = kx * dw_ - pl_;
                            // Output columns whose input column lies inside the row.
                            int64_t lo = off >= 0 ? 0 : (-off + sw_ - 1) / sw_;
                            int64_t hi = (w - 1 - off) < 0 ? -1 : (w - 1 - off) / sw_;
                            int64_t first = std::clamp<int64_t>(lo - ox, 0, run);
                            int64_t last = std::clamp<int64_t>(hi - ox + 1, first, run);
                            std::fill(d, d + first, 0.0f);
                            if (sw_ == 1) {
                                std::memcpy(d + first, irow + ox + first + off, (last - first) * sizeof(float));
                            } else {
                                const float *src = irow + (ox + first) * sw_ + off;
                                for (int64_t i = first; i < last; ++i, src += sw_) d[i] = *src;
                            }
                            std::fill(d + last, d + run, 0.0f);
                        }
                        p += run;
                    }
                }
    }

    Tensor weights_;
    QuantizedPointwise quantized_; // empty unless the products run in 8-bit integers
    PackedParts tapParts_;
    const float *tapWeights_ = nullptr; // [tap][out channel][in channel], for shifted(); null when not so run
    QuantizedTaps quantizedTaps_;       // of tapWeights_, when the products run in 8-bit integers
    std::vector<float> bias_;
    Activation activation_;
    bool hasResidual_ = false;
    int64_t outChannels_ = 0, groupChannels_ = 0, kh_ = 1, kw_ = 1, group_ = 1;
    int64_t sh_ = 1, sw_ = 1, dh_ = 1, dw_ = 1, pt_ = 0, pl_ = 0, pb_ = 0, pr_ = 0;
};

// A convolution and the depthwise convolution that alone reads it, run in
// bands of output rows: each band computes just the rows of the first map it
// needs, so that map never exists whole and stays in cache between the two.
class ConvDepthwiseKernel : public Kernel {
  public:
    explicit ConvDepthwiseKernel(const NodeDescription &node) : first_(node), second_(*node.depthwiseAfter) {
        if (!first_.isPlain() || !second_.isDepthwise() || second_.outChannels() != first_.outChannels())
            failKernel("Conv '" + node.name + "': cannot run with the depthwise convolution after it");
    }

    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &pool) override {
        if (in.empty() || !in[0]) failKernel("Conv: missing input");
        const Tensor &x = *in[0];
        if (x.shape().size() != 4 || x.type() != ElementType::float32)
            failKernel("Conv: input must be a 4-D float tensor");
        const int64_t n = x.shape()[0], c = x.shape()[1], h = x.shape()[2], w = x.shape()[3];
        if (first_.inputChannels() != c) failKernel("Conv: input channels do not match the weights");
        const int64_t mh = first_.outRows(h), mw = first_.outColumns(w);
        if (mh <= 0 || mw <= 0) failKernel("Conv: output would be empty");
        const int64_t oh = second_.outRows(mh), ow = second_.outColumns(mw);
        if (oh <= 0 || ow <= 0) failKernel("Conv: output would be empty");
        const int64_t channels = first_.outChannels();
        out[0] = Tensor::uninitialized({n, channels, oh, ow});
        const float *src = x.data();
        float *dst = out[0].mutableData();
        const int64_t threads = pool.threadCount();
        // Bands recompute the rows they share with their neighbours: worth it
        // for large maps, where a band is many rows; small maps are computed
        // whole, the first one spread over the threads, then the second. The
        // choice is made per image, for the same reason as in general(), and
        // is the same on one thread (a recogniser's job) as on two.
        const int64_t rowBytes = channels * mw * static_cast<int64_t>(sizeof(float));
        const int64_t wantedRows = std::max<int64_t>(1, (256 * 1024) / std::max<int64_t>(1, rowBytes));
        const int64_t minimumBand = std::max<int64_t>(2, 4 * std::max<int64_t>(0, second_.kernelRows() - 1));
        const int64_t bandRows = std::max(minimumBand, wantedRows * oh / std::max<int64_t>(1, mh));
        const int64_t bands = (oh + bandRows - 1) / bandRows;
        if (bands >= std::max<int64_t>(4, 2 * threads)) {
            auto body = [&](size_t task) {
                const int64_t b = static_cast<int64_t>(task) / bands, band = static_cast<int64_t>(task) % bands;
                const int64_t begin = band * bandRows, end = std::min(oh, begin + bandRows);
                const auto [firstRow, lastRow] = second_.inputRows(begin, end, mh);
                const int64_t rows = std::max<int64_t>(0, lastRow - firstRow), stride = rows * mw;
                float *middle =
                    Scratch::take<float>(Scratch::outer, static_cast<size_t>(std::max<int64_t>(1, channels * stride)));
                if (rows > 0)
                    first_.positions(src + b * c * h * w, h, w, mh, mw, firstRow * mw, lastRow * mw, middle, stride, 0,
                                     channels);
                second_.depthwiseRows(middle, firstRow, rows, stride, mw, oh, ow, begin, end,
                                      dst + b * channels * oh * ow, 0, channels);
            };
            pool.parallelFor(static_cast<size_t>(n * bands), body);
            return;
        }
        const int64_t plane = mh * mw;
        Tensor middle = Tensor::uninitialized({channels, plane});
        const double work = double(channels) * double(plane) * double(c);
        for (int64_t b = 0; b < n; ++b) {
            const float *image = src + b * c * h * w;
            float *m = middle.mutableData();
            if (work < 2e5) {
                first_.positions(image, h, w, mh, mw, 0, plane, m, plane, 0, channels);
            } else {
                // Split by positions or by channels, one range per thread, and
                // each range cut where positions() cuts its products. Every
                // product is then the same call of the matrix library (whose
                // rounding depends on the cut) whichever thread makes it, and
                // a thread held up elsewhere leaves its pieces to the other.
                const bool byPositions = plane >= 128 * threads || channels < 16;
                const int64_t chunk = first_.positionChunk();
                struct Piece {
                    int64_t m0, m1, p0, p1;
                };
                std::vector<Piece> pieces;
                for (auto [begin, end] : threadRanges(byPositions ? plane : channels, byPositions ? 64 : 4, threads)) {
                    const int64_t m0 = byPositions ? 0 : begin, m1 = byPositions ? channels : end;
                    const int64_t p0 = byPositions ? begin : 0, p1 = byPositions ? end : plane;
                    for (int64_t q = p0; q < p1; q += chunk) pieces.push_back({m0, m1, q, std::min(p1, q + chunk)});
                }
                pool.parallelFor(pieces.size(), [&](size_t i) {
                    const Piece &p = pieces[i];
                    first_.positions(image, h, w, mh, mw, p.p0, p.p1, m + p.m0 * plane + p.p0, plane, p.m0, p.m1);
                });
            }
            const size_t minimumPlanes = std::max<size_t>(
                1, 16384 / std::max<int64_t>(1, oh * ow * second_.kernelRows() * second_.kernelRows()));
            pool.parallelBlocks(static_cast<size_t>(channels), minimumPlanes, [&](size_t c0, size_t c1) {
                second_.depthwiseRows(m, 0, mh, plane, mw, oh, ow, 0, oh, dst + b * channels * oh * ow, int64_t(c0),
                                      int64_t(c1));
            });
        }
    }

  private:
    ConvKernel first_, second_;
};

class ConvTransposeKernel : public Kernel {
  public:
    explicit ConvTransposeKernel(const NodeDescription &node) {
        const Tensor *w = constantInput(node, 1);
        if (!w) failKernel("ConvTranspose '" + node.name + "': weights must be constant");
        if (w->shape().size() != 4) failKernel("ConvTranspose: only two-dimensional convolution is supported");
        if (node.intAttr("group", 1) != 1) failKernel("ConvTranspose: grouped convolution is not supported");
        std::string autoPad = node.stringAttr("auto_pad", "NOTSET");
        if (autoPad != "NOTSET" && autoPad != "VALID")
            failKernel("ConvTranspose: auto_pad " + autoPad + " is not supported");
        if (!node.intsAttr("output_shape").empty()) failKernel("ConvTranspose: output_shape is not supported");
        if (w->type() != ElementType::float32) failKernel("expected float weights");
        const float *weights = w->data();
        inChannels_ = w->shape()[0];
        outChannels_ = w->shape()[1];
        kh_ = w->shape()[2];
        kw_ = w->shape()[3];
        if (hasInput(node, 2)) {
            const Tensor *b = constantInput(node, 2);
            if (!b) failKernel("ConvTranspose: bias must be constant");
            bias_ = copyFloats(*b);
        }
        bias_.resize(outChannels_, 0.0f);
        auto strides = node.intsAttr("strides"), pads = node.intsAttr("pads"), dil = node.intsAttr("dilations"),
             outPad = node.intsAttr("output_padding");
        sh_ = strides.size() == 2 ? strides[0] : 1;
        sw_ = strides.size() == 2 ? strides[1] : 1;
        dh_ = dil.size() == 2 ? dil[0] : 1;
        dw_ = dil.size() == 2 ? dil[1] : 1;
        if (pads.size() == 4) {
            pt_ = pads[0];
            pl_ = pads[1];
            pb_ = pads[2];
            pr_ = pads[3];
        }
        if (outPad.size() == 2) {
            oph_ = outPad[0];
            opw_ = outPad[1];
        }
        if (sh_ < 1 || sw_ < 1 || dh_ < 1 || dw_ < 1 || pt_ < 0 || pl_ < 0 || pb_ < 0 || pr_ < 0 || oph_ < 0 ||
            opw_ < 0 || kh_ < 1 || kw_ < 1)
            failKernel("ConvTranspose: strides, dilations and kernel must be positive, padding not negative");
        // The product reads the weights transposed; laid out so once, it is
        // a plain product, which the AVX-512 kernel takes where it lies.
        const int64_t rows = outChannels_ * kh_ * kw_;
        const int64_t ins = inChannels_;
        parts_ = PackedParts("ConvTranspose", {w->elementCount() * sizeof(float)}, [&](void *const *parts) {
            auto *to = static_cast<float *>(parts[0]);
            for (int64_t c = 0; c < ins; ++c)
                for (int64_t r = 0; r < rows; ++r)
                    to[static_cast<size_t>(r * ins + c)] = weights[static_cast<size_t>(c * rows + r)];
        });
        transposed_ = parts_.part<float>(0);
    }

    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &pool) override {
        if (in.empty() || !in[0]) failKernel("ConvTranspose: missing input");
        const Tensor &x = *in[0];
        if (x.shape().size() != 4 || x.shape()[1] != inChannels_)
            failKernel("ConvTranspose: input does not match the weights");
        int64_t n = x.shape()[0], h = x.shape()[2], w = x.shape()[3];
        int64_t oh = (h - 1) * sh_ - pt_ - pb_ + dh_ * (kh_ - 1) + 1 + oph_;
        int64_t ow = (w - 1) * sw_ - pl_ - pr_ + dw_ * (kw_ - 1) + 1 + opw_;
        if (oh <= 0 || ow <= 0) failKernel("ConvTranspose: output would be empty");
        out[0] = Tensor::uninitialized({n, outChannels_, oh, ow});
        const int64_t rows = outChannels_ * kh_ * kw_;
        const int64_t positions = h * w;
        // Kernel as large as the stride, no padding: every output takes
        // exactly one product, written with its bias in one pass.
        const bool tiling = kh_ == sh_ && kw_ == sw_ && dh_ == 1 && dw_ == 1 && pt_ == 0 && pl_ == 0 && pb_ == 0 &&
                            pr_ == 0 && oph_ == 0 && opw_ == 0;
        for (int64_t b = 0; b < n; ++b) {
            float *o = out[0].mutableData() + b * outChannels_ * oh * ow;
            if (!tiling)
                for (int64_t ch = 0; ch < outChannels_; ++ch) std::fill_n(o + ch * oh * ow, oh * ow, bias_[ch]);
            const float *src = x.data() + b * inChannels_ * positions;
            // Whole input rows per chunk so that scattering is done by one thread per output row band.
            int64_t rowsPerChunk = std::max<int64_t>(1, (64 * 1024) / std::max<int64_t>(1, rows * w));
            int64_t chunks = (h + rowsPerChunk - 1) / rowsPerChunk;
            bool overlapping = kh_ * dh_ > sh_;
            auto work = [&](int64_t part) {
                int64_t y0 = part * rowsPerChunk, y1 = std::min(h, y0 + rowsPerChunk);
                int64_t count = (y1 - y0) * w;
                float *columns = Scratch::take<float>(Scratch::outer, static_cast<size_t>(rows * count));
                // columns[rows x count] = W^T[rows x C] * X[C x count]
                singleGemm(rows, count, inChannels_, transposed_, inChannels_, src + y0 * w, positions, columns, count);
                if (tiling) {
                    for (int64_t ch = 0; ch < outChannels_; ++ch)
                        for (int64_t iy = y0; iy < y1; ++iy)
                            for (int64_t ky = 0; ky < kh_; ++ky) {
                                float *orow = o + (ch * oh + iy * sh_ + ky) * ow;
                                if (kw_ == 2) {
                                    // The two columns of a pair stored together: one
                                    // pass of contiguous stores instead of two strided.
                                    const float *r0 = columns + (ch * kh_ + ky) * 2 * count + (iy - y0) * w;
                                    const float *r1 = r0 + count;
                                    const float bias = bias_[ch];
                                    for (int64_t ix = 0; ix < w; ++ix) {
                                        orow[2 * ix] = r0[ix] + bias;
                                        orow[2 * ix + 1] = r1[ix] + bias;
                                    }
                                    continue;
                                }
                                for (int64_t kx = 0; kx < kw_; ++kx) {
                                    const float *r = columns + ((ch * kh_ + ky) * kw_ + kx) * count + (iy - y0) * w;
                                    float *d = orow + kx;
                                    const float bias = bias_[ch];
                                    for (int64_t ix = 0; ix < w; ++ix) d[ix * sw_] = r[ix] + bias;
                                }
                            }
                    return;
                }
                for (int64_t ch = 0; ch < outChannels_; ++ch)
                    for (int64_t ky = 0; ky < kh_; ++ky)
                        for (int64_t kx = 0; kx < kw_; ++kx) {
                            const float *row = columns + ((ch * kh_ + ky) * kw_ + kx) * count;
                            float *plane = o + ch * oh * ow;
                            for (int64_t iy = y0; iy < y1; ++iy) {
                                int64_t oy = iy * sh_ - pt_ + ky * dh_;
                                if (oy < 0 || oy >= oh) continue;
                                const float *r = row + (iy - y0) * w;
                                for (int64_t ix = 0; ix < w; ++ix) {
                                    int64_t ox = ix * sw_ - pl_ + kx * dw_;
                                    if (ox >= 0 && ox < ow) plane[oy * ow + ox] += r[ix];
                                }
                            }
                        }
            };
            if (overlapping) {
                for (int64_t part = 0; part < chunks; ++part) work(part);
            } else {
                pool.parallelFor(static_cast<size_t>(chunks), [&](size_t part) { work(static_cast<int64_t>(part)); });
            }
        }
    }

  private:
    PackedParts parts_;
    const float *transposed_ = nullptr; // weights as [out channel, ky, kx][in channel]
    std::vector<float> bias_;
    int64_t inChannels_ = 0, outChannels_ = 0, kh_ = 1, kw_ = 1;
    int64_t sh_ = 1, sw_ = 1, dh_ = 1, dw_ = 1, pt_ = 0, pl_ = 0, pb_ = 0, pr_ = 0, oph_ = 0, opw_ = 0;
};

class MatMulKernel : public Kernel {
  public:
    explicit MatMulKernel(const NodeDescription &node) {
        const Tensor *b = node.constantInputs.size() > 1 ? node.constantInputs[1] : nullptr;
        if (node.integerProducts && b && b->type() == ElementType::float32 && b->shape().size() == 2 &&
            b->shape()[0] >= int64_t(kIntegerMinimumDepth) && haveAvx2()) {
            const auto k = static_cast<size_t>(b->shape()[0]), n = static_cast<size_t>(b->shape()[1]);
            quantized_ = QuantizedMatrix(b->data(), k, n, n, 1);
        } else if (b && b->type() == ElementType::float32 && b->shape().size() == 2 &&
                   bestFloatKernel() != FloatKernel::blas) {
            const auto k = static_cast<size_t>(b->shape()[0]), n = static_cast<size_t>(b->shape()[1]);
            packed_ = PackedMatrix(b->data(), k, n, n);
            packedFrom_ = b;
        }
    }

    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &pool) override {
        if (in.size() < 2 || !in[0] || !in[1]) failKernel("MatMul: missing input");
        const Tensor &A = *in[0];
        const Tensor &B = *in[1];
        if (A.type() != ElementType::float32 || B.type() != ElementType::float32)
            failKernel("MatMul: float inputs expected");
        std::vector<int64_t> as = A.shape(), bs = B.shape();
        if (as.empty() || bs.empty()) failKernel("MatMul: scalar input");
        bool aVector = as.size() == 1, bVector = bs.size() == 1;
        if (aVector) as.insert(as.begin(), 1);
        if (bVector) bs.push_back(1);
        int64_t m = as[as.size() - 2], k = as.back(), n = bs.back();
        if (bs[bs.size() - 2] != k) failKernel("MatMul: inner dimensions differ");
        std::vector<int64_t> ab(as.begin(), as.end() - 2), bb(bs.begin(), bs.end() - 2);
        size_t rank = std::max(ab.size(), bb.size());
        std::vector<int64_t> batch(rank);
        for (size_t i = 0; i < rank; ++i) {
            int64_t da = i < rank - ab.size() ? 1 : ab[i - (rank - ab.size())];
            int64_t db = i < rank - bb.size() ? 1 : bb[i - (rank - bb.size())];
            if (da != db && da != 1 && db != 1) failKernel("MatMul: batch dimensions cannot be broadcast");
            batch[i] = std::max(da, db);
        }
        std::vector<int64_t> shape = batch;
        if (!aVector) shape.push_back(m);
        if (!bVector) shape.push_back(n);
        out[0] = Tensor::uninitialized(shape);
        size_t batches = elementCountOf(batch);
        float *c = out[0].mutableData();
        if (bb.empty() || elementCountOf(bb) == 1) {
            // B shared by every batch: one product with the batches stacked as rows.
            if (elementCountOf(ab) == batches) {
                // One product per index of the first axis (an image of a
                // batch), split alike whatever the batch size.
                const size_t outer = ab.empty() ? 1 : static_cast<size_t>(ab[0]);
                const size_t rows = batches / std::max<size_t>(1, outer) * static_cast<size_t>(m);
                if (!quantized_.empty() && bs.size() == 2 && static_cast<size_t>(k) == quantized_.depth() &&
                    static_cast<size_t>(n) == quantized_.outputs()) {
                    // Rows are quantised one by one, so any split gives the same result.
                    pool.parallelRanges(outer * rows, 16, [&](size_t begin, size_t end) {
                        quantized_.multiply(end - begin, A.data() + begin * k, k, c + begin * n, n);
                    });
                    return;
                }
                // The vector kernels' sums do not depend on the rows beside
                // them, so there the images go in one product, on B's panels
                // packed at load when B is the model's constant.
                if (!packed_.empty() && &B == packedFrom_ && bs.size() == 2) {
                    pool.parallelRanges(outer * rows, 64, [&](size_t begin, size_t end) {
                        packed_.multiply(end - begin, A.data() + begin * k, k, c + begin * n, n);
                    });
                    return;
                }
                if (bestFloatKernel() != FloatKernel::blas) {
                    parallelGemm(pool, outer * rows, n, k, A.data(), k, B.data(), n, c, n);
                    return;
                }
                for (size_t i = 0; i < outer; ++i)
                    parallelGemm(pool, rows, n, k, A.data() + i * rows * k, k, B.data(), n, c + i * rows * n, n);
                return;
            }
        }
        auto offsetOf = [&](size_t index, const std::vector<int64_t> &dims) {
            size_t rest = index, offset = 0, mul = 1;
            for (size_t i = rank; i-- > 0;) {
                size_t idx = rest % batch[i];
                rest /= batch[i];
                size_t j = i + dims.size();
                if (j >= rank) {
                    int64_t d = dims[j - rank];
                    offset += (d == 1 ? 0 : idx) * mul;
                    mul *= d;
                }
            }
            return offset;
        };
        pool.parallelFor(batches, [&](size_t i) {
            singleGemm(m, n, k, A.data() + offsetOf(i, ab) * m * k, k, B.data() + offsetOf(i, bb) * k * n, n,
                       c + i * m * n, n);
        });
    }

  private:
    QuantizedMatrix quantized_; // of a constant second input, when products run in 8-bit integers
    PackedMatrix packed_;       // of a constant second input in floats, where a vector kernel runs
    const Tensor *packedFrom_ = nullptr;
};

class GemmKernel : public Kernel {
  public:
    explicit GemmKernel(const NodeDescription &node)
        : alpha_(node.floatAttr("alpha", 1.0f)), beta_(node.floatAttr("beta", 1.0f)),
          transA_(node.intAttr("transA", 0) != 0), transB_(node.intAttr("transB", 0) != 0) {}
    void run(const std::vector<const Tensor *> &in, std::vector<Tensor> &out, ThreadPool &) override {
        if (in.size() < 2 || !in[0] || !in[1]) failKernel("Gemm: missing input");
        const Tensor &A = *in[0];
        const Tensor &B = *in[1];
        if (A.shape().size() != 2 || B.shape().size() != 2) failKernel("Gemm: inputs must be matrices");
        int64_t m = transA_ ? A.shape()[1] : A.shape()[0], k = transA_ ? A.shape()[0] : A.shape()[1];
        int64_t n = transB_ ? B.shape()[0] : B.shape()[1];
        if ((transB_ ? B.shape()[1] : B.shape()[0]) != k) failKernel("Gemm: inner dimensions differ");
        out[0] = Tensor::uninitialized({m, n});
        float *c = out[0].mutableData();
        if (in.size() > 2 && in[2] && beta_ != 0) {
            const Tensor &C = *in[2];
            size_t cn = C.elementCount();
            for (int64_t i = 0; i < m; ++i)
                for (int64_t j = 0; j < n; ++j) {
                    size_t idx;
                    if (cn == 1)
                        idx = 0;
                    else if (C.shape().size() == 1 || (C.shape().size() == 2 && C.shape()[0] == 1))
                        idx = j;
                    else if (C.shape().size() == 2 && C.shape()[1] == 1)
                        idx = i;
                    else
                        idx = i * n + j;
                    c[i * n + j] = beta_ * C.data()[idx];
                }
        }
        // Row by row: a row of a batch is then computed as it is alone.
        const int lda = static_cast<int>(A.shape()[1]);
        for (int64_t i = 0; i < m; ++i)
            cblas_sgemm(CblasRowMajor, transA_ ? CblasTrans : CblasNoTrans, transB_ ? CblasTrans : CblasNoTrans, 1,
                        static_cast<int>(n), static_cast<int>(k), alpha_, transA_ ? A.data() + i : A.data() + i * lda,
                        lda, B.data(), static_cast<int>(B.shape()[1]),
                        (in.size() > 2 && in[2] && beta_ != 0) ? 1.0f : 0.0f, c + i * n, static_cast<int>(n));
    }

  private:
    float alpha_, beta_;
    bool transA_, transB_;
};

} // namespace

std::unique_ptr<Kernel> makeConvKernel(const NodeDescription &node) {
    if (node.depthwiseAfter) return std::make_unique<ConvDepthwiseKernel>(node);
    return std::make_unique<ConvKernel>(node);
}
std::unique_ptr<Kernel> makeConvTransposeKernel(const NodeDescription &node) {
    return std::make_unique<ConvTransposeKernel>(node);
}
std::unique_ptr<Kernel> makeMatMulKernel(const NodeDescription &node) {
    return std::make_unique<MatMulKernel>(node);
}
std::unique_ptr<Kernel> makeGemmKernel(const NodeDescription &node) {
    return std::make_unique<GemmKernel>(node);
}

} // namespace ocrtool::runtime
