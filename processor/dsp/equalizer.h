// Five-band stereo equaliser of the effects chain: a low shelf, three peaking
// bands and a high shelf, controlled by normalised values 0..1.
//
// Every control glides toward its setting by at most glideStep per coefficient
// update in real time (a full sweep takes 0.2 s) and reaches it at once in an
// offline block (a render depends only on the values); the coefficients are
// recomputed every 32 samples, only for the parts whose control moved. Call setSampleRate before the
// first block (set-up thread); process then runs on the audio thread without
// allocating. Both channels share the coefficients and keep separate states.
#pragma once

#include <cstdint>

#include "dsp/effect_block.h"

namespace Norvak::dsp {

class EqualizerModule {
public:
    enum Slot { LsCutoff,
        LsGain,
        P1Cutoff,
        P2Cutoff,
        P3Cutoff,
        P1Gain,
        P2Gain,
        P3Gain,
        P1Bandwidth,
        P2Bandwidth,
        P3Bandwidth,
        HsCutoff,
        HsGain,
        kSlots };

    EqualizerModule();

    void setSampleRate(float rate);
    std::int32_t process(const float* inL, const float* inR, float* outL, float* outR, const EffectBlockInfo& info);
    void updateCoefficients(bool force);
    // Clears the filter states of both channels (the chain's bypass switch).
    void clearStates();

    EffectParams<kSlots> params;

    // Smoothed normalised controls, for meters and tests.
    float smoothedLowShelfCutoff() const { return lowShelf_.cutoff; }
    float smoothedHighShelfCutoff() const { return highShelf_.cutoff; }
    float smoothedBandCutoff(int band) const { return bands_[band].cutoff; }

    static float curve(float x);
    static float curve2(float x);

private:
    struct Shelf {
        float lastRawCutoff = -1.0f, lastRawGain = -1.0f;
        float cutoff = 0.0f, gain = 0.0f;
        float cutoffTarget = 0.0f, gainTarget = 0.0f;
        float fc = 0.0f, k = 1.0f;
        float b0 = 1.0f, b1 = 0.0f, a1 = 0.0f;
        float state[2][2] = {}; // [section][channel]
    };
    struct Band {
        float lastRawCutoff = -1.0f, lastRawGain = -1.0f, lastRawBandwidth = -1.0f;
        float cutoff = 0.0f, gain = 0.0f, bandwidth = 0.0f;
        float cutoffTarget = 0.0f, gainTarget = 0.0f, bandwidthTarget = 0.0f;
        float A = 1.0f, m = 1.0f, h = 0.0f, cos2h = 1.0f, q = 1.0f, t = 0.0f;
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a2 = 0.0f;
        float s1[2] = {}, s2[2] = {};
    };

    void glide(float& s, float target) const;
    void updateShelf(Shelf& sh, bool force, bool low);

    // Fixed ranges.
    const float gainMinDb_ = -18.0f, gainMaxDb_ = 18.0f;
    const float lsMinHz_ = 20.0f, lsMaxHz_ = 300.0f;
    const float bandMinHz_ = 250.0f, bandMaxHz_ = 5000.0f;
    const float qMax_ = 18.0f, qMin_ = 0.5f;
    const float hsMinHz_ = 1000.0f, hsMaxHz_ = 20000.0f;

    const float tickLength_ = 32.0f;
    const std::int32_t tickMask_ = 31;
    float sampleRate_ = 44100.0f;
    float glideStep_ = 5.0f / 44100.0f * 32.0f;
    bool settle_ = false; // the block is offline: controls reach their settings at once
    float piOverRate_ = 3.14159265f / 44100.0f;

    Shelf lowShelf_, highShelf_;
    Band bands_[3];
};

} // namespace Norvak::dsp
