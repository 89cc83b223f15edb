// Four-times oversampling of interleaved blocks: interpolation from the base rate
// to four times that rate and decimation back, through one 31-tap linear-phase
// low-pass shared by both directions. Each channel keeps its own filter history
// across calls, so a signal may be cut into blocks of any length.
//
// Contract: setup(channels) designs the filter and sizes the state (control side;
// it allocates). process() allocates nothing and may run on the audio thread; a
// block whose channel count differs from the set-up one is refused with an
// internal error and the output is left untouched. Interpolating and then
// decimating a signal returns it delayed by exactly 8 frames at the base rate.
#pragma once

#include <cstdint>

#include "dsp/simd_vector.h"

namespace kelm {

struct InterleavedSampleData;

class OversamplerX4 {
public:
    static constexpr uint32_t kTaps = 31;
    // Per channel: eight interpolator inputs (already multiplied by 4), then the
    // decimator's last 28 oversampled inputs (room for 32).
    static constexpr uint32_t kStatePerChannel = 40;

    // Designs the filter and clears the state; nothing when `channels` is the
    // stored count.
    void setup(uint32_t channels);
    // Zeroes the filter history of every channel.
    void clear();

    // down false: `frames` base-rate frames of `in` become 4 x `frames` frames of
    // `out`. down true: 4 x `frames` oversampled frames of `in` become `frames`
    // frames of `out`. Both interleaved with channelCount() channels; `in` and
    // `out` must not overlap.
    void process(const float* in, float* out, uint32_t frames, bool down);
    // Same on sample blocks; false (internal error) when a block has another
    // channel count or the lengths are not in the ratio 1:4.
    bool process(const InterleavedSampleData& in, InterleavedSampleData& out, bool down);

    uint32_t channelCount() const { return channels_; }
    // h[0..30], then h[31] = 0.
    const float* taps() const { return taps_; }

private:
    alignas(16) float taps_[32] = {};
    SimdVector state_;
    uint32_t channels_ = 0;
};

} // namespace kelm
