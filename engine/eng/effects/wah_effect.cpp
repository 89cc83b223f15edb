/*
 * Filters the block with coefficients that hold for its length and move from block to block.
 * process derives a sweep position from pedal, envelope and oscillator, turns it into a target
 * that freqRamp_ approaches, has design compute the coefficients and then filters channel by
 * channel. Settings pass from prepareData through Data to adoptData, which keeps the filter
 * history if the channel count is unchanged. Once the mix rests at zero, process leaves the block
 * dry and resets the filters once.
 */
#include "eng/effects/wah_effect.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "eng/params/param.h"

namespace kelm {
namespace {

constexpr float kWahPi = std::numbers::pi_v<float>;
constexpr float kSqrt2 = std::numbers::sqrt2_v<float>;
constexpr float kMinFrequency = 20.0f; // Hz
constexpr float kMaxFrequency = 0.45f; // of the rate
constexpr float kMaxCorner = 0.49f; // of the rate

} // namespace

WahEffect::WahEffect(RtUpdateContext* context)
    : AudioEffect(context), lfoRateRamp_(1.0f)
{
}

WahEffect::Coefficients WahEffect::design(float fc, float next, float bandwidthFactor, float rate)
{
    Coefficients k;
    const float top = kMaxCorner * rate;
    // The bandwidth grows with the centre frequency: a factor of 200 at 500 Hz gives 100 Hz. The
    // upper limit keeps the tangent below its pole at half the rate.
    const float band = std::clamp(bandwidthFactor * fc / 1000.0f, 1e-3f, top);
    const float t1 = std::tan(kWahPi * band / rate);
    k.a = (t1 - 1.0f) / (t1 + 1.0f);
    k.d = -std::cos(2.0f * kWahPi * fc / rate);
    const float corner = std::clamp(next + band / 2.0f, 1e-3f, top);
    const float t2 = std::tan(kWahPi * corner / rate);
    // A second-order Butterworth low-pass, scaled to unit gain at 0 Hz: 4 * g equals 1 + c1 + c2.
    const float den = 1.0f + kSqrt2 * t2 + t2 * t2;
    k.g = t2 * t2 / den;
    k.c1 = 2.0f * (t2 * t2 - 1.0f) / den;
    k.c2 = (1.0f - kSqrt2 * t2 + t2 * t2) / den;
    return k;
}

bool WahEffect::prepareData(AudioEffect::Data& base, const Param& param, const EffectSlotParams& slot,
    const EffectUpdateContext&)
{
    auto& data = static_cast<Data&>(base);
    auto value = [&slot](size_t i) { return slotValue(slot, i); };
    const auto& voicing = param.instrumentData().eightValues.values;
    data.threshold = value(4);
    data.envelopeRange = voicing[7];
    // A range of 0 or less would divide by zero: it switches the envelope off.
    data.envelopeOn = data.threshold != 0.0f && data.envelopeRange > 0.0f;
    data.bandwidthFactor = voicing[1];
    data.freqLow = voicing[5];
    data.freqHigh = voicing[6];
    data.depth = value(3);
    data.bandPassGain = std::pow(10.0f, voicing[0] / 20.0f);
    data.lowPassGain = std::pow(10.0f, voicing[2] / 20.0f);
    data.renderRate = param.internalRenderRate();
    data.invRenderRate = 1.0f / data.renderRate;
    // Negative times count as 0 (an instant follower).
    data.attackTime = std::max(voicing[3], 0.0f);
    data.releaseTime = std::max(voicing[4], 0.0f);
    // A slot that is off becomes a mix of 0, so the effect fades out along mixRamp_ instead of
    // being cut.
    data.mix = slot.on != 0 ? value(1) : 0.0f;
    data.lfoStart = 0.0f;
    data.lfoRate = value(2);
    data.filterStates.assign(size_t(data.channelCount), {});
    return true;
}

void WahEffect::adoptData()
{
    const auto [next, prev] = adoptingData<Data>();
    if (prev && prev->filterStates.size() == next->filterStates.size()) next->filterStates = prev->filterStates;
    // mixRamp_ steps once per sample, so this is 50 ms, or 2400 steps at 48 kHz. The two
    // oscillator ramps below step at most once per block, so their 512 and 10 count blocks.
    mixRamp_.setGeometric(next->mix, prev ? std::floor(next->renderRate * 0.05f + 0.5f) : 0.0f);
    // Within the attack time the gap between envelope and peak shrinks to 1 / e. A time of 0 gives
    // exp(-infinity) = 0, and the envelope takes the peak at once.
    attackCoef_ = std::exp(-1.0f / (next->renderRate * next->attackTime));
    releaseCoef_ = std::exp(-1.0f / (next->renderRate * next->releaseTime));
    lfo_.start = next->lfoStart;
    lfo_.width = 0.5f - next->lfoStart;
    lfo_.phaseOffset = 0.0f;
    lfoDepthRamp_.setGeometric(next->depth, 512.0f);
    lfoRateRamp_.setLinear(next->lfoRate, 10.0f);
    current_ = next;
}

void WahEffect::process(SamplesChunk& block, const EffectRenderContext& context)
{
    Data* d = current_;
    if (!d) return;
    // A differing channel count is treated like a zero mix, because the histories would not fit
    // the block.
    if ((mixRamp_.value == 0.0f && !mixRamp_.isRamping()) || d->filterStates.size() != block.channels) {
        if (!idle_) reset();
        return;
    }
    idle_ = false;
    const uint32_t frames = block.frames;
    const uint32_t nc = block.channels;
    float p = slotIndex >= 0 && slotIndex < 3 ? context.pedals[size_t(slotIndex)] : 0.0f;

    // One envelope follows the loudest channel, so the channels sweep together. Its value after
    // the last frame sets the position for this block.
    for (uint32_t f = 0; f < frames; ++f) {
        float peak = 0.0f;
        for (uint32_t c = 0; c < nc; ++c) peak = std::max(peak, std::fabs(block.channel(c)[f]));
        const float k = peak > envelope_ ? attackCoef_ : releaseCoef_;
        envelope_ = (envelope_ - peak) * k + peak;
    }
    if (envelope_ < 1e-7f) envelope_ = 0.0f;
    if (d->envelopeOn && envelope_ >= 1e-5f) {
        // With a threshold of -40 dB, a range of 20 dB and an envelope at -30 dB, e is 10 and the
        // position rises by half the depth.
        const float e = std::clamp(20.0f * std::log10(envelope_) - d->threshold, 0.0f, d->envelopeRange);
        p += e * d->depth / d->envelopeRange;
    }
    if (lfoDepthRamp_.value != 0.0f || lfoDepthRamp_.isRamping()) {
        const float g = lfoDepthRamp_.nextGeometric();
        p += d->depth * (g == 0.0f ? 0.0f : (lfo_.value(lfoPhase_) + 1.0f) * g * 0.5f);
        const float step = lfoRateRamp_.next();
        const float phase = step * float(frames) / d->renderRate + lfoPhase_;
        lfoPhase_ = phase - std::floor(phase);
        // At rate 0 the phase walks back to 0 by 0.1 per block instead of staying where it
        // stopped.
        if (lfoRateRamp_.value == 0.0f && lfoPhase_ > 0.0f) lfoPhase_ = std::max(lfoPhase_ - 0.1f, 0.0f);
    }

    const float rate = d->renderRate;
    // The sum in p can pass 1, so the limits are put on the frequency.
    const float target = std::clamp((1.0f - p) * d->freqLow + p * d->freqHigh, kMinFrequency, kMaxFrequency * rate);
    const float fc = freqRamp_.value;
    // Zero is the mark that reset leaves: the next active block starts right at the target, with
    // no sweep from an old position.
    if (!(fc > 0.0f)) {
        freqRamp_.setGeometric(target, 0.0f);
    } else if (std::max(fc / target, target / fc) > 1.0001f) {
        // Sets a pace of 64 octaves a second. An octave at 48 kHz with 64 frames takes 48000 /
        // 4096 = 11.7, rounded up to 12 blocks.
        const float n = std::ceil(std::fabs(std::log2(target / fc)) * rate / (64.0f * float(frames)));
        freqRamp_.setGeometric(target, std::clamp(n, 1.0f, 10000.0f));
    }
    const float now = freqRamp_.value;
    freqRamp_.advanceGeometric();
    const Coefficients k = design(now, freqRamp_.value, d->bandwidthFactor, rate);

    // Every channel replays the same steps of the mix ramp.
    VaryingScalar mix = mixRamp_;
    for (uint32_t c = 0; c < nc; ++c) {
        mix = mixRamp_;
        auto& s = d->filterStates[c];
        float y1 = s[0], y2 = s[1], a1 = s[2], a2 = s[3], x1 = s[4], x2 = s[5];
        if (std::fabs(a1) < 1e-10f) a1 = 0.0f;
        if (std::fabs(y1) < 1e-10f) y1 = 0.0f;
        float* io = block.channel(c);
        for (uint32_t f = 0; f < frames; ++f) {
            const float x = io[f];
            const float ap = -k.a * x + k.d * (1.0f - k.a) * x1 + x2 - k.d * (1.0f - k.a) * a1 + k.a * a2;
            const float lp = k.g * (x + 2.0f * x1 + x2) - k.c1 * y1 - k.c2 * y2;
            const float m = mix.nextGeometric();
            // At the centre frequency the all-pass inverts the signal, so x - ap is 2x and the 0.5
            // restores unit gain; far from it ap is close to x and the difference cancels.
            io[f] = (lp * d->lowPassGain + (x - ap) * d->bandPassGain * 0.5f) * m + (1.0f - m) * x;
            x2 = x1;
            x1 = x;
            a2 = a1;
            a1 = ap;
            y2 = y1;
            y1 = lp;
        }
        s = {y1, y2, a1, a2, x1, x2};
    }
    // Written back once, so the ramp advances by one block however many channels there are.
    mixRamp_ = mix;
}

void WahEffect::reset()
{
    if (current_)
        for (auto& s : current_->filterStates) s = {};
    freqRamp_.setGeometric(0.0f, 0.0f);
    idle_ = true;
}

} // namespace kelm
