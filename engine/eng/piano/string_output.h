// The three processors a note runs on its string output block:
//   PeriodEcho           a copy of the string sound a whole number of periods
//                        late, faded in while the direct sound is lowered;
//   StringNonlinearity   the string-to-sound nonlinearity: a gain that grows
//                        with the string's displacement, or a magnetic-pickup law;
//   OversampledSaturator a soft clipper and a high shelf run at four times the
//                        sample rate.
// Each is a value owned by its note: init() sizes its storage on the control
// side, setup() (audio thread, at the note's start) takes the note's values, and
// render() works in place on a block. setup() and render() allocate nothing,
// take no lock and report problems only through the engine's checks, which a
// real-time thread defers.
#pragma once

#include <cstdint>

#include "bas/env.h"
#include "dsp/filter.h"
#include "dsp/oversampler.h"
#include "dsp/simd_vector.h"
#include "dsp/varying_scalar.h"

namespace kelm {

class PartialSet;

class StringNonlinearity {
public:
    struct Settings {
        bool pickupMode = false; // magnetic pickup law instead of the displacement law
        float pickupDistance = 1.0f;
        float pickupSymmetry = 0.0f;
        float pickupNonlinearityScale = 0.0f;
        float fundamental = 0.0f; // Hz
        float sampleRate = 48000.0f;
    };

    // hammerLevel: the strike's level (L1 of the partial set-up); outputGain: the
    // note's output gain. False (internal error) in pickup mode for a distance or
    // a level ratio that is not positive; the processor then passes its input.
    bool setup(const Settings& s, float hammerLevel, float outputGain);
    void render(float* block, uint32_t frames);

    bool pickupMode = false;
    bool bypass = true;
    // Displacement law.
    float distanceSquared = 1.0f;
    float displacement = 0.0f;
    float displacementScale = 0.0f;
    // Pickup law.
    float pickupScale = 0.0f, pickupOffset = 0.0f;
    double levelRatio = 1.0, derivativeScale = 0.0, previous = 0.0;
    float rampCount = 0.0f, rampLength = 0.0f;
};

class OversampledSaturator {
public:
    struct Settings {
        bool enabled = false;
        float drive = 1.0f;
        float postGain = 1.0f;
        float softness = 0.0f;
        float shelfGainDb = 0.0f;
        float shelfFrequency = 1000.0f; // Hz
        float sampleRate = 48000.0f;
    };

    // Control side, once: the oversampler's one-channel filter.
    void init();
    void setup(const Settings& s);
    void render(float* block, uint32_t frames);

    // The clipping curve: hard at +-1 for softness 0, rounder corners above.
    static float clip(float v, float softness);

    bool enabled = false;
    float drive = 1.0f, postGain = 1.0f, softness = 0.0f;
    Biquad shelf;
    OversamplerX4 oversampler;
};

class PeriodEcho {
public:
    // Longest echo and the highest sample rate the line is sized for.
    static constexpr float kMaxDelaySeconds = 0.1f;
    static constexpr float kMaxSampleRate = 192000.0f;

    struct Settings {
        bool enabled = false;
        float velocity = 0.5f;
        // Ramp time (s), echo time (s, rounded to whole periods), index frequency (Hz), direct
        // level at velocity 0.25 and 0.75 (dB below the direct sound), echo level.
        float tail[6] = {};
        float fundamental = 0.0f; // Hz
        float sampleRate = 48000.0f;
    };

    // Floats of the delay line for the longest echo at the highest rate.
    static size_t lineFloats();
    // Control side, once: the delay line, in `storage` (lineFloats() floats,
    // 16-byte aligned, kept by the owner while the echo lives) or, when null, in
    // storage of its own.
    void init(float* storage = nullptr);
    // stringPartials: the rows of string partials (N) among the set's rows.
    void setup(const Settings& s, const PartialSet& set, uint32_t stringPartials);
    void render(float* block, uint32_t frames);

    uint32_t delay = 0; // frames; 0 = off
    uint32_t position = 0;
    uint32_t written = 0;
    float echoGain = 0.0f;
    float directLevel = 1.0f;
    VaryingScalar directGain;
    SimdVector line; // a view over the owner's storage or storage_

private:
    LockedBuffer storage_;
};

} // namespace kelm
