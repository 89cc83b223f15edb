// Tremolo (effect type 1): a gain modulation per channel by a shaped, skewable
// low-frequency waveform. Channels may be spread in phase (half a cycle for a
// stereo pair, a quarter for four channels) and, in the microphone and binaural
// output modes, offset by the cabinet's channel values. Depth is the gain
// reduction in dB at the waveform's maximum; new settings reach each channel's
// waveform at the start of its next cycle, so a change never cuts a cycle.
//
// Slot values: 1 rate (Hz), 2 depth (dB), 3 mono switch, 4 shape (0 square,
// 1 sine, 2 triangle), 5 skew (-1..1, share of the cycle spent rising).
#pragma once

#include <array>
#include <vector>

#include "dsp/filter.h"
#include "dsp/varying_scalar.h"
#include "eng/effects/audio_effect.h"

namespace kelm {

struct TremoloWave {
    // squareness, linearity, skew, lowLevel, highLevel, phaseOffset
    using Settings = std::array<float, 6>;
    Settings active = {}, pending = {};
    float flat = 0.0f, k = 0.0f, norm = 0.0f, scale = 0.0f;
    float low = 0.0f, high = 0.0f;
    int32_t cycles = 0;
    float prevPhase = 0.0f;
    bool first = true;

    // The waveform's level at `x` cycles; takes pending settings at the cycle
    // start (high level) and at the cycle middle (low level).
    float value(float x);
    void applyPending();

private:
    float warp(float x) const;
};

struct TremoloChannel {
    TremoloWave::Settings settings = {};
    TremoloWave wave;
    FirstOrderFilter smoother; // 700 Hz one-pole low-pass on the waveform
};

class TremoloEffect : public AudioEffect {
public:
    struct Data : AudioEffect::Data {
        float phase = 0.0f; // cycles, carried from Data to Data
        float invSampleRate = 0.0f;
        float rate = 0.0f;
        std::vector<TremoloChannel> channels;
    };

    using AudioEffect::AudioEffect;
    const Data* current() const { return current_; }

protected:
    AudioEffect::Data* newData() const override { return new Data; }
    bool prepareData(AudioEffect::Data& data, const Param& param, const EffectSlotParams& slot,
        const EffectUpdateContext& perChannel) override;
    void adoptData() override;
    void process(SamplesChunk& block, const EffectRenderContext& context) override;
    void reset() override { meters.fill(-100.0f); }

private:
    Data* current_ = nullptr;
    VaryingScalar rateRamp_;
};

} // namespace kelm
