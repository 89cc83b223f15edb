// Amplifier (effect type 8): a small combo amplifier. The signal passes the
// passive tone stack, a drive gain, a saturating stage run at four times the
// rate, and a loudspeaker cabinet, and is mixed with the untouched input. The
// cabinet is a minimum-phase FIR designed from a fixed magnitude curve and run
// on the engine's shared convolver under a route key of the slot's own, so the
// amplifiers of different slots never share a convolution.
//
// Slot values: 1 mix (0..1), 3 drive (-30..30 dB), 4, 5, 6 bass, middle and
// treble (-1..1). The cabinet is designed on the control side only for the first
// settings and after a change of rate or channel count; tone, drive and mix
// changes keep the filter history and the running convolution. Without a
// convolver in the update context (or with a block shorter than the internal
// block) the cabinet plays silence, as a convolver route without routes would.
#pragma once

#include <cstdint>
#include <vector>

#include "dsp/impulse_set.h"
#include "dsp/varying_scalar.h"
#include "eng/effects/audio_effect.h"
#include "eng/effects/tone_stack.h"
#include "eng/soundboard/mt_convolver.h"

namespace kelm {

class ComboAmpEffect : public AudioEffect {
public:
    static constexpr int32_t kType = kEffectAmplifier;

    struct Data : AudioEffect::Data {
        float mix = 0.0f;
        float driveDb = 0.0f;
        float bass = 0.0f, middle = 0.0f, treble = 0.0f; // knob positions 0..1
        ToneStack toneStack;
        SamplesChunk dry, work, up; // scratch of the audio thread
    };

    explicit ComboAmpEffect(RtUpdateContext* context);

    // The convolver route of the amplifier in effect slot `slot`.
    static MTConvolver::Key routeKey(int32_t slot);
    // The cabinet FIR at `rate`: 2N + 1 taps with N = round(rate x 0.0039002267),
    // least-squares fit of the cabinet curve, made minimum phase unless asked not to.
    static std::vector<float> designCabinet(float rate, bool minimumPhase = true);
    // The saturator in place over n samples (a multiple of 4):
    // a = clamp(x, -40, 40), y = (1 - e^(-a (2 + e^(-0.75 sqrt|a|)))) / (1 + e^(-2a)).
    static void saturate(float* samples, size_t n);

    const ImpulseSet& cabinetRoutes() const { return cabinetRoutes_; }

protected:
    AudioEffect::Data* newData() const override { return new Data; }
    bool prepareData(AudioEffect::Data& data, const Param& param, const EffectSlotParams& slot,
        const EffectUpdateContext& perChannel) override;
    void adoptData() override;
    void process(SamplesChunk& block, const EffectRenderContext& context) override;
    void reset() override;

private:
    float cabinetRate_ = 0.0f;
    int32_t cabinetChannels_ = -1;
    ImpulseSet cabinetRoutes_;
    Data* current_ = nullptr;
    VaryingScalar driveRamp_, preGain_, outputGain_, dryGain_, wetGain_;
    MTConvolver* convolver_ = nullptr;
    OversamplerX4_Rt ampOversampler_;
};

} // namespace kelm
