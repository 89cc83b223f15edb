/*
 * Moves the parameter model's values and a sound's sections between memory and an archive, with
 * the same function serving both directions. Each record opens through ioVersion, which yields the
 * stored version on reading and the current one on writing, so the branches for older layouts run
 * only on reading. Members follow in a fixed order without tags, which makes every read, even of a
 * discarded value, part of the layout. Failures are kept in the archive: checks record them
 * through corrupt, and a later nested record stops at its ioVersion.
 */
#include "eng/storage/param_io.h"

#include <algorithm>
#include <cmath>

#include "bas/string_utils.h"

namespace kelm {

namespace paramio {

// Tests for a read error first, so a word that could not be read is never reported as a version
// that is too new.
bool readVersion(Archive& ar, uint32_t& version, uint32_t current)
{
    version = ar.readU32();
    if (ar.failed())
        return false;
    if (version > current) {
        ar.setVersionError();
        return false;
    }
    return true;
}

bool ioVersion(Archive& ar, uint32_t& version, uint32_t current)
{
    if (ar.isReading())
        return readVersion(ar, version, current);
    // On writing, version becomes current, so a caller's test for an older layout comes out false
    // and the newest layout is written.
    version = current;
    ar.writeU32(current);
    return !ar.failed();
}

bool corrupt(Archive& ar, int check, const char* source)
{
    ar.failCorrupt(source, check);
    return false;
}

// Tests the counts before the contents, because the loop indexes values and ids by the position
// count. Values lie row by row, dim to a position: 3 positions with 6 values give dim 2, while 7
// values fail the remainder test.
bool curveKeepsRules(const InterpolatedData& c)
{
    const size_t n = c.positions.size();
    const size_t count = c.values.size();
    if (c.ids.size() != n)
        return false;
    if (n != 0 && count % n != 0)
        return false;
    const size_t dim = n ? count / n : count;
    for (size_t i = 0; i < n; ++i) {
        // Finiteness is tested before the order below, since a NaN position would make that
        // comparison false and slip through.
        if (!std::isfinite(c.positions[i]))
            return false;
        for (size_t j = 0; j < dim; ++j)
            if (!std::isfinite(c.values[i * dim + j]))
                return false;
        if (c.ids[i] < 1 || c.ids[i] > 999999)
            return false;
        if (i > 0 && c.positions[i - 1] > c.positions[i])
            return false;
    }
    // Sorting a copy brings duplicate ids side by side and leaves the curve's own order alone: 3,
    // 1, 3 becomes 1, 3, 3 and is refused.
    std::vector<int32_t> sorted(c.ids);
    std::sort(sorted.begin(), sorted.end());
    return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

} // namespace paramio

using namespace paramio;

namespace {

// A check that holds in both directions: false (error recorded) when it fails.
bool checkParam(Archive& ar, bool ok, int number) { return ok || corrupt(ar, number); }

void resizeTo(std::vector<float>& v, size_t n, float fill) { v.resize(n, fill); }

} // namespace

// ---- Value records ----------------------------------------------------------------

void serialize(Archive& ar, RandomDeviation& d, uint32_t form)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kDeviationVersion))
        return;
    ar.ioInt(d.on);
    if (ar.isReading()) {
        const uint32_t mode = ar.readU32();
        if (ar.failed())
            return;
        // The form belongs to the member, not to the file, so a stored mode that differs is an
        // error and d.mode stays as it was.
        if (mode != form) {
            corrupt(ar, 1849);
            return;
        }
        d.mode = int32_t(mode);
    } else {
        // Writes form rather than d.mode, so the reader's comparison holds whatever d.mode
        // contains.
        ar.writeU32(form);
    }
    ar.ioFloat(d.low);
    ar.ioFloat(d.high);
}

void serialize(Archive& ar, InterpolatedData& c)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kCurveVersion))
        return;
    if (!ar.isReading()) {
        if (!curveKeepsRules(c)) {
            corrupt(ar, kCheckCurve, kCurveSource);
            return;
        }
        ar.ioVector(c.positions);
        ar.ioVector(c.values);
        std::vector<int32_t> ids;
        // Sequential ids are written as an empty list, which the reading side turns back into ids
        // through renumberIds.
        if (!c.hasSequentialIds())
            ids = c.ids;
        ar.ioVector(ids);
        return;
    }
    ar.readVector(c.positions);
    ar.readVector(c.values);
    c.ids.clear();
    if (version >= 2)
        ar.readVector(c.ids);
    if (ar.failed())
        return;
    // Covers both curves before version 2, which store no ids, and newer ones whose list was left
    // empty. It must precede the rule check, which wants one id per position.
    if (c.ids.empty())
        c.renumberIds();
    c.logPositions = false;
    if (!curveKeepsRules(c)) {
        corrupt(ar, kCheckCurve, kCurveSource);
        return;
    }
    // Without positions the values form a single row: 4 values and no positions give dim 4. The
    // division is exact because curveKeepsRules has tested the remainder.
    c.dim = uint32_t(c.positions.empty() ? c.values.size() : c.values.size() / c.positions.size());
}

void serialize(Archive& ar, ProfilData& profile)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kProfileVersion))
        return;
    // The 8 is the least an entry can take: four bytes for mid and four for the curve's version
    // word.
    ar.ioRecords(
        profile,
        [](Archive& a, ProfileEntry& e) {
            a.ioFloat(e.mid);
            serialize(a, e.ctrl);
        },
        8);
}

void serialize(Archive& ar, MicrotuningLayout& l)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kLayoutVersion))
        return;
    ar.ioFloat(l.referenceFrequency);
    // Going through unsigned copies lets one comparison reject both ends: a stored -1 becomes
    // 4294967295 and fails the test against 128. The members change only after both keys pass.
    uint32_t root = uint32_t(l.rootKey);
    uint32_t reference = uint32_t(l.referenceKey);
    ar.ioInt(root);
    ar.ioInt(reference);
    if (!checkParam(ar, reference < 128, 1767) || !checkParam(ar, root < 128, 1768))
        return;
    l.rootKey = int32_t(root);
    l.referenceKey = int32_t(reference);
    // Before version 3 the word was signed and only a negative value meant mirrored, so -1 gives
    // true while 0 and 1 give false.
    if (version >= 3)
        ar.ioBool(l.mirrored);
    else
        l.mirrored = int32_t(ar.readU32()) < 0;
    if (version >= 4) {
        ar.ioInt(l.lowKey);
        ar.ioInt(l.highKey);
    } else {
        l.lowKey = 0;
        l.highKey = 127;
    }
    ar.ioVector(l.mapping);
    ar.ioString(l.name);
    if (version >= 2) {
        ar.ioInt(l.multiChannel);
        ar.ioInt(l.baseChannel);
    } else {
        l.multiChannel = 0;
        l.baseChannel = 0;
    }
    if (!ar.isReading() || ar.failed())
        return;
    // The default layout is recognised by content: not mirrored, exactly these twelve entries and
    // the name Default. The name is compared before it is sanitised.
    static const std::vector<int32_t> kIdentity{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    if (!l.mirrored && l.mapping == kIdentity && l.name == "Default")
        l.setDefault();
    l.name = sanitizeUtf8(l.name);
}

void serialize(Archive& ar, MicrotonalTuning& t)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kTuningVersion))
        return;
    ar.ioInt(t.kind);
    // The two special kinds are short forms accepted only on reading; writing goes past them to
    // the full form with text, steps and layout.
    if (ar.isReading() && t.kind == kTuningKindDefault) {
        t.setDefault();
        return;
    }
    if (ar.isReading() && t.kind == kTuningKindTemperament) {
        const float frequency = ar.readFloat();
        if (ar.failed())
            return;
        if (!(frequency > 1.0f && frequency < 1000.0f)) {
            corrupt(ar, 1816);
            return;
        }
        const uint32_t index = ar.readU32();
        if (ar.failed())
            return;
        if (index > 6) {
            corrupt(ar, kCheckTemperament);
            return;
        }
        t.setTemperament(frequency, index);
        t.text = sanitizeUtf8(t.text);
        return;
    }
    ar.ioString(t.text);
    ar.ioVector(t.steps);
    if (version >= 2) {
        ar.ioInt(t.stretchFlag);
        ar.ioInt(t.keyAssignment);
        if (!checkParam(ar, int32_t(t.keyAssignment) <= 2, 1829))
            return;
    } else {
        // Before version 2 no flag was stored, so it is derived from the last step: steps ending
        // in 1200 give 1, an empty list or an ending of 1201 gives 0. The emptiness test must come
        // before back().
        t.stretchFlag = (!t.steps.empty() && t.steps.back() == 1200.0f) ? 1u : 0u;
        t.keyAssignment = 0;
    }
    serialize(ar, t.layout);
    if (ar.isReading() && !ar.failed())
        t.text = sanitizeUtf8(t.text);
}

namespace {
// Both pair types share this layout, but their members sit differently: the first string is name
// for ReverbKey and familyKey for InstrumentKeyPair.
void serializePair(Archive& ar, std::string& name, std::string& key)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kNamePairVersion))
        return;
    ar.ioString(name);
    ar.ioString(key);
}
} // namespace

void serialize(Archive& ar, ReverbKey& pair) { serializePair(ar, pair.name, pair.longName); }
void serialize(Archive& ar, InstrumentKeyPair& pair) { serializePair(ar, pair.familyKey, pair.name); }

// ---- Section records --------------------------------------------------------------

void serialize(Archive& ar, HammerSettings& h)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kHammerVersion))
        return;
    ar.ioFloat(h.hammerNoise);
    ar.ioFloat(h.hardnessPiano);
    ar.ioFloat(h.hardnessMezzo);
    ar.ioFloat(h.hardnessForte);
    ar.ioFloat(h.softLevel);
    // Up to version 2 the scale ran the other way: a stored 1.0 becomes 0, and 0.2 becomes 0.8 *
    // 1.25 = 1.0.
    if (version <= 2)
        h.softLevel = (1.0f - h.softLevel) * 1.25f;
    ar.ioVector(h.profil);
    if (!checkParam(ar, h.profil.size() == 8, 2025))
        return;
    if (version >= 2) {
        serialize(ar, h.hammerNoiseFine);
        serialize(ar, h.hardnessPianoFine);
        serialize(ar, h.hardnessMezzoFine);
        serialize(ar, h.hardnessForteFine);
        serialize(ar, h.profilFine);
    } else {
        h.hammerNoiseFine.setConstant(1.0f);
        h.hardnessPianoFine.setConstant(1.0f);
        h.hardnessMezzoFine.setConstant(1.0f);
        h.hardnessForteFine.setConstant(1.0f);
        h.profilFine.clear();
    }
    if (version >= 3) {
        ar.ioFloat(h.strikePoint);
        serialize(ar, h.strikePointFine);
    } else {
        h.strikePoint = AllUserParams::kDeriveStrikePoint;
        h.strikePointFine.setConstant(1.0f);
    }
    const RandomDeviation spread{0, 1, 0.7f, 1.3f};
    if (version >= 5)
        serialize(ar, h.hammerDeviation, 1);
    else
        h.hammerDeviation = spread;
    if (version >= 6)
        serialize(ar, h.hammerNoiseDeviation, 1);
    else
        h.hammerNoiseDeviation = spread;
    if (version <= 2)
        ar.setEntry("need_upgrade", nullptr);
}

void serializeUnison(Archive& ar, AllUserParams& p)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kUnisonVersion))
        return;
    ar.ioFloat(p.unison);
    // Versions up to 4 hold one more float here. It is read and dropped, since skipping the read
    // would shift every later member.
    if (version <= 4)
        ar.readFloat();
    ar.ioFloat(p.directSound);
    if (version >= 2) {
        serialize(ar, p.unisonFine);
        serialize(ar, p.directSoundFine);
    } else {
        p.unisonFine.setConstant(1.0f);
        p.directSoundFine.setConstant(1.0f);
    }
    // Version 3 alone carries this extra float and curve; both are consumed so that the stream
    // stands at the right place for what follows.
    if (version == 3) {
        ar.readFloat();
        InterpolatedData dropped;
        serialize(ar, dropped);
    }
    if (version >= 5) {
        ar.ioFloat(p.unisonBalance);
        serialize(ar, p.unisonBalanceFine);
    } else {
        p.unisonBalance = 0.0f;
        p.unisonBalanceFine.setConstant(0.0f);
    }
}

void serializeImpedance(Archive& ar, AllUserParams& p)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kImpedanceVersion))
        return;
    ar.ioFloat(p.impedance);
    ar.ioFloat(p.cutoffFreq);
    ar.ioFloat(p.qFactor);
    if (version >= 2) {
        serialize(ar, p.impedanceFine);
        serialize(ar, p.cutoffFreqFine);
        serialize(ar, p.qFactorFine);
    } else {
        p.impedanceFine.setConstant(1.0f);
        p.cutoffFreqFine.setConstant(1.0f);
        p.qFactorFine.setConstant(1.0f);
    }
    if (version >= 3) {
        ar.ioFloat(p.clavinetLowMic);
        ar.ioFloat(p.clavinetHighMic);
    } else {
        p.clavinetLowMic = 1.0f;
        p.clavinetHighMic = 1.0f;
    }
}

void serializeLimiter(Archive& ar, AllUserParams& p)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kLimiterVersion))
        return;
    ar.ioInt(p.limiterOn);
    ar.ioFloat(p.limiterSharpness);
    if (!checkParam(ar, p.limiterSharpness >= 0.0f && p.limiterSharpness <= 10.0f, 1924))
        return;
    ar.ioFloat(p.limiterThreshold);
    if (!checkParam(ar, p.limiterThreshold > -200.0f && p.limiterThreshold <= 0.0f, 1925))
        return;
    ar.ioFloat(p.limiterGain);
    checkParam(ar, p.limiterGain < 10.0f, 1926);
}

void serializeBounce(Archive& ar, AllUserParams& p)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kBounceVersion))
        return;
    ar.ioInt(p.bounceOn);
    ar.ioFloat(p.bounceDelay);
    if (!checkParam(ar, p.bounceDelay >= 0.0f && p.bounceDelay < 100000.0f, 1877))
        return;
    ar.ioInt(p.bounceSync);
    ar.ioInt(p.bounceSyncSpeed);
    ar.ioFloat(p.bounceVelocitySensitivity);
    ar.ioFloat(p.bounceDelayLoss);
    ar.ioFloat(p.bounceVelocityLoss);
    ar.ioFloat(p.bounceHumanization);
}

void serialize(Archive& ar, EffectSlot& s, bool switchExcluded)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kEffectSlotVersion))
        return;
    ar.ioInt(s.type);
    if (!switchExcluded) {
        ar.ioInt(s.on);
    } else if (ar.isReading()) {
        // The word is consumed even though its value is ignored, which keeps sync and the fields
        // after it aligned; s.on stays as it was.
        ar.readU32();
    } else {
        ar.writeU32(1);
    }
    ar.ioInt(s.sync);
    ar.ioInt(s.syncSpeed);
    ar.ioVector(s.params);
    if (ar.isReading() && !ar.failed()) {
        // Short lists are padded first, so 10 values gain six zeros and the version adjustments
        // below can index the list. A longer list is not cut; it fails check 1912.
        if (s.params.size() < 16)
            s.params.resize(16, 0.0f);
        if (s.params.size() == 16) {
            if (version <= 1 && s.type == 8)
                s.params[1] = 1.0f;
            if (version <= 2 && s.type == 1) {
                s.params[4] = 0.5f;
                s.params[5] = 0.0f;
            }
        }
    }
    checkParam(ar, s.params.size() == 16, 1912);
}

void serialize(Archive& ar, ReverbSettings& r, bool switchExcluded)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kReverbVersion))
        return;
    if (!switchExcluded) {
        ar.ioInt(r.reverbOn);
    } else if (ar.isReading()) {
        ar.readU32();
    } else {
        ar.writeU32(1);
    }
    serialize(ar, r.reverbKey);
    ar.ioFloat(r.mix);
    ar.ioFloat(r.roomDimensions);
    ar.ioFloat(r.resampling);
    ar.ioFloat(r.duration);
    ar.ioFloat(r.envelope);
    ar.ioFloat(r.preDelay);
    ar.ioFloat(r.earlyReflections);
    ar.ioFloat(r.tone);
    ar.ioString(r.reverbComment);
}

void serialize(Archive& ar, Microphone& m)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kMicrophoneVersion))
        return;
    ar.ioInt(m.on);
    ar.ioVector(m.position);
    if (!checkParam(ar, m.position.size() == 3, 2097))
        return;
    if (version >= 2) {
        ar.ioFloat(m.azimuth);
        ar.ioFloat(m.elevation);
        ar.ioInt(m.model);
        if (!checkParam(ar, uint32_t(m.model) < 1000, 2106))
            return;
    } else {
        m.azimuth = 90.0f;
        m.elevation = 0.0f;
        m.model = 0;
    }
    ar.ioVector(m.levels);
    ar.ioVector(m.delays);
    if (version >= 3) {
        ar.ioVector(m.reversePolarity);
        ar.ioInt(m.proximityCompensation);
    } else {
        m.reversePolarity.clear();
        m.proximityCompensation = 1;
    }
    if (version >= 4)
        ar.ioInt(m.reserved);
    else
        m.reserved = 0;
    if (ar.isReading()) {
        // Lists of any stored length end with five entries after reading: three levels become
        // those three plus two of -60. reversePolarity, cleared for older versions, becomes five
        // zeros.
        resizeTo(m.levels, 5, -60.0f);
        resizeTo(m.delays, 5, 0.0f);
        m.reversePolarity.resize(5, 0);
    }
}

void serializeMicrophoneArray(Archive& ar, AllUserParams& p)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kMicArrayVersion))
        return;
    // A stored microphone takes at least its version, switch and two counts.
    ar.ioRecords(
        p.microphones, [](Archive& a, Microphone& m) { serialize(a, m); }, 16);
    uint32_t level = uint32_t(p.micLevelCompensation);
    uint32_t delay = uint32_t(p.micDelayCompensation);
    ar.ioInt(level);
    if (!checkParam(ar, level <= 1, 2139))
        return;
    ar.ioInt(delay);
    if (!checkParam(ar, delay <= 1, 2140))
        return;
    p.micLevelCompensation = int32_t(level);
    p.micDelayCompensation = int32_t(delay);
    if (!ar.isReading() || ar.failed())
        return;
    // The count is taken before the resize, as it tells which entries are new. With 2 stored,
    // entries 2 to 4 get defaults and a preset position; with 7 stored, the last two are dropped
    // and the loop does not run.
    const size_t stored = p.microphones.size();
    p.microphones.resize(5);
    for (size_t i = stored; i < 5; ++i) {
        Microphone& m = p.microphones[i];
        m.setDefault(int(i));
        microphonePositionPreset(int(i), m.position, m.azimuth);
    }
}

void serializeHead(Archive& ar, AllUserParams& p)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kHeadVersion))
        return;
    ar.ioVector(p.headPosition);
    if (!checkParam(ar, p.headPosition.size() == 3, 2160))
        return;
    ar.ioFloat(p.headDiameter);
    if (!checkParam(ar, p.headDiameter > 0.0f && p.headDiameter < 10000.0f, 2161))
        return;
    ar.ioFloat(p.headAngle);
    checkParam(ar, p.headAngle > -1000.0f && p.headAngle < 1000.0f, 2162);
}

void serializeOutput(Archive& ar, AllUserParams& p)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kOutputVersion))
        return;
    uint32_t mode = uint32_t(p.outputMode);
    ar.ioInt(mode);
    if (!checkParam(ar, mode >= 1 && mode <= 4, 2175))
        return;
    p.outputMode = int32_t(mode);
    // No test follows these nested records: if the array fails, serializeHead stops at its own
    // ioVersion, which returns false on a failed archive.
    serializeMicrophoneArray(ar, p);
    serializeHead(ar, p);
    if (version >= 2) {
        ar.ioFloat(p.wallDistance);
        ar.ioFloat(p.wallReflection);
    } else {
        p.wallDistance = 0.0f;
        p.wallReflection = 0.0f;
    }
}

} // namespace kelm
