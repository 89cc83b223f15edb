/*
 * Builds the settings of one insert effect on the control side and runs audio blocks through them
 * on the audio thread. A Data built by update waits as the pending payload until beginBlock adopts
 * it, and run works from the adopted one. Around the virtual process call, run applies a requested
 * reset, checks that the block fits, looks for non-finite samples and resamples where the factor
 * is 4. Faults travel back through a one-entry mailbox that takeFault empties, and makeEffect
 * picks the class for a slot type.
 */
#include "eng/effects/audio_effect.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "bas/error.h"
#include "eng/effects/chorus_effect.h"
#include "eng/effects/combo_amp_effect.h"
#include "eng/effects/compressor_effect.h"
#include "eng/effects/delay_effect.h"
#include "eng/effects/fuzz_effect.h"
#include "eng/effects/parametric_equalizer_effect.h"
#include "eng/effects/phaser_effect.h"
#include "eng/effects/tremolo_effect.h"
#include "eng/effects/wah_effect.h"
#include "eng/params/param.h"

namespace kelm {

int32_t renderChannelCount(const Param& param)
{
    if (param.channelMapReady == 0) return -1;
    return int32_t(param.channelMap.size());
}

AudioEffect::AudioEffect(RtUpdateContext* context)
    : RtUpdatable(context), oversampler(context)
{
}

AudioEffect::~AudioEffect() = default;

int32_t AudioEffect::update(const Param& param, const EffectSlotParams& slot, const EffectUpdateContext& perChannel)
{
    const auto* last = static_cast<const Data*>(lastPayload());
    const int32_t kept = last ? last->channelCount : 0;
    // The first slot seen fixes the type for the object's whole life; another type needs a new
    // object from makeEffect.
    if (type_ < 0) type_ = slot.type;
    if (!KELM_CHECK(slot.type == type_)) return kept;
    const int32_t block = param.renderSettings().blockSize;
    if (!KELM_CHECK(isValidBlock(block))) return kept; // the chain checks it first

    Data* data = newData();
    if (!data) return kept;
    data->oversampling = type_ == kEffectBitCrush ? 4 : 1;
    // With factor 4, an internal block of 64 frames at 48000 Hz gives blockLength 256 and
    // sampleRate 192000, the values process works with.
    data->blockLength = data->oversampling * block;
    data->sampleRate = param.internalRenderRate() * float(data->oversampling);
    data->outputPass = type_ == kEffectNoise;
    if (data->outputPass) {
        // The host may not have prepared the engine yet (count -1): no channels.
        data->channelCount = std::max(param.renderSettings().outputChannels, 0);
    } else {
        const int32_t n = renderChannelCount(param);
        if (!KELM_CHECK(n >= 0)) { // the render channel list is not built
            delete data;
            return kept;
        }
        data->channelCount = n;
    }
    data->syncSpeed = slot.sync != 0 ? slot.syncSpeed : 0;
    data->enabled = slot.on != 0;
    // The scratch is sized here for the longest block, so run only has to set its frame count.
    if (data->oversampling != 1) data->oversampled = SamplesChunk(uint32_t(data->channelCount), uint32_t(data->blockLength));

    const bool ok = prepareData(*data, param, slot, perChannel);
    oversampler.update(data->channelCount, data->oversampling, uint32_t(block));
    int32_t count = kept;
    if (ok) {
        count = data->channelCount;
        setPayload(data);
    } else {
        delete data;
    }
    values_ = slot.params;
    return count;
}

void AudioEffect::beginBlock()
{
    auto* pending = static_cast<Data*>(pendingPayload());
    if (!pending) return;
    framesSinceAdoption = 0;
    // Tells the chain to ramp around the on/off change; the flag stays set until the next run
    // clears it.
    if (data_ && data_->enabled != pending->enabled) switchChanged = true;
    // The order matters: adoptData needs data_ on the new Data while payload(0) is still the
    // previous one, so adopt comes last.
    data_ = pending;
    oversampler.adoptPending();
    adoptData();
    adopt(1);
}

bool AudioEffect::blockIsFinite(const SamplesChunk& block) const
{
    // A sum over finite floats may overflow to inf, but never to NaN: x - x is
    // NaN exactly when some x is not finite.
    for (uint32_t c = 0; c < block.channels; ++c) {
        const float* p = block.channel(c);
        float acc = 0.0f;
        // One NaN sticks in the sum, and NaN compares unequal to 0, so a single test per channel
        // is enough. This needs IEEE arithmetic: a build with -ffast-math may fold p[f] - p[f] to
        // 0.
        for (uint32_t f = 0; f < block.frames; ++f) acc += p[f] - p[f];
        if (acc != 0.0f) return false;
    }
    return true;
}

void AudioEffect::fault(SamplesChunk& block)
{
    for (uint32_t c = 0; c < block.channels; ++c) std::fill_n(block.channel(c), block.frames, 0.0f);
    reset();
    meters.fill(-100.0f);
    oversampler.requestClear();
    // Consecutive faulty blocks count as one burst; a block that runs through cleanly ends it.
    if (inBurst_) return;
    inBurst_ = true;
    bursts_.fetch_add(1, std::memory_order_relaxed);
    // While an earlier record is unread it must not be overwritten, as the control side may be
    // copying it. The burst is still counted.
    if (faultPending_.load(std::memory_order_acquire)) return;
    fault_.slotIndex = slotIndex;
    fault_.type = type_;
    fault_.oversampling = data_->oversampling;
    fault_.sampleRate = data_->sampleRate;
    fault_.channelCount = data_->channelCount;
    fault_.blockLength = data_->blockLength;
    fault_.resetRequested = resetRequested;
    fault_.enabled = data_->enabled;
    fault_.framesTotal = framesTotal;
    fault_.framesSinceAdoption = framesSinceAdoption;
    // The release store comes after all fields are written, so a reader that sees true also sees
    // the whole record.
    faultPending_.store(true, std::memory_order_release);
}

bool AudioEffect::takeFault(Fault& out)
{
    if (!faultPending_.load(std::memory_order_acquire)) return false;
    out = fault_;
    // Read at pickup rather than stored in the record, so bursts that found the mailbox full are
    // included.
    out.bursts = bursts_.load(std::memory_order_relaxed);
    faultPending_.store(false, std::memory_order_release);
    return true;
}

bool AudioEffect::run(SamplesChunk& block, const EffectRenderContext& context)
{
    switchChanged = false;
    if (type_ == kEffectNone) return true;
    if (!data_) return false;
    // Handled ahead of the enabled test, so a switched-off effect drops its old state too.
    if (resetRequested) {
        reset();
        meters.fill(-100.0f);
        oversampler.requestClear();
        resetRequested = false;
    }
    if (!data_->enabled) return true;
    const int32_t factor = data_->oversampling;
    // Shorter blocks are accepted. With blockLength 256 and factor 4, 64 frames fit exactly, while
    // 72 would need 288 and are refused untouched.
    if (block.channels != uint32_t(data_->channelCount) || (factor != 1 && factor != 4) ||
        block.frames * uint32_t(factor) > uint32_t(data_->blockLength)) {
        mismatches_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    if (!blockIsFinite(block)) {
        fault(block);
        return false;
    }
    if (factor == 1) {
        process(block, context);
    } else {
        SamplesChunk& over = data_->oversampled;
        over.frames = block.frames * uint32_t(factor);
        oversampler.run(block, over, false);
        process(over, context);
        oversampler.run(over, block, true);
    }
    if (!blockIsFinite(block)) {
        fault(block);
        return false;
    }
    inBurst_ = false;
    framesTotal += int32_t(block.frames);
    framesSinceAdoption += int32_t(block.frames);
    return true;
}

AudioEffect* makeEffect(int32_t type, RtUpdateContext* context)
{
    switch (type) {
    case kEffectTremolo: return new (std::nothrow) TremoloEffect(context);
    case kEffectWah: return new (std::nothrow) WahEffect(context);
    case kEffectChorus:
    case kEffectFlanger: return new (std::nothrow) ChorusEffect(context);
    case kEffectPhaser: return new (std::nothrow) PhaserEffect(context);
    case ComboAmpEffect::kType: return new (std::nothrow) ComboAmpEffect(context);
    case kEffectFuzz: return new (std::nothrow) FuzzEffect(context);
    case kEffectDelay: return new (std::nothrow) DelayEffect(context);
    case kEffectCompressor: return new (std::nothrow) CompressorEffect(context);
    case kEffectEqualizer3: return new (std::nothrow) ParametricEqualizerEffect(context);
    // Type 5 lands here as well, yet its Data has factor 4, so its blocks still go up and down
    // through the oversampler.
    default: return new (std::nothrow) NoneEffect(context);
    }
}

} // namespace kelm
