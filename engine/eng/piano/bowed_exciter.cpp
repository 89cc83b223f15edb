/*
 * Makes a bowed sound by driving a bank of resonators, one per string partial, with shared noise.
 * setup collects the partial frequencies, designs the filters and seeds the noise; render then
 * moves the pressure towards its target, redesigns the filters when the smoothed pitch moves, and
 * sums the resonators. keyHeld and pressureTarget steer render, and prepare clears both along with
 * the pressure.
 */
#include "eng/piano/bowed_exciter.h"

#include <algorithm>
#include <cmath>

#include "bas/error.h"
#include "eng/piano/synth_generator.h"

namespace kelm {

namespace {
constexpr double kBowPi = 3.14159265358979323846;
constexpr float kMaxCents = 100000.0f;
} // namespace

void BowedExciter::prepare()
{
    pressure = pressureTarget = 0.0f;
    keyHeld = false;
}

bool BowedExciter::setPitch(float cents)
{
    // Not-a-number fails this comparison too and is refused. Just the target changes here; render
    // moves the value towards it.
    if (!KELM_CHECK(std::fabs(cents) < kMaxCents)) return false;
    pitchSmoother.target = cents;
    return true;
}

bool BowedExciter::setup(float bowValueIn, float sampleRate, uint32_t blockLength, XorShift128& requestRandom,
    const PartialSet& set, float pitchCents, uint32_t stringPartials)
{
    count = 0;
    bowValue = bowValueIn;
    if (!pitchSmoother.configure(sampleRate, blockLength) || !setPitch(pitchCents)) return false;
    samplePeriod = 1.0f / sampleRate;
    const uint32_t strings = set.stringCount;
    if (!KELM_CHECK(strings != 0)) return false;
    exponentOffset = -0.4f;

    const uint32_t rows = std::min({stringPartials, set.partialCount, kMaxResonators});
    // Frequencies are stored string by string within each partial, and a resonator takes their
    // mean. The first partial that is too high ends the loop, at 48000 Hz one above 21600 Hz at
    // the latest.
    for (uint32_t p = 0; p < rows; ++p) {
        double mean = 0.0;
        for (uint32_t s = 0; s < strings; ++s) mean += set.frequencies[size_t(p) * strings + s];
        mean /= strings;
        if (mean > kMaxFrequency || 2.0 * mean / sampleRate > 0.9) break;
        resonators[count] = Resonator();
        resonators[count].frequency = float(mean);
        ++count;
    }
    // Jumps to the starting pitch so that design does not use a value left from before.
    pitchSmoother.snap();
    if (!design()) return false;

    // A single draw from the request's generator is spread over all state words by a linear
    // congruential step.
    uint32_t w = requestRandom.next();
    for (uint32_t& word : random.s) {
        word = w;
        w = w * 1103515245u + 12345u;
    }
    return true;
}

bool BowedExciter::design()
{
    const float c = pitchSmoother.value;
    const double ratio = c == 0.0f ? 1.0 : std::pow(2.0, double(c) / 1200.0);
    for (uint32_t i = 0; i < count; ++i) {
        Resonator& r = resonators[i];
        const double a = std::min(std::max(double(r.frequency) * 2.0 * samplePeriod * ratio, 1e-4), 0.95);
        const double w0 = kBowPi * a;
        const double alpha = 0.001 * std::sin(w0); // quality 500
        if (!KELM_CHECK(std::fabs(alpha) > 1e-20 && std::fabs(1.0 + alpha) > 1e-20)) {
            // Keeps just the resonators already designed, so render does not run one with unset
            // coefficients.
            count = i;
            return false;
        }
        double g = alpha / (1.0 + alpha);
        if (a > 0.8) g *= 1.0 - (a - 0.8) * 6.6666672; // 0 at 0.95 of Nyquist
        // The gain is squared because render passes the signal through two equal stages.
        r.gain = float(g * g / 30.0);
        r.feedback1 = float(-2.0 * std::cos(w0) / (1.0 + alpha));
        r.feedback2 = float((1.0 - alpha) / (1.0 + alpha));
    }
    return true;
}

void BowedExciter::render(float* block, uint32_t frames)
{
    std::fill(block, block + frames, 0.0f);
    const float target = keyHeld ? pressureTarget : 0.0f;
    const float b2 = bowValue * bowValue;
    // The largest pressure change in this block: its length in milliseconds times a rate per
    // millisecond. The rate is bowValue to the fourth power while the key is held and 0.1 after
    // release, so a pressure of 1 takes 10 ms to fade.
    const float most = float(frames) * samplePeriod * 1000.0f * (keyHeld ? b2 * b2 : 0.1f);
    pressure = pressure < target ? std::min(pressure + most, target) : std::max(pressure - most, target);
    // Returning before step means the pitch does not glide while the bow is silent.
    if ((pressure == 0.0f && target == 0.0f) || count == 0) return;
    if (pitchSmoother.step()) design();

    // Noise level of each resonator: (f / f_first)^h, flat at pressure 0.4.
    const float h = exponentOffset + pressure;
    const float g = 1.0f / resonators[0].frequency;
    float level[kMaxResonators];
    for (uint32_t i = 0; i < count; ++i) level[i] = std::pow(g * resonators[i].frequency, h);

    for (uint32_t n = 0; n < frames; ++n) {
        const float m = float(2.0 * double(random.next()) * (1.0 / 4294967296.0) - 1.0);
        float sum = 0.0f;
        for (uint32_t i = 0; i < count; ++i) {
            Resonator& r = resonators[i];
            const float v = level[i] * m;
            // Two band-pass stages in series, s feeding t, each subtracting its input of two
            // frames ago. The histories may be shifted only after both are computed, since t still
            // needs the old s2.
            const float s = v - r.x2 - r.feedback1 * r.s1 - r.feedback2 * r.s2;
            const float t = s - r.s2 - r.feedback1 * r.t1 - r.feedback2 * r.t2;
            r.x2 = r.x1;
            r.x1 = v;
            r.s2 = r.s1;
            r.s1 = s;
            r.t2 = r.t1;
            r.t1 = t;
            sum += t * r.gain;
        }
        block[n] = sum * pressure;
    }
}

} // namespace kelm
