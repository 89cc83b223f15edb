// Conversion of interleaved multichannel samples by a rational factor P/Q with a
// Kaiser-windowed least-squares polyphase low-pass. The output is not delayed
// against the input.
#pragma once

#include <cstdint>

#include "dsp/simd_vector.h"

namespace kelm {

// Continued-fraction approximation p/q of x within the tolerance.
void rationalApproximation(double x, int64_t& p, int64_t& q, double tolerance);

class Resampler {
public:
    // ratio = output rate / input rate, approximated within 1e-5. Redesigns only
    // when P, Q or the half-length factor changed. The ratio must be positive and
    // finite.
    void setRatio(double ratio, uint32_t halfLengthFactor);
    // Resamples interleaved frames (frame f, channel c at f * channels + c). The
    // output holds the input frames * P / Q converted frames, then zero frames up
    // to the next multiple of 64. False (after an internal-error report) when the
    // resampler has no design or the channel count is 0.
    bool process(const SimdVector& input, SimdVector& output, uint32_t channels) const;

    uint32_t p() const { return P; }
    uint32_t q() const { return Q; }
    uint32_t length() const { return filterLength; }
    uint32_t tapsPerPhase() const { return taps; }
    const SimdVector& phases() const { return coefficients; }

private:
    SimdVector coefficients; // P phases of `taps` floats, phase after phase
    uint32_t P = 0, Q = 0;
    uint32_t filterLength = 0;
    uint32_t halfLengthFactor = 0;
    uint32_t taps = 0;
};

} // namespace kelm
