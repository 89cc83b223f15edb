/*
 * Sweeps a chain of all-pass sections over the block in place, working out the break frequency per
 * sample and channel. prepareData turns the slot values into a Data with zeroed section states,
 * adoptData makes it current, aims the ramps at its values and takes over fitting states, and
 * process then runs cascade on those states. The oscillator phase and the ramps live in the effect
 * rather than in Data, so they survive a change of settings.
 */
#include "eng/effects/phaser_effect.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/sync_speed.h"

namespace kelm {

PhaserEffect::PhaserEffect(RtUpdateContext* context)
    : AudioEffect(context)
{
    // A triangle with rounded tips.
    shape_.setup(0.0f, 0.8f, 0.0f);
}

float PhaserEffect::cascade(float a, float g, float* s, uint32_t n, float x)
{
    // Solves the feedback loop in closed form: y = aN * (x + g * y) + rest is linear in y, so y is
    // known before a state is touched. The second loop then sends u = x + g * y through the
    // sections and stores their new states. Feedback of at most 0.99 keeps the divisor off zero
    // when aN nears 1.
    const float b = 1.0f - a * a;
    // Output of the cascade without feedback for input 0: sum over the states
    // weighted by the powers of a that lie after them; aN = a^n.
    float rest = 0.0f, aN = 1.0f;
    for (uint32_t j = n; j-- > 0;) {
        rest += b * aN * s[j];
        aN *= a;
    }
    const float y = (aN * x + rest) / (1.0f - g * aN);
    float u = x + g * y;
    for (uint32_t j = 0; j < n; ++j) {
        const float out = a * u + b * s[j];
        float next = u - a * s[j];
        // Drops a fading state to zero before it reaches the denormals, which are slow to compute
        // with.
        if (std::fabs(next) <= 1e-15f) next = 0.0f;
        s[j] = next;
        u = out;
    }
    return y;
}

bool PhaserEffect::prepareData(AudioEffect::Data& base, const Param&, const EffectSlotParams& slot,
    const EffectUpdateContext&)
{
    auto& data = static_cast<Data&>(base);
    auto value = [&slot](size_t i) { return slotValue(slot, i); };
    data.mix = value(1);
    data.feedback = std::min(value(6), 0.99f);
    data.intensity = value(3);
    data.spread = value(4);
    const float stages = std::trunc(value(5));
    // The limits are compared as floats before the cast, so 1e10 gives 40 and -3 gives 2 without
    // an out-of-range conversion.
    data.stages = stages >= float(kMaxStages) ? kMaxStages : (stages <= float(kMinStages) ? kMinStages : uint32_t(stages));
    data.rate = value(2);
    data.states.assign(size_t(data.channelCount), std::vector<float>(data.stages + 1, 0.0f));
    return true;
}

void PhaserEffect::adoptData()
{
    const auto [next, prev] = adoptingData<Data>();
    // Changes glide over a tenth of a second, 4800 samples at 48 kHz; the first Data has nothing
    // to glide from.
    const float n = prev ? std::trunc(0.1f * next->sampleRate) : 0.0f;
    mixRamp_.setLinear(next->mix, n);
    feedbackRamp_.setLinear(next->feedback, n);
    intensityRamp_.setLinear(next->intensity, n);
    spreadRamp_.setLinear(next->spread, n);
    rateRamp_.setLinear(next->rate, n);
    // A state belongs to one section's place in the chain, so histories carry over only between
    // equal layouts.
    if (prev && prev->states.size() == next->states.size())
        for (size_t c = 0; c < next->states.size(); ++c)
            if (prev->states[c].size() == next->states[c].size()) next->states[c] = prev->states[c];
    current_ = next;
}

void PhaserEffect::process(SamplesChunk& block, const EffectRenderContext& context)
{
    Data* d = current_;
    if (!d || d->states.size() != block.channels || d->stages == 0) return;
    const float sr = d->sampleRate;
    const uint32_t frames = block.frames;
    const SyncSpeed sync(d->syncSpeed);
    if (sync.isValid() && sync.rate(context.tempo) > 0.0f) rateRamp_.setLinear(sync.rate(context.tempo), 0.0f);
    const float target = slotIndex >= 0 && slotIndex < 3 ? context.pedals[size_t(slotIndex)] : 0.0f;
    // pedalRamp_ steps once per block, so its length counts blocks: a full swing takes 0.2 s, or
    // 20 steps at 48 kHz with 480 frames.
    pedalRamp_.setLinear(target, std::fabs(target - pedalRamp_.value) * 0.2f * sr / float(frames));
    const float p = pedalRamp_.next();

    const uint32_t nc = block.channels;
    const uint32_t n = d->stages;
    // Chosen so that, in either term of fc, an exponent of 0 gives 240 / n Hz and an exponent of 1
    // gives 700 Hz for whatever n: with n = 24, 10 Hz * 70.
    const float base = 700.0f * float(n) / 240.0f;
    constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
    for (uint32_t f = 0; f < frames; ++f) {
        const float m = mixRamp_.next();
        const float g = feedbackRamp_.next();
        const float intensity = intensityRamp_.next();
        const float r = rateRamp_.next();
        const float s = spreadRamp_.next();
        phase_ += r / sr;
        phase_ -= std::floor(phase_);
        const float pedalTerm = std::pow(base, intensity * p);
        for (uint32_t c = 0; c < nc; ++c) {
            // For stereo at spread 1, channel 1 runs 0.5 * 0.5 = 0.25 cycle ahead of channel 0.
            float phi = (float(c / 2) / float(nc) + float(c % 2) * 0.5f) * s * 0.5f + phase_;
            phi -= std::floor(phi);
            const float w = r != 0.0f ? shape_.value(phi) : 0.0f;
            // The cap holds the tangent's argument at 0.475 pi or less, short of its pole at pi /
            // 2.
            const float fc = std::min((240.0f / float(n)) * (std::pow(base, w * intensity) + pedalTerm), 0.2375f * sr);
            const float t = std::tan(twoPi * fc / sr);
            const float a = (t - 1.0f) / (t + 1.0f);
            float* io = block.channel(c);
            const float x = io[f];
            const float y = cascade(a, g, d->states[c].data(), n, x);
            io[f] = (1.0f - m / 2.0f) * x + y * m / 2.0f;
        }
    }
}

void PhaserEffect::reset()
{
    if (current_)
        for (auto& s : current_->states) std::fill(s.begin(), s.end(), 0.0f);
    for (VaryingScalar* r : {&rateRamp_, &intensityRamp_, &mixRamp_, &feedbackRamp_}) r->setLinear(r->target, 0.0f);
}

} // namespace kelm
