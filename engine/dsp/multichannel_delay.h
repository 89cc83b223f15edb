// A set of delay lines with a tap list: each output channel reads one line at
// its own delay, with optional per-tap gains, click suppression of delay changes
// and a count of how long the lines keep sounding after their input stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/anti_click.h"
#include "dsp/delay_buffer.h"

namespace kelm {

class SamplesChunk;

class MultichannelDelay {
public:
    // Taps at or beyond this many samples are refused.
    static constexpr uint32_t kMaxTapDelay = 100000;

    struct Tap {
        uint32_t delay = 0; // samples
        uint32_t line = 0; // index into lines
        bool operator==(const Tap&) const = default;
    };

    // Sets the tap list (line and delay in seconds per tap). A delay that is
    // negative or reaches kMaxTapDelay samples refuses the whole request with a
    // report; the delay keeps its previous taps. Returns whether the taps are set.
    bool setDelays(uint32_t blockSize, const std::vector<uint32_t>& tapLines, const std::vector<float>& delaysSeconds,
        float sampleRate);
    // Every tap on line 0.
    bool setDelays(uint32_t blockSize, const std::vector<float>& delaysSeconds, float sampleRate);

    // Input: channel i of the chunk enters line i, times the gain.
    void write(const SamplesChunk& chunk, float gain = 1.0f);
    // The first call in a block writes; later calls add into the newest slots.
    void addInput(const SamplesChunk& chunk, float gain = 1.0f);
    // Output channel i := (or += with accumulate) tap i, times gains[i * stride]
    // when gains are given.
    void process(SamplesChunk& out, bool accumulate, const float* gains = nullptr, size_t gainStride = 1);
    // write() of a silent block into the one line, whose slot is then returned
    // for the caller to add the block's input into (null when the line is not
    // set up: nothing is written then).
    float* writeInPlace();
    // process(out, true) for an `out` that already holds other delays' taps,
    // while no click suppression is running: the taps' samples are added
    // straight in, and the suppressors keep each tap's own last samples as
    // process() would. False, with nothing done, while a suppressor is armed or
    // correcting: then process() into a chunk of the delay's own.
    bool addQuiet(SamplesChunk& out);
    // write, then the chunk becomes the tap outputs (its capacity must hold them).
    void processInPlace(SamplesChunk& chunk);
    void reset();
    // Takes over the running state of the delay this one replaces.
    void adoptFrom(MultichannelDelay& old);

    std::vector<Tap> taps;
    std::vector<DelayBuffer> lines;
    uint32_t maxLineDelay = 0;
    uint32_t ringOut = 0;
    uint32_t blockSize = 0;
    bool inputWritten = false;
    float maxDelayFactor = 1.5f;
    float sampleRate = 0.0f;
    AntiClicks antiClicks;
    bool antiClickEnabled = true;

private:
    // Before a write: a delay that had rung out starts its click suppression
    // from silence.
    void resumeAfterSilence();
    // A read's start (a line not written this block takes silence) and end.
    void startRead();
    void endRead(uint32_t frames);
};

} // namespace kelm
