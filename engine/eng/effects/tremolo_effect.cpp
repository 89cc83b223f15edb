/*
 * Modulates the gain of the block in place with one waveform per channel. prepareData computes the
 * settings of the channels, adoptData hands them to the waveforms as pending and carries
 * waveforms, smoother history and phase over from the previous Data, and process reads the
 * waveforms at a shared phase, smooths them and scales the samples. TremoloWave::value changes
 * state: it watches its phase pass the start and the middle of the cycle to take in new settings,
 * so it has to be called in phase order.
 */
#include "eng/effects/tremolo_effect.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "dsp/sync_speed.h"
#include "eng/params/param.h"

namespace kelm {
namespace {

constexpr float kTremoloPi = std::numbers::pi_v<float>;

float fractional(float x) { return x - std::floor(x); }

// Linear interpolation through (x[i], y[i]), ends held.
float interpolate(const std::vector<float>& xs, const std::vector<float>& ys, float x)
{
    // Needs non-empty lists with strictly rising xs, as equal neighbours would divide by zero.
    if (x <= xs.front()) return ys.front();
    for (size_t i = 1; i < xs.size(); ++i)
        if (x <= xs[i]) return ys[i - 1] + (ys[i] - ys[i - 1]) * (x - xs[i - 1]) / (xs[i] - xs[i - 1]);
    return ys.back();
}

} // namespace

void TremoloWave::applyPending()
{
    active = pending;
    const float a = std::clamp(active[0], 0.0f, 1.0f);
    // The 1e-6 held back keeps rest above zero for a full triangle, so that b / rest stays finite.
    const float b = std::min(std::max(active[1], 0.0f), 1.0f - a - 1e-6f);
    const float rest = 1.0f - a - b;
    flat = a / 4.0f;
    if (rest > 1e-6f) {
        const float ramp = std::max(0.25f - a / 4.0f, 1e-6f);
        // k is where the straight middle of the ramp turns into a sine tip. s reaches k + 1 at the
        // end of the ramp, and norm scales that to 1. For a pure sine b is 0, so k = 0, norm = 1
        // and scale = 2 pi.
        k = (b / rest) * kTremoloPi / 2.0f;
        norm = 1.0f / (k + 1.0f);
        scale = (k + kTremoloPi / 2.0f) / ramp;
    } else {
        // For a pure square flat is 0.25, so the two plateaus in value meet and the ramp is not
        // reached.
        k = norm = scale = 0.0f;
    }
}

float TremoloWave::warp(float x) const
{
    const float u = std::fmod(x - flat, 1.0f);
    const float b = (active[2] + 1.0f) * 0.5f;
    // The rise takes the share b of the cycle: with skew 0.5, b is 0.75 and u = 0.375 lands on w =
    // 0.5, halfway up.
    const float w = u < b ? u / b : (u - b) / (1.0f - b) + 1.0f;
    float r = w * 0.5f + flat;
    if (r >= 1.0f) r -= 1.0f;
    return r;
}

float TremoloWave::value(float x)
{
    float p = warp(x + active[5]);
    const bool wrapped = p < 0.5f && prevPhase >= 0.5f;
    const bool half = p > 0.5f && prevPhase <= 0.5f;
    prevPhase = p;
    // The high level changes at the trough, where the output equals low whatever high is, and the
    // low level at the crest for the same reason, so neither change makes a step.
    if (first || wrapped) {
        ++cycles;
        applyPending();
        high = active[4];
    }
    if (first || half) low = active[3];
    first = false;
    if (p > 0.5f) p = 1.0f - p;
    if (p <= flat) return low;
    if (p >= 0.5f - flat) return high;
    const float t = (p - 0.25f) * scale;
    float s = t;
    if (t > k)
        s = k + std::sin(t - k);
    else if (t < -k)
        s = -k + std::sin(t + k);
    return (s * norm + 1.0f) * 0.5f * (high - low) + low;
}

bool TremoloEffect::prepareData(AudioEffect::Data& base, const Param& param, const EffectSlotParams& slot,
    const EffectUpdateContext& perChannel)
{
    auto& data = static_cast<Data&>(base);
    auto value = [&slot](size_t i) { return slotValue(slot, i); };
    const float sr = param.internalRenderRate();
    data.phase = 0.0f;
    data.invSampleRate = 1.0f / sr;
    data.rate = value(1);
    const size_t n = size_t(data.channelCount);
    data.channels.assign(n, TremoloChannel());

    // Depth becomes the share of gain taken away: 6 dB gives 1 - 0.501 = 0.499 and 20 dB gives
    // 0.9.
    const float depthGain = value(2) > 0.01f && slot.on != 0 ? 1.0f - std::pow(10.0f, -value(2) / 20.0f) : 0.0f;
    const float e = value(4);
    float squareness = 0.0f, linearity = 0.0f;
    if (e < 1.0f)
        squareness = 1.0f - e;
    else if (e <= 2.0f)
        linearity = e - 1.0f;
    // Holds b in warp between about 0.045 and 0.955 for skews of -1..1, so neither of its
    // divisions meets a zero.
    const float skew = value(5) * 0.90909094f;
    const bool mono = value(3) != 0.0f;

    // The instrument supplies no phase list yet: the default spreads a pair half
    // a cycle apart.
    std::vector<float> list;
    if (std::all_of(list.begin(), list.end(), [](float x) { return x == 0.0f; }))
        list = mono ? std::vector<float>{0.0f} : std::vector<float>{0.0f, 0.5f};
    std::vector<float> xs, ys;
    for (size_t i = 0; i < list.size(); ++i) {
        xs.push_back(float(i) / float(list.size()));
        ys.push_back(list[i]);
    }
    // Closes the circle one cycle on, so the default pair gives four channels 0, 0.25, 0.5 and
    // 0.75.
    xs.push_back(1.0f);
    ys.push_back(list[0] + 1.0f);
    const int32_t mode = param.userParams().outputMode;
    const bool spatial = mode == 3 || mode == 4;

    for (size_t c = 0; c < n; ++c) {
        float offset = mono ? 0.0f : std::fmod(interpolate(xs, ys, float(c) / float(n)), 1.0f);
        if (spatial && c < perChannel.channelValues.size()) offset += std::fmod(value(1) * perChannel.channelValues[c], 1.0f);
        TremoloChannel& ch = data.channels[c];
        ch.settings = {squareness, linearity, skew, 0.0f, depthGain, std::max(offset, 0.0f)};
        designOnePoleLowpass(2.0 / double(sr) * 700.0, ch.smoother, true);
    }
    return true;
}

void TremoloEffect::adoptData()
{
    const auto [next, prev] = adoptingData<Data>();
    if (prev) {
        if (prev->channels.size() == next->channels.size()) {
            for (size_t c = 0; c < next->channels.size(); ++c) {
                // Has to come before pending is set below, or the copy would overwrite the new
                // settings.
                next->channels[c].wave = prev->channels[c].wave;
                if (prev->invSampleRate == next->invSampleRate) {
                    next->channels[c].smoother.y1 = prev->channels[c].smoother.y1;
                    next->channels[c].smoother.x1 = prev->channels[c].smoother.x1;
                }
            }
        }
        next->phase = prev->phase;
    }
    rateRamp_.setLinear(next->rate, prev ? 100.0f : 0.0f);
    for (TremoloChannel& ch : next->channels) {
        ch.wave.pending = ch.settings;
        // A waveform that has not run yet has no cycle to finish, so it takes its settings at
        // once.
        if (ch.wave.first) {
            ch.wave.applyPending();
            ch.wave.low = ch.wave.active[3];
            ch.wave.high = ch.wave.active[4];
        }
    }
    current_ = next;
}

void TremoloEffect::process(SamplesChunk& block, const EffectRenderContext& context)
{
    Data* d = current_;
    if (!d || d->channels.size() != block.channels) return;
    const SyncSpeed sync(d->syncSpeed);
    if (sync.isValid()) rateRamp_.setLinear(sync.rate(std::clamp(context.tempo, 1.0, 1000.0)), 1000.0f);
    const size_t nc = block.channels;
    for (uint32_t f = 0; f < block.frames; ++f) {
        for (size_t c = 0; c < nc; ++c) {
            TremoloChannel& ch = d->channels[c];
            block.channel(uint32_t(c))[f] *= 1.0f - ch.smoother.process(ch.wave.value(d->phase));
        }
        // Advances after the inner loop, so the channels share one phase per frame. It may pass 1
        // within a block, which the fmod in warp absorbs.
        d->phase += rateRamp_.next() * d->invSampleRate;
    }
    d->phase = fractional(d->phase);
    for (size_t i = 0; i < 4; ++i) {
        if (i < nc) {
            TremoloWave& w = d->channels[i].wave;
            // With low at 0 the meter spans -high to high: for high = 0.5, a level of 0 reads
            // -0.5.
            meters[i] = 2.0f * (w.value(d->phase) - w.high / 2.0f);
        } else {
            meters[i] = -100.0f;
        }
    }
}

} // namespace kelm
