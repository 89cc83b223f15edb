/*
 * Runs a bank of two-pole filters over a block, by one of three forms of the same recursion chosen
 * through lanes_: scalar and four-lane here, eight-lane in harpBankProcessEight. setCount lays out
 * zeroed coefficients and state in groups of four and has to run before setResonator, which writes
 * into them. process advances the state, so the ring carries over from block to block.
 */
#include "eng/piano/harp_bank.h"

#include <cmath>
#include <xmmintrin.h>

#include "bas/cpu.h"
#include "bas/error.h"
#include "dsp/simd_kernels.h"

namespace kelm {

HarpImpl_SIMD::HarpImpl_SIMD(int lanes)
{
    if (lanes == 0) lanes = avxEnabled() ? 8 : 4;
    if (lanes == 8 && !simdAvxEnabled()) lanes = 4;
    lanes_ = (lanes == 1 || lanes == 8) ? lanes : 4;
    useAvx = lanes_ == 8;
    accumulators_.resize(size_t(kMaxFrames) * 8);
}

void HarpImpl_SIMD::setCount(uint32_t n)
{
    // An unchanged count keeps the coefficients and the ring; a new one zeroes both.
    if (n == resonatorCount && (n != 0 || !coeffs.empty())) return;
    resonatorCount = n;
    // Rounds up to whole groups, then to the number one vector pass takes: 5 resonators make 2
    // groups, padded to 4 with AVX. Padding lanes keep zero coefficients and add nothing.
    uint32_t groups = (n + 3) / 4;
    const uint32_t multiple = useAvx ? 4 : 2;
    groups = (groups + multiple - 1) / multiple * multiple;
    groupCount = groups;
    coeffs.resize(size_t(groups) * 12);
    coeffs.fill(0.0f);
    state.resize(size_t(groups) * 8);
    state.fill(0.0f);
    blockCounter = 0;
}

void HarpImpl_SIMD::setResonator(uint32_t i, float c0, float b, float c)
{
    if (!KELM_CHECK(i < groupCount * 4)) return;
    // Resonator 6 is lane 2 of group 1, so c0 goes to index 14, c1 to 18 and c2 to 22. The state
    // is untouched: a ringing resonator goes on with the new coefficients.
    float* p = coeffs.data + (i % 4) + 12 * (i / 4);
    p[0] = c0;
    p[4] = -b;
    p[8] = -c;
}

void HarpImpl_SIMD::clearState()
{
    state.fill(0.0f);
}

bool HarpImpl_SIMD::process(const float* input, float* output, uint32_t frames)
{
    if (!KELM_CHECK(input != nullptr && output != nullptr && frames % 2 == 0 && frames <= kMaxFrames)) return false;
    // A decaying ring would sink into the subnormal float range, where arithmetic is slow on many
    // processors, so every fifth call zeroes state below 1e-20.
    if (++blockCounter >= 5) {
        for (size_t i = 0; i < state.size; ++i)
            if (std::fabs(state.data[i]) < 1e-20f) state.data[i] = 0.0f;
        blockCounter = 0;
    }
    if (groupCount == 0 || frames == 0) return true;
    if (lanes_ == 1) {
        processScalar(input, output, frames);
    } else if (lanes_ == 8) {
        if (!KELM_CHECK(groupCount % 4 == 0)) return false;
        harpBankProcessEight(coeffs.data, state.data, groupCount, input, output, frames, accumulators_.data);
    } else {
        if (!KELM_CHECK(groupCount % 2 == 0)) return false;
        processFour(input, output, frames);
    }
    return true;
}

void HarpImpl_SIMD::processScalar(const float* input, float* output, uint32_t frames)
{
    for (uint32_t g = 0; g < groupCount; ++g) {
        const float* c = coeffs.data + 12 * g;
        float* s = state.data + 8 * g;
        for (int l = 0; l < 4; ++l) {
            const float c0 = c[l], c1 = c[4 + l], c2 = c[8 + l];
            float older = s[l], newer = s[4 + l];
            for (uint32_t n = 0; n < frames; ++n) {
                const float y = (c0 * input[n] + c2 * older) + c1 * newer; // the vector paths' order
                // Adding each resonator straight to the output may round differently from the
                // vector forms, which first sum per lane.
                output[n] += y;
                older = newer;
                newer = y;
            }
            s[l] = older;
            s[4 + l] = newer;
        }
    }
}

void HarpImpl_SIMD::processFour(const float* input, float* output, uint32_t frames)
{
    float* acc = accumulators_.data;
    simdZero(acc, frames);
    for (uint32_t g = 0; g < groupCount; g += 2) {
        const float* ca = coeffs.data + 12 * g;
        const float* cb = ca + 12;
        float* sa = state.data + 8 * g;
        float* sb = sa + 8;
        const __m128 c0a = _mm_load_ps(ca), c1a = _mm_load_ps(ca + 4), c2a = _mm_load_ps(ca + 8);
        const __m128 c0b = _mm_load_ps(cb), c1b = _mm_load_ps(cb + 4), c2b = _mm_load_ps(cb + 8);
        __m128 olda = _mm_load_ps(sa), newa = _mm_load_ps(sa + 4);
        __m128 oldb = _mm_load_ps(sb), newb = _mm_load_ps(sb + 4);
        for (uint32_t n = 0; n < frames; n += 2) {
            const __m128 x0 = _mm_set1_ps(input[n]), x1 = _mm_set1_ps(input[n + 1]);
            const __m128 ya = _mm_add_ps(_mm_add_ps(_mm_mul_ps(c0a, x0), _mm_mul_ps(c2a, olda)), _mm_mul_ps(c1a, newa));
            const __m128 yb = _mm_add_ps(_mm_add_ps(_mm_mul_ps(c0b, x0), _mm_mul_ps(c2b, oldb)), _mm_mul_ps(c1b, newb));
            // The second frame takes ya as the newest output and newa as the one before, so no
            // values need shifting between the two frames. This is why frames must be even.
            const __m128 za = _mm_add_ps(_mm_add_ps(_mm_mul_ps(c0a, x1), _mm_mul_ps(c2a, newa)), _mm_mul_ps(c1a, ya));
            const __m128 zb = _mm_add_ps(_mm_add_ps(_mm_mul_ps(c0b, x1), _mm_mul_ps(c2b, newb)), _mm_mul_ps(c1b, yb));
            float* a0 = acc + 4 * size_t(n);
            _mm_store_ps(a0, _mm_add_ps(_mm_load_ps(a0), _mm_add_ps(ya, yb)));
            _mm_store_ps(a0 + 4, _mm_add_ps(_mm_load_ps(a0 + 4), _mm_add_ps(za, zb)));
            olda = ya;
            newa = za;
            oldb = yb;
            newb = zb;
        }
        _mm_store_ps(sa, olda);
        _mm_store_ps(sa + 4, newa);
        _mm_store_ps(sb, oldb);
        _mm_store_ps(sb + 4, newb);
    }
    // The lanes are summed once per frame, after all groups, and added to what output already
    // holds.
    for (uint32_t n = 0; n < frames; ++n) {
        const float* a = acc + 4 * size_t(n);
        output[n] += (a[0] + a[1]) + (a[2] + a[3]);
    }
}

} // namespace kelm
