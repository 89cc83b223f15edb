// Delay (effect type 7): a feedback delay of up to one second per channel with a
// tone shelf and a +-8 safety clip in the loop, optional polarity inversion of
// the odd channels, a dry/wet crossfade that keeps both paths at full level in
// its middle, and tempo sync. A new delay time never moves a read pointer: two
// read taps crossfade (180 dB per second, from -100 dB) from the old delay to
// the new one, so time changes neither glide in pitch nor click. The delay is
// never shorter than one block.
//
// Slot values: 1 mix, 2 polarity (> 0.5 inverts the odd channels), 4 tone (-1..1:
// positive cuts the lows of the repeats by up to 40 dB, negative darkens them by
// up to 30 dB), 5 time (ms), 6 feedback (at most 0.999). With sync the time is
// one cycle of the slot's sync speed at the block's tempo.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dsp/delay_buffer.h"
#include "dsp/parametric_equalizer.h"
#include "dsp/samples_chunk.h"
#include "dsp/varying_scalar.h"
#include "eng/effects/audio_effect.h"

namespace kelm {

class DelayEffect : public AudioEffect {
public:
    static constexpr float kMaxDelayMs = 1000.0f;
    static constexpr float kLoopLimit = 8.0f;

    struct Data : AudioEffect::Data {
        float tone = 0.0f, mix = 0.0f, feedback = 0.0f, timeMs = 0.0f;
        ParametricEqualizer toneEq;
        float maxDelayMs = kMaxDelayMs;
        bool invertOddChannels = false;
        SamplesChunk tapsOut, wet; // audio-side scratch
    };

    struct Tap {
        uint32_t delay = 0; // frames
        VaryingScalar gain; // geometric
    };

    // The delay memory, one line per channel, rebuilt (silent) only when the
    // channel count, block length or longest delay changes.
    class Delays : public RtUpdatable {
    public:
        struct Data : Payload {
            std::vector<DelayBuffer> lines;
        };
        explicit Delays(RtUpdateContext* context) : RtUpdatable(context) {}
        void configure(int32_t channels, int32_t blockLength, int32_t maxDelay);
        // Audio side: takes a pending Data; the adopted one, or null.
        Data* adoptPending();
        Data* current() const { return static_cast<Data*>(payload(0)); }

    private:
        int32_t channels_ = -1, maxDelay_ = -1, blockLength_ = -1;
    };

    explicit DelayEffect(RtUpdateContext* context);

    // The delay in frames for a time: never shorter than a block nor longer than
    // the maximum.
    static uint32_t delayFrames(float sampleRate, float ms, uint32_t blockLength, float maxDelayMs = kMaxDelayMs);

    uint32_t delaySamples() const { return delaySamples_; }

protected:
    AudioEffect::Data* newData() const override { return new Data; }
    bool prepareData(AudioEffect::Data& data, const Param& param, const EffectSlotParams& slot,
        const EffectUpdateContext& perChannel) override;
    void adoptData() override;
    void process(SamplesChunk& block, const EffectRenderContext& context) override;
    void reset() override;

private:
    void setDelay(float ms);
    void fadeTo(Tap& tap, float target, float rate) const;

    VaryingScalar dryGain_, wetGain_, feedbackGain_;
    Data* current_ = nullptr;
    uint32_t delaySamples_ = 0;
    std::array<Tap, 2> taps_;
    Delays delays_;
    Delays::Data* delaysData_ = nullptr;
    bool firstBlock_ = true;
};

} // namespace kelm
