/*
 * Carries the slope of the last output samples into a block that starts elsewhere and lets the
 * difference ring out. setRate derives the recursion, arm marks a state, and the next
 * processChannel turns the stored samples into a correction that later blocks continue through y0,
 * y1 and remaining. The last two samples are stored after each block, armed or not, so blocks have
 * to pass through even while nothing needs correcting.
 */
#include "dsp/anti_click.h"

#include <cmath>

#include "bas/error.h"
#include "dsp/samples_chunk.h"

namespace kelm {

namespace {
constexpr double kAntiClickPi = 3.14159265358979323846;
} // namespace

void AntiClick::setRate(float sampleRate, uint32_t maxLength)
{
    const double rate = sampleRate;
    double decay = 2500.0; // per second
    length = static_cast<uint32_t>(std::ceil(rate / 375.0));
    // A shorter run decays faster, so the correction has faded equally far at its end. At 48000 Hz
    // the length is 128; a limit of 64 doubles the decay from 2500 to 5000 per second.
    if (maxLength != 0 && maxLength < length) {
        decay = double(length) / double(maxLength) * 2500.0;
        length = maxLength;
    }
    const double r = std::exp(-decay / rate);
    const double w = 2.0 * kAntiClickPi * 200.0 / rate;
    a1 = static_cast<float>(2.0 * r * std::cos(w));
    a2 = static_cast<float>(-r * r);
}

void AntiClick::processChannel(float* p, size_t n, int direction)
{
    if (!KELM_CHECK(n >= 2)) return;
    const bool forward = direction == 1;
    // Sample i of the walk.
    auto at = [&](size_t i) -> float& { return forward ? p[i] : p[n - 1 - i]; };
    if (armed) {
        armed = false;
        remaining = length;
        // The first two outputs land on the line through the previous two samples: prev2 = 1 and
        // prev1 = 2 give 3 and 4, whatever the block held there.
        y0 = (2.0f * prev1 - prev2) - at(0);
        y1 = (3.0f * prev1 - 2.0f * prev2) - at(1);
    }
    if (remaining > 0) {
        float c0 = y0, c1 = y1;
        for (size_t i = 0; i < n; ++i) {
            at(i) += c0;
            const float next = a1 * c1 + a2 * c0;
            c0 = c1;
            c1 = next;
        }
        // Tiny values become zero here so that the recursion does not carry denormals into the
        // next block.
        y0 = std::fabs(c0) <= 1e-10f ? 0.0f : c0;
        y1 = std::fabs(c1) <= 1e-10f ? 0.0f : c1;
        // A started correction covers the whole block; remaining only decides whether the next
        // block takes part.
        remaining -= n < remaining ? static_cast<uint32_t>(n) : remaining;
    }
    // Read after the correction, so a later arming continues from what was really put out.
    prev2 = at(n - 2);
    prev1 = at(n - 1);
}

void AntiClick::resetOne()
{
    prev2 = prev1 = y0 = y1 = 0.0f;
    armed = false;
    remaining = 0;
}

void AntiClicks::setup(size_t count, float sampleRate)
{
    states.resize(count);
    if (count == 0) return;
    states[0].setRate(sampleRate, 0);
    for (AntiClick& s : states) {
        s.a2 = states[0].a2;
        s.a1 = states[0].a1;
        s.length = states[0].length;
    }
}

void AntiClicks::process(SamplesChunk& chunk, bool backward)
{
    if (chunk.frames < 2 || chunk.channels != states.size()) {
        KELM_INTERNAL_ERROR_DETAIL("AntiClick, N=%u, nc=%u, chan.size=%zu", chunk.frames, chunk.channels, states.size());
        return;
    }
    for (uint32_t c = 0; c < chunk.channels; ++c)
        states[c].processChannel(chunk.channel(c), chunk.frames, backward ? -1 : 1);
}

void AntiClicks::arm(int index)
{
    if (index == -1) {
        for (AntiClick& s : states) s.armed = true;
        return;
    }
    if (!KELM_CHECK(index >= 0 && size_t(index) < states.size())) return;
    states[size_t(index)].armed = true;
}

void AntiClicks::disarm()
{
    for (AntiClick& s : states) s.armed = false;
}

void AntiClicks::reset()
{
    for (AntiClick& s : states) s.resetOne();
}

void AntiClicks::copyState(const AntiClicks& other)
{
    for (size_t j = 0; j < states.size(); ++j) {
        AntiClick& s = states[j];
        if (j < other.states.size()) {
            const AntiClick& o = other.states[j];
            // The coefficients, the length and the armed flag of this set stay its own.
            s.prev2 = o.prev2;
            s.prev1 = o.prev1;
            s.y0 = o.y0;
            s.y1 = o.y1;
            s.remaining = o.remaining;
        } else {
            s.resetOne();
            s.armed = true;
        }
    }
}

} // namespace kelm
