// Synthesis of room impulse responses from a reverb record's synthesis
// description: per output channel, seeded white noise whose spectrum is shaped
// over time by spectral snapshots (its low band shared by all channels for the
// first seconds), plus early and late reflections (single taps, chirp bursts or
// spectrally shaped taps).
//
// Contract: synthesize runs to completion on the calling thread (never the audio
// thread), keeps no state and touches nothing shared; the same description and
// inputs give the same impulses sample for sample. A description that cannot be
// synthesised yields false and a reason, never ends the process. Every impulse
// is at most kMaxSeconds long.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dsp/simd_vector.h"
#include "eng/storage/reverb_params.h"

namespace kelm {

// The description with what the impulse manager adds to it.
struct ReverbSynthRequest {
    ImpulseSynthParams params;
    uint32_t channels = 0;
    float dimension = 0.0f; // "Room Dimensions"
    float duration = 0.0f; // "Reverb Duration", s
    float toneAmount = 0.0f; // "Reverb Tone"
};

class ReverbImpulseSynth {
public:
    static constexpr double kMaxSeconds = 60.0;

    // `out` receives one impulse per channel at the description's rate; on false
    // it is empty and `fault` says why.
    static bool synthesize(const ReverbSynthRequest& request, std::vector<SimdVector>& out, std::string& fault);
};

} // namespace kelm
