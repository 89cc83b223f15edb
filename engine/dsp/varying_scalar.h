// A float that moves towards a target over a planned number of per-sample steps,
// linearly or geometrically, so that gains and coefficients change without clicks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelm {

class SimdVector;

struct VaryingScalar {
    float value = 0.0f;
    float target = 0.0f;
    float step = 0.0f; // increment (linear) or factor (geometric) per step
    uint32_t remaining = 0; // steps left; 0 means constant

    VaryingScalar() = default;
    explicit VaryingScalar(float v) : value(v), target(v) {}

    bool isRamping() const { return remaining != 0; }

    // Linear ramp. `steps` is truncated to a whole count; returns the planned count
    // (0 when the scalar jumped to the target).
    uint32_t setLinear(float newTarget, float steps);
    // Returns the current value, then takes one linear step.
    float next()
    {
        float v = value;
        advance();
        return v;
    }
    void advance()
    {
        if (remaining == 0) return;
        --remaining;
        value += step;
        if (remaining == 0) arriveLinear();
    }
    // Writes the ramp into out[0..n) and consumes min(n, remaining) steps.
    void fillLinear(float* out, size_t n);
    void fillLinear(SimdVector& v);

    // Geometric ramp; never crosses zero (a sign change jumps).
    void setGeometric(float newTarget, float steps);
    float nextGeometric()
    {
        float v = value;
        advanceGeometric();
        return v;
    }
    void advanceGeometric()
    {
        if (remaining == 0) return;
        if (value == 0.0f) value = target <= 0.0f ? -1e-6f : 1e-6f;
        value *= step;
        --remaining;
        if (remaining == 0) arriveGeometric();
    }

private:
    void arriveLinear();
    void arriveGeometric();
};

} // namespace kelm
