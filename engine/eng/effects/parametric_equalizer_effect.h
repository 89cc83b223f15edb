// Three-band equaliser (effect type 10): three sections of the engine's
// equaliser in series on every channel, each with its own shape, frequency, gain
// and Q. Changing a band's frequency, gain or Q keeps the filter states and
// glides the section; changing a band's shape starts from fresh states.
//
// Slot values, band b = 0..2: 4b+1 frequency (Hz), 4b+2 gain (dB), 4b+3 Q, 4b+4
// shape (rounded to a whole number). The values come from stored sounds, so they
// are made safe here: a value that is missing or not finite takes the band's
// default (1000 Hz, 0 dB, Q 0.7071, pass), a shape outside 0..8 becomes a pass,
// Q is held to 0.01..100 and the frequency to 0..0.475 x rate.
#pragma once

#include <cstdint>

#include "dsp/parametric_equalizer.h"
#include "eng/effects/audio_effect.h"

namespace kelm {

class ParametricEqualizerEffect : public AudioEffect {
public:
    static constexpr int32_t kBandCount = 3;

    struct Data : AudioEffect::Data {
        ParametricEqualizer eq;
    };

    explicit ParametricEqualizerEffect(RtUpdateContext* context) : AudioEffect(context) {}

    // The section list the slot values ask for at a rate.
    static ParametricEqualizer::BandList bandsFor(const EffectSlotParams& slot, float sampleRate);

protected:
    AudioEffect::Data* newData() const override { return new Data; }
    bool prepareData(AudioEffect::Data& data, const Param& param, const EffectSlotParams& slot,
        const EffectUpdateContext& perChannel) override;
    void adoptData() override;
    void process(SamplesChunk& block, const EffectRenderContext& context) override;
    void reset() override;

private:
    Data* current_ = nullptr;
};

} // namespace kelm
