// Eight-lane AVX forms of the vector-math kernels; called only when the engine's
// processor detection allows AVX. Same arithmetic as the four-lane forms.
#include <immintrin.h>

#include "dsp/vector_math.h"

namespace kelm::detail {

namespace {

// Follows expApprox step by step, so a change to the reduction or the polynomial has to be made in
// both, or results would depend on where an element falls in the array.
inline __m256 expApprox8Avx(__m256 x)
{
    using namespace vmath;
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(kExpLo)), _mm256_set1_ps(kExpHi));
    __m256 fx = _mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(kLog2e)), _mm256_set1_ps(0.5f));
    // A true floor, which needs no correction for negative values as the truncating forms do.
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
    // Each half adds the bias and shifts the sum into the exponent field, so n = 1 becomes 128 <<
    // 23, the bit pattern of 2.0.
    const __m128i lo = _mm_slli_epi32(_mm_add_epi32(_mm256_castsi256_si128(n), bias), 23);
    const __m128i hi = _mm_slli_epi32(_mm_add_epi32(_mm256_extractf128_si256(n, 1), bias), 23);
    // The cast leaves the upper four lanes undefined; the insert then fills them with hi, so all
    // eight are set before use.
    const __m256 scale = _mm256_castsi256_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1));
    return _mm256_mul_ps(y, scale);
}

// Computes both results from one reduction. For x = 4 the octant 5 is rounded up to j = 6 and the
// rest is 4 - 6 pi/4 = -0.712. The sine is then -cos(-0.712) = -0.757 and the cosine sin(-0.712) =
// -0.654.
inline void sinCosApprox8Avx(__m256 x, __m256& sinOut, __m256& cosOut)
{
    using namespace vmath;
    // The octant logic runs on floats (exact for the integers involved), which
    // keeps everything in 256-bit registers.
    const __m256 signMask = _mm256_set1_ps(-0.0f);
    // -0.0f has just the sign bit set, so this keeps the sign of the input for the sine, and the
    // next step strips it. The cosine is even and needs no input sign.
    __m256 signSin = _mm256_and_ps(x, signMask);
    x = _mm256_andnot_ps(signMask, x);
    __m256 j = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(kFourOverPi)), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    // (j + 1) & ~1
    j = _mm256_mul_ps(_mm256_floor_ps(_mm256_mul_ps(_mm256_add_ps(j, _mm256_set1_ps(1.0f)), _mm256_set1_ps(0.5f))),
        _mm256_set1_ps(2.0f));
    const __m256 y = j;
    // j mod 8 is 0, 2, 4 or 6.
    const __m256 m8 = _mm256_sub_ps(j, _mm256_mul_ps(_mm256_floor_ps(_mm256_mul_ps(j, _mm256_set1_ps(0.125f))), _mm256_set1_ps(8.0f)));
    const __m256 two = _mm256_set1_ps(2.0f), four = _mm256_set1_ps(4.0f);
    const __m256 swapSin = _mm256_and_ps(_mm256_cmp_ps(m8, four, _CMP_GE_OQ), signMask); // j & 4
    // Takes 4 off the lanes at 4 or 6, leaving 0 or 2, which stands in for testing bit 1 of an
    // integer.
    const __m256 m4 = _mm256_sub_ps(m8, _mm256_and_ps(_mm256_cmp_ps(m8, four, _CMP_GE_OQ), four));
    const __m256 polyMask = _mm256_cmp_ps(m4, two, _CMP_LT_OQ); // (j & 2) == 0
    const __m256 signCos = _mm256_and_ps( // j mod 8 in {2, 4}
        _mm256_and_ps(_mm256_cmp_ps(m8, two, _CMP_GE_OQ), _mm256_cmp_ps(m8, four, _CMP_LE_OQ)), signMask);
    signSin = _mm256_xor_ps(signSin, swapSin);

    // The constants are negative parts of pi/4, hence the additions. Going from the largest to the
    // smallest keeps digits that one rounded product would lose.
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

    // blendv takes its second operand where the mask is set, so the sine gets s in the lanes with
    // polyMask and c elsewhere; the cosine swaps the two. The signs go on last, since they belong
    // to the result and not to the polynomial.
    sinOut = _mm256_xor_ps(_mm256_blendv_ps(c, s, polyMask), signSin);
    cosOut = _mm256_xor_ps(_mm256_blendv_ps(s, c, polyMask), signCos);
}

} // namespace

size_t vecExpAvx(float* out, const float* in, size_t n)
{
    size_t i = 0;
    // Stops before a group that would pass n. For n = 15 it returns 8, and the caller finishes the
    // other 7.
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(out + i, expApprox8Avx(_mm256_loadu_ps(in + i)));
    return i;
}

// Both results are computed before either is stored, so one of the outputs may be the input array.
size_t vecSinCosAvx(float* sinOut, float* cosOut, const float* in, size_t n)
{
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 s, c;
        sinCosApprox8Avx(_mm256_loadu_ps(in + i), s, c);
        if (sinOut) _mm256_storeu_ps(sinOut + i, s);
        _mm256_storeu_ps(cosOut + i, c);
    }
    return i;
}

} // namespace kelm::detail
