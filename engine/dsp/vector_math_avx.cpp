// Eight-lane AVX forms of the vector-math kernels; called only when the engine's
// processor detection allows AVX. Same arithmetic as the four-lane forms.
#include <immintrin.h>

#include "dsp/vector_math.h"

namespace kelm::detail {

namespace {

inline __m256 expApprox8Avx(__m256 x) {
    using namespace vmath;
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(kExpLo)), _mm256_set1_ps(kExpHi));
    __m256 fx = _mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(kLog2e)), _mm256_set1_ps(0.5f));
    fx = _mm256_floor_ps(fx);
    x = _mm256_sub_ps(x, _mm256_mul_ps(fx, _mm256_set1_ps(kExpC1)));
    x = _mm256_sub_ps(x, _mm256_mul_ps(fx, _mm256_set1_ps(kExpC2)));
    const __m256 z = _mm256_mul_ps(x, x);
    __m256 y = _mm256_set1_ps(kExpP[0]);
    for (int i = 1; i < 6; ++i) y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(kExpP[i]));
    y = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(y, z), x), _mm256_set1_ps(1.0f));
    // AVX has no 256-bit integer arithmetic: build 2^n in two halves.
    const __m256i n = _mm256_cvttps_epi32(fx);
    const __m128i bias = _mm_set1_epi32(127);
    const __m128i lo = _mm_slli_epi32(_mm_add_epi32(_mm256_castsi256_si128(n), bias), 23);
    const __m128i hi = _mm_slli_epi32(_mm_add_epi32(_mm256_extractf128_si256(n, 1), bias), 23);
    const __m256 scale = _mm256_castsi256_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1));
    return _mm256_mul_ps(y, scale);
}

inline __m256 fromHalves(__m128i lo, __m128i hi) {
    return _mm256_castsi256_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1));
}

inline void sinCosApprox8Avx(__m256 x, __m256& sinOut, __m256& cosOut) {
    using namespace vmath;
    const __m256 signMask = _mm256_set1_ps(-0.0f);
    __m256 signSin = _mm256_and_ps(x, signMask);
    x = _mm256_andnot_ps(signMask, x);
    const __m256i j8 = _mm256_cvttps_epi32(_mm256_mul_ps(x, _mm256_set1_ps(kFourOverPi)));
    __m128i jl = _mm256_castsi256_si128(j8), jh = _mm256_extractf128_si256(j8, 1);
    const __m128i one = _mm_set1_epi32(1), notOne = _mm_set1_epi32(~1);
    jl = _mm_and_si128(_mm_add_epi32(jl, one), notOne);
    jh = _mm_and_si128(_mm_add_epi32(jh, one), notOne);
    const __m256 y = _mm256_cvtepi32_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(jl), jh, 1));
    const __m128i four = _mm_set1_epi32(4), two = _mm_set1_epi32(2), zero = _mm_setzero_si128();
    const __m256 swapSin = fromHalves(_mm_slli_epi32(_mm_and_si128(jl, four), 29),
                                      _mm_slli_epi32(_mm_and_si128(jh, four), 29));
    const __m256 polyMask = fromHalves(_mm_cmpeq_epi32(_mm_and_si128(jl, two), zero),
                                       _mm_cmpeq_epi32(_mm_and_si128(jh, two), zero));
    const __m256 signCos = fromHalves(_mm_slli_epi32(_mm_andnot_si128(_mm_sub_epi32(jl, two), four), 29),
                                      _mm_slli_epi32(_mm_andnot_si128(_mm_sub_epi32(jh, two), four), 29));
    signSin = _mm256_xor_ps(signSin, swapSin);

    x = _mm256_add_ps(x, _mm256_mul_ps(y, _mm256_set1_ps(kDp1)));
    x = _mm256_add_ps(x, _mm256_mul_ps(y, _mm256_set1_ps(kDp2)));
    x = _mm256_add_ps(x, _mm256_mul_ps(y, _mm256_set1_ps(kDp3)));
    const __m256 z = _mm256_mul_ps(x, x);

    __m256 c = _mm256_set1_ps(kCosP[0]);
    c = _mm256_add_ps(_mm256_mul_ps(c, z), _mm256_set1_ps(kCosP[1]));
    c = _mm256_add_ps(_mm256_mul_ps(c, z), _mm256_set1_ps(kCosP[2]));
    c = _mm256_mul_ps(_mm256_mul_ps(c, z), z);
    c = _mm256_sub_ps(c, _mm256_mul_ps(z, _mm256_set1_ps(0.5f)));
    c = _mm256_add_ps(c, _mm256_set1_ps(1.0f));

    __m256 s = _mm256_set1_ps(kSinP[0]);
    s = _mm256_add_ps(_mm256_mul_ps(s, z), _mm256_set1_ps(kSinP[1]));
    s = _mm256_add_ps(_mm256_mul_ps(s, z), _mm256_set1_ps(kSinP[2]));
    s = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(s, z), x), x);

    sinOut = _mm256_xor_ps(_mm256_blendv_ps(c, s, polyMask), signSin);
    cosOut = _mm256_xor_ps(_mm256_blendv_ps(s, c, polyMask), signCos);
}

}  // namespace

size_t vecExpAvx(float* out, const float* in, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, expApprox8Avx(_mm256_loadu_ps(in + i)));
    return i;
}

size_t vecSinCosAvx(float* sinOut, float* cosOut, const float* in, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 s, c;
        sinCosApprox8Avx(_mm256_loadu_ps(in + i), s, c);
        if (sinOut) _mm256_storeu_ps(sinOut + i, s);
        _mm256_storeu_ps(cosOut + i, c);
    }
    return i;
}

}  // namespace kelm::detail
