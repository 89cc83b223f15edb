// Decoded sample material of the engine's sample sets: a sample rate, the
// samples of all channels interleaved frame by frame, and the channel count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/simd_vector.h"

namespace kelm {

class Resampler;

struct InterleavedSampleData {
    float sampleRate = 0.0f;
    SimdVector samples; // frame f of channel c at f * channelCount + c
    uint32_t channelCount = 0;

    size_t frameCount() const { return channelCount ? samples.size / channelCount : 0; }

    // Converts the samples to another rate (with the given resampler, or a
    // temporary one). Material that cannot be converted (no channels, a rate that
    // is not a positive number) or whose converted peak reaches 100 is refused
    // with a warning and left as it was; the result tells whether the data is now
    // at the new rate.
    bool resample(float newRate, Resampler* resampler = nullptr);
};

} // namespace kelm
