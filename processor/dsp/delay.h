// Stereo delay of the effects chain: two delay lines with free or tempo-synced
// times, feedback through a damping filter and a soft saturation, optional
// ping-pong routing, linked channel settings, right-channel phase inversion and a
// dry/wet mix. A change of delay time glides by varying the read speed.
//
// The two rings are allocated at construction and never resized; reset() (set-up
// thread, or the audio thread when the chain re-initialises the effect) only
// clears them. process runs on the audio thread without allocating; blocks longer
// than kMaxBlock samples are processed in pieces of kMaxBlock, and a block without
// a positive sample rate and tempo passes through unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/effect_block.h"

namespace Norvak::dsp {

class DelayModule {
public:
    enum Slot { Time1,
        Time1Sync,
        Feedback1,
        Time2,
        Time2Sync,
        Feedback2,
        Damping,
        MidiSync,
        PingPong,
        Link,
        PhaseInv,
        DryWet,
        kSlots };
    static constexpr std::int32_t kRingSize = 96000;
    static constexpr std::int32_t kMaxBlock = 4096;

    DelayModule();

    void reset();
    std::int32_t process(const float* inL, const float* inR, float* outL, float* outR, const EffectBlockInfo& info);

    EffectParams<kSlots> params;

    static float timeTable(float x); // free time in units of 2 samples
    static float syncDivision(float x); // repeats per beat
    float currentDelay(int line) const { return lines_[line].delay; }

private:
    struct Line {
        std::vector<float> ring;
        std::int32_t write = 0;
        std::int32_t read = 0;
        float frac = 0.0f;
        float delay = 0.0f;
        float low = 0.0f, band = 0.0f;
    };

    void updateParameters();
    void processBlock(const float* inL, const float* inR, float* outL, float* outR, std::int32_t n, float sampleRate, float tempo);

    Line lines_[2];
    float freeTime_[2] = {}, division_[2] = {1.0f, 1.0f}, feedback_[2] = {};
    float gain_[2] = {}; // feedback gains in use
    float tempo1_ = 120.0f, tempo2_ = 120.0f;
    float prevRightFeed_ = 0.0f;
    float antiDenormal_ = 1e-25f;
    bool initialised_ = false;
};

} // namespace Norvak::dsp
