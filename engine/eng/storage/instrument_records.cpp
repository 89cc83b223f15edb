/*
 * Reads and writes the nested records that make up an instrument and supplies the curve builder
 * and key lookup they share. The records start with a version word of their own, independent of
 * the instrument's, then move their fields in stored order and fill in what an older layout lacks.
 * Older string sets and model curves also exchange data through archive entries: the string set
 * takes the timbre curve left by the instrument record and leaves a key number for the model
 * curves, so it has to be read before them. The serialize methods return nothing, and failures
 * show only in the archive.
 */
#include "eng/storage/instrument_records.h"

#include <cmath>
#include <cstdint>

#include "eng/storage/param_io.h"

namespace kelm {

using paramio::corrupt;
using paramio::ioVersion;

namespace instrumentio {
// The entry's value is a number carried in a pointer and is never dereferenced. A false result
// means no entry was set, and key is then left untouched.
bool triKey(const Archive& ar, uint32_t& key)
{
    if (!ar.hasEntry(kTriEntry))
        return false;
    key = uint32_t(reinterpret_cast<uintptr_t>(ar.entryValue(kTriEntry)));
    return true;
}

// The curve is built in a local and moved over only once it has passed, so refused lists leave the
// target as it was.
bool assignPoints(Archive& ar, InterpolatedData& curve, const std::vector<float>& positions,
    const std::vector<float>& values)
{
    if (ar.failed())
        return false;
    InterpolatedData c;
    c.positions = positions;
    c.values = values;
    c.renumberIds();
    // The values must divide evenly among the positions: 6 values at 3 positions fit, 7 do not,
    // and an empty value list is refused. Testing for empty positions first avoids a remainder by
    // zero.
    const bool shaped = !values.empty() && (positions.empty() || values.size() % positions.size() == 0);
    if (!shaped || !paramio::curveKeepsRules(c)) {
        ar.fail("Corrupt Archive: stored values that form no curve");
        return false;
    }
    c.dim = uint32_t(positions.empty() ? values.size() : values.size() / positions.size());
    curve = std::move(c);
    return true;
}
} // namespace instrumentio

namespace {

// Moves n neighbouring elements of a record's array starting at first, so &curves[2] with 2 covers
// curves[2] and curves[3]. It stops at the first failure, leaving the remaining curves alone.
void ioCurves(Archive& ar, InterpolatedData* first, size_t n)
{
    for (size_t i = 0; i < n && !ar.failed(); ++i)
        serialize(ar, first[i]);
}

void ioFloats(Archive& ar, float* first, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        ar.ioFloat(first[i]);
}

// A version word as the current version; a check that fails the reading.
bool check(Archive& ar, bool ok, int number) { return ok || corrupt(ar, number); }

// The test for empty positions keeps the division from a zero divisor; in that case the whole
// value list is one vector.
uint32_t curveDim(const InterpolatedData& c)
{
    return uint32_t(c.positions.empty() ? c.values.size() : c.values.size() / c.positions.size());
}

} // namespace

void serialize(Archive& ar, InterpolatedSurfaceData& s)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, 1))
        return;
    // The version word may say 0, but that layout is refused here, so what follows deals with a
    // single layout.
    if (version == 0) {
        corrupt(ar, 39, paramio::kCurveSource);
        return;
    }
    ar.ioVector(s.layerPositions);
    ar.ioRecords(
        s.layers, [](Archive& a, InterpolatedData& c) { serialize(a, c); }, 12);
}

void SevenValueRecord::serialize(Archive& ar)
{
    uint32_t version = 0;
    if (ioVersion(ar, version, 1))
        ioFloats(ar, values.data(), values.size());
}

void StringSetRecord::serialize(Archive& ar)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kVersion))
        return;
    uint32_t k2 = 0, k3 = 0;
    // Up to version 3 the string counts are described by two key numbers: k2 is the first key with
    // two strings and k3 the first with three. k3 is also published as an archive entry because
    // older model curves look it up through triKey. The failure test comes first so that an unread
    // number is not published.
    if (version <= 3) {
        k2 = ar.readU32();
        k3 = ar.readU32();
        if (ar.failed())
            return;
        ar.setEntry(instrumentio::kTriEntry, reinterpret_cast<void*>(uintptr_t(k3)));
    }
    if (version >= 3) {
        ar.ioVector(stringsPerKey);
        // The table must hold one count for each of the 128 key numbers.
        if (ar.failed() || !check(ar, stringsPerKey.size() == 128, 155))
            return;
        kelm::serialize(ar, curves[0]);
    } else {
        stringsPerKey.resize(128);
        // With k2 = 30 and k3 = 50, keys 0 to 29 get one string, 30 to 49 get two and 50 to 127
        // get three.
        for (uint32_t k = 0; k < 128; ++k)
            stringsPerKey[k] = k < k2 ? 1 : k < k3 ? 2
                                                   : 3;
        curves[0].setConstant(1.0f);
    }
    if (version >= 4) {
        kelm::serialize(ar, curves[1]);
    } else {
        // Version 3 stores a curve here and older ones a pair of lists. Both are read only to get
        // past them, and curves[1] then gets a fixed shape.
        if (version == 3) {
            InterpolatedData dropped;
            kelm::serialize(ar, dropped);
        } else {
            std::vector<int32_t> keys;
            std::vector<float> values;
            ar.readVector(keys);
            ar.readVector(values);
        }
        curves[1].setPoints({21, 48, 60, 72, 84, 96, 108}, {5, 7, 9, 11, 9, 6, 1}, false);
    }
    if (version >= 6) {
        ioCurves(ar, &curves[2], 2);
    } else {
        curves[2].setConstant3(0, 0, 0);
        curves[3].setConstant3(0, 0, 0);
    }
    ar.ioFloat(values[0]);
    if (version >= 5) {
        ioCurves(ar, &curves[4], 2);
    } else {
        // The older single number becomes curves[5], while curves[4] gets the constant 0.
        const float d = ar.readFloat();
        curves[4].setConstant(0.0f);
        curves[5].setConstant(d);
    }
    if (version >= 3) {
        kelm::serialize(ar, curves[6]);
    } else {
        // Two floats give the ends of a line: the first belongs to key 21 and the second to key
        // 108.
        const float a = ar.readFloat();
        const float b = ar.readFloat();
        curves[6].setLine(21, a, 108, b);
    }
    ar.ioInt(setting1);
    if (version >= 2)
        ar.ioFloat(values[1]);
    else
        values[1] = 1.0f;
    if (version >= 7)
        ar.ioFloat(values[2]);
    else
        values[2] = 0.0f;
    if (version >= 8)
        ar.ioFloat(values[3]);
    else
        values[3] = 0.0f;
    // Tested before the timbre lookup, so that a record which has already failed is not also
    // reported for a missing entry.
    if (ar.failed())
        return;
    if (version >= 10) {
        ioCurves(ar, &curves[7], 4);
    } else {
        // Below version 10 the curve comes from the instrument record by way of the archive entry,
        // so reading such a string set without that entry fails. It is copied before being scaled,
        // which leaves the instrument record's own curve unscaled.
        const auto* timbre = static_cast<const InterpolatedData*>(ar.entryValue(instrumentio::kTimbreEntry));
        if (!check(ar, timbre != nullptr, 217))
            return;
        curves[7] = *timbre;
        curves[7].scale(180.0f);
        for (size_t i = 8; i < 11; ++i)
            curves[i].setConstant(0.0f);
    }
    if (version >= 9) {
        ar.ioVector(list1);
        ar.ioVector(list2);
    } else {
        list1 = {1.0f};
        list2 = {1.0f};
    }
    if (version >= 11)
        ar.ioVector(list3);
    else
        list3.clear();
}

void CurveSurfaceRecord::serialize(Archive& ar)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kVersion))
        return;
    ar.ioFloat(value1);
    ar.ioFloat(value2);
    // Version 1 stores just one float for this group. It goes to the fourth curve, and the first
    // three become the constant 1.
    if (version >= 2) {
        ioCurves(ar, &curves[0], 4);
    } else {
        for (size_t i = 0; i < 3; ++i)
            curves[i].setConstant(1.0f);
        curves[3].setConstant(ar.readFloat());
    }
    if (version >= 5) {
        ar.ioInt(mode);
        // Only modes 0 and 1 are accepted, and the surface is not read when the check fails.
        if (ar.failed() || !check(ar, mode < 2, 277))
            return;
    } else {
        mode = 0;
    }
    if (version >= 3)
        kelm::serialize(ar, surface);
    else
        surface.setConstant(0.0f);
    if (version >= 4) {
        ioCurves(ar, &curves[4], 4);
    } else {
        const float defaults[4] = {0.31f, 0.11f, 0.4f, -3.0f};
        for (size_t i = 0; i < 4; ++i)
            curves[4 + i].setConstant(defaults[i]);
    }
    ar.ioVector(list1);
    ar.ioVector(list2);
}

// Steps over a record whose content is no longer kept. The calls must match its stored layout
// exactly, as the next record starts right behind it. It uses read calls only, so it must not run
// on a writing archive.
void skipObsoleteModelRecord(Archive& ar)
{
    uint32_t version = 0;
    if (!paramio::readVersion(ar, version, 1))
        return;
    // One scratch list serves for all the skipped lists.
    std::vector<float> list;
    for (int i = 0; i < 4; ++i)
        ar.readFloat();
    for (int i = 0; i < 4; ++i)
        ar.readVector(list);
    ar.readU32();
    ar.readFloat();
    ar.readVector(list);
    ar.readVector(list);
}

void ModelEntryDetail::serialize(Archive& ar)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kVersion))
        return;
    // Reads values[i] if the record is at least version from and otherwise sets the given
    // fallback. The calls are mixed with plain reads below because the newer values sit between
    // older ones in the stored layout.
    auto older = [&](uint32_t from, size_t i, float otherwise) {
        if (version >= from)
            ar.ioFloat(values[i]);
        else
            values[i] = otherwise;
    };
    ar.ioFloat(values[0]);
    ar.ioVector(list1);
    ioFloats(ar, &values[1], 9);
    older(4, 10, 0.0f);
    older(5, 11, 100.0f);
    ar.ioFloat(values[12]);
    older(3, 13, 1.0f);
    ar.ioVector(list2);
    // The list must have three elements; the remaining values and the curve are not read
    // otherwise.
    if (ar.failed() || !check(ar, list2.size() == 3, 803))
        return;
    ar.ioFloat(values[14]);
    ar.ioFloat(values[15]);
    older(2, 16, 0.3f);
    ar.ioFloat(values[17]);
    kelm::serialize(ar, curve);
    ar.ioFloat(values[18]);
    // Below version 5 this value repeats values[18], which therefore has to be read first.
    older(5, 19, values[18]);
    ar.ioFloat(values[20]);
    // Derived from the version word and not stored: it marks a detail that came from a layout
    // below version 5.
    legacy = version < 5 ? 1 : 0;
}

void ModelEntryRecord::setDefaults()
{
    for (InterpolatedData& c : curves)
        c.setConstant(0.0f);
    curves[1].setConstant(1.0f);
    // curve5: three components at the positions 0, 0.5 and 1.
    curves[4].positions = {0.0f, 0.5f, 1.0f};
    // Nine values over three positions make three components each, which is the shape the last two
    // checks in serialize ask for. Records below version 3 do not store this curve, so they depend
    // on such a curve being in place.
    curves[4].values.assign(9, 0.0f);
    curves[4].renumberIds();
    curves[4].dim = 3;
    // The last three numbers, the list {-5, 5} and the settings below equal what serialize gives
    // to records below version 3, so the two places have to be kept in step.
    values = {0, 0, 0, 0, 0, 0, 1000, 200, 2000};
    for (auto& l : lists)
        l.clear();
    lists[7] = {-5.0f, 5.0f};
    settings = {0, 1, 0, 1};
    indexList.clear();
    hasDetail = 0;
    detail = ModelEntryDetail();
}

void ModelEntryRecord::serialize(Archive& ar)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kVersion))
        return;
    if (version >= 3) {
        kelm::serialize(ar, curves[0]);
        ar.ioVector(lists[0]);
        ioFloats(ar, values.data(), 6);
        // Versions 3 to 5 store this value with the opposite sign, so a stored 2 becomes -2. The
        // reading test keeps a write from changing the object.
        if (ar.isReading() && version < 6)
            values[0] = -values[0];
        ar.ioVector(lists[1]);
        ar.ioInt(settings[0]);
        if (ar.failed() || !check(ar, settings[0] <= 1, 872))
            return;
    } else {
        std::vector<int32_t> keys;
        std::vector<std::vector<float>> set;
        ar.readVector(keys);
        ar.readRecords(set, [](Archive& a, std::vector<float>& v) { a.readVector(v); });
        if (ar.failed())
            return;
        // Only the second list of the set is used, as the values that go with the keys, so a set
        // with fewer than two lists cannot supply the curve.
        if (set.size() < 2) {
            ar.fail("Corrupt Archive: stored values that form no curve");
            return;
        }
        if (!instrumentio::assignPoints(ar, curves[0], std::vector<float>(keys.begin(), keys.end()), set[1]))
            return;
        settings[0] = 0;
    }
    if (version >= 7)
        ar.ioInt(settings[1]);
    else
        settings[1] = 1;
    if (version >= 3) {
        kelm::serialize(ar, curves[1]);
        if (ar.failed() || !check(ar, curveDim(curves[1]) == 1, 913))
            return;
        for (size_t i = 2; i < 6; ++i)
            ar.ioVector(lists[i]);
        ioCurves(ar, &curves[2], 5);
        ar.ioInt(settings[2]);
        ar.ioVector(lists[6]);
        ioFloats(ar, &values[6], 3);
        ar.ioVector(lists[7]);
        ar.ioInt(settings[3]);
    } else {
        // Version 2 stores three values; before that these fixed ones apply.
        std::vector<float> s{1.5f, 1.0f, 0.8f};
        if (version == 2)
            ar.readVector(s);
        // One component per position is required: three values over the three positions pass,
        // while six would build a curve with two components and fail the second test.
        if (!instrumentio::assignPoints(ar, curves[1], {0.0f, 0.5f, 1.0f}, s) || !check(ar, curveDim(curves[1]) == 1, 889))
            return;
        for (size_t i = 2; i < 6; ++i)
            ar.readVector(lists[i]);
        std::vector<float> q, p;
        ar.readVector(q);
        ar.readVector(p);
        // With no positions the whole stored list becomes one constant vector, however many
        // elements it has. An empty list is refused.
        if (!instrumentio::assignPoints(ar, curves[2], {}, q))
            return;
        // Version 2 spreads the list over the positions 0, 0.5 and 1, so its length must be a
        // multiple of three. Earlier versions take it as a single vector.
        if (!instrumentio::assignPoints(ar, curves[3], version == 2 ? std::vector<float>{0.0f, 0.5f, 1.0f} : std::vector<float>{}, p))
            return;
        values[6] = 1000.0f;
        values[7] = 200.0f;
        values[8] = 2000.0f;
        lists[7] = {-5.0f, 5.0f};
        settings[3] = 1;
    }
    if (version >= 4)
        ar.ioVector(indexList);
    else
        indexList.clear();
    if (version >= 5) {
        // The detail follows in the archive only if this word is not zero, so the word must be
        // read before deciding whether to go on.
        ar.ioInt(hasDetail);
        if (hasDetail != 0)
            detail.serialize(ar);
    } else {
        hasDetail = 0;
    }
    // These closing checks apply to every version, including those that never read the curve and
    // rely on the one already in the record.
    if (ar.failed() || !check(ar, curveDim(curves[4]) == 3, 945))
        return;
    check(ar, curves[4].positions.size() == 3, 946);
}

void SixValueListRecord::serialize(Archive& ar)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, 2))
        return;
    // Resetting first gives version 1 records, which lack the list, an empty default instead of
    // leftovers. On writing it would wipe the data about to be stored.
    if (ar.isReading())
        *this = SixValueListRecord();
    if (version >= 2)
        ar.ioVector(list);
    ioFloats(ar, values.data(), values.size());
}

void EightValueRecord::serialize(Archive& ar)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, 1))
        return;
    ioFloats(ar, values.data(), 5);
    // values[7] is stored ahead of values[5] and values[6], so these three reads cannot be folded
    // into the loop above.
    ar.ioFloat(values[7]);
    ar.ioFloat(values[5]);
    ar.ioFloat(values[6]);
}

FiveCurveRecord::FiveCurveRecord()
{
    // The last two defaults, 0 and 6000, match what serialize gives to version 1 records, which
    // store only the first three curves.
    const float defaults[5] = {0, 0, 0.0001f, 0, 6000};
    for (size_t i = 0; i < 5; ++i)
        curves[i].setConstant(defaults[i]);
}

void FiveCurveRecord::serialize(Archive& ar)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, 2))
        return;
    ioCurves(ar, &curves[0], 3);
    if (version >= 2) {
        ioCurves(ar, &curves[3], 2);
    } else {
        curves[3].setConstant(0.0f);
        curves[4].setConstant(6000.0f);
    }
}

FourCurveRecord::FourCurveRecord()
{
    curves[0].setConstant(0.01f);
    curves[1].setConstant(0.1f);
    // This curve has two components, while the other three have one.
    curves[2].setConstant2(2.0f, 2.0f);
    curves[3].setConstant(100.0f);
}

void FourCurveRecord::serialize(Archive& ar)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, 1))
        return;
    ar.ioInt(setting);
    ioCurves(ar, &curves[0], 4);
}

void RangeCurveRecord::serialize(Archive& ar)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, 1))
        return;
    ar.ioVector(range);
    // The range must be a pair before the curve behind it is read.
    if (ar.failed() || !check(ar, range.size() == 2, 992))
        return;
    kelm::serialize(ar, curve);
    // The component count is judged only after a successful read, since a curve left over from a
    // failed one says nothing about the record.
    if (!ar.failed())
        check(ar, curveDim(curve) == 3, 993);
}

void EightCurveRecord::serialize(Archive& ar)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, 2))
        return;
    ioCurves(ar, &curves[0], 6);
    // curves[6] exists only from version 2, but curves[7] follows it in both layouts. The fallback
    // 0.8 is the same number the instrument record uses at this index when it builds the eight
    // curves itself.
    if (version >= 2)
        kelm::serialize(ar, curves[6]);
    else
        curves[6].setConstant(0.8f);
    kelm::serialize(ar, curves[7]);
}

// Instruments below version 58 hold no record of this kind and receive a newly constructed one, so
// these values decide how they are treated. Scales and factors start at 1, which leaves what they
// multiply unchanged.
VoiceValuesRecord::VoiceValuesRecord()
{
    for (InterpolatedData* c : {&strikePositionScale, &extraListAScale, &extraListBScale})
        c->setConstant(1.0f);
    directLevel.setConstant(0.5f);
    bloomCurveValue.setConstant(0.05f);
    // Tilt scale, contact damping and lift, glide time and damped pitch are factors.
    for (size_t i : {1u, 5u, 6u, 10u, 11u})
        governorCurves[i].setConstant(1.0f);
    tailSettings[0].setConstant(0.01f);
    tailSettings[1].setConstant(0.1f);
    tailSettings[2].setConstant(440.0f);
    tailPair.setConstant2(0.0f, 0.0f);
    attackFilterTriple.setConstant3(0.0f, 0.0f, 0.0f);
    // Each of the three components starts at 20000, one vector with no positions to interpolate
    // between.
    cutoffTriple.setConstant3(20000.0f, 20000.0f, 20000.0f);
    bloomVelocityCurve.setConstant3(1.0f, 1.0f, 1.0f);
    pairValues.setConstant2(0.0f, 0.0f);
}

void VoiceValuesRecord::serialize(Archive& ar)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kVersion))
        return;
    // The fields are grouped by type: curves, fixed arrays of curves, lists, surfaces, floats,
    // then integers. No branch here looks at the version, so a field put into one of these lists
    // shifts everything stored after it.
    for (InterpolatedData* c : {&strikePositionScale, &attackGainExponent, &directLevel, &blendBalance,
             &unisonSpread, &releaseCurveValue, &extraListAScale, &extraListBScale, &bloomCurveValue, &bankLevel,
             &bankValue, &levelA, &levelB, &mode1Level, &tailPair, &attackFilterTriple, &cutoffTriple,
             &bloomVelocityCurve, &pairValues, &modeRatiosA, &modeLevels1A, &modeLevels2A, &modeExtraA,
             &modeRatiosB, &modeLevels1B, &modeLevels2B, &modeExtraB, &modeCurveValues1, &modeCurveValues2,
             &hammerShiftCurve, &phantomCurveB, &spectralTiltCurve})
        kelm::serialize(ar, *c);
    ioCurves(ar, tailSettings.data(), tailSettings.size());
    ioCurves(ar, governorCurves.data(), governorCurves.size());
    for (std::vector<float>* l : {&modeCurvePositions, &velocityTablePositions, &velocityTableValues,
             &velocityBoundPositions, &velocityTableLow, &velocityTableHigh, &resonanceTablePositions,
             &resonanceTableValues, &sympatheticSendA, &sympatheticSendB, &duplexSend, &hammerWidthProfile,
             &extraListScales, &extraListBases})
        ar.ioVector(*l);
    for (InterpolatedSurfaceData* s : {&phantomCurveA, &bloomShape, &harmonicTiltCurve, &extraSurface})
        kelm::serialize(ar, *s);
    for (float* f : {&maxDurationLow, &maxDurationHigh, &duplexGainTotal, &bassStretch, &decayScaleFactor, &maxModeFrequency, &partialGainNorm, &shiftLevelFactor, &attackFilterSlope,
             &attackFilterRatio, &attackShelfFrequency, &attackGainFactor, &attackLowPassFrequency,
             &damperRingFrequencyScale, &damperRingTimeFactor, &phantomFrequencyLimit, &extraListReferenceLength,
             &pickupNonlinearityScale, &randomDetuneAmount})
        ar.ioFloat(*f);
    ar.ioInt(extraFlag);
    ar.ioInt(squaredFadeSwitch);
    for (int32_t* w : {&phantomPartnerCount, &phantomPartnerOffset, &extraListAMapping})
        ar.ioInt(*w);
}

// The helpers below count curves and values from 1 while the arrays count from 0, so io(5) moves
// curves[4] and value(8, 2, ...) moves values[1]. Direct uses such as values[0] and lists[3] are
// array indices.
void ModelCurvesRecord::serialize(Archive& ar)
{
    uint32_t version = 0;
    if (!ioVersion(ar, version, kVersion))
        return;
    const uint32_t v = version;
    // Reads value number n if the record is at least version from, and otherwise stores the
    // fallback. The fallback may be a value read earlier, as in two of the calls below.
    auto value = [&](uint32_t from, size_t n, float otherwise) {
        if (v >= from)
            ar.ioFloat(values[n - 1]);
        else
            values[n - 1] = otherwise;
    };
    auto curve = [&](size_t n) -> InterpolatedData& { return curves[n - 1]; };
    auto io = [&](size_t n) { kelm::serialize(ar, curves[n - 1]); };
    // Builds curve number n from fixed points. It goes through assignPoints, so on a failed
    // archive the curve stays as it was.
    auto points = [&](size_t n, const std::vector<float>& pos, const std::vector<float>& vals) {
        instrumentio::assignPoints(ar, curves[n - 1], pos, vals);
    };
    std::vector<float> dropped;
    std::vector<std::vector<float>> droppedSet;
    auto readSet = [&](std::vector<std::vector<float>>& set) {
        ar.readRecords(set, [](Archive& a, std::vector<float>& l) { a.readVector(l); });
    };

    ar.ioInt(settings[0]);
    if (v >= 7) {
        for (size_t i = 0; i < 3; ++i)
            ar.ioVector(lists[i]);
    } else {
        // Versions 4 to 6 have four lists to drop here and older ones three.
        for (int i = 0; i < (v >= 4 ? 4 : 3); ++i)
            ar.readVector(dropped);
        std::vector<std::vector<int32_t>> l1;
        std::vector<std::vector<float>> l2, l3;
        ar.readRecords(l1, [](Archive& a, std::vector<int32_t>& l) { a.readVector(l); });
        readSet(l2);
        readSet(l3);
        // Only the second list of each of the three sets is kept, so each set must have at least
        // two.
        if (ar.failed() || !check(ar, l1.size() >= 2 && l2.size() >= 2 && l3.size() >= 2, 372))
            return;
        lists[0].assign(l1[1].begin(), l1[1].end());
        lists[1] = l2[1];
        lists[2] = l3[1];
        // Two more sets and a float close the old block and are dropped.
        readSet(droppedSet);
        readSet(droppedSet);
        ar.readFloat();
    }
    if (v < 8) {
        ar.readU32();
        ar.readFloat();
        ar.readFloat();
        std::vector<int32_t> keys;
        ar.readVector(keys);
    }
    if (v >= 6) {
        ar.ioFloat(values[0]);
        // Negative numbers and NaN are refused, but a stored 0 is allowed and becomes 15 on
        // reading, the same value that records below version 6 get.
        if (ar.failed() || !check(ar, values[0] >= 0.0f, 404))
            return;
        if (ar.isReading() && values[0] == 0.0f)
            values[0] = 15.0f;
    } else {
        values[0] = 15.0f;
    }
    if (v >= 8)
        ar.ioVector(indexList1);
    else
        indexList1 = {1, 2, 3, 5, 7};
    value(8, 2, 5000.0f);
    value(8, 3, 0.1f);
    if (v >= 22) {
        io(1);
    } else if (v >= 8) {
        // Versions 8 to 21 store the two components as a plain list, so its length has to be
        // checked before both elements are used.
        std::vector<float> ab;
        ar.readVector(ab);
        if (ar.failed() || !check(ar, ab.size() == 2, 424))
            return;
        curve(1).setConstant2(ab[0], ab[1]);
    } else {
        curve(1).setConstant2(1.0f, 1.0f);
    }
    value(8, 4, 0.002f);
    // The fallback lies two semitones above 880, about 987.77.
    value(8, 5, float(880.0 * std::pow(2.0, 1.0 / 6.0)));
    value(8, 6, 1.003f);
    if (v >= 19)
        io(2);
    else
        curve(2).setConstant(v >= 8 ? ar.readFloat() : 2.0f);
    value(8, 7, 1.0f);
    // Value 8 falls back on value 5, which is values[4] and was settled a few lines above.
    value(19, 8, values[4]);
    if (v >= 13)
        io(3);
    else
        curve(3).setConstant(0.0f);
    if (v >= 14)
        io(4);
    else
        curve(4).setConstant(0.0f);
    if (v >= 8) {
        io(5);
        io(6);
        io(7);
    } else {
        // Of the three floats in the old layout only the second is kept, as curve 5. From version
        // 5 a dropped list and the number for curve 6 follow; earlier records get 10000 there.
        ar.readFloat();
        curve(5).setConstant(ar.readFloat());
        ar.readFloat();
        curve(7).setConstant(1.0f);
        if (v >= 5) {
            ar.readVector(dropped);
            curve(6).setConstant(ar.readFloat());
        } else {
            curve(6).setConstant(10000.0f);
        }
    }
    // Handles a run of neighbouring curves that arrived in the same version, one for each fallback
    // in the list. A call with 17, 8 and three numbers covers curves 8, 9 and 10, so the length of
    // the list decides how many curves are read.
    auto curvesFrom = [&](uint32_t from, size_t first, std::initializer_list<float> otherwise) {
        size_t n = first;
        for (float c : otherwise) {
            if (v >= from)
                io(n);
            else
                curve(n).setConstant(c);
            ++n;
        }
    };
    curvesFrom(17, 8, {1.0f, 0.3f, -6.0f});
    curvesFrom(18, 11, {0.3f});
    curvesFrom(20, 12, {10.0f});
    curvesFrom(23, 13, {0.0f, 2.0f, 500.0f, 1000.0f});
    if (v >= 5 && v <= 7)
        ar.readFloat();
    if (v < 8)
        for (int i = 0; i < 3; ++i)
            ar.readFloat();
    if (v >= 16) {
        io(17);
        io(18);
        io(19);
    } else {
        curve(17).setLine(0, 0, 1, 1);
        std::vector<float> xs, cubes;
        // Counting in whole steps and dividing makes the last point land on exactly 1, which
        // adding 0.1 ten times would not. The curve holds cubes, so the point at 0.5 is 0.125.
        for (int i = 0; i <= 10; ++i) {
            const double x = i / 10.0;
            xs.push_back(float(x));
            cubes.push_back(float(x * x * x));
        }
        points(18, xs, cubes);
        points(19, {0, 0.2f, 0.4f, 0.6f, 0.8f, 1}, {0, 0.42f, 0.78f, 0.96f, 1, 1});
    }
    curvesFrom(19, 20, {0.0f, 0.0f});
    if (v >= 21) {
        for (size_t i = 3; i < 6; ++i)
            ar.ioVector(lists[i]);
    } else {
        lists[3] = {0.05f, 0.05f, 0.05f, 0.05f, 0.05f};
        lists[4] = {-6, -6, -6, -6, -6};
        lists[5] = {1, -1, 1, -1, 1};
    }
    ar.ioFloat(values[8]);
    ar.ioVector(indexList2);
    ar.ioVector(lists[6]);
    ar.ioFloat(values[9]);
    ar.ioVector(lists[7]);
    ar.ioVector(lists[8]);
    ar.ioInt(settings[1]);
    ar.ioFloat(values[10]);
    ar.ioVector(lists[9]);
    ar.ioVector(lists[10]);
    ar.ioFloat(values[11]);
    // Value 13 falls back on value 12, read on the line before, in records below version 2.
    value(2, 13, values[11]);
    if (ar.failed())
        return;
    if (v >= 8) {
        for (size_t n = 22; n <= 25; ++n)
            io(n);
        ar.ioVector(lists[11]);
        if (ar.failed() || !check(ar, lists[11].size() == 4, 581))
            return;
        io(26);
        io(27);
        io(28);
    } else {
        const float f = ar.readFloat();
        uint32_t tri = 0;
        // The key number comes from an older string set read earlier. A missing entry and a zero
        // get separate check numbers, and the zero must be refused because n is a divisor below.
        if (ar.failed() || !check(ar, instrumentio::triKey(ar, tri), 562) || !check(ar, tri != 0, 563))
            return;
        const float n = float(tri);
        // The factor 1 - 0.5 * key / n falls with the key and drops to 0 at n. With n = 42 and f =
        // 2 the points are 1.5 at key 21, about 1.02 at key 41 and 0 at key 42.
        points(22, {21.0f, n - 1.0f, n}, {(1.0f - 10.5f / n) * f, (1.0f - 0.5f * (n - 1.0f) / n) * f, 0.0f});
        curve(23).setConstant(1.0f);
        curve(24).setConstant(-6.0f);
        curve(25).setConstant(10000.0f);
        lists[11] = {25, 75, 0, 900};
        curve(26).setConstant(0.0f);
        curve(27).setConstant(0.0f);
        curve(28).setConstant(1.0f);
    }
    if (v >= 11)
        io(29);
    else
        curve(29).setConstant3(0.0f, 0.5f, 1.0f);
    if (v >= 12)
        io(30);
    else
        curve(30).setConstant2(0.0f, 0.7f);
    // Checked for each version, although only records from version 11 read this curve; the
    // fallback has its three components by construction.
    if (ar.failed() || !check(ar, curveDim(curve(29)) == 3, 596))
        return;
    if (v >= 10) {
        kelm::serialize(ar, surface1);
        kelm::serialize(ar, surface2);
        kelm::serialize(ar, profile1);
    } else {
        surface1.setConstant(1.0f);
        // The fixed curve becomes the single layer of the second surface, with values falling from
        // 50 at position 1 to 0 at position 8.
        InterpolatedData decay;
        instrumentio::assignPoints(ar, decay, {1, 2, 3, 4, 5, 6, 7, 8}, {50, 25, 12, 6, 4, 2, 1, 0});
        surface2.assignSingle(decay);
        InterpolatedData shape;
        instrumentio::assignPoints(ar, shape, {0, 1, 2}, {30, 20, 10});
        profile1 = {ProfileEntry{60.0f, shape}};
    }
    if (v >= 26) {
        ar.ioInt(settings[2]);
        ar.ioVector(lists[12]);
    } else {
        settings[2] = 0;
        lists[12].clear();
    }
    value(27, 14, 1.0f);
    value(27, 15, 3.0f);
    value(9, 16, 0.5f);
    if (v >= 25) {
        io(31);
        io(32);
    } else if (v == 24) {
        // Version 24 stores a plain number for curve 31 but already a full curve 32, so it needs a
        // branch between the other two.
        curve(31).setConstant(ar.readFloat());
        io(32);
    } else {
        points(31, {36, 60, 84}, {0.7f, 0.6f, 0.5f});
        points(32, {100, 200, 500, 1000, 2000, 5000, 10000}, {0, 0, 0.5f, 1, 2, 5, 6});
    }
    curvesFrom(15, 33, {0.01f, 60.0f});
    curvesFrom(28, 35, {1.0f});
    if (v >= 3 && v <= 6)
        for (int i = 0; i < 3; ++i)
            ar.readFloat();
    // The tail of the old layout is read without being kept, so that the archive stands at the
    // start of whatever follows this record.
    if (v < 8) {
        auto readPairs = [&] {
            std::vector<std::array<float, 2>> pairs;
            // Each pair is two floats, hence the least size of 8 bytes for one entry.
            ar.readRecords(
                pairs,
                [](Archive& a, std::array<float, 2>& p) {
                    p[0] = a.readFloat();
                    p[1] = a.readFloat();
                },
                8);
        };
        ar.readVector(dropped);
        ar.readVector(dropped);
        readPairs();
        ar.readVector(dropped);
        ar.readVector(dropped);
        readPairs();
    }
}

} // namespace kelm
