/*
 * Each step moves the value one filter step towards the target, except that the first step after
 * configure jumps straight to it.
 */
#include "eng/piano/pitch_smoother.h"

#include <algorithm>
#include <cmath>

#include "bas/error.h"

namespace kelm {

bool PitchSmoother::configure(float sampleRate, uint32_t blockLength)
{
    if (!KELM_CHECK(sampleRate > 1000.0f && blockLength > 0)) return false;
    // Bilinear first-order low-pass, cutoff relative to the block rate's Nyquist.
    const double x = 30.0 / (double(sampleRate) / 2.0) * double(blockLength);
    // The cap keeps the tangent short of its pole at x = 1, which long blocks could reach; 64
    // frames at 48000 Hz give x = 0.08.
    const double k = std::tan(std::min(x, 0.95) * 3.14159265358979323846 / 2.0);
    a1 = float((k - 1.0) / (k + 1.0));
    b0 = b1 = (1.0f + a1) / 2.0f;
    previousInput = previousOutput = 0.0f;
    configured = true;
    resetPending = true;
    return true;
}

void PitchSmoother::snap()
{
    value = previousInput = target;
    // Since b0 + b1 equals 1 + a1, this is the settled output for a constant target, so the next
    // glide starts without a transient.
    previousOutput = (b0 + b1) * target / (a1 + 1.0f);
    resetPending = false;
}

bool PitchSmoother::step()
{
    if (!KELM_CHECK(configured && target != kUnset)) return false;
    if (resetPending) {
        snap();
        return true;
    }
    if (target == value) return false;
    const float y = b1 * target + b0 * previousInput - a1 * previousOutput;
    previousInput = target;
    previousOutput = y;
    value = std::fabs(y - target) < 0.05f ? target : y;
    return true;
}

} // namespace kelm
