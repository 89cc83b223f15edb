// Eight-lane paths of the resonator-bank kernel (compiled with -mavx). An
// eight-lane register joins the same slot of two four-mode groups.
#include <immintrin.h>

#include <algorithm>

#include "eng/piano/synth_generator_impl_sse.h"
#include "eng/piano/synth_generator_lanes8.h"

namespace kelm::detail {

namespace {

// One frame of the eight modes of a pair (see the four-lane kernel).
inline void step8(__m256& p, __m256& d, __m256 b, __m256 k, __m256 in, __m256& acc)
{
    // Same order and grouping as the four-lane step: p is summed before it moves, and d uses the
    // advanced p.
    acc = _mm256_add_ps(acc, p);
    p = _mm256_add_ps(p, d);
    d = _mm256_add_ps(_mm256_sub_ps(_mm256_sub_ps(d, _mm256_mul_ps(b, d)), _mm256_mul_ps(k, p)), in);
}

// NP pairs of groups, driven, two frames per step.
template <int NP>
void drivenPairs(float* st, const float* cf, const float* gn, const float* x, __m256* acc, uint32_t frames)
{
    __m256 p[NP], d[NP], b[NP], k[NP], ga[NP], gb[NP];
    for (int i = 0; i < NP; ++i) {
        // A pair holds eight modes of two slots each, hence the stride of 16 floats in all three
        // arrays.
        loadPair(st + 16 * i, p[i], d[i]);
        loadPair(cf + 16 * i, b[i], k[i]);
        loadPair(gn + 16 * i, ga[i], gb[i]);
    }
    for (uint32_t n = 0; n < frames; n += 2) {
        // The cast gives index -1 at n = 0, the input just before this chunk, instead of an
        // unsigned wrap.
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
    // Stored once per chunk; the next chunk reloads the state from here.
    for (int i = 0; i < NP; ++i) storePair(st + 16 * i, p[i], d[i]);
}

} // namespace

void sgenDrivenAvx(float* state, const float* coeffs, const float* gains, uint32_t groups, const float* input,
    float* output, uint32_t frames)
{
    alignas(32) __m256 acc[kChunk];
    // An odd group count would lose its last group here, so the caller rounds it up.
    const uint32_t pairs = groups / 2;
    for (uint32_t start = 0; start < frames; start += kChunk) {
        const uint32_t n = std::min(kChunk, frames - start);
        // The passes below add to acc, so it has to start each chunk at zero.
        for (uint32_t k = 0; k < n; ++k) acc[k] = _mm256_setzero_ps();
        const float* x = input + start;
        uint32_t p = 0;
        // Seven pairs run as 4, 2 and 1; every pass covers the same frames and adds to the same
        // sums.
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
    freeKernel<PlainSum>(state, coeffs, groups, output, frames);
}

// Writes eight energies per pair, spare lanes included. With no pairs it returns the given least
// unchanged.
float sgenEnergiesAvx(const float* state, const float* radius, const float* invOmega, float* energy, uint32_t pairs,
    float least)
{
    const __m256 half = _mm256_set1_ps(0.5f);
    __m256 low = _mm256_set1_ps(least);
    for (uint32_t q = 0; q < pairs; ++q) {
        __m256 s0, d;
        loadPair(state + 16 * q, s0, d);
        // The state keeps a value and its step, so their sum is the mode's next sample.
        const __m256 s1 = _mm256_add_ps(s0, d);
        const __m256 rs0 = _mm256_mul_ps(_mm256_loadu_ps(radius + 8 * q), s0);
        const __m256 a = _mm256_mul_ps(_mm256_sub_ps(s1, rs0), _mm256_loadu_ps(invOmega + 8 * q));
        const __m256 b = _mm256_mul_ps(half, _mm256_add_ps(s1, rs0));
        // With s0 = 1, d = -0.5, radius 1 and invOmega 2: s1 is 0.5, a is -1, b is 0.75 and the
        // energy is 1.5625.
        const __m256 e = _mm256_add_ps(_mm256_mul_ps(a, a), _mm256_mul_ps(b, b));
        _mm256_storeu_ps(energy + 8 * q, e);
        low = _mm256_min_ps(e, low); // a NaN energy leaves the least as it is
    }
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, low);
    // All lanes of low started at the incoming least, so the result can only be equal or lower.
    for (float v : lanes) least = std::min(least, v);
    return least;
}

} // namespace kelm::detail
