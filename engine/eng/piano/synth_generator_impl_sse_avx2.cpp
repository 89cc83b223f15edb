// The free resonator-bank kernel with the mode sums on the multiply units
// (compiled with -mavx2 -mfma, and no contraction of products into sums). Each
// mode's ring is summed as fma(p, 1, acc): p * 1 is exact, so the one rounding
// of the fused form is that of acc + p, and the samples are those of the AVX
// kernel bit for bit. Processors with separate add and multiply pipes (two
// each) then run the four additions and two products of a mode-sample three on
// each kind instead of four on the adders.
#include <immintrin.h>

#include <algorithm>

#include "eng/piano/synth_generator_impl_sse.h"

namespace kelm::detail {

namespace {

constexpr uint32_t kChunk = 128;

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

// One frame of the eight modes of a pair, as the AVX kernel's step.
inline void step8(__m256& p, __m256& d, __m256 b, __m256 k, __m256 one, __m256& acc)
{
    acc = _mm256_fmadd_ps(p, one, acc);
    p = _mm256_add_ps(p, d);
    d = _mm256_sub_ps(_mm256_sub_ps(d, _mm256_mul_ps(b, d)), _mm256_mul_ps(k, p));
}

template <int NP>
void freePairs(float* st, const float* cf, __m256* acc, uint32_t frames)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    __m256 p[NP], d[NP], b[NP], k[NP];
    for (int i = 0; i < NP; ++i) {
        loadPair(st + 16 * i, p[i], d[i]);
        loadPair(cf + 16 * i, b[i], k[i]);
    }
    for (uint32_t n = 0; n < frames; n += 4) {
        __m256 a0 = acc[n], a1 = acc[n + 1], a2 = acc[n + 2], a3 = acc[n + 3];
        for (int i = 0; i < NP; ++i) {
            step8(p[i], d[i], b[i], k[i], one, a0);
            step8(p[i], d[i], b[i], k[i], one, a1);
            step8(p[i], d[i], b[i], k[i], one, a2);
            step8(p[i], d[i], b[i], k[i], one, a3);
        }
        acc[n] = a0;
        acc[n + 1] = a1;
        acc[n + 2] = a2;
        acc[n + 3] = a3;
    }
    for (int i = 0; i < NP; ++i) storePair(st + 16 * i, p[i], d[i]);
}

} // namespace

void sgenFreeFma(float* state, const float* coeffs, uint32_t groups, float* output, uint32_t frames)
{
    alignas(32) __m256 acc[kChunk];
    const uint32_t pairs = groups / 2;
    for (uint32_t start = 0; start < frames; start += kChunk) {
        const uint32_t n = std::min(kChunk, frames - start);
        for (uint32_t k = 0; k < n; ++k) acc[k] = _mm256_setzero_ps();
        uint32_t p = 0;
        for (; p + 8 <= pairs; p += 8) freePairs<8>(state + 16 * p, coeffs + 16 * p, acc, n);
        for (; p + 4 <= pairs; p += 4) freePairs<4>(state + 16 * p, coeffs + 16 * p, acc, n);
        for (; p + 2 <= pairs; p += 2) freePairs<2>(state + 16 * p, coeffs + 16 * p, acc, n);
        if (p < pairs) freePairs<1>(state + 16 * p, coeffs + 16 * p, acc, n);
        reduce8(acc, output + start, n);
    }
}

} // namespace kelm::detail
