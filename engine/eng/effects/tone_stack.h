// The amplifier's passive bass/middle/treble network: a third-order analogue
// filter (two potentiometers, a middle resistance, a slope resistor and three
// capacitors) taken to the sampled domain by the bilinear transform and run as a
// direct-form-I filter per channel.
//
// Contract: setup runs on the control side (coefficients computed in double,
// stored as floats); process runs on the audio thread, filters every channel of a
// block in place with that channel's own history and allocates nothing. The
// network has no DC path and never amplifies (|H| <= 1 for every knob setting).
#pragma once

#include <array>
#include <cstdint>

#include "dsp/simd_vector.h"

namespace kelm {

class SamplesChunk;

class ToneStack {
public:
    // Floats of history per channel: y[n-1..n-3], x[n-1..n-3] and one unused zero.
    static constexpr uint32_t kStateStride = 7;

    // Numerator n1..n3 (of s, s^2, s^3) and denominator m1..m3 of the analogue
    // response (the constant of the denominator is 1, the numerator has none).
    struct Analogue {
        std::array<double, 3> n{}, m{};
    };
    // Knob positions in 0..1 (out-of-range values are clamped).
    static Analogue analogue(float bass, float middle, float treble);

    std::array<float, 4> a{}; // a[0] = 1 after setup
    std::array<float, 4> b{};
    SimdVector state;
    float sampleRate = 0.0f;

    // Control side: designs the coefficients and zeroes channels x 7 floats of
    // history. False (nothing changed) for a rate that is not positive and finite
    // or a negative channel count.
    bool setup(int32_t channels, float bass, float middle, float treble, float rate);
    // Audio side: filters the block in place; refused (block untouched) when it
    // has more channels than the last setup.
    bool process(SamplesChunk& block);
    void clear();
};

} // namespace kelm
