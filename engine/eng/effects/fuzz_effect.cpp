/*
 * Distorts a block in place with a clipper run at four times the rate, then blends in the
 * untouched input. prepareData turns the knobs into linear gains and sizes the scratch blocks and
 * the oversampler; adoptData aims the ramps, carries the tone filter's state over and adopts the
 * oversampler's storage. process saves the input, applies drive, goes up, clips, comes back down,
 * then applies level, tone and mix, and meters the result.
 */
#include "eng/effects/fuzz_effect.h"

#include <algorithm>
#include <cmath>

#include "bas/math_utils.h"

namespace kelm {

FuzzEffect::FuzzEffect(RtUpdateContext* context)
    : AudioEffect(context), fuzzOversampler_(context)
{
}

// Three straight pieces that meet at 5 and 10 and grow steeper, 2, 3.6 and 7 dB per step. Setting
// 11 gives 7 + 28 - 10 = 25 dB.
float FuzzEffect::driveDb(float a)
{
    float db;
    if (a < 5.0f)
        db = 2.0f * a;
    else if (a < 10.0f)
        db = (a - 5.0f) * 3.6f + 10.0f;
    else
        db = (a - 10.0f) * 7.0f + 28.0f;
    return db - 10.0f;
}

// Adds less level as distortion rises: 10 dB at 0, falling to 6 dB at 4.8 and staying there for
// higher settings.
float FuzzEffect::levelDb(float a, float level) { return level + std::max((a - 12.0f) * -0.8333333f, 6.0f); }

ParametricEqualizer::BandList FuzzEffect::toneBands()
{
    ParametricEqualizer::BandList list;
    list.masterGain = 1.0f;
    list.bands = {{int32_t(SectionType::HighPass), 100.0f, 0.0f, 0.63f}, {int32_t(SectionType::Peak), 212.0f, 2.0f, 1.72f},
        {int32_t(SectionType::Peak), 1200.0f, -1.2f, 5.0f}, {int32_t(SectionType::Peak), 2100.0f, -1.2f, 2.3f},
        {int32_t(SectionType::LowPass), 12000.0f, 4.1f, 0.358f}};
    return list;
}

bool FuzzEffect::prepareData(AudioEffect::Data& base, const Param&, const EffectSlotParams& slot,
    const EffectUpdateContext&)
{
    auto& data = static_cast<Data&>(base);
    const uint32_t ch = uint32_t(data.channelCount), frames = uint32_t(data.blockLength);
    const float a = slotValue(slot, 3);
    data.mix = slotValue(slot, 1);
    data.driveGain = gainOfDecibels(driveDb(a));
    data.levelGain = gainOfDecibels(levelDb(a, slotValue(slot, 2)));
    const ParametricEqualizer::BandList list = toneBands();
    data.tone.setup({&list, 1}, data.sampleRate, ch);
    data.dry = SamplesChunk(ch, frames);
    data.over = SamplesChunk(ch, 4 * frames);
    fuzzOversampler_.update(int32_t(ch), 4, frames);
    return true;
}

void FuzzEffect::adoptData()
{
    const auto [next, prev] = adoptingData<Data>();
    // 100 ms in whole frames; zero for the first Data, so its gains apply at once.
    const float n = prev ? std::trunc(next->sampleRate * 0.1f) : 0.0f;
    driveRamp_.setLinear(next->driveGain, n);
    dryGain_.setLinear(1.0f - next->mix, n);
    wetGain_.setLinear(next->mix, n);
    levelRamp_.setLinear(next->levelGain, n);
    if (prev) next->tone.takeStateFrom(const_cast<Data*>(prev)->tone, false);
    fuzzOversampler_.adoptPending();
    current_ = next;
}

void FuzzEffect::process(SamplesChunk& block, const EffectRenderContext&)
{
    Data* d = current_;
    if (!d || block.channels != uint32_t(d->channelCount) || block.frames > uint32_t(d->blockLength)) return;
    const uint32_t nc = block.channels, frames = block.frames;
    SamplesChunk& dry = d->dry;
    SamplesChunk& over = d->over;
    dry.frames = frames;
    // The block is overwritten from here on, so the dry path needs its own copy taken before the
    // drive.
    for (uint32_t c = 0; c < nc; ++c) std::copy_n(block.channel(c), frames, dry.channel(c));

    block.scaleRamped(driveRamp_);
    over.frames = 4 * frames;
    if (!fuzzOversampler_.run(block, over, false)) return;
    for (uint32_t c = 0; c < nc; ++c) {
        float* p = over.channel(c);
        // Clipping at the high rate leaves room for the harmonics it creates, so fewer fold back
        // into the audible range. An input of 0.1 gives about 0.138 and is held at 0.057; anything
        // at or below -0.123 gives -0.0605.
        for (uint32_t i = 0; i < over.frames; ++i) p[i] = clip(p[i]);
    }
    fuzzOversampler_.run(over, block, true);
    block.scaleRamped(levelRamp_);
    d->tone.process(block);
    for (uint32_t i = 0; i < frames; ++i) {
        // The two gains advance once per frame, outside the channel loop, so all channels share
        // one mix.
        const float wet = wetGain_.next(), direct = dryGain_.next();
        for (uint32_t c = 0; c < nc; ++c) block.channel(c)[i] = block.channel(c)[i] * wet + dry.channel(c)[i] * direct;
    }

    float low = 0.0f, high = 0.0f;
    for (uint32_t c = 0; c < nc; ++c) {
        const float* p = block.channel(c);
        for (uint32_t i = 0; i < frames; ++i) {
            low = std::min(low, p[i]);
            high = std::max(high, p[i]);
        }
    }
    meters[0] = low;
    meters[1] = high;
}

void FuzzEffect::reset()
{
    // Setting each ramp to its own target with zero length ends any glide, so the next block
    // starts at the final gains.
    for (VaryingScalar* r : {&dryGain_, &wetGain_, &driveRamp_, &levelRamp_}) r->setLinear(r->target, 0.0f);
    fuzzOversampler_.requestClear();
    if (current_) current_->tone.clearState();
}

} // namespace kelm
