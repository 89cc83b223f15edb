// Four-times oversampling of interleaved frames: interpolation from the base rate
// to four times that rate and decimation back, through one 31-tap linear-phase
// low-pass shared by both directions (weighted least squares, Kaiser window
// beta 2). Each channel keeps its own filter history across calls, so a signal
// may be cut into blocks of any length. Interpolating and then decimating
// returns a signal delayed by exactly 8 base-rate frames.
//
// Contract: setup() designs the filter and sizes the state (control side, it
// allocates). process() and clear() allocate nothing and may run on the audio
// thread.
#pragma once

#include <cstdint>

#include "dsp/simd_vector.h"

namespace kelm {

class OversamplerX4 {
public:
    static constexpr uint32_t kTaps = 31;
    // Per channel: eight interpolator inputs (already multiplied by 4), then the
    // decimator's last 28 oversampled inputs (room for 32).
    static constexpr uint32_t kStatePerChannel = 40;

    // Designs the filter and clears the state; nothing when `channels` is the
    // stored count.
    void setup(uint32_t channels);
    void clear();

    // down false: `frames` base-rate frames of `in` become 4 x `frames` frames of
    // `out`. down true: 4 x `frames` oversampled frames of `in` become `frames`
    // frames of `out`. Both interleaved with channelCount() channels; `in` and
    // `out` must not overlap.
    void process(const float* in, float* out, uint32_t frames, bool down);

    uint32_t channelCount() const { return channels_; }
    // h[0..30], then h[31] = 0.
    const float* taps() const { return taps_; }

private:
    alignas(16) float taps_[32] = {};
    SimdVector state_;
    uint32_t channels_ = 0;
};

} // namespace kelm
