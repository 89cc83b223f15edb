/*
 * Runs a block through the effect slots in order, with an anti-click ramp before and after each
 * effect. On the control side, update reuses or replaces the effect objects, then publishes their
 * list and ramps sized to the channel counts the effects returned. On the audio thread, beginBlock
 * adopts what is pending before process runs, first for pass 0 and then for pass 1, which takes
 * the effects whose Data has outputPass set. Faults and meters are gathered from the effects by
 * separate calls.
 */
#include "eng/effects/audio_effect_manager.h"

#include <string>

#include "bas/error.h"
#include "eng/effects/combo_amp_effect.h"
#include "eng/params/param.h"

namespace kelm {

bool AudioEffectManager::AntiClicksRt::update(const std::array<int32_t, kSlots>& counts, float sampleRate)
{
    // Unchanged counts and rate keep the present ramps, so an ordinary parameter edit does not
    // replace them in mid-course.
    if (published_ && counts == counts_ && sampleRate == rate_) return true;
    auto* d = new Data;
    for (size_t i = 0; i < kSlots; ++i) {
        d->before[i].setup(size_t(std::max(counts[i], 0)), sampleRate);
        d->after[i].setup(size_t(std::max(counts[i], 0)), sampleRate);
    }
    if (!setPayload(d)) return false;
    // Remembered only once published, so a refused payload is built again on the next call even
    // with the same counts.
    counts_ = counts;
    rate_ = sampleRate;
    published_ = true;
    return true;
}

void AudioEffectManager::AntiClicksRt::beginBlock()
{
    auto* pending = static_cast<Data*>(pendingPayload());
    if (!pending) return;
    // The running state of the after ramps must be copied while the old Data is still current,
    // that is, before adopt.
    if (const Data* old = current())
        for (size_t i = 0; i < kSlots; ++i) pending->after[i].copyState(old->after[i]);
    adopt(1);
}

AudioEffectManager::AudioEffectManager(RtUpdateContext* context)
    : ramps_(context), effects_(context), context_(context)
{
}

AudioEffectManager::~AudioEffectManager() = default;

void AudioEffectManager::update(const Param& param, const EffectUpdateContext& perChannel)
{
    const int32_t block = param.renderSettings().blockSize;
    // A block of 96 frames passes; 100 is no multiple of 8 and 520 is above the maximum. The
    // warning comes once per run of bad sizes, as a valid one rearms it.
    if (!AudioEffect::isValidBlock(block)) {
        if (!warnedBlock_)
            warning("fx01", "effects: internal block of %d frames is not a multiple of 8 in %d..%d; the previous settings stay",
                block, AudioEffect::kMinBlock, AudioEffect::kMaxBlock);
        warnedBlock_ = true;
        return;
    }
    warnedBlock_ = false;
    // Edits go into a copy, so the published list stays as it is until effects_.update; the resize
    // gives every slot an entry, null on the first call.
    std::vector<AudioEffect*> list = effects_.items();
    list.resize(kSlots, nullptr);
    std::array<int32_t, kSlots> counts = {};
    const AllUserParams& user = param.userParams();
    for (int i = 0; i < kSlots; ++i) {
        const EffectSlotParams& slot = user.effectSlots[size_t(i)];
        AudioEffect*& entry = list[size_t(i)];
        // A null entry, left when makeEffect failed, is tried again on each update.
        if (!entry || entry->type() != slot.type) {
            // An amplifier leaving its slot takes its cabinet route with it.
            if (entry && entry->type() == ComboAmpEffect::kType && perChannel.convolver)
                perChannel.convolver->removeRoute(ComboAmpEffect::routeKey(i));
            // The replaced object stays owned by the list until it is retired.
            entry = makeEffect(slot.type, context_);
            if (entry) entry->slotIndex = i;
        }
        // When an effect keeps its previous Data, this is the channel count of that Data, so the
        // ramps still match what run will accept.
        counts[size_t(i)] = entry ? entry->update(param, slot, perChannel) : 0;
    }
    // A new object nobody listed (publication refused) would leak: drop it.
    if (!effects_.update(list))
        for (size_t i = 0; i < list.size(); ++i) {
            const auto& items = effects_.items();
            if (list[i] && std::find(items.begin(), items.end(), list[i]) == items.end()) delete list[i];
        }
    ramps_.update(counts, param.internalRenderRate());
}

void AudioEffectManager::reportFaults()
{
    // Reads the control-side values and empties each effect's mailbox, so a burst is reported
    // once.
    for (AudioEffect* e : effects_.items()) {
        AudioEffect::Fault f;
        if (!e || !e->takeFault(f)) continue;
        std::string values;
        char number[32];
        for (float v : e->values()) {
            std::snprintf(number, sizeof number, "%g ", double(v));
            values += number;
        }
        warning("uunf", "effect %d %s returned crap! o=%d sr=%g nc=%d l=%d sil=%d e=%d sc=%d %d p=[%s] (block zeroed and effect reset; %u bursts so far)",
            f.slotIndex, effectTypeName(f.type), f.oversampling, double(f.sampleRate), f.channelCount, f.blockLength,
            int(f.resetRequested), int(f.enabled), f.framesTotal, f.framesSinceAdoption, values.c_str(), f.bursts);
    }
}

void AudioEffectManager::beginBlock()
{
    // The list is adopted first, so an effect that has just joined it takes its first Data within
    // the same block.
    effects_.beginBlock();
    ramps_.beginBlock();
    const auto* list = effects_.list();
    if (!list) return;
    for (AudioEffect* e : list->items)
        if (e) e->beginBlock();
}

void AudioEffectManager::process(SamplesChunk& block, const EffectRenderContext& context, int pass)
{
    const auto* list = effects_.list();
    auto* ramps = ramps_.current();
    if (list && ramps) {
        for (size_t i = 0; i < kSlots && i < list->items.size(); ++i) {
            AudioEffect* e = list->items[i];
            // An effect without adopted Data is left out, since its pass is not known yet.
            if (!e || !e->data() || int(e->data()->outputPass) != pass) continue;
            AntiClicks& before = ramps->before[i];
            AntiClicks& after = ramps->after[i];
            // No channels yet, or a block of another layout: the slot is skipped.
            if (block.channels == 0 || block.frames < 2 || before.size() != block.channels || after.size() != block.channels)
                continue;
            // Must be looked at before run, which clears the flag; a skipped slot keeps it for a
            // later block.
            if (e->switchChanged) {
                before.reset();
                before.arm(-1);
                after.arm(-1);
            }
            if (resetRequested_) {
                e->resetRequested = true;
                before.reset();
                after.reset();
            }
            // The before ramp shapes the effect's input and the after ramp its output, so both
            // must stay on their side of run.
            before.process(block);
            if (!e->run(block, context)) {
                // A zeroed block: start the ramps afresh around the silence.
                before.reset();
                after.reset();
            }
            after.process(block);
        }
    }
    // Cleared only after pass 1, so that the effects of both passes receive the request; pass 0
    // has to run first.
    if (pass == 1) resetRequested_ = false;
}

bool AudioEffectManager::isActiveWhenIdle() const
{
    const auto* list = effects_.list();
    if (!list) return false;
    for (const AudioEffect* e : list->items)
        if (e && e->isActiveWhenIdle()) return true;
    return false;
}

void AudioEffectManager::collectMeters(float* out) const
{
    const auto* list = effects_.list();
    for (size_t i = 0; i < kSlots; ++i) {
        const AudioEffect* e = list && i < list->items.size() ? list->items[i] : nullptr;
        // Meters lie four to a slot, so meter 1 of slot 2 goes to out[9], and `out` must hold 4 *
        // kSlots floats. An empty slot reads 0, unlike the -100 of an effect that was reset.
        for (size_t k = 0; k < 4; ++k) out[4 * i + k] = e ? e->meters[k] : 0.0f;
    }
}

} // namespace kelm
