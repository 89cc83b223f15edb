// The excitation of a bowed note: white noise through narrow band-pass
// resonators tuned to the note's partials, its spectral tilt set by the bow
// pressure. The pressure glides towards the channel's bow pressure while the key
// is held (at 1000 x bowValue^4 per second) and falls at 100 per second after the
// release; at pressure 0 the exciter is silent.
//
// Contract: setup() at the note's start, then render() once per bank block; both
// run on the audio thread or a precompute worker and allocate nothing (the
// resonators are a fixed array of the note). setPressure() and the key-held flag
// are written between blocks by the thread that owns the note.
#pragma once

#include <cstdint>

#include "bas/xorshift.h"
#include "eng/piano/pitch_smoother.h"

namespace kelm {

class PartialSet;

class BowedExciter {
public:
    static constexpr uint32_t kMaxResonators = 60;
    static constexpr float kMaxFrequency = 16000.0f;

    struct Resonator {
        float frequency = 0.0f;
        float gain = 0.0f;
        float feedback1 = 0.0f, feedback2 = 0.0f;
        float x1 = 0.0f, x2 = 0.0f; // first section's inputs
        float s1 = 0.0f, s2 = 0.0f; // first section's outputs
        float t1 = 0.0f, t2 = 0.0f; // second section's outputs
    };

    // The state of a note that is not bowed yet: no pressure, key not held.
    void prepare();
    // A bowed note's start: the resonators at the mean frequencies of the first
    // rows of `set` (at most `stringPartials` and 60 rows, below 16 kHz and 0.45 of
    // the rate), tuned for `pitchCents`; the noise seeded from `requestRandom`.
    // False (internal error) for a set without strings, a bad pitch or rate.
    bool setup(float bowValue, float sampleRate, uint32_t blockLength, XorShift128& requestRandom,
        const PartialSet& set, float pitchCents, uint32_t stringPartials);
    // Pitch offset in cents; a magnitude of 100000 or more is refused.
    bool setPitch(float cents);
    void setPressure(float value) { pressureTarget = value; }
    // Overwrites the block with one block of excitation.
    void render(float* block, uint32_t frames);

    uint32_t resonatorCount() const { return count; }
    const Resonator& resonator(uint32_t i) const { return resonators[i]; }

    XorShift128 random;
    float pressureTarget = 0.0f;
    float pressure = 0.0f;
    float bowValue = 0.0f;
    bool keyHeld = false;
    PitchSmoother pitchSmoother;
    float samplePeriod = 0.0f;
    float exponentOffset = -0.4f;

private:
    bool design();

    Resonator resonators[kMaxResonators];
    uint32_t count = 0;
};

} // namespace kelm
