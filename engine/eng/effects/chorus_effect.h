// Chorus (effect type 3) and flanger (type 4). The chorus runs four modulated
// delay voices whose sweep wobbles by a slowly varying random amount; the
// flanger one short modulated delay with feedback. Each voice owns a delay line
// (one channel per render channel) and per channel a sweep and a wobble
// oscillator. Voices live in an updatable list, so the control side can add or
// replace them while the audio thread runs; a voice keeps its line and
// oscillators across settings changes. A 50 Hz high-pass follows.
//
// Chorus slot values: 1 mix, 2 rate (Hz), 3 depth (v^2 x 20 ms), 4 stereo.
// Flanger slot values: 1 mix (equal power), 2 rate (Hz), 3 depth (fraction of
// the delay), 4 stereo, 5 delay (ms), 6 feedback (at most 0.99).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/filter.h"
#include "dsp/varying_scalar.h"
#include "eng/effects/audio_effect.h"
#include "eng/runtime/rt_updatable_array.h"

namespace kelm {

// A recursive sine oscillator: between exact evaluations (every 10001 steps and
// while its rate or phase glides) it rotates by a fixed complex step. Its value
// moves from `low` at angle 0 to `high` at angle pi; with a non-zero seed each
// zero crossing draws a new random extreme.
struct ChorusOscillator {
    static constexpr int32_t kExactEvery = 10000;

    double angle = 0.0, increment = 0.0, invSampleRate = 0.0;
    double cosStep = 1.0, sinStep = 0.0;
    VaryingScalar offsetRamp; // radians
    double cos = 1.0, sin = 0.0, prevSin = 0.0;
    float low = -1.0f, high = 1.0f;
    bool fresh = true;
    int32_t crossings = 0;
    int32_t sinceExact = kExactEvery;
    VaryingScalar rateRamp; // Hz
    bool gliding = false;
    int32_t seed = 0;
    std::array<uint32_t, 4> random = {};

    void configure(float sampleRate, float rate, float offset, int32_t newSeed);
    void step();
    float value() const { return float((1.0 - cos) / 2.0) * (high - low) + low; }

private:
    void evaluate();
    uint32_t nextRandom();
};

class ChorusEffect : public AudioEffect {
public:
    static constexpr int kMaxVoices = 8;

    struct Voice {
        Voice(RtUpdateContext* context, uint32_t channels)
            : line(context), wobbleOsc(channels), sweepOsc(channels)
        {
        }
        EffectDelayLine_Rt line;
        std::vector<ChorusOscillator> wobbleOsc, sweepOsc;
        VaryingScalar delayRamp, depthRamp; // frames
    };

    struct Data : AudioEffect::Data {
        float rate = 0.0f, dryGain = 1.0f, feedback = 0.0f, wetGain = 0.0f;
        float voiceCount = 1.0f;
        float stereo = 0.0f;
        bool isFlanger = false;
        float wobble = 0.0f;
        float maxDelay = 0.0f; // frames
        std::vector<float> baseDelays, depths; // frames, one per voice
        std::vector<FirstOrderFilter> postFilters; // one per channel
        SamplesChunk dry; // scratch of process
    };

    explicit ChorusEffect(RtUpdateContext* context);
    const RtUpdatableArray<Voice>& voices() const { return voices_; }

protected:
    AudioEffect::Data* newData() const override { return new Data; }
    bool prepareData(AudioEffect::Data& data, const Param& param, const EffectSlotParams& slot,
        const EffectUpdateContext& perChannel) override;
    void adoptData() override;
    void process(SamplesChunk& block, const EffectRenderContext& context) override;
    void reset() override;

private:
    void configureOscillators(float rate);

    RtUpdatableArray<Voice> voices_;
    VaryingScalar dryRamp_, wetRamp_, feedbackRamp_, wobbleRamp_, normRamp_;
    Data* current_ = nullptr;
};

} // namespace kelm
