// Sounds of a note that are not string vibration:
//   NoteSampleEvents  the key-release noise: at note-off, segments of a recorded
//                     release sample, each with its own start, level and high
//                     shelf, chosen by the release level;
//   FeltStringNoise   the damper felt rubbing the vibrating string: a rectified,
//                     knee-shaped copy of the string output faded in as the
//                     damper falls, filtered and added to it;
//   RattleVoices      the rattle pedal's buzz on the strings: once per period of
//                     the fundamental a voice may start that plays a rattle table
//                     through a high shelf.
// Each is a value owned by its note: setup() at the note's start, render() once
// per block, in place on mono blocks. Nothing allocates, waits or reports
// outside the engine's checks, which a real-time thread defers.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/filter.h"
#include "dsp/parametric_equalizer.h"

namespace kelm {

class NoteSampleEvents {
public:
    static constexpr uint32_t kMaxEvents = 16;
    static constexpr uint32_t kRegionWords = 11;

    struct Settings {
        const float* source = nullptr; // mono release sample, or none
        uint32_t sourceFrames = 0;
        uint32_t sourceChannels = 0;
        float gain = 0.0f; // the key's release-noise gain, 0..100
        float levelScale = 1.0f;
        float sampleRate = 48000.0f;
        // Records of 11 words: offset, length (frames), then start times (s),
        // gains (dB) and shelf gains (dB) at release levels 0, 0.5 and 1 (float bits).
        const std::vector<uint32_t>* regions = nullptr;
        bool bowed = false;
        // The user's release-noise deviation drawn for this note (dB; 0 = none) and
        // a second draw for the level offset.
        float deviationDb = 0.0f;
        float levelDeviation = 0.0f;
    };

    struct Event {
        uint32_t offset = 0, length = 0, start = 0;
        float gain = 0.0f;
        EqualizerSection section;
        float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
    };

    // An instrument without a release sample has no release events: they are
    // done at once. A sample of more than one channel is refused the same way.
    void setup(const Settings& s);
    // Note-off with the release level x (once; ignored when done).
    void trigger(float x);
    // Another note of the key took over: events not yet sounding stay silent.
    void cancelPending();
    // Adds the events' sound into the block.
    void render(float* block, uint32_t frames);

    bool done = true;
    int64_t clock = -1; // frames since the release; -1 before it
    uint32_t age = 0; // frames rendered before the release
    float gain = 0.0f, levelScale = 1.0f, levelOffset = 0.0f, sampleRate = 48000.0f;
    uint32_t eventCount = 0;
    Event events[kMaxEvents];

private:
    const float* source_ = nullptr;
    uint32_t sourceFrames_ = 0;
    const uint32_t* regions_ = nullptr;
};

class FeltStringNoise {
public:
    struct Settings {
        bool enabled = true; // off for instruments of model types 1 and 5
        float gain = 0.0f; // 0 disables the source
        float knee = 0.5f;
        float shelfGainDb = 0.0f;
        float shelfFrequency = 2000.0f; // Hz
        float bloomCurveValue = 0.01f; // s: the quickest fade of the damper's share
        uint32_t noteNumber = 60;
        float sampleRate = 48000.0f;
    };

    void setup(const Settings& s);
    // Reads the string output block and adds the felt noise into it; `target` is
    // the damper's lift (1 = lifted: no felt on the string).
    void render(float* block, uint32_t frames, float target);

    float gain = 0.0f, knee = 0.5f;
    float shelfGainDb = 0.0f, shelfFrequency = 0.0f, highPassFrequency = 0.0f;
    float level = 1.0f, maxSlope = 1.0f;
    int designCountdown = 0;
    Biquad shelf, highPass;
};

class RattleVoices {
public:
    struct Settings {
        const float* table = nullptr; // mono rattle table
        uint32_t tableFrames = 0;
        float gainDb = 0.0f;
        float stepDb = 0.0f; // per period
        float fundamental = 100.0f; // Hz
        float sampleRate = 48000.0f;
    };
    struct Voice {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
        uint32_t position = 0;
        float gain = 0.0f;
    };

    void setup(const Settings& s);
    // Reads `input` and adds the voices into `output` (the same block may be
    // passed as both); `contact` is the rattle pedal's value.
    void render(const float* input, float* output, uint32_t frames, float contact);
    // The voices' high shelf at 2 kHz with gain `db`; false for a degenerate design.
    static bool designShelf(float db, float sampleRate, Voice& v);

    const float* table = nullptr;
    uint32_t tableFrames = 0;
    float gain = 1.0f, stepDb = 0.0f, sampleRate = 48000.0f, period = 0.0f;
    float phase = 0.0f, periodPeak = 0.0f, maxPeak = 0.0f, accumulatedDb = 0.0f, voiceDecay = 0.0f;
    Voice voices[2];
    uint32_t newest = 0, activeCount = 0;
};

} // namespace kelm
