/*
 * Turns one note-on into voices. startNote asks planLayers which layers play and how late, then
 * startLayerVoice takes a pooled voice for each, fills its start record from pedals, controllers
 * and the key's previous strike, starts it, and only then damps, fades or steals older voices. A
 * mallet bounce feeds the same path: armBounce sets a countdown, and processMalletBounce steps it
 * once per block and calls startNote when a strike falls due. The two halves share the key's
 * lastVelocity, which every layer start overwrites and each bounce strike reads and decays.
 */
#include "eng/runtime/note_start.h"

#include <algorithm>
#include <cmath>

#include "bas/error.h"
#include "eng/runtime/rt_manager.h"

namespace kelm {

namespace {

constexpr uint32_t kAnyChannel = 0xfffe;
constexpr uint32_t kLastChannel = 1023;

float uniform(XorShift128& random)
{
    return float(random.next()) * 2.3283064e-10f; // [0, 1)
}

uint32_t framesOf(double ms, float rate)
{
    return uint32_t(std::max(0.0, std::round(ms * double(rate) * 0.001)));
}

} // namespace

// Delay is (timing - earliest timing) / divisor seconds. With timings 0 and 0.1 at 48000 frames
// per second, velocity 1 gives 4800 frames. At velocity 0.25 the divisor is held at 3.3333 * 0.1,
// giving 14400 frames, so with non-negative timings no layer comes later than about 0.3 s.
bool planLayers(const NoteStartSettings& s, float velocity, float rate, LayerPlan& plan)
{
    plan = LayerPlan{};
    const uint32_t n = s.layerCount;
    if (!KELM_CHECK(n >= 1 && n <= NoteStartSettings::kMaxLayers)) return false;
    // Indexes layerEnables without a bounds test, so the size check below has to run before the
    // first call.
    auto enabled = [&](uint32_t i) { return s.layerEnables.empty() ? i == 0 : s.layerEnables[i] == 1; };
    if (!KELM_CHECK(s.layerEnables.empty() || s.layerEnables.size() >= n)) return false;
    bool any = false;
    for (uint32_t i = 0; i < n; ++i) any = any || enabled(i);
    plan.silent = !any;
    auto timing = [&](uint32_t i) { return i < s.layerTimings.size() ? s.layerTimings[i] : 0.0f; };

    float lo = 1e10f, hi = 0.0f;
    for (uint32_t i = 0; i < n; ++i) {
        // Layers that do not play stay out of lo and hi, so the earliest playing layer always gets
        // delay 0.
        if (!(enabled(i) || (plan.silent && i == 0))) continue;
        lo = std::min(lo, timing(i));
        hi = std::max(hi, timing(i));
    }
    const float v = plan.silent ? 0.0f : velocity;
    const float divisor = std::max(v < 0.001f ? 0.001f : v, 3.3333333f * hi);
    for (uint32_t i = 0; i < n; ++i) {
        if (!(enabled(i) || (plan.silent && i == 0))) continue;
        uint32_t delay = 0;
        if (!s.layerTimings.empty()) {
            const float spread = timing(i) - lo;
            // A timing that is not finite drops just this layer; the plan stays valid with a
            // smaller count.
            if (!KELM_CHECK(spread >= 0.0f && std::isfinite(spread))) continue;
            delay = uint32_t(std::lround(spread / divisor * rate));
        }
        plan.layer[plan.count] = i;
        plan.delay[plan.count] = delay;
        ++plan.count;
    }
    return true;
}

void armBounce(
    BounceState& b, const MalletBounceSettings& s, float velocity, float rate, uint32_t offset, double tempo)
{
    b.jitterMs = 0.0f;
    if (!s.on) {
        b.delayMs = 0.0f;
        return;
    }
    // A host's tempo within the internal clock's bounds, so that the delay stays
    // countable.
    const double bpm = std::clamp(std::isfinite(tempo) ? tempo : 120.0, double(InternalClock::kMinTempo),
        double(InternalClock::kMaxTempo));
    const float syncRate = s.sync.code != 0 ? s.sync.rate(bpm) : 0.0f;
    if (syncRate > 0.0f)
        b.delayMs = 1000.0f / syncRate;
    else
        b.delayMs = (s.velocitySensitivity * velocity + 1.0f - s.velocitySensitivity) * s.baseDelayMs;
    // Written as a negated comparison so that NaN also ends up as "not bouncing".
    if (!(b.delayMs > 0.0f) || !std::isfinite(b.delayMs)) {
        b.delayMs = 0.0f;
        return;
    }
    // Counted from the block's start, because stepBounce takes the whole block off in the same
    // block that armed it.
    b.countdown = framesOf(b.delayMs, rate) + offset;
}

// Yields at most one strike per block. The countdown is the strike's offset, and the next one is
// measured from there: countdown 100, delay 100 ms, 48000 frames per second and no jitter give
// next = 4900, stored as 4772 after a block of 128. The three random draws come in a fixed order,
// so moving one changes the whole sequence.
bool stepBounce(BounceState& b, const MalletBounceSettings& s, float lastVelocity, float rate, uint32_t block,
    XorShift128& random, BounceStrike& strike)
{
    if (b.delayMs == 0.0f) return false;
    if (b.countdown >= block) {
        b.countdown -= block;
        return false;
    }
    strike.offset = b.countdown;
    const float e = b.delayMs;
    const float jitter = (uniform(random) - 0.5f) * s.humanisation * 0.8f * ((1.0f - s.delayLoss) * e);
    // Only the change of jitter moves the next strike, so jitters never add up.
    const int64_t next = int64_t(b.countdown) + std::llround(double(e + jitter - b.jitterMs) * rate * 0.001);
    b.jitterMs = jitter;

    // The decayed velocity without its random part is what the key remembers; the audible one
    // varies by up to 0.05 around it, but not below a fifth of it. For v = 0.04 the lowest strike
    // is 0.008 rather than a negative value.
    const float v = (1.0f - s.velocityLoss) * lastVelocity;
    float w = (uniform(random) - 0.5f) * 0.1f + v;
    w = std::max(w, 0.2f * v);
    strike.velocity = std::min(w, 1.0f);
    strike.lastVelocity = v;
    strike.strikeScale = (uniform(random) - 0.5f) * (s.humanisation * 0.2f) + 1.0f;

    // The strike already filled in still sounds; only its successors are dropped. Ending when next
    // falls inside this block also keeps the unsigned subtraction below from wrapping.
    if (next < int64_t(block) || b.delayMs < 9.9f || v < 0.005f) {
        b.delayMs = 0.0f;
        b.countdown = 0;
    } else {
        b.countdown = uint32_t(next - int64_t(block)); // from the next block on
        // Shrunk after next was computed, so the loss first shows in the gap after the coming one.
        b.delayMs *= 1.0f - s.delayLoss;
    }
    return true;
}

// ---- The manager's note start ------------------------------------------------------

void MidiManager::startNote(uint32_t key, bool bowed, uint32_t channel, float velocity, float strike,
    float tuningCents, uint32_t startTime)
{
    const Data& d = *data_;
    LayerPlan plan;
    if (!planLayers(d.config.noteStart, velocity, d.config.internalRate, plan)) return;
    // The silent plan still holds layer 0, so a voice starts, but at velocity 0.
    if (plan.silent) velocity = 0.0f;
    for (uint32_t i = 0; i < plan.count; ++i)
        startLayerVoice(key, plan.layer[i], bowed, channel, velocity, strike, tuningCents, plan.delay[i],
            startTime + plan.delay[i]);
}

// Starts one voice, or leaves the key's other voices untouched if that fails: older strikes are
// damped only after the new voice has joined the row.
void MidiManager::startLayerVoice(uint32_t key, uint32_t layer, bool bowed, uint32_t channel, float velocity,
    float strike, float tuningCents, uint32_t layerDelay, uint32_t startTime)
{
    const Data& d = *data_;
    const float rate = d.config.internalRate;
    if (!KELM_CHECK(key < keys_.size() && layer < NoteStartSettings::kMaxLayers)) return;
    if (!KELM_CHECK(channel <= kLastChannel || channel == kAnyChannel)) return;
    KeyState& row = keys_.rows()[key];
    // stepBounce decays from this value, so it is stored even when no voice can be had.
    row.lastVelocity = velocity;

    VoiceAllocator alloc{keys_, pool_, rate};
    RowVoice* v = alloc.acquire();
    if (v == nullptr) return;
    const uint32_t voiceChannel = std::min(channel, kLastChannel);

    // The previous strike: the newest voice of this key, channel and layer.
    RowVoice* previous = nullptr;
    for (RowVoice* o = row.voices; o != nullptr && previous == nullptr; o = o->nextInRow)
        if (o->channel == voiceChannel && o->layer == layer) previous = o;
    // The window belongs to the old strike's voice, not the new one. It stays 0 without a previous
    // voice, which rules out a retrigger and the division by window further down.
    const float window = previous != nullptr ? previous->startTraits().restrikeWindow : 0.0f;

    // The key, layer and channel go in before startTraits(), since a voice may look up its model
    // by them, as NoteVoice does.
    v->row = key;
    v->note = row.settings.note;
    v->layer = layer;
    v->channel = voiceChannel;
    v->restruck = false;
    const VoiceStartTraits traits = v->startTraits();
    VoiceStartRecord& r = v->startRecord;
    r = VoiceStartRecord{};
    r.mode = bowed ? 2u : traits.sustainedExcitation ? 1u
                                                     : 0u;
    const bool damperDown = previous != nullptr && previous->damper <= 0.0f;
    const bool retrigger = !bowed && previous != nullptr && previous->age != 0 &&
        float(previous->age) < window * rate &&
        !(pedals_.sustain <= d.config.noteStart.sustainThreshold && damperDown);

    r.velocity = bowed ? 1.0f : velocity;
    r.bowedVelocity = bowed ? velocity : 0.0f;
    r.strike = std::clamp(strike * row.settings.strikeValue, 0.001f, 0.5f);
    r.soft = pedals_.soft;
    r.rattle = pedals_.rattle;
    r.celeste = pedals_.celeste;
    r.pinchHarmonic = pedals_.pinchHarmonic;
    r.glissando = pedals_.glissando;
    r.diatonicCents = diatonic_.detuneCents(int(row.settings.note));
    // The pedal blends between no change and the full factor: pedal 0.5 with factor 0.6 gives 0.8.
    // The glissando line works alike on the result.
    r.velocity *= r.pinchHarmonic * traits.pinchHarmonicFactor + 1.0f - r.pinchHarmonic;
    r.velocity *= r.glissando * traits.glissandoFactor + 1.0f - r.glissando;

    v->bend = bend_.lookup(channel);
    v->tuningCents = traits.acceptsNoteTuning ? tuningCents : 0.0f;
    const int32_t split = d.config.aftertouchSplit;
    // A split of 128 lets aftertouch reach every note; otherwise it reaches notes from the split
    // upwards.
    if (split == 128 || int32_t(v->note) >= split) {
        const float a = aftertouch_.lookup(channel);
        v->aftertouch = a != 0.0f ? curve(a, 3) : 0.0f;
    } else {
        v->aftertouch = 0.0f;
    }
    r.layerDelay = layerDelay;
    // The carried share falls with the square of the time used up and with a louder new strike.
    // Window 0.2 s, age 0.05 s and equal velocities give u = 0.75 and, with sustain 1, gain
    // 0.5625; previous 0.25 against new 0.75 halves that.
    if (retrigger) {
        const float age = float(previous->age) / rate;
        const float p = previous->startRecord.velocity;
        const float s = pedals_.sustain;
        const float u = (window - age) / window;
        const float q = p / std::max(p + r.velocity, 1e-4f);
        r.retrigger = true;
        r.retriggerAge = age;
        r.previousVelocity = p;
        r.retriggerGain = ((1.0f - s) * traits.retriggerFactor + s) * u * u * std::min(2.0f * q, 1.0f);
        r.previous = previous;
    }
    v->bow = bow_.lookup(channel);
    v->velocity = bowed ? velocity : r.velocity;
    v->startWeight = r.velocity;
    v->envelope = 1.0f;
    v->bowed = bowed;
    v->startOffset = startTime;
    v->startPending = true;
    v->start();
    // The previous voice may return to the pool later, so the pointer must not outlive start().
    r.previous = nullptr;
    if (v->finished || !row.addVoice(keys_, v)) {
        v->cancelStart();
        pool_.release(v);
        return;
    }
    lastStartFrame_ = blockStart_ + v->startOffset;

    // The older strikes of this string are released and damped by how much softer
    // the new one is; past the per-key limit the least important of them fades.
    int older = 0;
    const RowVoice* weakest = nullptr;
    for (RowVoice* o = v->nextInRow; o != nullptr; o = o->nextInRow) {
        if (o->layer != layer || (channel != kAnyChannel && o->channel != voiceChannel)) continue;
        // An equal or louder new strike gives damp 1; an old strike at 0.9 under a new one at 0.4
        // gives 0.5 squared, 0.25.
        const float lead = 1.0f - std::max(o->startRecord.velocity - r.velocity, 0.0f);
        const float damp = lead * lead;
        if (damp > 0.0f && o->superSostenuto <= 0.0f) {
            o->restruck = true;
            o->restrike(damp);
        }
        // Voices already fading are not counted, or each new strike would pick one of them again
        // instead of a sounding one.
        if (o->fading) continue;
        ++older;
        weakest = alloc.priority(weakest, o);
    }
    // The new voice is not in the count, so reaching the limit with older ones alone already means
    // one too many.
    if (older >= d.config.voicesPerKey && weakest != nullptr) {
        auto* victim = const_cast<RowVoice*>(weakest);
        victim->fading = true;
        victim->fadeOut(0.01f);
    }
    if (int(pool_.activeCount()) > d.config.polyLimit) alloc.stealOne();
}

void MidiManager::processMalletBounce(uint32_t frames)
{
    const Data& d = *data_;
    const MalletBounceSettings& s = d.config.noteStart.bounce;
    const uint32_t keys = std::min<uint32_t>(keys_.size(), kMaxKeys);
    for (uint32_t k = 0; k < keys; ++k) {
        BounceState& b = bounces_[k];
        if (b.delayMs == 0.0f) continue;
        KeyState& row = keys_.rows()[k];
        BounceStrike strike;
        if (!stepBounce(b, s, row.lastVelocity, d.config.internalRate, frames, random_, strike)) continue;
        const uint32_t channel = row.records != nullptr ? row.records->channel : 0;
        startNote(k, d.config.bowedStart, channel, strike.velocity, strike_ * strike.strikeScale, -1.0f,
            strike.offset);
        // startNote has just stored the randomised velocity here. Putting the plain decayed one
        // back keeps the random parts from adding up from strike to strike.
        row.lastVelocity = strike.lastVelocity;
    }
}

} // namespace kelm
