/*
 * Compresses all channels with one shared gain taken from their combined level. process pushes
 * each frame's energy through a sliding window, smooths the root into envelope_, asks
 * Data::gainFor for the gain and applies it to a slightly delayed copy of the signal. prepareData
 * derives the settings and sizes the window and delay line, and adoptData must take them over
 * before process can run. The envelope outlives settings changes, and new settings apply without a
 * glide.
 */
#include "eng/effects/compressor_effect.h"

#include <algorithm>
#include <cmath>

#include "bas/math_utils.h"

#include "dsp/samples_chunk.h"

namespace kelm {

namespace {

constexpr float kDbToLog = 0.115129255f; // ln 10 / 20

// The one-pole coefficient that covers 1 - 10^(-1/2) of a step in `ms`.
float smoothing(float sampleRate, float ms) { return std::exp(-0.05f / std::max(sampleRate * ms * 0.001f, 1.0f) * 23.025852f); }

} // namespace

CompressorEffect::CompressorEffect(RtUpdateContext* context)
    : AudioEffect(context), levelWindow_(context), lookaheadLine_(context)
{
}

// 17 frames at 48 kHz.
int32_t CompressorEffect::lookaheadFrames(float sampleRate) { return int32_t(std::lround(sampleRate * 0.00036281178f)); }

// Maps a linear level to a linear gain. With threshold -20, ratio 4 and no knee, a level of -8 dB
// maps to 12 / 4 - 20 = -17 dB, a gain of -9 dB or 0.355.
float CompressorEffect::Data::gainFor(float x) const
{
    // Also keeps zero away from the logarithm.
    if (double(x) < 1e-5) return 1.0f;
    const float level = 20.0f * std::log10(x);
    // Ratio 1 leaves every level as it is; the curve below would only add rounding.
    if (x <= kneeStartLevel || ratio == 1.0f) return 1.0f;
    float y;
    // A knee near zero takes the straight line, since the curve divides by the knee.
    if (level >= threshold + knee || double(knee) < 0.01) {
        y = (level - threshold) * (1.0f / ratio) + threshold;
    } else {
        const float d = level - (threshold - knee);
        // Meets the unchanged level at threshold - knee and the ratio line at threshold + knee.
        y = d + (0.25f / knee) * (1.0f / ratio - 1.0f) * d * d + (threshold - knee);
    }
    return y - level == 0.0f ? 1.0f : std::exp((y - level) * kDbToLog);
}

bool CompressorEffect::prepareData(AudioEffect::Data& base, const Param&, const EffectSlotParams& slot,
    const EffectUpdateContext&)
{
    auto& data = static_cast<Data&>(base);
    const float sr = data.sampleRate;
    const int32_t ch = data.channelCount;
    auto value = [&slot](size_t i) { return slotValue(slot, i); };
    const float attackMs = value(5);
    data.attackCoef = smoothing(sr, attackMs);
    data.releaseCoef = smoothing(sr, value(6));
    data.mix = value(1);
    data.threshold = value(4);
    // Below 1 the curve would expand without bound (1 / ratio); a negative knee
    // would leave a gap of no compression above the threshold and then a jump.
    data.knee = std::max(value(7), 0.0f);
    data.ratio = std::max(value(2), 1.0f);
    data.makeupGain = gainOfDecibels(value(3));
    data.kneeStartLevel = gainOfDecibels(data.threshold - data.knee);

    // Half the attack, at most 1.5 ms: a 10 ms attack at 48 kHz gives 72 frames.
    const float window = std::min(attackMs * 0.001f * 0.5f, 0.0015f) * sr;
    int32_t w = window >= 0.0f ? int32_t(std::floor(window + 0.5f)) : 0;
    if (w <= 0) w = 1;
    levelWindow_.setLength(w);
    // Turns the window's sum into a mean over frames and channels, so it must match the length set
    // above.
    data.levelNorm = 1.0f / float(std::max(w * ch, 1));
    data.lookahead = lookaheadFrames(sr);
    const uint32_t capacity = FrameRing::powerOfTwoAtLeast(uint32_t(std::lround(sr * 0.05f)));
    lookaheadLine_.configure(ch, int32_t(capacity));
    return true;
}

void CompressorEffect::adoptData()
{
    current_ = adoptingData<Data>().first;
    levelWindow_.adoptPending();
    lookaheadLine_.adoptPending();
}

void CompressorEffect::process(SamplesChunk& block, const EffectRenderContext&)
{
    const Data* d = current_;
    RunningSum* window = levelWindow_.window();
    FrameRing* line = lookaheadLine_.ring();
    if (!d || !window || !line || block.channels != uint32_t(d->channelCount) || line->channels != block.channels)
        return;
    const uint32_t nc = block.channels;
    const uint32_t delay = uint32_t(std::max(d->lookahead, 0));
    const float makeupMix = d->makeupGain * d->mix, dry = 1.0f - d->mix;
    float g = 0.0f;
    for (uint32_t f = 0; f < block.frames; ++f) {
        line->advance();
        float squares = 0.0f;
        for (uint32_t c = 0; c < nc; ++c) {
            const float x = block.channel(c)[f];
            line->write(c, x);
            squares += x * x;
        }
        const float level = std::sqrt(window->push(squares) * d->levelNorm);
        // A rising level uses the attack, a falling one the release.
        const float coef = envelope_ >= level ? d->releaseCoef : d->attackCoef;
        envelope_ = (1.0f - coef) * level + coef * envelope_;
        g = d->gainFor(envelope_);
        const float e = g * makeupMix + dry;
        // The level was measured on the undelayed input, so the gain starts to move before a peak
        // leaves the line. Dry and wet both come from the line and stay aligned.
        for (uint32_t c = 0; c < nc; ++c) block.channel(c)[f] = line->read(delay, c) * e;
    }
    meters[0] = envelope_;
    meters[1] = g;
}

void CompressorEffect::reset()
{
    if (RunningSum* window = levelWindow_.window()) window->clear();
    if (FrameRing* line = lookaheadLine_.ring()) line->clear();
    envelope_ = 0.0f;
}

} // namespace kelm
