/*
 * Filters stereo audio through a low shelf, three peaking bands and a high shelf in series, with
 * gains from -18 to +18 dB. Every 32 samples process has updateCoefficients turn the raw settings
 * into targets, glide the smoothed controls toward them and rebuild the coefficients that depend
 * on a moved control. The sample loop then runs on those coefficients, which both channels share,
 * while the filter memory is kept per channel. A new rate has to come in through setSampleRate,
 * because the glide step and the filter frequencies are scaled by it.
 */
#include "dsp/equalizer.h"

#include "bas/error.h"

#include <algorithm>
#include <cmath>

namespace Norvak::dsp {

namespace {
// Listed in the order of the Slot enum, whose values index the parameters, so the two must change
// together.
constexpr std::array<std::string_view, EqualizerModule::kSlots> kNames{
    "LS_cutoff", "LS_gain", "P1_cutoff", "P2_cutoff", "P3_cutoff", "P1_gain", "P2_gain", "P3_gain",
    "P1_bandwidth", "P2_bandwidth", "P3_bandwidth", "HS_cutoff", "HS_gain"};
constexpr float kPi = 3.14159265358979f;

// Shelf section factor k = sqrt(10^(G/40)) for the normalised gain s.
float shelfFactor(float s)
{
    // s = 0.5 is 0 dB and gives k = 1. A shelf section boosts by k * k and runs twice per sample,
    // so the whole shelf reaches k^4 = 10^(G/20), the full G dB.
    const float g = 36.0f * s - 18.0f;
    return std::sqrt(std::exp(g * 0.057564627f));
}
} // namespace

EqualizerModule::EqualizerModule()
    : params(kNames)
{
}

// Maps 0 to 0 and 1 to 1 but 0.5 to about 0.1, giving low frequencies most of the travel: a low
// shelf control at 0.5 sits at 20 + 280 * 0.1 = 48 Hz.
float EqualizerModule::curve(float x)
{
    return x * (0.054930616f + x * (-0.1339677f + x * (1.5810138f + x * (-2.4292266f + 1.92725f * x))));
}

// Bends the other way, 0.5 giving about 0.9, hence a band q of 18 - 17.5 * 0.9 = 2.25.
float EqualizerModule::curve2(float x)
{
    return x * (4.44938f + x * (-9.306213f + x * (11.136607f + x * (-7.207023f + 1.92725f * x))));
}

void EqualizerModule::setSampleRate(float rate)
{
    if (!KELM_CHECK(rate > 0.0f)) return; // keeps the previous rate
    sampleRate_ = rate;
    glideStep_ = 5.0f / rate * tickLength_;
    piOverRate_ = kPi / rate;
    clearStates();
    // Forced, because the coefficients depend on the rate even when no control moved. Each call
    // also glides the controls by at most one step, unless the last block was offline.
    updateCoefficients(true);
    updateCoefficients(true);
}

void EqualizerModule::clearStates()
{
    for (Shelf* sh : {&lowShelf_, &highShelf_})
        for (auto& sec : sh->state)
            for (float& s : sec) s = 0.0f;
    for (Band& b : bands_)
        for (int c = 0; c < 2; ++c) b.s1[c] = b.s2[c] = 0.0f;
}

void EqualizerModule::glide(float& s, float target) const
{
    const float d = target - s;
    // Landing exactly on the target matters: the callers compare for equality to stop recomputing.
    if (settle_ || std::fabs(d) <= glideStep_)
        s = target;
    else
        s += d > 0.0f ? glideStep_ : -glideStep_;
}

void EqualizerModule::updateShelf(Shelf& sh, bool force, bool low)
{
    bool moved = false;
    if (force || sh.cutoff != sh.cutoffTarget) {
        glide(sh.cutoff, sh.cutoffTarget);
        sh.fc = low ? lsMinHz_ + (lsMaxHz_ - lsMinHz_) * sh.cutoff : hsMinHz_ + (hsMaxHz_ - hsMinHz_) * sh.cutoff;
        moved = true;
    }
    if (force || sh.gain != sh.gainTarget) {
        glide(sh.gain, sh.gainTarget);
        sh.k = shelfFactor(sh.gain);
        moved = true;
    }
    if (!moved) return;
    const float e = std::tan(sh.fc * piOverRate_);
    const float k = sh.k;
    // The low branch has gain k * k at 0 Hz and 1 at half the sample rate, the high branch the
    // reverse. With k = 1, b0 is 1 and b1 equals a1, so the signal passes unchanged.
    if (low) {
        const float d = 1.0f / (1.0f + e / k);
        sh.b0 = (1.0f + k * e) * d;
        sh.b1 = (k * e - 1.0f) * d;
        sh.a1 = (e / k - 1.0f) * d;
    } else {
        const float d = 1.0f / (1.0f + k * e);
        sh.b0 = (k * k + k * e) * d;
        sh.b1 = (k * e - k * k) * d;
        sh.a1 = (k * e - 1.0f) * d;
    }
}

void EqualizerModule::updateCoefficients(bool force)
{
    // Compares raw settings, not curved or smoothed ones. The initial last values of -1 lie
    // outside 0..1, so the first update takes every setting.
    auto take = [force](float raw, float& last, float& target, float value) {
        if (force || raw != last) {
            last = raw;
            target = value;
        }
    };
    const EffectParams<kSlots>& p = params;
    take(p[LsCutoff], lowShelf_.lastRawCutoff, lowShelf_.cutoffTarget, curve(p[LsCutoff]));
    take(p[LsGain], lowShelf_.lastRawGain, lowShelf_.gainTarget, p[LsGain]);
    take(p[HsCutoff], highShelf_.lastRawCutoff, highShelf_.cutoffTarget, curve(p[HsCutoff]));
    take(p[HsGain], highShelf_.lastRawGain, highShelf_.gainTarget, p[HsGain]);
    // The offsets rely on the three cutoffs, gains and bandwidths each being consecutive in Slot.
    for (int i = 0; i < 3; ++i) {
        Band& b = bands_[i];
        take(p[P1Cutoff + i], b.lastRawCutoff, b.cutoffTarget, curve(p[P1Cutoff + i]));
        take(p[P1Gain + i], b.lastRawGain, b.gainTarget, p[P1Gain + i]);
        take(p[P1Bandwidth + i], b.lastRawBandwidth, b.bandwidthTarget, curve2(p[P1Bandwidth + i]));
    }

    updateShelf(lowShelf_, force, true);

    for (Band& b : bands_) {
        bool cutMoved = false, bwMoved = false, gainMoved = false;
        if (force || b.cutoff != b.cutoffTarget) {
            glide(b.cutoff, b.cutoffTarget);
            b.h = (bandMinHz_ + (bandMaxHz_ - bandMinHz_) * b.cutoff) * piOverRate_;
            b.cos2h = std::cos(2.0f * b.h);
            cutMoved = true;
        }
        if (force || b.bandwidth != b.bandwidthTarget) {
            glide(b.bandwidth, b.bandwidthTarget);
            b.q = qMax_ - (qMax_ - qMin_) * b.bandwidth;
            bwMoved = true;
        }
        if (cutMoved || bwMoved) b.t = std::tan(b.h / b.q);
        if (force || b.gain != b.gainTarget) {
            glide(b.gain, b.gainTarget);
            b.A = std::exp((36.0f * b.gain - 18.0f) * 0.115129255f);
            // Taking the smaller of A and 1 makes a cut the exact inverse of the equal boost.
            b.m = std::min(b.A, 1.0f);
            gainMoved = true;
        }
        if (!(cutMoved || bwMoved || gainMoved)) continue;
        const float d = 1.0f / (b.t + b.m);
        b.b0 = (b.t * b.A + b.m) * d;
        b.b1 = -2.0f * b.m * b.cos2h * d;
        b.b2 = (b.m - b.t * b.A) * d;
        b.a2 = (b.m - b.t) * d;
    }

    updateShelf(highShelf_, force, false);
}

std::int32_t EqualizerModule::process(const float* inL, const float* inR, float* outL, float* outR, const EffectBlockInfo& info)
{
    params.pull();
    // Must precede the first update below, whose glide reads it.
    settle_ = info.offline != 0;
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    for (std::int32_t i = 0; i < info.numSamples; ++i) {
        // i restarts with each block, so a block's first sample is preceded by an update.
        if ((i & tickMask_) == 0) updateCoefficients(false);
        for (int c = 0; c < 2; ++c) {
            float x = in[c][i];
            for (int s = 0; s < 2; ++s) {
                Shelf& sh = lowShelf_;
                const float y = sh.b0 * x + sh.state[s][c];
                sh.state[s][c] = sh.b1 * x - sh.a1 * y;
                x = y;
            }
            for (Band& b : bands_) {
                const float y = b.b0 * x + b.s1[c];
                // b1 doubles as the feedback coefficient, which has the same value in this filter.
                b.s1[c] = b.b1 * x - b.b1 * y + b.s2[c];
                b.s2[c] = b.b2 * x - b.a2 * y;
                x = y;
            }
            for (int s = 0; s < 2; ++s) {
                Shelf& sh = highShelf_;
                const float y = sh.b0 * x + sh.state[s][c];
                sh.state[s][c] = sh.b1 * x - sh.a1 * y;
                x = y;
            }
            out[c][i] = x;
        }
    }
    return 0;
}

} // namespace Norvak::dsp
