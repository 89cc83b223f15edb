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

// NP pairs of groups, driven, two frames per step.
template <int NP>
void drivenPairs(float* st, const float* cf, const float* gn, const float* x, __m256* acc, uint32_t frames)
{
    __m256 s0[NP], s1[NP], ca[NP], cb[NP], ga[NP], gb[NP];
    for (int p = 0; p < NP; ++p) {
        loadPair(st + 16 * p, s0[p], s1[p]);
        loadPair(cf + 16 * p, ca[p], cb[p]);
        loadPair(gn + 16 * p, ga[p], gb[p]);
    }
    for (uint32_t n = 0; n < frames; n += 2) {
        const __m256 xm = _mm256_set1_ps(x[int(n) - 1]), x0 = _mm256_set1_ps(x[n]), x1 = _mm256_set1_ps(x[n + 1]);
        __m256 a0 = acc[n], a1 = acc[n + 1];
        for (int p = 0; p < NP; ++p) {
            a0 = _mm256_add_ps(a0, s0[p]);
            a1 = _mm256_add_ps(a1, s1[p]);
            // The input terms stay off the recursion chain.
            const __m256 in2 = _mm256_add_ps(_mm256_mul_ps(ga[p], x0), _mm256_mul_ps(gb[p], xm));
            const __m256 in3 = _mm256_add_ps(_mm256_mul_ps(ga[p], x1), _mm256_mul_ps(gb[p], x0));
            const __m256 y2 = _mm256_add_ps(_mm256_mul_ps(cb[p], _mm256_add_ps(s1[p], _mm256_mul_ps(ca[p], s0[p]))), in2);
            const __m256 y3 = _mm256_add_ps(_mm256_mul_ps(cb[p], _mm256_add_ps(y2, _mm256_mul_ps(ca[p], s1[p]))), in3);
            s0[p] = y2;
            s1[p] = y3;
        }
        acc[n] = a0;
        acc[n + 1] = a1;
    }
    for (int p = 0; p < NP; ++p) storePair(st + 16 * p, s0[p], s1[p]);
}

// NP pairs of groups (NP even: whole sets of four groups), free, four frames per step.
template <int NP>
void freePairs(float* st, const float* cf, __m256* acc, uint32_t frames)
{
    __m256 s0[NP], s1[NP], ca[NP], cb[NP];
    for (int p = 0; p < NP; ++p) {
        loadPair(st + 16 * p, s0[p], s1[p]);
        loadPair(cf + 16 * p, ca[p], cb[p]);
    }
    for (uint32_t n = 0; n < frames; n += 4) {
        __m256 a0 = acc[n], a1 = acc[n + 1], a2 = acc[n + 2], a3 = acc[n + 3];
        for (int p = 0; p < NP; ++p) {
            const __m256 y2 = _mm256_mul_ps(cb[p], _mm256_add_ps(s1[p], _mm256_mul_ps(ca[p], s0[p])));
            const __m256 y3 = _mm256_mul_ps(cb[p], _mm256_add_ps(y2, _mm256_mul_ps(ca[p], s1[p])));
            const __m256 y4 = _mm256_mul_ps(cb[p], _mm256_add_ps(y3, _mm256_mul_ps(ca[p], y2)));
            const __m256 y5 = _mm256_mul_ps(cb[p], _mm256_add_ps(y4, _mm256_mul_ps(ca[p], y3)));
            a0 = _mm256_add_ps(a0, s0[p]);
            a1 = _mm256_add_ps(a1, s1[p]);
            a2 = _mm256_add_ps(a2, y2);
            a3 = _mm256_add_ps(a3, y3);
            s0[p] = y4;
            s1[p] = y5;
        }
        acc[n] = a0;
        acc[n + 1] = a1;
        acc[n + 2] = a2;
        acc[n + 3] = a3;
    }
    for (int p = 0; p < NP; ++p) storePair(st + 16 * p, s0[p], s1[p]);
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
        uint32_t p = 0;
        for (; p + 4 <= pairs; p += 4) freePairs<4>(state + 16 * p, coeffs + 16 * p, acc, n);
        if (p < pairs) freePairs<2>(state + 16 * p, coeffs + 16 * p, acc, n);
        reduce8(acc, output + start, n);
    }
}

} // namespace kelm::detail
