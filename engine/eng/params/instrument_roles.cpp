/*
 * Sets single values of an InstrumentData from text, each under a role name, and lists the names
 * it accepts. Two constant tables tie a name to a small function that returns a typed pointer into
 * an instrument. setInstrumentRole splits an optional index off the name, finds the table row,
 * takes the pointer and lets its type choose the parser for the text. The pointer leads into a
 * copy of the instrument, which replaces the caller's one only after the text was accepted;
 * otherwise the caller gets an error text and keeps the old values.
 */
#include "eng/params/instrument_roles.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <type_traits>
#include <utility>
#include <variant>

#include "eng/params/instrument_data.h"
#include "eng/storage/instrument_records.h"

namespace kelm {

namespace {

// Where a role's value lives.
using Target = std::variant<float*, uint32_t*, int32_t*, std::vector<float>*, std::vector<uint32_t>*, std::vector<int32_t>*, InterpolatedData*,
    InterpolatedSurfaceData*, ProfilData*, std::vector<RangeCurveRecord>*>;

// Roles are reached through the const accessors, so that the accessor stays the
// one place that says which row holds a role; the instrument itself is not const.
template <class T>
T* writable(const T& v)
{
    // Writing through the result is defined only because the instrument handed to the table
    // functions is not const. The accessor must return a reference into it: with a return by
    // value, v would bind to a temporary and the pointer would dangle.
    return const_cast<T*>(&v);
}

// One settable value of an instrument. The function behind at checks no index, so the caller has
// to compare it with count first. It may also lengthen a list of the instrument before it returns,
// which is why it is run on a copy.
struct Role {
    const char* name;
    size_t count; // 0: a plain role; else an indexed role with this many entries
    // A plain function pointer is enough because the table lambdas capture nothing. The kind of a
    // role's value is not stored in the row; it shows only in the Target alternative that comes
    // back.
    Target (*at)(InstrumentData& d, size_t i);
};

// The accessor's name becomes the role's text name through #r, so renaming an accessor also
// changes the name that callers of setInstrumentRole must pass.
#define KELM_ROLE(r)                                                                               \
    {                                                                                              \
#r, 0, [](InstrumentData & d, size_t) -> Target { return writable(std::as_const(d).r()); } \
    }
// As above for an accessor that returns an array: n has to equal the array's length, since [i] is
// unchecked and count is the only bound on i.
#define KELM_INDEXED_ROLE(r, n)                                                                         \
    {                                                                                                   \
#r, n, [](InstrumentData & d, size_t i) -> Target { return writable(std::as_const(d).r()[i]); } \
    }

// The roles of the note records: "role[i]" writes record i, adding default
// records up to it (layered instruments have at most four).
constexpr size_t kNoteRecordRoles = 4;
// The reference holds only until modelEntries grows again, so a pointer taken from one record must
// not be kept across a call for a higher index.
ModelEntryRecord& noteRecord(InstrumentData& d, size_t i)
{
    // With one record present and i = 2, the size 1 is not above 2, so the list grows to 3: record
    // 0 keeps its values, records 1 and 2 are defaults. A record that exists already is left
    // alone.
    if (d.modelEntries.size() <= i) d.modelEntries.resize(i + 1);
    return d.modelEntries[i];
}
// The text name and the accessor are given apart here, because the role names carry a prefix that
// the record's accessors lack: cabinetFixedGains reaches fixedGains().
#define KELM_RECORD_ROLE(name, r)                                                                                                     \
    {                                                                                                                                 \
#name, kNoteRecordRoles, [](InstrumentData & d, size_t i) -> Target { return writable(std::as_const(noteRecord(d, i)).r()); } \
    }
// These roles share one accessor, soundboardValue, and differ only in the ModelEntryDetail
// constant passed to it. The role is a number of record i, so it is written with an index like the
// other record roles.
#define KELM_SOUNDBOARD_ROLE(name, v)                                                                                                                                               \
    {                                                                                                                                                                               \
#name, kNoteRecordRoles, [](InstrumentData & d, size_t i) -> Target { return writable(std::as_const(noteRecord(d, i)).soundboard().soundboardValue(ModelEntryDetail::v)); } \
    }

// Roles reached through accessors. An accessor without a row here cannot be set by text. The
// stored member follows from the accessor alone: referenceFrequency writes value21 and pickupWord
// writes clavinetSwitchesPresent, so moving a role to another member needs a change in the
// accessor only.
const Role kRoles[] = {
    KELM_ROLE(referenceFrequency),
    KELM_ROLE(matchedPartial),
    KELM_ROLE(velocityScale),
    KELM_ROLE(velocitySlope),
    KELM_ROLE(maxPartialFrequency),
    KELM_ROLE(impedanceSpread),
    KELM_ROLE(randomPhaseSpread),
    KELM_ROLE(detuneExponent),
    KELM_ROLE(oddPartialPhase),
    KELM_ROLE(phaseOffset),
    KELM_ROLE(impedanceQuadratureForm),
    KELM_ROLE(alignedPartialsWord),
    KELM_ROLE(pickupWord),
    KELM_ROLE(velocityCurve),
    KELM_ROLE(releaseTimeCurve),
    KELM_ROLE(baseDampingCurve),
    KELM_ROLE(referenceLevelCurve),
    KELM_ROLE(referenceSlopeCurve),
    KELM_ROLE(pickupPositionACurve),
    KELM_ROLE(pickupPositionBCurve),
    KELM_ROLE(pickupFloorCurve),
    KELM_ROLE(pickupSlopeCurve),
    KELM_ROLE(decayFloorDivisorCurve),
    KELM_ROLE(amplitudeShapeCurve),
    KELM_ROLE(inharmonicitySpreadCurve),
    KELM_ROLE(extraDecayCurve),
    KELM_ROLE(secondStringEvenPhaseCurve),
    KELM_ROLE(secondStringOddPhaseCurve),
    KELM_ROLE(equalizerCurve),
    KELM_ROLE(characterCentreCurve),
    KELM_ROLE(characterWidthCurve),
    KELM_ROLE(impedancePhaseCurve),
    KELM_ROLE(secondStringEvenDelayCurve),
    KELM_ROLE(secondStringOddDelayCurve),
    KELM_ROLE(impedancePeakPositions),
    KELM_ROLE(impedancePeakGains),
    KELM_ROLE(partialLevelOffsets),
    KELM_ROLE(stringRatios),
    KELM_ROLE(stringGains),
    KELM_ROLE(strikeCorrectionTable),
    KELM_ROLE(spectralUnitTable),
    KELM_ROLE(nominalStrikePositionCurve),
    KELM_ROLE(unisonBlendACurve),
    KELM_ROLE(unisonBlendBCurve),
    KELM_ROLE(complexACurve),
    KELM_ROLE(complexBCurve),
    {"extraSettingsCurve", 3, [](InstrumentData& d, size_t i) -> Target {
         // Written out by hand because this accessor takes the index as an argument instead of
         // returning an array. It answers any i above 1 with curve50, so the count of 3 is what
         // keeps index 3 from silently writing that curve.
         return writable(std::as_const(d).extraSettingsCurve(i));
     }},
    KELM_INDEXED_ROLE(bankSettingsCurves, 5),
    KELM_INDEXED_ROLE(attackSettingsCurves, 4),
    KELM_INDEXED_ROLE(noteSettingsCurves, 8),
    KELM_ROLE(keyDelaysFirstMic),
    KELM_ROLE(keyDelaysOtherMics),
    KELM_ROLE(keepCabinetRays),
    KELM_RECORD_ROLE(cabinetSoundboardSwitch, soundboardSwitch),
    KELM_RECORD_ROLE(cabinetHasSoundboard, hasSoundboard),
    KELM_RECORD_ROLE(cabinetFixedDelaysFirst, fixedDelaysFirst),
    KELM_RECORD_ROLE(cabinetFixedDelaysOthers, fixedDelaysOthers),
    KELM_RECORD_ROLE(cabinetFixedFeedbacks, fixedFeedbacks),
    KELM_RECORD_ROLE(cabinetFixedGains, fixedGains),
    KELM_RECORD_ROLE(cabinetImpulseItems, impulseItems),
    KELM_RECORD_ROLE(cabinetLevelSetting, levelSetting),
    KELM_RECORD_ROLE(cabinetStringDiffuserTimes, stringDiffuserTimes),
    KELM_RECORD_ROLE(cabinetOptimizerPercentages, optimizerPercentages),
    KELM_RECORD_ROLE(cabinetAllpassDelayCurve, allpassDelayCurve),
    KELM_RECORD_ROLE(cabinetAllpassGainCurve, allpassGainCurve),
    KELM_RECORD_ROLE(cabinetReferenceNote, referenceNote),
    KELM_RECORD_ROLE(cabinetOptimizerCostLimit, optimizerCostLimit),
    KELM_RECORD_ROLE(cabinetOptimizerGrouping, optimizerGrouping),
    {"soundboardBridgeLine", kNoteRecordRoles, [](InstrumentData& d, size_t i) -> Target { return &noteRecord(d, i).detail.list1; }},
    {"soundboardReflectionGains", kNoteRecordRoles, [](InstrumentData& d, size_t i) -> Target { return &noteRecord(d, i).detail.list2; }},
    {"soundboardPositionCurve", kNoteRecordRoles, [](InstrumentData& d, size_t i) -> Target { return &noteRecord(d, i).detail.curve; }},
    KELM_SOUNDBOARD_ROLE(soundboardSimulationRate, kSimulationRate),
    KELM_SOUNDBOARD_ROLE(soundboardStencilWeight, kStencilWeight),
    KELM_SOUNDBOARD_ROLE(soundboardRimHeight, kRimHeight),
    KELM_SOUNDBOARD_ROLE(soundboardExcitationRow, kExcitationRow),
    KELM_SOUNDBOARD_ROLE(soundboardThickness, kThickness),
    KELM_SOUNDBOARD_ROLE(soundboardDriveScale, kDriveScale),
    KELM_SOUNDBOARD_ROLE(soundboardCutX, kCutX),
    KELM_SOUNDBOARD_ROLE(soundboardCutY, kCutY),
    KELM_SOUNDBOARD_ROLE(soundboardWaveSpeed, kWaveSpeed),
    KELM_SOUNDBOARD_ROLE(soundboardBridgeWaveSpeed, kBridgeWaveSpeed),
    KELM_SOUNDBOARD_ROLE(soundboardEdgeRatio, kEdgeRatio),
    KELM_SOUNDBOARD_ROLE(soundboardDamping, kDamping),
    KELM_SOUNDBOARD_ROLE(soundboardStiffnessDamping, kStiffnessDamping),
    KELM_SOUNDBOARD_ROLE(soundboardDuration, kDuration),
    KELM_SOUNDBOARD_ROLE(soundboardSpectralExponent, kSpectralExponent),
    KELM_SOUNDBOARD_ROLE(soundboardRadiationMode, kRadiationMode),
    KELM_SOUNDBOARD_ROLE(soundboardPulseWidth, kPulseWidth),
    KELM_SOUNDBOARD_ROLE(soundboardCurveBandwidth, kCurveBandwidth),
    KELM_SOUNDBOARD_ROLE(soundboardFlattenBandwidth, kFlattenBandwidth),
    KELM_SOUNDBOARD_ROLE(soundboardTargetLevel, kTargetLevel),
    KELM_SOUNDBOARD_ROLE(soundboardIntegratorCorner, kIntegratorCorner),
    KELM_ROLE(countPair),
    KELM_ROLE(quadValues),
    KELM_ROLE(impedanceSurface),
    KELM_ROLE(partialProfile),
    KELM_ROLE(regionList),
    KELM_ROLE(softPedalProfile),
    KELM_ROLE(hammerShiftProfile),
    KELM_ROLE(strikePositionScaleCurve),
    KELM_ROLE(attackGainExponentCurve),
    KELM_ROLE(directLevelCurve),
    KELM_ROLE(blendBalanceCurve),
    KELM_ROLE(unisonSpreadCurve),
    KELM_ROLE(releaseCurveValueCurve),
    KELM_ROLE(extraListAScaleCurve),
    KELM_ROLE(extraListBScaleCurve),
    KELM_ROLE(bloomCurveValueCurve),
    KELM_ROLE(bankLevelCurve),
    KELM_ROLE(bankValueCurve),
    KELM_ROLE(levelACurve),
    KELM_ROLE(levelBCurve),
    KELM_ROLE(mode1LevelCurve),
    KELM_ROLE(tailPairCurve),
    KELM_ROLE(attackFilterTripleCurve),
    KELM_ROLE(cutoffTripleCurve),
    KELM_ROLE(bloomVelocityCurve),
    KELM_ROLE(pairValuesCurve),
    KELM_ROLE(modeRatiosACurve),
    KELM_ROLE(modeLevels1ACurve),
    KELM_ROLE(modeLevels2ACurve),
    KELM_ROLE(modeExtraACurve),
    KELM_ROLE(modeRatiosBCurve),
    KELM_ROLE(modeLevels1BCurve),
    KELM_ROLE(modeLevels2BCurve),
    KELM_ROLE(modeExtraBCurve),
    KELM_ROLE(modeCurvePositions),
    KELM_ROLE(modeCurveValues1),
    KELM_ROLE(modeCurveValues2),
    KELM_ROLE(velocityTablePositions),
    KELM_ROLE(velocityTableValues),
    KELM_ROLE(velocityBoundPositions),
    KELM_ROLE(velocityTableLow),
    KELM_ROLE(velocityTableHigh),
    KELM_ROLE(resonanceTablePositions),
    KELM_ROLE(resonanceTableValues),
    KELM_ROLE(sympatheticSendATable),
    KELM_ROLE(sympatheticSendBTable),
    KELM_ROLE(duplexSendTable),
    KELM_ROLE(phantomCurveASurface),
    KELM_ROLE(bloomShapeSurface),
    KELM_ROLE(harmonicTiltSurface),
    KELM_ROLE(maxDurationLow),
    KELM_ROLE(maxDurationHigh),
    KELM_ROLE(extraFlag),
    KELM_ROLE(duplexGainTotal),
    KELM_ROLE(duplexPartials),
    KELM_ROLE(duplexMaxFrequency),
    KELM_ROLE(duplexGainContrast),
    KELM_ROLE(duplexRatio),
    KELM_ROLE(FDUPLEX),
    KELM_ROLE(duplexGainLimit),
    KELM_ROLE(duplexCopyGain),
    KELM_ROLE(FVRAIDUPLEX),
    KELM_ROLE(resonatorDetune),
    KELM_ROLE(duplexValue),
    KELM_ROLE(duplexValuePerSecond),
    KELM_ROLE(decayScaleCurve),
    KELM_ROLE(duplexCopyCurve),
    KELM_ROLE(partialGainCurve),
    KELM_ROLE(duplexGainCurve),
    KELM_ROLE(ownResonatorCurve),
    KELM_ROLE(noteDamperCurve),
    KELM_ROLE(excitationCurve),
    KELM_ROLE(bassStretch),
    KELM_ROLE(decayScaleFactor),
    KELM_ROLE(maxModeFrequency),
    KELM_ROLE(partialGainNorm),
    KELM_ROLE(shiftLevelFactor),
    KELM_ROLE(attackFilterSlope),
    KELM_ROLE(attackFilterRatio),
    KELM_ROLE(attackShelfFrequency),
    KELM_ROLE(attackGainFactor),
    KELM_ROLE(attackLowPassFrequency),
    KELM_ROLE(damperRingFrequencyScale),
    KELM_ROLE(damperRingTimeFactor),
    KELM_ROLE(phantomFrequencyLimit),
    KELM_ROLE(extraListReferenceLength),
    KELM_ROLE(pickupNonlinearityScale),
    KELM_ROLE(randomDetuneAmount),
    KELM_ROLE(squaredFadeSwitch),
    KELM_ROLE(phantomPartnerCount),
    KELM_ROLE(phantomPartnerOffset),
    KELM_ROLE(extraListAMapping),
    KELM_ROLE(hammerWidthProfile),
    KELM_ROLE(extraListScales),
    KELM_ROLE(extraListBases),
    KELM_ROLE(hammerShiftCurve),
    KELM_ROLE(phantomCurveB),
    KELM_ROLE(spectralTiltCurve),
    KELM_ROLE(extraSurface),
    KELM_INDEXED_ROLE(tailSettingsCurves, 3),
    KELM_INDEXED_ROLE(governorCurves, 12),
    // The energy table grows to the note written.
    {"energyTable", 127, [](InstrumentData& d, size_t i) -> Target {
         // The index is the note minus 1, so energyTable[68] is the row of note 69, and the 127
         // entries cover notes 1 to 127.
         auto* table = writable(std::as_const(d).energyTable());
         // Writing index 59 into an empty table gives 60 rows, of which the first 59 stay empty.
         // The growth has to come before the address is taken, since a resize may move the rows.
         if (table->size() <= i) table->resize(i + 1);
         return &(*table)[i];
     }},
};

// The string scale, the per-key tables and the per-key factor curves: members
// the data model names directly (no role accessor).
#define KELM_MEMBER_ROLE(m)                                              \
    {                                                                    \
#m, 0, [](InstrumentData & d, size_t) -> Target { return &d.m; } \
    }
// For members that are fixed arrays; as with the accessor form, n must match the array's length.
#define KELM_INDEXED_MEMBER_ROLE(m, n)                                        \
    {                                                                         \
#m, n, [](InstrumentData & d, size_t i) -> Target { return &d.m[i]; } \
    }

// Roles that take the address of a member directly. The text name is the member expression as
// written, so the fields of head are set under dotted names such as "head.headAngle". Each role is
// written on its own and no lengths are compared: lists that belong together, such as
// inharmonicityTableKeys and inharmonicityTableLog10, have to be kept equally long by whoever sets
// them.
const Role kMemberRoles[] = {
    KELM_MEMBER_ROLE(inharmonicityTableKeys),
    KELM_MEMBER_ROLE(inharmonicityTableLog10),
    KELM_MEMBER_ROLE(inharmonicityReferenceKey),
    KELM_MEMBER_ROLE(inharmonicityShiftRate),
    KELM_MEMBER_ROLE(inharmonicityScale),
    KELM_MEMBER_ROLE(inharmonicitySlope),
    KELM_MEMBER_ROLE(inharmonicityCurvature),
    KELM_MEMBER_ROLE(measuredInharmonicity),
    KELM_MEMBER_ROLE(stringsPerKey),
    KELM_MEMBER_ROLE(keyPositions),
    KELM_MEMBER_ROLE(dampingPerKey),
    KELM_MEMBER_ROLE(hammerNoisePerKey),
    KELM_MEMBER_ROLE(cutoffPerKey),
    KELM_MEMBER_ROLE(unisonTable),
    KELM_MEMBER_ROLE(impedancePerKey),
    KELM_MEMBER_ROLE(qPerKey),
    KELM_MEMBER_ROLE(list23), // as long as keyPositions; meaning not known
    KELM_MEMBER_ROLE(levelOffsets),
    KELM_MEMBER_ROLE(volumeCurve),
    KELM_MEMBER_ROLE(characterCurve),
    KELM_MEMBER_ROLE(unisonCurve),
    KELM_MEMBER_ROLE(impedanceCurve),
    KELM_MEMBER_ROLE(cutoffCurve),
    KELM_MEMBER_ROLE(qCurve),
    KELM_MEMBER_ROLE(directSoundCurve),
    KELM_MEMBER_ROLE(aftertouchCurve),
    KELM_MEMBER_ROLE(pickupDistanceCurve),
    KELM_MEMBER_ROLE(pickupSymmetryCurve),
    KELM_MEMBER_ROLE(hammerNoiseCurve),
    KELM_MEMBER_ROLE(damperPositionCurve),
    KELM_MEMBER_ROLE(damperNoiseCurve),
    KELM_MEMBER_ROLE(hasDamperData),
    KELM_MEMBER_ROLE(lastDamperKey),
    KELM_MEMBER_ROLE(keyReleaseNoiseLevel),
    KELM_MEMBER_ROLE(hammerTineNoiseScale),
    KELM_MEMBER_ROLE(noLid),
    KELM_MEMBER_ROLE(hardnessLevels),
    KELM_MEMBER_ROLE(hardnessShape),
    KELM_INDEXED_MEMBER_ROLE(hardnessCurvesA, 5),
    KELM_INDEXED_MEMBER_ROLE(hardnessCurvesB, 5),
    KELM_MEMBER_ROLE(synthesizedDamperNoise),
    KELM_MEMBER_ROLE(damperNoiseEqualizer),
    KELM_MEMBER_ROLE(damperNoiseGain),
    KELM_MEMBER_ROLE(pedalNoiseDuration),
    KELM_MEMBER_ROLE(head.headAngle),
    KELM_MEMBER_ROLE(head.levelScale),
    KELM_MEMBER_ROLE(head.shelfScale),
    KELM_MEMBER_ROLE(head.shelfFrequency),
    KELM_MEMBER_ROLE(head.angleWarp),
    // The instrument's own microphones (x, y, z in metres in the cabinet's frame).
    {"stereoMicPosition", 2, [](InstrumentData& d, size_t i) -> Target { return &d.stereoMics[i].position; }},
    {"monoMicPosition", 0, [](InstrumentData& d, size_t) -> Target { return &d.monoMic.position; }},
    KELM_MEMBER_ROLE(stereoMicModel),
    KELM_MEMBER_ROLE(monoMicModel),
};

#undef KELM_ROLE
#undef KELM_INDEXED_ROLE
#undef KELM_MEMBER_ROLE
#undef KELM_INDEXED_MEMBER_ROLE

// Accepts a text only if the whole of it is one finite number that fits a float; out is left
// untouched otherwise.
bool parseNumber(const std::string& text, float& out)
{
    if (text.empty()) return false;
    char* end = nullptr;
    // Read as a double so that the range can be tested before narrowing: converting a double
    // beyond the float range is undefined. "1e39" parses here and is refused by the next test.
    const double v = std::strtod(text.c_str(), &end);
    // A remaining character refuses texts such as "3dB", and a text without any number leaves end
    // at its start, so it fails here too. The finite test is needed because strtod itself accepts
    // "inf" and "nan".
    if (*end != '\0' || !std::isfinite(v) || std::fabs(v) > 3.4e38) return false;
    out = float(v);
    return true;
}

// Numbers separated by white space. An empty text is a valid empty list, which is how a list role
// is cleared. After a failure out holds the numbers read so far, so callers use it only when the
// result is true.
bool parseList(const std::string& text, std::vector<float>& out)
{
    out.clear();
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        float v;
        if (!parseNumber(word, v)) return false;
        out.push_back(v);
    }
    return true;
}

// "a,b,c": one or more components.
bool parseComponents(const std::string& text, std::vector<float>& out)
{
    out.clear();
    size_t start = 0;
    for (;;) {
        // For the last component comma is npos, and the length npos - start is cut by substr to
        // the rest of the text. An empty piece, as in "1,,2" or "1,2,", fails in parseNumber.
        const size_t comma = text.find(',', start);
        float v;
        if (!parseNumber(text.substr(start, comma - start), v)) return false;
        out.push_back(v);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// Reads either one bare value, a constant, or points with ascending positions. "21:0.5,1 108:2,3"
// gives the positions 21 and 108 and the values 0.5, 1, 2, 3: the components of a point lie side
// by side, point after point. out is assigned only at the end, so a refusal leaves it as it was.
bool parseCurve(const std::string& text, InterpolatedData& out, std::string& error)
{
    std::istringstream in(text);
    std::string word;
    std::vector<float> positions, values, point;
    size_t dim = 0;
    bool constant = false;
    while (in >> word) {
        const size_t colon = word.find(':');
        float x = 0.0f;
        // A word without a colon marks the curve as constant and keeps the position 0. Whether it
        // stands alone can be judged only after all words are read.
        if (colon == std::string::npos) {
            constant = true;
        } else if (!parseNumber(word.substr(0, colon), x)) {
            error = "\"" + word + "\" has no position";
            return false;
        }
        if (!parseComponents(colon == std::string::npos ? word : word.substr(colon + 1), point)) {
            error = "\"" + word + "\" is not a curve point";
            return false;
        }
        // dim is 0 until the first point has set it. The values go into one flat list, where a
        // point of another size would shift all the later ones.
        if (dim != 0 && point.size() != dim) {
            error = "every point of a curve needs the same number of components";
            return false;
        }
        // Written as a negated "greater", so equal positions are refused as well: two points at
        // one position leave no span to interpolate over.
        if (!positions.empty() && !(x > positions.back())) {
            error = "curve positions must ascend";
            return false;
        }
        dim = point.size();
        positions.push_back(x);
        values.insert(values.end(), point.begin(), point.end());
    }
    // Refuses an empty text and a bare value mixed with points: "-1:2 5" passes the ascending
    // test, since the bare 5 counts as position 0, and is stopped here.
    if (positions.empty() || (constant && positions.size() != 1)) {
        error = "a curve is one value or points \"x:v x:v ...\"";
        return false;
    }
    InterpolatedData c;
    if (constant)
        c.setConstantVector(values);
    else if (!c.setPoints(positions, values, false)) {
        error = "the points form no curve";
        return false;
    }
    out = std::move(c);
    return true;
}

// "@k curve @k curve ...": one curve per key position k (ascending); a plain
// curve holds for every key.
bool parseSurface(const std::string& text, InterpolatedSurfaceData& out, std::string& error)
{
    InterpolatedSurfaceData s;
    // Without an "@" the whole text is one curve, and the surface is built by assignSingle, with
    // no key position read.
    if (text.find('@') == std::string::npos) {
        InterpolatedData c;
        if (!parseCurve(text, c, error)) return false;
        s.assignSingle(c);
        out = std::move(s);
        return true;
    }
    // Layers are appended below in step with their positions, so a layer that a fresh surface may
    // hold has to go first or the two lists would be out of step.
    s.layers.clear();
    size_t at = text.find('@');
    // Only blanks may stand before the first "@"; a curve written there would belong to no key and
    // would otherwise be dropped unnoticed.
    if (text.find_first_not_of(" \t") != at) {
        error = "a surface is \"@key curve @key curve ...\"";
        return false;
    }
    while (at != std::string::npos) {
        const size_t next = text.find('@', at + 1);
        // Cuts out the text between this "@" and the next one, or up to the end. In "@21 1 @108 2"
        // the first piece is "21 1 ", which gives the key 21 and the curve text "1".
        std::istringstream layer(text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        std::string keyText, rest, word;
        layer >> keyText;
        while (layer >> word) rest += (rest.empty() ? "" : " ") + word;
        float key = 0.0f;
        InterpolatedData c;
        if (!parseNumber(keyText, key)) {
            error = "\"@" + keyText + "\" names no key position";
            return false;
        }
        if (!s.layerPositions.empty() && !(key > s.layerPositions.back())) {
            error = "surface key positions must ascend";
            return false;
        }
        // A key with nothing after it leaves rest empty, which parseCurve refuses, so each layer
        // has a curve.
        if (!parseCurve(rest, c, error)) return false;
        s.layerPositions.push_back(key);
        s.layers.push_back(std::move(c));
        at = next;
    }
    out = std::move(s);
    return true;
}

// A surface's form, one profile entry per key position (a plain curve: one
// entry at key 0, which holds for every key).
bool parseProfile(const std::string& text, ProfilData& out, std::string& error)
{
    // Parsing goes through parseSurface, so both forms and their error texts are the same as for a
    // surface; only the storage differs.
    InterpolatedSurfaceData s;
    if (!parseSurface(text, s, error)) return false;
    ProfilData p;
    for (size_t i = 0; i < s.layers.size(); ++i)
        p.push_back({s.layerPositions.empty() ? 0.0f : s.layerPositions[i], s.layers[i]});
    out = std::move(p);
    return true;
}

// "t0 t1 curve; t0 t1 curve ...": a time pair (s, 0 <= t0 <= t1) and a
// three-component curve over 0..1 per region; an empty text is no region.
bool parseRegions(const std::string& text, std::vector<RangeCurveRecord>& out, std::string& error)
{
    std::vector<RangeCurveRecord> regions;
    std::istringstream all(text);
    std::string record;
    // Each record is parsed alone and the regions are collected in a local list, so an error in a
    // later record discards the earlier ones too. On success the new list replaces the old one as
    // a whole.
    while (std::getline(all, record, ';')) {
        std::istringstream in(record);
        std::string a, b, word, rest;
        // A record of blanks is skipped, which allows a semicolon after the last region and makes
        // an empty text give an empty list.
        if (!(in >> a)) continue;
        in >> b;
        while (in >> word) rest += (rest.empty() ? "" : " ") + word;
        RangeCurveRecord r;
        float t0 = 0.0f, t1 = 0.0f;
        // A missing second time leaves b empty, which parseNumber refuses. Equal times pass, so a
        // region may have zero length; regions are not compared with each other, so they may
        // overlap or come in any order.
        if (!parseNumber(a, t0) || !parseNumber(b, t1) || !(t0 >= 0.0f && t0 <= t1)) {
            error = "a region starts with two times t0 <= t1 (s)";
            return false;
        }
        if (!parseCurve(rest, r.curve, error)) return false;
        // The component count is known only after parsing, because parseCurve takes it from the
        // text: "0 0.5 1,2,3" passes, "0 0.5 1" does not.
        if (r.curve.dim != 3) {
            error = "a region's curve has three components";
            return false;
        }
        r.range = {t0, t1};
        regions.push_back(std::move(r));
    }
    out = std::move(regions);
    return true;
}

// Reads one whole number within lo..hi. out is written even when the result is false, so it may be
// used only after success.
bool parseWord(const std::string& text, long long lo, long long hi, long long& out)
{
    if (text.empty()) return false;
    char* end = nullptr;
    // Base 0 lets the prefix choose the base: "0x10" is 16, and "010" is octal, hence 8.
    out = std::strtoll(text.c_str(), &end, 0);
    // A number too long for long long comes back clamped to that type's limits, which lie outside
    // the ranges passed in this code, so the range test refuses it as well.
    return *end == '\0' && out >= lo && out <= hi;
}

} // namespace

// Names in table order, the accessor roles first. Indexed roles appear by their bare name, without
// the count, though setInstrumentRole takes them only with an index.
std::vector<std::string> instrumentRoleNames()
{
    std::vector<std::string> names;
    for (const Role& r : kRoles) names.emplace_back(r.name);
    for (const Role& r : kMemberRoles) names.emplace_back(r.name);
    return names;
}

// Returns true when the role was written. On false, error says why and d is unchanged; on true,
// error is not touched, so it may still hold the text of an earlier call.
bool setInstrumentRole(InstrumentData& d, const std::string& name, const std::string& text, std::string& error)
{
    std::string base = name;
    size_t index = 0;
    bool indexed = false;
    const size_t open = name.find('[');
    if (open != std::string::npos) {
        long long i = 0;
        // The test for "]" has to come first: for a name ending in "[" the length name.size() -
        // open - 2 would wrap below zero. The limit of 1 << 20 only bounds the number; the role's
        // own count is checked once the role is known.
        if (name.back() != ']' || !parseWord(name.substr(open + 1, name.size() - open - 2), 0, 1 << 20, i)) {
            error = "\"" + name + "\": an index is written role[i]";
            return false;
        }
        base = name.substr(0, open);
        index = size_t(i);
        indexed = true;
    }
    // Gives null for an unknown name. The first match wins and kRoles is searched first, so a name
    // must be unique across both tables or the later row can never be reached.
    const auto find = [&]() -> const Role* {
        for (const Role& r : kRoles)
            if (base == r.name) return &r;
        for (const Role& r : kMemberRoles)
            if (base == r.name) return &r;
        return nullptr;
    };
    if (const Role* found = find()) {
        const Role& r = *found;
        // The index has to be present exactly when the role has a count, and lie below it.
        // "extraSettingsCurve" and "velocityScale[0]" are both refused, and so is
        // "extraSettingsCurve[3]", as its count is 3. The table functions rely on this bound.
        if (indexed != (r.count != 0) || (indexed && index >= r.count)) {
            error = r.count ? "\"" + name + "\": give an index below " + std::to_string(r.count)
                            : "\"" + name + "\" takes no index";
            return false;
        }
        // Written into a copy, so that a refused text changes nothing.
        InstrumentData copy = d;
        bool ok = false;
        // The type behind the pointer selects one branch at compile time. The last branch serves
        // InterpolatedData, the one type of Target not tested by name, so a type added to Target
        // needs its own branch before it.
        std::visit(
            [&](auto* target) {
                using T = std::remove_pointer_t<decltype(target)>;
                if constexpr (std::is_same_v<T, float>) {
                    ok = parseNumber(text, *target);
                    if (!ok) error = "\"" + text + "\" is not a number";
                } else if constexpr (std::is_same_v<T, uint32_t> || std::is_same_v<T, int32_t>) {
                    long long w = 0;
                    // The limits follow the target: 0 to 4294967295 for unsigned words,
                    // -2147483648 to 2147483647 for signed ones. The value fits T after this
                    // check, so the cast below loses nothing.
                    ok = parseWord(text, std::is_same_v<T, uint32_t> ? 0 : INT32_MIN,
                        std::is_same_v<T, uint32_t> ? UINT32_MAX : INT32_MAX, w);
                    if (ok) *target = T(w);
                    if (!ok) error = "\"" + text + "\" is not a whole number in range";
                } else if constexpr (std::is_same_v<T, std::vector<uint32_t>> || std::is_same_v<T, std::vector<int32_t>>) {
                    std::vector<float> list;
                    ok = parseList(text, list);
                    // Read as floats, which hold whole numbers up to 65535 exactly. Negative
                    // numbers are refused for the signed lists as well, and so are fractions such
                    // as 60.5.
                    for (float v : list) ok = ok && v >= 0.0f && v <= 65535.0f && v == std::floor(v);
                    if (ok) target->assign(list.begin(), list.end());
                    if (!ok) error = "\"" + text + "\" is not a list of whole numbers";
                } else if constexpr (std::is_same_v<T, std::vector<float>>) {
                    std::vector<float> list;
                    ok = parseList(text, list);
                    // An empty text arrives here as an empty list and clears the role.
                    if (ok) *target = std::move(list);
                    if (!ok) error = "\"" + text + "\" is not a list of numbers";
                } else if constexpr (std::is_same_v<T, InterpolatedSurfaceData>) {
                    ok = parseSurface(text, *target, error);
                } else if constexpr (std::is_same_v<T, ProfilData>) {
                    ok = parseProfile(text, *target, error);
                } else if constexpr (std::is_same_v<T, std::vector<RangeCurveRecord>>) {
                    ok = parseRegions(text, *target, error);
                } else {
                    ok = parseCurve(text, *target, error);
                }
            },
            r.at(copy, index));
        // The diffuser takes only some times; a record listing another would
        // play as one listing none.
        if (ok && base == "cabinetStringDiffuserTimes")
            for (float t : noteRecord(copy, index).stringDiffuserTimes())
                if (ok && !ModelEntryRecord::stringDiffuserTimeTaken(t)) {
                    // Clearing ok also makes the loop's condition false for the remaining times,
                    // so the message names the first time that was refused.
                    ok = false;
                    std::ostringstream out;
                    // The classic locale keeps the decimal point and leaves out digit grouping,
                    // whatever global locale the program has set.
                    out.imbue(std::locale::classic());
                    out << "the diffuser time " << t << " s is not above 0 and at most "
                        << ModelEntryRecord::kMaxStringDiffuserTime << " s";
                    error = out.str();
                }
        if (!ok) {
            // The parsers do not know which role they serve, so its name, with the index as given,
            // is put in front here for all of them.
            error = "\"" + name + "\": " + error;
            return false;
        }
        // The whole instrument is replaced, not just one member: pointers or references into the
        // lists of d that were taken before a successful call are no longer valid.
        d = std::move(copy);
        return true;
    }
    error = "\"" + name + "\" is no instrument role";
    return false;
}

} // namespace kelm
