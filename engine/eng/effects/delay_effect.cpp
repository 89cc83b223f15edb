/*
 * Runs a feedback delay one block at a time, with its settings and memory built on the control
 * side and taken over on the audio side. prepareData fills a Data and sizes the delay lines;
 * adoptData switches to both and aims the gain ramps. process chooses the delay, pushes the input
 * into the lines, sums the read taps, clamps and filters that sum into wet, mixes wet into the
 * block, and last adds wet to the block it just pushed. The next repeats are read from that stored
 * sum of input and feedback.
 */
#include "eng/effects/delay_effect.h"

#include <algorithm>
#include <cmath>

#include "bas/math_utils.h"
#include "dsp/sync_speed.h"

namespace kelm {

namespace {

constexpr float kSilent = 1e-5f; // -100 dB, where fades start and end

uint32_t maxDelayFrames(float sampleRate, float maxDelayMs)
{
    return uint32_t(std::ceil(double(sampleRate) * double(maxDelayMs) * 0.001));
}

} // namespace

void DelayEffect::Delays::configure(int32_t channels, int32_t blockLength, int32_t maxDelay)
{
    // Unchanged sizes keep the current lines, so turning a knob does not cut off the repeats still
    // sounding.
    if (lastPayload() && channels == channels_ && blockLength == blockLength_ && maxDelay == maxDelay_) return;
    auto* data = new Data;
    data->lines.resize(size_t(std::max(channels, 0)));
    for (DelayBuffer& line : data->lines) line.configure(uint32_t(blockLength), uint32_t(maxDelay));
    // The sizes are recorded only once the payload is accepted; after a refusal the next call with
    // the same sizes tries again.
    if (!setPayload(data)) return;
    channels_ = channels;
    blockLength_ = blockLength;
    maxDelay_ = maxDelay;
}

DelayEffect::Delays::Data* DelayEffect::Delays::adoptPending()
{
    adopt(1);
    return current();
}

DelayEffect::DelayEffect(RtUpdateContext* context)
    : AudioEffect(context), delays_(context)
{
}

uint32_t DelayEffect::delayFrames(float sampleRate, float ms, uint32_t blockLength, float maxDelayMs)
{
    const uint32_t maxD = maxDelayFrames(sampleRate, maxDelayMs);
    // Rounds to the nearest frame, then limits the value while it is still a double, since
    // converting one too large for uint32_t is undefined.
    const double d = std::floor(double(sampleRate) * double(ms) * 0.001 + 0.5);
    const uint32_t frames = d <= 0.0 ? 0u : (d >= double(maxD) ? maxD : uint32_t(d));
    // A delay under one block would read samples whose feedback is not added yet. At 48 kHz, 0.5
    // ms is 24 frames, which a 256-frame block raises to 256. The maximum is applied last, so it
    // wins over the block length.
    return std::min(maxD, std::max(frames, blockLength));
}

bool DelayEffect::prepareData(AudioEffect::Data& base, const Param&, const EffectSlotParams& slot,
    const EffectUpdateContext&)
{
    auto& data = static_cast<Data&>(base);
    const float sr = data.sampleRate;
    const uint32_t ch = uint32_t(data.channelCount), frames = uint32_t(data.blockLength);
    auto value = [&slot](size_t i) { return slotValue(slot, i); };
    data.maxDelayMs = kMaxDelayMs;
    data.mix = std::clamp(value(1), 0.0f, 1.0f);
    data.timeMs = std::clamp(value(5), 0.0f, data.maxDelayMs);
    data.feedback = std::clamp(value(6), 0.0f, 0.999f);
    data.tone = std::clamp(value(4), -1.0f, 1.0f);
    data.invertOddChannels = value(2) > 0.5f;

    // Low shelf from 2000 Hz (tone -1) to 800 Hz (tone +1).
    const float h = data.tone >= 0.0f ? 40.0f * data.tone : 30.0f * data.tone;
    ParametricEqualizer::BandList list;
    // The shelf acts on the lows by -h. At tone -1, h is -30: the lows are raised 30 dB and the
    // master gain takes 30 dB off everything, so only the highs end up lower. At tone +1 the shelf
    // alone cuts the lows by 40 dB.
    list.masterGain = data.tone >= 0.0f ? 1.0f : gainOfDecibels(h);
    list.bands = {{int32_t(SectionType::LowShelf), 1400.0f - 600.0f * data.tone, -h, 0.6f}};
    data.toneEq.setup({&list, 1}, sr, ch);

    data.tapsOut = SamplesChunk(ch, frames);
    data.wet = SamplesChunk(ch, frames);
    delays_.configure(int32_t(ch), int32_t(frames), int32_t(maxDelayFrames(sr, data.maxDelayMs)));
    return true;
}

void DelayEffect::adoptData()
{
    const auto [next, prev] = adoptingData<Data>();
    // Ramps last 10 ms, or no time at all for the first Data.
    const float n = prev ? next->sampleRate * 0.01f : 0.0f;
    // Mix 0.25 gives dry 1 and wet 0.5, mix 0.5 gives 1 and 1, mix 0.75 gives dry 0.5 and wet 1.
    dryGain_.setGeometric(next->mix >= 0.5f ? 2.0f * (1.0f - next->mix) : 1.0f, n);
    wetGain_.setGeometric(next->mix >= 0.5f ? 1.0f : 2.0f * next->mix, n);
    feedbackGain_.setGeometric(next->feedback, n);
    current_ = next;
    if (prev) {
        next->toneEq.takeStateFrom(const_cast<Data*>(prev)->toneEq, true);
        // Audio stored at another rate would play back at the wrong pitch. current_ already points
        // to next here, so reset also clears the filter state just carried over.
        if (prev->sampleRate != next->sampleRate) reset();
    }
    if (delays_.pendingPayload()) delaysData_ = delays_.adoptPending();
}

void DelayEffect::fadeTo(Tap& tap, float target, float rate) const
{
    // Both ends are held at -100 dB or above because a geometric ramp cannot start from or reach
    // zero.
    const float from = std::max(tap.gain.value, kSilent), to = std::max(target, kSilent);
    // The factor is 1/180 second per dB: a full 100 dB fade takes about 0.56 s, or some 26667
    // frames at 48 kHz. A rate of 0 gives no steps, so the gain jumps.
    const float steps = std::ceil(std::fabs(20.0f * std::log10(to) - 20.0f * std::log10(from)) * 0.0055555557f * rate);
    tap.gain.setGeometric(to, steps);
}

void DelayEffect::setDelay(float ms)
{
    const Data* d = current_;
    const uint32_t maxD = maxDelayFrames(d->sampleRate, d->maxDelayMs);
    const uint32_t target = delayFrames(d->sampleRate, ms, uint32_t(d->blockLength), d->maxDelayMs);
    // Called for every block; with an unchanged target, fades under way simply continue.
    if (target == delaySamples_) return;
    delaySamples_ = target;
    Tap* picked = nullptr;
    // A tap already at the target is reused, so going back to the previous time in mid-fade turns
    // the fade round from its present gain. Otherwise the quieter tap is moved, where the jump is
    // least audible.
    for (Tap& tap : taps_)
        if (tap.delay == target) {
            picked = &tap;
            break;
        }
    if (!picked) {
        picked = &taps_[0];
        for (Tap& tap : taps_)
            if (tap.gain.value < picked->gain.value) picked = &tap;
    }
    const float rate = firstBlock_ ? 0.0f : d->sampleRate;
    for (Tap& tap : taps_) {
        if (&tap == picked) continue;
        fadeTo(tap, 0.0f, rate);
        // A tap beyond the lines (after a rate change) may only stay silent.
        if (tap.delay > maxD) {
            tap.gain = VaryingScalar(0.0f);
            tap.delay = 0;
        }
    }
    fadeTo(*picked, 1.0f, rate);
    picked->delay = target;
}

void DelayEffect::process(SamplesChunk& block, const EffectRenderContext& context)
{
    Data* d = current_;
    Delays::Data* lines = delaysData_;
    const uint32_t nc = block.channels, frames = block.frames;
    if (!d || !lines || nc != uint32_t(d->channelCount) || lines->lines.size() != nc) return;
    if (nc > 0 && (frames != lines->lines[0].blockSize || frames > uint32_t(d->blockLength))) return;

    float ms = d->timeMs;
    const SyncSpeed sync(d->syncSpeed);
    if (sync.isValid()) {
        const float rate = sync.rate(context.tempo);
        // A rate of 2 cycles per second gives 500 ms; 0.5 would give 2000 ms, which setDelay cuts
        // to the maximum.
        if (rate > 0.0f) ms = 1000.0f / rate;
    }
    setDelay(ms);

    for (uint32_t c = 0; c < nc; ++c) lines->lines[c].pushChannel(block, c);

    SamplesChunk& tapsOut = d->tapsOut;
    SamplesChunk& wet = d->wet;
    tapsOut.frames = frames;
    wet.frames = frames;
    tapsOut.clear();
    for (Tap& tap : taps_) {
        // A tap resting at the silent level is skipped, but one just starting to fade in has the
        // same level and must run, hence the ramp test.
        if (!(tap.gain.value > kSilent) && !tap.gain.isRamping()) continue;
        VaryingScalar end = tap.gain;
        for (uint32_t c = 0; c < nc; ++c) {
            // Every channel works on its own copy of the ramp, so all get the same gains; the end
            // state is stored once, after the last channel.
            VaryingScalar g = tap.gain;
            lines->lines[c].addRamped(tap.delay, g, tapsOut.channel(c));
            end = g;
        }
        tap.gain = end;
    }

    for (uint32_t c = 0; c < nc; ++c) {
        // The inversion sits inside the loop, so an odd channel's first repeat is inverted, its
        // second upright, and so on.
        const float sign = d->invertOddChannels && (c & 1u) ? -1.0f : 1.0f;
        const float* in = tapsOut.channel(c);
        float* out = wet.channel(c);
        for (uint32_t i = 0; i < frames; ++i) out[i] = std::clamp(sign * in[i], -kLoopLimit, kLoopLimit);
    }
    d->toneEq.process(wet);

    for (uint32_t i = 0; i < frames; ++i) {
        const float dry = dryGain_.nextGeometric(), w = wetGain_.nextGeometric();
        for (uint32_t c = 0; c < nc; ++c) block.channel(c)[i] = block.channel(c)[i] * dry + wet.channel(c)[i] * w;
    }

    VaryingScalar fbEnd = feedbackGain_;
    for (uint32_t c = 0; c < nc; ++c) {
        VaryingScalar fb = feedbackGain_;
        // This is the block pushed above, so wet returns one delay later. With feedback 0.5 and a
        // neutral tone, successive repeats have levels 1, 0.5 and 0.25.
        float* loop = lines->lines[c].currentBlock();
        const float* w = wet.channel(c);
        for (uint32_t i = 0; i < frames; ++i) loop[i] += w[i] * fb.nextGeometric();
        fbEnd = fb;
    }
    feedbackGain_ = fbEnd;
    firstBlock_ = false;
}

void DelayEffect::reset()
{
    if (delaysData_)
        for (DelayBuffer& line : delaysData_->lines) line.reset();
    if (current_) current_->toneEq.clearState();
    firstBlock_ = true;
}

} // namespace kelm
