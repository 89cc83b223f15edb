/*
 * Scalar forms of the approximations, and the array kernels that split a block between AVX, SSE
 * and scalar code. The widest path allowed runs first and reports how far it got, and each
 * narrower one continues from that index.
 */
#include "dsp/vector_math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kelm {

namespace {

uint32_t bitsOf(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

float floatOf(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

} // namespace

// Splits x into n ln 2 plus a small rest, takes a polynomial of the rest and scales by 2^n. For x
// = 1, n is 1 and the rest 0.307, so 1.359 times 2 gives 2.718.
float expApprox(float x)
{
    using namespace vmath;
    x = std::min(std::max(x, kExpLo), kExpHi);
    float fx = x * kLog2e + 0.5f;
    float t = float(int32_t(fx));
    // The cast truncates towards zero, so negative values need this step to become a floor: -1.3
    // goes to -1, then -2.
    if (t > fx) t -= 1.0f;
    fx = t;
    // ln 2 is subtracted in two parts; the first has few bits, so its product with n is exact and
    // the rest keeps its precision.
    x = x - fx * kExpC1;
    x = x - fx * kExpC2;
    const float z = x * x;
    float y = kExpP[0];
    for (int i = 1; i < 6; ++i) y = y * x + kExpP[i];
    y = y * z + x + 1.0f;
    // Writes n + 127 into the exponent field of a float. The clamp above keeps n within that
    // field; at n = -127 the factor is 0.
    return y * floatOf(uint32_t(int32_t(fx) + 127) << 23);
}

void sinCosApprox(float x, float& sinOut, float& cosOut)
{
    using namespace vmath;
    uint32_t signSin = bitsOf(x) & 0x80000000u;
    x = std::fabs(x);
    int32_t j = int32_t(x * kFourOverPi);
    // Rounds odd octants up to even, leaving a rest within about pi/4 of zero. For x = 2, j is 2
    // and the rest 0.429, so the sine is cos(0.429) = 0.909 and the cosine -sin(0.429) = -0.416.
    j = (j + 1) & ~1;
    const float y = float(j);
    // Moves bit 2 of j to the sign bit.
    const uint32_t swapSin = uint32_t(j & 4) << 29;
    const bool polySin = (j & 2) == 0;
    const uint32_t signCos = uint32_t(~(j - 2) & 4) << 29;
    signSin ^= swapSin;
    x = x + y * kDp1;
    x = x + y * kDp2;
    x = x + y * kDp3;
    const float z = x * x;
    float c = kCosP[0];
    c = c * z + kCosP[1];
    c = c * z + kCosP[2];
    c = c * z * z;
    c = c - z * 0.5f;
    c = c + 1.0f;
    float s = kSinP[0];
    s = s * z + kSinP[1];
    s = s * z + kSinP[2];
    s = s * z * x + x;
    sinOut = floatOf(bitsOf(polySin ? s : c) ^ signSin);
    cosOut = floatOf(bitsOf(polySin ? c : s) ^ signCos);
}

void vecExp(float* out, const float* in, size_t n, SimdLevel level)
{
    size_t i = 0;
    // With AVX, n = 15 is done as 8 + 4 + 3 elements.
    if (level == SimdLevel::Avx && simdAvxEnabled()) i = detail::vecExpAvx(out, in, n);
    if (level != SimdLevel::Scalar)
        for (; i + 4 <= n; i += 4) _mm_storeu_ps(out + i, expApprox4(_mm_loadu_ps(in + i)));
    for (; i < n; ++i) out[i] = expApprox(in[i]);
}

void vecSinCos(float* sinOut, float* cosOut, const float* in, size_t n, SimdLevel level)
{
    size_t i = 0;
    if (level == SimdLevel::Avx && simdAvxEnabled()) i = detail::vecSinCosAvx(sinOut, cosOut, in, n);
    if (level != SimdLevel::Scalar)
        for (; i + 4 <= n; i += 4) {
            __m128 s, c;
            sinCosApprox4(_mm_loadu_ps(in + i), s, c);
            // vecCos passes a null sinOut, so every path has to test it before storing.
            if (sinOut) _mm_storeu_ps(sinOut + i, s);
            _mm_storeu_ps(cosOut + i, c);
        }
    for (; i < n; ++i) {
        float s, c;
        sinCosApprox(in[i], s, c);
        if (sinOut) sinOut[i] = s;
        cosOut[i] = c;
    }
}

void vecCos(float* out, const float* in, size_t n, SimdLevel level) { vecSinCos(nullptr, out, in, n, level); }

} // namespace kelm
