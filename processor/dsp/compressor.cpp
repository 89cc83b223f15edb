/*
 * Compresses a stereo pair with one shared gain, so the balance between the channels holds. Each
 * block pulls the slots, lets updateControls turn them into gains and coefficients, then runs
 * detector and gain sample by sample. setSampleRate has to come first, since its forced pass
 * computes values that unchanged slots would otherwise leave at their initial zeros.
 */
#include "dsp/compressor.h"

#include "bas/error.h"

#include <algorithm>
#include <cmath>

namespace Norvak::dsp {

namespace {
// The order must match the Slot enum, which indexes params.
constexpr std::array<std::string_view, CompressorModule::kSlots> kNames{
    "input_gain", "output_gain", "attack", "release", "threshold", "ratio", "gain_reduction"};

// The factor is ln(10)/20, so -6 dB gives about 0.501.
float dbToGain(float db) { return std::exp(db * 0.115129255f); }
} // namespace

CompressorModule::CompressorModule()
    : params(kNames)
{
}

float CompressorModule::warp(float x) { return (std::exp(3.0f * x) - 1.0f) * 0.052395698f; }

void CompressorModule::setSampleRate(float rate)
{
    if (!KELM_CHECK(rate > 0.0f)) return; // keeps the previous rate
    sampleRate = rate;
    smoothing = 1.0f - std::exp(-640.0f / rate);
    updateControls(true);
}

void CompressorModule::updateControls(bool force, bool settle)
{
    auto smooth = [&](float& s, float slot) {
        // False once a control has arrived, which spares the caller's exp.
        if (!force && s == slot) return false;
        s = settle ? slot : s + (slot - s) * smoothing;
        return true;
    };
    if (smooth(sInput_, params[InputGain])) inputGain_ = dbToGain(24.0f * sInput_ - 12.0f);
    if (smooth(sOutput_, params[OutputGain])) outputGain_ = dbToGain(72.0f * sOutput_ - 24.0f);
    if (smooth(sRatio_, params[Ratio])) ratio_ = 1.0f + 19.0f * warp(sRatio_);
    if (smooth(sThreshold_, params[Threshold])) thresholdDb_ = 50.0f * sThreshold_ - 50.0f;

    const float rate = sampleRate > 0.0f ? sampleRate : 44100.0f;
    if (force || params[Attack] != lastAttack_) {
        lastAttack_ = params[Attack];
        // Warping gives short times more knob travel: 0.5 maps to about 0.18 s.
        attackCoef_ = 1.0f - std::exp(-1.0f / ((0.0001f + 0.9999f * warp(lastAttack_)) * rate));
    }
    if (force || params[Release] != lastRelease_) {
        lastRelease_ = params[Release];
        releaseCoef_ = 1.0f - std::exp(-1.0f / ((0.005f + 1.995f * warp(lastRelease_)) * rate));
    }
}

std::int32_t CompressorModule::process(const float* inL, const float* inR, float* outL, float* outR, const EffectBlockInfo& info)
{
    params.pull();
    updateControls(false, info.offline != 0);
    float reduction = 0.0f;
    for (std::int32_t i = 0; i < info.numSamples; ++i) {
        const float l = inputGain_ * inL[i];
        const float q = inputGain_ * inR[i];
        const float v = std::fabs(l) + std::fabs(q);
        if (v > env_)
            env_ += (v - env_) * attackCoef_;
        else if (v < env_)
            env_ += (v - env_) * releaseCoef_;
        // The floor keeps log away from zero.
        const float level = env_ >= 1e-7f ? 8.685889f * std::log(env_) : -140.0f;
        float g = outputGain_;
        if (level >= thresholdDb_) {
            // Threshold -20, ratio 4 and level -8 give 12 / 4 - 20 + 8 = -9 dB.
            const float c = (level - thresholdDb_) / ratio_ + thresholdDb_ - level;
            reduction = c;
            g *= dbToGain(c);
        }
        outL[i] = g * l;
        outR[i] = g * q;
    }
    // Reports the block's last reduced sample: 9 dB reads 0.15.
    params[GainReduction] = std::min(std::max(-reduction, 0.0f), 60.0f) / 60.0f;
    return 0;
}

} // namespace Norvak::dsp
