// Fuzz (effect type 6): drive gain, an asymmetric square-law clipper run at four
// times the rate, a level gain, a fixed five-section tone equaliser and a
// dry/wet mix. The clipper's output stays within [-0.0605, 0.057] and is 0 (to
// rounding) for input 0, so silence stays silent. A new setting ramps the four
// gains linearly over 100 ms; the first setting applies at once.
//
// Slot values: 1 mix, 2 level (dB), 3 distortion (0..11: -10 dB of drive at 0,
// 0 dB at 5, +18 dB at 10). Meters: 0 and 1 the smallest and largest output
// sample of the block (starting from 0).
#pragma once

#include <cstdint>

#include "dsp/parametric_equalizer.h"
#include "dsp/samples_chunk.h"
#include "dsp/varying_scalar.h"
#include "eng/effects/audio_effect.h"

namespace kelm {

class FuzzEffect : public AudioEffect {
public:
    static constexpr float kClipLow = -0.0605f, kClipHigh = 0.057f;

    struct Data : AudioEffect::Data {
        float mix = 0.0f;
        float driveGain = 0.0f;
        float levelGain = 0.0f;
        ParametricEqualizer tone;
        SamplesChunk dry, over; // audio-side scratch: the input, the 4x signal
    };

    explicit FuzzEffect(RtUpdateContext* context);

    static float clip(float x)
    {
        float s = x + 0.123f;
        s = s >= 0.0f ? s : 0.0f;
        const float y = 3.9989421f * s * s - 0.0605f;
        return y < kClipHigh ? y : kClipHigh;
    }
    // Drive and level in dB for a distortion setting and a level knob.
    static float driveDb(float distortion);
    static float levelDb(float distortion, float level);
    // The fixed tone sections.
    static ParametricEqualizer::BandList toneBands();

protected:
    AudioEffect::Data* newData() const override { return new Data; }
    bool prepareData(AudioEffect::Data& data, const Param& param, const EffectSlotParams& slot,
        const EffectUpdateContext& perChannel) override;
    void adoptData() override;
    void process(SamplesChunk& block, const EffectRenderContext& context) override;
    void reset() override;

private:
    Data* current_ = nullptr;
    VaryingScalar dryGain_, wetGain_, driveRamp_, levelRamp_;
    OversamplerX4_Rt fuzzOversampler_;
};

} // namespace kelm
