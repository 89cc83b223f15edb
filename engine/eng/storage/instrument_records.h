// Records nested in the instrument record: each starts with its own version
// and gives older versions their own values. `serialize` reads on a reading
// archive and writes the current version otherwise; a failed check records
// "Corrupt Archive err#eng\param_io:<check>" and ends the reading.
//
// Archive entries: the string set leaves "tri" (the first key with three
// strings, as an integer in the pointer) for records stored up to version 3;
// it reads "TIMBRE_FACT" (an InterpolatedData*) below version 10.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "eng/params/interpolated_data.h"
#include "eng/storage/archive.h"

namespace kelm {

namespace instrumentio {
constexpr const char* kTriEntry = "tri";
constexpr const char* kTimbreEntry = "TIMBRE_FACT";
// The value of the "tri" entry; false when there is none.
bool triKey(const Archive& ar, uint32_t& key);
// Gives `curve` stored positions and values (no positions: a constant
// vector). False, with an archive error, when they cannot form a curve.
bool assignPoints(Archive& ar, InterpolatedData& curve, const std::vector<float>& positions,
    const std::vector<float>& values);
} // namespace instrumentio

// The surface record (checks under eng\interpolated_data_io).
void serialize(Archive& ar, InterpolatedSurfaceData& surface);

struct SevenValueRecord {
    std::array<float, 7> values{}; // value1 .. value7
    void serialize(Archive& ar);
    bool operator==(const SevenValueRecord&) const = default;
};

struct StringSetRecord {
    static constexpr uint32_t kVersion = 11;
    std::vector<int32_t> stringsPerKey; // by MIDI key 0..127; 1, 2 or 3
    std::array<InterpolatedData, 11> curves; // curve1 .. curve11
    std::array<float, 4> values{}; // value1 .. value4
    uint32_t setting1 = 0;
    std::vector<float> list1, list2, list3;
    void serialize(Archive& ar);
    bool operator==(const StringSetRecord&) const = default;
};

struct CurveSurfaceRecord {
    static constexpr uint32_t kVersion = 5;
    float value1 = 0.0f;
    float value2 = 0.0f;
    std::array<InterpolatedData, 8> curves; // curve1 .. curve8
    uint32_t mode = 0; // 0 or 1
    InterpolatedSurfaceData surface;
    std::vector<float> list1, list2;
    void serialize(Archive& ar);
    bool operator==(const CurveSurfaceRecord&) const = default;
};

// The record of early instruments: read and dropped.
void skipObsoleteModelRecord(Archive& ar);

struct ModelEntryDetail {
    static constexpr uint32_t kVersion = 5;
    std::array<float, 21> values{}; // value1 .. value21
    std::vector<float> list1;
    std::vector<float> list2; // three values
    InterpolatedData curve;
    uint8_t legacy = 0; // not stored: 1 when read from below version 5
    void serialize(Archive& ar);
    bool operator==(const ModelEntryDetail&) const = default;

    // ---- Soundboard roles (the note record's soundboard section) ------------
    enum Value : size_t {
        kSimulationRate, // Hz
        kStencilWeight, // 1 five-point Laplacian, 0.5 blend with the diagonal one
        kRimHeight, // m, lid hinge above the board plane
        kExcitationRow, // fraction of the board's depth
        kThickness, // m
        kDriveScale,
        kCutX, // fraction of the board's width kept along the far long edge
        kCutY, // fraction of the board's depth kept along the far short edge
        kWaveSpeed, // m/s at the stiffest point
        kBridgeWaveSpeed, // m/s added on the bridge
        kEdgeRatio,
        kDamping, // 1/s
        kStiffnessDamping,
        kDuration, // s simulated
        kSpectralExponent,
        kRadiationMode, // 1 monopole, 2 dipole
        kPulseWidth, // s
        kCurveBandwidth, // Hz
        kFlattenBandwidth, // Hz
        kTargetLevel,
        kIntegratorCorner, // Hz
        kValueCount
    };
    const float& soundboardValue(Value v) const { return values[v]; }
    const std::vector<float>& bridgeLine() const { return list1; } // four fractions
    const std::vector<float>& reflectionGains() const { return list2; } // direct, lid, floor
    const InterpolatedData& positionCurve() const { return curve; } // dB over Hz
};

struct ModelEntryRecord {
    static constexpr uint32_t kVersion = 7;
    // The least a stored entry occupies (its version and eight counts, in the
    // oldest layout) and the most entries an instrument holds: real ones carry
    // a handful, one per cabinet channel.
    static constexpr size_t kMinStoredBytes = 36;
    static constexpr uint32_t kMaxPerInstrument = 256;
    ModelEntryRecord() { setDefaults(); }
    std::array<InterpolatedData, 7> curves; // curve1 .. curve7; curve5 three components
    std::array<float, 9> values{}; // value1 .. value9
    std::array<std::vector<float>, 8> lists; // list1 .. list8
    std::array<uint32_t, 4> settings{}; // setting1 .. setting4
    std::vector<int32_t> indexList;
    uint32_t hasDetail = 0;
    ModelEntryDetail detail;
    void setDefaults();

    // ---- Cabinet roles ------------------------------------------------------
    const uint32_t& soundboardSwitch() const { return settings[0]; } // 1: soundboard model
    const uint32_t& hasSoundboard() const { return hasDetail; } // the section is present
    const ModelEntryDetail& soundboard() const { return detail; }
    const std::vector<float>& fixedDelaysFirst() const { return lists[0]; } // s
    const std::vector<float>& fixedDelaysOthers() const { return lists[1]; } // s
    const std::vector<float>& fixedFeedbacks() const { return lists[2]; }
    const std::vector<float>& fixedGains() const { return lists[3]; }
    const std::vector<float>& impulseItems() const { return lists[4]; } // item numbers
    const std::vector<float>& levelSetting() const { return lists[5]; } // three values
    // The string set's diffuser: its time scale per string channel, s per
    // unit of tap position (a channel past the list takes the last). A time
    // is taken when it is above 0 and at most kMaxStringDiffuserTime (lines of
    // about 2400 samples at 48 kHz); the model application plays a list with
    // any other time as one listing none.
    static constexpr float kMaxStringDiffuserTime = 0.05f;
    static bool stringDiffuserTimeTaken(float t) { return t > 0.0f && t <= kMaxStringDiffuserTime; }
    const std::vector<float>& stringDiffuserTimes() const { return lists[6]; }
    const std::vector<float>& optimizerPercentages() const { return lists[7]; }
    const InterpolatedData& allpassDelayCurve() const { return curves[4]; } // s over lid opening
    const InterpolatedData& allpassGainCurve() const { return curves[5]; } // over lid opening
    const float& referenceNote() const { return values[5]; } // MIDI note
    const float& optimizerCostLimit() const { return values[6]; }
    const uint32_t& optimizerGrouping() const { return settings[1]; }
    void serialize(Archive& ar);
    bool operator==(const ModelEntryRecord&) const = default;
};

struct SixValueListRecord {
    std::vector<float> list{90, 330, 210, 270, 30, 150};
    std::array<float, 6> values{40, 1, 6, 2400, 0.18f, 0.45f};
    void serialize(Archive& ar);
    bool operator==(const SixValueListRecord&) const = default;
};

// Stored as value1 .. value5, value8, value6, value7.
struct EightValueRecord {
    std::array<float, 8> values{8, 300, -20, 0.1f, 0.1f, 400, 2400, 12};
    void serialize(Archive& ar);
    bool operator==(const EightValueRecord&) const = default;
};

struct FiveCurveRecord {
    FiveCurveRecord();
    std::array<InterpolatedData, 5> curves;
    void serialize(Archive& ar);
    bool operator==(const FiveCurveRecord&) const = default;
};

struct FourCurveRecord {
    FourCurveRecord();
    uint32_t setting = 0;
    std::array<InterpolatedData, 4> curves;
    void serialize(Archive& ar);
    bool operator==(const FourCurveRecord&) const = default;
};

struct RangeCurveRecord {
    // Its version, the range (a count and two words): the least a stored one
    // occupies; and the most an instrument holds.
    static constexpr size_t kMinStoredBytes = 16;
    static constexpr uint32_t kMaxPerInstrument = 1024;
    std::vector<float> range; // two values
    InterpolatedData curve; // three components
    void serialize(Archive& ar);
    bool operator==(const RangeCurveRecord&) const = default;
};

struct EightCurveRecord {
    std::array<InterpolatedData, 8> curves;
    void serialize(Archive& ar);
    bool operator==(const EightCurveRecord&) const = default;
};

// Values of the note voice kept in one record of their own: per-key curves
// and tables that a note reads when it starts, and the scalars, lists, curves
// and surfaces that every key of an instrument shares. Each member is an
// instrument role (docs/instrument-data.md); the defaults are neutral.
struct VoiceValuesRecord {
    static constexpr uint32_t kVersion = 1;
    VoiceValuesRecord();

    // Per-key curves, read at the key's curve position.
    InterpolatedData strikePositionScale, attackGainExponent, directLevel, blendBalance, unisonSpread;
    InterpolatedData releaseCurveValue, extraListAScale, extraListBScale, bloomCurveValue;
    InterpolatedData bankLevel, bankValue, levelA, levelB, mode1Level;
    std::array<InterpolatedData, 3> tailSettings;
    InterpolatedData tailPair; // two components
    // The governor's curves: damper damping maximum, tilt scale, felt noise
    // knee, shelf gain and shelf frequency, contact damping and lift, rattle
    // gain and step, glide amount and time factor, damped pitch factor.
    std::array<InterpolatedData, 12> governorCurves;
    InterpolatedData attackFilterTriple, cutoffTriple, bloomVelocityCurve; // three components each
    InterpolatedData pairValues; // two components
    InterpolatedData modeRatiosA, modeLevels1A, modeLevels2A, modeExtraA; // vectors
    InterpolatedData modeRatiosB, modeLevels1B, modeLevels2B, modeExtraB;
    std::vector<float> modeCurvePositions; // Hz
    InterpolatedData modeCurveValues1, modeCurveValues2; // dB, one per position
    // Per-key tables: (positions, values) over MIDI keys; three over key positions.
    std::vector<float> velocityTablePositions, velocityTableValues;
    std::vector<float> velocityBoundPositions, velocityTableLow, velocityTableHigh;
    std::vector<float> resonanceTablePositions, resonanceTableValues;
    std::vector<float> sympatheticSendA, sympatheticSendB, duplexSend;
    InterpolatedSurfaceData phantomCurveA, bloomShape, harmonicTiltCurve;
    float maxDurationLow = 30.0f, maxDurationHigh = 5.0f; // s at keys 21 and 108
    uint32_t extraFlag = 0;
    float duplexGainTotal = 1.0f;
    float bassStretch = 0.0f; // cents at A0, growing from 0 at A2

    // Shared by every key.
    float decayScaleFactor = 1.0f, maxModeFrequency = 20000.0f, partialGainNorm = 1.0f, shiftLevelFactor = 1.0f;
    float attackFilterSlope = 0.0f, attackFilterRatio = 1.0f, attackShelfFrequency = 1000.0f;
    float attackGainFactor = 1.0f, attackLowPassFrequency = 20000.0f;
    float damperRingFrequencyScale = 1.0f, damperRingTimeFactor = 1.0f, phantomFrequencyLimit = 20000.0f;
    float extraListReferenceLength = 1.0f, pickupNonlinearityScale = 1.0f, randomDetuneAmount = 0.0f;
    uint32_t squaredFadeSwitch = 0;
    int32_t phantomPartnerCount = 0, phantomPartnerOffset = 0, extraListAMapping = 0;
    std::vector<float> hammerWidthProfile, extraListScales, extraListBases;
    InterpolatedData hammerShiftCurve, phantomCurveB, spectralTiltCurve;
    InterpolatedSurfaceData extraSurface;

    void serialize(Archive& ar);
    bool operator==(const VoiceValuesRecord&) const = default;
};

// The model's curves, lists and surfaces (versions 0 to 28). Versions 0 to 7
// need the "tri" entry of an earlier string set.
struct ModelCurvesRecord {
    static constexpr uint32_t kVersion = 28;
    std::array<float, 16> values{}; // value1 .. value16
    std::array<InterpolatedData, 35> curves; // curve1 .. curve35
    std::array<std::vector<float>, 13> lists; // list1 .. list13
    std::vector<int32_t> indexList1, indexList2;
    std::array<uint32_t, 3> settings{}; // setting1 .. setting3
    InterpolatedSurfaceData surface1, surface2;
    ProfilData profile1;
    void serialize(Archive& ar);
    bool operator==(const ModelCurvesRecord&) const = default;
};

} // namespace kelm
