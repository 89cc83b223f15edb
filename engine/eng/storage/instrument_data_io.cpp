/*
 * Moves one instrument between memory and an archive, using one code path for reading and writing.
 * The record's serialize takes the version word, then hands the archive and that version to
 * ioBody, which walks the fields in stored order and calls the nested records along the way. A
 * field either passes through the archive or, when the record is too old to hold it, takes a
 * fallback, sometimes derived from a field read earlier. Fields carry no tags, so the order of the
 * calls is itself the format. A failed check marks the archive and ends the walk with the object
 * partly filled.
 */
#include "eng/storage/instrument_data_io.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <utility>

#include "eng/storage/param_io.h"

namespace kelm {

using paramio::corrupt;
using paramio::ioVersion;

namespace instrumentio {
// Neighbouring entries differ by about one semitone, slightly stretched: index 13 is 440.0 and
// index 25, an octave up, is 881.8441 rather than 880. The table is a function-local static, built
// on the first call, so the returned reference stays valid afterwards.
const std::vector<float>& defaultFrequencies()
{
    static const std::vector<float> table{
        207.4232f, 219.7629f, 232.8384f, 246.6942f, 261.3769f, 276.9363f, 293.4252f, 310.8992f,
        329.4175f, 349.0428f, 369.8413f, 391.8833f, 415.2433f, 440.0f, 466.2367f, 494.0417f,
        523.5084f, 554.7354f, 587.8271f, 622.8939f, 660.0524f, 699.4255f, 741.1433f, 785.3492f,
        832.1954f, 881.8441f, 934.4674f, 990.2487f, 1049.3828f, 1112.0775f, 1178.5536f, 1249.0468f,
        1323.808f, 1403.1047f, 1487.223f, 1576.4674f, 1671.1641f, 1771.6613f, 1878.3315f, 1991.5742f,
        2111.8171f, 2239.5188f, 2375.1726f, 2519.3079f, 2672.4954f, 2835.3499f};
    return table;
}
} // namespace instrumentio

namespace {

using namespace instrumentio;

// Gives the number of components at each position: 6 values at 3 positions give 2.
uint32_t dimOf(const InterpolatedData& c)
{
    // Without positions the curve is one constant vector, so every value is a component. This
    // branch also keeps the division below from a zero divisor.
    if (c.positions.empty())
        return uint32_t(c.values.size());
    return uint32_t(c.values.size() / c.positions.size());
}

InterpolatedData constantVector(const std::vector<float>& values)
{
    InterpolatedData c;
    c.setConstantVector(values);
    return c;
}

InterpolatedData constant(float v) { return constantVector({v}); }

InterpolatedData line(float x0, float y0, float x1, float y1)
{
    InterpolatedData c;
    c.setLine(x0, y0, x1, y1);
    return c;
}

InterpolatedData points(const std::vector<float>& positions, const std::vector<float>& values)
{
    InterpolatedData c;
    c.setPoints(positions, values, false);
    return c;
}

InterpolatedData emptied()
{
    InterpolatedData c;
    c.clear();
    return c;
}

// The indices are unsigned in memory but travel as signed words, so a temporary list carries them
// across. Writing fills it beforehand, reading copies it back afterwards, and a failed read leaves
// the caller's list as it was.
void ioIndexList(Archive& ar, std::vector<uint32_t>& list)
{
    std::vector<int32_t> stored;
    if (!ar.isReading())
        stored.assign(list.begin(), list.end());
    ar.ioVector(stored);
    if (ar.isReading() && !ar.failed())
        list.assign(stored.begin(), stored.end());
}

void ioListSet(Archive& ar, std::vector<std::vector<float>>& set)
{
    // The 4 is the smallest size one stored list can have, that of an empty list.
    ar.ioRecords(
        set, [](Archive& a, std::vector<float>& list) { a.ioVector(list); }, 4);
}

// One surface layer whose points are (1 -> v[0], 2 -> v[1], ...).
InterpolatedSurfaceData layerOfList(const std::vector<float>& v)
{
    std::vector<float> positions(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        positions[i] = float(i + 1);
    InterpolatedSurfaceData s;
    // An empty list has no points to build a curve from, so the single layer then holds a cleared
    // curve.
    s.assignSingle(v.empty() ? emptied() : points(positions, v));
    return s;
}

// The reading or writing of one instrument record at version v (the current
// version when writing). Rows stored only in older versions are read and
// never written.
class RecordIo {
public:
    RecordIo(Archive& ar, uint32_t version) : ar(ar), v(version) {}

    Archive& ar;
    const uint32_t v;

    bool failed() const { return ar.failed(); }
    // A passing check does not touch the archive; only a false condition reaches corrupt. Callers
    // test failed() first, so that a check does not judge values that were never read.
    bool check(bool ok, int number) { return ok || corrupt(ar, number); }

    // The argument from is the first record version that stores the field. For an older record
    // nothing is consumed, so the archive stays at the next field. The fallback is evaluated
    // before the call whatever the version, so it must not read from the archive itself; fields
    // that had another stored form use an explicit branch instead.
    void curve(InterpolatedData& c, uint32_t from, const InterpolatedData& older)
    {
        if (v >= from)
            serialize(ar, c);
        else
            c = older;
    }
    void value(float& x, uint32_t from, float older)
    {
        if (v >= from)
            ar.ioFloat(x);
        else
            x = older;
    }
    // Works on unsigned words, so signed members such as clavinetSwitchesPresent go through a
    // local copy.
    void setting(uint32_t& x, uint32_t from, uint32_t older)
    {
        if (v >= from)
            ar.ioInt(x);
        else
            x = older;
    }
    // The fallback may be another member of the same instrument, provided that member has been
    // read already, as with list21 and cutoffPerKey.
    void list(std::vector<float>& l, uint32_t from, const std::vector<float>& older)
    {
        if (v >= from)
            ar.ioVector(l);
        else
            l = older;
    }
    // An instrument too old to hold the record gets a newly constructed one, so the constructor's
    // values are the fallback and nothing the object held before remains.
    template <class T>
    void record(T& r, uint32_t from)
    {
        if (v >= from)
            r.serialize(ar);
        else
            r = T();
    }
    void surface(InterpolatedSurfaceData& s) { serialize(ar, s); }

    // Also called with the result ignored, to step over a value that later versions no longer
    // store. Without that read the fields after it would be taken from the wrong place.
    float readFloat() { return ar.readFloat(); }
    std::vector<float> readList()
    {
        std::vector<float> l;
        ar.readVector(l);
        return l;
    }
    InterpolatedData readCurve()
    {
        InterpolatedData c;
        serialize(ar, c);
        return c;
    }
    // A curve built from stored positions and values.
    InterpolatedData readPoints(const std::vector<float>& positions, const std::vector<float>& values)
    {
        // When the lists do not fit together assignPoints marks the archive as failed and leaves
        // this curve as constructed, so the caller has to test the archive and not the result.
        InterpolatedData c;
        if (!failed())
            assignPoints(ar, c, positions, values);
        return c;
    }
};

// Removes the timbre entry when the record that set it ends, however it ends.
struct TimbreEntryScope {
    Archive& ar;
    bool set = false;
    ~TimbreEntryScope()
    {
        // Records from version 47 on set no entry, so the flag stays false and the archive's
        // entries are left alone.
        if (set)
            ar.removeEntry(kTimbreEntry);
    }
};

// Row 127 (from version 59): the string-scale and per-key factor members
// the piano model reads that the older layout has no row for. Older records
// keep the constructed values.
void ioStringScale(RecordIo& io, InstrumentData& d)
{
    Archive& ar = io.ar;
    // The order inside these braced lists is the stored order. Moving or inserting a member
    // changes the format.
    for (float* x : {&d.inharmonicityShiftRate, &d.inharmonicityScale, &d.inharmonicityReferenceKey,
             &d.inharmonicitySlope, &d.inharmonicityCurvature, &d.keyReleaseNoiseLevel, &d.hammerTineNoiseScale,
             &d.lastDamperKey})
        ar.ioFloat(*x);
    for (int32_t* w : {&d.noLid, &d.hasDamperData})
        ar.ioInt(*w);
    for (std::vector<float>* l : {&d.inharmonicityTableKeys, &d.inharmonicityTableLog10, &d.measuredInharmonicity,
             &d.levelOffsets})
        ar.ioVector(*l);
    const std::vector<float>& keys = d.inharmonicityTableKeys;
    // The search looks for a neighbouring pair whose left key is greater than or equal to the
    // right one; finding none means the keys strictly ascend. Keys 21, 60, 60 fail on the last
    // pair, while an empty or one-element list passes.
    const bool ascending = std::adjacent_find(keys.begin(), keys.end(), std::greater_equal<float>()) == keys.end();
    // Keys and logarithms are parallel lists, so their lengths must agree before the curves that
    // follow are read.
    if (io.failed() || !io.check(keys.size() == d.inharmonicityTableLog10.size() && ascending, kCheckInharmonicityTable))
        return;
    for (InterpolatedData* c : {&d.aftertouchCurve, &d.pickupDistanceCurve, &d.volumeCurve, &d.characterCurve,
             &d.unisonCurve, &d.directSoundCurve, &d.pickupSymmetryCurve, &d.impedanceCurve, &d.cutoffCurve,
             &d.qCurve, &d.damperPositionCurve, &d.damperNoiseCurve})
        serialize(ar, *c);
}

// Both limits count as inside. A NaN fails because its comparisons are false, which is how the
// range checks below refuse NaN without a test of their own.
bool within(float x, float lo, float hi) { return x >= lo && x <= hi; }

// Whether the damper-noise and head values are ones the engine can use: whole
// groups of four with a known band type, positive frequencies and Q, levels
// and durations of a sane size, no NaN anywhere.
bool noisesAndHeadUsable(const InstrumentData& d)
{
    const std::vector<float>& eq = d.damperNoiseEqualizer;
    // An empty equalizer passes, since 0 is a multiple of 4 and the loop then has nothing to test.
    // Eight values make two bands; ten are refused.
    if (eq.size() % 4 != 0 || eq.size() / 4 > kMaxDamperNoiseBands) return false;
    for (size_t i = 0; i < eq.size(); i += 4) {
        // The band type is stored as a float like its three neighbours, so the comparison with
        // floor is needed to refuse a fraction such as 2.5, which lies inside the range.
        const float type = eq[i + 3];
        if (!within(eq[i], 1.0f, 1e5f) || !within(eq[i + 1], -60.0f, 60.0f) || !within(eq[i + 2], 0.01f, 100.0f) ||
            !within(type, 0.0f, 15.0f) || type != std::floor(type))
            return false;
    }
    const HeadSettings& h = d.head;
    // The reserved value has no range of its own and need only be finite.
    return within(d.damperNoiseGain, 0.0f, 1e3f) && within(d.pedalNoiseDuration, 1e-3f, 10.0f) &&
        within(h.headAngle, -360.0f, 360.0f) && within(h.levelScale, -60.0f, 60.0f) &&
        within(h.shelfScale, -60.0f, 60.0f) && within(h.shelfFrequency, 1.0f, 1e5f) && std::isfinite(h.reserved) &&
        within(h.angleWarp, -1.0f, 1.0f);
}

// Row 128 (from version 60): the damper and pedal noises and the head filter's
// settings. Older records keep the constructed values: sampled pedal noises,
// gain 1, head differences of 0 dB.
void ioNoisesAndHead(RecordIo& io, InstrumentData& d)
{
    Archive& ar = io.ar;
    ar.ioInt(d.synthesizedDamperNoise);
    ar.ioVector(d.damperNoiseEqualizer);
    HeadSettings& h = d.head;
    for (float* x : {&d.damperNoiseGain, &d.pedalNoiseDuration, &h.headAngle, &h.levelScale, &h.shelfScale,
             &h.shelfFrequency, &h.reserved, &h.angleWarp})
        ar.ioFloat(*x);
    // After a failed read the members may be only partly filled, so the ranges are tested only
    // when the whole row came through.
    if (!io.failed())
        io.check(noisesAndHeadUsable(d), kCheckNoisesAndHead);
}

// Whether the instrument's microphones are ones the cabinet can place: each
// position empty (no microphone) or three finite coordinates within 1 km,
// angles within +-360 degrees, model types 0-1000.
bool instrumentMicsUsable(const InstrumentData& d)
{
    for (const InstrumentMic* m : {&d.stereoMics[0], &d.stereoMics[1], &d.monoMic}) {
        // An empty position means no microphone and still has to pass the angle test below, so its
        // angles must be in range too.
        if (!m->position.empty() && m->position.size() != 3) return false;
        for (float x : m->position)
            if (!within(x, -1000.0f, 1000.0f)) return false;
        if (!within(m->angles[0], -360.0f, 360.0f) || !within(m->angles[1], -360.0f, 360.0f)) return false;
    }
    // The model types are integers turned into floats to share the range test. The conversion
    // cannot carry a value across a limit, because 0 and 1000 are exact as floats.
    return within(float(d.stereoMicModel), 0.0f, 1000.0f) && within(float(d.monoMicModel), 0.0f, 1000.0f);
}

// Row 129 (from version 61): the instrument's own microphones, the stereo
// pair and the mono one (position, azimuth and elevation each), and their
// model types. Older records keep the constructed values: no microphones.
void ioInstrumentMics(RecordIo& io, InstrumentData& d)
{
    Archive& ar = io.ar;
    // The stored order is first stereo microphone, second stereo microphone, mono microphone, each
    // as a position list followed by its two angles.
    for (InstrumentMic* m : {&d.stereoMics[0], &d.stereoMics[1], &d.monoMic}) {
        ar.ioVector(m->position);
        ar.ioFloat(m->angles[0]);
        ar.ioFloat(m->angles[1]);
    }
    ar.ioInt(d.stereoMicModel);
    ar.ioInt(d.monoMicModel);
    if (!io.failed())
        io.check(instrumentMicsUsable(d), kCheckInstrumentMics);
}

// Returns false at the first failure it tests for, so later branches can rely on the fields and
// checks above them. The caller owns the timbre curve and its scope object, because the archive
// entry set further down points at that curve while the nested records are read.
bool ioBody(RecordIo& io, InstrumentData& d, InterpolatedData& timbre, TimbreEntryScope& timbreScope)
{
    Archive& ar = io.ar;
    const uint32_t v = io.v;
    const bool reading = ar.isReading();

    // Identity and kind.
    if (v >= 8) {
        serialize(ar, d.info);
        if (io.failed())
            return false;
        if (reading)
            d.info.setPicturePath();
    } else {
        // The entry has no value; its presence alone tells code that looks for it that the record
        // is below version 8.
        ar.setEntry(kPreProEntry, nullptr);
        // Such records hold no identity block, so the block is reset. The text is saved and put
        // back around the reset, which keeps whatever the caller had placed there before the read.
        const std::string text1 = d.info.text1;
        d.info.reset();
        d.info.text1 = text1;
        d.info.description = kOldDescription;
    }
    // The cast lets one comparison cover both ends of the range: a stored -1 becomes 4294967295
    // and is refused.
    if (!io.check(uint32_t(d.info.classId) < 20, kCheckInfoType))
        return false;
    if (v >= 8) {
        // The kind goes through a local and reaches the instrument only after the check, so
        // modelKind does not take an unknown value from the archive. Fallbacks further down depend
        // on it.
        uint32_t kind = uint32_t(d.modelKind);
        ar.ioInt(kind);
        if (io.failed() || !io.check(kind <= 5, kCheckVariant))
            return false;
        d.modelKind = int32_t(kind);
    } else {
        d.modelKind = 0;
    }
    uint32_t switches = uint32_t(d.clavinetSwitchesPresent);
    io.setting(switches, 57, 1);
    d.clavinetSwitchesPresent = int32_t(switches);
    if (v >= 37)
        ioIndexList(ar, d.playableKeys);
    else
        d.playableKeys.clear();

    // Rates and the first scalars.
    ar.ioFloat(d.rate1);
    ar.ioFloat(d.rate2);
    // Below version 26 rate3 is stored here; from 26 on it follows list28 much further down. Only
    // one of the two places applies to a given record.
    if (v < 26)
        d.rate3 = io.readFloat();
    if (v >= 28)
        serialize(ar, d.curve1);
    else
        d.curve1 = constant(io.readFloat());
    ar.ioFloat(d.value1);
    if (io.failed())
        return false;
    // The fallback line runs from (0, 0) to (1, 1), so velocity passes unchanged; the sustain
    // response uses the same one.
    io.curve(d.velocityResponse, 19, line(0, 0, 1, 1));
    io.curve(d.sustainResponse, 50, line(0, 0, 1, 1));
    if (v >= 3) {
        ar.ioVector(d.keyRange);
        ar.ioVector(d.keyRangeValuesA);
        ar.ioVector(d.keyRangeValuesB);
    } else if (v == 2) {
        // Version 2 stores only the B values, and the A values are half of them: a stored {2, 4}
        // gives A {1, 2} and B {2, 4}.
        ar.readVector(d.keyRange);
        d.keyRangeValuesB = io.readList();
        d.keyRangeValuesA = d.keyRangeValuesB;
        for (float& x : d.keyRangeValuesA)
            x *= 0.5f;
    } else {
        // Versions 0 and 1 hold one number for the whole range. A stored 0.8 gives A {0.4, 0.4}
        // and B {0.8, 0.8} over the keys 21 to 108.
        const float t = io.readFloat();
        d.keyRangeValuesA = {t / 2, t / 2};
        d.keyRangeValuesB = {t, t};
        d.keyRange = {21, 108};
    }
    io.setting(d.setting2, 56, 1);
    if (io.failed())
        return false;
    ar.ioFloat(d.value2);
    ar.ioFloat(d.value3);
    ar.ioFloat(d.value4);
    if (v >= 33) {
        serialize(ar, d.curve4);
    } else {
        const float t = io.readFloat();
        // The older scalar is an offset within -1 to 1 around 13, so -0.5 becomes the constant
        // 12.5. A NaN fails the comparison as well.
        if (io.failed() || !io.check(t >= -1.0f && t <= 1.0f, kCheckCurve4))
            return false;
        d.curve4 = constant(t + 13.0f);
    }
    io.curve(d.strikePointCurve, 11, constant(0.125f));
    io.list(d.list3, 11, {0.4f, 2.0f, 1.0f});
    // Emptiness is tested before the first element is looked at, as a stored list may have no
    // elements. The fallback list passes with its leading 0.4.
    if (io.failed() || !io.check(!d.list3.empty() && d.list3[0] > 0.0f, kCheckList3))
        return false;

    // Per-note curves of the model.
    io.curve(d.curve6, 49, constant(1));
    io.curve(d.curve7, 38, points({24, 72, 84, 96, 108}, {0.02f, 0.03f, 0.05f, 0.08f, 0.1f}));
    io.curve(d.curve8, 38, points({24, 36, 48, 60, 72, 84, 96, 108}, {10, 15, 20, 25, 20, 15, 10, 5}));
    io.curve(d.curve9, 40, constant(1));
    io.curve(d.curve10, 39, constant(0.6f));
    io.curve(d.curve11, 41, constant(0.3f));
    io.curve(d.curve12, 41, constant(15));
    io.curve(d.curve13, 41, constant(0.6f));
    io.curve(d.hammerNoiseCurve, 8, constant(1));
    io.curve(d.curve15, 9, constant(0));
    io.curve(d.curve16, 21, constant(0.5f));
    io.value(d.value5, 10, 4500.0f);

    // Hammer hardness: two sets of five curves and their positions.
    for (InterpolatedData& c : d.hardnessCurvesA)
        io.curve(c, 8, constant(1));
    io.curve(d.hardnessLevels, 8, constantVector({-0.0078125f, 0.0f, 0.5f, 1.0f, 1.015625f}));
    // Five levels are needed to go with the five curves. Older records skip the check because the
    // fallback above has five values already.
    if (io.failed() || (v >= 8 && !io.check(dimOf(d.hardnessLevels) == 5, kCheckDimension5)))
        return false;
    // Records below version 46 have one set of curves, so the second set copies the first. That
    // works only because set A and hardnessLevels have been filled by now.
    for (size_t i = 0; i < d.hardnessCurvesB.size(); ++i)
        io.curve(d.hardnessCurvesB[i], 46, d.hardnessCurvesA[i]);
    io.curve(d.hardnessShape, 46, d.hardnessLevels);
    // Worked out from the record's version and kind instead of being stored, hence set on reading
    // only: 1 for kinds 4 and 5 below version 52, otherwise 0.
    if (reading)
        d.hardnessFixed = v < 52 && (d.modelKind == 4 || d.modelKind == 5) ? 1 : 0;

    if (v >= 8)
        serialize(ar, d.profile1);
    else
        d.profile1.clear();
    // Versions 8 to 13 hold one extra float at this point, which is read and dropped.
    if (v >= 8 && v <= 13)
        io.readFloat();
    if (v >= 8) {
        serialize(ar, d.curve29);
        serialize(ar, d.curve30);
        if (io.failed() || !io.check(dimOf(d.curve29) == 3 && dimOf(d.curve30) == 3, kCheckDimension3))
            return false;
    } else {
        std::vector<float> p = io.readList();
        std::vector<float> r = io.readList();
        if (io.failed())
            return false;
        // A list of two gets its first element again as the third: {1, 2} becomes {1, 2, 1}. Lists
        // of other lengths are left as they are.
        for (std::vector<float>* l : {&p, &r})
            if (l->size() == 2)
                l->push_back((*l)[0]);
        if (!io.check(r.size() == 3, kCheckOldDimension3))
            return false;
        d.curve29 = constantVector(p);
        d.curve30 = constantVector(r);
    }
    io.list(d.list4, 8, {1000.0f});
    io.curve(d.curve31, 8, constant(0));
    io.curve(d.curve32, 8, constant(0));
    if (v >= 14) {
        serialize(ar, d.curve33);
        // A stored constant of exactly 60 without positions is turned into a cleared curve.
        // Versions 8 to 13 keep a plain list here and older records nothing at all.
        if (!io.failed() && d.curve33.positions.empty() && d.curve33.values.size() == 1 &&
            d.curve33.values[0] == 60.0f)
            d.curve33 = emptied();
    } else if (v >= 8) {
        d.curve33 = constantVector(io.readList());
    } else {
        d.curve33 = constant(1);
    }
    io.curve(d.curve34, 8, constant(0));
    io.curve(d.curve35, 8, constant(0));
    // The fallback takes its width from curve35, read just before: three components there give {3,
    // 3, 3} here.
    io.curve(d.curve36, 13, constantVector(std::vector<float>(dimOf(d.curve35), 3.0f)));
    io.value(d.value6, 27, 1.8f);
    io.list(d.list5, 27, {0.0f, 0.2f, 0.5f});
    io.curve(d.curve37, 27, constant(1));
    for (InterpolatedData* c : {&d.curve38, &d.curve39, &d.curve40, &d.curve41})
        io.curve(*c, 48, emptied());
    io.list(d.list6, 48, {});
    io.curve(d.curve42, 48, constant(0));
    // A record may store this curve empty; it then gets the same constant 0 as a record that lacks
    // it.
    if (reading && !io.failed() && d.curve42.values.empty())
        d.curve42 = constant(0);
    io.value(d.value7, 20, 0.0f);
    io.curve(d.curve43, 20, constant(100));
    // Versions 20 and 21 do store this curve, so the call above has to consume it, but its content
    // is replaced by the constant 100.
    if (v == 20 || v == 21)
        d.curve43 = constant(100);
    // Below version 47 the timbre curve sits in this record, yet older string sets are what use
    // it. The archive entry passes it on, so it must be set before stringSet is serialized.
    // Records below version 8 store no such curve and pass on a constant 1.
    if (v < 47) {
        timbre = v >= 8 ? io.readCurve() : constant(1);
        ar.setEntry(kTimbreEntry, &timbre);
        timbreScope.set = true;
    }
    io.value(d.value8, 8, 120.0f);
    io.curve(d.curve44, 11, constant(1));
    io.value(d.value9, 5, 5000.0f);
    ar.ioFloat(d.value10);
    ar.ioFloat(d.value11);
    if (v >= 8) {
        serialize(ar, d.curve45);
        // Versions 8 to 10 store a second curve here that is read and dropped.
        if (v <= 10)
            io.readCurve();
    } else {
        // The oldest layout keeps integer keys beside float values, so the keys are converted
        // before the two lists are joined into a curve.
        std::vector<int32_t> keys;
        ar.readVector(keys);
        const std::vector<float> values = io.readList();
        d.curve45 = io.readPoints(std::vector<float>(keys.begin(), keys.end()), values);
    }
    io.value(d.value12, 8, 1.0f);
    io.value(d.value13, 8, 1.0f);
    io.curve(d.curve46, 8, constant(0));
    if (v >= 11 && v <= 50)
        io.readFloat();
    io.curve(d.curve47, 24, line(0, 0.01f, 1000, 1000));
    if (v < 15)
        for (int i = 0; i < 3; ++i)
            io.readList();
    for (InterpolatedData* c : {&d.curve48, &d.curve49, &d.curve50})
        if (v >= 8)
            serialize(ar, *c);
        else
            *c = constant(io.readFloat());
    io.setting(d.setting3, 35, 0);
    if (v >= 8) {
        serialize(ar, d.curve51);
    } else if (v >= 3) {
        const std::vector<float> x = io.readList();
        const std::vector<float> y = io.readList();
        d.curve51 = io.readPoints(x, y);
    } else {
        // The three values are natural logarithms, so the point at 0 holds log(500), about 6.21.
        d.curve51 = points({-6, 0, 4}, {std::log(20000.0f), std::log(500.0f), std::log(32.0f)});
    }
    // The fallback depends on the model kind: half of pi for kind 1 and 0 for the others.
    io.value(d.value14, 45, d.modelKind == 1 ? std::numbers::pi_v<float> / 2 : 0.0f);
    if (v >= 25) {
        serialize(ar, d.curve52);
        if (io.failed() || !io.check(dimOf(d.curve52) == 2, kCheckCurve52))
            return false;
        serialize(ar, d.curve53);
        if (io.failed() || !io.check(dimOf(d.curve53) == 2, kCheckCurve53))
            return false;
    } else {
        // Older records hold the two components as separate floats. They become one constant
        // vector, which has the two components the newer branch insists on.
        const float a = io.readFloat();
        const float b = io.readFloat();
        d.curve52 = constantVector({a, b});
        d.curve53 = constantVector({1, 0});
    }
    io.curve(d.curve54, 25, constant(0));
    io.value(d.value15, 25, 1.0f);

    // Partial surfaces and the scalars of the string model.
    if (v >= 44)
        io.surface(d.partialSurfaceA);
    else if (v >= 25)
        d.partialSurfaceA = layerOfList(io.readList());
    else
        d.partialSurfaceA.setConstant(0);
    ar.ioFloat(d.value16);
    // Records below version 44 store a list for this surface whatever their version, whereas the
    // list for partialSurfaceA exists only from version 25.
    if (v >= 44)
        io.surface(d.partialSurfaceB);
    else
        d.partialSurfaceB = layerOfList(io.readList());
    ioIndexList(ar, d.indexList3);
    ar.ioVector(d.list7);
    for (float* x : {&d.value17, &d.value18, &d.value19, &d.value20})
        ar.ioFloat(*x);
    io.list(d.list8, 4, {});
    io.list(d.list9, 4, {});
    ar.ioFloat(d.value21);
    // The check is not tied to reading, so a value that a reader would refuse is caught on writing
    // as well.
    if (io.failed() || !io.check(d.value21 > 0.0f, kCheckValue21))
        return false;
    ar.ioFloat(d.value22);
    ar.ioFloat(d.value23);
    if (v < 8)
        io.readFloat();
    io.value(d.value24, 7, 6.0f);
    io.curve(d.curve55, 7, constant(0));
    if (v < 8)
        io.readList();
    ar.ioFloat(d.value25);
    ar.ioFloat(d.value26);
    if (io.failed() || !io.check(d.value26 > 0.0f, kCheckValue26))
        return false;
    ar.ioFloat(d.value27);
    if (io.failed() || !io.check(d.value27 > 0.0f, kCheckValue27))
        return false;

    // Nested model records.
    d.sevenValues.serialize(ar);
    StringSetRecord& strings = d.stringSet;
    // The string counts live in two places with the nested record holding the stored copy. Writing
    // fills that copy first; reading copies it back below, and only if the nested record came
    // through.
    if (!reading)
        strings.stringsPerKey.assign(d.stringsPerKey.begin(), d.stringsPerKey.end());
    strings.serialize(ar);
    if (reading && !io.failed())
        d.stringsPerKey.assign(strings.stringsPerKey.begin(), strings.stringsPerKey.end());
    d.curveSurfaceSet.serialize(ar);
    d.modelCurves.serialize(ar);
    // Records below version 17 have one more nested record here, which must be consumed before the
    // model entries.
    if (v < 17)
        skipObsoleteModelRecord(ar);
    if (io.failed())
        return false;
    if (v >= 8) {
        // The list of entries has a version word of its own, separate from the instrument's and
        // from the one inside each entry.
        uint32_t listVersion = 0;
        if (!ioVersion(ar, listVersion, kModelEntryListVersion))
            return false;
        ar.ioRecords(
            d.modelEntries, [](Archive& a, ModelEntryRecord& e) { e.serialize(a); },
            ModelEntryRecord::kMinStoredBytes, ModelEntryRecord::kMaxPerInstrument);
    } else {
        // Older instruments have exactly one entry. Versions 2 to 7 store it, while below version
        // 2 it stays as constructed.
        d.modelEntries.assign(1, ModelEntryRecord());
        if (v >= 2)
            d.modelEntries[0].serialize(ar);
    }
    io.record(d.sixValueSet, 8);
    io.list(d.list10, 8, {});
    io.list(d.list11, 8, {});
    io.list(d.list12, 8, {});
    io.list(d.list13, 32, {0, 0, 0, 0});
    io.list(d.list14, 32, {0, 0});
    io.setting(d.setting4, 32, 0);
    io.setting(d.setting5, 32, 0);
    io.setting(d.setting6, 55, 1);
    io.record(d.eightValues, 12);
    io.record(d.fiveCurves, 42);
    io.record(d.fourCurves, 54);
    if (io.failed())
        return false;

    // Per-key tables.
    ioIndexList(ar, d.keyPositions);
    if (io.failed() || !io.check(!d.keyPositions.empty(), kCheckKeysEmpty))
        return false;
    // Comparing each position with the one before it enforces strictly ascending keys, so
    // duplicates such as 60, 60 fail too.
    for (size_t i = 1; i < d.keyPositions.size(); ++i)
        if (!io.check(d.keyPositions[i - 1] < d.keyPositions[i], kCheckKeysOrder))
            return false;
    // cutoffPerKey, list23, impedancePerKey and qPerKey must each have one value for every key
    // position.
    const size_t keyCount = d.keyPositions.size();
    ar.ioVector(d.dampingPerKey);
    ioListSet(ar, d.sampleLists);
    if (v >= 8)
        ioListSet(ar, d.listSet2);
    else
        d.listSet2.clear();
    if (io.failed())
        return false;
    // Rebuilt on reading only, at a point where the key positions have passed their checks.
    if (reading)
        d.buildKeyList();
    ar.ioVector(d.hammerNoisePerKey);
    ar.ioVector(d.list17);
    ar.ioVector(d.list18);
    ar.ioVector(d.list19);
    ar.ioVector(d.cutoffPerKey);
    if (io.failed() || !io.check(d.cutoffPerKey.size() == keyCount, kCheckList20))
        return false;
    // The cutoffs were checked just above, so the fallback copies already have one value per key.
    io.list(d.list21, 43, d.cutoffPerKey);
    io.list(d.list22, 53, d.cutoffPerKey);
    ar.ioVector(d.list23);
    if (io.failed() || !io.check(d.list23.size() == keyCount, kCheckList23))
        return false;
    ar.ioVector(d.unisonTable);
    ar.ioVector(d.impedancePerKey);
    if (io.failed() || !io.check(d.impedancePerKey.size() == keyCount, kCheckList25))
        return false;
    ar.ioVector(d.qPerKey);
    if (io.failed() || !io.check(d.qPerKey.size() == keyCount, kCheckList26))
        return false;
    ioIndexList(ar, d.indexList5);
    ar.ioInt(d.setting7);
    ar.ioVector(d.list27);
    if (io.failed() || !io.check(d.list27.size() == 2, kCheckList27))
        return false;
    ar.ioFloat(d.value28);
    ar.ioFloat(d.value29);
    if (v >= 34) {
        ar.ioRecords(
            d.rangeCurves, [](Archive& a, RangeCurveRecord& r) { r.serialize(a); }, RangeCurveRecord::kMinStoredBytes,
            RangeCurveRecord::kMaxPerInstrument);
    } else {
        // Older records get one entry with a two-element range and a three-component curve, the
        // same shape that RangeCurveRecord demands of stored entries.
        RangeCurveRecord r;
        r.range = {0, 100};
        r.curve = constantVector({0, 0, 0});
        d.rangeCurves.assign(1, r);
    }
    io.value(d.value30, 36, 0.0f);
    io.value(d.value31, 18, 0.0f);
    if (v >= 16) {
        d.eightCurves.serialize(ar);
    } else {
        const float a = io.readFloat();
        const float b = io.readFloat();
        const float c = io.readFloat();
        // Records below version 16 store only the first three numbers; the other five are fixed,
        // so that each of the eight curves still gets a constant.
        const float values[8] = {a, b, c, 0.1f, 0.0f, 3.0f, 0.8f, 0.5f};
        for (size_t i = 0; i < 8; ++i)
            d.eightCurves.curves[i] = constant(values[i]);
    }
    if (io.failed())
        return false;

    // The third surface, built from one curve in older records.
    if (v >= 26) {
        io.surface(d.thirdSurface);
    } else {
        // Below version 26 the surface is rebuilt from one curve: stored whole from version 8, as
        // two lists from version 3, and fixed before that.
        InterpolatedData c;
        if (v >= 8) {
            c = io.readCurve();
        } else if (v >= 3) {
            const std::vector<float> x = io.readList();
            const std::vector<float> y = io.readList();
            c = io.readPoints(x, y);
        } else {
            c = line(21, 2, 108, 1);
        }
        if (io.failed())
            return false;
        // An empty curve would make the component count below zero and leave no value to copy.
        if (c.values.empty()) {
            ar.fail("Corrupt Archive: stored values that form no curve");
            return false;
        }
        if (c.positions.empty()) {
            d.thirdSurface.assignSingle(c);
        } else {
            // Each position becomes a layer holding a constant, the first component at that
            // position. Positions {21, 108} with values {2, 1} give a layer of 2 at 21 and one of
            // 1 at 108; with three components per position, values 0 and 3 are the ones used.
            const uint32_t dim = dimOf(c);
            d.thirdSurface.layerPositions = c.positions;
            d.thirdSurface.layers.assign(c.positions.size(), InterpolatedData());
            for (size_t i = 0; i < c.positions.size(); ++i)
                d.thirdSurface.layers[i] = constant(c.values[i * dim]);
        }
    }
    io.list(d.list28, 11, {1, 1});
    if (v >= 26) {
        ar.ioFloat(d.rate3);
        ar.ioInt(d.setting8);
    } else {
        d.setting8 = 0;
    }
    io.curve(d.curve56, 31, constant(1));
    io.curve(d.curve57, 31, constant(1));
    io.setting(d.setting9, 23, 1);
    io.setting(d.setting10, 23, 1);
    // Versions 30 to 36 store a single curve, which becomes the only layer.
    if (v >= 37)
        io.surface(d.surface4);
    else if (v >= 30)
        d.surface4.assignSingle(io.readCurve());
    else
        d.surface4.assignSingle(points({0.2f, 0.7f, 1.0f, 1.5f, 5.0f}, {0.1f, 0.2f, 1.0f, 0.2f, 0.1f}));
    io.value(d.value32, 8, -90.0f);
    io.setting(d.setting11, 8, 2);
    if (v >= 8 && v <= 12)
        io.readList();
    io.list(d.list29, 8, {});
    io.value(d.value33, 8, 0.0f);
    ar.ioVector(d.list30);
    ar.ioVector(d.list31);
    io.list(d.frequencies, 9, defaultFrequencies());
    io.curve(d.curve58, 22, constant(0));
    io.record(d.voiceValues, 58);
    if (v >= 59)
        ioStringScale(io, d);
    // The rows at the end are read only while the archive is in order, so that a failure in one
    // row does not lead to checks on the next.
    if (v >= 60 && !io.failed())
        ioNoisesAndHead(io, d);
    if (v >= 61 && !io.failed())
        ioInstrumentMics(io, d);
    return !io.failed();
}

} // namespace

void serialize(Archive& ar, InstrumentInfo& info)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kInfoVersion))
        return;
    // The signed class number travels as an unsigned word. Its range is not tested here but by the
    // instrument record that contains this block.
    uint32_t type = uint32_t(info.classId);
    ar.ioInt(type);
    info.classId = int32_t(type);
    for (std::string* s : {&info.familyKey, &info.name, &info.text1, &info.text2, &info.displayName,
             &info.displayVariant, &info.version, &info.text5, &info.description})
        ar.ioString(*s);
    // Fields missing from older blocks are cleared, so that reading into a used object leaves
    // nothing of the former instrument behind.
    if (version >= 2)
        ar.ioString(info.picturePath);
    else
        info.picturePath.clear();
    if (version >= 4)
        ar.ioString(info.text6);
    else
        info.text6.clear();
    if (version >= 5) {
        uint32_t number = uint32_t(info.registerCounter);
        ar.ioInt(number);
        info.registerCounter = int32_t(number);
    } else {
        info.registerCounter = 0;
    }
    // The blocks follow the stored layout and not the order in which versions added them: this
    // version 3 list comes after fields of versions 4 and 5.
    if (version >= 3)
        ioIndexList(ar, info.indexList);
    else
        info.indexList.clear();
    if (version >= 6) {
        // Each key is three strings, and 12 is the least size of one entry, 4 bytes for each
        // string.
        ar.ioRecords(
            info.registerKeys,
            [](Archive& a, InstrumentKey& k) {
                a.ioString(k.familyKey);
                a.ioString(k.name);
                a.ioString(k.displayName);
            },
            12);
    } else {
        info.registerKeys.clear();
    }
}

void serialize(Archive& ar, InstrumentData& data)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kInstrumentVersion))
        return;
    // Version 6 is refused right after the version word, before the instrument is changed.
    if (version == 6) {
        corrupt(ar, kCheckVersion6);
        return;
    }
    // The curve is declared before the scope object so that it is destroyed after it. The entry
    // pointing at the curve is therefore removed while the curve still exists.
    InterpolatedData timbre;
    TimbreEntryScope timbreScope{ar};
    RecordIo io(ar, version);
    // The result can be ignored because a failure is also kept in the archive, where the caller
    // looks for it.
    ioBody(io, data, timbre, timbreScope);
}

} // namespace kelm
