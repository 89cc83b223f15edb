// One-pole low-pass run once per block over a pitch offset in cents, so that a
// pitch bend reaches the resonators as a glide at about 30 Hz of the block rate
// instead of a step. Once within 0.05 cent of its target it snaps to it and
// reports no further change until the target moves.
//
// Contract: configure() before the first step; set a target before stepping.
// Both misuses are internal errors and the step then reports no change. All
// operations are plain arithmetic and run on the audio thread.
#pragma once

#include <cstdint>

namespace kelm {

struct PitchSmoother {
    static constexpr float kUnset = -1e6f;

    // Designs the filter for 30 Hz at the block rate (sampleRate / blockLength),
    // clears its state and arms a reset to the target at the next step. False
    // (internal error, nothing changed) for a rate of 1000 Hz or less or an empty
    // block.
    bool configure(float sampleRate, uint32_t blockLength);
    // One block: true when the value changed.
    bool step();
    // Applies a pending reset now: the value jumps to the target.
    void snap();
    // Forgets design and state (a note that is not playing).
    void clear() { *this = PitchSmoother(); }

    float b0 = 0.0f, b1 = 0.0f, a1 = 0.0f;
    float previousInput = 0.0f, previousOutput = 0.0f;
    float value = kUnset;
    float target = kUnset;
    bool configured = false;
    bool resetPending = false;
};

} // namespace kelm
