// The small resonator set that rings when the damper falls on a released key:
// copies of the note's extra modes (or, for pickup instruments, one mode at a
// fixed frequency) with the damper's extra decay, run as a free bank and added
// to the note's noise output.
//
// Contract: init() once on the control side (kernel, block buffer, 64-mode
// table); setup() at the note's start and start()/render() while it sounds run
// on the audio thread and allocate nothing (the bank's arrays come from the
// note's arena). Inconsistent model data is refused through the engine's checks
// and leaves the set disabled; a set too small for the note's extra modes keeps
// four of them, with one warning per process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dsp/samples_chunk.h"
#include "eng/piano/synth_generator.h"

namespace kelm {

class Arena;

// What the damper set reads of the key's model.
struct DamperBankModel {
    bool typeIs1or5 = false;
    bool typeIs3WithPickups = false;
    float frequencyScale = 1.0f; // the shared model's damper ring frequency scale
    float timeFactor = 1.0f; // the shared model's damper ring time factor
    float dampingTime = 1.0f; // s
    float position = 60.0f; // the key's position, semitones
    float damperNoiseLevel = 0.0f;
    float noteGain = 1.0f;
    float hammerTineNoise = 0.0f;
    bool squaredFade = false;
    uint32_t blockLength = 256;
    float sampleRate = 48000.0f;
};

class DamperBank {
public:
    static constexpr uint32_t kModes = 64;

    // Control side, once: the generator's kernel, the partial set and the block
    // buffer. With `memory` (memoryFloats(maxBlock) floats, 16-byte aligned, kept
    // by the owner), the set and the block lie in it; else they are allocated.
    void init(uint32_t maxBlock, float* memory = nullptr);
    static size_t memoryFloats(uint32_t maxBlock);
    // stringRows (N) and extraRows (nA) locate the extra modes in `shared`.
    bool setup(const DamperBankModel& m, bool bowed, const PartialSet& shared, float velocityResponse,
        uint32_t stringRows, uint32_t extraRows);
    // The damper falls after `framesRendered` frames of the note.
    void start(uint32_t framesRendered, Arena& arena);
    // Adds one block of the ring into `noiseOut` (frames = the block length).
    void render(float* noiseOut, uint32_t frames);
    bool finished() const;

    PartialSet set;
    SynthGenerator generator;
    SamplesChunk block;
    float sampleRate = 48000.0f, gain = 0.0f, firstDecay = 0.0f, fadePeriods = 0.0f;
    bool squaredFade = false;
    uint32_t blockLength = 256;
    bool running = false, enabled = false;
};

} // namespace kelm
