#include <immintrin.h>

#include "eng/piano/harp_bank.h"

namespace kelm {

namespace {
// Lanes 0-3 from group g, lanes 4-7 from group g + 1 (groups lie 'stride' floats apart).
inline __m256 pairOf(const float* p, size_t stride)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(p)), _mm_load_ps(p + stride), 1);
}
inline void storePair(float* p, size_t stride, __m256 v)
{
    _mm_store_ps(p, _mm256_castps256_ps128(v));
    _mm_store_ps(p + stride, _mm256_extractf128_ps(v, 1));
}
} // namespace

void harpBankProcessEight(const float* coeffs, float* state, uint32_t groupCount, const float* input, float* output,
    uint32_t frames, float* acc)
{
    for (uint32_t n = 0; n < 8 * frames; n += 8) _mm256_storeu_ps(acc + n, _mm256_setzero_ps());
    for (uint32_t g = 0; g < groupCount; g += 4) {
        const float* ca = coeffs + 12 * size_t(g);
        const float* cb = ca + 24;
        float* sa = state + 8 * size_t(g);
        float* sb = sa + 16;
        const __m256 c0a = pairOf(ca, 12), c1a = pairOf(ca + 4, 12), c2a = pairOf(ca + 8, 12);
        const __m256 c0b = pairOf(cb, 12), c1b = pairOf(cb + 4, 12), c2b = pairOf(cb + 8, 12);
        __m256 olda = pairOf(sa, 8), newa = pairOf(sa + 4, 8);
        __m256 oldb = pairOf(sb, 8), newb = pairOf(sb + 4, 8);
        for (uint32_t n = 0; n < frames; n += 2) {
            const __m256 x0 = _mm256_set1_ps(input[n]), x1 = _mm256_set1_ps(input[n + 1]);
            const __m256 ya = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c0a, x0), _mm256_mul_ps(c2a, olda)), _mm256_mul_ps(c1a, newa));
            const __m256 yb = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c0b, x0), _mm256_mul_ps(c2b, oldb)), _mm256_mul_ps(c1b, newb));
            const __m256 za = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c0a, x1), _mm256_mul_ps(c2a, newa)), _mm256_mul_ps(c1a, ya));
            const __m256 zb = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c0b, x1), _mm256_mul_ps(c2b, newb)), _mm256_mul_ps(c1b, yb));
            float* a0 = acc + 8 * size_t(n);
            _mm256_storeu_ps(a0, _mm256_add_ps(_mm256_loadu_ps(a0), _mm256_add_ps(ya, yb)));
            _mm256_storeu_ps(a0 + 8, _mm256_add_ps(_mm256_loadu_ps(a0 + 8), _mm256_add_ps(za, zb)));
            olda = ya;
            newa = za;
            oldb = yb;
            newb = zb;
        }
        storePair(sa, 8, olda);
        storePair(sa + 4, 8, newa);
        storePair(sb, 8, oldb);
        storePair(sb + 4, 8, newb);
    }
    for (uint32_t n = 0; n < frames; ++n) {
        const float* a = acc + 8 * size_t(n);
        output[n] += ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7]));
    }
    _mm256_zeroupper();
}

} // namespace kelm
