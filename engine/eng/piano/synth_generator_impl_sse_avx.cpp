// Eight-lane paths of the resonator-bank kernel (compiled with -mavx). An
// eight-lane register joins the same slot of two four-mode groups.
#include <immintrin.h>

#include <algorithm>

#include "eng/piano/synth_generator_impl_sse.h"

namespace kelm::detail {

namespace {

constexpr uint32_t kChunk = 128;

// Slot vectors of groups g and g+1 (both slots of a group are 8 consecutive floats).
inline void loadPair(const float* p, __m256& first, __m256& second)
{
    const __m256 a = _mm256_load_ps(p), b = _mm256_load_ps(p + 8);
    first = _mm256_permute2f128_ps(a, b, 0x20);
    second = _mm256_permute2f128_ps(a, b, 0x31);
}

inline void storePair(float* p, __m256 first, __m256 second)
{
    _mm256_store_ps(p, _mm256_permute2f128_ps(first, second, 0x20));
    _mm256_store_ps(p + 8, _mm256_permute2f128_ps(first, second, 0x31));
}

// out[k..k+3] = sums of the eight lanes of acc[k..k+3].
inline void reduce8(const __m256* acc, float* out, uint32_t frames)
{
    for (uint32_t k = 0; k < frames; k += 4) {
        __m128 a = _mm_add_ps(_mm256_castps256_ps128(acc[k]), _mm256_extractf128_ps(acc[k], 1));
        __m128 b = _mm_add_ps(_mm256_castps256_ps128(acc[k + 1]), _mm256_extractf128_ps(acc[k + 1], 1));
        __m128 c = _mm_add_ps(_mm256_castps256_ps128(acc[k + 2]), _mm256_extractf128_ps(acc[k + 2], 1));
        __m128 d = _mm_add_ps(_mm256_castps256_ps128(acc[k + 3]), _mm256_extractf128_ps(acc[k + 3], 1));
        _MM_TRANSPOSE4_PS(a, b, c, d);
        _mm_storeu_ps(out + k, _mm_add_ps(_mm_add_ps(a, b), _mm_add_ps(c, d)));
    }
}

// One frame of the eight modes of a pair (see the four-lane kernel).
inline void step8(__m256& p, __m256& d, __m256 b, __m256 k, __m256 in, __m256& acc)
{
    acc = _mm256_add_ps(acc, p);
    p = _mm256_add_ps(p, d);
    d = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(d, _mm256_mul_ps(b, d)), _mm256_mul_ps(k, p)), in);
}

inline void step8(__m256& p, __m256& d, __m256 b, __m256 k, __m256& acc)
{
    acc = _mm256_add_ps(acc, p);
    p = _mm256_add_ps(p, d);
    d = _mm256_sub_ps(_mm256_sub_ps(d, _mm256_mul_ps(b, d)), _mm256_mul_ps(k, p));
}

// NP pairs of groups, driven, two frames per step.
template <int NP>
void drivenPairs(float* st, const float* cf, const float* gn, const float* x, __m256* acc, uint32_t frames)
{
    __m256 p[NP], d[NP], b[NP], k[NP], ga[NP], gb[NP];
    for (int i = 0; i < NP; ++i) {
        loadPair(st + 16 * i, p[i], d[i]);
        loadPair(cf + 16 * i, b[i], k[i]);
        loadPair(gn + 16 * i, ga[i], gb[i]);
    }
    for (uint32_t n = 0; n < frames; n += 2) {
        const __m256 xm = _mm256_set1_ps(x[int(n) - 1]), x0 = _mm256_set1_ps(x[n]), x1 = _mm256_set1_ps(x[n + 1]);
        __m256 a0 = acc[n], a1 = acc[n + 1];
        for (int i = 0; i < NP; ++i) {
            // The input terms stay off the recursion chain.
            const __m256 in0 = _mm256_add_ps(_mm256_mul_ps(ga[i], x0), _mm256_mul_ps(gb[i], xm));
            const __m256 in1 = _mm256_add_ps(_mm256_mul_ps(ga[i], x1), _mm256_mul_ps(gb[i], x0));
            step8(p[i], d[i], b[i], k[i], in0, a0);
            step8(p[i], d[i], b[i], k[i], in1, a1);
        }
        acc[n] = a0;
        acc[n + 1] = a1;
    }
    for (int i = 0; i < NP; ++i) storePair(st + 16 * i, p[i], d[i]);
}

// NP pairs of groups, free, four frames per step.
template <int NP>
void freePairs(float* st, const float* cf, __m256* acc, uint32_t frames)
{
    __m256 p[NP], d[NP], b[NP], k[NP];
    for (int i = 0; i < NP; ++i) {
        loadPair(st + 16 * i, p[i], d[i]);
        loadPair(cf + 16 * i, b[i], k[i]);
    }
    for (uint32_t n = 0; n < frames; n += 4) {
        __m256 a0 = acc[n], a1 = acc[n + 1], a2 = acc[n + 2], a3 = acc[n + 3];
        for (int i = 0; i < NP; ++i) {
            step8(p[i], d[i], b[i], k[i], a0);
            step8(p[i], d[i], b[i], k[i], a1);
            step8(p[i], d[i], b[i], k[i], a2);
            step8(p[i], d[i], b[i], k[i], a3);
        }
        acc[n] = a0;
        acc[n + 1] = a1;
        acc[n + 2] = a2;
        acc[n + 3] = a3;
    }
    for (int i = 0; i < NP; ++i) storePair(st + 16 * i, p[i], d[i]);
}

} // namespace

void sgenDrivenAvx(float* state, const float* coeffs, const float* gains, uint32_t groups, const float* input,
    float* output, uint32_t frames)
{
    alignas(32) __m256 acc[kChunk];
    const uint32_t pairs = groups / 2;
    for (uint32_t start = 0; start < frames; start += kChunk) {
        const uint32_t n = std::min(kChunk, frames - start);
        for (uint32_t k = 0; k < n; ++k) acc[k] = _mm256_setzero_ps();
        const float* x = input + start;
        uint32_t p = 0;
        for (; p + 4 <= pairs; p += 4)
            drivenPairs<4>(state + 16 * p, coeffs + 16 * p, gains + 16 * p, x, acc, n);
        for (; p + 2 <= pairs; p += 2)
            drivenPairs<2>(state + 16 * p, coeffs + 16 * p, gains + 16 * p, x, acc, n);
        if (p < pairs) drivenPairs<1>(state + 16 * p, coeffs + 16 * p, gains + 16 * p, x, acc, n);
        reduce8(acc, output + start, n);
    }
}

void sgenFreeAvx(float* state, const float* coeffs, uint32_t groups, float* output, uint32_t frames)
{
    alignas(32) __m256 acc[kChunk];
    const uint32_t pairs = groups / 2;
    for (uint32_t start = 0; start < frames; start += kChunk) {
        const uint32_t n = std::min(kChunk, frames - start);
        for (uint32_t k = 0; k < n; ++k) acc[k] = _mm256_setzero_ps();
        // Eight pairs at a time give the out-of-order core enough independent
        // recursions to hide their latency; the modes still reach the sums in
        // the same order, so the output does not depend on the grouping.
        uint32_t p = 0;
        for (; p + 8 <= pairs; p += 8) freePairs<8>(state + 16 * p, coeffs + 16 * p, acc, n);
        for (; p + 4 <= pairs; p += 4) freePairs<4>(state + 16 * p, coeffs + 16 * p, acc, n);
        for (; p + 2 <= pairs; p += 2) freePairs<2>(state + 16 * p, coeffs + 16 * p, acc, n);
        if (p < pairs) freePairs<1>(state + 16 * p, coeffs + 16 * p, acc, n);
        reduce8(acc, output + start, n);
    }
}

float sgenEnergiesAvx(const float* state, const float* radius, const float* invOmega, float* energy, uint32_t pairs,
    float least)
{
    const __m256 half = _mm256_set1_ps(0.5f);
    __m256 low = _mm256_set1_ps(least);
    for (uint32_t q = 0; q < pairs; ++q) {
        __m256 s0, d;
        loadPair(state + 16 * q, s0, d);
        const __m256 s1 = _mm256_add_ps(s0, d);
        const __m256 rs0 = _mm256_mul_ps(_mm256_loadu_ps(radius + 8 * q), s0);
        const __m256 a = _mm256_mul_ps(_mm256_sub_ps(s1, rs0), _mm256_loadu_ps(invOmega + 8 * q));
        const __m256 b = _mm256_mul_ps(half, _mm256_add_ps(s1, rs0));
        const __m256 e = _mm256_add_ps(_mm256_mul_ps(a, a), _mm256_mul_ps(b, b));
        _mm256_storeu_ps(energy + 8 * q, e);
        low = _mm256_min_ps(e, low); // a NaN energy leaves the least as it is
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, low);
    for (float v : lanes) least = std::min(least, v);
    return least;
}

} // namespace kelm::detail
