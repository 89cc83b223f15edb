// Stereo-linked feed-forward compressor of the effects chain.
//
// The detector follows the summed magnitude of both channels after the input gain
// with separate attack and release coefficients; above the threshold the level is
// reduced by the ratio, then the output gain applies. The latest gain reduction is
// written to the "gain_reduction" slot as a fraction of 60 dB. The owner sets the
// sample rate and smoothing (1 - exp(-640 / rate)) and calls updateControls(true)
// on the set-up thread; process runs on the audio thread without allocating. The
// level controls approach their settings one smoothing step per block in real
// time; an offline block takes them at once, so that a render depends only on the
// values and not on the ones before.
#pragma once

#include <cstdint>

#include "dsp/effect_block.h"

namespace Norvak::dsp {

class CompressorModule {
public:
    enum Slot { InputGain,
        OutputGain,
        Attack,
        Release,
        Threshold,
        Ratio,
        GainReduction,
        kSlots };

    CompressorModule();

    void setSampleRate(float rate); // sets sampleRate and smoothing, then updateControls(true)
    // `settle`: the level controls take their settings at once.
    void updateControls(bool force, bool settle = false);
    void clearState() { env_ = 0.0f; } // the level detector, as at construction
    std::int32_t process(const float* inL, const float* inR, float* outL, float* outR, const EffectBlockInfo& info);

    EffectParams<kSlots> params;
    float sampleRate = 0.0f;
    float smoothing = 0.0f;

    static float warp(float x); // (e^(3x) - 1) / (e^3 - 1)

private:
    float env_ = 0.0f;
    float inputGain_ = 0.0f, outputGain_ = 0.0f, ratio_ = 1.0f, thresholdDb_ = 0.0f; // ratio 1 until set up: never divides by zero
    float attackCoef_ = 0.0f, releaseCoef_ = 0.0f;
    float sInput_ = 0.0f, sOutput_ = 0.0f, sRatio_ = 0.0f, sThreshold_ = 0.0f;
    float lastAttack_ = 0.0f, lastRelease_ = 0.0f;
};

} // namespace Norvak::dsp
