// The archive record of a whole sound (version 50), and the reading of every
// older version: a field missing from an older version gets its fixed default,
// and the fields of older layouts are converted in place.
#include <cmath>

#include "eng/params/tuning_presets.h"
#include "eng/storage/param_io.h"

namespace kelm {

using namespace paramio;

namespace {

constexpr float kDefaultLimiterSharpness = 0.60206f; // log10(4)

// Reads or writes a plain value that exists from version `since` on; older data
// take `fallback`.
template <class T>
void ioSince(Archive& ar, uint32_t version, uint32_t since, T& value, T fallback)
{
    // Writing passes the newest version, so the field is then stored and the fallback serves only
    // the reading of older data.
    if (version >= since)
        ar.ioInt(value);
    else
        value = fallback;
}

// A plain overload wins over the template for float arguments, so floats go through ioFloat and
// the integer fields through ioInt.
void ioSince(Archive& ar, uint32_t version, uint32_t since, float& value, float fallback)
{
    if (version >= since)
        ar.ioFloat(value);
    else
        value = fallback;
}

void curveSince(Archive& ar, uint32_t version, uint32_t since, InterpolatedData& curve, float constant)
{
    if (version >= since)
        serialize(ar, curve);
    else
        curve.setConstant(constant);
}

// Pads a short vector with fill and cuts a long one: {1} with fill 0 becomes {1, 0, 0}.
template <class T>
void fitToThree(std::vector<T>& v, T fill) { v.resize(3, fill); }

// Damper noise of versions 0..13: one stored level (or 1.0) in dB.
void convertDamperNoise(AllUserParams& p, float x)
{
    // The negated test also sends NaN to the lower bound. The two bounds keep the logarithm
    // finite: 0.00001 gives -100 dB, 1 gives 0 dB and 4 gives about 12 dB.
    if (!(x >= 0.00001f))
        x = 0.00001f;
    if (x > 4.0f)
        x = 4.0f;
    p.damperNoise = 20.0f * std::log10(x);
    p.damperPosition = 0.0f;
    p.damperPositionFine.setConstant(1.0f);
    p.derivePending = true;
}

// Versions 0..47 had a falling sustain velocity curve where the current form has
// a rising curve and the reversed-sustain switch.
void convertSustainVelocity(AllUserParams& p)
{
    p.reversedSustain = 0;
    InterpolatedData& c = p.sustainVelocityCurve;
    const size_t n = c.positions.size();
    // Only a whole one-or-more-component curve is turned; anything else is left
    // for the caller's checks.
    if (n == 0 || c.dim == InterpolatedData::kDimUnset || c.dim == 0 || c.values.size() != n * size_t(c.dim))
        return;
    // Only a curve that runs from exactly 1 at position 0 to exactly 0 at position 1 counts as
    // falling; others stay as read, with the switch off.
    if (c.value(0.0f, kCurveHoldEnds) != 1.0f || c.value(1.0f, kCurveHoldEnds) != 0.0f)
        return;
    const size_t dim = c.values.size() / n;
    std::vector<float> values(n);
    // Mirrors the first component and drops the others: the points (0, 1), (0.4, 0.3), (1, 0)
    // become (0, 0), (0.4, 0.7), (1, 1).
    for (size_t i = 0; i < n; ++i)
        values[i] = 1.0f - c.values[i * dim];
    const std::vector<float> positions = c.positions;
    c.setPoints(positions, values, false);
    p.reversedSustain = 1;
}

// Versions 0..24: the reverb fields stood inline.
bool readOldReverb(Archive& ar, AllUserParams& p, uint32_t version)
{
    ReverbSettings& r = p.reverb;
    // Resetting first gives the fields that the old layout lacks a defined value; what follows
    // overwrites only what that layout stored.
    r.reset();
    if (version >= 12)
        r.reverbOn = ar.readI32();
    if (version >= 21) {
        serialize(ar, r.reverbKey);
    } else {
        r.reverbKey.name = "Old Algo. reverb";
        r.reverbKey.longName = "old-default";
    }
    r.duration = ar.readFloat();
    const float mix = ar.readFloat();
    if (ar.failed())
        return false;
    // Versions 0..2 stored the mix as a linear factor, so 0.5 becomes about -6 dB. Zero, negative
    // and NaN values have no usable logarithm and are refused.
    if (version <= 2) {
        if (!(mix > 0.0f))
            return corrupt(ar, 2630);
        r.mix = 20.0f * std::log10(mix);
    } else {
        r.mix = mix;
    }
    r.roomDimensions = ar.readFloat();
    return !ar.failed();
}

void resetSlot(EffectSlot& s) { s = EffectSlot(); }

// Versions 0..27: a tremolo, a limiter and a wah block stood inline.
bool readOldEffects(Archive& ar, AllUserParams& p, uint32_t version)
{
    int32_t on = 0, mono = 0, speed = 0;
    float rate = 2.5f, depth = 5.0f;
    if (version >= 12) {
        on = ar.readI32();
        rate = ar.readFloat();
        depth = ar.readFloat();
        mono = ar.readI32();
        speed = ar.readI32();
    }
    // The old blocks map to fixed slots: tremolo to 0, wah to 1, and slot 2 is cleared. Each slot
    // is reset first so that no parameter of an earlier sound remains.
    EffectSlot& tremolo = p.effectSlots[0];
    resetSlot(tremolo);
    tremolo.type = 1;
    tremolo.on = on;
    // The old data had no separate sync switch: a nonzero speed implies it.
    tremolo.sync = speed != 0 ? 1 : 0;
    tremolo.syncSpeed = speed;
    tremolo.params[1] = rate;
    tremolo.params[2] = depth;
    // The detour through uint32_t makes a negative value large: -1 becomes about 4.29e9, not -1.
    tremolo.params[3] = float(uint32_t(mono));
    tremolo.params[4] = 0.5f;
    tremolo.params[5] = 0.0f;

    p.limiterOn = 1;
    p.limiterSharpness = kDefaultLimiterSharpness;
    p.limiterGain = 0.0f;
    p.limiterThreshold = -6.0f;
    if (version >= 12) {
        const int32_t limiterOn = ar.readI32();
        const float sharpness = ar.readFloat();
        if (ar.failed())
            return false;
        // Range tests in negated form refuse NaN as well. Each follows a test of the archive, so
        // that a failed read is not reported as a bad value.
        if (!(sharpness >= 0.0f && sharpness <= 10.0f))
            return corrupt(ar, 2720);
        const float threshold = ar.readFloat();
        if (ar.failed())
            return false;
        if (!(threshold > -200.0f && threshold <= 0.0f))
            return corrupt(ar, 2721);
        const float gain = ar.readFloat();
        if (ar.failed())
            return false;
        if (!(gain < 10.0f))
            return corrupt(ar, 2722);
        // Assigned only after the three values have passed, so a refusal leaves the defaults set
        // above in place.
        p.limiterOn = limiterOn;
        p.limiterSharpness = sharpness;
        p.limiterThreshold = threshold;
        p.limiterGain = gain;
    }

    int32_t wahOn = 0;
    float threshold = -15.0f, pedal = 0.0f, mix = 1.0f, wahRate = 2.0f, wahDepth = 0.8f;
    if (version >= 17) {
        wahOn = ar.readI32();
        // Version 17 alone has an extra integer here; it must be consumed, or the threshold would
        // be read from the wrong place.
        if (version == 17)
            ar.readI32();
        threshold = ar.readFloat();
    }
    if (version >= 18) {
        pedal = ar.readFloat();
        mix = ar.readFloat();
        wahRate = ar.readFloat();
        wahDepth = ar.readFloat();
    }
    EffectSlot& wah = p.effectSlots[1];
    resetSlot(wah);
    wah.type = 2;
    wah.on = wahOn;
    wah.params[0] = pedal;
    wah.params[1] = mix;
    wah.params[2] = wahRate;
    wah.params[3] = wahDepth;
    wah.params[4] = threshold;
    resetSlot(p.effectSlots[2]);
    return !ar.failed();
}

void defaultOutput(AllUserParams& p)
{
    // The defaults come from a newly constructed record, so they are defined in one place only.
    const AllUserParams fresh;
    p.outputMode = fresh.outputMode;
    p.microphones = fresh.microphones;
    p.micLevelCompensation = fresh.micLevelCompensation;
    p.micDelayCompensation = fresh.micDelayCompensation;
    p.headPosition = fresh.headPosition;
    p.headDiameter = fresh.headDiameter;
    p.headAngle = fresh.headAngle;
    p.wallDistance = fresh.wallDistance;
    p.wallReflection = fresh.wallReflection;
}

void defaultBounce(AllUserParams& p)
{
    p.bounceOn = 0;
    p.bounceDelay = 120.0f;
    p.bounceSync = 0;
    p.bounceSyncSpeed = 14;
    p.bounceVelocitySensitivity = 0.5f;
    p.bounceDelayLoss = 0.1f;
    p.bounceVelocityLoss = 0.2f;
    p.bounceHumanization = 0.5f;
}

// The body of the record after its version word; false when a check of the
// record itself ended it.
bool ioBody(Archive& ar, AllUserParams& p, uint32_t v)
{
    // The same sequence of calls reads and writes, so its order is the archive layout. A new field
    // needs a version test of its own, or older records would be read out of step. Changes that
    // are not tied to an old version are guarded by this flag, so that writing does not alter
    // them.
    const bool reading = ar.isReading();
    if (v >= 12) {
        ar.ioString(p.instrumentKey.familyKey);
        ar.ioString(p.instrumentKey.name);
        ar.ioString(p.instrumentKey.displayName);
    } else {
        p.instrumentKey.clear();
    }
    ioSince(ar, v, 49, p.flags, 0u);
    // With bit 0 set the record ends here in both directions. On reading, the fields below keep
    // whatever p held before.
    if (p.flags & 1u) {
        p.derivePending = true;
        return true;
    }
    ar.ioFloat(p.volume);
    curveSince(ar, v, 12, p.volumeFine, 0.0f);
    // Version 12 stored a number and a curve here that are no longer kept; reading them moves the
    // archive on to the next field.
    if (v == 12) {
        ar.readFloat();
        InterpolatedData dropped;
        serialize(ar, dropped);
    }
    if (v >= 44)
        ar.ioVector(p.registers);
    else
        p.registers.assign(1, 1);
    if (v >= 45) {
        ar.ioVector(p.registerLevels);
        ar.ioVector(p.registerDetunes);
        ar.ioVector(p.registerBuffs);
    } else {
        p.registerLevels.assign(1, 0.0f);
        p.registerDetunes.assign(1, 0.0f);
        p.registerBuffs.assign(1, 1);
    }
    // Whatever length was stored, three entries result. The older default {1} turns into {1, 0, 0}
    // for the registers, but {1, 1, 1} for the buffs.
    if (reading) {
        fitToThree(p.registers, 0);
        fitToThree(p.registerLevels, 0.0f);
        fitToThree(p.registerDetunes, 0.0f);
        fitToThree(p.registerBuffs, 1);
    }
    ioSince(ar, v, 22, p.stereoWidth, 1.0f);
    ar.ioInt(p.levelOffsetIndex);
    ioSince(ar, v, 12, p.actionNoisesOn, 1);
    if (v >= 14) {
        ar.ioFloat(p.damperNoise);
        ar.ioFloat(p.damperPosition);
        serialize(ar, p.damperPositionFine);
    } else {
        // Versions 12 and 13 stored a level; older ones use 1.0, which is 0 dB.
        convertDamperNoise(p, v >= 12 ? ar.readFloat() : 1.0f);
    }
    ioSince(ar, v, 12, p.lastDamper, -1.0f);
    ioSince(ar, v, 16, p.mute, 0.0f);
    curveSince(ar, v, 19, p.muteFine, 0.0f);
    ioSince(ar, v, 41, p.noteSwitch, 0);
    ioSince(ar, v, 4, p.pedalNoise, 0.0f);
    ioSince(ar, v, 4, p.keyReleaseNoise, 0.0f);
    if (v >= 38)
        serialize(ar, p.keyReleaseNoiseDeviation, 0);
    else
        p.keyReleaseNoiseDeviation = RandomDeviation{0, 0, -5.0f, 5.0f};
    ioSince(ar, v, 31, p.hammerTineNoise, 0.0f);
    curveSince(ar, v, 31, p.hammerTineNoiseFine, 0.0f);
    // Only version 31 stored this number. Writing does not emit it, and reading the other versions
    // sets 9.
    if (v == 31)
        p.aftertouchSensitivity = ar.readFloat();
    else if (reading)
        p.aftertouchSensitivity = 9.0f;
    curveSince(ar, v, 31, p.aftertouchSensitivityFine, 1.0f);
    ioSince(ar, v, 32, p.aftertouchKeyLimit, 129);
    ioSince(ar, v, 34, p.condition, 0.0f);
    ioSince(ar, v, 34, p.conditionSeed, 1234);
    ioSince(ar, v, 9, p.dampingDuration, 1.0f);
    curveSince(ar, v, 14, p.damperNoiseFine, 0.0f);
    curveSince(ar, v, 14, p.keyReleaseNoiseFine, 0.0f);
    curveSince(ar, v, 14, p.dampingDurationFine, 1.0f);

    float diapason = 440.0f;
    uint32_t temperament = 0;
    if (v <= 46) {
        diapason = ar.readFloat();
        // The body keeps running after an archive failure, so it has to be tested here, before the
        // value read is judged.
        if (ar.failed())
            return false;
        if (!(diapason > 1.0f && diapason < 1000.0f))
            return corrupt(ar, 2432);
        temperament = ar.readU32();
    }
    if (v >= 8) {
        serialize(ar, p.tuning);
    } else {
        p.tuning.setDefault();
        p.tuning.kind = 0;
    }
    if (v <= 46) {
        if (ar.failed())
            return false;
        // Kind 0 depends on the pitch and temperament index read above: 442 and 3 lead to
        // setTemperament(442, 3). Versions 0..7 had no tuning record and are forced into this
        // path; another kind keeps the tuning as read.
        if (p.tuning.kind == 0) {
            if (temperament > 6)
                return corrupt(ar, kCheckOldTemperament);
            p.tuning.setTemperament(diapason, temperament);
        }
    } else if (!ar.failed() && p.tuning.kind != 1) {
        // From version 47 on the record has no pitch and index to resolve another kind with, so
        // only kind 1 is accepted. This test runs on writing too.
        return corrupt(ar, 2448);
    }

    curveSince(ar, v, 13, p.detune, 0.0f);
    ioSince(ar, v, 39, p.keyboardRange, 0);
    ioSince(ar, v, 40, p.diatonicMode, 0);
    ar.ioFloat(p.octaveStretching);
    ar.ioFloat(p.sympatheticResonance);
    curveSince(ar, v, 15, p.sympatheticResonanceFine, 1.0f);
    // The fallback copies the curve handled on the line above, so this step must stay after it.
    if (v >= 42)
        serialize(ar, p.duplexScaleFine);
    else
        p.duplexScaleFine = p.sympatheticResonanceFine;
    ioSince(ar, v, 24, p.bloomingEnergy, 0.0f);
    curveSince(ar, v, 24, p.bloomingEnergyFine, 0.0f);
    ioSince(ar, v, 24, p.bloomingInertia, 1.0f);
    curveSince(ar, v, 24, p.bloomingInertiaFine, 0.0f);
    if (v >= 27) {
        serialize(ar, p.bloomingEnergyDeviation, 0);
        serialize(ar, p.bloomingInertiaDeviation, 0);
    } else {
        p.bloomingEnergyDeviation = RandomDeviation{0, 0, -0.1f, 0.1f};
        p.bloomingInertiaDeviation = RandomDeviation{0, 0, -0.5f, 0.5f};
    }
    ar.ioFloat(p.character);
    curveSince(ar, v, 12, p.characterFine, 1.0f);
    ioSince(ar, v, 12, p.pickupSymmetry, 0.0f);
    curveSince(ar, v, 12, p.pickupSymmetryFine, 1.0f);
    ioSince(ar, v, 12, p.pickupDistance, 1.0f);
    curveSince(ar, v, 13, p.pickupDistanceFine, 1.0f);
    ar.ioFloat(p.dynamics);
    curveSince(ar, v, 33, p.dynamicsFine, 0.0f);
    ar.ioFloat(p.quadraticEffect);
    if (v >= 12) {
        serialize(ar, p.quadraticEffectFine);
        serialize(ar, p.equalizer);
    } else {
        p.quadraticEffectFine.setConstant(1.0f);
        std::vector<float> positions, values;
        ar.readVector(positions);
        ar.readVector(values);
        if (ar.failed())
            return false;
        // The lengths must agree before the two lists are paired into points.
        if (positions.empty() || positions.size() != values.size())
            return corrupt(ar, 2533);
        p.equalizer.setFromXY(positions, values);
        if (!curveKeepsRules(p.equalizer))
            return corrupt(ar, kCheckCurve, kCurveSource);
    }
    if (v >= 30) {
        // Going through an unsigned value lets one comparison refuse negatives too: -1 turns into
        // 4294967295, which is above 1.
        uint32_t on = uint32_t(p.equalizerOn);
        ar.ioInt(on);
        if (ar.failed())
            return false;
        if (on > 1)
            return corrupt(ar, 2542);
        p.equalizerOn = int32_t(on);
    } else {
        p.equalizerOn = 1;
    }
    if (v >= 12)
        serialize(ar, p.velocityCurve);
    else
        p.velocityCurve.setLine(0.0f, 0.0f, 1.0f, 1.0f);
    // Applied after both layouts, old and new. Points outside the range may coincide afterwards:
    // 20 and 40 both become 60.
    if (reading)
        for (float& x : p.equalizer.positions)
            x = std::min(std::max(x, 60.0f), 16000.0f);
    if (v >= 14) {
        serialize(ar, p.noteOffVelocityCurve);
        serialize(ar, p.sustainVelocityCurve);
    } else {
        p.noteOffVelocityCurve.setPoints({0.0f, 1.0f}, {1.0f, 1.0f}, false);
        // This default already rises from 0 to 1, so the conversion further down does not turn it
        // round.
        p.sustainVelocityCurve.setPoints({0.0f, 25.0f / 127.0f, 95.0f / 127.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f},
            false);
    }
    if (v >= 32)
        serialize(ar, p.aftertouchVelocityCurve);
    else
        p.aftertouchVelocityCurve.setLine(0.0f, 0.0f, 1.0f, 0.0f);
    if (v >= 48)
        ar.ioInt(p.reversedSustain);
    else if (!ar.failed()) // a half-read curve is not converted: the archive error stands
        convertSustainVelocity(p);
    ar.ioFloat(p.stringLength);
    curveSince(ar, v, 14, p.stringLengthFine, 1.0f);
    // Version 36 lacks this field although its neighbours have it. The fallback needs
    // stringLength, which therefore comes first.
    if (v >= 12 && v != 36)
        ar.ioFloat(p.referenceLength);
    else
        p.referenceLength = p.stringLength;
    ioSince(ar, v, 40, p.pinchHarmonicPoint, 0.5f);
    curveSince(ar, v, 40, p.pinchHarmonicPointFine, 1.0f);
    if (v >= 25)
        serialize(ar, p.reverb, false);
    else if (!readOldReverb(ar, p, v))
        return false;
    // Two old numbers, here for versions 7..9 and below for 20..22, are read only to keep the
    // position right.
    if (v >= 7 && v <= 9)
        ar.readFloat();
    ioSince(ar, v, 12, p.soundSpeed, 340.0f);
    if (v >= 20 && v <= 22)
        ar.readFloat();
    // Must follow readOldReverb, whose reset would otherwise wipe the value.
    if (v == 23 || v == 24)
        p.reverb.preDelay = ar.readFloat();
    if (v >= 14) {
        ar.ioFloat(p.duplexScaleResonance);
    } else {
        // The old number is dropped; -1 and the pending flag stand in for it.
        ar.readFloat();
        p.duplexScaleResonance = -1.0f;
        p.derivePending = true;
    }
    ioSince(ar, v, 6, p.lidPosition, 1.0f);
    serializeUnison(ar, p);
    serializeImpedance(ar, p);
    serialize(ar, p.hammer);
    if (v >= 29)
        serializeBounce(ar, p);
    else
        defaultBounce(p);
    if (v >= 35) {
        ar.ioVector(p.pedalAssignment);
        if (ar.failed())
            return false;
        // Four entries are required, on writing as well as on reading.
        if (p.pedalAssignment.size() != 4)
            return corrupt(ar, 2672);
    } else {
        p.pedalAssignment = {2, 3, 4, 1};
    }
    ioSince(ar, v, 50, p.clavinetBrilliant, 1);
    ioSince(ar, v, 50, p.clavinetTreble, 1);
    ioSince(ar, v, 50, p.clavinetMedium, 1);
    ioSince(ar, v, 50, p.clavinetSoft, 1);
    if (v >= 28) {
        for (EffectSlot& slot : p.effectSlots)
            serialize(ar, slot, false);
        serializeLimiter(ar, p);
    } else if (!readOldEffects(ar, p, v)) {
        return false;
    }
    if (v >= 12)
        serializeOutput(ar, p);
    else
        defaultOutput(p);
    if (v >= 46)
        ar.ioRecords(
            p.extraInstrumentKeys, [](Archive& a, InstrumentKeyPair& k) { serialize(a, k); }, 12);
    else
        p.extraInstrumentKeys.clear();
    return true;
}

} // namespace

void serialize(Archive& ar, AllUserParams& p)
{
    uint32_t version = kAllUserParamsVersion;
    if (!ar.isReading()) {
        ar.writeU32(version);
        ioBody(ar, p, version);
        return;
    }
    version = ar.readU32();
    if (ar.failed())
        return;
    // Checked before p is touched, so a record from a newer version leaves it unchanged.
    if (version > kAllUserParamsVersion) {
        ar.setVersionError();
        return;
    }
    // Cleared before the body runs, because the conversions in there set it again.
    p.derivePending = false;
    // Versions 10 and 11 are refused as a whole, so the branches for data before version 12 in
    // ioBody only serve versions 0..9.
    if (version == 10 || version == 11) {
        ar.fail("settings not loaded");
        return;
    }
    // A refused body or a record cut short by flag bit 0 skips the steps below; derivePending then
    // stays as ioBody left it.
    if (!ioBody(ar, p, version) || (p.flags & 1u))
        return;
    if (!ar.failed())
        fillUnsetFineCurves(p);
    if (ar.hasEntry("need_upgrade"))
        p.derivePending = true;
    // A strike point holding the marker value also requests derivation, even in a current record.
    if (!p.derivePending && p.hammer.strikePoint == AllUserParams::kDeriveStrikePoint)
        p.derivePending = true;
}

} // namespace kelm
