// Phaser (effect type 11): per channel a cascade of 2 to 40 identical
// first-order all-pass sections with feedback from the cascade's output to its
// input, solved exactly per sample (the loop has no delay). The break frequency
// is swept by a rounded triangle waveform and set by the slot's pedal; at full
// mix the output is half dry, half phased.
//
// Slot values: 1 mix, 2 rate (Hz), 3 intensity, 4 spread, 5 stages (2..40),
// 6 feedback (at most 0.99). The pedal comes with each block.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/lfo_shape.h"
#include "dsp/varying_scalar.h"
#include "eng/effects/audio_effect.h"

namespace kelm {

class PhaserEffect : public AudioEffect {
public:
    static constexpr uint32_t kMinStages = 2, kMaxStages = 40;

    struct Data : AudioEffect::Data {
        float mix = 0.0f, feedback = 0.0f, intensity = 0.0f, spread = 0.0f;
        uint32_t stages = kMinStages;
        float rate = 0.0f;
        std::vector<std::vector<float>> states; // per channel, stages + 1
    };

    explicit PhaserEffect(RtUpdateContext* context);

    // One sample through n sections (a + z^-1) / (1 + a z^-1) with feedback g
    // from the last output to the first input; updates the n states.
    static float cascade(float a, float g, float* states, uint32_t n, float x);

protected:
    AudioEffect::Data* newData() const override { return new Data; }
    bool prepareData(AudioEffect::Data& data, const Param& param, const EffectSlotParams& slot,
        const EffectUpdateContext& perChannel) override;
    void adoptData() override;
    void process(SamplesChunk& block, const EffectRenderContext& context) override;
    void reset() override;

private:
    Data* current_ = nullptr;
    LfoShape shape_;
    float phase_ = 0.0f;
    VaryingScalar rateRamp_, pedalRamp_, intensityRamp_, mixRamp_, feedbackRamp_, spreadRamp_;
};

} // namespace kelm
