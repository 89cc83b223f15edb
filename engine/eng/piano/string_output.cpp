/*
 * Shapes a note's string output in place with three independent processors. Each setup first puts
 * its processor in a pass-through state or works out whether it has anything to do, and render
 * returns at once if not. What must survive from block to block (running displacement, last pickup
 * value, filter states, delay line position) lives in the members, so blocks have to be rendered
 * in order after setup.
 */
#include "eng/piano/string_output.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>

#include "bas/error.h"
#include "eng/piano/synth_generator.h"

namespace kelm {

namespace {
constexpr double kStringOutputPi = 3.14159265358979323846;
// Base-rate frames the saturator oversamples at a time (its block is on the stack).
constexpr uint32_t kSaturatorChunk = 256;

// Halves go up, so 2.5 gives 3; zero and negative values give 0, which callers raise to 1 where
// they need at least one period.
uint32_t roundHalfUp(double x) { return x <= 0.0 ? 0u : uint32_t(std::floor(x + 0.5)); }
} // namespace

// ---- StringNonlinearity -----------------------------------------------------

bool StringNonlinearity::setup(const Settings& s, float hammerLevel, float outputGain)
{
    pickupMode = s.pickupMode;
    // Stays true through the failing returns below, so render leaves the block alone after a
    // failed setup.
    bypass = true;
    if (!pickupMode) {
        distanceSquared = s.pickupDistance * s.pickupDistance;
        displacement = 0.0f;
        displacementScale = std::sqrt(std::max(s.fundamental, 0.0f)) * s.pickupNonlinearityScale / s.sampleRate;
        // At a squared distance of 1 the curve's numerator and denominator are equal and the gain
        // is 1 throughout; a value that is not positive cannot be divided by.
        bypass = distanceSquared == 1.0f || !(distanceSquared > 0.0f);
        return true;
    }
    const float d = s.pickupDistance;
    if (!KELM_CHECK(d > 0.0f)) return false;
    const double m = double(std::max(hammerLevel, 0.001f)) / (double(outputGain) + 1e-10);
    if (!KELM_CHECK(m > 0.0 && s.fundamental > 0.0f)) return false;
    pickupScale = s.pickupNonlinearityScale / (0.87f * std::exp(3.1f * (d - 1.0f)) + 0.13f);
    const float y = s.pickupSymmetry;
    pickupOffset = (1.0f - y) / (10.0f * y + 2.0f);
    levelRatio = m;
    // For a sine at the fundamental, the difference between two samples is about 2 pi f /
    // sampleRate of its amplitude. This factor cancels that, and pickupScale as well, so the
    // differentiated signal keeps a comparable level. A pickupScale of 0 makes it infinite, which
    // the check below turns into a bypass.
    derivativeScale = double(s.sampleRate) / (2.0 * kStringOutputPi * double(s.fundamental) * double(pickupScale));
    previous = 0.0;
    rampCount = 0.0f;
    // A tenth of a millisecond: 4.8 at 48000 Hz, so the ramp covers five samples, counts 0 to 4.
    rampLength = s.sampleRate * 1e-4f;
    bypass = !std::isfinite(derivativeScale);
    return KELM_CHECK(!bypass);
}

void StringNonlinearity::render(float* block, uint32_t frames)
{
    if (bypass) return;
    if (!pickupMode) {
        // The running displacement stays in a register: kept in the member, every
        // store to the block would force it back through memory.
        // The running sum first, in order, a stretch at a time; then the curve,
        // four samples per instruction with the same roundings.
        const float z = displacementScale, inv = 1.0f / distanceSquared;
        float u = displacement;
        const __m128 one = _mm_set1_ps(1.0f), vz = _mm_set1_ps(z), vinv = _mm_set1_ps(inv);
        alignas(16) float sums[64];
        for (uint32_t at = 0; at < frames; at += 64) {
            const uint32_t n = std::min<uint32_t>(64, frames - at);
            float* x = block + at;
            // The sums are taken before the curve overwrites x. The gain (1 + u2) / (1 + u2 /
            // distanceSquared) is 1 at rest and nears distanceSquared for large displacements:
            // with distanceSquared = 4 and u2 = 1 it is 2 / 1.25 = 1.6.
            for (uint32_t i = 0; i < n; ++i) sums[i] = u += x[i];
            uint32_t i = 0;
            for (; i + 4 <= n; i += 4) {
                const __m128 uz = _mm_mul_ps(_mm_load_ps(sums + i), vz), u2 = _mm_mul_ps(uz, uz);
                const __m128 v = _mm_loadu_ps(x + i);
                _mm_storeu_ps(x + i,
                    _mm_div_ps(_mm_mul_ps(v, _mm_add_ps(one, u2)), _mm_add_ps(one, _mm_mul_ps(u2, vinv))));
            }
            for (; i < n; ++i) {
                const float u2 = (sums[i] * z) * (sums[i] * z);
                x[i] = x[i] * (1.0f + u2) / (1.0f + u2 * inv);
            }
        }
        displacement = u;
        return;
    }
    const double m = levelRatio, k = derivativeScale;
    for (uint32_t i = 0; i < frames; ++i) {
        const double p = (double(block[i]) * m + pickupOffset) * pickupScale;
        const double e = p * p + 1.0;
        const double q = std::sqrt(e);
        double f = (q - previous) * k;
        previous = q;
        if (rampCount < rampLength) {
            // previous starts at 0 while q is at least 1, so the first difference is a false step.
            // The ramp is 0 at that sample and removes it.
            const double r = std::sin(kStringOutputPi / 2.0 * double(rampCount) / double(rampLength));
            f *= r * r;
            rampCount += 1.0f;
        }
        block[i] = float(f / e / m);
    }
}

// ---- OversampledSaturator ---------------------------------------------------

void OversampledSaturator::init() { oversampler.setup(1); }

float OversampledSaturator::clip(float v, float s)
{
    // With s = 0 this is (|v + 1| - |v - 1|) / 2, a plain clamp: v = 2 gives 1 and v = 0.5 gives
    // 0.5. With s = 1, v = 1 gives about 0.62.
    return (std::sqrt(s * s + (v + 1.0f) * (v + 1.0f)) - std::sqrt((v - 1.0f) * (v - 1.0f) + s * s)) * 0.5f;
}

void OversampledSaturator::setup(const Settings& s)
{
    // Without init the oversampler does not have its one channel, and the saturator stays off.
    enabled = s.enabled && oversampler.channelCount() == 1;
    drive = s.drive;
    postGain = s.postGain;
    softness = s.softness;
    if (!enabled) return;
    // The frequency is given relative to half the oversampled rate: 1000 Hz at 48000 Hz becomes
    // 2000 / 192000, about 0.0104.
    designHighShelfBiquad(s.shelfGainDb, 2.0 * s.shelfFrequency / (4.0 * s.sampleRate), shelf, true);
    shelf.reset();
    oversampler.clear();
}

void OversampledSaturator::render(float* block, uint32_t frames)
{
    if (!enabled) return;
    alignas(16) float up[4 * kSaturatorChunk];
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames - done, kSaturatorChunk);
        oversampler.process(block + done, up, n, false);
        for (uint32_t i = 0; i < 4 * n; ++i) up[i] = shelf.process(clip(drive * up[i], softness) * postGain);
        // Clears filter states that have faded to almost nothing, so that silence does not run on
        // denormals.
        for (float& v : shelf.state)
            if (std::fabs(v) <= 1e-20f) v = 0.0f;
        oversampler.process(up, block + done, n, true);
        done += n;
    }
}

// ---- PeriodEcho ---------------------------------------------------------------

size_t PeriodEcho::lineFloats() { return (size_t(std::ceil(kMaxDelaySeconds * kMaxSampleRate)) + 1 + 3) / 4 * 4; }

void PeriodEcho::init(float* storage)
{
    const size_t n = size_t(std::ceil(kMaxDelaySeconds * kMaxSampleRate)) + 1;
    // Dropped before storage_ is resized, since the line may be a view over it. If no storage can
    // be had the line stays empty.
    line.release();
    if (!storage && storage_.resize(lineFloats() * sizeof(float))) storage = reinterpret_cast<float*>(storage_.data());
    if (storage) line.borrow(n, storage);
}

void PeriodEcho::setup(const Settings& s, const PartialSet& set, uint32_t stringPartials)
{
    // A delay of 0 switches render off, so each early return below leaves the echo off; delay is
    // set last.
    delay = 0;
    position = written = 0;
    echoGain = 0.0f;
    directLevel = 1.0f;
    directGain = VaryingScalar(1.0f);
    const uint32_t rows = set.partialCount, strings = set.stringCount;
    if (rows == 0 || strings == 0 || !s.enabled || !(s.fundamental > 0.0f)) return;
    const float b = std::min(std::max(s.velocity, 0.25f), 0.75f);
    // The period is taken from partial k, so that an inharmonic string echoes in
    // step with the partials around the index frequency. A note of a single row
    // has no partial to take it from: no echo.
    const uint32_t index = std::max<uint32_t>(roundHalfUp(s.tail[2] / s.fundamental), 1u);
    const uint32_t k = std::min({stringPartials, index, rows - 1});
    if (k < 1) return;
    // Row k - 1 holds partial k, and its first entry is the first string's. With partial 4 at 404
    // Hz, f is 101 Hz; an echo time of 0.05 s then rounds to 5 cycles, or 2376 frames at 48000 Hz.
    const double f = double(set.frequencies[size_t(k - 1) * strings]) / double(k);
    if (!(f > 0.0)) return;
    const double cycles = std::max<uint32_t>(roundHalfUp(f * s.tail[1]), 1u);
    const double seconds = std::min(cycles / f, double(kMaxDelaySeconds));
    const uint32_t frames = roundHalfUp(double(s.sampleRate) * seconds);
    if (frames == 0 || !KELM_CHECK(frames <= line.size)) return;

    // Velocity 0.25 gives tail[3], 0.75 gives tail[4] and 0.5 the middle. A level of 6 dB makes
    // directLevel about 0.5 and leaves the other half, times tail[5], to the echo.
    const float level = s.tail[3] + (s.tail[4] - s.tail[3]) * 2.0f * (b - 0.25f);
    directLevel = level == 0.0f ? 1.0f : std::pow(10.0f, -level / 20.0f);
    directGain.setGeometric(directLevel, float(roundHalfUp(double(s.sampleRate) * s.tail[0])));
    echoGain = (1.0f - directLevel) * s.tail[5];
    std::fill(line.data, line.data + frames, 0.0f);
    delay = frames;
}

void PeriodEcho::render(float* block, uint32_t frames)
{
    if (delay == 0) return;
    float* l = line.data;
    for (uint32_t i = 0; i < frames; ++i) {
        const float x = block[i];
        float out;
        // Until the line has been filled once there is no echo to add and the ramp does not
        // advance. The direct sound therefore starts to fall just when the first echo arrives.
        if (directGain.isRamping() || written < delay) {
            out = x * directGain.value;
            if (written >= delay) {
                directGain.advanceGeometric();
                out += l[position];
            }
        } else {
            out = x * directLevel + l[position];
        }
        // Stores the input, not the output, so a sound is repeated once. The slot must be read
        // first: it still holds the sample from delay frames ago.
        l[position] = x * echoGain;
        block[i] = out;
        if (written < delay) ++written;
        if (++position == delay) position = 0;
    }
}

} // namespace kelm
