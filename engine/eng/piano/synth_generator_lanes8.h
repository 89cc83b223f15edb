// Eight-lane pieces of the resonator-bank kernel shared by its AVX and its
// AVX2/FMA translation units. Everything here has internal linkage: each unit
// keeps its own copy, compiled for its own instruction set, so the linker never
// hands an AVX2 copy to the AVX unit.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstdint>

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

// The free step's mode sum, acc + p, as a plain addition.
struct PlainSum {
    static __m256 add(__m256 acc, __m256 p) { return _mm256_add_ps(acc, p); }
};

// One free frame of the eight modes of a pair: p[n+1] = p + d,
// d[n+1] = d - b d - k p[n+1], the mode sum taking p.
template <class Sum>
inline void freeStep8(__m256& p, __m256& d, __m256 b, __m256 k, __m256& acc)
{
    acc = Sum::add(acc, p);
    p = _mm256_add_ps(p, d);
    d = _mm256_sub_ps(_mm256_sub_ps(d, _mm256_mul_ps(b, d)), _mm256_mul_ps(k, p));
}

// NP pairs of groups, free, four frames per step.
template <class Sum, int NP>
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
            freeStep8<Sum>(p[i], d[i], b[i], k[i], a0);
            freeStep8<Sum>(p[i], d[i], b[i], k[i], a1);
            freeStep8<Sum>(p[i], d[i], b[i], k[i], a2);
            freeStep8<Sum>(p[i], d[i], b[i], k[i], a3);
        }
        acc[n] = a0;
        acc[n + 1] = a1;
        acc[n + 2] = a2;
        acc[n + 3] = a3;
    }
    for (int i = 0; i < NP; ++i) storePair(st + 16 * i, p[i], d[i]);
}

// The free kernel over `groups` four-mode groups (a multiple of 2).
template <class Sum>
void freeKernel(float* state, const float* coeffs, uint32_t groups, float* output, uint32_t frames)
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
        for (; p + 8 <= pairs; p += 8) freePairs<Sum, 8>(state + 16 * p, coeffs + 16 * p, acc, n);
        for (; p + 4 <= pairs; p += 4) freePairs<Sum, 4>(state + 16 * p, coeffs + 16 * p, acc, n);
        for (; p + 2 <= pairs; p += 2) freePairs<Sum, 2>(state + 16 * p, coeffs + 16 * p, acc, n);
        if (p < pairs) freePairs<Sum, 1>(state + 16 * p, coeffs + 16 * p, acc, n);
        reduce8(acc, output + start, n);
    }
}

} // namespace

} // namespace kelm::detail
