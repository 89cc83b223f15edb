// The description of one instrument model (identity, model data, per-key
// tables, cabinet records, its own microphones) and the rendering
// configuration carried by every parameter set.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "eng/params/interpolated_data.h"
#include "eng/storage/instrument_records.h"

namespace kelm {

// Identifies an instrument; equality and order use familyKey, then name.
struct InstrumentKey {
    std::string familyKey;
    std::string name;
    std::string displayName; // carried

    bool operator==(const InstrumentKey& o) const { return familyKey == o.familyKey && name == o.name; }
    bool operator!=(const InstrumentKey& o) const { return !(*this == o); }
    bool operator<(const InstrumentKey& o) const
    {
        return familyKey != o.familyKey ? familyKey < o.familyKey : name < o.name;
    }
    void clear()
    {
        familyKey.clear();
        name.clear();
    }
    bool isEmpty() const { return familyKey.empty(); }
    bool matches(const struct InstrumentInfo& info) const;
    // Brings keys of older sound files to the current form.
    void normalize();
    // Applies the table of renamed instruments; normalises when a row matched.
    bool mapLegacyKey();
};

// Order weight of an instrument class in the preset store (lower first); a
// class outside 0..20 weighs more than every class.
int classOrderWeight(int32_t classId);

// The identity block at the start of an instrument. The texts lie in their
// stored order.
struct InstrumentInfo {
    int32_t classId = 0;
    std::string familyKey = "??";
    std::string name;
    std::string text1;
    std::string text2;
    std::string displayName;
    std::string displayVariant;
    std::string version = "1.0";
    std::string text5;
    std::string description;
    std::string picturePath;
    std::string text6;
    std::vector<uint32_t> indexList; // carried
    std::vector<InstrumentKey> registerKeys; // sub-instruments; empty for one register
    int32_t registerCounter = 0;

    InstrumentKey key() const;
    void reset();
    void setPicturePath();
    bool operator==(const InstrumentInfo&) const = default;
};

// Cabinet geometry of the ray model, with curves over the lid position
// (0 closed, 1 open). Defaults are those of the record given to instruments
// stored without one.
struct CabinetRecord {
    CabinetRecord();

    std::array<float, 3> dimensions{1.19f, 1.0f, 0.85f}; // second: negative = multiple of referenceLength
    float integerWord = 0.4f;
    float lidMaxAngle = 60.0f; // degrees at lid position 1
    float furtherAngle = 48.0f;
    std::array<float, 3> floats{0.8f, 0.5f, 0.85f};
    InterpolatedData lidLevelCurve; // one component
    InterpolatedData constantA; // three components, 1/2940
    InterpolatedData constantB; // three components, 0.001
    InterpolatedData lidCurveA; // three components each
    InterpolatedData lidCurveB;
    InterpolatedData lidCurveC;
    std::vector<float> pairA{0.013181818f, 0.015181818f};
    std::vector<float> pairB{0.012818182f, 0.016181818f};
    std::vector<float> pairC;
    std::vector<float> pairD{0.1f, 0.1f};
    InterpolatedData zeroCurve;
    int32_t intA = 2;
    std::vector<float> vector4{1.0f, 1.0f, 1.0f, 0.0f};
    int32_t intB = 1;
    // When 1: the lid-dependent level is off and positions turn into the
    // cabinet frame (y and z swapped).
    int32_t flagWord = 0;

    bool operator==(const CabinetRecord&) const = default;
};

// One instrument microphone: position in metres, (azimuth, elevation) in degrees.
// How the listener's head shapes the two ears of the head output mode: the
// level and shelf differences a head gives between the ear turned to the
// instrument and the one turned away (all 0 dB: no difference).
struct HeadSettings {
    float headAngle = 0.0f; // degrees
    float levelScale = 0.0f; // dB, broadband
    float shelfScale = 0.0f; // dB, above shelfFrequency
    float shelfFrequency = 2000.0f; // Hz
    float reserved = 0.0f; // stored, not read
    float angleWarp = 0.0f;
    bool operator==(const HeadSettings&) const = default;
};

struct InstrumentMic {
    std::vector<float> position; // empty when the instrument has none
    std::array<float, 2> angles{0.0f, 0.0f};
    bool operator==(const InstrumentMic&) const = default;
};

class InstrumentData {
public:
    static constexpr uint32_t kGuardStart = 0xabcdef98u;
    static constexpr uint32_t kGuardEnd = 0x92ccddaau;

    InstrumentData();

    uint32_t guardStart = kGuardStart;
    InstrumentInfo info;
    int32_t modelKind = 0; // 0..5
    int32_t clavinetSwitchesPresent = 1;

    // The seven range-checked scalars and the checked vector (stringsPerKey).
    float rate1 = 0.0f; // a sample rate, strictly between 22000 and 200000
    float rate2 = 0.0f; // strictly between 1000 and 200000
    float rate3 = 0.0f; // strictly between 0 and 200000
    float value1 = 0.0f; // strictly between 0 and 1000
    float value2 = 0.0f; // strictly between 0 and 10
    float value3 = 0.0f; // from -50 up to (not including) 50
    float value4 = 0.0f; // strictly between 0 and 1000

    InterpolatedData velocityResponse; // identity line by default
    InterpolatedData sustainResponse; // identity line by default
    InterpolatedData strikePointCurve; // constant 0.125 by default
    std::vector<float> list3{0.4f, 2.0f, 1.0f};
    InterpolatedData hammerNoiseCurve;
    std::array<InterpolatedData, 5> hardnessCurvesA;
    InterpolatedData hardnessLevels; // five components
    int32_t hardnessFixed = 0;
    std::array<InterpolatedData, 5> hardnessCurvesB;
    InterpolatedData hardnessShape; // five components
    InterpolatedData aftertouchCurve;
    InterpolatedData pickupDistanceCurve;
    InterpolatedData volumeCurve; // dB
    std::vector<int32_t> keyRange{21, 108}; // (lowest, highest) pairs
    std::vector<float> keyRangeValuesA;
    std::vector<float> keyRangeValuesB;
    InterpolatedData characterCurve;
    int32_t noLid = 0;
    InterpolatedSurfaceData partialSurfaceA;
    InterpolatedSurfaceData partialSurfaceB;

    float inharmonicityShiftRate = 0.0f;
    float inharmonicityScale = 0.0f;
    float inharmonicityReferenceKey = 0.0f;
    float inharmonicitySlope = 0.0f;
    float inharmonicityCurvature = 0.0f;
    std::vector<float> inharmonicityTableKeys; // optional
    std::vector<float> inharmonicityTableLog10; // base-10 logarithms, as many as the keys

    std::vector<uint32_t> keyPositions; // ascending key numbers that bracket per-key values
    std::vector<float> dampingPerKey; // by MIDI key - 1
    std::vector<std::vector<float>> sampleLists; // one list per key
    std::vector<uint32_t> playableKeys;
    std::vector<float> hammerNoisePerKey; // by MIDI key - 1
    std::vector<float> cutoffPerKey; // by key position
    std::vector<float> unisonTable; // g entries per key position
    std::vector<float> impedancePerKey; // by key position
    std::vector<float> qPerKey; // by key position
    std::vector<float> levelOffsets; // dB, by the user's levelOffsetIndex
    float keyReleaseNoiseLevel = 1.0f;
    float hammerTineNoiseScale = 1.0f;
    InterpolatedSurfaceData thirdSurface;
    std::vector<float> measuredInharmonicity; // by MIDI key - 1
    std::vector<uint32_t> stringsPerKey; // by MIDI key; the checked vector
    InterpolatedData unisonCurve;
    InterpolatedData directSoundCurve;
    InterpolatedData pickupSymmetryCurve;
    InterpolatedData impedanceCurve;
    InterpolatedData cutoffCurve;
    InterpolatedData qCurve;
    InterpolatedData damperPositionCurve;
    int32_t hasDamperData = 0;
    std::vector<int32_t> channelIntegers; // repeated cyclically over the outputs
    std::vector<float> channelLevels; // dB
    std::vector<float> channelGains;
    InterpolatedData damperNoiseCurve;
    float lastDamperKey = 127.0f;
    std::vector<CabinetRecord> cabinets;
    std::array<InstrumentMic, 2> stereoMics;
    int32_t stereoMicModel = 0;
    InstrumentMic monoMic;
    int32_t monoMicModel = 0;
    int32_t flagWord = 1;
    // The dampers' noise: synthesised (non-zero flag; the sampled pedal
    // noises are then muted and need not exist) from white noise through this
    // equaliser, groups of (frequency Hz, gain dB, Q, type), at this gain.
    int32_t synthesizedDamperNoise = 0;
    std::vector<float> damperNoiseEqualizer;
    float damperNoiseGain = 1.0f;
    float pedalNoiseDuration = 0.05f; // s: a full-speed pedal movement
    HeadSettings head;

    // Stored members that the model, cabinet and soundboard code read by the
    // names of the stored layout (curveN, valueN, listN, settingN, ...); see
    // docs/instrument-data.md for what each one is.
    InterpolatedData curve1;
    uint32_t setting2 = 1;
    InterpolatedData curve4;
    InterpolatedData curve6, curve7, curve8, curve9, curve10, curve11, curve12, curve13;
    InterpolatedData curve15, curve16;
    float value5 = 4500.0f;
    ProfilData profile1;
    InterpolatedData curve29, curve30; // three components each
    std::vector<float> list4;
    InterpolatedData curve31, curve32, curve33, curve34, curve35, curve36;
    float value6 = 1.8f;
    std::vector<float> list5;
    InterpolatedData curve37, curve38, curve39, curve40, curve41;
    std::vector<float> list6;
    InterpolatedData curve42;
    float value7 = 0.0f;
    InterpolatedData curve43;
    float value8 = 120.0f;
    InterpolatedData curve44;
    float value9 = 5000.0f;
    float value10 = 0.0f, value11 = 0.0f;
    InterpolatedData curve45;
    float value12 = 1.0f, value13 = 1.0f;
    InterpolatedData curve46, curve47, curve48, curve49, curve50;
    uint32_t setting3 = 0;
    InterpolatedData curve51;
    float value14 = 0.0f;
    InterpolatedData curve52, curve53; // two components each
    InterpolatedData curve54;
    float value15 = 1.0f;
    float value16 = 0.0f;
    std::vector<uint32_t> indexList3;
    std::vector<float> list7;
    float value17 = 0.0f, value18 = 0.0f, value19 = 0.0f, value20 = 0.0f;
    std::vector<float> list8, list9;
    float value21 = 0.0f; // above 0
    float value22 = 0.0f, value23 = 0.0f;
    float value24 = 6.0f;
    InterpolatedData curve55;
    float value25 = 0.0f;
    float value26 = 0.0f; // above 0
    float value27 = 0.0f; // above 0
    SevenValueRecord sevenValues;
    StringSetRecord stringSet; // its strings-per-key list is stringsPerKey above
    CurveSurfaceRecord curveSurfaceSet;
    ModelCurvesRecord modelCurves;
    std::vector<ModelEntryRecord> modelEntries;
    SixValueListRecord sixValueSet;
    std::vector<float> list10, list11, list12, list13, list14;
    uint32_t setting4 = 0, setting5 = 0, setting6 = 1;
    EightValueRecord eightValues;
    FiveCurveRecord fiveCurves;
    FourCurveRecord fourCurves;
    std::vector<std::vector<float>> listSet2;
    std::vector<float> list17, list18, list19; // the three further per-key tables
    std::vector<float> list21, list22, list23;
    std::vector<uint32_t> indexList5;
    uint32_t setting7 = 0;
    std::vector<float> list27; // two values
    float value28 = 0.0f, value29 = 0.0f;
    std::vector<RangeCurveRecord> rangeCurves;
    float value30 = 0.0f, value31 = 0.0f;
    EightCurveRecord eightCurves;
    std::vector<float> list28;
    uint32_t setting8 = 0;
    InterpolatedData curve56, curve57;
    uint32_t setting9 = 1, setting10 = 1;
    InterpolatedSurfaceData surface4;
    float value32 = -90.0f;
    uint32_t setting11 = 2;
    std::vector<float> list29;
    float value33 = 0.0f;
    std::vector<float> list30, list31;
    std::vector<float> frequencies; // Hz, from key 56 upwards in the default set
    InterpolatedData curve58;
    VoiceValuesRecord voiceValues; // row 126, from version 58

    uint32_t guardEnd = kGuardEnd;

    // ---- Model roles ---------------------------------------------------------
    // The values the piano model reads, by the role it gives them; each role
    // names the stored row that holds it (docs/instrument-data.md lists the
    // meaning, unit and range of every role). Model code reads these, never
    // the stored names.
    const float& referenceFrequency() const { return value21; } // Hz of MIDI note 69
    const float& matchedPartial() const { return value24; } // partial matched by the stretch tuning, 2..12
    const float& velocityScale() const { return value6; } // above 1
    const float& velocitySlope() const { return value7; }
    const float& maxPartialFrequency() const { return value9; } // Hz
    const float& impedanceSpread() const { return value10; } // relative
    const float& randomPhaseSpread() const { return value11; } // turns
    const float& detuneExponent() const { return value12; }
    const float& oddPartialPhase() const { return value14; } // radians
    const float& phaseOffset() const { return value16; } // degrees
    const uint32_t& impedanceQuadratureForm() const { return setting3; }
    const uint32_t& alignedPartialsWord() const { return setting7; }
    const int32_t& pickupWord() const { return clavinetSwitchesPresent; }
    const InterpolatedData& velocityCurve() const { return curve1; } // dB over velocity / 127
    const InterpolatedData& releaseTimeCurve() const { return curve6; } // s over mean damping time
    const InterpolatedData& baseDampingCurve() const { return curve7; } // s over key
    const InterpolatedData& referenceLevelCurve() const { return curve9; } // energy over key
    const InterpolatedData& referenceSlopeCurve() const { return curve10; } // nepers per harmonic
    const InterpolatedData& pickupPositionACurve() const { return curve31; }
    const InterpolatedData& pickupPositionBCurve() const { return curve32; }
    const InterpolatedData& pickupFloorCurve() const { return curve33; }
    const InterpolatedData& pickupSlopeCurve() const { return curve34; }
    const InterpolatedData& decayFloorDivisorCurve() const { return curve37; }
    const InterpolatedData& amplitudeShapeCurve() const { return curve38; }
    const InterpolatedData& inharmonicitySpreadCurve() const { return curve39; } // percent
    const InterpolatedData& extraDecayCurve() const { return curve40; } // percent
    const InterpolatedData& secondStringEvenPhaseCurve() const { return curve41; } // degrees
    const InterpolatedData& secondStringOddPhaseCurve() const { return curve42; } // degrees
    const InterpolatedData& equalizerCurve() const { return curve43; } // dB over ln Hz
    const InterpolatedData& characterCentreCurve() const { return curve46; } // Hz
    const InterpolatedData& characterWidthCurve() const { return curve47; } // Hz
    const InterpolatedData& impedancePhaseCurve() const { return curve54; } // degrees over Hz
    const InterpolatedData& secondStringEvenDelayCurve() const { return curve55; } // s
    const InterpolatedData& secondStringOddDelayCurve() const { return curve56; } // s
    const std::vector<float>& impedancePeakPositions() const { return list4; }
    const std::vector<float>& impedancePeakGains() const { return list5; } // dB
    const std::vector<float>& partialLevelOffsets() const { return list6; } // dB
    const std::vector<float>& stringRatios() const { return stringSet.list1; }
    const std::vector<float>& stringGains() const { return stringSet.list2; }
    const std::vector<std::vector<float>>& energyTable() const { return listSet2; } // by note - 1
    const std::vector<float>& strikeCorrectionTable() const { return list17; } // by note - 1
    const std::vector<float>& spectralUnitTable() const { return list18; } // by note - 1
    const InterpolatedData& nominalStrikePositionCurve() const { return strikePointCurve; } // fraction
    const InterpolatedData& unisonBlendACurve() const { return curve29; } // three components
    const InterpolatedData& unisonBlendBCurve() const { return curve30; } // three components
    const InterpolatedData& complexACurve() const { return curve52; } // (re, im)
    const InterpolatedData& complexBCurve() const { return curve53; } // (re, im)
    const InterpolatedData& extraSettingsCurve(size_t i) const // saturator, i < 3
    {
        return i == 0 ? curve48 : i == 1 ? curve49
                                         : curve50;
    }
    const std::array<InterpolatedData, 5>& bankSettingsCurves() const { return fiveCurves.curves; }
    const std::array<InterpolatedData, 4>& attackSettingsCurves() const { return fourCurves.curves; }
    const std::array<InterpolatedData, 8>& noteSettingsCurves() const { return eightCurves.curves; }
    const std::vector<float>& keyDelaysFirstMic() const { return list21; } // s, by key position
    const std::vector<float>& keyDelaysOtherMics() const { return list22; } // s, by key position
    const uint32_t& keepCabinetRays() const { return setting8; } // convolved entries keep their ray delays
    const std::vector<float>& countPair() const { return list27; } // phantom mode, mix coefficient
    const std::vector<float>& quadValues() const { return modelCurves.lists[11]; } // four values
    // The string set's resonators; a zero value or an empty list reads as the
    // model's default (older instruments store none of them).
    const std::vector<int32_t>& duplexPartials() const { return modelCurves.indexList1; } // 1-based
    const float& duplexMaxFrequency() const { return modelCurves.values[1]; } // Hz
    const float& duplexGainContrast() const { return modelCurves.values[2]; }
    const float& duplexRatio() const { return modelCurves.values[3]; }
    const float& FDUPLEX() const { return modelCurves.values[4]; } // Hz
    const float& duplexGainLimit() const { return modelCurves.values[5]; }
    const float& duplexCopyGain() const { return modelCurves.values[6]; }
    const float& FVRAIDUPLEX() const { return modelCurves.values[7]; } // Hz; FDUPLEX when 0
    const float& resonatorDetune() const { return modelCurves.values[8]; }
    const float& duplexValue() const { return modelCurves.values[9]; }
    const float& duplexValuePerSecond() const { return modelCurves.values[10]; } // 1/s
    const InterpolatedData& decayScaleCurve() const { return modelCurves.curves[0]; } // two components
    const InterpolatedData& duplexCopyCurve() const { return modelCurves.curves[1]; }
    const InterpolatedData& partialGainCurve() const { return modelCurves.curves[2]; } // dB
    const InterpolatedData& duplexGainCurve() const { return modelCurves.curves[3]; } // dB
    const InterpolatedData& ownResonatorCurve() const { return modelCurves.curves[4]; }
    const InterpolatedData& noteDamperCurve() const { return modelCurves.curves[5]; }
    const InterpolatedData& excitationCurve() const { return modelCurves.curves[6]; }
    // 0: the instrument plays pedal press and release noises (sample items 3 and 4).
    const uint32_t& pedalNoisesOptional() const { return modelCurves.settings[2]; }
    const std::vector<RangeCurveRecord>& regionList() const { return rangeCurves; }
    const ProfilData& partialProfile() const { return profile1; }
    const InterpolatedSurfaceData& impedanceSurface() const { return curveSurfaceSet.surface; }
    const InterpolatedSurfaceData& softPedalProfile() const { return partialSurfaceA; } // dB per partial
    const InterpolatedSurfaceData& hammerShiftProfile() const { return partialSurfaceB; } // dB per partial
    // The note voice's values (one record of their own).
    const InterpolatedData& strikePositionScaleCurve() const { return voiceValues.strikePositionScale; }
    const InterpolatedData& attackGainExponentCurve() const { return voiceValues.attackGainExponent; }
    const InterpolatedData& directLevelCurve() const { return voiceValues.directLevel; }
    const InterpolatedData& blendBalanceCurve() const { return voiceValues.blendBalance; }
    const InterpolatedData& unisonSpreadCurve() const { return voiceValues.unisonSpread; }
    const InterpolatedData& releaseCurveValueCurve() const { return voiceValues.releaseCurveValue; }
    const InterpolatedData& extraListAScaleCurve() const { return voiceValues.extraListAScale; }
    const InterpolatedData& extraListBScaleCurve() const { return voiceValues.extraListBScale; }
    const InterpolatedData& bloomCurveValueCurve() const { return voiceValues.bloomCurveValue; }
    const InterpolatedData& bankLevelCurve() const { return voiceValues.bankLevel; } // dB
    const InterpolatedData& bankValueCurve() const { return voiceValues.bankValue; }
    const InterpolatedData& levelACurve() const { return voiceValues.levelA; } // dB
    const InterpolatedData& levelBCurve() const { return voiceValues.levelB; } // dB
    const InterpolatedData& mode1LevelCurve() const { return voiceValues.mode1Level; } // dB
    const std::array<InterpolatedData, 3>& tailSettingsCurves() const { return voiceValues.tailSettings; }
    const InterpolatedData& tailPairCurve() const { return voiceValues.tailPair; }
    const std::array<InterpolatedData, 12>& governorCurves() const { return voiceValues.governorCurves; }
    const InterpolatedData& attackFilterTripleCurve() const { return voiceValues.attackFilterTriple; }
    const InterpolatedData& cutoffTripleCurve() const { return voiceValues.cutoffTriple; } // Hz
    const InterpolatedData& bloomVelocityCurve() const { return voiceValues.bloomVelocityCurve; }
    const InterpolatedData& pairValuesCurve() const { return voiceValues.pairValues; }
    const InterpolatedData& modeRatiosACurve() const { return voiceValues.modeRatiosA; }
    const InterpolatedData& modeLevels1ACurve() const { return voiceValues.modeLevels1A; } // dB
    const InterpolatedData& modeLevels2ACurve() const { return voiceValues.modeLevels2A; } // dB
    const InterpolatedData& modeExtraACurve() const { return voiceValues.modeExtraA; }
    const InterpolatedData& modeRatiosBCurve() const { return voiceValues.modeRatiosB; }
    const InterpolatedData& modeLevels1BCurve() const { return voiceValues.modeLevels1B; } // dB
    const InterpolatedData& modeLevels2BCurve() const { return voiceValues.modeLevels2B; } // dB
    const InterpolatedData& modeExtraBCurve() const { return voiceValues.modeExtraB; }
    const std::vector<float>& modeCurvePositions() const { return voiceValues.modeCurvePositions; } // Hz
    const InterpolatedData& modeCurveValues1() const { return voiceValues.modeCurveValues1; } // dB
    const InterpolatedData& modeCurveValues2() const { return voiceValues.modeCurveValues2; } // dB
    const std::vector<float>& velocityTablePositions() const { return voiceValues.velocityTablePositions; }
    const std::vector<float>& velocityTableValues() const { return voiceValues.velocityTableValues; } // dB
    const std::vector<float>& velocityBoundPositions() const { return voiceValues.velocityBoundPositions; }
    const std::vector<float>& velocityTableLow() const { return voiceValues.velocityTableLow; }
    const std::vector<float>& velocityTableHigh() const { return voiceValues.velocityTableHigh; }
    const std::vector<float>& resonanceTablePositions() const { return voiceValues.resonanceTablePositions; }
    const std::vector<float>& resonanceTableValues() const { return voiceValues.resonanceTableValues; }
    const std::vector<float>& sympatheticSendATable() const { return voiceValues.sympatheticSendA; } // by key position
    const std::vector<float>& sympatheticSendBTable() const { return voiceValues.sympatheticSendB; } // by key position
    const std::vector<float>& duplexSendTable() const { return voiceValues.duplexSend; } // by key position
    const InterpolatedSurfaceData& phantomCurveASurface() const { return voiceValues.phantomCurveA; }
    const InterpolatedSurfaceData& bloomShapeSurface() const { return voiceValues.bloomShape; }
    const InterpolatedSurfaceData& harmonicTiltSurface() const { return voiceValues.harmonicTiltCurve; }
    const float& maxDurationLow() const { return voiceValues.maxDurationLow; } // s at key 21
    const float& maxDurationHigh() const { return voiceValues.maxDurationHigh; } // s at key 108
    const uint32_t& extraFlag() const { return voiceValues.extraFlag; }
    const float& duplexGainTotal() const { return voiceValues.duplexGainTotal; }
    const float& bassStretch() const { return voiceValues.bassStretch; } // cents at A0
    const float& decayScaleFactor() const { return voiceValues.decayScaleFactor; }
    const float& maxModeFrequency() const { return voiceValues.maxModeFrequency; } // Hz
    const float& partialGainNorm() const { return voiceValues.partialGainNorm; }
    const float& shiftLevelFactor() const { return voiceValues.shiftLevelFactor; }
    const float& attackFilterSlope() const { return voiceValues.attackFilterSlope; }
    const float& attackFilterRatio() const { return voiceValues.attackFilterRatio; }
    const float& attackShelfFrequency() const { return voiceValues.attackShelfFrequency; } // Hz
    const float& attackGainFactor() const { return voiceValues.attackGainFactor; }
    const float& attackLowPassFrequency() const { return voiceValues.attackLowPassFrequency; } // Hz
    const float& damperRingFrequencyScale() const { return voiceValues.damperRingFrequencyScale; }
    const float& damperRingTimeFactor() const { return voiceValues.damperRingTimeFactor; }
    const float& phantomFrequencyLimit() const { return voiceValues.phantomFrequencyLimit; } // Hz
    const float& extraListReferenceLength() const { return voiceValues.extraListReferenceLength; }
    const float& pickupNonlinearityScale() const { return voiceValues.pickupNonlinearityScale; }
    const float& randomDetuneAmount() const { return voiceValues.randomDetuneAmount; }
    const uint32_t& squaredFadeSwitch() const { return voiceValues.squaredFadeSwitch; }
    const int32_t& phantomPartnerCount() const { return voiceValues.phantomPartnerCount; }
    const int32_t& phantomPartnerOffset() const { return voiceValues.phantomPartnerOffset; }
    const int32_t& extraListAMapping() const { return voiceValues.extraListAMapping; }
    const std::vector<float>& hammerWidthProfile() const { return voiceValues.hammerWidthProfile; }
    const std::vector<float>& extraListScales() const { return voiceValues.extraListScales; }
    const std::vector<float>& extraListBases() const { return voiceValues.extraListBases; }
    const InterpolatedData& hammerShiftCurve() const { return voiceValues.hammerShiftCurve; }
    const InterpolatedData& phantomCurveB() const { return voiceValues.phantomCurveB; }
    const InterpolatedData& spectralTiltCurve() const { return voiceValues.spectralTiltCurve; }
    const InterpolatedSurfaceData& extraSurface() const { return voiceValues.extraSurface; }

    // Range check before the model uses the instrument: false (reported as a
    // warning "iu90", nothing ends) when a scalar is out of range; a damaged
    // guard word is the fatal error "1322".
    bool checkConsistency(const char* label) const;
    void buildKeyList();
    void defaultCabinets() { cabinets.assign(1, CabinetRecord()); }

    bool operator==(const InstrumentData&) const = default;
};

struct RenderSettings {
    int32_t internalSampleRate = 44100;
    int32_t maxPolyphony = 64;
    float polyphonyCpu = 1.0f;
    float sampleRate = 0.0f;
    int32_t maxBlockSize = 256;
    int32_t outputChannels = -1;
    int32_t renderFlagA = 1;
    int32_t renderFlagB = 1;
    int32_t blockSize = 256;
    std::string name;
    int32_t multicoreRendering = 1;
    int32_t reserved1 = 0;
    int32_t metronomeOn = 0;
    float metronomeBpm = 120.0f;
    int32_t meterBeats = 4;
    int32_t meterUnit = 4;
    int32_t metronomeFlag = 1;
    float metronomeVolume = 0.0f;
    int32_t userMicChannels = 0;
    int32_t soloMic = 0; // 1-based user microphone rendered even when off; 0 none
    int32_t reserved2 = 0;

    // The settings an engine instance starts with.
    static RenderSettings forEngineInstance();
    bool operator==(const RenderSettings& o) const = default;
};

// The table of rate ratios between host and internal rendering.
constexpr unsigned kRateRatioCount = 6;
int ratioNumerator(unsigned k);
int ratioDenominator(unsigned k);
unsigned nearestRatio(double x);

// The remembered label of the last successful consistency check (shared with
// the user record's check).
const char* lastSuccessfulCheck();
void setLastSuccessfulCheck(const char* label);

} // namespace kelm
