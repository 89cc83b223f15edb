// Compressor (effect type 9): a feed-forward RMS compressor with a quadratic
// soft knee, a fixed look-ahead of about 0.36 ms, make-up gain and a mix that
// blends the gain factor with unity. One level, one envelope and one gain serve
// all channels, so the stereo image stays put. The level is the RMS over a short
// window (half the attack time, at most 1.5 ms) of every channel; the envelope
// follows it with separate attack and release times, each the time in which it
// covers 1 - 10^(-1/2) of a level step. The input, dry part included, comes out
// delayed by the look-ahead.
//
// Slot values: 1 mix, 2 ratio, 3 make-up gain (dB), 4 threshold (dB), 5 attack
// (ms), 6 release (ms), 7 knee half-width (dB). A ratio below 1 is taken as 1 and
// a negative knee as 0. Meters: 0 the envelope, 1 the last gain (both linear).
#pragma once

#include <cstdint>

#include "eng/effects/audio_effect.h"

namespace kelm {

class CompressorEffect : public AudioEffect {
public:
    struct Data : AudioEffect::Data {
        float attackCoef = 0.0f, releaseCoef = 0.0f;
        float mix = 0.0f;
        float makeupGain = 0.0f;
        float levelNorm = 0.0f;
        float knee = 0.0f; // dB
        float kneeStartLevel = 0.0f; // linear level at threshold - knee
        float threshold = 0.0f; // dB
        float ratio = 0.0f;
        int32_t lookahead = 0; // frames

        // The static curve: the gain factor for a level (linear RMS).
        float gainFor(float level) const;
    };

    explicit CompressorEffect(RtUpdateContext* context);

    // Look-ahead in frames at a rate.
    static int32_t lookaheadFrames(float sampleRate);

protected:
    AudioEffect::Data* newData() const override { return new Data; }
    bool prepareData(AudioEffect::Data& data, const Param& param, const EffectSlotParams& slot,
        const EffectUpdateContext& perChannel) override;
    void adoptData() override;
    void process(SamplesChunk& block, const EffectRenderContext& context) override;
    void reset() override;

private:
    RunningSum_Rt levelWindow_;
    EffectDelayLine_Rt lookaheadLine_;
    Data* current_ = nullptr;
    float envelope_ = 0.0f;
};

} // namespace kelm
