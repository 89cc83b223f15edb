// The level and brightness difference of a listener's head between two ears,
// for the two output channels of the head rendering mode: the ear turned away
// from the instrument is attenuated (broadband and more above a corner
// frequency), the ear turned towards it lifted by the same amounts. Each
// channel runs a first-order high shelf with a broadband gain; the direction
// comes from the soundboard's centre as seen from the two microphones.
//
// update (control side, inside the context's transaction) builds the
// coefficients; beginBlock (audio side, between fetchUpdate and releaseUpdate)
// adopts them keeping the filter memories; process filters an interleaved
// block in place. Outside the head mode, or when the instrument brings
// recorded head impulses, the block passes unchanged apart from the click
// suppressors that cover a switch between filtered and unfiltered output.
#pragma once

#include <cstdint>

#include "dsp/anti_click.h"
#include "dsp/filter.h"
#include "eng/runtime/rt_updatable.h"

namespace kelm {

struct InterleavedSampleData;

// What the filter reads of a parameter set: positions in metres, x along the
// keyboard, y across.
struct HeadFilterSettings {
    bool headMode = false; // the output mode is the head mode
    uint32_t channels = 2; // output channels
    float sampleRate = 44100.0f;
    float cabinetWidth = 1.5f, cabinetLength = 2.7f; // of the first note record
    float mic0x = 0.0f, mic0y = 0.0f, mic1x = 0.0f, mic1y = 0.0f;
    float headAngle = 0.0f; // degrees
    float levelScale = 0.0f; // dB
    float shelfScale = 0.0f; // dB
    float shelfFrequency = 2000.0f; // Hz
    float angleWarp = 0.0f;

    bool operator==(const HeadFilterSettings&) const = default;
};

class HeadFilter : public RtUpdatable {
public:
    struct Data : RtUpdatable::Payload {
        bool enabled = false;
        double shelfA[4] = {1, 0, 1, 0}; // denominator (1, a1), numerator (b0, b1): channel 0
        double shelfB[4] = {1, 0, 1, 0}; // the same for channel 1
        AntiClicks antiClicks;
    };

    explicit HeadFilter(RtUpdateContext* context = nullptr);

    bool update(const HeadFilterSettings& settings, bool headImpulsesPresent);
    void beginBlock();
    bool process(InterleavedSampleData& block);

    // The direction of the board's centre from the ears: 0 on the perpendicular
    // of the ear axis, +pi/2 towards microphone 1.
    static double direction(const HeadFilterSettings& s);

    bool resetPending = false;
    FirstOrderFilter filterA, filterB;
};

} // namespace kelm
