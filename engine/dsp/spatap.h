// Multichannel diffuser: each channel is one circular delay line in which a short
// list of taps acts as nested lattice all-pass sections, so the signal leaves the
// line dense, decorrelated between channels and with an unchanged magnitude
// spectrum, delayed by the line's length. Tap positions come from a named quality
// and are jittered per channel.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "dsp/anti_click.h"
#include "dsp/simd_vector.h"

namespace kelm {

class SamplesChunk;

struct SpatapParam {
    SpatapParam() = default;
    // "default", "ultra", "heavy" or "dry"; any other name is refused (internal
    // error) and leaves an empty tap list.
    explicit SpatapParam(std::string_view quality);

    float sampleRate = 44100.0f;
    int32_t channels = 1;
    std::vector<float> channelTimes; // seconds per unit of tap position
    float jitter = 0.0f;
    std::vector<float> taps; // (start, end, gain) in units of the channel time
    int32_t seed = 0;
};

class Spatap {
public:
    struct Tap {
        int32_t start = 0; // A, samples
        int32_t end = 1; // B > A, samples
        float gain = 0.0f;
    };

    struct Channel {
        std::vector<Tap> taps;
        SimdVector buffer; // power-of-two length
        uint32_t writePosition = 0;
        uint32_t readPosition = 0;
    };

    void build(const SpatapParam& param);
    // Channel i reads input channel i mod input.channels; input and output may be
    // the same block. False when refused.
    bool process(const SamplesChunk& input, SamplesChunk& output);
    void takeStateFrom(Spatap& previous);
    // Silences every line (the taps stay as built) and resets the anti-click set.
    void reset();

    std::vector<Channel> channels;
    AntiClicks clicks;
};

} // namespace kelm
