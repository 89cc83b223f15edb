// Small per-note helpers that decide when a note is silent and shape its level:
// the silence detector, the note fades (time limit, voice stealing, re-strike),
// and the level meter. Plain values owned by their user; none allocates or locks.
#pragma once

#include <cstdint>

namespace kelm {

class SamplesChunk;

// True once the signal stayed at or below the threshold for `hold` frames.
struct SilenceDetector {
    // thresholdDb must be negative; hold is 20 ms, at least 64 frames.
    bool setup(float thresholdDb, float sampleRate);
    bool update(const SamplesChunk& block);
    bool update(const SamplesChunk& a, const SamplesChunk& b);

    uint32_t hold = 64;
    uint32_t count = 0;
    float threshold = 1e-5f;
};

// Multiplies sample k of every channel by gain * step^k and advances gain by
// step^frames; frames must be a multiple of 16. A gain below 1e-10 becomes 0 and a
// step below 1e-5 counts as 0. `blocks` share the starting gain.
bool applyGainRamp(float& gain, float step, SamplesChunk* const* blocks, int count);

// A fade removing up to 90 dB within `time` seconds, less what a natural decay of
// `decayTerm` per second already removes.
struct NoteFade {
    void reset();
    void start() { running = true; }
    void set(float decay, float seconds);
    void applyTo(SamplesChunk& block);
    void applyTo(SamplesChunk& a, SamplesChunk& b);
    bool reachedFloor() const { return computed && floor > gain; }

    float sampleRate = 44100.0f;
    float decayTerm = 0.0f;
    float time = 100.0f;
    float gain = 1.0f;
    float step = 1.0f;
    float floor = 1e-10f;
    bool running = false;
    bool computed = false;

private:
    void compute();
};

// A re-struck note lowers its old string output by a depth-dependent amount within
// 50 ms and stays there.
struct RestrikeFade {
    void prepare(float sampleRate, float strengthDb);
    void start(float depth);
    void applyTo(SamplesChunk& block);

    float gain = 1.0f;
    float step = 0.0f;
    float strength = 0.0f;
    uint32_t count = 0;
    uint32_t length = 0;
    bool running = false;
};

// RMS of a note's two output blocks, measured every 17th call.
struct LevelMeter {
    void reset()
    {
        value = 1.0f;
        countdown = 0;
    }
    void update(const SamplesChunk& a, const SamplesChunk& b);

    float value = 1.0f;
    int countdown = 0;
};

} // namespace kelm
