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
// Groups a (low half) and b (high half) of one lane array of KeyLanes.
inline __m256 lanesOf(const float* a, const float* b)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(a)), _mm_load_ps(b), 1);
}

// The input samples of two groups, each spread over its half.
inline __m256 inputsOf(const float* a, const float* b, uint32_t n)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(a[n])), _mm_set1_ps(b[n]), 1);
}

// NP registers of two groups each; with `half` the last register's upper group
// is a stand-in of zeros whose sums go nowhere. Four frames per step, as the
// four-lane kernel: per lane y = (c1 s0 + c2 s1) + g x, per frame and group the
// sum (e0 + e1) + (e2 + e3) over the lanes.
template <int NP, bool Driven>
void keyGroups(KeyLanes* q, bool half, uint32_t frames)
{
    static const KeyLanes none{};
    __m256 g[NP], c1[NP], c2[NP], s0[NP], s1[NP];
    const float* xa[NP];
    const float* xb[NP];
    float* oa[NP];
    float* ob[NP];
    for (int i = 0; i < NP; ++i) {
        const KeyLanes& a = q[2 * i];
        const bool stand = half && i == NP - 1;
        const KeyLanes& b = stand ? none : q[2 * i + 1];
        g[i] = lanesOf(a.g, b.g);
        c1[i] = lanesOf(a.c1, b.c1);
        c2[i] = lanesOf(a.c2, b.c2);
        s0[i] = lanesOf(a.s0, b.s0);
        s1[i] = lanesOf(a.s1, b.s1);
        xa[i] = a.input;
        xb[i] = stand ? a.input : b.input;
        oa[i] = a.output;
        ob[i] = stand ? nullptr : b.output;
    }
    for (uint32_t n = 0; n < frames; n += 4) {
        __m256 sums[NP];
        for (int i = 0; i < NP; ++i) {
            __m256 y0 = _mm256_add_ps(_mm256_mul_ps(c1[i], s0[i]), _mm256_mul_ps(c2[i], s1[i]));
            if (Driven) y0 = _mm256_add_ps(y0, _mm256_mul_ps(g[i], inputsOf(xa[i], xb[i], n)));
            __m256 y1 = _mm256_add_ps(_mm256_mul_ps(c1[i], y0), _mm256_mul_ps(c2[i], s0[i]));
            if (Driven) y1 = _mm256_add_ps(y1, _mm256_mul_ps(g[i], inputsOf(xa[i], xb[i], n + 1)));
            __m256 y2 = _mm256_add_ps(_mm256_mul_ps(c1[i], y1), _mm256_mul_ps(c2[i], y0));
            if (Driven) y2 = _mm256_add_ps(y2, _mm256_mul_ps(g[i], inputsOf(xa[i], xb[i], n + 2)));
            __m256 y3 = _mm256_add_ps(_mm256_mul_ps(c1[i], y2), _mm256_mul_ps(c2[i], y1));
            if (Driven) y3 = _mm256_add_ps(y3, _mm256_mul_ps(g[i], inputsOf(xa[i], xb[i], n + 3)));
            s0[i] = y3;
            s1[i] = y2;
            // A four-by-four transpose in each half: row l holds lane l over the frames.
            const __m256 t0 = _mm256_unpacklo_ps(y0, y1), t1 = _mm256_unpacklo_ps(y2, y3);
            const __m256 t2 = _mm256_unpackhi_ps(y0, y1), t3 = _mm256_unpackhi_ps(y2, y3);
            const __m256 r0 = _mm256_shuffle_ps(t0, t1, 0x44), r1 = _mm256_shuffle_ps(t0, t1, 0xEE);
            const __m256 r2 = _mm256_shuffle_ps(t2, t3, 0x44), r3 = _mm256_shuffle_ps(t2, t3, 0xEE);
            sums[i] = _mm256_add_ps(_mm256_add_ps(r0, r1), _mm256_add_ps(r2, r3));
        }
        for (int i = 0; i < NP; ++i) {
            _mm_storeu_ps(oa[i] + n, _mm_sub_ps(_mm_loadu_ps(oa[i] + n), _mm256_castps256_ps128(sums[i])));
            if (ob[i] != nullptr)
                _mm_storeu_ps(ob[i] + n, _mm_sub_ps(_mm_loadu_ps(ob[i] + n), _mm256_extractf128_ps(sums[i], 1)));
        }
    }
    for (int i = 0; i < NP; ++i) {
        KeyLanes& a = q[2 * i];
        _mm_store_ps(a.s0, _mm256_castps256_ps128(s0[i]));
        _mm_store_ps(a.s1, _mm256_castps256_ps128(s1[i]));
        if (half && i == NP - 1) continue;
        KeyLanes& b = q[2 * i + 1];
        _mm_store_ps(b.s0, _mm256_extractf128_ps(s0[i], 1));
        _mm_store_ps(b.s1, _mm256_extractf128_ps(s1[i], 1));
    }
}

template <bool Driven>
void keyGroupsOf(KeyLanes* q, uint32_t count, uint32_t frames)
{
    const bool half = count % 2 != 0;
    switch ((count + 1) / 2) {
    case 1: keyGroups<1, Driven>(q, half, frames); break;
    case 2: keyGroups<2, Driven>(q, half, frames); break;
    case 3: keyGroups<3, Driven>(q, half, frames); break;
    default: keyGroups<4, Driven>(q, half, frames); break;
    }
}

} // namespace

void harpKeyGroupsEight(KeyLanes* groups, uint32_t count, uint32_t frames)
{
    // Up to eight groups at a time, each run all with input or all without.
    for (uint32_t i = 0; i < count;) {
        const bool driven = groups[i].input != nullptr;
        uint32_t m = 1;
        while (m < 8 && i + m < count && (groups[i + m].input != nullptr) == driven) ++m;
        if (driven)
            keyGroupsOf<true>(groups + i, m, frames);
        else
            keyGroupsOf<false>(groups + i, m, frames);
        i += m;
    }
}

namespace {

// Four groups (two registers) of the bank: their coefficients and state.
struct GroupQuad {
    __m256 c0a, c1a, c2a, c0b, c1b, c2b, olda, newa, oldb, newb;
    float* state;

    GroupQuad(const float* coeffs, float* st) : state(st)
    {
        const float* ca = coeffs;
        const float* cb = ca + 24;
        c0a = pairOf(ca, 12), c1a = pairOf(ca + 4, 12), c2a = pairOf(ca + 8, 12);
        c0b = pairOf(cb, 12), c1b = pairOf(cb + 4, 12), c2b = pairOf(cb + 8, 12);
        olda = pairOf(st, 8), newa = pairOf(st + 4, 8);
        oldb = pairOf(st + 16, 8), newb = pairOf(st + 20, 8);
    }
    // Two frames: the groups' sums per lane for the first frame in `y`, for the second in `z`.
    void step(__m256 x0, __m256 x1, __m256& y, __m256& z)
    {
        const __m256 ya = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c0a, x0), _mm256_mul_ps(c2a, olda)), _mm256_mul_ps(c1a, newa));
        const __m256 yb = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c0b, x0), _mm256_mul_ps(c2b, oldb)), _mm256_mul_ps(c1b, newb));
        const __m256 za = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c0a, x1), _mm256_mul_ps(c2a, newa)), _mm256_mul_ps(c1a, ya));
        const __m256 zb = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c0b, x1), _mm256_mul_ps(c2b, newb)), _mm256_mul_ps(c1b, yb));
        y = _mm256_add_ps(ya, yb);
        z = _mm256_add_ps(za, zb);
        olda = ya;
        newa = za;
        oldb = yb;
        newb = zb;
    }
    void store()
    {
        storePair(state, 8, olda);
        storePair(state + 4, 8, newa);
        storePair(state + 16, 8, oldb);
        storePair(state + 20, 8, newb);
    }
};

} // namespace

void harpBankProcessEight(const float* coeffs, float* state, uint32_t groupCount, const float* input, float* output,
    uint32_t frames, float* acc)
{
    for (uint32_t n = 0; n < 8 * frames; n += 8) _mm256_storeu_ps(acc + n, _mm256_setzero_ps());
    // Eight groups at a time where there are: the two recursions fill each other's
    // waits, and each frame's accumulator still takes the first four groups' sum
    // and then the next four's, as four at a time would.
    uint32_t g = 0;
    for (; g + 8 <= groupCount; g += 8) {
        GroupQuad p(coeffs + 12 * size_t(g), state + 8 * size_t(g));
        GroupQuad q(coeffs + 12 * size_t(g + 4), state + 8 * size_t(g + 4));
        for (uint32_t n = 0; n < frames; n += 2) {
            const __m256 x0 = _mm256_set1_ps(input[n]), x1 = _mm256_set1_ps(input[n + 1]);
            __m256 yp, zp, yq, zq;
            p.step(x0, x1, yp, zp);
            q.step(x0, x1, yq, zq);
            float* a0 = acc + 8 * size_t(n);
            _mm256_storeu_ps(a0, _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(a0), yp), yq));
            _mm256_storeu_ps(a0 + 8, _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(a0 + 8), zp), zq));
        }
        p.store();
        q.store();
    }
    for (; g < groupCount; g += 4) {
        GroupQuad p(coeffs + 12 * size_t(g), state + 8 * size_t(g));
        for (uint32_t n = 0; n < frames; n += 2) {
            const __m256 x0 = _mm256_set1_ps(input[n]), x1 = _mm256_set1_ps(input[n + 1]);
            __m256 y, z;
            p.step(x0, x1, y, z);
            float* a0 = acc + 8 * size_t(n);
            _mm256_storeu_ps(a0, _mm256_add_ps(_mm256_loadu_ps(a0), y));
            _mm256_storeu_ps(a0 + 8, _mm256_add_ps(_mm256_loadu_ps(a0 + 8), z));
        }
        p.store();
    }
    for (uint32_t n = 0; n < frames; ++n) {
        const float* a = acc + 8 * size_t(n);
        output[n] += ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7]));
    }
    _mm256_zeroupper();
}

} // namespace kelm
