/*
 * Sends stereo input through two ring buffers. process splits it into blocks; for each sample
 * processBlock reads both lines, combines the delayed signal with the input, filters and saturates
 * the result, writes it back and mixes the output. Rings, filter states, gains and the smoothed
 * tempo carry over between blocks. reset returns them to their start values and makes the next
 * block set its delay directly from the free time.
 */
#include "dsp/delay.h"

#include <algorithm>
#include <cmath>

namespace Norvak::dsp {

namespace {
// The order must follow the Slot enum: bind finds a slot by its name here, while the code below
// reads it by enum value.
constexpr std::array<std::string_view, DelayModule::kSlots> kNames{
    "time1", "time1sync", "feedback1", "time2", "time2sync", "feedback2", "damping", "midi sync", "ping pong", "link", "phase inv", "dry/wet"};
constexpr float kPi = 3.14159265358979f;
} // namespace

DelayModule::DelayModule()
    : params(kNames)
{
    for (Line& l : lines_) l.ring.assign(kRingSize, 0.0f);
}

// Interpolates between nine points. For x = 0.3, pos is 2.4 and the result 800 + 0.4 * 800 = 1120,
// which updateParameters doubles to 2240 samples. NaN fails the first test and gives 200.
float DelayModule::timeTable(float x)
{
    static constexpr float kPoints[9] = {200, 400, 800, 1600, 3200, 6400, 12800, 17000, 22050};
    if (!(x >= 0.0f)) return kPoints[0];
    if (x >= 1.0f) return kPoints[8];
    const float pos = 8.0f * x;
    const int i = std::min(static_cast<int>(pos), 7);
    const float f = pos - static_cast<float>(i);
    return kPoints[i] + f * (kPoints[i + 1] - kPoints[i]);
}

// Steps of 1/16 pick the entry: x = 0.5 gives index 8, so 1.5 repeats per beat. Zero, negative
// values and NaN give 32.
float DelayModule::syncDivision(float x)
{
    static constexpr float kDivisions[16] = {16, 12, 8, 6, 4, 3, 2.6666667f, 2, 1.5f, 1.3333334f, 1, 0.75f, 0.6666667f, 0.5f, 0.33333334f, 0.25f};
    if (!(x > 0.0f)) return 32.0f;
    if (x < 0.0625f) return 16.0f;
    const int i = std::min(static_cast<int>(x * 16.0f), 15);
    return kDivisions[i];
}

void DelayModule::reset()
{
    initialised_ = false;
    for (Line& l : lines_) {
        std::fill(l.ring.begin(), l.ring.end(), 0.0f);
        l.write = l.read = 0;
        l.frac = 0.0f;
        l.low = l.band = 0.0f;
    }
    tempo1_ = tempo2_ = 120.0f;
    gain_[0] = gain_[1] = 0.0f;
    prevRightFeed_ = 0.0f;
    antiDenormal_ = 1e-25f;
}

void DelayModule::updateParameters()
{
    const bool changed = params.pull();
    if (!changed && initialised_) return;
    const bool linked = params[Link] > 0.0f;
    const float right = linked ? params[Time1] : params[Time2];
    division_[0] = syncDivision(params[Time1]);
    freeTime_[0] = 2.0f * timeTable(params[Time1]);
    feedback_[0] = params[Feedback1];
    division_[1] = syncDivision(right);
    freeTime_[1] = 2.0f * timeTable(right);
    feedback_[1] = linked ? params[Feedback1] : params[Feedback2];
    if (!initialised_) {
        for (int c = 0; c < 2; ++c) {
            Line& l = lines_[c];
            l.delay = std::clamp(freeTime_[c], 65.0f, static_cast<float>(kRingSize));
            l.read = (l.write - static_cast<std::int32_t>(l.delay) + kRingSize) % kRingSize;
        }
    }
    initialised_ = true;
}

std::int32_t DelayModule::process(const float* inL, const float* inR, float* outL, float* outR, const EffectBlockInfo& info)
{
    // Without a rate and a tempo the filter and sync times are undefined and would
    // leave NaN in the rings for good: pass the block through untouched.
    if (!(info.sampleRate > 0.0f) || !(info.tempo > 0.0f)) {
        for (std::int32_t i = 0; i < info.numSamples; ++i) outL[i] = inL[i], outR[i] = inR[i];
        return 0;
    }
    for (std::int32_t done = 0; done < info.numSamples; done += kMaxBlock) {
        const std::int32_t n = std::min(kMaxBlock, info.numSamples - done);
        processBlock(inL + done, inR + done, outL + done, outR + done, n, info.sampleRate, info.tempo);
    }
    return 0;
}

void DelayModule::processBlock(const float* inL, const float* inR, float* outL, float* outR, std::int32_t n, float sampleRate, float tempo)
{
    updateParameters();
    // Flipping the sign each block keeps this tiny offset from building up as DC while it holds
    // the feedback path off denormal values.
    antiDenormal_ = -antiDenormal_;
    const float P = antiDenormal_;

    tempo1_ += (tempo - tempo1_) * 0.001f;
    tempo2_ += (tempo1_ - tempo2_) * 0.001f;

    // A longer delay would put the read position among the slots this block is about to overwrite.
    const float maxDelay = static_cast<float>(kRingSize - n);
    float target[2];
    for (int c = 0; c < 2; ++c) {
        float t = freeTime_[c];
        // At 48000 Hz, tempo 120 and division 2 this gives 48000 / 4 = 12000 samples.
        if (params[MidiSync] > 0.0f) t = sampleRate / std::min(tempo2_ * division_[c] / 60.0f, 2000.0f);
        target[c] = std::clamp(t, 65.0f, maxDelay);
    }
    const float fbTarget[2] = {1.6f * feedback_[0], 1.6f * feedback_[1]};
    const float U = 2.0f * std::sin(300.0f * kPi / sampleRate);
    const bool pingPong = params[PingPong] > 0.0f;
    const float C = pingPong ? 0.0375f : 0.25f;
    const float nf = static_cast<float>(n);
    // Limits for the change in read speed. For n = 512 they are about -0.5 and 0.998, so a glide
    // reads at half to nearly double speed; for n = 1 both are 0 and the delay stays put. Within
    // them each sample closes 0.5 percent of the remaining distance r.
    const float lo = nf / (2.0f * nf - 1.0f) - 1.0f;
    const float hi = (2.0f * nf - 1.0f) / nf - 1.0f;
    float r[2] = {lines_[0].delay - target[0], lines_[1].delay - target[1]};
    const float fbStep[2] = {(fbTarget[0] - gain_[0]) / 32.0f, (fbTarget[1] - gain_[1]) / 32.0f};
    float g[2] = {gain_[0], gain_[1]};
    const float H = params[Damping];
    const float M = params[DryWet];
    const float wetR = params[PhaseInv] >= 0.5f ? -M : M;

    for (std::int32_t i = 0; i < n; ++i) {
        const float xL = inL[i], xR = inR[i];
        float d[2];
        for (int c = 0; c < 2; ++c) {
            const Line& l = lines_[c];
            const std::int32_t k = static_cast<std::int32_t>(l.frac);
            const float f = l.frac - static_cast<float>(k);
            const std::int32_t p0 = (l.read + k) % kRingSize;
            const std::int32_t p1 = (p0 + 1) % kRingSize;
            d[c] = (1.0f - f) * l.ring[p0] + f * l.ring[p1] + P;
        }
        const float aL = 0.6f * (g[0] * d[0] + (pingPong ? xL + xR : xL));
        const float aR = 0.6f * (g[1] * d[1] + (pingPong ? 0.0f : xR));
        float s[2];
        if (pingPong) {
            // The summed input enters the right line first. What that line feeds back reaches the
            // left one a sample later through prevRightFeed_, so echoes alternate sides.
            s[0] = 0.6f * prevRightFeed_;
            s[1] = 0.6f * aL;
        } else {
            s[0] = 0.5f * aL;
            s[1] = 0.5f * aR;
        }
        prevRightFeed_ = aR;
        for (int c = 0; c < 2; ++c) {
            Line& l = lines_[c];
            l.low += U * l.band;
            const float high = s[c] - l.band - l.low;
            l.band += U * high;
            float v = ((1.0f - H) * s[c] + H * 0.9f * (l.band + 0.5f * s[c] + P)) * C;
            // This curve reaches 1 at v = 3 (3 * 36 / 108) and keeps rising beyond it, hence the
            // clamp. Dividing by C afterwards bounds the ring values at 2 / C, which is 8 for C =
            // 0.25.
            v = v * (v * v + 27.0f) / (9.0f * v * v + 27.0f);
            v = std::clamp(v, -1.0f, 1.0f);
            l.ring[(l.write + i) % kRingSize] = v * 2.0f / C;
        }
        outL[i] = (1.0f - M) * xL + M * d[0];
        outR[i] = (1.0f - M) * xR + wetR * d[1];
        for (int c = 0; c < 2; ++c) {
            const float step = std::clamp(0.005f * r[c], lo, hi);
            lines_[c].frac += 1.0f + step;
            r[c] -= step;
        }
        for (int c = 0; c < 2; ++c) {
            // The gain ramps over 32 samples and stops on its target. A shorter block cuts the
            // ramp off, since gain_ takes the target afterwards.
            if ((fbStep[c] > 0.0f && g[c] < fbTarget[c]) || (fbStep[c] < 0.0f && g[c] > fbTarget[c])) {
                g[c] += fbStep[c];
                if ((fbStep[c] > 0.0f) == (g[c] > fbTarget[c])) g[c] = fbTarget[c];
            }
        }
    }

    for (int c = 0; c < 2; ++c) {
        Line& l = lines_[c];
        gain_[c] = fbTarget[c];
        // Whole samples travelled are dropped from frac because read is derived afresh from the
        // new delay, which still differs from the target by what is left of r.
        l.frac -= std::floor(l.frac);
        l.delay = target[c] + r[c];
        l.write = (l.write + n) % kRingSize;
        l.read = (l.write - static_cast<std::int32_t>(l.delay) + kRingSize) % kRingSize;
    }
}

} // namespace Norvak::dsp
