// Element-wise functions on sixteen lanes, for the AVX-512 kernels, and on
// eight for the AVX2 ones: each takes the steps of the scalar or eight-lane
// form it stands beside, so every lane gets the same bits. Multiplies and adds use the rounding forms of the
// intrinsics, which the compiler never fuses, and the masked forms where GCC
// 12 would otherwise warn about an unset source.
#pragma once

#include <immintrin.h>

#include "tools/ocr/runtime/kernels.h"

namespace ocrtool::runtime::vector {

enum class Curve { sigmoid, swish, exp };

// e^x as exp8 in kernels.cpp computes it.
constexpr __mmask16 kAll = 0xffff;

__attribute__((target("avx512f"))) inline __m512 exp16(__m512 x) {
    x = _mm512_maskz_min_ps(kAll, _mm512_set1_ps(88.3762626647949f),
                            _mm512_maskz_max_ps(kAll, _mm512_set1_ps(-87.3365478515625f), x));
    const __m512 n = _mm512_maskz_roundscale_ps(
        kAll, _mm512_fmadd_ps(x, _mm512_set1_ps(1.44269504088896341f), _mm512_set1_ps(0.5f)), _MM_FROUND_TO_NEG_INF);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 y = _mm512_set1_ps(1.9875691500e-4f);
    y = _mm512_fmadd_ps(y, r, _mm512_set1_ps(1.3981999507e-3f));
    y = _mm512_fmadd_ps(y, r, _mm512_set1_ps(8.3334519073e-3f));
    y = _mm512_fmadd_ps(y, r, _mm512_set1_ps(4.1665795894e-2f));
    y = _mm512_fmadd_ps(y, r, _mm512_set1_ps(1.6666665459e-1f));
    y = _mm512_fmadd_ps(y, r, _mm512_set1_ps(5.0000001201e-1f));
    y = _mm512_fmadd_ps(y, _mm512_maskz_mul_round_ps(kAll, r, r, _MM_FROUND_CUR_DIRECTION), r);
    y = _mm512_maskz_add_round_ps(kAll, y, _mm512_set1_ps(1.0f), _MM_FROUND_CUR_DIRECTION);
    const __m512i bits =
        _mm512_maskz_slli_epi32(kAll, _mm512_add_epi32(_mm512_maskz_cvtps_epi32(kAll, n), _mm512_set1_epi32(127)), 23);
    return _mm512_maskz_mul_round_ps(kAll, y, _mm512_castsi512_ps(bits), _MM_FROUND_CUR_DIRECTION);
}

__attribute__((target("avx512f"))) inline __m512 curve16(Curve curve, __m512 x) {
    const __m512 one = _mm512_set1_ps(1.0f);
    switch (curve) {
    case Curve::sigmoid:
        return _mm512_maskz_div_round_ps(
            kAll, one,
            _mm512_maskz_add_round_ps(
                kAll, one, exp16(_mm512_maskz_sub_round_ps(kAll, _mm512_setzero_ps(), x, _MM_FROUND_CUR_DIRECTION)),
                _MM_FROUND_CUR_DIRECTION),
            _MM_FROUND_CUR_DIRECTION);
    case Curve::swish:
        return _mm512_maskz_div_round_ps(
            kAll, x,
            _mm512_maskz_add_round_ps(
                kAll, one, exp16(_mm512_maskz_sub_round_ps(kAll, _mm512_setzero_ps(), x, _MM_FROUND_CUR_DIRECTION)),
                _MM_FROUND_CUR_DIRECTION),
            _MM_FROUND_CUR_DIRECTION);
    case Curve::exp:
        break;
    }
    return exp16(x);
}

// y = f(x) for the activation, then y * scale + shift where it has that
// step: as Activation::apply computes each value.
__attribute__((target("avx512f"))) inline __m512 activate16(const Activation &a, __m512 x) {
    const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
    __m512 y = x;
    switch (a.kind) {
    case Activation::Kind::none:
        break;
    case Activation::Kind::relu:
        // MAX(0, x) is x unless 0 > x, as std::max(x, 0) is.
        y = _mm512_maskz_max_ps(kAll, zero, x);
        break;
    case Activation::Kind::clip:
        y = _mm512_maskz_min_ps(kAll, _mm512_set1_ps(a.beta), _mm512_maskz_max_ps(kAll, _mm512_set1_ps(a.alpha), x));
        break;
    case Activation::Kind::hardSigmoid: {
        const __m512 t = _mm512_maskz_add_round_ps(
            kAll, _mm512_maskz_mul_round_ps(kAll, _mm512_set1_ps(a.alpha), x, _MM_FROUND_CUR_DIRECTION),
            _mm512_set1_ps(a.beta), _MM_FROUND_CUR_DIRECTION);
        y = _mm512_maskz_min_ps(kAll, one, _mm512_maskz_max_ps(kAll, zero, t));
        break;
    }
    case Activation::Kind::hardSwish: {
        const __m512 t = _mm512_maskz_add_round_ps(kAll, x, _mm512_set1_ps(3.0f), _MM_FROUND_CUR_DIRECTION);
        const __m512 c = _mm512_maskz_min_ps(kAll, _mm512_set1_ps(6.0f), _mm512_maskz_max_ps(kAll, zero, t));
        y = _mm512_maskz_mul_round_ps(kAll, _mm512_maskz_mul_round_ps(kAll, x, c, _MM_FROUND_CUR_DIRECTION),
                                      _mm512_set1_ps(1.0f / 6.0f), _MM_FROUND_CUR_DIRECTION);
        break;
    }
    case Activation::Kind::sigmoid:
        y = curve16(Curve::sigmoid, x);
        break;
    case Activation::Kind::swish:
        y = curve16(Curve::swish, x);
        break;
    }
    if (a.hasAffine())
        y = _mm512_maskz_add_round_ps(
            kAll, _mm512_maskz_mul_round_ps(kAll, y, _mm512_set1_ps(a.outScale), _MM_FROUND_CUR_DIRECTION),
            _mm512_set1_ps(a.outShift), _MM_FROUND_CUR_DIRECTION);
    return y;
}

// activate16 on each of N registers, the kind looked at once: called once
// per register, the function stays out of line in the kernels' stores and
// every call spills the sums still waiting to be stored.
template <int N>
__attribute__((target("avx512f"), always_inline)) inline void activateEach(const Activation &a, __m512 *x) {
    const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
    switch (a.kind) {
    case Activation::Kind::none:
        break;
    case Activation::Kind::relu:
#pragma GCC unroll 32
        for (int i = 0; i < N; ++i) x[i] = _mm512_maskz_max_ps(kAll, zero, x[i]);
        break;
    case Activation::Kind::clip: {
        const __m512 low = _mm512_set1_ps(a.alpha), high = _mm512_set1_ps(a.beta);
#pragma GCC unroll 32
        for (int i = 0; i < N; ++i) x[i] = _mm512_maskz_min_ps(kAll, high, _mm512_maskz_max_ps(kAll, low, x[i]));
        break;
    }
    case Activation::Kind::hardSigmoid: {
        const __m512 alpha = _mm512_set1_ps(a.alpha), beta = _mm512_set1_ps(a.beta);
#pragma GCC unroll 32
        for (int i = 0; i < N; ++i) {
            const __m512 t =
                _mm512_maskz_add_round_ps(kAll, _mm512_maskz_mul_round_ps(kAll, alpha, x[i], _MM_FROUND_CUR_DIRECTION),
                                          beta, _MM_FROUND_CUR_DIRECTION);
            x[i] = _mm512_maskz_min_ps(kAll, one, _mm512_maskz_max_ps(kAll, zero, t));
        }
        break;
    }
    case Activation::Kind::hardSwish: {
        const __m512 three = _mm512_set1_ps(3.0f), six = _mm512_set1_ps(6.0f), sixth = _mm512_set1_ps(1.0f / 6.0f);
#pragma GCC unroll 32
        for (int i = 0; i < N; ++i) {
            const __m512 t = _mm512_maskz_add_round_ps(kAll, x[i], three, _MM_FROUND_CUR_DIRECTION);
            const __m512 c = _mm512_maskz_min_ps(kAll, six, _mm512_maskz_max_ps(kAll, zero, t));
            x[i] = _mm512_maskz_mul_round_ps(kAll, _mm512_maskz_mul_round_ps(kAll, x[i], c, _MM_FROUND_CUR_DIRECTION),
                                             sixth, _MM_FROUND_CUR_DIRECTION);
        }
        break;
    }
    case Activation::Kind::sigmoid:
        for (int i = 0; i < N; ++i) x[i] = curve16(Curve::sigmoid, x[i]);
        break;
    case Activation::Kind::swish:
        for (int i = 0; i < N; ++i) x[i] = curve16(Curve::swish, x[i]);
        break;
    }
    if (a.hasAffine()) {
        const __m512 scale = _mm512_set1_ps(a.outScale), shift = _mm512_set1_ps(a.outShift);
#pragma GCC unroll 32
        for (int i = 0; i < N; ++i)
            x[i] =
                _mm512_maskz_add_round_ps(kAll, _mm512_maskz_mul_round_ps(kAll, x[i], scale, _MM_FROUND_CUR_DIRECTION),
                                          shift, _MM_FROUND_CUR_DIRECTION);
    }
}

// An activation on eight lanes where its steps are comparisons, products
// and sums (onRegisters), then its affine step: as Activation::apply
// computes each value. Its products and sums must stay apart: a caller
// built with fused multiply-add turns contraction off. The curves are left
// to Activation::apply.
inline bool onRegisters(const Activation &a) {
    return a.kind != Activation::Kind::sigmoid && a.kind != Activation::Kind::swish;
}

__attribute__((target("avx2"), always_inline)) inline __m256 activate8(const Activation &a, __m256 x) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    __m256 y = x;
    switch (a.kind) {
    case Activation::Kind::relu:
        y = _mm256_max_ps(zero, x);
        break;
    case Activation::Kind::clip:
        y = _mm256_min_ps(_mm256_set1_ps(a.beta), _mm256_max_ps(_mm256_set1_ps(a.alpha), x));
        break;
    case Activation::Kind::hardSigmoid:
        y = _mm256_min_ps(
            one, _mm256_max_ps(zero, _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(a.alpha), x), _mm256_set1_ps(a.beta))));
        break;
    case Activation::Kind::hardSwish: {
        const __m256 c =
            _mm256_min_ps(_mm256_set1_ps(6.0f), _mm256_max_ps(zero, _mm256_add_ps(x, _mm256_set1_ps(3.0f))));
        y = _mm256_mul_ps(_mm256_mul_ps(x, c), _mm256_set1_ps(1.0f / 6.0f));
        break;
    }
    default:
        break;
    }
    if (a.hasAffine()) y = _mm256_add_ps(_mm256_mul_ps(y, _mm256_set1_ps(a.outScale)), _mm256_set1_ps(a.outShift));
    return y;
}

} // namespace ocrtool::runtime::vector
