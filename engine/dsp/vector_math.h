// Single-precision polynomial approximations of e^x, sin x and cos x, as 4-lane
// SSE kernels (inline, for the render code) and as array kernels with a scalar,
// an SSE and an AVX path chosen at run time.
#pragma once

#include <emmintrin.h>

#include <cstddef>

#include "dsp/simd_kernels.h"

namespace kelm {

namespace vmath {
inline constexpr float kExpHi = 88.3762626647949f;
inline constexpr float kExpLo = -88.3762626647949f;
inline constexpr float kLog2e = 1.44269504088896341f;
inline constexpr float kExpC1 = 0.693359375f;
inline constexpr float kExpC2 = -2.12194440e-4f;
inline constexpr float kExpP[6] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
    4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};
inline constexpr float kFourOverPi = 1.27323954473516f;
inline constexpr float kDp1 = -0.78515625f;
inline constexpr float kDp2 = -2.4187564849853515625e-4f;
inline constexpr float kDp3 = -3.77489497744594108e-8f;
inline constexpr float kSinP[3] = {-1.9515295891e-4f, 8.3321608736e-3f, -1.6666654611e-1f};
inline constexpr float kCosP[3] = {2.443315711809948e-5f, -1.388731625493765e-3f, 4.166664568298827e-2f};
} // namespace vmath

// ---- Four lanes (SSE2) ---------------------------------------------------------

inline __m128 expApprox4(__m128 x)
{
    using namespace vmath;
    x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(kExpLo)), _mm_set1_ps(kExpHi));
    __m128 fx = _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(kLog2e)), _mm_set1_ps(0.5f));
    __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(fx)); // floor via truncation and fix-up
    fx = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, fx), _mm_set1_ps(1.0f)));
    x = _mm_sub_ps(x, _mm_mul_ps(fx, _mm_set1_ps(kExpC1)));
    x = _mm_sub_ps(x, _mm_mul_ps(fx, _mm_set1_ps(kExpC2)));
    const __m128 z = _mm_mul_ps(x, x);
    __m128 y = _mm_set1_ps(kExpP[0]);
    for (int i = 1; i < 6; ++i) y = _mm_add_ps(_mm_mul_ps(y, x), _mm_set1_ps(kExpP[i]));
    y = _mm_add_ps(_mm_add_ps(_mm_mul_ps(y, z), x), _mm_set1_ps(1.0f));
    const __m128i e = _mm_slli_epi32(_mm_add_epi32(_mm_cvttps_epi32(fx), _mm_set1_epi32(127)), 23);
    return _mm_mul_ps(y, _mm_castsi128_ps(e));
}

struct Float8 {
    __m128 lo, hi;
};

inline Float8 expApprox8(Float8 x) { return {expApprox4(x.lo), expApprox4(x.hi)}; }

inline void sinCosApprox4(__m128 x, __m128& sinOut, __m128& cosOut)
{
    using namespace vmath;
    const __m128 signMask = _mm_castsi128_ps(_mm_set1_epi32(int(0x80000000u)));
    __m128 signSin = _mm_and_ps(x, signMask);
    x = _mm_andnot_ps(signMask, x);
    __m128i j = _mm_cvttps_epi32(_mm_mul_ps(x, _mm_set1_ps(kFourOverPi)));
    j = _mm_and_si128(_mm_add_epi32(j, _mm_set1_epi32(1)), _mm_set1_epi32(~1));
    const __m128 y = _mm_cvtepi32_ps(j);
    const __m128 swapSin = _mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(j, _mm_set1_epi32(4)), 29));
    const __m128 polyMask =
        _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(j, _mm_set1_epi32(2)), _mm_setzero_si128()));
    const __m128 signCos = _mm_castsi128_ps(
        _mm_slli_epi32(_mm_andnot_si128(_mm_sub_epi32(j, _mm_set1_epi32(2)), _mm_set1_epi32(4)), 29));
    signSin = _mm_xor_ps(signSin, swapSin);

    x = _mm_add_ps(x, _mm_mul_ps(y, _mm_set1_ps(kDp1)));
    x = _mm_add_ps(x, _mm_mul_ps(y, _mm_set1_ps(kDp2)));
    x = _mm_add_ps(x, _mm_mul_ps(y, _mm_set1_ps(kDp3)));
    const __m128 z = _mm_mul_ps(x, x);

    __m128 c = _mm_set1_ps(kCosP[0]);
    c = _mm_add_ps(_mm_mul_ps(c, z), _mm_set1_ps(kCosP[1]));
    c = _mm_add_ps(_mm_mul_ps(c, z), _mm_set1_ps(kCosP[2]));
    c = _mm_mul_ps(_mm_mul_ps(c, z), z);
    c = _mm_sub_ps(c, _mm_mul_ps(z, _mm_set1_ps(0.5f)));
    c = _mm_add_ps(c, _mm_set1_ps(1.0f));

    __m128 s = _mm_set1_ps(kSinP[0]);
    s = _mm_add_ps(_mm_mul_ps(s, z), _mm_set1_ps(kSinP[1]));
    s = _mm_add_ps(_mm_mul_ps(s, z), _mm_set1_ps(kSinP[2]));
    s = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(s, z), x), x);

    sinOut = _mm_xor_ps(_mm_or_ps(_mm_and_ps(polyMask, s), _mm_andnot_ps(polyMask, c)), signSin);
    cosOut = _mm_xor_ps(_mm_or_ps(_mm_and_ps(polyMask, c), _mm_andnot_ps(polyMask, s)), signCos);
}

inline __m128 cosApprox4(__m128 x)
{
    __m128 s, c;
    sinCosApprox4(x, s, c);
    return c;
}

// ---- Scalar forms (same arithmetic, one lane) ------------------------------------

float expApprox(float x);
void sinCosApprox(float x, float& s, float& c);

// ---- Array kernels ---------------------------------------------------------------

// `level` picks the implementation (SimdLevel of dsp/simd_kernels.h); AVX on a
// processor without it runs the SSE kernels. Without a level the engine's active
// one is used.
void vecExp(float* out, const float* in, size_t n, SimdLevel level);
void vecCos(float* out, const float* in, size_t n, SimdLevel level);
void vecSinCos(float* sinOut, float* cosOut, const float* in, size_t n, SimdLevel level);
inline void vecExp(float* out, const float* in, size_t n) { vecExp(out, in, n, activeSimdLevel()); }
inline void vecCos(float* out, const float* in, size_t n) { vecCos(out, in, n, activeSimdLevel()); }
inline void vecSinCos(float* s, float* c, const float* in, size_t n) { vecSinCos(s, c, in, n, activeSimdLevel()); }

namespace detail {
// AVX bodies (vector_math_avx.cpp); they process the first n & ~7 elements and
// return how many they did.
size_t vecExpAvx(float* out, const float* in, size_t n);
size_t vecSinCosAvx(float* sinOut, float* cosOut, const float* in, size_t n);
} // namespace detail

} // namespace kelm
