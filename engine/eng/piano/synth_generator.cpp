/*
 * Renders a note as a bank of decaying sine modes, block by block. SynthGenerator::setup prunes
 * the partials of a PartialSet, copies the survivors into arena arrays and sizes the kernel, which
 * holds the state of the modes. process refreshes the coefficients when they are dirty, lets the
 * kernel run the modes freely or driven by an input, applies the fade-in and retires modes that
 * have become too weak. init has to come before setup, and setup before process. The per-mode
 * arrays share one index order with the kernel, so a mode that moves has to move in all of them.
 */
#include "eng/piano/synth_generator.h"
#include "eng/piano/partial_table.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bas/env.h"
#include "bas/error.h"
#include "dsp/filter.h"
#include "dsp/samples_chunk.h"
#include "dsp/vector_math.h"

namespace kelm {

namespace {

constexpr float kTwoPi = 6.2831855f;
// Above 0.9 pi a mode is damped away quickly instead of aliasing.
constexpr float kMaxOmega = 2.8274333f;
// In the same unit as the decays (1/s): the amplitude falls to 1/e in about 0.97 ms.
constexpr float kAliasDecay = 1036.1633f;

uint32_t roundUp(uint32_t n, uint32_t m) { return (n + m - 1) / m * m; }

// e^x - 1 for small |x| (fourth-order polynomial), to its relative precision.
inline __m128 expMinusOneSmall4(__m128 x)
{
    // The final factor x replaces a subtraction of 1 from e^x. For x = -1e-8 a float e^x rounds to
    // 1 and the difference would be 0, while the polynomial still returns about -1e-8.
    __m128 p = _mm_add_ps(_mm_set1_ps(0.16683996f), _mm_mul_ps(_mm_set1_ps(0.041710194f), x));
    p = _mm_add_ps(_mm_set1_ps(0.49999973f), _mm_mul_ps(x, p));
    p = _mm_add_ps(_mm_set1_ps(1.0f), _mm_mul_ps(x, p));
    return _mm_mul_ps(x, p);
}

// e^x for small |x|.
inline __m128 expSmall4(__m128 x) { return _mm_add_ps(_mm_set1_ps(1.0f), expMinusOneSmall4(x)); }

// 1 - e^x, to its relative precision where |x| <= 0.15.
inline __m128 oneMinusExp4(__m128 x)
{
    // Lanes within the limit keep the polynomial and the others take 1 - expApprox4, where the
    // subtraction loses little. The second path is skipped when all four lanes are small.
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 small = _mm_cmple_ps(_mm_and_ps(x, absMask), _mm_set1_ps(0.15f));
    __m128 m = _mm_sub_ps(_mm_setzero_ps(), expMinusOneSmall4(x));
    if (_mm_movemask_ps(small) != 0xF)
        m = _mm_or_ps(_mm_and_ps(small, m), _mm_andnot_ps(small, _mm_sub_ps(_mm_set1_ps(1.0f), expApprox4(x))));
    return m;
}

inline bool allSmall(__m128 a, __m128 b)
{
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 lim = _mm_set1_ps(0.15f);
    return _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(_mm_and_ps(a, absMask), lim),
               _mm_cmple_ps(_mm_and_ps(b, absMask), lim))) == 0xF;
}

// e^x on a pair of four-lane vectors.
inline void expPair(__m128& a, __m128& b)
{
    // The polynomial is used only if all eight lanes are in its range; a single larger one, or a
    // NaN, sends both vectors through the general approximation.
    if (allSmall(a, b)) {
        a = expSmall4(a);
        b = expSmall4(b);
    } else {
        const Float8 r = expApprox8({a, b});
        a = r.lo;
        b = r.hi;
    }
}

// Arena storage holding a copy of the first n floats of source.
void arenaCopy(SimdVector& v, const SimdVector& source, size_t n, Arena& arena)
{
    v.release();
    v.allocateFromArena(n, arena);
    if (v.data && n) std::memcpy(v.data, source.data, n * sizeof(float));
}

void arenaVector(SimdVector& v, size_t n, Arena& arena)
{
    v.release();
    v.allocateFromArena(n, arena);
    // Clears by whole vectors, since the loops over groups of four also touch the lanes past the
    // last mode.
    if (v.data) simdZero(v.data, v.vectors);
}

// The largest of e[0..n) and the r of its first mode: (0, 1) when no energy is
// positive; a NaN energy is passed over. As a loop over the modes that takes each
// energy above the largest so far, four modes an instruction.
void loudestMode(const float* e, const float* r, uint32_t n, float& loudest, float& loudestR)
{
    // Starting from 0 means that negative energies cannot win. The four lanes are then folded into
    // one, and the modes left over from the groups of four are compared singly.
    __m128 m = _mm_setzero_ps();
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4) m = _mm_max_ps(_mm_loadu_ps(e + i), m); // a NaN in e gives m
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
    float best = _mm_cvtss_f32(m);
    for (; i < n; ++i)
        if (e[i] > best) best = e[i];
    loudest = best;
    loudestR = 1.0f;
    if (!(best > 0.0f)) return;
    // The maximum is an exact copy of one of the energies, so a test for equality finds it. The
    // lowest set bit of the mask is the first mode of the group, which keeps the choice the same
    // as in a plain loop when several are equally loud.
    const __m128 b = _mm_set1_ps(best);
    for (i = 0; i + 4 <= n; i += 4) {
        const int hit = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(e + i), b));
        if (hit != 0) {
            loudestR = r[i + uint32_t(__builtin_ctz(unsigned(hit)))];
            return;
        }
    }
    for (; i < n; ++i)
        if (e[i] == best) {
            loudestR = r[i];
            return;
        }
}

// Whether the four modes from e, r all stay: energy >= t and, besides, energy >=
// masked or radius above r0 (false for a NaN energy).
inline bool fourStay(const float* e, const float* r, __m128 t, __m128 masked, __m128 r0)
{
    // A NaN fails the comparisons, so its group falls to the mode-by-mode test in cullModes, which
    // does not let it stay.
    const __m128 x = _mm_loadu_ps(e);
    const __m128 keep = _mm_and_ps(_mm_cmpge_ps(x, t), _mm_or_ps(_mm_cmpge_ps(x, masked), _mm_cmpgt_ps(_mm_loadu_ps(r), r0)));
    return _mm_movemask_ps(keep) == 0xF;
}

int floatExponent(float x)
{
    // Reads the exponent bits, which for normal numbers is log2 rounded down: 8 gives 3, 0.75
    // gives -1. Zero gives -127.
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    return int((bits >> 23) & 0xFF) - 127;
}

} // namespace

// ---- PartialSet --------------------------------------------------------------------

void PartialSet::reserve(uint32_t n)
{
    // Sets the room that resize and load may use later; both refuse a larger set instead of
    // growing the vectors.
    if (!KELM_CHECK(n % 4 == 0)) return;
    for (SimdVector* v : {&frequencies, &decays, &amplitudes, &phases}) v->resize(n);
}

bool PartialSet::resize(uint32_t strings, uint32_t partials)
{
    // The product is formed in 64 bits so that it cannot wrap below the limit. The capacity counts
    // vectors of four floats.
    const uint64_t n = uint64_t(strings) * partials;
    if (n > 4 * frequencies.capacity) {
        fatalError("oPo2", "maxh exceeded! (%d)", int(n));
        return false;
    }
    stringCount = strings;
    partialCount = partials;
    for (SimdVector* v : {&frequencies, &decays, &amplitudes, &phases}) v->resize(size_t(n));
    return true;
}

bool PartialSet::load(const PartialTable& table)
{
    const uint32_t strings = table.strings(), partials = table.partials();
    const uint64_t n = uint64_t(strings) * partials;
    // All checks come before the first change, so a table that does not fit leaves the set as it
    // was.
    if (!KELM_CHECK(n <= 4 * uint64_t(frequencies.capacity))) return false;
    for (const FloatMatrix* m : {&table.decays, &table.amplitudes, &table.phases})
        if (!KELM_CHECK(m->rows == strings && m->cols == partials && m->data.size() == n)) return false;
    if (!resize(strings, partials)) return false;
    for (uint32_t p = 0; p < partials; ++p)
        for (uint32_t s = 0; s < strings; ++s) {
            // The strings of one partial lie side by side: with 3 strings, string 1 of partial 2
            // is at index 7. PeriodEcho and minDecay rely on this order.
            const size_t i = size_t(p) * strings + s;
            frequencies.data[i] = table.frequencies.at(s, p);
            decays.data[i] = table.decays.at(s, p);
            amplitudes.data[i] = table.amplitudes.at(s, p);
            phases.data[i] = table.phases.at(s, p);
        }
    // Clears the lanes that fill up the last vector, such as entries 6 and 7 when n is 6;
    // prunePartials checks for this zero padding.
    for (SimdVector* v : {&frequencies, &decays, &amplitudes, &phases})
        for (size_t i = size_t(n); i < (size_t(n) + 3) / 4 * 4; ++i) v->data[i] = 0.0f;
    return true;
}

float PartialSet::minDecay() const
{
    // Looks at the first partial of each string only. The result is at least 1, and 1e30 for an
    // empty set.
    float m = 1e30f;
    for (uint32_t s = 0; s < stringCount && s < decays.size; ++s) m = std::min(m, decays[s]);
    return std::max(m, 1.0f);
}

// ---- FadeInRamp --------------------------------------------------------------------

void FadeInRamp::setup(uint32_t preZeroSamples, uint32_t length, bool squaredFade, float sampleRate)
{
    // The gain is the sine of an angle that grows by delta per sample and reaches a quarter turn
    // after length samples. It is advanced by a rotation, so no sine is computed while rendering.
    // A squared fade of length 4 gives about 0.15, 0.5, 0.85 and 1.
    const double delta = (M_PI / 2) / double(std::max(length, 1u));
    stepSin = std::sin(delta);
    stepCos = std::cos(delta);
    rotSin = 0.0;
    rotCos = 1.0;
    preZero = preZeroSamples;
    squared = squaredFade;
    smoothing = !squaredFade;
    // The lowpass lags behind the sine, so six more samples are run with its input held at 1 to
    // let the gain settle before the fade ends.
    tail = smoothing ? 6 : 0;
    if (smoothing) {
        FirstOrderFilter f;
        // The cutoff of 4000 Hz is given relative to half the sample rate, 0.167 at 48000 Hz; the
        // cap takes hold below 12000 Hz.
        designOnePoleLowpass(std::min(2.0 / sampleRate * 4000.0, 0.6666667), f, true);
        b1 = f.b1;
        b0 = f.b0;
        a1 = f.a1;
    }
    lastOut = lastIn = 0.0f;
    remaining = length + tail;
}

void FadeInRamp::apply(float* block, uint32_t frames)
{
    if (remaining == 0) return;
    uint32_t k = 0;
    // The silent samples do not use up the ramp. Both counters carry over, so either part may span
    // several blocks.
    for (; preZero > 0 && k < frames; ++k, --preZero) block[k] = 0.0f;
    for (; k < frames && remaining > 0; ++k, --remaining) {
        if (remaining <= tail) {
            rotSin = 1.0;
        } else {
            const double s = rotSin * stepCos + rotCos * stepSin;
            rotCos = rotCos * stepCos - rotSin * stepSin;
            rotSin = s;
        }
        float g = float(rotSin);
        if (squared) g *= g;
        if (smoothing) {
            const float raw = g;
            g = b0 * g + b1 * lastIn - a1 * lastOut;
            lastIn = raw;
            lastOut = g;
        }
        block[k] *= g;
    }
}

// ---- SynthGenerator ----------------------------------------------------------------

SynthGenerator::SynthGenerator()
{
    for (SimdVector* v : {&frequency, &decay, &versine, &sinOmega, &invOmega, &radius, &energy, &gainCos,
             &gainSin, &delayBuffer, &tiltA, &tiltB})
        v->flags = 0;
}

SynthGenerator::~SynthGenerator() { releaseArrays(); }

void SynthGenerator::releaseArrays()
{
    for (SimdVector* v : {&frequency, &decay, &versine, &sinOmega, &invOmega, &radius, &energy, &gainCos,
             &gainSin, &delayBuffer, &tiltA, &tiltB})
        v->release();
}

// Has to cover everything that setup takes from the arena, so an array added there must be counted
// here. For 100 modes and blocks of 64 frames this is (64 + 17 * 112) * 4 + 544 = 8416 bytes.
size_t SynthGenerator::arenaBytes(uint32_t maxModes, uint32_t maxBlockLength)
{
    // One block, eleven per-mode arrays and the kernel's three two-slot arrays, plus
    // the alignment of each of the sixteen pieces.
    return (size_t(roundUp(maxBlockLength, 4)) + 17 * size_t(roundUp(maxModes, 16))) * 4 + 17 * 32;
}

void SynthGenerator::init(uint32_t maxModes, uint32_t maxBlockLength, LockedBuffer& buffer, size_t extraBytes)
{
    // A kernel chosen earlier with createKernel is kept. extraBytes is room for the caller's own
    // use of the same buffer.
    if (!kernel) createKernel(2);
    buffer.grow(arenaBytes(maxModes, maxBlockLength) + extraBytes);
}

bool SynthGenerator::createKernel(int type)
{
    // Types 2 and 3 give the same kernel. The new one has no state yet, so setup must run again
    // before process.
    if (!KELM_CHECK(type >= 0 && type <= 3)) return false;
    kernel.reset();
    if (type == 0)
        kernel = std::make_unique<SGenImpl_FPU_std>();
    else if (type == 1)
        kernel = std::make_unique<SGenImpl_FPU_fast>();
    else
        kernel = std::make_unique<SGenImpl_SSE>();
    return true;
}

// Removes partials that lie too close to half the sample rate or would fall under the threshold
// within 64 samples. Survivors are moved down in place, in order. Afterwards the set no longer has
// whole rows, although stringCount and partialCount keep their values.
uint32_t SynthGenerator::prunePartials(PartialSet& ps, float sampleRate) const
{
    const uint32_t n = uint32_t(ps.frequencies.size);
    const float thr = threshold;
    const float log2Thr = std::log2(thr);
    uint32_t kept = 0;
    bool reported = false;
    for (uint32_t i = 0; i < n; ++i) {
        const float f = ps.frequencies[i], d = ps.decays[i], a = ps.amplitudes[i];
        bool keep = false;
        if (f <= 0.485f * sampleRate) {
            // A cheap test first: 1 - x is at most e^-x, so a partial that passes is surely above
            // the threshold after 64 samples.
            if ((1.0f - d * 64.0f / sampleRate) * a > thr) {
                keep = true;
            } else if (d <= 0.0f) {
                // Only a null partial may have no decay.
                if (!(d == 0.0f && a == 0.0f) && !reported) reported = !KELM_CHECK(false);
            } else {
                // h is the number of samples until the amplitude reaches the threshold. With a =
                // 0.5, d = 2000, a threshold of 1e-4 and 48000 Hz it is 16.6 * (-1 + 13.3), about
                // 204, so the partial stays although the cheap test failed. Rounding the exponent
                // down makes the estimate a little short.
                double h;
                if (a < thr)
                    h = 0.0;
                else if (d < 1e-15f)
                    h = 2147483648.0;
                else
                    h = double(sampleRate) * M_LN2 / d * (floatExponent(a) - log2Thr);
                keep = h > 64.0;
            }
        }
        if (keep) {
            ps.frequencies[kept] = f;
            ps.decays[kept] = d;
            ps.amplitudes[kept] = a;
            ps.phases[kept] = ps.phases[i];
            ++kept;
        }
    }
    for (SimdVector* v : {&ps.frequencies, &ps.decays, &ps.amplitudes, &ps.phases}) v->resize(kept);
    KELM_CHECK(ps.frequencies.isPaddingZero() && ps.decays.isPaddingZero() && ps.amplitudes.isPaddingZero() &&
        ps.phases.isPaddingZero());
    return kept;
}

// Prepares the generator for a new note. The partials passed in are pruned on the way, so the
// caller gets back a shorter set. Returns false when a check fails or the arena cannot supply the
// delay buffer or the kernel's state.
bool SynthGenerator::setup(float sampleRate, uint32_t modeType, float fadePeriods, bool squaredFade,
    uint32_t blockLen, uint32_t delay, int quality, PartialSet& partials, Arena& arena)
{
    if (!KELM_CHECK(kernel != nullptr)) return false;
    if (!KELM_CHECK(partials.stringCount >= 1 && partials.frequencies.size % partials.stringCount == 0))
        return false;
    if (!KELM_CHECK(blockLen > 0 && blockLen % 4 == 0 && blockLen <= kMaxBlock && sampleRate > 0.0f))
        return false;

    samplesRendered = 0;
    outputDelay = delay;
    blockLength = blockLen;
    samplePeriod = 1.0f / sampleRate;
    threshold = quality == 0 ? 1e-4f : quality == 1 ? 1e-6f
                                                    : 1e-9f;
    totalEnergy = 1.0f;

    releaseArrays();
    arenaVector(delayBuffer, blockLength, arena);

    const uint32_t kept = prunePartials(partials, sampleRate);
    const bool drivenBank = modeType != 0;
    arenaCopy(frequency, partials.frequencies, kept, arena);
    arenaCopy(decay, partials.decays, kept, arena);
    firstDecay = kept ? decay[0] : 0.0f;
    arenaVector(versine, kept, arena);
    arenaVector(sinOmega, kept, arena);
    arenaVector(energy, kept, arena);
    // Until the first computeAngles, radius holds the amplitudes and invOmega the phases. This
    // saves two arrays, but nothing may read them as radii or reciprocals before then.
    arenaCopy(radius, partials.amplitudes, kept, arena);
    arenaCopy(invOmega, partials.phases, kept, arena);
    if (drivenBank) {
        arenaVector(gainCos, kept, arena);
        arenaVector(gainSin, kept, arena);
    }

    firstRun = true;
    arenaVector(tiltA, kept, arena);
    arenaVector(tiltB, kept, arena);
    // The storage is for all modes but the size starts at 0: whoever sets a tilt weight must first
    // give both arrays one entry per active mode, or updateCoefficients rejects them.
    tiltA.setSizeWithinCapacity(0);
    tiltB.setSizeWithinCapacity(0);
    pitchFactor = 1.0f;
    tiltWeightA = tiltWeightB = extraDamping = dampingOffset = lowDampingStart = lowDampingEnd = 0.0f;
    lowDampingFactor = 1.0f;
    // No real pitch factor has this value, so the angles are computed at the next refresh.
    lastPitchFactor = -1e6f;
    modeCount = kept;
    lastInput = 0.0f;

    kernel->resize(kept, drivenBank ? 1 : 0, arena);

    // The fade lasts a number of periods of the first row's mean frequency.
    const uint32_t firstRow = std::min(partials.stringCount, kept);
    float sum = 0.0f;
    for (uint32_t s = 0; s < firstRow; ++s) sum += partials.frequencies[s];
    uint32_t length = 1;
    if (sum > 0.0f) {
        // Two periods at a mean of 220 Hz and 48000 Hz make 436 samples. The clamp keeps the
        // conversion to an integer in range; a bank without partials gets a length of 1.
        const double periods = double(fadePeriods) / (sum / float(firstRow)) * sampleRate;
        length = uint32_t(std::clamp(periods, 1.0, 1e9));
    }
    fade.setup(drivenBank ? 2 : 0, length, squaredFade, sampleRate);

    dirty = true;
    refreshInterval = 1;
    refreshCounter = 0;
    cullCountdown = 0;
    return delayBuffer.data && kernel->state.data != nullptr;
}

uint32_t SynthGenerator::processInPlace(SamplesChunk& io) { return process(io, io); }

uint32_t SynthGenerator::process(const SamplesChunk& in, SamplesChunk& out)
{
    if (!KELM_CHECK(kernel && in.channels == 1 && out.channels == 1 && in.frames == blockLength &&
            out.frames == blockLength))
        return 0;
    float* o = out.samples.data;
    const float* x = in.samples.data;
    const uint32_t frames = blockLength;

    bool isDriven = false;
    if (driven()) {
        float peak = 0.0f;
        for (uint32_t k = 0; k < frames; ++k) peak = std::max(peak, std::fabs(x[k]));
        // The last input sample counts too: after the input stops, one more driven block is needed
        // because the kernel is handed that sample as the one before the block.
        isDriven = peak > 1e-20f || std::fabs(lastInput) > 1e-20f;
    }

    // A delay of whole blocks is served without running the modes: with a delay of 150 and blocks
    // of 64, two blocks are silent and 22 frames remain for the path below.
    if ((kernel->activeCount == 0 && !isDriven) || outputDelay >= frames) {
        if (outputDelay >= frames) outputDelay -= frames;
        std::fill(o, o + frames, 0.0f);
        samplesRendered += frames;
        return frames;
    }

    alignas(32) float scratch[kMaxBlock + 4];
    // in and out may be the same chunk, so the input is copied before anything is written to out.
    // The slot just before the block holds the previous block's last sample.
    if (isDriven) {
        scratch[0] = scratch[1] = scratch[2] = 0.0f;
        scratch[3] = lastInput;
        std::memcpy(scratch + 4, x, frames * sizeof(float));
    }

    float* target = o;
    // With a remaining delay of 22 and blocks of 64, the last 22 samples of the previous block go
    // out first, then the first 42 of the new one. The old samples must be moved before the kernel
    // overwrites delayBuffer.
    if (outputDelay != 0) {
        target = delayBuffer.data;
        std::memmove(o, delayBuffer.data + (frames - outputDelay), outputDelay * sizeof(float));
    }

    // Has to come before the refresh, which it requests for this same block.
    if (isDriven) restoreModes();
    // Changed parameters wait here until a refresh interval starts; dirty stays set in the
    // meantime.
    if (dirty && refreshCounter == 0) {
        updateCoefficients();
        dirty = false;
    }
    if (++refreshCounter >= refreshInterval) refreshCounter = 0;
    if (!KELM_CHECK(!firstRun)) {
        std::fill(o, o + frames, 0.0f);
        return 0;
    }

    // A free pass measures the modes only every kCullPeriod blocks: between two
    // looks a mode under the limits rings on for at most a few milliseconds.
    const bool look = isDriven || cullCountdown == 0;
    cullCountdown = look ? kCullPeriod - 1 : cullCountdown - 1;
    // The mode energies after the run read arrays the kernel does not touch: ask
    // for them now, so they arrive while the modes advance.
    if (look) prefetchModeArrays();
    if (isDriven) {
        kernel->runDriven(scratch + 4, target, frames);
        lastInput = scratch[4 + frames - 1];
    } else {
        kernel->runFree(target, frames);
        lastInput = 0.0f;
    }

    // Applied to the freshly rendered block before it is split by the delay, so the fade follows
    // the modes and not the output position.
    fade.apply(target, frames);
    if (look) cullModes(isDriven);
    if (outputDelay != 0) std::memcpy(o + outputDelay, delayBuffer.data, (frames - outputDelay) * sizeof(float));
    samplesRendered += frames;
    return frames;
}

// Computes what depends on the mode frequencies and the pitch, and on the first run also the
// starting state from amplitude and phase. It must run before radius is filled with decays,
// because the amplitudes are still stored there.
void SynthGenerator::computeAngles()
{
    const uint32_t groups = (kernel->activeCount + 3) / 4;
    const __m128 scale = _mm_set1_ps(kTwoPi * samplePeriod * pitchFactor);
    const bool drivenBank = driven();
    float* st = kernel->state.data;
    for (uint32_t g = 0; g < groups; ++g) {
        const uint32_t m = 4 * g;
        const __m128 w = _mm_mul_ps(_mm_load_ps(frequency.data + m), scale);
        // From the half angle, 1 - cos w = 2 sin^2(w/2) keeps its relative precision
        // at low frequencies, where cos w itself is 1 less a few ulps.
        __m128 sh, ch;
        sinCosApprox4(_mm_mul_ps(w, _mm_set1_ps(0.5f)), sh, ch);
        const __m128 sw = _mm_mul_ps(_mm_add_ps(sh, sh), ch);
        const __m128 vw = _mm_mul_ps(_mm_add_ps(sh, sh), sh);
        if (firstRun) {
            const __m128 b = _mm_load_ps(radius.data + m);
            __m128 sp, cp;
            sinCosApprox4(_mm_load_ps(invOmega.data + m), sp, cp);
            if (!drivenBank) {
                // p = b sin(phi); the step slot holds b cos(phi) until the radius is
                // known (updateCoefficients).
                _mm_store_ps(energy.data + m, _mm_mul_ps(b, b));
                // The state is laid out in groups of eight: four positions, then the four matching
                // steps.
                _mm_store_ps(st + 8 * g, _mm_mul_ps(b, sp));
                _mm_store_ps(st + 8 * g + 4, _mm_mul_ps(b, cp));
            } else {
                // A driven bank starts at rest, and amplitude and phase become the gains by which
                // the input enters each mode.
                _mm_store_ps(energy.data + m, _mm_setzero_ps());
                _mm_store_ps(gainCos.data + m, _mm_mul_ps(b, cp));
                _mm_store_ps(gainSin.data + m, _mm_mul_ps(b, sp));
                _mm_store_ps(st + 8 * g, _mm_setzero_ps());
                _mm_store_ps(st + 8 * g + 4, _mm_setzero_ps());
            }
        }
        _mm_store_ps(sinOmega.data + m, sw);
        _mm_store_ps(versine.data + m, vw);
        // Tests the bent frequency, which pruning did not see: at 48000 Hz the limit is 21600 Hz,
        // so a mode at 20000 Hz crosses it with a pitch factor of 1.1.
        const __m128 high = _mm_cmpgt_ps(w, _mm_set1_ps(kMaxOmega));
        const __m128 d = _mm_load_ps(decay.data + m);
        _mm_store_ps(decay.data + m, _mm_or_ps(_mm_and_ps(high, _mm_set1_ps(kAliasDecay)), _mm_andnot_ps(high, d)));
        // The small term keeps the reciprocal finite in lanes with frequency 0. One Newton step,
        // 2e - e * v * e, then sharpens the rough estimate. The store replaces the phases, which
        // were used above.
        const __m128 v = _mm_add_ps(w, _mm_set1_ps(1e-10f));
        const __m128 e = _mm_rcp_ps(v);
        _mm_store_ps(invOmega.data + m, _mm_sub_ps(_mm_add_ps(e, e), _mm_mul_ps(_mm_mul_ps(e, v), e)));
    }
}

// Turns decays, damping and angles into the kernel's coefficients. radius changes meaning on the
// way: amplitude before the first run, effective decay in the middle, radius per sample at the
// end.
void SynthGenerator::updateCoefficients()
{
    const uint32_t active = kernel->activeCount;
    const uint32_t groups = (active + 3) / 4;
    if (groups == 0) {
        // An empty bank has nothing to compute but still counts as started; process would
        // otherwise fail its check.
        firstRun = false;
        return;
    }
    if (firstRun || pitchFactor != lastPitchFactor) {
        lastPitchFactor = pitchFactor;
        computeAngles();
    }

    // Effective decay, kept in `radius` until the exponential.
    float* w = radius.data;
    for (uint32_t i = 0; i < 4 * groups; ++i) w[i] = decay[i] + extraDamping;
    // Scales only the extra damping, not the mode's own decay. The factor applies in full below
    // the start and fades out as a square towards the end: with start 100, end 300 and factor 3, a
    // mode at 200 Hz has t = 0.5 and gets 1.5 times the extra damping.
    if (lowDampingFactor != 1.0f) {
        const float span = std::max(lowDampingEnd - lowDampingStart, 1e-5f);
        for (uint32_t i = 0; i < active; ++i) {
            const float f = frequency[i];
            if (f < lowDampingStart) {
                w[i] = lowDampingFactor * extraDamping + decay[i];
            } else if (f < lowDampingEnd) {
                const float t = (lowDampingEnd - f) / span;
                w[i] = (1.0f + t * t * (lowDampingFactor - 1.0f)) * extraDamping + decay[i];
            }
        }
    }

    if (tiltWeightA != 0.0f || tiltWeightB != 0.0f) {
        if (!KELM_CHECK(tiltA.size == active && tiltB.size == active)) {
            dampingOffset = 0.0f;
        } else {
            // The factor 2 is there because energy falls with the square of the amplitude; the
            // rest is the time until the next refresh.
            const float p = -2.0f * float(blockLength) * samplePeriod * float(refreshInterval);
            const bool useB = tiltWeightB != 0.0f;
            double l = 0.0, m = 0.0;
            alignas(16) float jv[4], iv[4];
            for (uint32_t g = 0; g < groups; ++g) {
                for (int k = 0; k < 4; ++k) {
                    const uint32_t i = 4 * g + k;
                    const float ta = i < active ? tiltA[i] : 0.0f, tb = i < active ? tiltB[i] : 0.0f;
                    jv[k] = w[i] * p;
                    iv[k] = (ta * tiltWeightA + w[i] + (useB ? tb * tiltWeightB : 0.0f)) * p;
                }
                __m128 j4 = _mm_load_ps(jv), i4 = _mm_load_ps(iv);
                expPair(j4, i4);
                _mm_store_ps(jv, j4);
                _mm_store_ps(iv, i4);
                for (int k = 0; k < 4; ++k) {
                    l += energy[4 * g + k] * jv[k];
                    m += energy[4 * g + k] * iv[k];
                }
            }
            float offset = 0.0f;
            // l and m are the energies left after that time without and with the tilt. The offset
            // is the common decay that makes both equal, so a tilt moves damping between modes
            // while the bank as a whole decays as before. A tilt that is the same for all modes
            // cancels out completely.
            if (l > 1e-20 && m > 0.0) offset = float(std::log(l / m) / p);
            if (!KELM_CHECK(std::isfinite(offset))) offset = 0.0f;
            dampingOffset = offset;
            for (uint32_t i = 0; i < active; ++i)
                w[i] += tiltA[i] * tiltWeightA + dampingOffset + (useB ? tiltB[i] * tiltWeightB : 0.0f);
        }
    }

    // Radii r = e^(-T w) with 1 - r to its full relative precision, which the
    // kernel's coefficients need: B = 1 - r^2 = (1 - r)(1 + r) and
    // K = (1 - r)^2 + 2 r (1 - cos w).
    const bool drivenBank = driven();
    float* st = kernel->state.data;
    float* cf = kernel->coeffs.data;
    float* gn = kernel->gains.data;
    const __m128 one = _mm_set1_ps(1.0f);
    for (uint32_t g = 0; g < groups; ++g) {
        // From here on radius is overwritten with the real radii, group by group.
        const __m128 x = _mm_mul_ps(_mm_set1_ps(-samplePeriod), _mm_load_ps(w + 4 * g));
        const __m128 mr = oneMinusExp4(x);
        const __m128 r = _mm_sub_ps(one, mr);
        const __m128 vw = _mm_load_ps(versine.data + 4 * g);
        const __m128 sw = _mm_load_ps(sinOmega.data + 4 * g);
        _mm_store_ps(w + 4 * g, r);
        if (firstRun && !drivenBank) {
            // d = b (r cos(phi) sin w - sin(phi) (1 - r cos w)), the step from
            // b sin(phi) to b r sin(phi + w) without the cancellation.
            const __m128 p = _mm_load_ps(st + 8 * g), bc = _mm_load_ps(st + 8 * g + 4);
            const __m128 lag = _mm_add_ps(mr, _mm_mul_ps(r, vw));
            _mm_store_ps(st + 8 * g + 4, _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(r, bc), sw), _mm_mul_ps(p, lag)));
        }
        _mm_store_ps(cf + 8 * g, _mm_mul_ps(mr, _mm_add_ps(one, r)));
        _mm_store_ps(cf + 8 * g + 4,
            _mm_add_ps(_mm_mul_ps(mr, mr), _mm_mul_ps(_mm_add_ps(r, r), vw)));
        if (drivenBank) {
            const __m128 gs = _mm_load_ps(gainSin.data + 4 * g);
            const __m128 cw = _mm_sub_ps(one, vw);
            _mm_store_ps(gn + 8 * g, gs);
            // By the sine difference formula this is r b sin(w - phi), the partner of b sin(phi)
            // in the first gain slot.
            _mm_store_ps(gn + 8 * g + 4,
                _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(sw, _mm_load_ps(gainCos.data + 4 * g)), _mm_mul_ps(cw, gs)), r));
        } else {
            _mm_store_ps(gn + 8 * g, _mm_setzero_ps());
            _mm_store_ps(gn + 8 * g + 4, _mm_setzero_ps());
        }
    }
    // The arrays above are written in groups of four whatever lane width the kernel works with.
    // firstRun is handed over before it is cleared, because only a first run has written the state
    // as well.
    kernel->relayout(true, drivenBank, firstRun);
    firstRun = false;
}

void SynthGenerator::prefetchModeArrays() const
{
    const uint32_t active = kernel->activeCount;
    // Sixteen floats fill one 64-byte cache line. The energies are requested for writing.
    for (uint32_t i = 0; i < active; i += 16) {
        __builtin_prefetch(radius.data + i);
        __builtin_prefetch(invOmega.data + i);
        __builtin_prefetch(energy.data + i, 1);
    }
}

// Estimates the squared amplitude of each mode from its position s0 and the next one, s1. For s0 =
// A sin(x) the next is r A sin(x + w), so a is close to r A cos(x + w/2) and b to r A sin(x + w/2)
// when w is small, and the sum of squares is close to (r A)^2. Returns the smallest energy, which
// lets cullModes leave early.
float SynthGenerator::modeEnergies()
{
    // For an unsupported lane width the huge result makes cullModes keep the modes.
    if (!KELM_CHECK(kernel->laneShift == 0 || kernel->laneShift == 2)) return 1e10f;
    const uint32_t active = kernel->activeCount;
    if (active == 0) return 0.0f;
    const uint32_t w = kernel->laneWidth();
    const float* st = kernel->state.data;
    float smallest = 1e10f;
    uint32_t i = 0;
    if (w == 4) {
        // Whole four-mode groups at once, with the same operations as below.
        if (kernel->useAvx) {
            i = active / 8 * 8;
            smallest = detail::sgenEnergiesAvx(st, radius.data, invOmega.data, energy.data, active / 8, smallest);
        }
        const __m128 half = _mm_set1_ps(0.5f);
        __m128 least = _mm_set1_ps(smallest);
        for (; i + 4 <= active; i += 4) {
            const __m128 s0 = _mm_load_ps(st + 2 * i), s1 = _mm_add_ps(s0, _mm_load_ps(st + 2 * i + 4));
            const __m128 rs0 = _mm_mul_ps(_mm_loadu_ps(radius.data + i), s0);
            const __m128 a = _mm_mul_ps(_mm_sub_ps(s1, rs0), _mm_loadu_ps(invOmega.data + i));
            const __m128 b = _mm_mul_ps(half, _mm_add_ps(s1, rs0));
            const __m128 e = _mm_add_ps(_mm_mul_ps(a, a), _mm_mul_ps(b, b));
            _mm_storeu_ps(energy.data + i, e);
            least = _mm_min_ps(e, least); // a NaN energy leaves the least as it is
        }
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, least);
        for (float v : lanes) smallest = std::min(smallest, v);
    }
    for (; i < active; ++i) {
        const uint32_t s = kernel->slotIndex(i);
        const float s0 = st[s], s1 = st[s] + st[s + w], r = radius[i];
        const float a = (s1 - r * s0) * invOmega[i], b = 0.5f * (s1 + r * s0);
        energy[i] = a * a + b * b;
        smallest = std::min(smallest, energy[i]);
    }
    return smallest;
}

// Retires modes that are under the threshold or masked. A free pass removes them by moving the
// last active mode into their place; a driven pass only silences them, since the input may excite
// them again.
void SynthGenerator::cullModes(bool drivenPass)
{
    if (!KELM_CHECK(!firstRun)) return;
    // Energies are squared amplitudes, so the threshold is squared too.
    const float t = threshold * threshold;
    const float least = modeEnergies();
    const bool drivenBank = driven();
    // In a free bank a mode far under the bank's loudest one that dies at least
    // as fast stays masked by it for good: it stops as one under the threshold.
    float loudest = 0.0f, loudestRadius = 1.0f;
    // In a driven bank loudest stays 0, which turns the masking test off and leaves only the
    // threshold.
    if (!drivenBank) loudestMode(energy.data, radius.data, kernel->activeCount, loudest, loudestRadius);
    const float masked = loudest * kMaskedEnergyRatio;
    if (least >= std::max(t, masked)) return;
    if (least < t) {
        float sum = 0.0f;
        for (uint32_t i = 0; i < kernel->activeCount; ++i) sum += energy[i];
        totalEnergy = sum;
    }
    const uint32_t w = kernel->laneWidth();
    const __m128 t4 = _mm_set1_ps(t), masked4 = _mm_set1_ps(masked), radius4 = _mm_set1_ps(loudestRadius);
    for (uint32_t i = 0; i < kernel->activeCount;) {
        // Four modes that all stay are passed at once.
        if (i + 4 <= kernel->activeCount && fourStay(energy.data + i, radius.data + i, t4, masked4, radius4)) {
            i += 4;
            continue;
        }
        // A larger radius means a slower decay: such a mode can outlast the loudest one and stays
        // even when it is masked now.
        if (energy[i] >= t && (energy[i] >= masked || radius[i] > loudestRadius)) {
            ++i;
            continue;
        }
        if (drivenPass) {
            const uint32_t s = kernel->slotIndex(i);
            kernel->state[s] = kernel->state[s + w] = 0.0f;
            ++i;
            continue;
        }
        // i does not advance, because the mode moved into this place has not been tested yet.
        const uint32_t last = kernel->activeCount - 1;
        energy[i] = energy[last];
        energy[last] = 0.0f;
        radius[i] = radius[last];
        invOmega[i] = invOmega[last];
        versine[i] = versine[last];
        sinOmega[i] = sinOmega[last];
        // Frequency, decay, gains and tilts are swapped rather than overwritten, so the removed
        // mode's values survive behind the active ones for restoreModes. The values overwritten
        // above can be computed again from them.
        std::swap(frequency[i], frequency[last]);
        std::swap(decay[i], decay[last]);
        if (drivenBank) {
            std::swap(gainCos[i], gainCos[last]);
            std::swap(gainSin[i], gainSin[last]);
        }
        // The tilt arrays may have size 0 at this point although their storage covers the whole
        // bank, so they are reached through data.
        std::swap(tiltA.data[i], tiltA.data[last]);
        std::swap(tiltB.data[i], tiltB.data[last]);
        kernel->removeMode(i);
    }
    // Keeps the sizes equal to the number of active modes, which updateCoefficients checks.
    tiltA.setSizeWithinCapacity(std::min<size_t>(kernel->activeCount, 4 * tiltA.capacity));
    tiltB.setSizeWithinCapacity(std::min<size_t>(kernel->activeCount, 4 * tiltB.capacity));
}

// Brings back the modes that free passes removed, because new input has to reach the whole bank.
// The tilt sizes follow, and the coefficients are marked for a refresh in the current block.
void SynthGenerator::restoreModes()
{
    if (kernel->activeCount >= kernel->fullCount) return;
    kernel->activeCount = kernel->fullCount;
    tiltA.setSizeWithinCapacity(kernel->fullCount);
    tiltB.setSizeWithinCapacity(kernel->fullCount);
    refreshCounter = 0;
    dirty = true;
    // The angles of the restored modes were left with the modes that replaced
    // them: recompute them from the kept frequencies.
    lastPitchFactor = -1e6f;
}

} // namespace kelm
