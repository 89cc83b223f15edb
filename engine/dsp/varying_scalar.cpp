/*
 * Plans ramps and handles their ends. The set functions store a target, a step and a count; the
 * stepping functions use these up, and the arrive functions then remove the rounding error. Linear
 * and geometric plans share the same fields, so a plan must be advanced by the stepping functions
 * of its own kind, or an increment would be used as a factor.
 */
#include "dsp/varying_scalar.h"

#include <algorithm>
#include <cmath>

#include "bas/error.h"
#include "dsp/simd_vector.h"

namespace kelm {

namespace {
constexpr double kJumpDistance = 1e-6;
} // namespace

uint32_t VaryingScalar::setLinear(float newTarget, float steps)
{
    // Truncation towards zero; negative or NaN step counts plan nothing.
    const int64_t count = (steps >= 1.0f && steps < 4294967296.0f) ? static_cast<int64_t>(steps) : 0;
    target = newTarget;
    if (count > 0 && std::fabs(double(newTarget) - double(value)) >= kJumpDistance) {
        remaining = static_cast<uint32_t>(count);
        step = (newTarget - value) / static_cast<float>(count);
        return remaining;
    }
    value = newTarget;
    step = 0.0f;
    remaining = 0;
    return 0;
}

// Runs when the count reaches zero. A small rounding error is snapped away, while one of 0.01 or
// more is spread over 64 further steps, so a ramp can last longer than planned.
void VaryingScalar::arriveLinear()
{
    if (std::fabs(value - target) >= 0.01f)
        setLinear(target, 64.0f);
    else
        value = target;
}

void VaryingScalar::fillLinear(float* out, size_t n)
{
    if (remaining == 0) {
        std::fill(out, out + n, value);
        return;
    }
    const size_t m = std::min<size_t>(n, remaining);
    float v = value;
    for (size_t i = 0; i < m; ++i) {
        out[i] = v;
        v += step;
    }
    // The rest of the block holds the summed value; the exact target takes over from the next
    // call. From 0 to 1 in 4 steps, the output is 0, 0.25, 0.5, 0.75, then 1.
    for (size_t i = m; i < n; ++i) out[i] = v;
    remaining -= static_cast<uint32_t>(m);
    value = v;
    if (remaining == 0) {
        value = target;
        step = 0.0f;
    }
}

void VaryingScalar::fillLinear(SimdVector& v) { fillLinear(v.data, v.size); }

void VaryingScalar::setGeometric(float newTarget, float steps)
{
    // Multiplying as doubles keeps the sign of a product that would underflow to zero in float.
    if (!(double(newTarget) * double(value) >= 0.0) && steps != 0.0f) steps = 0.0f;
    // Refused plans keep the scalar as it was.
    if (!KELM_CHECK(std::isfinite(newTarget) && std::isfinite(value))) return;
    if (!KELM_CHECK(newTarget < 1e20f && newTarget > -1e20f)) return;

    target = newTarget;
    const int64_t count = (steps >= 1.0f && steps < 4294967296.0f) ? static_cast<int64_t>(steps) : 0;
    remaining = static_cast<uint32_t>(count);
    if (count == 0 || std::fabs(double(newTarget) - double(value)) < kJumpDistance) {
        value = newTarget;
        step = 1.0f;
        remaining = 0;
        return;
    }
    // Both ends are held at least 1e-6 from zero, because the logarithm needs a nonzero ratio; a
    // ramp to 0 therefore heads for 1e-6 first.
    double start, end;
    if (newTarget > 0.0f || (newTarget == 0.0f && value >= 0.0f)) {
        start = std::max<double>(value, kJumpDistance);
        end = std::max<double>(newTarget, kJumpDistance);
    } else {
        start = std::min<double>(value, -kJumpDistance);
        end = std::min<double>(newTarget, -kJumpDistance);
    }
    // From 1 to 0.25 in 2 steps, f is ln(0.25)/2 and the factor 0.5. If the limit of 20 cuts the
    // plan short, arriveGeometric plans further steps.
    const double f = std::clamp(std::log(end / start) / double(count), -20.0, 20.0);
    step = static_cast<float>(std::exp(f));
}

void VaryingScalar::arriveGeometric()
{
    const double v = value, t = target;
    // For positive values this accepts a difference of about 0.01 percent: 0.99995 snaps to 1,
    // 0.999 gets four more steps.
    if (v >= t * 0.9999 && t >= v * 0.9999)
        value = target;
    else
        setGeometric(target, 4.0f);
}

} // namespace kelm
