// The free resonator-bank kernel on sixteen lanes (compiled with -mavx512f, with
// AVX2 and FMA, and no contraction of products into sums). A sixteen-lane
// register holds two pairs of four-mode groups, so sixteen modes advance by the
// instructions of eight. The modes still reach the eight-lane sums of the other
// kernels pair after pair, the lower pair of a register before the upper one, and
// the sums are reduced by the same tree: the samples and states are those of
// sgenFreeAvx bit for bit, whatever the mode and frame counts.
//
// Two frames share a sixteen-lane sum (the eight lanes of frame n below, those of
// n+1 above): one lane shuffle brings the lower pairs of both frames together and
// one the upper pairs, so each frame and register costs one shuffle and one
// addition on top of the recursion.
#include <immintrin.h>

#include <algorithm>

#include "eng/piano/synth_generator_impl_sse.h"
#include "eng/piano/synth_generator_lanes8.h"

namespace kelm::detail {

namespace {

// acc + p on eight lanes (the single pair that may end the bank) and on sixteen.
// Plain additions: on a core with full-width units the sums fused on the multiply
// units ran no faster.
struct Sum16 {
    static __m256 add(__m256 acc, __m256 p) { return _mm256_add_ps(acc, p); }
    static __m512 add(__m512 acc, __m512 p) { return _mm512_add_ps(acc, p); }
};

// Lanes of four-float blocks of a and b, as _mm512_shuffle_f32x4 picks them (its
// every-lane masked form: the plain one trips a false uninitialised-value warning
// of GCC 12; both are the same instruction).
template <int Pick>
inline __m512 blocks(__m512 a, __m512 b)
{
    return _mm512_maskz_shuffle_f32x4(0xFFFF, a, b, Pick);
}

// Slot vectors of pairs q and q+1 from their 32 floats (group slots of four in the
// order first, second, first, second, ...): the first slots of the four groups,
// then the second ones.
inline void loadQuad(const float* p, __m512& first, __m512& second)
{
    const __m512 a = _mm512_loadu_ps(p), b = _mm512_loadu_ps(p + 16);
    first = blocks<_MM_SHUFFLE(2, 0, 2, 0)>(a, b);
    second = blocks<_MM_SHUFFLE(3, 1, 3, 1)>(a, b);
}

inline void storeQuad(float* p, __m512 first, __m512 second)
{
    const __m512i low = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 4, 5, 6, 7, 20, 21, 22, 23);
    const __m512i high = _mm512_setr_epi32(8, 9, 10, 11, 24, 25, 26, 27, 12, 13, 14, 15, 28, 29, 30, 31);
    _mm512_storeu_ps(p, _mm512_permutex2var_ps(first, low, second));
    _mm512_storeu_ps(p + 16, _mm512_permutex2var_ps(first, high, second));
}

// One free frame of sixteen modes (see freeStep8).
inline void freeStep16(__m512& p, __m512& d, __m512 b, __m512 k)
{
    p = _mm512_add_ps(p, d);
    d = _mm512_sub_ps(_mm512_sub_ps(d, _mm512_mul_ps(b, d)), _mm512_mul_ps(k, p));
}

// Adds the values of a register at frames n (p0) and n+1 (p1) to the sums of the
// two frames: the lower pair of both, then the upper pair.
inline __m512 addTwoFrames(__m512 acc, __m512 p0, __m512 p1)
{
    acc = Sum16::add(acc, blocks<_MM_SHUFFLE(1, 0, 1, 0)>(p0, p1));
    return Sum16::add(acc, blocks<_MM_SHUFFLE(3, 2, 3, 2)>(p0, p1));
}

// NQ registers of two pairs each (2 NQ pairs), four frames per step; acc is
// 64-byte aligned and holds the eight-lane sums of consecutive frames. Eight
// registers of p and d with their coefficients would need more than the 32 there
// are: the coefficients are read from the stack at each step (an empty asm hides
// their address, so the compiler does not hoist them into registers and spill p
// and d instead, which would put a store and a reload on the recursion's chain).
template <int NQ>
void freeQuads(float* st, const float* cf, __m256* acc, uint32_t frames)
{
    __m512 p[NQ], d[NQ];
    alignas(64) __m512 coef[2 * NQ];
    for (int i = 0; i < NQ; ++i) {
        loadQuad(st + 32 * i, p[i], d[i]);
        loadQuad(cf + 32 * i, coef[2 * i], coef[2 * i + 1]);
    }
    float* sums = reinterpret_cast<float*>(acc);
    for (uint32_t n = 0; n < frames; n += 4) {
        const __m512* c = coef;
        __asm__(""
                : "+r"(c)
                :
                : "memory");
        __m512 a01 = _mm512_load_ps(sums + 8 * n), a23 = _mm512_load_ps(sums + 8 * n + 16);
#pragma GCC unroll 8
        for (int i = 0; i < NQ; ++i) {
            const __m512 b = c[2 * i], k = c[2 * i + 1];
            const __m512 p0 = p[i];
            freeStep16(p[i], d[i], b, k);
            const __m512 p1 = p[i];
            freeStep16(p[i], d[i], b, k);
            const __m512 p2 = p[i];
            freeStep16(p[i], d[i], b, k);
            const __m512 p3 = p[i];
            freeStep16(p[i], d[i], b, k);
            a01 = addTwoFrames(a01, p0, p1);
            a23 = addTwoFrames(a23, p2, p3);
        }
        _mm512_store_ps(sums + 8 * n, a01);
        _mm512_store_ps(sums + 8 * n + 16, a23);
    }
    for (int i = 0; i < NQ; ++i) storeQuad(st + 32 * i, p[i], d[i]);
}

} // namespace

void sgenFreeAvx512(float* state, const float* coeffs, uint32_t groups, float* output, uint32_t frames)
{
    alignas(64) __m256 acc[kChunk];
    const uint32_t pairs = groups / 2;
    for (uint32_t start = 0; start < frames; start += kChunk) {
        const uint32_t n = std::min(kChunk, frames - start);
        for (uint32_t k = 0; k < ((n + 3) & ~3u); ++k) acc[k] = _mm256_setzero_ps();
        // Sixteen pairs at a time keep enough recursions in flight to hide their
        // latency; the grouping does not change the order of the sums.
        uint32_t p = 0;
        for (; p + 16 <= pairs; p += 16) freeQuads<8>(state + 16 * p, coeffs + 16 * p, acc, n);
        for (; p + 8 <= pairs; p += 8) freeQuads<4>(state + 16 * p, coeffs + 16 * p, acc, n);
        for (; p + 4 <= pairs; p += 4) freeQuads<2>(state + 16 * p, coeffs + 16 * p, acc, n);
        for (; p + 2 <= pairs; p += 2) freeQuads<1>(state + 16 * p, coeffs + 16 * p, acc, n);
        if (p < pairs) freePairs<Sum16, 1>(state + 16 * p, coeffs + 16 * p, acc, n);
        reduce8(acc, output + start, n);
    }
}

} // namespace kelm::detail
