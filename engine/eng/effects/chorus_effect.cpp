/*
 * Turns the slot's values into delays, gains and filters on the control side and renders the
 * modulated delay voices on the audio thread. prepareData fills a new Data and updates the voice
 * list; adoptData takes both over, starts the glides and retunes the oscillators; process moves
 * each voice's read point with them, sums the voices and high-passes the sum. Ramps, voices and
 * oscillator phases outlive a settings change, while the filters live in Data and have their
 * history carried across. adoptData has to run before process, which leaves the block untouched
 * while current_ or the voice list is null.
 */
#include "eng/effects/chorus_effect.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/sync_speed.h"
#include "eng/params/param.h"

namespace kelm {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// One base-delay factor per voice, so prepareData can serve at most eight voices. A 20 ms base at
// 48 kHz gives 960 frames for voice 0, 1257.6 for voice 1 and 643.2 for voice 3.
constexpr std::array<float, 8> kDelayFactors = {1.0f, 1.31f, 1.52f, 0.67f, 0.95f, 1.2f, 0.87f, 1.03f};

uint32_t chorusLcg(uint32_t x) { return x * 1103515245u + 12345u; }

} // namespace

// ---- oscillator ---------------------------------------------------------------

void ChorusOscillator::evaluate()
{
    const double a = double(offsetRamp.value) + angle;
    cos = std::cos(a);
    sin = std::sin(a);
}

// An xorshift generator over four words. An all-zero state would yield zeros forever; configure
// fills it from a non-zero seed before step can draw.
uint32_t ChorusOscillator::nextRandom()
{
    uint32_t t = random[0] ^ (random[0] << 11);
    random[0] = random[1];
    random[1] = random[2];
    random[2] = random[3];
    random[3] = random[3] ^ (random[3] >> 19) ^ t ^ (t >> 8);
    return random[3];
}

// Retunes without a phase jump: the accumulated angle stays, and rate and offset glide to their
// new values over about 480 steps at 48 kHz. The first call sets both at once instead.
void ChorusOscillator::configure(float sampleRate, float rate, float offset, int32_t newSeed)
{
    invSampleRate = 1.0 / double(sampleRate);
    const float glide = std::trunc(0.01f * sampleRate);
    // Seeds when the seed goes from zero to non-zero, so later calls with the same seed continue
    // the random sequence instead of restarting it.
    if (seed == 0 && newSeed != 0) {
        const uint32_t s = uint32_t(newSeed);
        random = {s, chorusLcg(s), chorusLcg(chorusLcg(s)), chorusLcg(chorusLcg(chorusLcg(s)))};
    }
    seed = newSeed;
    const bool wasFresh = fresh;
    offsetRamp.setLinear(offset, fresh ? 0.0f : glide);
    evaluate();
    if (fresh) {
        low = -1.0f;
        high = 1.0f;
        crossings = 0;
    }
    fresh = false;
    rateRamp.setLinear(rate, wasFresh ? 0.0f : glide);
    // Set even if neither ramp has to move, because the gliding branch of step is where the
    // increment is derived from the rate.
    gliding = true;
}

void ChorusOscillator::step()
{
    prevSin = sin;
    if (!gliding) {
        angle += increment;
        // Rotation lets rounding errors build up, so sine and cosine are recomputed from the angle
        // at intervals. The end of a glide sets sinceExact to the limit to force this branch on
        // the next step; otherwise the rotation would go on with the cosStep and sinStep of the
        // old rate.
        if (sinceExact >= kExactEvery) {
            if (angle > 100.0) angle = double(std::fmod(float(angle), float(kTwoPi)));
            evaluate();
            cosStep = std::cos(increment);
            sinStep = std::sin(increment);
            sinceExact = 0;
        } else {
            // Both sums need the old sin and cos, hence the temporaries.
            const double s = sin * cosStep + cos * sinStep;
            const double c = cos * cosStep - sin * sinStep;
            sin = s;
            cos = double(float(c));
            ++sinceExact;
        }
    } else {
        const float r = rateRamp.next();
        increment = double(r) * kTwoPi * invSampleRate;
        angle += increment;
        if (angle > 100.0) angle = std::fmod(angle, kTwoPi);
        offsetRamp.advance();
        evaluate();
        if (!rateRamp.isRamping() && !offsetRamp.isRamping()) {
            sinceExact = kExactEvery;
            gliding = false;
        }
    }
    // An extreme is replaced only where it has no weight in value(): sin turns non-negative near
    // angle 0, where the output equals low, so high can change, and negative near pi, where it
    // equals high, so low can change. The output therefore does not jump.
    if ((sin >= 0.0) != (prevSin >= 0.0) && crossings >= 0) {
        const float u = seed != 0 ? float(double(nextRandom()) * 0x1p-32) : 1.0f;
        if (sin >= 0.0)
            high = u;
        else
            low = -u;
        ++crossings;
    }
}

// ---- effect -------------------------------------------------------------------

ChorusEffect::ChorusEffect(RtUpdateContext* context)
    : AudioEffect(context), voices_(context)
{
}

bool ChorusEffect::prepareData(AudioEffect::Data& base, const Param& param, const EffectSlotParams& slot,
    const EffectUpdateContext&)
{
    auto& data = static_cast<Data&>(base);
    auto value = [&slot](size_t i) { return slotValue(slot, i); };
    const float sr = data.sampleRate;
    const uint32_t ch = uint32_t(data.channelCount);
    const float m = std::clamp(value(1), 0.0f, 1.0f);
    float baseMs = 0.0f, depthMs = 0.0f, maximumMs = 0.0f;
    if (type() == kEffectChorus) {
        baseMs = 20.0f;
        depthMs = value(3) * value(3) * 20.0f;
        data.rate = value(2);
        data.stereo = value(4);
        maximumMs = 100.0f;
        // The halves meet at m = 0.5 with feedback 0, dry 1 and wet 0.7. Above that, dry falls
        // while feedback and wet rise: m = 0.75 gives u = 0.5, feedback 0.354, dry 0.854 and wet
        // 0.85.
        if (m >= 0.5f) {
            const float u = 2.0f * m - 1.0f;
            data.feedback = 0.7071f * u;
            data.dryGain = 0.7071f * u + (1.0f - u);
            data.wetGain = 0.7f * (1.0f - u) + u;
        } else {
            data.feedback = 0.0f;
            data.dryGain = 1.0f;
            data.wetGain = 1.4f * m;
        }
        data.wobble = 0.4f;
        data.isFlanger = false;
        data.voiceCount = 4.0f;
    } else if (type() == kEffectFlanger) {
        baseMs = value(5);
        depthMs = value(5) * value(3);
        data.rate = value(2);
        data.feedback = value(6);
        data.stereo = value(4);
        maximumMs = 20.0f;
        data.dryGain = std::sqrt(1.0f - m);
        data.wetGain = std::sqrt(m);
        data.wobble = 0.0f;
        data.isFlanger = true;
        data.voiceCount = 1.0f;
    } else {
        return KELM_CHECK(false);
    }
    // The upper limit keeps the loop decaying.
    data.feedback = std::clamp(data.feedback, 0.0f, 0.99f);
    // At 48 kHz this is 4800 frames for the chorus and 960 for the flanger, for which the ring
    // sizes become 8192 and 1024.
    data.maxDelay = maximumMs * sr / 1000.0f;

    // The interpolated read reaches one frame past trunc(maxDelay), and a read
    // happens before the frame is written: two frames of room beyond it.
    const uint32_t capacity = FrameRing::powerOfTwoAtLeast(uint32_t(std::trunc(data.maxDelay)) + 2);
    const size_t count = size_t(std::ceil(data.voiceCount));
    std::vector<Voice*> list = voices_.items();
    list.resize(count, nullptr);
    data.baseDelays.resize(count);
    data.depths.resize(count);
    for (size_t i = 0; i < count; ++i) {
        Voice*& voice = list[i];
        // An existing voice is kept unless its channel count differs; its oscillator vectors are
        // sized at construction and the audio thread may be using them, so they are not resized
        // here.
        if (!voice || voice->sweepOsc.size() != ch) voice = new Voice(context(), ch);
        voice->line.configure(int32_t(ch), int32_t(capacity));
        data.baseDelays[i] = baseMs * sr / 1000.0f * kDelayFactors[i];
        data.depths[i] = depthMs * sr / 1000.0f / float(i + 1);
    }
    if (!voices_.update(list)) return false;

    data.postFilters.assign(ch, FirstOrderFilter());
    for (FirstOrderFilter& f : data.postFilters) designFirstOrder(2.0 * 50.0 / double(sr), f, kHighpass, true);
    data.dry = SamplesChunk(ch, uint32_t(data.blockLength));
    return true;
}

// Audio side. The first adoption has no predecessor, so n is 0 and the values apply at once; later
// ones glide over 100 ms.
void ChorusEffect::adoptData()
{
    const auto [next, prev] = adoptingData<Data>();
    const float n = prev ? std::trunc(0.1f * next->sampleRate) : 0.0f;
    feedbackRamp_.setGeometric(next->feedback, n);
    dryRamp_.setGeometric(next->dryGain, n);
    wetRamp_.setGeometric(next->wetGain, n);
    // Scales the output down as feedback raises the level in the line: feedback 0 gives 1, and the
    // limit of 0.99 gives about 0.45.
    const float fb = 0.9f * next->feedback;
    normRamp_.setGeometric(std::sqrt(1.0f - fb * fb), n);
    wobbleRamp_.setGeometric(next->wobble, n);
    voices_.beginBlock();
    if (const auto* list = voices_.list()) {
        for (size_t i = 0; i < list->items.size() && i < next->baseDelays.size(); ++i) {
            Voice* voice = list->items[i];
            if (!voice) continue;
            voice->delayRamp.setGeometric(next->baseDelays[i], n);
            voice->depthRamp.setGeometric(next->depths[i], n);
            voice->line.adoptPending();
        }
    }
    // The new filters start with empty history; without the old x1 and y1 the output would jump at
    // each settings change.
    if (prev)
        for (size_t c = 0; c < next->postFilters.size() && c < prev->postFilters.size(); ++c) {
            next->postFilters[c].x1 = prev->postFilters[c].x1;
            next->postFilters[c].y1 = prev->postFilters[c].y1;
        }
    // Must precede the call below, which reads the channel count and stereo width through
    // current_.
    current_ = next;
    configureOscillators(next->rate);
}

void ChorusEffect::configureOscillators(float rate)
{
    const auto* list = voices_.list();
    const Data* d = current_;
    if (!list || !d) return;
    const size_t n = list->items.size();
    const uint32_t nc = uint32_t(d->channelCount);
    for (size_t i = 0; i < n; ++i) {
        Voice* voice = list->items[i];
        if (!voice || voice->sweepOsc.size() != nc) continue;
        for (uint32_t c = 0; c < nc; ++c) {
            // Phase offset in turns: odd channels run half a turn from their even partner, scaled
            // by the stereo width, and voices are spaced evenly. With stereo 1, two channels and
            // four voices, voice 1 gets 0.25 and 0.75.
            const float spread = (float(c / 2) / float(nc) + float(c % 2) * 0.5f) * d->stereo + float(i) / float(n);
            const float offset = float(kTwoPi) * spread;
            // Sweeps pass seed 0 and so keep the fixed extremes -1 and 1; wobbles get a non-zero
            // seed that differs by voice and channel, and run at a third of the rate, at most 1
            // Hz.
            voice->sweepOsc[c].configure(d->sampleRate, (0.7f * float(i) + 1.0f) * rate, offset, 0);
            voice->wobbleOsc[c].configure(d->sampleRate, std::min(rate / 3.0f, 1.0f), 0.0f, int32_t(i * 100 + 9934 + c));
        }
    }
}

void ChorusEffect::process(SamplesChunk& block, const EffectRenderContext& context)
{
    Data* d = current_;
    const auto* list = voices_.list();
    if (!d || !list) return;
    const uint32_t nc = block.channels;
    const uint32_t frames = block.frames;
    if (d->dry.channels != nc || frames > d->dry.frames) return;
    for (uint32_t c = 0; c < nc; ++c) {
        std::copy_n(block.channel(c), frames, d->dry.channel(c));
        std::fill_n(block.channel(c), frames, 0.0f);
    }
    const SyncSpeed sync(d->syncSpeed);
    // A valid tempo-synced rate replaces the slot's own rate, and is set again every block to
    // follow the tempo.
    if (sync.isValid() && sync.rate(context.tempo) > 0.0f) configureOscillators(sync.rate(context.tempo));
    meters.fill(-100.0f);

    // Initialised here so that the write-back after the loop changes nothing if every voice is
    // skipped.
    VaryingScalar fbRamp = feedbackRamp_, wetRamp = wetRamp_, dryRamp = dryRamp_, normRamp = normRamp_;
    for (size_t i = 0; i < list->items.size(); ++i) {
        Voice* voice = list->items[i];
        FrameRing* line = voice ? voice->line.ring() : nullptr;
        if (!line || voice->sweepOsc.size() != nc || line->channels != nc) continue;
        // The weights add up to 1, so the dry signal, which each voice adds again, comes out at
        // its intended level. Four voices get 0.25 each.
        const float weight = std::min(d->voiceCount - float(i), 1.0f) / d->voiceCount;
        // Every voice replays the same steps of the shared gains.
        fbRamp = feedbackRamp_;
        wetRamp = wetRamp_;
        dryRamp = dryRamp_;
        normRamp = normRamp_;
        for (uint32_t f = 0; f < frames; ++f) {
            const float base = voice->delayRamp.nextGeometric();
            const float depth = voice->depthRamp.nextGeometric();
            const float wob = wobbleRamp_.nextGeometric();
            const float fb = fbRamp.nextGeometric();
            const float wet = wetRamp.nextGeometric();
            const float dry = dryRamp.nextGeometric();
            const float norm = normRamp.nextGeometric();
            for (uint32_t c = 0; c < nc; ++c) {
                voice->sweepOsc[c].step();
                voice->wobbleOsc[c].step();
                const float w0 = voice->wobbleOsc[0].value();
                const float wc = voice->wobbleOsc[c].value();
                const float sc = voice->sweepOsc[c].value();
                // The wobble shrinks the sweep: at wob = 0.4 the factor on sc runs from 0.6 to 1,
                // and at 0, as in the flanger, it is 1. Stereo blends from channel 0's wobble to
                // the channel's own.
                const float m = ((w0 * (1.0f - d->stereo) + wc * d->stereo + 1.0f) * wob * 0.5f + (1.0f - wob)) * sc;
                auto readAt = [line, c](float delay) {
                    // Inside the ring whatever the delay ramps hold.
                    const float dd = std::min(std::max(delay, 1.0f), float(line->mask) - 1.0f);
                    const uint32_t k = uint32_t(dd);
                    const float frac = dd - float(k);
                    return (1.0f - frac) * line->readBeforeWrite(k, c) + frac * line->readBeforeWrite(k + 1, c);
                };
                // A sweep that passes below zero folds back to a positive delay.
                const float y = readAt(std::fabs(std::min(m * depth + base, d->maxDelay)));
                const float x = d->dry.channel(c)[f];
                // The flanger feeds back its swept output, while the chorus feeds back a separate
                // tap at the depth delay, which the oscillators do not move.
                if (d->isFlanger)
                    line->writeNext(c, y * fb + x);
                else
                    line->writeNext(c, readAt(depth) * fb + x);
                block.channel(c)[f] += norm * (y * wet + x * dry) * weight;
                if (i == 0 && f == 0 && c < 4) meters[c] = m;
            }
            line->advance();
        }
    }
    // Keeps one voice's worth of steps, so these four gains advance by one block however many
    // voices ran.
    feedbackRamp_ = fbRamp;
    wetRamp_ = wetRamp;
    dryRamp_ = dryRamp;
    normRamp_ = normRamp;

    for (uint32_t c = 0; c < nc && c < d->postFilters.size(); ++c) {
        FirstOrderFilter& filter = d->postFilters[c];
        float* p = block.channel(c);
        for (uint32_t f = 0; f < frames; ++f) p[f] = filter.process(p[f]);
        // Drops a faded-out history before it can decay into slow denormal numbers.
        if (std::fabs(filter.x1) + std::fabs(filter.y1) < 1e-16f) filter.reset();
    }
}

// Silences the lines and filters and ends every glide at its target. The oscillators keep their
// phase.
void ChorusEffect::reset()
{
    if (const auto* list = voices_.list())
        for (Voice* voice : list->items) {
            if (!voice) continue;
            if (FrameRing* line = voice->line.ring()) line->clear();
            voice->delayRamp.setGeometric(voice->delayRamp.target, 0.0f);
            voice->depthRamp.setGeometric(voice->depthRamp.target, 0.0f);
        }
    for (VaryingScalar* r : {&dryRamp_, &feedbackRamp_, &wetRamp_, &wobbleRamp_, &normRamp_}) r->setGeometric(r->target, 0.0f);
    if (current_)
        for (FirstOrderFilter& f : current_->postFilters) f.reset();
}

} // namespace kelm
