/*
 * Advances the modes of a note frame by frame and sums them into one output block, through two
 * scalar kernels, a four-lane kernel and the wider bodies that it hands over to. The arrays are
 * first carved from an arena with every slot at zero. Values written in four-lane order must be
 * relaid once before a scalar kernel runs, while the SIMD kernel reads them as they are. Each run
 * loads the modes' values and steps from the state array and stores them back, so successive
 * blocks continue one another. Modes may be removed between runs, which shrinks the active range
 * but not the storage.
 */
#include "eng/piano/synth_generator_impl_sse.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstring>

#include "bas/cpu.h"
#include "bas/env.h"
#include "bas/error.h"
#include "dsp/simd_kernels.h"

namespace kelm {

namespace {

// Frames accumulated on the stack per pass over the modes.
constexpr uint32_t kChunk = 128;

// A 32-byte boundary leaves the low five address bits zero.
bool aligned32(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 31) == 0; }

// out[k..k+3] = lane sums of acc[k..k+3].
inline void reduce4(const __m128* acc, float* out, uint32_t frames)
{
    for (uint32_t k = 0; k < frames; k += 4) {
        // After the transpose a holds lane 0 of frames k to k+3, b lane 1 and so on, so one
        // vertical sum gives four outputs. Four are written each time, hence the rule that frames
        // is a multiple of 4.
        __m128 a = acc[k], b = acc[k + 1], c = acc[k + 2], d = acc[k + 3];
        _MM_TRANSPOSE4_PS(a, b, c, d);
        _mm_storeu_ps(out + k, _mm_add_ps(_mm_add_ps(a, b), _mm_add_ps(c, d)));
    }
}

// One frame of the four modes of a group: adds p to the accumulator, advances
// (p, d), adding the frame's input term `in` to the new step. The second form is
// the free one.
inline void step4(__m128& p, __m128& d, __m128 b, __m128 k, __m128 in, __m128& acc)
{
    // The order matters: the output takes p before it moves, and d is then computed from the p
    // already advanced. With p = 1, d = 0, b = 0, k = 0.5 and no input, three frames add 1, 1 and
    // 0.5.
    acc = _mm_add_ps(acc, p);
    p = _mm_add_ps(p, d);
    // Keep this grouping of the subtractions: the scalar step1 uses the same one, and regrouping
    // either would change the rounding of the states.
    d = _mm_add_ps(_mm_sub_ps(_mm_sub_ps(d, _mm_mul_ps(b, d)), _mm_mul_ps(k, p)), in);
}

inline void step4(__m128& p, __m128& d, __m128 b, __m128 k, __m128& acc)
{
    acc = _mm_add_ps(acc, p);
    p = _mm_add_ps(p, d);
    d = _mm_sub_ps(_mm_sub_ps(d, _mm_mul_ps(b, d)), _mm_mul_ps(k, p));
}

// NG consecutive groups, driven, two frames per step.
template <int NG>
void drivenGroups4(float* st, const float* cf, const float* gn, const float* x, __m128* acc, uint32_t frames)
{
    __m128 p[NG], d[NG], b[NG], k[NG], ga[NG], gb[NG];
    for (int g = 0; g < NG; ++g) {
        // The aligned loads and stores need st, cf and gn on 16-byte boundaries. A group takes
        // eight floats, hence the stride.
        p[g] = _mm_load_ps(st + 8 * g);
        d[g] = _mm_load_ps(st + 8 * g + 4);
        b[g] = _mm_load_ps(cf + 8 * g);
        k[g] = _mm_load_ps(cf + 8 * g + 4);
        ga[g] = _mm_load_ps(gn + 8 * g);
        gb[g] = _mm_load_ps(gn + 8 * g + 4);
    }
    for (uint32_t n = 0; n < frames; n += 2) {
        // The cast makes the index -1 at n = 0, where unsigned arithmetic would wrap. That sample
        // is the last input before this chunk.
        const __m128 xm = _mm_set1_ps(x[int(n) - 1]), x0 = _mm_set1_ps(x[n]), x1 = _mm_set1_ps(x[n + 1]);
        __m128 a0 = acc[n], a1 = acc[n + 1];
        for (int g = 0; g < NG; ++g) {
            // The input terms stay off the recursion chain.
            const __m128 in0 = _mm_add_ps(_mm_mul_ps(ga[g], x0), _mm_mul_ps(gb[g], xm));
            const __m128 in1 = _mm_add_ps(_mm_mul_ps(ga[g], x1), _mm_mul_ps(gb[g], x0));
            step4(p[g], d[g], b[g], k[g], in0, a0);
            step4(p[g], d[g], b[g], k[g], in1, a1);
        }
        acc[n] = a0;
        acc[n + 1] = a1;
    }
    // The state goes back once, after the last frame, so the next chunk or block resumes from
    // here.
    for (int g = 0; g < NG; ++g) {
        _mm_store_ps(st + 8 * g, p[g]);
        _mm_store_ps(st + 8 * g + 4, d[g]);
    }
}

// NG consecutive groups (NG even), free decay, four frames per step.
template <int NG>
void freeGroups4(float* st, const float* cf, __m128* acc, uint32_t frames)
{
    __m128 p[NG], d[NG], b[NG], k[NG];
    for (int g = 0; g < NG; ++g) {
        p[g] = _mm_load_ps(st + 8 * g);
        d[g] = _mm_load_ps(st + 8 * g + 4);
        b[g] = _mm_load_ps(cf + 8 * g);
        k[g] = _mm_load_ps(cf + 8 * g + 4);
    }
    // The sums are added to what acc already holds, so several calls over different groups build
    // up the same frames.
    for (uint32_t n = 0; n < frames; n += 4) {
        __m128 a0 = acc[n], a1 = acc[n + 1], a2 = acc[n + 2], a3 = acc[n + 3];
        for (int g = 0; g < NG; ++g) {
            step4(p[g], d[g], b[g], k[g], a0);
            step4(p[g], d[g], b[g], k[g], a1);
            step4(p[g], d[g], b[g], k[g], a2);
            step4(p[g], d[g], b[g], k[g], a3);
        }
        acc[n] = a0;
        acc[n + 1] = a1;
        acc[n + 2] = a2;
        acc[n + 3] = a3;
    }
    for (int g = 0; g < NG; ++g) {
        _mm_store_ps(st + 8 * g, p[g]);
        _mm_store_ps(st + 8 * g + 4, d[g]);
    }
}

} // namespace

// ---- Base ------------------------------------------------------------------------

SGenImpl_Base::SGenImpl_Base(uint32_t shift, uint32_t granule) : laneShift(shift), modeGranule(granule)
{
    // Arena storage is released, never freed, by the arrays.
    coeffs.flags = gains.flags = state.flags = 0;
}

SGenImpl_Base::~SGenImpl_Base()
{
    coeffs.release();
    gains.release();
    state.release();
}

// A kernel that works in the four-lane layout has nothing to convert; the scalar kernels override
// this.
void SGenImpl_Base::relayout(bool, bool, bool) {}

// Drops whatever the arrays held, so coefficients and gains must be written again afterwards.
void SGenImpl_Base::resize(uint32_t count, uint32_t type, Arena& arena)
{
    // Rounding up leaves room for kernels that run whole registers: 13 modes with a granule of 8
    // get storage for 16, or 32 floats per array.
    const uint32_t extended = (count + modeGranule - 1) / modeGranule * modeGranule;
    for (SimdVector* v : {&coeffs, &gains, &state}) {
        v->release();
        v->flags = 0;
        v->allocateFromArena(size_t(2) * extended, arena);
        if (v->data) simdZero(v->data, v->vectors);
    }
    // One failed allocation leaves no active modes, so the kernels write silence and do not touch
    // the missing arrays.
    const bool ok = coeffs.data && gains.data && state.data;
    activeCount = fullCount = ok ? count : 0;
    modeType = type;
}

// The order of modes is not kept: index i then names the former last mode, so a loop that removes
// while counting up has to look at i again.
void SGenImpl_Base::removeMode(uint32_t i)
{
    // The test also rules out an empty bank, where the decrement below would wrap.
    if (!KELM_CHECK(i < activeCount)) return;
    const uint32_t last = --activeCount;
    // With four lanes and 6 active modes, removing mode 1 copies slots 9 and 13 to slots 1 and 5.
    // Removing the last mode copies it onto itself before it is cleared.
    const uint32_t from = slotIndex(last), to = slotIndex(i), w = laneWidth();
    for (SimdVector* v : {&coeffs, &gains, &state}) {
        (*v)[to] = (*v)[from];
        (*v)[to + w] = (*v)[from + w];
    }
    // The SIMD kernels still run the freed lane as part of its group; with zero gains and state it
    // stays at zero whatever its coefficients are.
    for (SimdVector* v : {&gains, &state}) (*v)[from] = (*v)[from + w] = 0.0f;
}

// ---- Scalar kernels --------------------------------------------------------------

void SGenImpl_FPU::relayout(bool coefficients, bool gainArrays, bool stateArray)
{
    const bool which[3] = {coefficients, gainArrays, stateArray};
    SimdVector* arrays[3] = {&coeffs, &gains, &state};
    for (int a = 0; a < 3; ++a) {
        if (!which[a] || !arrays[a]->data) continue;
        float* p = arrays[a]->data;
        // Each block of four modes goes from f0 f1 f2 f3 s0 s1 s2 s3 to f0 s0 f1 s1 f2 s2 f3 s3. A
        // second pass over the same array would scramble it.
        for (size_t b = 0; b + 8 <= arrays[a]->size; b += 8) {
            float t[8];
            // The copy is needed because the interleaved writes overwrite slots not yet read.
            std::memcpy(t, p + b, sizeof t);
            for (int k = 0; k < 4; ++k) {
                p[b + 2 * k] = t[k];
                p[b + 2 * k + 1] = t[4 + k];
            }
        }
    }
}

// The scalar kernels round exactly as the SIMD one: only the order of the output
// sum differs.
namespace {

inline void step1(float& p, float& d, float b, float k, float in)
{
    p = p + d;
    d = ((d - b * d) - k * p) + in;
}

inline void step1(float& p, float& d, float b, float k)
{
    p = p + d;
    d = (d - b * d) - k * p;
}

} // namespace

void SGenImpl_FPU_std::runDriven(const float* x, float* out, uint32_t frames)
{
    float* st = state.data;
    const float* cf = coeffs.data;
    const float* gn = gains.data;
    for (uint32_t n = 0; n < frames; ++n) {
        float sum = 0.0f;
        // At n = 0 this reads x[-1], the last input of the previous block.
        const float xn = x[n], xm = x[int(n) - 1];
        for (uint32_t i = 0; i < activeCount; ++i) {
            float* s = st + 2 * i;
            const float* c = cf + 2 * i;
            const float* g = gn + 2 * i;
            sum += s[0];
            step1(s[0], s[1], c[0], c[1], g[0] * xn + g[1] * xm);
        }
        out[n] = sum;
    }
}

void SGenImpl_FPU_std::runFree(float* out, uint32_t frames)
{
    float* st = state.data;
    const float* cf = coeffs.data;
    for (uint32_t n = 0; n < frames; ++n) {
        float sum = 0.0f;
        for (uint32_t i = 0; i < activeCount; ++i) {
            float* s = st + 2 * i;
            const float* c = cf + 2 * i;
            sum += s[0];
            step1(s[0], s[1], c[0], c[1]);
        }
        out[n] = sum;
    }
}

void SGenImpl_FPU_fast::runDriven(const float* x, float* out, uint32_t frames)
{
    // The output is built mode by mode, starting from zero and in the same mode order as the
    // frame-by-frame kernel, so each frame's sum rounds identically.
    std::fill(out, out + frames, 0.0f);
    for (uint32_t i = 0; i < activeCount; ++i) {
        float* s = state.data + 2 * i;
        const float b = coeffs[2 * i], k = coeffs[2 * i + 1], ga = gains[2 * i], gb = gains[2 * i + 1];
        float p = s[0], d = s[1];
        // Written as n + 1 < frames so that zero frames end the loop at once instead of wrapping.
        for (uint32_t n = 0; n + 1 < frames; n += 2) {
            const float in0 = ga * x[n] + gb * x[int(n) - 1], in1 = ga * x[n + 1] + gb * x[n];
            out[n] += p;
            step1(p, d, b, k, in0);
            out[n + 1] += p;
            step1(p, d, b, k, in1);
        }
        s[0] = p;
        s[1] = d;
    }
}

void SGenImpl_FPU_fast::runFree(float* out, uint32_t frames)
{
    std::fill(out, out + frames, 0.0f);
    for (uint32_t i = 0; i < activeCount; ++i) {
        float* s = state.data + 2 * i;
        const float b = coeffs[2 * i], k = coeffs[2 * i + 1];
        float p = s[0], d = s[1];
        for (uint32_t n = 0; n + 1 < frames; n += 2) {
            out[n] += p;
            step1(p, d, b, k);
            out[n + 1] += p;
            step1(p, d, b, k);
        }
        s[0] = p;
        s[1] = d;
    }
}

// ---- SIMD kernel -----------------------------------------------------------------

SGenImpl_SSE::SGenImpl_SSE() : SGenImpl_Base(2, 8) { setUseAvx((cpuFeatures() & kCpuAvx) != 0); }

void SGenImpl_SSE::setUseAvx(bool on)
{
    // Each wider path requires the narrower one, so useAvx512 implies useFma, which implies
    // useAvx.
    useAvx = on && simdAvxEnabled();
    useFma = useAvx && simdFmaEnabled();
    useAvx512 = useFma && avx512Enabled() && simdAvx512Enabled();
    // The free path rounds up to pairs of groups, so even the four-lane code needs room for whole
    // eights; sixteen-lane registers need whole sixteens.
    modeGranule = useAvx ? 16 : 8;
}

void SGenImpl_SSE::runDriven(const float* input, float* output, uint32_t frames)
{
    const uint32_t groups = (activeCount + 3) / 4;
    // The eight-lane body takes an even number of groups: 9 modes make 3 groups, run as 4, which
    // need 32 floats. If the state array is shorter, the four-lane code below runs instead.
    if (useAvx && groups > 0 && state.size >= size_t(groups + 1) / 2 * 16) {
        detail::sgenDrivenAvx(state.data, coeffs.data, gains.data, (groups + 1) & ~1u, input, output, frames);
        return;
    }
    alignas(32) __m128 acc[kChunk];
    for (uint32_t start = 0; start < frames; start += kChunk) {
        const uint32_t n = std::min(kChunk, frames - start);
        for (uint32_t k = 0; k < n; ++k) acc[k] = _mm_setzero_ps();
        // From the second chunk on, x[-1] is the last sample of the chunk before, so the split
        // does not show in the result.
        const float* x = input + start;
        uint32_t g = 0;
        // Seven groups, for example, run as 4, 2 and 1.
        for (; g + 4 <= groups; g += 4)
            drivenGroups4<4>(state.data + 8 * g, coeffs.data + 8 * g, gains.data + 8 * g, x, acc, n);
        for (; g + 2 <= groups; g += 2)
            drivenGroups4<2>(state.data + 8 * g, coeffs.data + 8 * g, gains.data + 8 * g, x, acc, n);
        if (g < groups) drivenGroups4<1>(state.data + 8 * g, coeffs.data + 8 * g, gains.data + 8 * g, x, acc, n);
        reduce4(acc, output + start, n);
    }
}

void SGenImpl_SSE::runFree(float* output, uint32_t frames)
{
    // This return also keeps activeCount - 1 below from wrapping.
    if (activeCount == 0) {
        std::fill(output, output + frames, 0.0f);
        return;
    }
    // Tiny values of the last group would decay into denormals.
    simdKernels().flushDenormals(state.data + 8 * ((activeCount - 1) / 4), 2);
    // Always even: 5 modes give 2 groups, 9 give 4. The loop over fours below can therefore leave
    // only one pair.
    const uint32_t groups = (activeCount + 7) / 8 * 2;
    if (useAvx) {
        // Whole pairs of groups (whole sixteen-mode registers on sixteen lanes,
        // which the granule leaves room for): the spare modes of a last, partly
        // used pair or register add exact zeros, and one with none active is
        // left out.
        const size_t needed = useAvx512 ? size_t(activeCount + 15) / 16 * 32 : size_t(activeCount + 7) / 8 * 16;
        // With 17 modes the sixteen-lane kernel needs 64 floats and the eight-lane ones 48. If the
        // check fails, the four-lane code still renders the block.
        if (KELM_CHECK(aligned32(state.data) && aligned32(coeffs.data) && state.size >= needed)) {
            const auto kernel = useAvx512 ? detail::sgenFreeAvx512 : useFma ? detail::sgenFreeFma
                                                                            : detail::sgenFreeAvx;
            kernel(state.data, coeffs.data, groups, output, frames);
            return;
        }
    }
    alignas(32) __m128 acc[kChunk];
    for (uint32_t start = 0; start < frames; start += kChunk) {
        const uint32_t n = std::min(kChunk, frames - start);
        for (uint32_t k = 0; k < n; ++k) acc[k] = _mm_setzero_ps();
        uint32_t g = 0;
        for (; g + 4 <= groups; g += 4) freeGroups4<4>(state.data + 8 * g, coeffs.data + 8 * g, acc, n);
        if (g < groups) freeGroups4<2>(state.data + 8 * g, coeffs.data + 8 * g, acc, n);
        reduce4(acc, output + start, n);
    }
}

} // namespace kelm
