// The free resonator-bank kernel on sixteen lanes (compiled with -mavx512f, with
// AVX2 and FMA, and no contraction the source does not ask for). A sixteen-lane
// register holds two pairs of four-mode groups, so sixteen modes advance by the
// instructions of eight. Each step takes the decay and the coupling as two fused
// products, d - b d - k p with one rounding each, and each frame's ring is
// summed lane by lane into a sixteen-lane sum of its own that a tree of shuffles
// reduces, off the recursion's chain. The samples differ
// from the eight-lane kernels' in their last bits (the order of the sums and the
// fused products); they are the same from run to run whatever the grouping.
//
// A step of one register waits about eight cycles for the one before it (two
// fused products in a row), while the processor can issue a register's four
// operations in about one: only with eight or more registers in flight is the
// kernel bound by its operations rather than by that wait. So all the registers
// of a bank run in one pass (a bank past twelve registers in as few as it needs),
// the bank's last, partly used register included: its spare modes are zero and
// add exact zeros.
#include <immintrin.h>

#include <algorithm>
#include <utility>

#include "eng/piano/synth_generator_impl_sse.h"
#include "eng/piano/synth_generator_lanes8.h"

namespace kelm::detail {

namespace {

// Lanes of four-float blocks of a and b, as _mm512_shuffle_f32x4 picks them (its
// every-lane masked form: the plain one trips a false uninitialised-value warning
// of GCC 12; both are the same instruction).
template <int Pick>
inline __m512 blocks(__m512 a, __m512 b)
{
    return _mm512_maskz_shuffle_f32x4(0xFFFF, a, b, Pick);
}

// Floats of a and b within each four-float block, as _mm512_shuffle_ps picks them
// (its every-lane masked form, as above).
template <int Pick>
inline __m512 pairs(__m512 a, __m512 b)
{
    return _mm512_maskz_shuffle_ps(0xFFFF, a, b, Pick);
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

// One free frame of sixteen modes: p[n+1] = p + d, d[n+1] = d - b d - k p[n+1],
// both products fused.
inline void freeStep16(__m512& p, __m512& d, __m512 b, __m512 k)
{
    p = _mm512_add_ps(p, d);
    d = _mm512_fnmadd_ps(k, p, _mm512_fnmadd_ps(b, d, d));
}

// The sums of four frames' sixteen lanes, a0..a3, folded into one register:
// frame j's sum in four lanes of block j (the first two levels of the tree
// that reduces sixteen frames: halves, then quarters).
inline __m512 foldFour(__m512 a0, __m512 a1, __m512 a2, __m512 a3)
{
    // h0: frame 0 in blocks 0-1, frame 1 in blocks 2-3; h1 the same of 2 and 3.
    const __m512 h0 = _mm512_add_ps(blocks<_MM_SHUFFLE(1, 0, 1, 0)>(a0, a1), blocks<_MM_SHUFFLE(3, 2, 3, 2)>(a0, a1));
    const __m512 h1 = _mm512_add_ps(blocks<_MM_SHUFFLE(1, 0, 1, 0)>(a2, a3), blocks<_MM_SHUFFLE(3, 2, 3, 2)>(a2, a3));
    return _mm512_add_ps(blocks<_MM_SHUFFLE(2, 0, 2, 0)>(h0, h1), blocks<_MM_SHUFFLE(3, 1, 3, 1)>(h0, h1));
}

// The sums of sixteen frames from the folds of their four fours, q[0..4), into
// out[0..16): the tree's last two levels (pairs, lanes).
inline void finishSixteen(const __m512* q, float* out)
{
    __m512 r[2];
    for (int i = 0; i < 2; ++i)
        r[i] = _mm512_add_ps(pairs<_MM_SHUFFLE(1, 0, 1, 0)>(q[i], q[i + 2]), pairs<_MM_SHUFFLE(3, 2, 3, 2)>(q[i], q[i + 2]));
    // r[i]: in block j, frame 4i + j twice, then frame 4i + 8 + j twice.
    const __m512 s =
        _mm512_add_ps(pairs<_MM_SHUFFLE(2, 0, 2, 0)>(r[0], r[1]), pairs<_MM_SHUFFLE(3, 1, 3, 1)>(r[0], r[1]));
    // s: in block j, frames j, 8 + j, 4 + j, 12 + j.
    const __m512i order = _mm512_setr_epi32(0, 4, 8, 12, 2, 6, 10, 14, 1, 5, 9, 13, 3, 7, 11, 15);
    _mm512_storeu_ps(out, _mm512_maskz_permutexvar_ps(0xFFFF, order, s));
}

// NQ registers of two pairs each (2 NQ pairs), four frames per step, each frame's
// ring added lane by lane into its own sixteen-lane sum. The first pass of a bank
// starts its sums at zero, the others take them from acc (64-byte aligned); the
// last folds each step's four sums into folds[step], the others leave them in
// acc. So a bank of one pass keeps its sums in registers throughout, and the folds
// fill the wait between its steps.
// The registers of p and d with their coefficients would need more than the 32
// there are: the coefficients are read from the stack at each step (an empty asm
// hides their address, so the compiler does not hoist them into registers and
// spill p and d instead, which would put a store and a reload on the recursion's
// chain). Up to kMaxQuads registers keep p, d and the four sums in registers.
template <int NQ, bool First, bool Last>
void freeQuads(float* st, const float* cf, __m512* acc, __m512* folds, uint32_t frames)
{
    __m512 p[NQ], d[NQ];
    alignas(64) __m512 coef[2 * NQ];
#pragma GCC unroll 16
    for (int i = 0; i < NQ; ++i) {
        loadQuad(st + 32 * i, p[i], d[i]);
        loadQuad(cf + 32 * i, coef[2 * i], coef[2 * i + 1]);
    }
    for (uint32_t n = 0; n < frames; n += 4) {
        const __m512* c = coef;
        __asm__(""
                : "+r"(c)
                :
                : "memory");
        __m512 a0, a1, a2, a3;
        if constexpr (First) {
            a0 = a1 = a2 = a3 = _mm512_setzero_ps();
        } else {
            a0 = acc[n];
            a1 = acc[n + 1];
            a2 = acc[n + 2];
            a3 = acc[n + 3];
        }
#pragma GCC unroll 16
        for (int i = 0; i < NQ; ++i) {
            const __m512 b = c[2 * i], k = c[2 * i + 1];
            a0 = _mm512_add_ps(a0, p[i]);
            freeStep16(p[i], d[i], b, k);
            a1 = _mm512_add_ps(a1, p[i]);
            freeStep16(p[i], d[i], b, k);
            a2 = _mm512_add_ps(a2, p[i]);
            freeStep16(p[i], d[i], b, k);
            a3 = _mm512_add_ps(a3, p[i]);
            freeStep16(p[i], d[i], b, k);
        }
        if constexpr (Last) {
            folds[n / 4] = foldFour(a0, a1, a2, a3);
        } else {
            acc[n] = a0;
            acc[n + 1] = a1;
            acc[n + 2] = a2;
            acc[n + 3] = a3;
        }
    }
#pragma GCC unroll 16
    for (int i = 0; i < NQ; ++i) storeQuad(st + 32 * i, p[i], d[i]);
}

// Registers of p and d one pass keeps: with the four sums, a coefficient and the
// fold, about the 32 there are (a few values spill, off the recursion's chain;
// fewer registers a pass would leave the passes waiting).
constexpr uint32_t kMaxQuads = 12;

// Runs a pass of `size` registers, size in 1..kMaxQuads.
template <bool First, bool Last, int... N>
void runPassOf(std::integer_sequence<int, N...>, uint32_t size, float* st, const float* cf, __m512* acc,
    __m512* folds, uint32_t frames)
{
    static_cast<void>(((size == N + 1 ? (freeQuads<N + 1, First, Last>(st, cf, acc, folds, frames), true) : false) ||
        ...));
}

void runPass(bool first, bool last, uint32_t size, float* st, const float* cf, __m512* acc, __m512* folds,
    uint32_t frames)
{
    constexpr auto sizes = std::make_integer_sequence<int, int(kMaxQuads)>();
    if (first && last)
        runPassOf<true, true>(sizes, size, st, cf, acc, folds, frames);
    else if (first)
        runPassOf<true, false>(sizes, size, st, cf, acc, folds, frames);
    else if (last)
        runPassOf<false, true>(sizes, size, st, cf, acc, folds, frames);
    else
        runPassOf<false, false>(sizes, size, st, cf, acc, folds, frames);
}

} // namespace

void sgenFreeAvx512(float* state, const float* coeffs, uint32_t groups, float* output, uint32_t frames)
{
    alignas(64) __m512 acc[kChunk];
    alignas(64) __m512 folds[kChunk / 4];
    // Whole registers: a last odd pair runs with its zero neighbour.
    const uint32_t quads = (groups / 2 + 1) / 2;
    // As few passes as the registers allow, of as equal sizes as can be: the
    // registers still reach the sums in their order, so the output does not
    // depend on the split.
    const uint32_t passes = (quads + kMaxQuads - 1) / kMaxQuads;
    for (uint32_t start = 0; start < frames; start += kChunk) {
        const uint32_t n = std::min(kChunk, frames - start);
        for (uint32_t q = 0, pass = 0; pass < passes; ++pass) {
            const uint32_t size = (quads - q) / (passes - pass);
            runPass(pass == 0, pass + 1 == passes, size, state + 32 * q, coeffs + 32 * q, acc, folds, n);
            q += size;
        }
        float* out = output + start;
        uint32_t f = 0;
        for (; f + 16 <= n; f += 16) finishSixteen(folds + f / 4, out + f);
        if (f == n) continue;
        // The last sixteen: the folds past the block's last step are cleared (the
        // frames past the block in its last step go nowhere either).
        for (uint32_t k = (n + 3) / 4; k < f / 4 + 4; ++k) folds[k] = _mm512_setzero_ps();
        alignas(64) float last[16];
        finishSixteen(folds + f / 4, last);
        std::copy_n(last, n - f, out + f);
    }
}

} // namespace kelm::detail
