// Records nested in the instrument record: round trips, older versions from
// hand-made bytes, and every check.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "eng/storage/instrument_records.h"
#include "eng/storage/param_io.h"
#include "tests/engine/eng/storage/param_io_test_support.h"

namespace kelm {
namespace {

using test::appendF32;
using test::appendFloats;
using test::appendU32;
using test::Bytes;
using test::constantCurve;
using test::corruptText;
using test::readArchive;
using test::writeArchive;

// These tests pin the stored form of the records inside an instrument record from two sides. Round
// trips write a filled record with the current writer and read it into a fresh one, while older
// versions are assembled field by field as bytes and given to the same serialize functions.
// appendCurve lets the hand-made records embed a curve in the writer's current form, so only the
// fields around it are spelled out. entryHead and entryTail together build a whole model entry,
// split after setting1 so that a test can end the bytes there. Since the stored fields carry no
// names, the order of the append calls is the format.
void appendCurve(Bytes& b, InterpolatedData c)
{
    const Bytes r = writeArchive([&](Archive& ar) { serialize(ar, c); });
    b.insert(b.end(), r.begin(), r.end());
}

InterpolatedData three() { return InterpolatedData(0.0f, 1.0f, 0.5f, 2.0f, 1.0f, 4.0f); }

// Takes the record by value because serialize serves both directions and so needs an object it may
// change. A failed ASSERT leaves only this helper, so the calling test still goes on to its next
// record.
template <class T>
void expectRoundTrip(T original, const char* label)
{
    std::string error;
    const Bytes bytes = writeArchive([&](Archive& ar) { original.serialize(ar); }, &error);
    ASSERT_EQ(error, "") << label;
    T back;
    const auto r = readArchive(bytes, [&](Archive& ar) { back.serialize(ar); });
    ASSERT_EQ(r.error, "") << label;
    // Equal records alone would not show bytes left unread at the end; the consumed count does.
    EXPECT_EQ(r.consumed, int32_t(bytes.size())) << label;
    EXPECT_TRUE(back == original) << label;
}

// Gives neighbouring fields different values, so that two fields swapped between writing and
// reading make the comparison fail.
ModelEntryRecord sampleEntry()
{
    ModelEntryRecord e;
    e.curves[0] = three();
    e.curves[6] = constantCurve(7.0f);
    // The negative first value has to survive in the current version; versions below 6 turn it
    // positive, as ModelEntrySignOfFirstValueByVersion shows.
    e.values = {-2, 3, 4, 5, 6, 7, 8, 9, 10};
    e.lists[0] = {1};
    e.lists[6] = {2, 3};
    e.settings = {1, 0, 5, 6};
    e.indexList = {4, 5};
    e.hasDetail = 1;
    // Gives 0.5, 1.5, 2.5 and so on: each slot is distinct, and the fraction would be lost if a
    // value passed through an integer.
    for (size_t i = 0; i < e.detail.values.size(); ++i)
        e.detail.values[i] = float(i) + 0.5f;
    e.detail.list1 = {9};
    e.detail.list2 = {1, 2, 3};
    e.detail.curve = three();
    return e;
}

TEST(InstrumentRecords, EveryRecordRoundTrips)
{
    // The surface is serialized by a free function, not a member, so it cannot go through
    // expectRoundTrip and is written and read here.
    InterpolatedSurfaceData surface;
    surface.layerPositions = {1, 2};
    surface.layers = {three(), constantCurve(2.0f)};
    std::string error;
    const Bytes bytes = writeArchive([&](Archive& ar) { serialize(ar, surface); }, &error);
    InterpolatedSurfaceData back;
    ASSERT_EQ(readArchive(bytes, [&](Archive& ar) { serialize(ar, back); }).error, "");
    EXPECT_EQ(back, surface);

    SevenValueRecord seven;
    seven.values = {1, 2, 3, 4, 5, 6, 7};
    expectRoundTrip(seven, "seven");

    StringSetRecord strings;
    // One entry for each of 128 keys; a stored list of 127 is refused with check 155.
    strings.stringsPerKey.assign(128, 2);
    // Even curves hold their own index as a constant (0, 2, 4 and so on) and odd ones hold three
    // points, so neighbours differ in shape as well as in value.
    for (size_t i = 0; i < strings.curves.size(); ++i)
        strings.curves[i] = i % 2 ? three() : constantCurve(float(i));
    strings.values = {1, 2, 3, 4};
    strings.setting1 = 9;
    strings.list1 = {1};
    strings.list3 = {3, 4};
    expectRoundTrip(strings, "string set");

    CurveSurfaceRecord cs;
    cs.value1 = 1;
    cs.curves[2] = three();
    cs.mode = 1;
    cs.surface = surface;
    cs.list2 = {5};
    expectRoundTrip(cs, "curve surface");

    expectRoundTrip(sampleEntry(), "model entry");
    SixValueListRecord six;
    six.list = {1};
    six.values[5] = 9;
    expectRoundTrip(six, "six values");
    EightValueRecord eight;
    eight.values = {1, 2, 3, 4, 5, 6, 7, 8};
    expectRoundTrip(eight, "eight values");
    FiveCurveRecord five;
    five.curves[4] = three();
    expectRoundTrip(five, "five curves");
    FourCurveRecord four;
    four.setting = 3;
    four.curves[0] = three();
    expectRoundTrip(four, "four curves");
    RangeCurveRecord range;
    range.range = {1, 2};
    range.curve = constantCurve(0.0f);
    // Replaces the constant just set by one of three components; a curve of two components in this
    // record is refused with check 993.
    range.curve.setConstant3(1, 2, 3);
    expectRoundTrip(range, "range curve");
    EightCurveRecord eightCurves;
    eightCurves.curves[6] = three();
    expectRoundTrip(eightCurves, "eight curves");
}

// A model entry of version 3 to 7 up to setting1, built by hand.
Bytes entryHead(uint32_t version, float value1, uint32_t setting1 = 0)
{
    Bytes b;
    appendU32(b, version);
    appendCurve(b, three());
    // An empty list still takes up its count word, so it cannot be left out without shifting every
    // later field.
    appendFloats(b, {});
    appendF32(b, value1);
    for (int i = 0; i < 5; ++i)
        appendF32(b, 0);
    appendFloats(b, {});
    // Only 0 is used for entries that read through. A 2 here raises check 872, which is why
    // setting1 is a parameter and the last field of the head.
    appendU32(b, setting1);
    return b;
}

// The rest of a model entry after setting1, with curve2 and curve5 given.
void entryTail(Bytes& b, uint32_t version, InterpolatedData curve2, InterpolatedData curve5)
{
    // Older versions lack this word and read 1 into settings[1]. Storing 1 here lets one
    // expectation hold for every version.
    if (version >= 7)
        appendU32(b, 1);
    appendCurve(b, curve2);
    for (int i = 0; i < 4; ++i)
        appendFloats(b, {});
    // Curves are counted from one: the head wrote curve1, curve2 came above, and this loop writes
    // curve3 to curve7. Index 2 is therefore curve5.
    for (int i = 0; i < 5; ++i)
        appendCurve(b, i == 2 ? curve5 : constantCurve(0));
    appendU32(b, 0);
    appendFloats(b, {});
    for (int i = 0; i < 3; ++i)
        appendF32(b, 1);
    appendFloats(b, {});
    appendU32(b, 0);
    if (version >= 4)
        appendFloats(b, {}); // an empty index list has the same bytes
    // With zero stored here nothing more follows, so the reader has to end exactly on this word.
    if (version >= 5)
        appendU32(b, 0);
}

// Builds a curve with positions 0, 1, 2 and so on and the values 1, 2, 3 at each point; three
// points give 9 values. As curve5 of a model entry, three points are accepted and two raise check
// 946.
InterpolatedData threeComponents(size_t points)
{
    InterpolatedData c;
    std::vector<float> pos, vals;
    for (size_t i = 0; i < points; ++i) {
        pos.push_back(float(i));
        vals.insert(vals.end(), {1, 2, 3});
    }
    c.setPoints(pos, vals, false);
    return c;
}

// Each case holds just enough valid bytes to reach one check, then the value it refuses. Comparing
// the full text, number and source included, shows that the intended check fired and not an
// earlier one or the end of the data.
TEST(InstrumentRecords, EveryCheckFailsWithItsText)
{
    using Reader = std::function<void(Archive&)>;
    struct Case {
        int check;
        Bytes bytes;
        Reader read;
        const char* source = "eng\\param_io";
    };
    std::vector<Case> cases;
    // Takes the bytes by value, so the shared buffer b can be cleared and refilled for the next
    // case.
    auto add = [&](int check, Bytes b, Reader r, const char* source = "eng\\param_io") {
        cases.push_back({check, std::move(b), std::move(r), source});
    };
    // The readers hold these records by reference and run only in the loop at the end, so the
    // records must live in the scope of the whole test. One entry serves five cases in turn.
    InterpolatedSurfaceData surface;
    StringSetRecord strings;
    CurveSurfaceRecord cs;
    ModelEntryDetail detail;
    ModelEntryRecord entry;
    RangeCurveRecord range;

    Bytes b;
    // Version 0 is refused for a surface; version 1 is read in OldSmallRecordsReadTheirDefaults.
    appendU32(b, 0);
    add(
        39, b, [&](Archive& ar) { serialize(ar, surface); }, "eng\\interpolated_data_io");

    b.clear();
    appendU32(b, 11);
    appendFloats(b, std::vector<float>(127, 0.0f)); // same bytes as an index list
    add(155, b, [&](Archive& ar) { strings.serialize(ar); });

    b.clear(); // version 9 without a timbre factor curve in the archive
    appendU32(b, 9);
    appendFloats(b, std::vector<float>(128, 0.0f));
    for (int i = 0; i < 2; ++i)
        appendCurve(b, constantCurve(0));
    for (int i = 0; i < 2; ++i)
        appendCurve(b, constantCurve(0));
    appendF32(b, 0);
    for (int i = 0; i < 2; ++i)
        appendCurve(b, constantCurve(0));
    appendCurve(b, constantCurve(0));
    // The bytes are complete up to here and beyond; what is lacking is the kTimbreEntry that
    // OldStringSetDerivesItsValues sets on the archive before it reads.
    appendU32(b, 0);
    for (int i = 0; i < 3; ++i)
        appendF32(b, 0);
    add(217, b, [&](Archive& ar) { strings.serialize(ar); });

    b.clear();
    appendU32(b, 5);
    appendF32(b, 0);
    appendF32(b, 0);
    for (int i = 0; i < 4; ++i)
        appendCurve(b, constantCurve(0));
    // The refused field: a mode of 2. The round trip above uses mode 1.
    appendU32(b, 2);
    add(277, b, [&](Archive& ar) { cs.serialize(ar); });

    b.clear();
    appendU32(b, 5);
    appendF32(b, 0);
    appendFloats(b, {});
    // These zeros only carry the reader to the next list, whose two elements raise check 803.
    for (int i = 0; i < 13; ++i)
        appendF32(b, 0);
    appendFloats(b, {1, 2});
    add(803, b, [&](Archive& ar) { detail.serialize(ar); });

    // No tail is needed, because the reader stops at setting1 before it asks for more bytes.
    add(872, entryHead(7, 0, 2), [&](Archive& ar) { entry.serialize(ar); });

    b.clear(); // version 2: s of six values makes curve2 two-dimensional
    appendU32(b, 2);
    appendFloats(b, {}); // index list K, empty
    appendU32(b, 2);
    appendFloats(b, {});
    appendFloats(b, {5});
    // Three values in this place are accepted in EarlyModelEntryBuildsItsCurves; six are refused.
    appendFloats(b, {1, 2, 3, 4, 5, 6});
    add(889, b, [&](Archive& ar) { entry.serialize(ar); });

    // One curve of two components serves three cases: as curve2 (913), as curve5 (945) and as the
    // curve of the range record (993).
    InterpolatedData two;
    two.setConstant2(1, 2);
    b = entryHead(7, 0);
    // curve5 is a valid one here, so curve2 is the only fault; the two cases below turn this round
    // with a plain constant as curve2.
    entryTail(b, 7, two, threeComponents(3));
    add(913, b, [&](Archive& ar) { entry.serialize(ar); });
    b = entryHead(7, 0);
    entryTail(b, 7, constantCurve(1), two);
    add(945, b, [&](Archive& ar) { entry.serialize(ar); });
    b = entryHead(7, 0);
    entryTail(b, 7, constantCurve(1), threeComponents(2));
    add(946, b, [&](Archive& ar) { entry.serialize(ar); });

    b.clear();
    appendU32(b, 1);
    // The range takes two values, so a stored count of three is refused before the curve is
    // reached.
    appendFloats(b, {1, 2, 3});
    add(992, b, [&](Archive& ar) { range.serialize(ar); });
    b.clear();
    appendU32(b, 1);
    appendFloats(b, {1, 2});
    appendCurve(b, two);
    add(993, b, [&](Archive& ar) { range.serialize(ar); });

    // EXPECT and not ASSERT, so one wrong text does not hide the cases after it; the check number
    // labels the failure.
    for (const Case& c : cases)
        EXPECT_EQ(readArchive(c.bytes, c.read).error, corruptText(c.check, c.source)) << c.check;
}

TEST(InstrumentRecords, OldStringSetDerivesItsValues)
{
    Bytes b;
    appendU32(b, 2);
    // The two key bounds from which stringsPerKey is derived: 1 below key 30, 2 from 30 to 49, 3
    // from 50 up.
    appendU32(b, 30);
    appendU32(b, 50);
    appendFloats(b, {}); // dropped index list
    appendFloats(b, {1, 2}); // dropped float list
    appendF32(b, 0.25f); // value1
    appendF32(b, 3.0f); // d
    appendF32(b, 1.0f); // a
    appendF32(b, 2.0f); // b
    appendU32(b, 4); // setting1
    appendF32(b, 6.0f); // value2
    InterpolatedData timbre = three();
    StringSetRecord s;
    uint32_t tri = 0;
    const auto r = readArchive(b, [&](Archive& ar) {
        // The archive is handed the curve's address, so the entry must be set before serialize and
        // timbre must outlive the reading.
        ar.setEntry(instrumentio::kTimbreEntry, &timbre);
        s.serialize(ar);
        // Reading the record also leaves the second bound in the archive as the tri key. It has to
        // be fetched here, while the archive still exists.
        EXPECT_TRUE(instrumentio::triKey(ar, tri));
    });
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.consumed, int32_t(b.size()));
    EXPECT_EQ(tri, 50u);
    // The keys on both sides of each bound and the two ends of the keyboard, where an off-by-one
    // would show.
    for (int k : {0, 29, 30, 49, 50, 127})
        EXPECT_EQ(s.stringsPerKey[k], k < 30 ? 1 : k < 50 ? 2
                                                          : 3)
            << k;
    EXPECT_EQ(s.curves[1].valueAt(72, 0, kCurveHoldEnds), 11.0f);
    EXPECT_EQ(s.curves[5].constantValue(), 3.0f);
    EXPECT_FLOAT_EQ(s.curves[6].valueAt(64.5f, 0, kCurveHoldEnds), 1.5f);
    EXPECT_EQ(s.curves[7].valueAt(1, 0, kCurveHoldEnds), 720.0f);
    // Only the first two values are stored in version 2, the second of them after setting1; the
    // other two become zero.
    EXPECT_EQ(s.values, (std::array<float, 4>{0.25f, 6.0f, 0, 0}));
    EXPECT_EQ(s.setting1, 4u);
    // A default: the list {1, 2} stored in the bytes must not turn up here.
    EXPECT_EQ(s.list1, std::vector<float>{1});
    EXPECT_TRUE(s.list3.empty());
}

TEST(InstrumentRecords, OldSmallRecordsReadTheirDefaults)
{
    Bytes b;
    appendU32(b, 1);
    for (int i = 1; i <= 8; ++i)
        appendF32(b, float(i));
    EightValueRecord eight;
    ASSERT_EQ(readArchive(b, [&](Archive& ar) { eight.serialize(ar); }).error, "");
    // Version 1 keeps another order: the stored sixth value goes to the last slot, and the seventh
    // and eighth move up to slots 5 and 6.
    EXPECT_EQ(eight.values, (std::array<float, 8>{1, 2, 3, 4, 5, 7, 8, 6}));

    b.clear(); // surface without positions or layers
    appendU32(b, 1);
    appendFloats(b, {});
    appendU32(b, 0);
    InterpolatedSurfaceData surface;
    ASSERT_EQ(readArchive(b, [&](Archive& ar) { serialize(ar, surface); }).error, "");
    EXPECT_TRUE(surface.layers.empty());

    b.clear(); // five curves of version 1
    appendU32(b, 1);
    for (int i = 0; i < 3; ++i)
        appendCurve(b, constantCurve(float(i)));
    FiveCurveRecord five;
    // Filled beforehand, so the 6000 expected below can only come from the reader. Version 1
    // stores three curves and has none for this slot.
    five.curves[4] = three();
    ASSERT_EQ(readArchive(b, [&](Archive& ar) { five.serialize(ar); }).error, "");
    EXPECT_EQ(five.curves[4].constantValue(), 6000.0f);

    b.clear(); // six values of version 1: the list keeps its default
    appendU32(b, 1);
    for (int i = 0; i < 6; ++i)
        appendF32(b, 1);
    SixValueListRecord six;
    // Emptied first, so the six numbers expected below cannot be left over from construction.
    six.list = {};
    ASSERT_EQ(readArchive(b, [&](Archive& ar) { six.serialize(ar); }).error, "");
    EXPECT_EQ(six.list, (std::vector<float>{90, 330, 210, 270, 30, 150}));
}

TEST(InstrumentRecords, ModelEntrySignOfFirstValueByVersion)
{
    // The versions straddle the changes of layout: 3 has neither the index list nor the last word,
    // 5 has both, 6 is the first to keep the sign, and 7 adds the word after setting1.
    for (uint32_t version : {3u, 5u, 6u, 7u}) {
        Bytes b = entryHead(version, -2.0f);
        entryTail(b, version, constantCurve(1), threeComponents(3));
        ModelEntryRecord e;
        const auto r = readArchive(b, [&](Archive& ar) { e.serialize(ar); });
        ASSERT_EQ(r.error, "") << version;
        EXPECT_EQ(r.consumed, int32_t(b.size())) << version;
        EXPECT_EQ(e.values[0], version < 6 ? 2.0f : -2.0f) << version;
        EXPECT_EQ(e.settings[1], 1u) << version;
    }
}

TEST(InstrumentRecords, EarlyModelEntryBuildsItsCurves)
{
    for (uint32_t version : {1u, 2u}) {
        Bytes b;
        appendU32(b, version);
        appendU32(b, 2); // K = {40, 60} as an index list
        appendU32(b, 40);
        appendU32(b, 60);
        // Counts the lists that follow. K gives the positions of the first curve and the second
        // list gives its values, so 40 maps to 0.5 and 60 to 0.7.
        appendU32(b, 2); // L
        appendFloats(b, {0, 0});
        appendFloats(b, {0.5f, 0.7f});
        if (version == 2)
            appendFloats(b, {3, 2, 1});
        for (int i = 0; i < 4; ++i)
            appendFloats(b, {});
        appendFloats(b, {1, 2}); // q
        appendFloats(b, {4, 5, 6}); // p
        ModelEntryRecord e;
        const auto r = readArchive(b, [&](Archive& ar) { e.serialize(ar); });
        ASSERT_EQ(r.error, "") << version;
        EXPECT_EQ(r.consumed, int32_t(b.size()));
        EXPECT_EQ(e.curves[0].positions, (std::vector<float>{40, 60}));
        EXPECT_EQ(e.curves[0].values, (std::vector<float>{0.5f, 0.7f}));
        // Version 1 has no such list in its bytes and gets a fixed one.
        const std::vector<float> s = version == 2 ? std::vector<float>{3, 2, 1} : std::vector<float>{1.5f, 1, 0.8f};
        EXPECT_EQ(e.curves[1].values, s);
        EXPECT_EQ(e.curves[2].values, (std::vector<float>{1, 2}));
        EXPECT_EQ(e.curves[3].positions.size(), version == 2 ? 3u : 0u);
        // Neither this value nor the list below is stored in these versions; both are defaults.
        EXPECT_EQ(e.values[8], 2000.0f);
        EXPECT_EQ(e.lists[7], (std::vector<float>{-5, 5}));
    }
    // A list set of one list has no curve values.
    Bytes b;
    appendU32(b, 1);
    appendU32(b, 0);
    appendU32(b, 1);
    appendFloats(b, {1});
    ModelEntryRecord e;
    EXPECT_NE(readArchive(b, [&](Archive& ar) { e.serialize(ar); }).error, "");
    // A list set cut short ends the reading without touching its lists.
    Bytes cut;
    appendU32(cut, 1);
    appendU32(cut, 0);
    // Promises two lists while only one follows.
    appendU32(cut, 2);
    appendFloats(cut, {1});
    EXPECT_NE(readArchive(cut, [&](Archive& ar) { e.serialize(ar); }).error, "");
}

} // namespace
} // namespace kelm
