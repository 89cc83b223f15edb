// A small but complete instrument and sound for the parameter-set tests.
#pragma once

#include <memory>

#include "eng/params/param.h"

namespace kelm_test {

inline void constant(kelm::InterpolatedData& c, float v) { c.setConstant(v); }

inline kelm::InterpolatedData line(float x0, float y0, float x1, float y1)
{
    kelm::InterpolatedData c;
    c.setLine(x0, y0, x1, y1);
    return c;
}

// Builds a new instrument on every call, so a test may change its own without affecting others.
// Curves drawn from 21 to 108 use the key number as position.
inline std::shared_ptr<kelm::InstrumentData> makeInstrument()
{
    auto inst = std::make_shared<kelm::InstrumentData>();
    kelm::InstrumentData& d = *inst;
    // The same two strings appear in the instrumentKey of makeUserParams; change them together so
    // that the sound still names this instrument.
    d.info.familyKey = "svl2$fixture";
    d.info.name = "grand";
    d.rate1 = 44100.0f;
    d.rate2 = 20000.0f;
    d.rate3 = 1000.0f;
    d.value1 = 10.0f;
    d.value2 = 1.0f;
    d.value3 = 0.0f;
    d.value4 = 100.0f;
    d.stringsPerKey.resize(128);
    // Keys 0 to 39 get 1, keys 40 to 59 get 2 and keys from 60 up get 3. The resize above must
    // come first, since indexing does not grow a vector.
    for (size_t k = 0; k < 128; ++k) d.stringsPerKey[k] = k < 40 ? 1 : (k < 60 ? 2 : 3);
    // The three lists that follow have four entries each, as many as there are positions here;
    // keep the lengths equal when adding one.
    d.keyPositions = {21, 48, 72, 108};
    d.cutoffPerKey = {1000.0f, 2000.0f, 3000.0f, 4000.0f};
    d.qPerKey = {1.0f, 2.0f, 3.0f, 4.0f};
    d.impedancePerKey = {3.0f, 6.0f, 9.0f, 12.0f};
    d.unisonTable = {0, 0, 0, -1, 1, 0, -1.5f, 0.5f, 1, -2, 0.2f, 2};
    // Appends one entry per key to vectors that start empty, so the index is the key number. Key
    // 60, for example, gets 0.5 + 0.6 = 1.1 for damping and 1 - 0.12 = 0.88 for hammer noise.
    for (int k = 0; k < 128; ++k) {
        d.dampingPerKey.push_back(0.5f + 0.01f * float(k));
        d.hammerNoisePerKey.push_back(1.0f - 0.002f * float(k));
        d.measuredInharmonicity.push_back(0.0001f * float(k));
        // Only keys 21 to 108 get a non-empty list. Both branches name the vector type because the
        // conditional operator does not accept bare braced lists.
        d.sampleLists.push_back(k >= 21 && k <= 108 ? std::vector<float>{1.0f} : std::vector<float>{});
    }
    d.volumeCurve = line(21, -3, 108, 3);
    constant(d.characterCurve, 1.0f);
    constant(d.pickupDistanceCurve, 1.0f);
    constant(d.pickupSymmetryCurve, 100.0f);
    constant(d.aftertouchCurve, 200.0f);
    constant(d.cutoffCurve, 1.0f);
    constant(d.qCurve, 1.0f);
    d.impedanceCurve = line(21, 0.8f, 108, 1.2f);
    constant(d.unisonCurve, 1.0f);
    constant(d.directSoundCurve, 1.0f);
    constant(d.damperNoiseCurve, 0.5f);
    constant(d.hammerNoiseCurve, 1.0f);
    d.damperPositionCurve = line(21, 0.1f, 108, 0.2f);
    d.hasDamperData = 1;
    // Five levels and five shape values, matching the five curves per set that the loop below
    // fills.
    d.hardnessLevels.setConstantVector({0.0f, 0.25f, 0.5f, 0.75f, 1.0f});
    d.hardnessShape.setConstantVector({1.0f, 1.1f, 1.2f, 1.3f, 1.4f});
    for (int i = 0; i < 5; ++i) {
        // Each step raises both ends, the upper one twice as fast: curve 0 runs from 0.5 to 1.0
        // and curve 4 from 0.9 to 1.8.
        d.hardnessCurvesA[size_t(i)] = line(21, 0.5f + 0.1f * float(i), 108, 1.0f + 0.2f * float(i));
        constant(d.hardnessCurvesB[size_t(i)], 0.9f);
    }
    d.inharmonicityReferenceKey = 60.0f;
    d.inharmonicitySlope = 0.05f;
    d.inharmonicityCurvature = 10.0f;
    d.inharmonicityShiftRate = 0.1f;
    d.inharmonicityScale = 0.5f;
    d.partialSurfaceA.layerPositions = {21.0f, 108.0f};
    // The layers end at different positions, 8 and 4, so a slice between them has to merge unequal
    // points. Midway, at 64.5, position 4 blends 1 - 3/7 = 0.571 with 0 and gives about 0.286.
    d.partialSurfaceA.layers = {line(1, 1.0f, 8, 0.0f), line(1, 0.5f, 4, 0.0f)};
    d.partialSurfaceB.assignSingle(line(1, 2.0f, 3, 1.0f));
    d.thirdSurface.assignFromPoints(line(21, 2.0f, 108, 1.0f));
    d.lastDamperKey = 90.0f;
    d.defaultCabinets();
    d.stereoMics[0].position = {0.3f, -1.0f, 1.2f};
    d.stereoMics[0].angles = {30.0f, 0.0f};
    d.stereoMics[1].position = {0.7f, -1.0f, 1.2f};
    d.stereoMics[1].angles = {-30.0f, 0.0f};
    d.stereoMicModel = 3;
    d.monoMic.position = {0.5f, -1.0f, 1.3f};
    d.monoMicModel = 2;
    d.channelIntegers = {1, 2};
    d.channelLevels = {0.0f, -6.0f};
    d.channelGains = {1.0f, 0.5f};
    // Runs last, when the sample lists and the other fields are filled in; put new fields above
    // it.
    d.buildKeyList();
    return inst;
}

// A sound record as a stored sound leaves it: every curve set, no longer unset.
inline kelm::AllUserParams makeUserParams()
{
    kelm::AllUserParams u;
    u.flags = 0;
    u.instrumentKey = {"svl2$fixture", "grand", ""};
    // The list holds pointers so that the loop writes into u itself. A braced list of the curves
    // would hold read-only copies.
    for (kelm::InterpolatedData* c :
        {&u.unisonFine, &u.directSoundFine, &u.impedanceFine, &u.cutoffFreqFine, &u.qFactorFine,
            &u.sympatheticResonanceFine, &u.duplexScaleFine, &u.characterFine, &u.pickupSymmetryFine,
            &u.pickupDistanceFine, &u.dynamicsFine, &u.quadraticEffectFine, &u.stringLengthFine,
            &u.damperPositionFine, &u.muteFine, &u.pinchHarmonicPointFine, &u.aftertouchSensitivityFine,
            &u.dampingDurationFine, &u.hammer.hammerNoiseFine, &u.hammer.hardnessPianoFine,
            &u.hammer.hardnessMezzoFine, &u.hammer.hardnessForteFine, &u.hammer.strikePointFine})
        constant(*c, 1.0f);
    for (kelm::InterpolatedData* c : {&u.unisonBalanceFine, &u.bloomingEnergyFine, &u.bloomingInertiaFine,
             &u.volumeFine, &u.damperNoiseFine, &u.keyReleaseNoiseFine,
             &u.hammerTineNoiseFine, &u.detune})
        constant(*c, 0.0f);
    // Overrides the constant 1 from the first loop, so it must stay below it. The line falls with
    // the key and passes through 1.0 midway, at 64.5.
    u.stringLengthFine = line(21, 1.5f, 108, 0.5f);
    // These four curves take inputs from 0 to 1. They differ at the ends, so a mix-up shows: at
    // 0.5 the note-off curve gives 0.6 and the aftertouch curve 0.25.
    u.velocityCurve = line(0, 0, 1, 1);
    u.noteOffVelocityCurve = line(0, 0.2f, 1, 1);
    u.sustainVelocityCurve = line(0, 0, 1, 1);
    u.aftertouchVelocityCurve = line(0, 0, 1, 0.5f);
    // The positions are already ascending, so no sorting is asked for.
    u.equalizer.setPoints({0.0f, 100.0f, 1000.0f}, {0.0f, 3.0f, -3.0f}, false);
    u.unison = 2.0f;
    u.unisonBalance = 0.5f;
    u.character = 1.2f;
    u.pickupDistance = 1.0f;
    u.pickupSymmetry = 0.5f;
    u.cutoffFreq = 1.0f;
    u.qFactor = 1.0f;
    u.impedance = 1.0f;
    u.pinchHarmonicPoint = 0.1f;
    u.bloomingEnergy = 1.0f;
    u.bloomingInertia = 1.0f;
    u.stringLength = 1.5f;
    u.quadraticEffect = 1.0f;
    u.directSound = 2.0f;
    u.duplexScaleResonance = 1.0f;
    u.sympatheticResonance = 0.5f;
    u.hammer.hammerNoise = 1.0f;
    u.hammer.hardnessPiano = 0.8f;
    u.hammer.hardnessMezzo = 1.0f;
    u.hammer.hardnessForte = 1.3f;
    u.damperNoise = -6.0f;
    u.keyReleaseNoise = -12.0f;
    u.hammerTineNoise = -10.0f;
    u.actionNoisesOn = 1;
    u.condition = 3.5f;
    u.conditionSeed = 42;
    u.lastDamper = 88.0f;
    u.lidPosition = 0.5f;
    return u;
}

// The instrument member gets the bare pointer, which owns nothing, and samples is assigned from
// the shared pointer to the same object. Callers should keep inst for as long as they use the
// result.
inline kelm::RParam makeParam(const std::shared_ptr<kelm::InstrumentData>& inst)
{
    kelm::RParam p;
    p.instrument = inst.get();
    p.user = makeUserParams();
    p.render = kelm::RenderSettings::forEngineInstance();
    p.samples = inst;
    return p;
}

} // namespace kelm_test
