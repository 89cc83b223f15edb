/*
 * Implements the block kernels twice, as plain loops and as SSE intrinsics, and decides at run
 * time which table of function pointers a caller gets, the AVX table included. What the processor
 * and operating system support is asked once and kept in function-local statics, while
 * avxEnabled() is read again on each selection, so the choice can drop back to SSE later. The
 * scalar table comes out only when SimdLevel::Scalar is requested by name. The kernels keep no
 * state between calls; the SSE ones use aligned loads and stores, so their pointers must sit on
 * 16-byte boundaries.
 */
#include "dsp/simd_kernels.h"

#include "bas/cpu.h"

#include <xmmintrin.h>

#include <cmath>

namespace kelm {
namespace {

// ---- scalar reference kernels (kept scalar so that they measure as such) ----

#define KELM_SCALAR __attribute__((optimize("no-tree-vectorize")))

KELM_SCALAR void addScalar(float* d, const float* s, size_t blocks)
{
    for (size_t i = 0, n = 4 * blocks; i < n; ++i) d[i] += s[i];
}

KELM_SCALAR void addScaledScalar(float* d, const float* s, float g, size_t blocks)
{
    for (size_t i = 0, n = 4 * blocks; i < n; ++i) d[i] += s[i] * g;
}

KELM_SCALAR void setScaledScalar(float* d, const float* s, float g, size_t blocks)
{
    for (size_t i = 0, n = 4 * blocks; i < n; ++i) d[i] = s[i] * g;
}

KELM_SCALAR void scaleScalar(float* d, float g, size_t blocks)
{
    for (size_t i = 0, n = 4 * blocks; i < n; ++i) d[i] *= g;
}

KELM_SCALAR float energyScalar(const float* p, size_t blocks)
{
    // Four separate sums, added in the same order as in energySse, keep the rounding of the two
    // alike; a single running sum would round differently. For 1, 2, 3, 4 the result is (1 + 9) +
    // (4 + 16) = 30.
    float lane[4] = {0, 0, 0, 0};
    for (size_t b = 0; b < blocks; ++b)
        for (int l = 0; l < 4; ++l) lane[l] += p[4 * b + l] * p[4 * b + l];
    return (lane[0] + lane[2]) + (lane[1] + lane[3]);
}

KELM_SCALAR float peakScalar(const float* p, size_t blocks)
{
    float m = 0;
    for (size_t i = 0, n = 4 * blocks; i < n; ++i) m = std::fmax(m, std::fabs(p[i]));
    return m;
}

KELM_SCALAR float maxAbsDifferenceScalar(const float* a, const float* b, size_t blocks)
{
    float m = 0;
    for (size_t i = 0, n = 4 * blocks; i < n; ++i) m = std::fmax(m, std::fabs(a[i] - b[i]));
    return m;
}

// The test is a negated "keep" condition so that NaN, which fails both comparisons, ends up
// zeroed. The bounds are not symmetric: a value equal to the positive bound becomes 0, one equal
// to the negative bound stays.
KELM_SCALAR void flushDenormalsScalar(float* p, size_t blocks)
{
    for (size_t i = 0, n = 4 * blocks; i < n; ++i)
        if (!(p[i] > 1e-20f || p[i] <= -1e-20f)) p[i] = 0;
}

KELM_SCALAR void complexMacScalar(float* w, const float* a, const float* b, float g, size_t n)
{
    for (size_t k = 0; k < n; ++k) {
        // With a = 1 + 2i, b = 3 + 4i and g = 1, w gains 3 - 8 = -5 in its real half and 4 + 6 =
        // 10 in its imaginary half.
        const float ar = a[k], ai = a[n + k], br = b[k], bi = b[n + k];
        w[k] += g * (ar * br - ai * bi);
        w[n + k] += g * (ar * bi + ai * br);
    }
}

// ---- SSE kernels ----

void addSse(float* d, const float* s, size_t blocks)
{
    size_t b = 0;
    // Handles sixteen floats a pass and leaves at most three blocks to the loop below. With blocks
    // = 6 this runs once and the single-block loop twice.
    for (; b + 4 <= blocks; b += 4) {
        float* p = d + 4 * b;
        const float* q = s + 4 * b;
        _mm_store_ps(p, _mm_add_ps(_mm_load_ps(p), _mm_load_ps(q)));
        _mm_store_ps(p + 4, _mm_add_ps(_mm_load_ps(p + 4), _mm_load_ps(q + 4)));
        _mm_store_ps(p + 8, _mm_add_ps(_mm_load_ps(p + 8), _mm_load_ps(q + 8)));
        _mm_store_ps(p + 12, _mm_add_ps(_mm_load_ps(p + 12), _mm_load_ps(q + 12)));
    }
    for (; b < blocks; ++b)
        _mm_store_ps(d + 4 * b, _mm_add_ps(_mm_load_ps(d + 4 * b), _mm_load_ps(s + 4 * b)));
}

void addScaledSse(float* d, const float* s, float g, size_t blocks)
{
    const __m128 vg = _mm_set1_ps(g);
    for (size_t b = 0; b < blocks; ++b) {
        float* p = d + 4 * b;
        _mm_store_ps(p, _mm_add_ps(_mm_load_ps(p), _mm_mul_ps(_mm_load_ps(s + 4 * b), vg)));
    }
}

void setScaledSse(float* d, const float* s, float g, size_t blocks)
{
    const __m128 vg = _mm_set1_ps(g);
    for (size_t b = 0; b < blocks; ++b) _mm_store_ps(d + 4 * b, _mm_mul_ps(_mm_load_ps(s + 4 * b), vg));
}

void scaleSse(float* d, float g, size_t blocks)
{
    const __m128 vg = _mm_set1_ps(g);
    size_t b = 0;
    for (; b + 4 <= blocks; b += 4) {
        float* p = d + 4 * b;
        _mm_store_ps(p, _mm_mul_ps(_mm_load_ps(p), vg));
        _mm_store_ps(p + 4, _mm_mul_ps(_mm_load_ps(p + 4), vg));
        _mm_store_ps(p + 8, _mm_mul_ps(_mm_load_ps(p + 8), vg));
        _mm_store_ps(p + 12, _mm_mul_ps(_mm_load_ps(p + 12), vg));
    }
    for (; b < blocks; ++b) _mm_store_ps(d + 4 * b, _mm_mul_ps(_mm_load_ps(d + 4 * b), vg));
}

float combineLanes(__m128 v)
{
    // _mm_store_ps needs a 16-byte aligned target, which a plain float array need not be.
    alignas(16) float l[4];
    _mm_store_ps(l, v);
    return (l[0] + l[2]) + (l[1] + l[3]);
}

float energySse(const float* p, size_t blocks)
{
    __m128 acc = _mm_setzero_ps();
    for (size_t b = 0; b < blocks; ++b) {
        const __m128 x = _mm_load_ps(p + 4 * b);
        acc = _mm_add_ps(acc, _mm_mul_ps(x, x));
    }
    return combineLanes(acc);
}

float maxLanes(__m128 v)
{
    alignas(16) float l[4];
    _mm_store_ps(l, v);
    return std::fmax(std::fmax(l[0], l[1]), std::fmax(l[2], l[3]));
}

float peakSse(const float* p, size_t blocks)
{
    __m128 m = _mm_setzero_ps();
    for (size_t b = 0; b < blocks; ++b) {
        const __m128 x = _mm_load_ps(p + 4 * b);
        // 0 - x flips the sign, so the larger of x and -x is the magnitude: for x = -3, max(-3, 3)
        // = 3.
        m = _mm_max_ps(m, _mm_max_ps(x, _mm_sub_ps(_mm_setzero_ps(), x)));
    }
    return maxLanes(m);
}

float maxAbsDifferenceSse(const float* a, const float* c, size_t blocks)
{
    __m128 m = _mm_setzero_ps();
    for (size_t b = 0; b < blocks; ++b) {
        const __m128 x = _mm_sub_ps(_mm_load_ps(a + 4 * b), _mm_load_ps(c + 4 * b));
        m = _mm_max_ps(m, _mm_max_ps(x, _mm_sub_ps(_mm_setzero_ps(), x)));
    }
    return maxLanes(m);
}

void flushDenormalsSse(float* p, size_t blocks)
{
    const __m128 hi = _mm_set1_ps(1e-20f), lo = _mm_set1_ps(-1e-20f);
    for (size_t b = 0; b < blocks; ++b) {
        const __m128 x = _mm_load_ps(p + 4 * b);
        // Each comparison gives all ones or all zeros per lane, so the AND below either keeps the
        // bits of x or clears them to +0 without a branch.
        const __m128 keep = _mm_or_ps(_mm_cmpgt_ps(x, hi), _mm_cmple_ps(x, lo));
        _mm_store_ps(p + 4 * b, _mm_and_ps(x, keep));
    }
}

void complexMacSse(float* w, const float* a, const float* b, float g, size_t n)
{
    const __m128 vg = _mm_set1_ps(g);
    // A multiple of 4 is essential: with n = 6 the imaginary half would start at a + 6, off the
    // 16-byte boundary, and the second pass would run past the real half.
    for (size_t k = 0; k < n; k += 4) {
        const __m128 ar = _mm_load_ps(a + k), ai = _mm_load_ps(a + n + k);
        const __m128 br = _mm_load_ps(b + k), bi = _mm_load_ps(b + n + k);
        const __m128 re = _mm_sub_ps(_mm_mul_ps(ar, br), _mm_mul_ps(ai, bi));
        const __m128 im = _mm_add_ps(_mm_mul_ps(ar, bi), _mm_mul_ps(ai, br));
        _mm_store_ps(w + k, _mm_add_ps(_mm_load_ps(w + k), _mm_mul_ps(re, vg)));
        _mm_store_ps(w + n + k, _mm_add_ps(_mm_load_ps(w + n + k), _mm_mul_ps(im, vg)));
    }
}

// Filled by position, so the order must follow the members of SimdKernels. addScaled and setScaled
// share a signature, as do energy and peak; swapping such a pair would still compile.
const SimdKernels kScalar = {addScalar, addScaledScalar, setScaledScalar,
    scaleScalar, energyScalar, peakScalar,
    maxAbsDifferenceScalar, flushDenormalsScalar, complexMacScalar};

const SimdKernels kSse = {addSse, addScaledSse, setScaledSse, scaleSse,
    energySse, peakSse, maxAbsDifferenceSse, flushDenormalsSse,
    complexMacSse};

} // namespace

// Both conditions are needed: a processor may have AVX while the operating system does not save
// the wider registers on a context switch.
bool simdAvxEnabled()
{
    // osSupportsAvx checks OSXSAVE itself; clang's builtin knows no "osxsave".
    static const bool avx = __builtin_cpu_supports("avx") && osSupportsAvx();
    return avx;
}

bool simdFmaEnabled()
{
    // Builds on simdAvxEnabled(), so missing operating system support for AVX rules this out too;
    // simdAvx512Enabled() extends the same chain.
    static const bool fma = simdAvxEnabled() && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return fma;
}

bool simdAvx512Enabled()
{
    static const bool avx512 = simdFmaEnabled() && __builtin_cpu_supports("avx512f") && osSupportsAvx512();
    return avx512;
}

const SimdKernels& simdKernels(SimdLevel level)
{
    switch (level) {
    case SimdLevel::Scalar: return kScalar;
    case SimdLevel::Avx: return simdAvxEnabled() ? simdKernelsAvx() : kSse;
    case SimdLevel::Sse:
    default: return kSse;
    }
}

// Tests the same two conditions as simdKernels() without arguments, so the level reported and the
// kernels handed out agree; change both together.
SimdLevel activeSimdLevel() { return avxEnabled() && simdAvxEnabled() ? SimdLevel::Avx : SimdLevel::Sse; }

const SimdKernels& simdKernels()
{
    // The processor's answer is asked once; the engine's feature word may change.
    static const SimdKernels* const avx = simdAvxEnabled() ? &simdKernelsAvx() : nullptr;
    // The null test comes from the processor, the second from the engine; the feature word alone
    // can therefore not select AVX code that the processor cannot run.
    return avx != nullptr && avxEnabled() ? *avx : kSse;
}

} // namespace kelm
