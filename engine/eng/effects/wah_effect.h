// Wah (effect type 2): a swept resonant band-pass plus a low-pass path, mixed
// with the dry signal. The sweep position is the slot's pedal value, pushed up by
// an envelope follower above a threshold (auto-wah) and by a rounded square
// waveform; the voicing (frequencies at pedal 0 and 1, bandwidth, path gains,
// envelope times and range) comes from the instrument. The swept frequency stays
// within [20 Hz, 0.45 x rate] and the filter corners below 0.49 x rate, whatever
// pedal, envelope and waveform add up to.
//
// Slot values: 1 mix, 2 waveform rate (Hz), 3 depth, 4 threshold (dB; 0 switches
// the envelope off). The pedal comes with each block (EffectRenderContext).
#pragma once

#include <array>
#include <vector>

#include "dsp/lfo.h"
#include "dsp/varying_scalar.h"
#include "eng/effects/audio_effect.h"

namespace kelm {

class WahEffect : public AudioEffect {
public:
    struct Data : AudioEffect::Data {
        bool envelopeOn = false;
        float bandwidthFactor = 0.0f, freqLow = 0.0f, freqHigh = 0.0f;
        float threshold = 0.0f, envelopeRange = 0.0f, depth = 0.0f;
        float bandPassGain = 0.0f, lowPassGain = 0.0f;
        float renderRate = 0.0f, invRenderRate = 0.0f;
        float attackTime = 0.0f, releaseTime = 0.0f;
        float mix = 0.0f;
        float lfoStart = 0.0f, lfoRate = 0.0f;
        // Per channel: y1, y2 (low-pass), a1, a2 (all-pass), x1, x2 (input).
        std::vector<std::array<float, 6>> filterStates;
    };

    // Filter coefficients of one block.
    struct Coefficients {
        float a = 0.0f, d = 0.0f; // all-pass
        float g = 0.0f, c1 = 0.0f, c2 = 0.0f; // low-pass
    };
    // The coefficients at centre frequency fc with the low-pass corner above the
    // band at next + band / 2, kept inside the rate.
    static Coefficients design(float fc, float next, float bandwidthFactor, float rate);

    explicit WahEffect(RtUpdateContext* context);
    bool idle() const { return idle_; }
    float frequency() const { return freqRamp_.value; }

protected:
    AudioEffect::Data* newData() const override { return new Data; }
    bool prepareData(AudioEffect::Data& data, const Param& param, const EffectSlotParams& slot,
        const EffectUpdateContext& perChannel) override;
    void adoptData() override;
    void process(SamplesChunk& block, const EffectRenderContext& context) override;
    void reset() override;

private:
    Data* current_ = nullptr;
    bool idle_ = true;
    float lfoPhase_ = 0.0f;
    Lfo lfo_;
    VaryingScalar lfoDepthRamp_, lfoRateRamp_, freqRamp_;
    float attackCoef_ = 0.0f, releaseCoef_ = 0.0f, envelope_ = 0.0f;
    VaryingScalar mixRamp_;
};

} // namespace kelm
