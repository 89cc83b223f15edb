// The block context the effects chain hands to each of its effect blocks.
#pragma once

#include <cstdint>

namespace Norvak::dsp {

struct EffectBlockInfo {
    float tempo = 120.0f; // beats per minute
    float sampleRate = 44100.0f;
    std::int32_t numSamples = 0;
    std::int32_t offline = 0; // non-zero while the host renders offline
};

} // namespace Norvak::dsp
