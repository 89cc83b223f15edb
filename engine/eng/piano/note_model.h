// The per-key model (what a voice needs about its key before the hammer
// strikes: strings, tuning spread, damping, the three laws and the key's
// partial table, the per-partial profiles) and the block of values that all
// keys of a sound share (velocity laws, impedance surface, release factor,
// user impulse).
//
// NoteModel::update and ModelShared::update read the sound's parameters and
// return false, after one report, when instrument or preset data cannot give
// a model; the caller then keeps the model it published before.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bas/error.h"
#include "dsp/parametric_equalizer.h"
#include "dsp/simd_vector.h"
#include "eng/params/all_user_params.h"
#include "eng/params/interpolated_data.h"
#include "eng/params/time_stamped.h"
#include "eng/piano/model_laws.h"
#include "eng/piano/partial_table.h"

namespace kelm {

class Param;
class InstrumentData;
class SampleSet;
struct InterleavedSampleData;
struct ModelShared;

// Entries of the shared partial table a note fills when it starts.
constexpr uint32_t kNotePartialCapacity = 2048;
// Output layers a note can mix into.
constexpr uint32_t kMaxOutputLayers = 4;

// Partial columns a key may have so that its string rows, the extra mode rows
// and the phantom rows that startNote adds fit the note's table: rows of S
// strings, each partial row followed by at most `partners` phantom rows, the
// extra lists adding 2 * extraA (one-string notes double them) and extraB rows.
uint32_t partialCapacity(uint32_t strings, uint32_t extraA, uint32_t extraB, uint32_t partners);

struct NoteModel {
    static constexpr uint32_t kGuard = 0x578E877Eu;

    NoteModel();
    bool update(const Param& param);

    GuardWord<kGuard> guard;
    uint32_t listIndex = ~0u;
    uint32_t note = ~0u; // MIDI note
    float position = 0.0f; // semitones
    uint32_t keyFlag = 0;
    float curvePosition = 0.0f; // where every per-key curve is read
    TimeStamped<float> noteTableValue;
    TimeStamped<std::vector<float>> stringInharmonicity;
    float nominalFrequency = 0.0f;
    float tunedFrequency = 0.0f;
    float frequencyScale = 1.0f;
    TimeStamped<float> fundamental; // Hz
    float stretchRatio = 1.0f;
    TimeStamped<float> internalRate;
    float dynamics = 0.0f;
    TimeStamped<float> strikeCorrectionDivisor;
    TimeStamped<float> spectralUnit;
    TimeStamped<int> stringCount;
    TimeStamped<std::vector<float>> unisonDetunes; // Hz per string
    TimeStamped<float> inharmonicitySpread; // percent
    TimeStamped<float> extraDecay; // percent
    TimeStamped<float> noteGain;
    float nominalStrikePosition = 0.125f; // fraction of the speaking length
    float hammerNoise = 0.0f;
    // Hammer hardness over velocity: positions and values of the two sets.
    std::vector<float> hammerVelocities, hammerHardness, hammerVelocities2, hammerHardness2;
    // ln of the modulus and the argument (radians) of the two complex factors.
    float logMagnitudeA = 0.0f, phaseA = 0.0f, logMagnitudeB = 0.0f, phaseB = 0.0f;
    float referenceLevel = 1.0f; // the instrument's reference line of the energies
    float referenceSlope = 0.0f;
    std::vector<float> partialLevelOffsets; // dB per partial
    TimeStamped<float> oddPartialPhase; // radians
    TimeStamped<float> phaseOffset; // degrees
    TimeStamped<float> secondStringEvenPhase, secondStringOddPhase; // degrees
    TimeStamped<float> secondStringEvenDelay, secondStringOddDelay; // seconds
    float impedance = 0.0f; // the user factor of the impedance
    float dampingTime = 0.0f, baseDampingTime = 0.0f; // seconds
    bool hasDamper = false;
    float quadraticEffect = 0.0f;
    float stringLength = 0.0f;
    float pickupDistance = 0.0f, pickupSymmetry = 0.0f;
    std::array<float, 3> unisonBlendA{}, unisonBlendB{};
    // Re-strike fade strength and window (s), re-strike factor, -, repeated
    // strike step, upper and lower level bounds, per-gain jitter.
    std::array<float, 8> noteSettings{};
    float pinchHarmonicPoint = 0.0f;
    float bloomInertia = 0.0f, bloomEnergy = 0.0f;
    // Pinch spectrum width and depth, attack gain factor, -, attack and
    // excitation gain factor.
    std::array<float, 5> bankSettings{};
    // The governor's low-damping energy, value, start and end (start below
    // 0.99 x end).
    std::array<float, 4> attackSettings{};
    float conditionFactor = 1.0f;
    // Saturator: softness, shelf gain (dB), shelf frequency (Hz); on for model
    // types 1 and 5.
    std::array<float, 3> extraSettings{};
    bool modelTypeFlag = false;
    float aftertouchSensitivity = 0.0f; // cents
    ModeleLoiTable loiTable;
    ModeleEPTrans epTrans;
    ModeleFDP fdp;
    std::vector<float> userProfileLevels, profileEqualizerGains, partialProfileLevels; // dB per partial

    float strikePositionScale = 1.0f;
    float strikePointFine = 0.0f; // the user's fine curve alone
    float attackGainExponent = 0.0f;
    float directLevel = 1.0f; // 10^(4 v - 2)
    float blendBalance = 0.0f;
    float maxDuration = 0.0f; // seconds
    // Governor: damper damping maximum, damper position, tilt scale, damper
    // noise level, felt noise knee, shelf gain (dB) and shelf frequency (Hz),
    // contact damping and lift factors, rattle gain (dB) and step per period
    // (dB), glide amount and time factor, damped pitch factor.
    std::array<float, 14> governorSettings{};
    float velocityTableNepers = 0.0f, velocityTableLow = 0.0f, velocityTableHigh = 0.0f;
    InterpolatedData phantomCurveA;
    float releaseCurveValue = 0.0f;
    TimeStamped<std::vector<float>> attackFilterTriple, cutoffTriple; // three each
    std::vector<float> outputLayerWeights; // one per output layer
    float sympatheticSendA = 0.0f, duplexSend = 0.0f, sympatheticSendB = 0.0f, resonanceSend = 0.0f;
    float duplexAmount = 0.0f;
    // Extra mode sets: ratios to f0, two level lists (nepers) and extras.
    std::vector<float> modeRatiosA, modeLevels1A, modeLevels2A, modeExtraA;
    std::vector<float> modeRatiosB, modeLevels1B, modeLevels2B, modeExtraB;
    float extraListAScale = 1.0f, extraListBScale = 1.0f;
    std::vector<float> modeCurve1, modeCurve2; // nepers per partial of the key's table
    float unisonSpread = 0.0f;
    std::vector<float> softPedalProfile, hammerShiftProfile; // dB per partial
    InterpolatedData bloomVelocityCurve, bloomShape, harmonicTiltCurve;
    std::vector<float> pairValues; // two
    float bloomCurveValue = 0.0f; // s
    float bankLevelNepers = 0.0f, bankValue = 0.0f;
    float keyReleaseNoise = 0.0f;
    float hammerTineNoise = 0.0f; // nepers
    float levelA = 1.0f, levelRatioB = 1.0f; // saturator drive and output gain
    float mode1Gain = 1.0f;
    float eqSlope = 0.0f; // dB per Hz
    // Per-partial peaks of model type 5 (at most 32) and the equaliser built
    // from them (one channel at the internal rate).
    ParametricEqualizer::BandList equalizerBands;
    ParametricEqualizer equalizer;
    bool extraFlag = false;
    // Period echo: ramp time, cycle time, reference frequency, direct levels
    // (dB) at low and high velocity, echo gain factor.
    std::array<float, 6> tailSettings{};
    ModelShared* shared = nullptr;

private:
    bool updateModes(const Param& param);
    bool updateEqualizer();
};

// Least-squares slope (dB per Hz) of the user equaliser over the harmonics
// of f0 up to max(2 f0 + 1, 7000) Hz, halved when positive; 0 for f0 = 0 or
// an equaliser that is off. False after a report for a degenerate fit.
bool equalizerSlope(const Param& param, float f0, float& slope);

// The per-partial peaks of model type 5: for each of the first 32 partials
// (frequencies in Hz) with a non-zero gain, a peak clamped to +-20 dB whose
// bandwidth is 0.4 x f1 / f octaves.
ParametricEqualizer::BandList partialPeaks(const std::vector<float>& gains, const std::vector<float>& frequencies, float rate);

// One attack layer sample: its layer index and its size (frames).
struct LayerSample {
    uint32_t index = 0;
    const void* data = nullptr;
    size_t size = 0;
};

struct LayerChoice {
    const LayerSample* a = nullptr;
    float weightA = 0.0f;
    const LayerSample* b = nullptr;
    float weightB = 0.0f;
};

struct ModelShared {
    bool update(const Param& param);
    // The items of the sound's sample set the notes play: the attack layers
    // (kind 1, ascending id), the release sample (2, 0) with the release-noise
    // regions, the rattle table (9, 0). False after one report when a layer has
    // no data, the rattle table is missing or a region is malformed. Without a
    // release sample the regions are empty.
    bool updateSamples(const InstrumentData& inst, float rate, const SampleSet& set);
    // Forgets every sample (a sound without a sample set).
    void clearSamples();

    // Level (0..1) for a dynamic range a (dB) and a velocity v (0..1).
    float velocityLevel(float a, float v) const;
    // Gain in dB-law form over the velocity.
    float velocityGain(float v) const;
    // The two layer samples that bracket x, with cross-fade weights.
    bool chooseLayerSamples(float x, bool mirror, LayerChoice& out) const;

    bool typeIs1or5 = false, typeIs3WithPickups = false, typeIs4 = false, typeIs5 = false, typeIs0 = false;
    float dynamicsSetting = 0.0f;
    float softPedalGain = 1.0f;
    float phantomMode = 0.0f; // 0, 1 or 2
    float mixCurveCoefficient = 0.0f;
    std::vector<float> quadValues; // the governor's damping-time polynomial, four values
    float pickupMicLevel = 1.0f;
    bool registerBuff = true;
    int32_t bankBlockLength = 256;
    TimeStamped<InterpolatedSurfaceData> impedanceSurface;
    float velocityScale = 2.0f; // above 1
    float velocityExponent = 0.0f;
    int32_t velocityCurveMode = 0; // 0: power law
    InterpolatedData velocityCurve; // dB over velocity
    float velocitySlope = 0.0f;
    uint32_t outputLayerCount = 1;
    float releaseDecayPerSample = 0.0f;
    float meanDampingTime = 0.0f;
    std::vector<LayerSample> layerSamples; // ascending index
    const InterleavedSampleData* releaseSample = nullptr;
    // 11 words per region: start and length (frames of the release sample),
    // then the region curve's components 0, 1, 2 at 0, 0.5 and 1 (float bits).
    std::vector<uint32_t> sampleRegions;
    const InterleavedSampleData* rattleTable = nullptr;
    SimdVector userImpulse;

    float decayScaleFactor = 1.0f;
    float maxModeFrequency = 20000.0f; // Hz
    float partialGainNorm = 1.0f;
    float shiftLevelFactor = 1.0f;
    float attackFilterSlope = 0.0f, attackFilterRatio = 1.0f, attackShelfFrequency = 1000.0f;
    std::vector<float> hammerWidthProfile;
    bool squaredFadeSwitch = false;
    float attackGainFactor = 1.0f, attackLowPassFrequency = 20000.0f;
    InterpolatedData hammerShiftCurve;
    float damperRingFrequencyScale = 1.0f, damperRingTimeFactor = 1.0f;
    float phantomFrequencyLimit = 20000.0f; // Hz
    int32_t phantomPartnerCount = 0, phantomPartnerOffset = 0;
    InterpolatedData phantomCurveB;
    int32_t extraListAMapping = 0;
    std::vector<float> extraSurfacePositions;
    std::vector<InterpolatedData> extraSurfaceCurves;
    float extraListReferenceLength = 1.0f;
    std::vector<float> extraListScales, extraListBases;
    float pickupNonlinearityScale = 1.0f;
    float randomDetuneAmount = 0.0f;
    float partialLimitValue = 1.0f; // random phase amount
    int32_t partialLimit = 40; // first row with random phases
    std::array<RandomDeviation, 3> userDeviations{};
    InterpolatedData surfaceEnds; // bloom length over the keyboard
    float cabinetDistance = 0.0f; // m
    InterpolatedData spectralTiltCurve;
    const InterleavedSampleData* excitationSample = nullptr;
    bool slowRefresh = false;
};

} // namespace kelm
