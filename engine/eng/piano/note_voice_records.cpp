/*
 * Gathers what a note's sound parts need at a strike from its key's model and the shared model
 * block. reserve() has to run first, because fill() copies lists only into storage that already
 * exists. fill() tests the list sizes, then writes the part records one after another, reusing one
 * sample rate and one fundamental so that the parts agree. Curves and sample data are passed as
 * pointers, so the models must stay in place while the records are in use.
 */
#include "eng/piano/note_voice_records.h"

#include <algorithm>

#include "bas/error.h"
#include "dsp/interleaved_sample_data.h"
#include "eng/piano/note_model.h"

namespace kelm {

namespace {

// Copies without growing the destination's storage.
bool copyList(std::vector<float>& to, const std::vector<float>& from)
{
    // Tested against capacity, not size: assign() within the capacity does not reallocate. On
    // refusal the old contents remain.
    if (!KELM_CHECK(from.size() <= to.capacity())) return false;
    to.assign(from.begin(), from.end());
    return true;
}

// Always defines all N values: two source values in an array of three leave the third at 0, and
// surplus source values are ignored.
template <size_t N>
void copyArray(std::array<float, N>& to, const std::vector<float>& from)
{
    to.fill(0.0f);
    std::copy_n(from.begin(), std::min(from.size(), N), to.begin());
}

} // namespace

// Must cover the same lists, with the same limits, as the size checks in fill(). A list missing
// here has no capacity, so copyList() would refuse its first non-empty copy. Reserve the object
// that will be filled, as a copied vector need not keep its capacity.
void NoteSetupRecords::reserve()
{
    for (std::vector<float>* v : {&bank.modeCurve1, &bank.modeCurve2, &bank.softPedalProfile,
             &bank.hammerShiftProfile, &bank.partialProfileLevels})
        v->reserve(kLongList);
    for (std::vector<float>* v : {&bank.hammerVelocities, &bank.hammerHardness, &bank.hammerVelocities2,
             &bank.hammerHardness2, &bank.modeRatiosA, &bank.modeLevels1A, &bank.modeLevels2A, &bank.modeExtraA,
             &bank.modeRatiosB, &bank.modeLevels1B, &bank.modeLevels2B, &bank.modeExtraB,
             &bank.hammerWidthProfile, &bank.extraListScales, &bank.extraListBases, &governor.quadValues})
        v->reserve(kShortList);
}

// Picks the two layers around the position and blends their curve values, both read at rho.
// Positions must ascend. With layers at 10, 30 and 60, position 45 gives i = 2 and t = 0.5.
float extraSurfaceAt(const ModelShared& shared, float position, float rho)
{
    const std::vector<float>& at = shared.extraSurfacePositions;
    // The shorter list sets the count, so a position without a curve, or a curve without a
    // position, is not read.
    const size_t n = std::min(at.size(), shared.extraSurfaceCurves.size());
    if (n == 0) return 1.0f;
    if (n == 1 || position <= at[0]) return shared.extraSurfaceCurves[0].value(rho, 3);
    if (position >= at[n - 1]) return shared.extraSurfaceCurves[n - 1].value(rho, 3);
    size_t i = 1;
    while (i + 1 < n && at[i] < position) ++i;
    const float span = at[i] - at[i - 1];
    // Two layers at the same position would divide by zero; t = 0 then takes the lower one.
    const float t = span > 0.0f ? (position - at[i - 1]) / span : 0.0f;
    return (1.0f - t) * shared.extraSurfaceCurves[i - 1].value(rho, 3) + t * shared.extraSurfaceCurves[i].value(rho, 3);
}

// Without a sample the source stays null, and NoteSampleEvents::setup() ends as done. The channel
// count is passed on unchecked because setup() itself refuses anything but mono. Only a pointer to
// the regions is stored, so the shared list must not be resized while a note uses it.
NoteSampleEvents::Settings releaseEventSettings(const NoteModel& n, const ModelShared& s)
{
    NoteSampleEvents::Settings e;
    if (const InterleavedSampleData* r = s.releaseSample) {
        e.source = r->samples.data;
        e.sourceFrames = uint32_t(r->frameCount());
        e.sourceChannels = r->channelCount;
    }
    e.gain = n.keyReleaseNoise;
    e.levelScale = n.conditionFactor;
    e.sampleRate = n.internalRate.value();
    e.regions = &s.sampleRegions;
    return e;
}

bool NoteSetupRecords::fill(const NoteModel& n, const ModelShared& s)
{
    // The key's internal rate, handed to all parts below; times and filter frequencies are turned
    // into frames and ratios with it.
    sampleRate = n.internalRate.value();
    const float f0 = n.fundamental.value();
    const std::vector<float>* longs[] = {&n.modeCurve1, &n.modeCurve2, &n.softPedalProfile, &n.hammerShiftProfile,
        &n.partialProfileLevels};
    // All sizes are tested before the first copy, since a refusal halfway would leave lists of two
    // different notes side by side. A new list belongs here and in reserve().
    for (const std::vector<float>* v : longs)
        if (!KELM_CHECK(v->size() <= kLongList)) return false;
    const std::vector<float>* shorts[] = {&n.hammerVelocities, &n.hammerHardness, &n.hammerVelocities2,
        &n.hammerHardness2, &n.modeRatiosA, &n.modeLevels1A, &n.modeLevels2A, &n.modeExtraA, &n.modeRatiosB,
        &n.modeLevels1B, &n.modeLevels2B, &n.modeExtraB, &s.hammerWidthProfile, &s.extraListScales,
        &s.extraListBases, &s.quadValues};
    for (const std::vector<float>* v : shorts)
        if (!KELM_CHECK(v->size() <= kShortList)) return false;

    PartialBankModel& b = bank;
    b.noteNumber = n.note;
    b.fundamental = f0;
    b.spectralUnit = n.spectralUnit.value();
    // The results of copyList() are not tested from here on: the sizes have passed and reserve()
    // has made room for them.
    copyList(b.hammerVelocities, n.hammerVelocities);
    copyList(b.hammerHardness, n.hammerHardness);
    copyList(b.hammerVelocities2, n.hammerVelocities2);
    copyList(b.hammerHardness2, n.hammerHardness2);
    copyList(b.modeCurve1, n.modeCurve1);
    copyList(b.modeCurve2, n.modeCurve2);
    copyArray(b.cutoffTriple, n.cutoffTriple.value());
    b.logMagnitudeA = n.logMagnitudeA;
    b.phaseA = n.phaseA;
    b.logMagnitudeB = n.logMagnitudeB;
    b.phaseB = n.phaseB;
    b.unisonBlendA = n.unisonBlendA;
    b.unisonBlendB = n.unisonBlendB;
    b.nominalStrikePosition = n.nominalStrikePosition;
    b.strikePositionScale = n.strikePositionScale;
    b.pinchHarmonicPoint = n.pinchHarmonicPoint;
    b.bankSettings = n.bankSettings;
    copyList(b.softPedalProfile, n.softPedalProfile);
    copyList(b.hammerShiftProfile, n.hammerShiftProfile);
    copyList(b.partialProfileLevels, n.partialProfileLevels);
    // Points into the key's model instead of copying, which keeps the strike free of allocation.
    // The same holds for the other curves taken by address below.
    b.bloomVelocityCurve = &n.bloomVelocityCurve;
    copyList(b.modeRatiosA, n.modeRatiosA);
    copyList(b.modeLevels1A, n.modeLevels1A);
    copyList(b.modeLevels2A, n.modeLevels2A);
    copyList(b.modeExtraA, n.modeExtraA);
    copyList(b.modeRatiosB, n.modeRatiosB);
    copyList(b.modeLevels1B, n.modeLevels1B);
    copyList(b.modeLevels2B, n.modeLevels2B);
    copyList(b.modeExtraB, n.modeExtraB);
    b.extraListAScale = n.extraListAScale;
    b.extraListBScale = n.extraListBScale;
    b.hammerTineNoise = n.hammerTineNoise;
    b.duplexAmount = n.duplexAmount;
    b.noteSettings = n.noteSettings;
    b.phantomCurveA = &n.phantomCurveA;
    b.releaseCurveValue = n.releaseCurveValue;
    b.quadraticEffect = n.quadraticEffect;
    b.unisonSpread = n.unisonSpread;
    b.stringLength = n.stringLength;
    b.frequencyScale = n.frequencyScale;
    b.bankLevelNepers = n.bankLevelNepers;
    b.velocityTableNepers = n.velocityTableNepers;
    copyList(b.hammerWidthProfile, s.hammerWidthProfile);
    b.softPedalGain = s.softPedalGain;
    b.shiftLevelFactor = s.shiftLevelFactor;
    b.maxModeFrequency = s.maxModeFrequency;
    b.randomDetuneAmount = s.randomDetuneAmount;
    b.partialLimitValue = s.partialLimitValue;
    // A negative limit becomes 0; converted directly, -1 would turn into 4294967295.
    b.partialLimit = uint32_t(std::max(s.partialLimit, 0));
    b.extraListAMapping = s.extraListAMapping;
    b.extraListReferenceLength = s.extraListReferenceLength;
    // The surface is read only for mapping 3, at the string length relative to the reference: 0.9
    // against 1.2 gives rho = 0.75. The test for a positive reference also guards the division,
    // and otherwise the factor is a neutral 1.
    b.extraSurface = s.extraListAMapping == 3 && s.extraListReferenceLength > 0.0f
        ? extraSurfaceAt(s, n.curvePosition, n.stringLength / s.extraListReferenceLength)
        : 1.0f;
    copyList(b.extraListScales, s.extraListScales);
    copyList(b.extraListBases, s.extraListBases);
    b.phantomMode = int(s.phantomMode);
    b.phantomFrequencyLimit = s.phantomFrequencyLimit;
    b.phantomPartnerCount = uint32_t(std::max(s.phantomPartnerCount, 0));
    b.phantomPartnerOffset = uint32_t(std::max(s.phantomPartnerOffset, 0));
    b.phantomCurveB = &s.phantomCurveB;
    b.partialGainNorm = s.partialGainNorm;
    b.mixCurveCoefficient = s.mixCurveCoefficient;
    b.typeIs5 = s.typeIs5;

    GovernorModel& g = governor;
    g.sampleRate = sampleRate;
    // At least 8 frames, so a zero or negative shared block length cannot reach the governor or
    // the damper.
    g.blockLength = uint32_t(std::max(s.bankBlockLength, 8));
    g.noteNumber = n.note;
    g.dampingTime = n.dampingTime;
    g.fundamental = f0;
    g.governorSettings = n.governorSettings;
    copyList(g.quadValues, s.quadValues);
    g.bloomShape = &n.bloomShape;
    g.spectralTiltCurve = &s.spectralTiltCurve;
    g.harmonicTiltCurve = &n.harmonicTiltCurve;
    g.bloomVelocityCurve = &n.bloomVelocityCurve;
    // An unset or empty curve gives 1 here instead of being evaluated.
    g.surfaceEnd = curveValue(s.surfaceEnds, n.curvePosition, 1.0f);
    copyArray(g.pairValues, n.pairValues);
    g.attackSettings = n.attackSettings;
    g.typeIs3WithPickups = s.typeIs3WithPickups;
    g.typeIs0 = s.typeIs0;

    DamperBankModel& d = damper;
    d.typeIs1or5 = s.typeIs1or5;
    d.typeIs3WithPickups = s.typeIs3WithPickups;
    d.frequencyScale = s.damperRingFrequencyScale;
    d.timeFactor = s.damperRingTimeFactor;
    d.dampingTime = n.dampingTime;
    d.position = n.position;
    // The same setting is the gain of the felt noise further down, so changing it affects both
    // damper sounds.
    d.damperNoiseLevel = n.governorSettings[3];
    d.noteGain = n.noteGain.value();
    d.hammerTineNoise = n.hammerTineNoise;
    d.squaredFade = s.squaredFadeSwitch;
    // Taken from the governor's record, which must therefore be filled first; this way both use
    // the length already limited to 8 or more.
    d.blockLength = g.blockLength;
    d.sampleRate = sampleRate;

    AttackModel& a = attack;
    a.curvePosition = n.curvePosition;
    // Fixed values without randomness, as is noiseDeviation below. The note makes its random draws
    // itself and has to store them after fill(), which would overwrite earlier ones.
    a.choiceJitter = 0.0f;
    a.gainExponent = n.attackGainExponent;
    a.noiseDeviation = 1.0f;
    a.pinchGain = n.bankSettings[2];
    a.glissandoGain = n.bankSettings[4];
    a.softGainFactor = s.attackGainFactor;
    a.fundamental = f0;
    a.sampleRate = sampleRate;
    copyArray(a.filterTriple, n.attackFilterTriple.value());
    a.eqSlope = n.eqSlope;
    a.filterRatio = s.attackFilterRatio;
    a.filterSlope = s.attackFilterSlope;
    a.lowPassFrequency = s.attackLowPassFrequency;
    a.shelfFrequency = s.attackShelfFrequency;

    // Replaces the whole record, so bowed and both deviations return to their defaults and must be
    // set afterwards if the note needs them.
    events = releaseEventSettings(n, s);

    FeltStringNoise::Settings& f = felt;
    // When disabled, FeltStringNoise::setup() sets its gain to 0 and render() returns at once,
    // leaving the block unchanged.
    f.enabled = !s.typeIs1or5;
    f.gain = n.governorSettings[3];
    f.knee = n.governorSettings[4];
    f.shelfGainDb = n.governorSettings[5];
    f.shelfFrequency = n.governorSettings[6];
    f.bloomCurveValue = n.bloomCurveValue;
    f.noteNumber = n.note;
    f.sampleRate = sampleRate;

    RattleVoices::Settings& r = rattle;
    // Cleared first because the records are reused from strike to strike, and an earlier table
    // would otherwise remain. Only a mono table is taken; with 0 frames RattleVoices::render()
    // starts no voice.
    r.table = nullptr;
    r.tableFrames = 0;
    if (const InterleavedSampleData* t = s.rattleTable; t && t->channelCount == 1) {
        r.table = t->samples.data;
        r.tableFrames = uint32_t(t->frameCount());
    }
    // The gain is in dB and converted in RattleVoices::setup(); the step stays in dB and is summed
    // there per started period.
    r.gainDb = n.governorSettings[9];
    r.stepDb = n.governorSettings[10];
    r.fundamental = f0;
    r.sampleRate = sampleRate;

    StringNonlinearity::Settings& nl = nonlinearity;
    nl.pickupMode = s.typeIs5;
    nl.pickupDistance = n.pickupDistance;
    nl.pickupSymmetry = n.pickupSymmetry;
    nl.pickupNonlinearityScale = s.pickupNonlinearityScale;
    nl.fundamental = f0;
    nl.sampleRate = sampleRate;

    OversampledSaturator::Settings& sa = saturator;
    sa.enabled = n.modelTypeFlag;
    sa.drive = n.levelA;
    sa.postGain = n.levelRatioB;
    sa.softness = n.extraSettings[0];
    sa.shelfGainDb = n.extraSettings[1];
    sa.shelfFrequency = n.extraSettings[2];
    sa.sampleRate = sampleRate;

    PeriodEcho::Settings& ec = echo;
    ec.enabled = n.extraFlag;
    // Copies as many values as the model holds, with no limit of its own, so ec.tail must have at
    // least as many places as tailSettings.
    std::copy(n.tailSettings.begin(), n.tailSettings.end(), ec.tail);
    ec.fundamental = f0;
    ec.sampleRate = sampleRate;
    return true;
}

} // namespace kelm
