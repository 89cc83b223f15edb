// AVX forms of the block kernels; only called when the processor has AVX.
#include "dsp/simd_kernels.h"

#include <immintrin.h>

#include <cmath>

namespace kelm {
namespace {

// Pointers are 16-byte aligned only (channel views), hence loadu/storeu; an odd
// trailing block is done with 4-lane instructions.

void addAvx(float* d, const float* s, size_t blocks)
{
    // i counts floats, not blocks. For blocks = 7, n is 28: one pass of 16, one of 8, and the last
    // 4 floats go through the 128-bit line.
    size_t i = 0, n = 4 * blocks;
    for (; i + 16 <= n; i += 16) {
        _mm256_storeu_ps(d + i, _mm256_add_ps(_mm256_loadu_ps(d + i), _mm256_loadu_ps(s + i)));
        _mm256_storeu_ps(d + i + 8, _mm256_add_ps(_mm256_loadu_ps(d + i + 8), _mm256_loadu_ps(s + i + 8)));
    }
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(d + i, _mm256_add_ps(_mm256_loadu_ps(d + i), _mm256_loadu_ps(s + i)));
    // One test is enough instead of a loop: n is a multiple of 4 and fewer than 8 floats are left,
    // so the rest is either 0 or 4.
    if (i < n) _mm_store_ps(d + i, _mm_add_ps(_mm_load_ps(d + i), _mm_load_ps(s + i)));
}

void addScaledAvx(float* d, const float* s, float g, size_t blocks)
{
    const __m256 vg = _mm256_set1_ps(g);
    size_t i = 0, n = 4 * blocks;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(d + i, _mm256_add_ps(_mm256_loadu_ps(d + i), _mm256_mul_ps(_mm256_loadu_ps(s + i), vg)));
    // The low half of vg already holds g four times, and the cast only reinterprets the register,
    // so no second constant has to be built.
    if (i < n)
        _mm_store_ps(d + i, _mm_add_ps(_mm_load_ps(d + i), _mm_mul_ps(_mm_load_ps(s + i), _mm256_castps256_ps128(vg))));
}

void setScaledAvx(float* d, const float* s, float g, size_t blocks)
{
    const __m256 vg = _mm256_set1_ps(g);
    size_t i = 0, n = 4 * blocks;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(d + i, _mm256_mul_ps(_mm256_loadu_ps(s + i), vg));
    if (i < n) _mm_store_ps(d + i, _mm_mul_ps(_mm_load_ps(s + i), _mm256_castps256_ps128(vg)));
}

void scaleAvx(float* d, float g, size_t blocks)
{
    const __m256 vg = _mm256_set1_ps(g);
    size_t i = 0, n = 4 * blocks;
    for (; i + 16 <= n; i += 16) {
        _mm256_storeu_ps(d + i, _mm256_mul_ps(_mm256_loadu_ps(d + i), vg));
        _mm256_storeu_ps(d + i + 8, _mm256_mul_ps(_mm256_loadu_ps(d + i + 8), vg));
    }
    // Fewer than 16 floats remain after the unrolled loop, so this body runs at most once.
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(d + i, _mm256_mul_ps(_mm256_loadu_ps(d + i), vg));
    if (i < n) _mm_store_ps(d + i, _mm_mul_ps(_mm_load_ps(d + i), _mm256_castps256_ps128(vg)));
}

// Folds 8 lanes to 4 (lane l + lane l+4).
__m128 fold(__m256 v) { return _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1)); }
// Pairs lane l with lane l + 4 as fold does, but keeps the larger, so the maximum kernels can
// finish in four lanes.
__m128 foldMax(__m256 v) { return _mm_max_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1)); }

// Collects eight partial sums where the SSE kernel has four, so the additions happen in another
// order and the last bits of the result may differ from it.
float energyAvx(const float* p, size_t blocks)
{
    __m256 acc = _mm256_setzero_ps();
    size_t i = 0, n = 4 * blocks;
    for (; i + 8 <= n; i += 8) {
        const __m256 x = _mm256_loadu_ps(p + i);
        acc = _mm256_add_ps(acc, _mm256_mul_ps(x, x));
    }
    // Folding before the tail lets an odd block join the same four lanes. For twelve ones, acc
    // holds 1 in each of its eight lanes, the fold gives 2 in each of four, the tail makes them 3,
    // and the result is (3 + 3) + (3 + 3) = 12.
    __m128 a4 = fold(acc);
    if (i < n) {
        const __m128 x = _mm_load_ps(p + i);
        a4 = _mm_add_ps(a4, _mm_mul_ps(x, x));
    }
    alignas(16) float l[4];
    _mm_store_ps(l, a4);
    return (l[0] + l[2]) + (l[1] + l[3]);
}

float maxLanes(__m128 v)
{
    alignas(16) float l[4];
    _mm_store_ps(l, v);
    return std::fmax(std::fmax(l[0], l[1]), std::fmax(l[2], l[3]));
}

float peakAvx(const float* p, size_t blocks)
{
    const __m256 zero = _mm256_setzero_ps();
    // Starting from zero loses nothing, since magnitudes are never negative, and makes a call with
    // no blocks return 0.
    __m256 m = zero;
    size_t i = 0, n = 4 * blocks;
    for (; i + 8 <= n; i += 8) {
        const __m256 x = _mm256_loadu_ps(p + i);
        m = _mm256_max_ps(m, _mm256_max_ps(x, _mm256_sub_ps(zero, x)));
    }
    __m128 m4 = foldMax(m);
    if (i < n) {
        const __m128 x = _mm_load_ps(p + i);
        m4 = _mm_max_ps(m4, _mm_max_ps(x, _mm_sub_ps(_mm_setzero_ps(), x)));
    }
    return maxLanes(m4);
}

float maxAbsDifferenceAvx(const float* a, const float* b, size_t blocks)
{
    const __m256 zero = _mm256_setzero_ps();
    __m256 m = zero;
    size_t i = 0, n = 4 * blocks;
    for (; i + 8 <= n; i += 8) {
        // The subtraction comes first and the sign is dropped afterwards, so swapping a and b
        // changes nothing: 1 - 4 = -3 counts as 3.
        const __m256 x = _mm256_sub_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i));
        m = _mm256_max_ps(m, _mm256_max_ps(x, _mm256_sub_ps(zero, x)));
    }
    __m128 m4 = foldMax(m);
    if (i < n) {
        const __m128 x = _mm_sub_ps(_mm_load_ps(a + i), _mm_load_ps(b + i));
        m4 = _mm_max_ps(m4, _mm_max_ps(x, _mm_sub_ps(_mm_setzero_ps(), x)));
    }
    return maxLanes(m4);
}

void flushDenormalsAvx(float* p, size_t blocks)
{
    const __m256 hi = _mm256_set1_ps(1e-20f), lo = _mm256_set1_ps(-1e-20f);
    size_t i = 0, n = 4 * blocks;
    for (; i + 8 <= n; i += 8) {
        const __m256 x = _mm256_loadu_ps(p + i);
        // The comparisons are ordered ones, false for NaN, so its mask is zero and the AND clears
        // it. An unordered predicate would let NaN through.
        const __m256 keep = _mm256_or_ps(_mm256_cmp_ps(x, hi, _CMP_GT_OQ), _mm256_cmp_ps(x, lo, _CMP_LE_OQ));
        _mm256_storeu_ps(p + i, _mm256_and_ps(x, keep));
    }
    if (i < n) {
        const __m128 x = _mm_load_ps(p + i);
        const __m128 keep = _mm_or_ps(_mm_cmpgt_ps(x, _mm256_castps256_ps128(hi)),
            _mm_cmple_ps(x, _mm256_castps256_ps128(lo)));
        _mm_store_ps(p + i, _mm_and_ps(x, keep));
    }
}

// The two halves of an operand lie n floats apart. With n = 12 the imaginary half starts 48 bytes
// in, not a multiple of 32, so even a 32-byte aligned operand needs unaligned loads here.
void complexMacAvx(float* w, const float* a, const float* b, float g, size_t n)
{
    const __m256 vg = _mm256_set1_ps(g);
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256 ar = _mm256_loadu_ps(a + k), ai = _mm256_loadu_ps(a + n + k);
        const __m256 br = _mm256_loadu_ps(b + k), bi = _mm256_loadu_ps(b + n + k);
        const __m256 re = _mm256_sub_ps(_mm256_mul_ps(ar, br), _mm256_mul_ps(ai, bi));
        const __m256 im = _mm256_add_ps(_mm256_mul_ps(ar, bi), _mm256_mul_ps(ai, br));
        _mm256_storeu_ps(w + k, _mm256_add_ps(_mm256_loadu_ps(w + k), _mm256_mul_ps(re, vg)));
        _mm256_storeu_ps(w + n + k, _mm256_add_ps(_mm256_loadu_ps(w + n + k), _mm256_mul_ps(im, vg)));
    }
    // Runs once for the four bins left when n is not a multiple of 8: with n = 12, k stops at 8
    // and bins 8 to 11 are done here. With n = 14, bins 12 and 13 would be left out, hence the
    // multiple-of-4 rule.
    if (k < n) {
        const __m128 g4 = _mm256_castps256_ps128(vg);
        const __m128 ar = _mm_load_ps(a + k), ai = _mm_load_ps(a + n + k);
        const __m128 br = _mm_load_ps(b + k), bi = _mm_load_ps(b + n + k);
        const __m128 re = _mm_sub_ps(_mm_mul_ps(ar, br), _mm_mul_ps(ai, bi));
        const __m128 im = _mm_add_ps(_mm_mul_ps(ar, bi), _mm_mul_ps(ai, br));
        _mm_store_ps(w + k, _mm_add_ps(_mm_load_ps(w + k), _mm_mul_ps(re, g4)));
        _mm_store_ps(w + n + k, _mm_add_ps(_mm_load_ps(w + n + k), _mm_mul_ps(im, g4)));
    }
}

// Positional like the tables in simd_kernels.cpp: the entries must stay in the member order of
// SimdKernels.
const SimdKernels kAvx = {addAvx, addScaledAvx, setScaledAvx, scaleAvx,
    energyAvx, peakAvx, maxAbsDifferenceAvx, flushDenormalsAvx,
    complexMacAvx};

} // namespace

// Does not ask the processor itself; both simdKernels() overloads check simdAvxEnabled() before
// coming here.
const SimdKernels& simdKernelsAvx() { return kAvx; }

} // namespace kelm
