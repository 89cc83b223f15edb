// The recorded attack noise of a strike: two layer samples of the instrument,
// chosen by the key's position (with a little random spread) and cross-faded,
// played once from the note's onset and shaped by up to three filter sections
// that follow the spectral slope of the strike.
//
// Contract: setup() at the note's start and render() once per block run on the
// audio thread and allocate nothing; the samples stay owned by the shared model,
// which outlives the note. Missing or inconsistent layers are refused through
// the engine's checks and the player stays silent.
#pragma once

#include <array>
#include <cstdint>

#include "bas/xorshift.h"
#include "dsp/filter.h"

namespace kelm {

struct ModelShared;

// What the attack player reads of the key's model.
struct AttackModel {
    float curvePosition = 0.0f; // where the layers are chosen
    float choiceJitter = 0.0f; // spread of that position
    float gainExponent = 1.0f;
    float noiseDeviation = 1.0f; // the user's hammer-noise deviation for this note, 0.1..10
    float pinchGain = 1.0f; // level factor with the pinch-harmonic pedal down
    float glissandoGain = 1.0f; // with the glissando pedal down
    float softGainFactor = 1.0f; // with the hammers shifted
    float fundamental = 100.0f; // Hz
    float sampleRate = 48000.0f;
    std::array<float, 3> filterTriple{}; // corner (Hz): soft, shifted, hard strike
    float eqSlope = 0.0f; // dB per harmonic and Hz of fundamental
    float filterRatio = 1.0f;
    float filterSlope = 0.0f;
    float lowPassFrequency = 10000.0f; // Hz
    float shelfFrequency = 5000.0f; // Hz
};

class AttackSamplePlayer {
public:
    static constexpr uint32_t kMaxSections = 3;

    // slopeB: the strike's spectral slope (nepers per harmonic); h: the larger of
    // the soft pedal and the hammer shift. False (silent) when refused.
    bool setup(const ModelShared& shared, const AttackModel& m, XorShift128& random, float velocityResponse,
        float slopeB, float h, float pinchPedal, float glissandoPedal, uint32_t onsetDelay);
    // Writes the note frames position .. position + frames - 1 of the noise.
    void render(float* block, uint32_t frames, uint32_t position);

    const float* sampleA = nullptr;
    const float* sampleB = nullptr;
    uint32_t framesA = 0, framesB = 0;
    float gainA = 0.0f, gainB = 0.0f;
    Biquad sections[kMaxSections];
    uint32_t sectionCount = 0;
    uint32_t startFrame = 0;
    bool started = false;
    float shelfDb = 0.0f; // the first section's gain
};

} // namespace kelm
