/*
 * Turns the instrument's curves and tables and the user's settings into the plain values that one
 * key's notes are built from. ModelShared::update computes what holds for the whole keyboard and
 * has to come first, because NoteModel::update reads its dynamics, layer count, phantom settings
 * and kind flags. NoteModel::update then evaluates the curves at the key's position, sizes the
 * partial table, updates the loudness, energy and partial components in turn, and finishes with
 * the steps that read the resulting table: the extra modes and the equaliser.
 * ModelShared::updateSamples sorts a sample set into layers, release regions and single samples,
 * from which chooseLayerSamples later picks a crossfade. Failures return false and leave what was
 * already written in place.
 */
#include "eng/piano/note_model.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>
#include <span>

#include "bas/math_utils.h"
#include "eng/params/param.h"
#include "eng/storage/samples_manager.h"

namespace kelm {

namespace {

// A per-note table entry (by note - 1); false after a report when missing.
bool tableEntry(const std::vector<float>& table, uint32_t note, float& out)
{
    // Notes count from 1, so note 1 reads entry 0 and the last valid note equals the table size.
    // Note 0 has to be refused here, since note - 1 would wrap around.
    if (!KELM_CHECK(note >= 1 && note <= table.size())) return false;
    out = table[note - 1];
    return true;
}

// Every component of c at x (empty when c has no points).
std::vector<float> componentsAt(const InterpolatedData& c, float x)
{
    std::vector<float> v;
    // An empty result is how a curve without components or points reaches the callers, which then
    // choose their own default or refuse it.
    if (c.dim != InterpolatedData::kDimUnset && !c.values.empty()) c.valuesAt(x, v, kCurveHoldEnds);
    return v;
}

// The N components of c at x, or `neutral` when c has no points; false after
// a report when it has another count.
template <size_t N>
bool fixedComponentsAt(const InterpolatedData& c, float x, std::array<float, N>& out, const std::array<float, N>& neutral)
{
    const std::vector<float> v = componentsAt(c, x);
    // Written before the count is checked, so that a refused curve leaves the neutral values
    // behind and not those of an earlier key.
    out = neutral;
    if (v.empty()) return true;
    if (!KELM_CHECK(v.size() == N)) return false;
    std::copy(v.begin(), v.end(), out.begin());
    return true;
}

// The first component of each curve at x (0 for a curve without points).
template <size_t N>
void eachCurveAt(const std::array<InterpolatedData, N>& curves, float x, std::array<float, N>& out)
{
    for (size_t i = 0; i < N; ++i) out[i] = curveOr(curves[i], x, 0.0f);
}

// ln |z| and arg z of the complex curve c at x; a curve without points is 1.
bool complexAt(const InterpolatedData& c, float x, float& logMagnitude, float& phase)
{
    std::array<float, 2> z;
    if (!fixedComponentsAt(c, x, z, {1.0f, 0.0f})) return false;
    // The magnitude is kept as a logarithm: the point (3, 4) gives ln 5 = 1.609 and a phase of
    // 0.927, and the neutral (1, 0) gives 0 for both.
    logMagnitude = std::log(std::hypot(z[0], z[1]));
    phase = std::atan2(z[1], z[0]);
    return true;
}

// ln(10) / 20. A level of 20 dB becomes 2.3026 nepers, and exp(2.3026) is the gain 10.
constexpr float kNepersPerDecibel = 0.115129255f;

void toNepers(std::vector<float>& v)
{
    for (float& x : v) x *= kNepersPerDecibel;
}

// A (positions, values) table at x with its ends held; 0 for an empty table;
// false after a report when the counts differ.
bool tableAt(const std::vector<float>& positions, const std::vector<float>& values, float x, float& out)
{
    out = 0.0f;
    if (!KELM_CHECK(positions.size() == values.size())) return false;
    if (!positions.empty()) out = interpolateTable(positions.data(), values.data(), positions.size(), x, true);
    return true;
}

// A per-key-position table blended between the two nearest keys; 0 for an
// empty table.
float keyTableAt(const Param& param, const std::vector<float>& table, float x)
{
    if (table.empty()) return 0.0f;
    Param::KeyBlend b;
    // A position that has no blend gives the same 0 as an empty table, so callers cannot tell the
    // two cases apart.
    if (!param.keyBlend(x, b)) return 0.0f;
    return param.blendPerKey(table, b);
}

// One mode set: the ratio list and two level lists, all components of three
// curves at x; an empty ratio list empties the level lists.
bool modeSet(const InterpolatedData& ratios, const InterpolatedData& levels1, const InterpolatedData& levels2, float x,
    std::vector<float>& r, std::vector<float>& l1, std::vector<float>& l2)
{
    r = componentsAt(ratios, x);
    l1 = componentsAt(levels1, x);
    l2 = componentsAt(levels2, x);
    if (r.empty()) {
        l1.clear();
        l2.clear();
        return true;
    }
    // Later loops index both level lists by the position of a ratio, so the three lists must have
    // one entry per mode.
    return KELM_CHECK(l1.size() == r.size() && l2.size() == r.size());
}

// Adds the user and instrument equalisers at f0 x ratio to each level.
bool applyEqualizer(const Param& param, float f0, const std::vector<float>& ratios, std::vector<float>& levels)
{
    if (!KELM_CHECK(levels.size() == ratios.size())) return false;
    const bool userOn = param.userParams().equalizerOn != 0;
    // Scales the instrument's curve alone: at lid position 0 it counts in full, at 1 it drops out,
    // while the user's curve is added unscaled.
    const float open = 1.0f - param.lidPosition();
    const InterpolatedData& instrument = param.instrumentData().equalizerCurve();
    for (size_t i = 0; i < ratios.size(); ++i) {
        const float f = f0 * ratios[i];
        // Written as a negation so that a NaN frequency is skipped too. A skipped mode keeps its
        // level, because the curves are read over ln f, which needs a positive f.
        if (!(f > 0.001f)) continue;
        const float lf = std::log(f);
        const float user = userOn ? curveOr(param.equalizerCurve, lf, 0.0f) : 0.0f;
        levels[i] += user + curveOr(instrument, lf, 0.0f) * open;
    }
    return true;
}

// Pulls both level lists of a mode set along the user's partial profile, less
// the level the energy shaping took.
bool applyProfile(const NoteModel& note, const std::vector<float>& ratios, std::vector<float>& levels1,
    std::vector<float>& levels2)
{
    const FloatMatrix& f = note.fdp.table.frequencies;
    const uint32_t n = f.cols;
    if (n == 0 || f.rows == 0 || ratios.empty()) return true;
    const float r = note.epTrans.shapingGain;
    // The shaping gain in decibels. A gain of 0.5 gives c = -6.02, and subtracting c below raises
    // the levels by 6.02 dB, which undoes the loss.
    const float c = r == 0.0f ? -1000.0f : 20.0f * std::log10(r);
    // One point more than the user has levels, so that the profile closes with a 0 on the next
    // partial. Eight levels over 40 partials make nine points; with only six partials, six points
    // remain, the last two levels are dropped and no closing 0 is added.
    const size_t m = std::min(note.userProfileLevels.size() + 1, size_t(n));
    std::vector<float> positions(m), values(m);
    for (size_t h = 0; h < m; ++h) {
        positions[h] = f.at(0, uint32_t(h));
        values[h] = h < note.userProfileLevels.size() ? note.userProfileLevels[h] : 0.0f;
    }
    InterpolatedData profile;
    if (!KELM_CHECK(m >= 1 && profile.setPoints(positions, values, true))) return false;
    const float base = f.at(0, 0);
    for (size_t i = 0; i < ratios.size() && i < levels1.size() && i < levels2.size(); ++i) {
        // Ratios below 1 are read at the first partial, the lowest point of the profile, because
        // below it the curve would count as outside.
        const float u = profile.value(base * std::max(ratios[i], 1.0f), kCurveZeroOutside);
        levels1[i] += u - c;
        levels2[i] += u - c;
    }
    return true;
}

} // namespace

// Fits a straight line by least squares to the user equaliser's level at f0, 2 f0, 3 f0 and so on,
// and returns its slope in level per hertz. A rising slope is halved, a falling one is kept whole.
// With the equaliser off the levels are 0, and so is the slope.
bool equalizerSlope(const Param& param, float f0, float& slope)
{
    slope = 0.0f;
    // Without a positive step the loop below would not advance, so a key without a fundamental
    // gets slope 0 and counts as a success.
    if (!(f0 > 0.0f)) return true;
    const AllUserParams& user = param.userParams();
    const bool on = user.equalizerOn != 0;
    // Guarantees at least two harmonics, without which no line can be fitted. For f0 = 4000 the
    // limit is 8001, so 4000 and 8000 both count although the second lies above 7000.
    const double top = std::max(2.0 * double(f0) + 1.0, 7000.0);
    double n = 0.0, se = 0.0, sf = 0.0, sef = 0.0, sff = 0.0;
    for (double f = f0; f <= top; f += f0) {
        const double e = on ? double(curveOr(user.equalizer, float(f), 0.0f)) : 0.0;
        n += 1.0;
        se += e;
        sf += f;
        sef += e * f;
        sff += f * f;
    }
    // Zero when the frequencies do not spread. For 4000 and 8000: 2 x 80e6 - 12000 x 12000 = 16e6.
    // With levels 0 and 4 the slope is (2 x 32000 - 4 x 12000) / 16e6 = 0.001, returned as 0.0005.
    const double denominator = n * sff - sf * sf;
    if (!KELM_CHECK(std::fabs(denominator) > 1e-8)) return false;
    const double s = (n * sef - se * sf) / denominator;
    slope = float(s > 0.0 ? 0.5 * s : s);
    return true;
}

// Makes one peak band for each partial with a gain, from at most the first 32. Partials with gain
// 0 take no band, so band numbers do not match partial numbers. An unusable rate or first
// frequency gives an empty list, which is no error.
ParametricEqualizer::BandList partialPeaks(const std::vector<float>& gains, const std::vector<float>& frequencies, float rate)
{
    ParametricEqualizer::BandList list;
    const size_t count = std::min({gains.size(), frequencies.size(), size_t(32)});
    if (count == 0 || !(frequencies[0] > 0.0f) || !(rate > 0.0f)) return list;
    for (size_t i = 0; i < count; ++i) {
        float g = gains[i];
        if (g == 0.0f) continue;
        g = std::clamp(g, -20.0f, 20.0f);
        const double f = frequencies[i];
        // The angle per sample, 2 pi f / rate: 12000 Hz at a rate of 48000 gives pi / 2.
        const double w = f * std::numbers::pi / (double(rate) / 2.0);
        // A partial at or above the Nyquist frequency has no peak to place.
        if (!(w > 0.0 && w < std::numbers::pi)) continue;
        // Bandwidth in octaves, shrinking as the frequency rises: 0.4 for the first partial, 0.1
        // for one at four times its frequency. In hertz the peaks therefore stay about equally
        // wide and do not spread over their neighbours.
        const double bw = 0.4 * double(frequencies[0]) / f;
        // The usual conversion of an octave bandwidth to Q for a digital peak filter, where
        // 0.346573591 is ln(2) / 2 and w / sin(w) makes up for the warping near Nyquist. Well
        // below Nyquist, 0.4 octaves give a Q of about 3.6 and 0.1 octaves about 14.4.
        const double q = 1.0 / (2.0 * std::sinh(0.346573591 * bw * w / std::sin(w)));
        list.bands.push_back({int32_t(SectionType::Peak), float(f), g, float(q)});
    }
    return list;
}

// How many partials fit when each string needs a row for every partial, a row for each of its
// phantom partners and the rows of the extra modes. With 600 rows per string, extraA = 20, extraB
// = 10 and 2 partners, (600 - 50) / 3 = 183 partials fit.
uint32_t partialCapacity(uint32_t strings, uint32_t extraA, uint32_t extraB, uint32_t partners)
{
    if (strings == 0) return 0;
    const uint32_t rows = kNotePartialCapacity / strings;
    const uint32_t extra = 2 * extraA + extraB;
    // The subtraction below is unsigned, so extras that fill or exceed the rows must give 0 here
    // and not a wrapped, huge count.
    if (rows <= extra) return 0;
    return (rows - extra) / (1 + partners);
}

NoteModel::NoteModel() { noteTableValue.set(-100.0f); }

// Needs note, curvePosition, fundamental and shared to be set beforehand. After a false return the
// model holds a mix of new and old values, because the fields are written as they are computed.
bool NoteModel::update(const Param& param)
{
    const InstrumentData& inst = param.instrumentData();
    const AllUserParams& user = param.userParams();
    if (!KELM_CHECK(guard.check())) return false;
    if (!KELM_CHECK(note >= 1 && note <= 113)) return false;
    if (!KELM_CHECK(shared != nullptr)) return false;
    const float x = curvePosition;

    // The clamp keeps the index in the MIDI range; the check after it still refuses an instrument
    // whose string table is shorter than that.
    const int key = std::clamp(Param::roundedKey(x), 0, 127);
    if (!KELM_CHECK(size_t(key) < inst.stringsPerKey.size())) return false;
    stringCount.set(int(inst.stringsPerKey[size_t(key)]));
    unisonDetunes.set(param.unisonDetunes(x));
    inharmonicitySpread.set(curveOr(inst.inharmonicitySpreadCurve(), x, 0.0f));
    extraDecay.set(curveOr(inst.extraDecayCurve(), x, 0.0f));

    float value = 0.0f;
    if (!tableEntry(inst.strikeCorrectionTable(), note, value)) return false;
    // The value is stored as a divisor, so zero, negative and NaN entries are refused before
    // anything can divide by them.
    if (!KELM_CHECK(value > 1e-30f)) return false;
    strikeCorrectionDivisor.set(value);
    if (!tableEntry(inst.spectralUnitTable(), note, value)) return false;
    spectralUnit.set(value);

    noteGain.set(param.noteGain(x));
    internalRate.set(param.internalRenderRate());
    dynamics = shared->dynamicsSetting + curveOr(user.dynamicsFine, x, 0.0f);
    nominalStrikePosition = curveOr(inst.nominalStrikePositionCurve(), x, 0.125f);
    hammerNoise = param.hammerNoiseAt(x);
    Param::HardnessVectors hardness;
    if (!param.hardnessVectors(x, hardness)) return false;
    hammerVelocities = hardness.levels;
    hammerHardness = hardness.a;
    hammerVelocities2 = hardness.shape;
    hammerHardness2 = hardness.b;
    if (!complexAt(inst.complexACurve(), x, logMagnitudeA, phaseA)) return false;
    if (!complexAt(inst.complexBCurve(), x, logMagnitudeB, phaseB)) return false;

    const float f0 = fundamental.value();
    // The time of two periods, used as a floor for both damping times. At 27.5 Hz neither can fall
    // below 0.073 s; without a fundamental the floor is 0.
    const float period = f0 > 0.0f ? 2.0f / f0 : 0.0f;
    dampingTime = std::max(period, param.dampingAt(x));
    baseDampingTime = std::max(period, curveOr(inst.baseDampingCurve(), x, 0.0f));
    hasDamper = param.hasDamper(x);
    quadraticEffect = param.quadraticEffectAt(x);
    pickupDistance = param.pickupDistanceAt(x);
    pickupSymmetry = param.pickupSymmetryAt(x);
    if (!fixedComponentsAt(inst.unisonBlendACurve(), x, unisonBlendA, {})) return false;
    if (!fixedComponentsAt(inst.unisonBlendBCurve(), x, unisonBlendB, {})) return false;
    eachCurveAt(inst.noteSettingsCurves(), x, noteSettings);
    pinchHarmonicPoint = param.pinchHarmonicPointAt(x);
    bloomInertia = param.bloomingInertiaAt(x);
    bloomEnergy = param.bloomingEnergyAt(x);
    eachCurveAt(inst.bankSettingsCurves(), x, bankSettings);
    eachCurveAt(inst.attackSettingsCurves(), x, attackSettings);
    // Holds a positive third setting at least one percent below the fourth: with a fourth of 100
    // the third is cut to 99. Both must already be evaluated.
    attackSettings[2] = std::min(attackSettings[2], 0.99f * attackSettings[3]);
    conditionFactor = param.conditionFactor(x);
    for (size_t i = 0; i < extraSettings.size(); ++i) extraSettings[i] = curveOr(inst.extraSettingsCurve(i), x, 0.0f);
    modelTypeFlag = inst.modelKind == 1 || inst.modelKind == 5;
    aftertouchSensitivity = param.aftertouchRange(x);
    referenceLevel = curveOr(inst.referenceLevelCurve(), x, 1.0f);
    referenceSlope = curveOr(inst.referenceSlopeCurve(), x, 0.0f);
    partialLevelOffsets = inst.partialLevelOffsets();

    strikePositionScale = curveOr(inst.strikePositionScaleCurve(), x, 1.0f);
    strikePointFine = curveOr(user.hammer.strikePointFine, x, 1.0f);
    attackGainExponent = curveOr(inst.attackGainExponentCurve(), x, 0.0f);
    // Spreads the curve's 0 to 1 over gains of 0.01 to 100. The default of 0.5 gives 10 to the
    // power 0, a gain of 1.
    directLevel = std::pow(10.0f, 4.0f * curveOr(inst.directLevelCurve(), x, 0.5f) - 2.0f);
    blendBalance = curveOr(inst.blendBalanceCurve(), x, 0.0f);
    // A straight line over the 88 piano keys, 0.011494253 being 1/87: position 21 gives the low
    // value and 108 the high one. It is not clamped, so positions beyond those run on along the
    // line.
    maxDuration = inst.maxDurationLow() + (inst.maxDurationHigh() - inst.maxDurationLow()) * (x - 21.0f) * 0.011494253f;

    // The twelve curves do not map straight to the settings: slots 1 and 3 come from the
    // parameters, so curves 0 and 1 go to slots 0 and 2, and curves 2 to 11 to slots 4 to 13.
    std::array<float, 12> governor;
    eachCurveAt(inst.governorCurves(), x, governor);
    governorSettings[0] = governor[0];
    governorSettings[1] = param.damperPositionAt(x);
    governorSettings[2] = governor[1];
    governorSettings[3] = param.damperNoiseAt(x);
    std::copy(governor.begin() + 2, governor.end(), governorSettings.begin() + 4);

    // These tables are read at the whole key below the position, so 60.7 uses the entry of 60,
    // while the curves above follow the fraction.
    const float wholeKey = std::floor(x);
    if (!tableAt(inst.velocityTablePositions(), inst.velocityTableValues(), wholeKey, velocityTableNepers)) return false;
    velocityTableNepers *= kNepersPerDecibel;
    if (!tableAt(inst.velocityBoundPositions(), inst.velocityTableLow(), wholeKey, velocityTableLow)) return false;
    if (!tableAt(inst.velocityBoundPositions(), inst.velocityTableHigh(), wholeKey, velocityTableHigh)) return false;

    inst.phantomCurveASurface().sliceAt(x, phantomCurveA);
    releaseCurveValue = curveOr(inst.releaseCurveValueCurve(), x, 0.0f);
    std::vector<float> triple = componentsAt(inst.attackFilterTripleCurve(), x);
    // There is no fallback for the two triples: an instrument without either curve is refused, as
    // is one with another number of components.
    if (!KELM_CHECK(triple.size() == 3)) return false;
    attackFilterTriple.set(triple);
    triple = componentsAt(inst.cutoffTripleCurve(), x);
    if (!KELM_CHECK(triple.size() == 3)) return false;
    cutoffTriple.set(triple);

    // Output layers: the layer's key curve at the MIDI note times its lid
    // gain; an instrument without layer records plays its one layer whole.
    outputLayerWeights.assign(shared->outputLayerCount, 0.0f);
    // With the flag at 0 every weight keeps the 0 just assigned. The list still has one entry per
    // layer.
    if (param.renderSettings().renderFlagB != 0) {
        const bool layered = !inst.cabinets.empty();
        for (size_t i = 0; i < outputLayerWeights.size(); ++i)
            outputLayerWeights[i] = layered ? param.cabinetCurve(i, float(note)) * param.cabinetLidGain(i) : 1.0f;
    }

    const float sympathetic = param.sympatheticAt(x);
    const float duplex = param.duplexAt(x);
    // The limit applies to the product, not to its factors: a table value of 30 with an amount of
    // 2 would give 60 and is held at 50.
    sympatheticSendA = std::clamp(keyTableAt(param, inst.sympatheticSendATable(), x) * sympathetic, 0.0f, 50.0f);
    sympatheticSendB = std::clamp(keyTableAt(param, inst.sympatheticSendBTable(), x) * sympathetic, 0.0f, 50.0f);
    duplexSend = std::clamp(keyTableAt(param, inst.duplexSendTable(), x) * duplex, 0.0f, 100.0f);
    duplexAmount = std::clamp(duplex, 0.0f, 3.0f);
    float resonance = 0.0f;
    if (!tableAt(inst.resonanceTablePositions(), inst.resonanceTableValues(), wholeKey, resonance)) return false;
    resonanceSend = std::clamp(resonance * sympathetic, 0.0f, 10.0f);
    // Has to follow the clamped sends, since it overrides them. resonanceSend and duplexAmount
    // keep their values.
    if (inst.duplexGainTotal() == 0.0f) sympatheticSendA = duplexSend = sympatheticSendB = 0.0f;

    oddPartialPhase.set(inst.oddPartialPhase());
    phaseOffset.set(inst.phaseOffset());
    secondStringEvenPhase.set(curveOr(inst.secondStringEvenPhaseCurve(), x, 0.0f));
    secondStringOddPhase.set(curveOr(inst.secondStringOddPhaseCurve(), x, 0.0f));
    secondStringEvenDelay.set(curveOr(inst.secondStringEvenDelayCurve(), x, 0.0f));
    secondStringOddDelay.set(curveOr(inst.secondStringOddDelayCurve(), x, 0.0f));

    // The extra mode sets (their levels are finished below, on the key's
    // partial table).
    if (!modeSet(inst.modeRatiosACurve(), inst.modeLevels1ACurve(), inst.modeLevels2ACurve(), x, modeRatiosA,
            modeLevels1A, modeLevels2A))
        return false;
    const InterpolatedData& ratiosB = inst.modeRatiosBCurve();
    // Set B exists only for keys inside its curve's range, give or take 1e-5. The curve lookup
    // holds its end values, so without this test keys beyond the range would take on the modes of
    // the outermost key.
    const bool insideB = ratiosB.hasPoints() && x >= ratiosB.positions.front() - 1e-5f &&
        x <= ratiosB.positions.back() + 1e-5f;
    if (insideB) {
        if (!modeSet(ratiosB, inst.modeLevels1BCurve(), inst.modeLevels2BCurve(), x, modeRatiosB, modeLevels1B,
                modeLevels2B))
            return false;
    } else {
        // The model is reused from one update to the next, so lists from an earlier position
        // inside the range have to be emptied.
        modeRatiosB.clear();
        modeLevels1B.clear();
        modeLevels2B.clear();
    }

    // Every row a note adds when it starts must fit its partial table: the
    // highest partials give way, with one warning per process.
    const uint32_t partners = shared->phantomMode != 0.0f ? uint32_t(std::max(shared->phantomPartnerCount, 0)) : 0;
    // Depends on the sizes of both mode sets, so it comes after them. A string count of 0 is
    // treated as 1, because partialCapacity would otherwise leave no partials at all.
    const uint32_t capacity = partialCapacity(uint32_t(std::max(stringCount.value(), 1)), uint32_t(modeRatiosA.size()),
        uint32_t(modeRatiosB.size()), partners);
    // Must be set before fdp.update below, which builds the table that this limit applies to.
    fdp.partialLimit.set(capacity);
    static std::atomic<bool> warned{false};
    // The flag is exchanged only when the count exceeds the capacity, so a note that fits does not
    // use up the warning. The exchange is atomic, so of several threads only one reports.
    if (epTrans.energies.size() > capacity && !warned.exchange(true))
        warning("PcAp", "partials of note %u capped at %u", note, capacity);

    const float level = param.impedanceAt(x, impedance);
    // The order matters, and a failure stops the chain. The last two take the whole model, so
    // fields they use have to be written above this line.
    if (!loiTable.update(param, float(note), level) || !epTrans.update(param, *this) || !fdp.update(param, *this))
        return false;
    // Reads the partial frequencies and the shaping gain, and so has to follow the three updates
    // above.
    if (!updateModes(param)) return false;

    stringLength = param.stringLengthAt(x);
    unisonSpread = curveOr(inst.unisonSpreadCurve(), x, 0.0f);
    softPedalProfile = param.partialCurve(x, inst.softPedalProfile());
    hammerShiftProfile = param.partialCurve(x, inst.hammerShiftProfile());
    const std::vector<float> bloom = componentsAt(inst.bloomVelocityCurve(), x);
    // The three components become the curve's values at 0, 0.5 and 1; any other count is refused.
    if (!KELM_CHECK(bloom.size() == 3 && bloomVelocityCurve.setPoints({0.0f, 0.5f, 1.0f}, bloom, false))) return false;
    inst.bloomShapeSurface().sliceAt(x, bloomShape);
    inst.harmonicTiltSurface().sliceAt(x, harmonicTiltCurve);
    pairValues = componentsAt(inst.pairValuesCurve(), x);
    if (!KELM_CHECK(pairValues.size() == 2)) return false;
    bloomCurveValue = curveOr(inst.bloomCurveValueCurve(), x, 0.05f);
    bankLevelNepers = curveOr(inst.bankLevelCurve(), x, 0.0f) * kNepersPerDecibel;
    bankValue = curveOr(inst.bankValueCurve(), x, 0.0f);
    // The level comes from the dynamics setting at one fixed velocity, so it does not depend on
    // how hard the note was struck.
    keyReleaseNoise = float(double(shared->velocityLevel(shared->dynamicsSetting, 0.251968503f)) *
        double(param.keyReleaseNoiseGain(x)) * 9.5602294455066925);
    hammerTineNoise = param.hammerTineNoiseLog(x);
    const float a = curveOr(inst.levelACurve(), x, 0.0f);
    levelA = gainOfDecibels(a);
    // Holds B relative to A: with A at -6 dB and B at -12 dB both gains are 0.501, and their
    // product is B's own gain.
    levelRatioB = gainOfDecibels(curveOr(inst.levelBCurve(), x, 0.0f) - a);
    mode1Gain = gainOfDecibels(curveOr(inst.mode1LevelCurve(), x, 0.0f));
    if (!equalizerSlope(param, f0, eqSlope)) return false;
    if (!updateEqualizer()) return false;
    extraFlag = inst.extraFlag() != 0;
    for (size_t i = 0; i < 3; ++i) tailSettings[i] = curveOr(inst.tailSettingsCurves()[i], x, 0.0f);
    std::array<float, 2> tail;
    if (!fixedComponentsAt(inst.tailPairCurve(), x, tail, {0.0f, 0.0f})) return false;
    // Slots 0 to 2 come from the curves above, 3 and 4 from the pair, and the last is a constant
    // 1.
    tailSettings[3] = tail[0];
    tailSettings[4] = tail[1];
    tailSettings[5] = 1.0f;
    return true;
}

// Finishes the extra modes' levels in place and reads the two mode curves at each partial. It adds
// to the lists and converts their unit, so it may run only once after update() has refilled them;
// a second run would apply everything twice.
bool NoteModel::updateModes(const Param& param)
{
    const InstrumentData& inst = param.instrumentData();
    const float x = curvePosition;
    const float f0 = fundamental.value();
    std::vector<float> positions = inst.modeCurvePositions();
    std::vector<float> values1 = componentsAt(inst.modeCurveValues1(), x);
    std::vector<float> values2 = componentsAt(inst.modeCurveValues2(), x);
    for (std::vector<float>* levels : {&modeLevels1A, &modeLevels2A})
        if (!applyEqualizer(param, f0, modeRatiosA, *levels)) return false;
    if (!applyProfile(*this, modeRatiosA, modeLevels1A, modeLevels2A)) return false;
    for (std::vector<float>* levels : {&modeLevels1B, &modeLevels2B})
        if (!applyEqualizer(param, f0, modeRatiosB, *levels)) return false;
    if (!applyProfile(*this, modeRatiosB, modeLevels1B, modeLevels2B)) return false;
    // The equaliser and the profile add decibels, so the conversion has to wait until both are
    // done. 6 dB becomes 0.69 nepers.
    for (std::vector<float>* v : {&values1, &values2, &modeLevels1A, &modeLevels2A, &modeLevels1B, &modeLevels2B})
        toNepers(*v);

    const FloatMatrix& f = fdp.table.frequencies;
    const uint32_t n = f.rows == 0 ? 0 : f.cols;
    // Partials without a positive frequency, and instruments without mode curves, keep this 0,
    // which in nepers means an unchanged level.
    modeCurve1.assign(n, 0.0f);
    modeCurve2.assign(n, 0.0f);
    modeExtraA = componentsAt(inst.modeExtraACurve(), x);
    modeExtraB = componentsAt(inst.modeExtraBCurve(), x);
    extraListAScale = curveOr(inst.extraListAScaleCurve(), x, 1.0f);
    extraListBScale = curveOr(inst.extraListBScaleCurve(), x, 1.0f);
    // The extra values may outnumber the modes, since only the entries up to the number of ratios
    // are needed; a shorter list is refused.
    if (!KELM_CHECK(modeExtraA.size() >= modeRatiosA.size() && modeLevels1A.size() >= modeRatiosA.size() &&
            modeLevels2A.size() >= modeRatiosA.size()))
        return false;
    if (!KELM_CHECK(modeExtraB.size() >= modeRatiosB.size() && modeLevels1B.size() >= modeRatiosB.size() &&
            modeLevels2B.size() >= modeRatiosB.size()))
        return false;

    // The mode curves: the two level lists over ln Hz, read at each partial.
    if (!KELM_CHECK(values1.size() == positions.size() && values2.size() == positions.size())) return false;
    if (positions.empty()) return true;
    // Works on a local copy, so the instrument's own positions stay in hertz. A position of 0 or
    // below has no logarithm and fails the update.
    for (float& p : positions) {
        if (!KELM_CHECK(p > 0.0f)) return false;
        p = std::log(p);
    }
    for (uint32_t h = 0; h < n; ++h) {
        const float fh = f.at(0, h);
        if (!(fh > 0.0f)) continue;
        const float lf = std::log(fh);
        // Interpolating over the logarithm puts 200 Hz halfway between points at 100 and 400 Hz.
        modeCurve1[h] = interpolateTable(positions.data(), values1.data(), positions.size(), lf, true);
        modeCurve2[h] = interpolateTable(positions.data(), values2.data(), positions.size(), lf, true);
    }
    return true;
}

// Only kind 5 gets bands, placed on the partials in the table's first row; for the other kinds
// setup still runs, with an empty list. The internal rate and the partial table must be current.
bool NoteModel::updateEqualizer()
{
    equalizerBands = {};
    if (shared->typeIs5) {
        const FloatMatrix& f = fdp.table.frequencies;
        std::vector<float> first;
        if (f.rows != 0)
            for (uint32_t h = 0; h < f.cols; ++h) first.push_back(f.at(0, h));
        equalizerBands = partialPeaks(profileEqualizerGains, first, internalRate.value());
    }
    return equalizer.setup(std::span<const ParametricEqualizer::BandList>(&equalizerBands, 1), internalRate.value(), 1);
}

// Run this before any NoteModel that points here is updated. A false return can come after part of
// the fields are already replaced.
bool ModelShared::update(const Param& param)
{
    const InstrumentData& inst = param.instrumentData();
    const AllUserParams& user = param.userParams();
    const int kind = inst.modelKind;
    typeIs1or5 = kind == 1 || kind == 5;
    typeIs3WithPickups = kind == 3 && inst.pickupWord() != 0;
    typeIs4 = kind == 4;
    typeIs5 = kind == 5;
    typeIs0 = kind == 0;
    dynamicsSetting = user.dynamics;
    // A soft level of 0 leaves the gain at 1, and a level of 1 lowers it to 0.2.
    softPedalGain = 1.0f - 0.8f * user.hammer.softLevel;
    // The phantom partials' mode and the final mix's coefficient.
    const std::vector<float>& pair = inst.countPair();
    if (!KELM_CHECK(pair.empty() || pair.size() == 2)) return false;
    // Cut to a whole number, so 0.7 becomes 0, which NoteModel::update takes as having no phantom
    // partners.
    phantomMode = pair.empty() ? 0.0f : std::trunc(pair[0]);
    mixCurveCoefficient = pair.empty() ? 0.0f : pair[1];
    if (!KELM_CHECK(inst.quadValues().size() == 4)) return false;
    quadValues = inst.quadValues();
    // The root mean square of the two microphone levels: both at 1 give 1, one alone gives 0.707.
    // Other instruments use 1, which changes nothing in a product.
    pickupMicLevel = typeIs3WithPickups
        ? std::sqrt((user.clavinetLowMic * user.clavinetLowMic + user.clavinetHighMic * user.clavinetHighMic) / 2.0f)
        : 1.0f;
    registerBuff = param.registerBuffSwitch();
    bankBlockLength = param.renderSettings().blockSize;
    impedanceSurface.set(inst.impedanceSurface());
    // The velocity laws divide by log10(s) and by s - 1: a scale of 1 or less
    // has no law.
    if (!(inst.velocityScale() > 1.0f)) {
        warning("vElS", "velocity scale %g of the instrument is not above 1", double(inst.velocityScale()));
        return false;
    }
    velocityScale = inst.velocityScale();
    // Chosen so that in velocityLevel a velocity ratio of s changes the level by exactly a
    // decibels. For s = 100 it is 0.025, and a = 40 then makes the level proportional to the
    // velocity.
    velocityExponent = 0.05f / std::log10(velocityScale);
    velocityCurve = inst.velocityCurve();
    velocitySlope = inst.velocitySlope();
    velocityCurveMode = 0;
    // A note mixes into at most four output layers.
    const uint32_t layers = param.outputLayerCount();
    // The notes keep their layer weights in arrays of this fixed size, so an instrument with more
    // layers is refused rather than cut down.
    if (layers > kMaxOutputLayers) {
        warning("oLay", "instrument has %u output layers, at most %u are played", layers, kMaxOutputLayers);
        return false;
    }
    outputLayerCount = layers;
    releaseDecayPerSample = 0.0f;

    decayScaleFactor = inst.decayScaleFactor();
    maxModeFrequency = inst.maxModeFrequency();
    partialGainNorm = inst.partialGainNorm();
    shiftLevelFactor = inst.shiftLevelFactor();
    attackFilterSlope = inst.attackFilterSlope();
    attackFilterRatio = inst.attackFilterRatio();
    attackShelfFrequency = inst.attackShelfFrequency();
    hammerWidthProfile = inst.hammerWidthProfile();
    squaredFadeSwitch = inst.squaredFadeSwitch() != 0;
    attackGainFactor = inst.attackGainFactor();
    attackLowPassFrequency = inst.attackLowPassFrequency();
    hammerShiftCurve = inst.hammerShiftCurve();
    damperRingFrequencyScale = inst.damperRingFrequencyScale();
    damperRingTimeFactor = inst.damperRingTimeFactor();
    phantomFrequencyLimit = inst.phantomFrequencyLimit();
    phantomPartnerCount = inst.phantomPartnerCount();
    phantomPartnerOffset = inst.phantomPartnerOffset();
    phantomCurveB = inst.phantomCurveB();
    extraListAMapping = inst.extraListAMapping();
    extraSurfacePositions = inst.extraSurface().layerPositions;
    extraSurfaceCurves = inst.extraSurface().layers;
    extraListReferenceLength = inst.extraListReferenceLength();
    extraListScales = inst.extraListScales();
    extraListBases = inst.extraListBases();
    pickupNonlinearityScale = inst.pickupNonlinearityScale();
    randomDetuneAmount = inst.randomDetuneAmount();
    const uint32_t phaseWord = inst.alignedPartialsWord();
    partialLimitValue = phaseWord == 0 ? 1.0f : inst.randomPhaseSpread();
    // Word 0 gives 40, word 1 gives 0, and a larger one stands for itself, so 12 gives 12. The cap
    // keeps a huge word from turning negative in the signed field.
    partialLimit = phaseWord == 0 ? 40 : phaseWord == 1 ? 0
                                                        : int32_t(std::min<uint32_t>(phaseWord, INT32_MAX));
    userDeviations = {user.hammer.hammerDeviation, user.hammer.hammerNoiseDeviation, user.keyReleaseNoiseDeviation};
    spectralTiltCurve = inst.spectralTiltCurve();
    slowRefresh = param.renderSettings().reserved2 != 0;

    // The bloom length over the keyboard: where each curve of the bloom
    // surface ends, at that curve's key position.
    const InterpolatedSurfaceData& bloom = inst.bloomShapeSurface();
    surfaceEnds.clear();
    if (bloom.layerPositions.empty()) {
        surfaceEnds.setConstant(0.0f);
    } else {
        std::vector<float> ends;
        for (size_t k = 0; k < bloom.layerPositions.size(); ++k) {
            // A layer that is missing or has no points counts as length 0 and still gets its
            // entry, because setPoints needs as many ends as positions.
            const bool has = k < bloom.layers.size() && bloom.layers[k].hasPoints();
            ends.push_back(has ? bloom.layers[k].positions.back() : 0.0f);
        }
        if (!KELM_CHECK(surfaceEnds.setPoints(bloom.layerPositions, ends, false))) return false;
    }
    return true;
}

void ModelShared::clearSamples()
{
    layerSamples.clear();
    releaseSample = nullptr;
    sampleRegions.clear();
    rattleTable = nullptr;
    excitationSample = nullptr;
}

// Item kinds select the role: 1 is a layer, 2 the release sample, 7 the excitation and 9 the
// rattle table. Only the rattle table is required here; missing layers are reported when
// chooseLayerSamples is called.
bool ModelShared::updateSamples(const InstrumentData& inst, float rate, const SampleSet& set)
{
    // Cleared before anything can fail, so a false return leaves no entries of an earlier set,
    // though it may leave part of the new one.
    clearSamples();
    for (const SampleSet::Item& item : set.items) {
        if (item.kind != 1) continue;
        if (!KELM_CHECK(item.data != nullptr)) return false;
        // One channel of samples; the player reads the floats themselves.
        if (!KELM_CHECK(item.data->channelCount == 1)) return false;
        layerSamples.push_back({uint32_t(item.id), item.data->samples.data, item.data->samples.size});
    }
    // chooseLayerSamples takes the first and last entries as the range and walks upwards between
    // them, so the list must ascend. Layers with equal numbers keep the order of the set.
    std::stable_sort(layerSamples.begin(), layerSamples.end(),
        [](const LayerSample& a, const LayerSample& b) { return a.index < b.index; });

    releaseSample = set.findItem(2, 0);
    if (releaseSample != nullptr) {
        const int64_t frames = int64_t(releaseSample->frameCount());
        const auto framesAt = [&](float t) { return int64_t(std::floor(double(rate) * double(t) + 0.5)); };
        for (const RangeCurveRecord& region : inst.regionList()) {
            const std::vector<float>& range = region.range;
            // The comparisons also refuse NaN, and the upper bound keeps the conversion to frames
            // within 64 bits at audio rates.
            if (!KELM_CHECK(range.size() == 2 && range[0] >= 0.0f && range[0] <= range[1] && range[1] < 1e6f))
                return false;
            if (!KELM_CHECK(region.curve.dim == 3 && region.curve.hasPoints())) return false;
            const int64_t start = std::min(frames, framesAt(range[0]));
            // Cut at the sample's end: with 48000 frames at 48000 Hz, a range of 0.9 to 1.2 s
            // starts at 43200 and keeps 4800 frames. A region wholly past the end stays in the
            // list with length 0, so region numbers do not shift.
            const int64_t length = std::min(frames - start, framesAt(range[1]) - start);
            sampleRegions.push_back(uint32_t(start));
            sampleRegions.push_back(uint32_t(length));
            // Each region takes 11 words: start, length, then three components at three positions
            // each. Component c at position p of region r is word 11 r + 2 + 3 c + p, so r = 2, c
            // = 1, p = 1 is word 28.
            for (uint32_t c = 0; c < 3; ++c)
                for (float x : {0.0f, 0.5f, 1.0f}) {
                    const float v = region.curve.valueAt(x, c, kCurveHoldEnds);
                    uint32_t bits;
                    // The float's bits are stored unchanged in the integer list, so a reader has
                    // to copy them back rather than convert the number.
                    std::memcpy(&bits, &v, sizeof bits);
                    sampleRegions.push_back(bits);
                }
        }
    }
    excitationSample = set.findItem(7, 0);
    rattleTable = set.findItem(9, 0);
    return KELM_CHECK(rattleTable != nullptr);
}

// The level of velocity v, where a is the dynamic range in decibels. The velocity curve's
// correction l, also in decibels, is blended in with a: half of it at a = 25, all of it from 50
// upwards. The result is capped at 1.
float ModelShared::velocityLevel(float a, float v) const
{
    const float s = velocityScale;
    const float l = curveOr(velocityCurve, v, 0.0f) * std::min(0.02f * a, 1.0f);
    float level;
    if (velocityCurveMode == 0) {
        // The logarithm below needs a positive argument, so a velocity of practically 0 is silent.
        if (s * v <= 1e-8f) return 0.0f;
        // The factor s cancels, leaving 1.3333 v as the base. With no curve correction v = 0.75
        // gives 0.3548, about -9 dB, for any a; with s = 100 and a = 40, half that velocity gives
        // half the level, 0.1774.
        level = 0.3548f * std::exp(std::log((1.3333334f / s) * (s * v)) * a * velocityExponent) *
            std::pow(10.0f, l / 20.0f);
    } else {
        // Here the level in decibels is a straight line in v. With s = 100, a = 40 and l = 0, v =
        // 1 gives 5.94 x 40 / 99 - 9 = -6.6 dB.
        level = std::pow(10.0f, ((s * v - (0.94f * s + 0.06f)) * a / (s - 1.0f) + l - 9.0f) / 20.0f);
    }
    return std::min(level, 1.0f);
}

float ModelShared::velocityGain(float v) const
{
    const float s = velocityScale;
    // Also a line in decibels, with gain 1 where s v is 72. For s = 100 and a slope of 10, v = 1
    // gives 28 x 10 / 99 = 2.83 dB, a gain of 1.385. Unlike velocityLevel, it has no cap.
    return std::pow(10.0f, ((s * v - 72.0f) * velocitySlope / (s - 1.0f)) / 20.0f);
}

// Finds the two layers around position x and their linear crossfade weights. Where one layer is
// enough, only a is set, with weight 1. Layer numbers may have gaps, as the weights follow the
// distance between the numbers. Without mirror, positions beyond the ends use the end layer.
bool ModelShared::chooseLayerSamples(float x, bool mirror, LayerChoice& out) const
{
    out = {};
    if (!KELM_CHECK(!layerSamples.empty())) return false;
    const float lo = float(layerSamples.front().index);
    const float hi = float(layerSamples.back().index);
    if (mirror && hi > lo) {
        // One full trip up and back down the layers. With layers 0 to 3 the period is 6: x = 4
        // folds to 2, x = 8 first becomes 2, and x = -1 becomes 5 and folds to 1. Equal ends would
        // make it 0 and the loops endless, hence the test above.
        const float d = 2.0f * hi - 2.0f * lo;
        while (x < lo) x += d;
        while (x > 2.0f * hi - lo) x -= d;
        if (x > hi) x = hi - (x - hi);
        if (!KELM_CHECK(x >= lo && x <= hi)) return false;
    }
    size_t i, j;
    if (x <= lo) {
        i = j = 0;
    } else if (x >= hi) {
        i = j = layerSamples.size() - 1;
    } else {
        // x lies strictly between the ends here, so the walk passes the first entry, which makes j
        // - 1 valid, and stops by the last one.
        j = 0;
        while (!(x <= float(layerSamples[j].index))) ++j;
        i = j - 1;
    }
    out.a = &layerSamples[i];
    if (i == j) {
        // One layer (or a position at an end): that layer alone, with weight 1.
        out.weightA = 1.0f;
        return true;
    }
    const float span = float(layerSamples[j].index) - float(layerSamples[i].index);
    if (!KELM_CHECK(span > 0.0f)) return false;
    // Between layers 2 and 5, x = 3 gives the lower layer 0.667 and the upper 0.333.
    out.weightA = 1.0f - (x - float(layerSamples[i].index)) / span;
    // A position so close to the lower layer that the weight rounds to 1 is played from that layer
    // alone.
    if (out.weightA == 1.0f) return true;
    out.b = &layerSamples[j];
    out.weightB = 1.0f - out.weightA;
    // Puts the longer sample in a, each with its own weight, so callers must not take a for the
    // lower layer.
    if (out.a->size < out.b->size) {
        std::swap(out.a, out.b);
        std::swap(out.weightA, out.weightB);
    }
    return true;
}

} // namespace kelm
