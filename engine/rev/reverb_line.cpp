/*
 * Designs and runs one mono reverb line. checkReverbLineSpec vets a description, and build turns
 * its seconds into sample delays, clamps the feedbacks and sizes the delay buffers. For each block
 * the owner fills input and calls processCombs, which mixes the comb outputs into sum, then
 * processAllPasses, which carries sum through the all-pass chain and the pre-delay into output.
 * The order matters because the second call reads the block the first has just written. Delays
 * shorter than a block take a sample-by-sample path.
 */
#include "rev/reverb_line.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bas/error.h"
#include "bas/string_utils.h"

namespace kelm {

namespace {

// Longest FIR the line designs (taps at the line's rate).
constexpr uint32_t kMaxFirTaps = 4096;

bool allFinite(const std::vector<float>& v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// Rounds up for positive x and cuts towards zero otherwise: 4.41 gives 5, 4 stays 4, -2.3 gives
// -2.
double ceilPositive(double x)
{
    const double t = std::trunc(x);
    return x > 0.0 && t != x ? t + 1.0 : t;
}

// Scales the tap count from 44100 Hz to the line's rate: 100 taps at 48000 Hz give floor(108.84 +
// 0.5) = 109. Under 2 taps means no filter. The cap of one above the limit keeps the conversion to
// uint32_t in range, while checkReverbLineSpec can still see that the limit was passed.
uint32_t firTapsFor(const ReverbLineSpec& spec)
{
    if (spec.firLength == 0 || !(spec.firCutoff > 0.0f)) return 0;
    const double n = std::floor(double(spec.firLength) * spec.sampleRate / 44100.0 + 0.5);
    return n < 2.0 ? 0 : uint32_t(std::min(n, double(kMaxFirTaps) + 1.0));
}

// y[n] += g * y[n - d] for a delay shorter than the block, sample by sample so
// that every term of the recursion is already final when it is read; `previous`
// is the block before y.
void addRecursion(float* y, const float* previous, uint32_t d, uint32_t blockSize, float g)
{
    // With d = 3 and a block of 8, samples 0 to 2 need previous[5] to previous[7]; from sample 3
    // on the source lies in y itself. A d above blockSize would make this loop run past the block.
    for (uint32_t n = 0; n < d; ++n) y[n] += g * previous[blockSize + n - d];
    for (uint32_t n = d; n < blockSize; ++n) y[n] += g * y[n - d];
}

// The same with a per-sample factor: y[n] += t[n] * y[n - d].
void addControlledRecursion(float* y, const float* previous, const float* t, uint32_t d, uint32_t blockSize)
{
    for (uint32_t n = 0; n < d; ++n) y[n] += t[n] * previous[blockSize + n - d];
    for (uint32_t n = d; n < blockSize; ++n) y[n] += t[n] * y[n - d];
}

// A recursion gain of magnitude 1 or more would grow without bound.
float clampedFeedback(float g, size_t& clamped)
{
    if (std::fabs(g) < 1.0f) return g;
    ++clamped;
    return std::copysign(ReverbLineSpec::kMaxFeedback, g);
}

// Adding slots - 1 steps back one slot modulo slots without going below zero when writeSlot is 0.
const float* previousBlock(DelayBuffer& b) { return b.slot(b.writeSlot + b.slots - 1); }

} // namespace

void addDenormalGuard(float* p, uint32_t n)
{
    for (uint32_t k = 0; k < n; ++k) p[k] += (k / 4) % 2 == 0 ? -1e-21f : 1e-21f;
}

uint32_t reverbSamples(double seconds, float rate, uint32_t floor)
{
    // Large products saturate at the uint32_t maximum instead of overflowing the conversion.
    const double n = ceilPositive(seconds * double(rate));
    return n < double(floor) ? floor : uint32_t(std::min(n, 4294967295.0));
}

void ReverbLineSpec::designCombGains(float t60, float b)
{
    combFeedbacks.resize(combDelays.size());
    combOutputGains.resize(combDelays.size());
    if (combDelays.empty()) return;
    const double d0 = combDelays[0];
    // A comb repeats after di seconds, so t60 / di passes must add up to -60 dB: di = 0.03 and t60
    // = 3 give 10^-0.03, about 0.933. Longer combs are weighted down: with d0 = 0.01, a comb of
    // 0.04 s gets half of b.
    for (size_t i = 0; i < combDelays.size(); ++i) {
        const double di = combDelays[i];
        combFeedbacks[i] = float(std::exp(-3.0 * di * std::log(10.0) / t60));
        const double sign = i % 2 == 0 ? -1.0 : 1.0;
        combOutputGains[i] = float(sign * std::sqrt(d0 / di) * b);
    }
}

bool sameReverbLineSpecs(const std::vector<ReverbLineSpec>& a, const std::vector<ReverbLineSpec>& b) { return a == b; }

std::string checkReverbLineSpec(const ReverbLineSpec& s)
{
    if (!(s.sampleRate > 0.0f) || !std::isfinite(s.sampleRate)) return strFormat("sample rate %g", double(s.sampleRate));
    if (s.blockSize < 1 || s.blockSize > DelayBuffer::kMaxBlockSize) return strFormat("block size %u", s.blockSize);
    if (s.combFeedbacks.size() != s.combDelays.size() || s.combOutputGains.size() != s.combDelays.size())
        return strFormat("comb lists of %zu delays, %zu feedbacks and %zu gains", s.combDelays.size(),
            s.combFeedbacks.size(), s.combOutputGains.size());
    if (s.allPassGains.size() != s.allPassDelays.size())
        return strFormat("all-pass lists of %zu delays and %zu gains", s.allPassDelays.size(), s.allPassGains.size());
    if (!allFinite(s.combFeedbacks) || !allFinite(s.combDelays) || !allFinite(s.combOutputGains) ||
        !allFinite(s.allPassGains) || !allFinite(s.allPassDelays) || !std::isfinite(s.preDelay) ||
        !std::isfinite(s.firCutoff))
        return "a value that is not a number";
    for (float g : s.combOutputGains)
        if (!(std::fabs(g) < ReverbLineSpec::kMaxOutputGain)) return strFormat("comb output gain %g", double(g));
    const double limit = DelayBuffer::kMaxDelay - DelayBuffer::kMaxBlockSize;
    auto tooLong = [&](float seconds) { return seconds < 0.0f || ceilPositive(seconds * double(s.sampleRate)) > limit; };
    for (float d : s.combDelays)
        if (tooLong(d)) return strFormat("comb delay %g s", double(d));
    for (float d : s.allPassDelays)
        if (tooLong(d)) return strFormat("all-pass delay %g s", double(d));
    if (tooLong(s.preDelay)) return strFormat("pre-delay %g s", double(s.preDelay));
    const uint32_t taps = firTapsFor(s);
    if (taps > kMaxFirTaps) return strFormat("FIR of %u taps at 44100 Hz", s.firLength);
    // processCombs filters four samples at a time, so in a block of 6 the last two would miss the
    // filter.
    if (taps != 0 && s.blockSize % 4 != 0) return strFormat("FIR with a block of %u frames", s.blockSize);
    return {};
}

bool ReverbLine::build(const ReverbLineSpec& spec, size_t* clampedCount)
{
    const std::string fault = checkReverbLineSpec(spec);
    if (!fault.empty()) {
        warning("rvLn", "reverb line refused: %s", fault.c_str());
        return false;
    }
    const float r = spec.sampleRate;
    const uint32_t B = spec.blockSize;

    // FIR: a linear-phase low-pass of n taps (order n - 1) with unit DC gain.
    firLength = firTapsFor(spec);
    firCutoff = 0.0f;
    fir = SimdFir();
    if (firLength != 0) {
        firCutoff = float(std::min(double(spec.firCutoff), r / 2.0 - 1.0) * 2.0 / r);
        fir.setCoefficients(designLowpassFir(int(firLength) - 1, firCutoff));
        // From here on firLength holds the count at 44100 Hz, not the designed taps; processCombs
        // merely tests it against zero.
        firLength = spec.firLength;
    }

    size_t clamped = 0;
    combs.clear();
    combs.resize(spec.combDelays.size());
    maxCombDelay = 0;
    for (size_t i = 0; i < combs.size(); ++i) {
        Comb& c = combs[i];
        c.feedback = clampedFeedback(spec.combFeedbacks[i], clamped);
        c.outputGain = spec.combOutputGains[i];
        // At least one sample, since a recursion without delay would read the sample it is
        // computing.
        c.delay = reverbSamples(spec.combDelays[i], r, 1);
        c.buffer.configure(B, c.delay);
        maxCombDelay = std::max(maxCombDelay, c.delay);
    }
    allPasses.clear();
    allPasses.resize(spec.allPassDelays.size());
    for (size_t j = 0; j < allPasses.size(); ++j) {
        allPasses[j].gain = clampedFeedback(spec.allPassGains[j], clamped);
        allPasses[j].delay = reverbSamples(spec.allPassDelays[j], r, 1);
    }
    if (clampedCount != nullptr)
        *clampedCount += clamped;
    else if (clamped != 0)
        warning("rvLn", "%zu reverb feedback gain(s) of magnitude 1 or more clamped to %g", clamped,
            double(ReverbLineSpec::kMaxFeedback));
    preDelay = reverbSamples(spec.preDelay, r, 0);

    // A stage reads its delayed input from the buffer before it, so that buffer must reach back as
    // far as its reader needs. An all-pass buffer also feeds its own recursion and takes the
    // larger of the two delays. All-pass delays of 100 and 300 with a pre-delay of 50 give 100 for
    // sum and 300 for both all-passes.
    input.configure(B, maxCombDelay);
    sum.configure(B, allPasses.empty() ? preDelay : allPasses[0].delay);
    for (size_t j = 0; j < allPasses.size(); ++j) {
        const uint32_t next = j + 1 < allPasses.size() ? allPasses[j + 1].delay : preDelay;
        allPasses[j].buffer.configure(B, std::max(allPasses[j].delay, next));
    }
    output.configure(B, 0);
    sampleCount = 0;
    built = true;
    return true;
}

void ReverbLine::processCombs(DelayBuffer* gate, DelayBuffer* feedbackControl)
{
    if (!built) return;
    const uint32_t B = uint32_t(input.blockSize);
    sampleCount += B;
    float* total = sum.advance(true);
    if (total == nullptr) return;
    const bool controlled = gate != nullptr && feedbackControl != nullptr;
    alignas(32) float t[DelayBuffer::kMaxBlockSize];
    for (Comb& c : combs) {
        const uint32_t d = c.delay;
        float* y = c.buffer.advance(false);
        if (y == nullptr) continue;
        input.readCopy(d, y);
        if (!controlled) {
            // Once d reaches B, the fed-back samples lie in finished blocks and can be added in
            // one go.
            if (d >= B)
                c.buffer.addScaled(d, c.feedback, y);
            else
                addRecursion(y, previousBlock(c.buffer), d, B, c.feedback);
        } else {
            // A control of 1 gives the full feedback g, 0 none.
            gate->readMultiply(d, y);
            feedbackControl->readCopy(d, t);
            const float g = c.feedback;
            const float e = (2.0f - g) * g;
            // A control of 1 gives e / (2 - g) = g, but the curve bends: for g = 0.8 a control of
            // 0.5 still gives 0.48 / 0.7, about 0.69. The clamp in build keeps 1 - g above zero,
            // so a control of 0 does not divide by zero.
            for (uint32_t n = 0; n < B; ++n) t[n] = e * t[n] / ((1.0f - g) + t[n]);
            if (d >= B) {
                c.buffer.readMultiply(d, t);
                for (uint32_t n = 0; n < B; ++n) y[n] += t[n];
            } else {
                addControlledRecursion(y, previousBlock(c.buffer), t, d, B);
            }
        }
        if (c.outputGain != 0.0f)
            for (uint32_t n = 0; n < B; ++n) total[n] += c.outputGain * y[n];
    }
    if (firLength != 0)
        for (uint32_t n = 0; n + 4 <= B; n += 4) fir.process4(total + n, total + n);
}

void ReverbLine::processAllPasses()
{
    if (!built) return;
    const uint32_t B = uint32_t(input.blockSize);
    DelayBuffer* prev = &sum;
    for (AllPass& a : allPasses) {
        const uint32_t d = a.delay;
        float* y = a.buffer.advance(false);
        const float* x = prev->currentBlock();
        if (y == nullptr || x == nullptr) return;
        // y starts as x[n-d]; the steps below subtract g x[n] and add g y[n-d], which completes
        // the all-pass equation.
        prev->readCopy(d, y);
        for (uint32_t n = 0; n < B; ++n) y[n] -= a.gain * x[n];
        if (d >= B)
            a.buffer.addScaled(d, a.gain, y);
        else
            addRecursion(y, previousBlock(a.buffer), d, B, a.gain);
        prev = &a.buffer;
    }
    // With no all-passes prev is still sum, so the pre-delay reads the comb output directly.
    if (float* out = output.advance(false)) prev->readCopy(preDelay, out);
}

void ReverbLine::reset()
{
    for (Comb& c : combs) c.buffer.reset();
    for (AllPass& a : allPasses) a.buffer.reset();
    input.reset();
    sum.reset();
    output.reset();
    fir.reset();
    sampleCount = 0;
}

} // namespace kelm
