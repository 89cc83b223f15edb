// The model curves record: a writer of every stored version kept here, apart
// from the engine's reader, and the values older versions get.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "eng/storage/instrument_records.h"
#include "eng/storage/param_io.h"
#include "tests/engine/eng/storage/param_io_test_support.h"

namespace kelm {
namespace {

using test::appendU32;
using test::Bytes;
using test::constantCurve;
using test::corruptText;
using test::readArchive;
using test::writeArchive;

// Tests the model curves reader against bytes made by a separate writer for versions 0 to 28.
// OldCurves holds the stored fields that the tests vary, with defaults that every version accepts;
// oldCurvesRecord writes them among fixed filler in stored order, choosing fields by version;
// readOld sets the tri key on the archive and reads. Tests then compare the record with the values
// older versions derive, or the error with the text of one check. The order of the steps in
// oldCurvesRecord is the format itself.
struct OldCurves {
    // Stored from version 6. Zero is read as 15 in version 6, the value older versions get; a
    // negative number or NaN raises check 404.
    float value1 = 1.0f;
    float value5 = 700.0f;
    // Stored as a plain list in versions 8 to 21, where it becomes the values of the first curve;
    // three elements raise check 424.
    std::vector<float> ab{1, 2};
    std::vector<float> list12{1, 2, 3, 4};
    float f = 2.0f;
    // The reader takes the second index list, so a count of 1 raises check 372.
    uint32_t l1Count = 2;
    InterpolatedData curve29 = [] {
        InterpolatedData c;
        c.setConstant3(1, 2, 3);
        return c;
    }();
};

using Writer = test::ByteWriter;

// The stored form of version v, step by step.
Bytes oldCurvesRecord(uint32_t v, const OldCurves& o = {})
{
    Writer w;
    w.u32(v);
    w.u32(3); // setting1
    if (v >= 7) {
        w.floats({}, 3);
    } else {
        w.floats({9}, v >= 4 ? 4 : 3);
        w.u32(o.l1Count); // L1: index lists
        // List i is {7, 8 + i}, so the second one is {7, 9}, the value expected in lists[0].
        for (uint32_t i = 0; i < o.l1Count; ++i) {
            w.u32(2);
            w.u32(7);
            w.u32(8 + i);
        }
        // Each set holds two lists, and the second differs by set: {1} for L2, {2} for L3. This
        // shows which set lists[2] was taken from.
        for (int set = 0; set < 2; ++set) { // L2, L3
            w.u32(2);
            w.floats({0});
            w.floats({float(set + 1)});
        }
        w.u32(0);
        w.u32(0);
        w.f32(9);
    }
    if (v < 8) {
        w.u32(1);
        w.f32(9, 2);
        w.floats();
    }
    if (v >= 6)
        w.f32(o.value1);
    if (v >= 8) {
        w.floats();
        w.f32(1, 2);
    }
    if (v >= 22)
        w.curves(1);
    else if (v >= 8)
        w.floats(o.ab);
    if (v >= 8) {
        w.f32(1);
        w.f32(o.value5);
        w.f32(1);
    }
    if (v >= 19)
        w.curves(1);
    else if (v >= 8)
        w.f32(4);
    if (v >= 8)
        w.f32(1);
    // Before version 19 this value is not stored and the reader repeats values[4].
    if (v >= 19)
        w.f32(8);
    if (v >= 13)
        w.curves(1);
    if (v >= 14)
        w.curves(1);
    if (v >= 8) {
        w.curves(3);
    } else {
        // Before version 8 curves 5 and 6 are single numbers that become constant curves. Curve 6
        // exists only from version 5; version 4 gets 10000 for it.
        w.f32(9);
        w.f32(5); // curve5
        w.f32(9);
        if (v >= 5) {
            w.floats({9});
            w.f32(6); // curve6
        }
    }
    if (v >= 17)
        w.curves(3);
    if (v >= 18)
        w.curves(1);
    if (v >= 20)
        w.curves(1);
    if (v >= 23)
        w.curves(4);
    if (v >= 5 && v <= 7)
        w.f32(9);
    if (v < 8)
        w.f32(9, 3);
    if (v >= 16)
        w.curves(3);
    if (v >= 19)
        w.curves(2);
    if (v >= 21)
        w.floats({1}, 3);
    w.f32(1);
    w.floats();
    w.floats();
    w.f32(1);
    w.floats({}, 2);
    w.u32(1);
    w.f32(1);
    w.floats({}, 2);
    w.f32(12); // value12
    // Versions 0 and 1 stop at value12, and the reader uses that 12 for the next value as well.
    if (v >= 2)
        w.f32(13);
    if (v >= 8) {
        w.curves(4);
        w.floats(o.list12);
        w.curves(3);
    } else {
        w.f32(o.f);
    }
    if (v >= 11)
        w.record(o.curve29);
    if (v >= 12)
        w.curves(1);
    // Version 9 has none of these and gets a default profile of one entry, while version 10 stores
    // an empty profile that must stay empty.
    if (v >= 10) {
        InterpolatedSurfaceData s;
        s.setConstant(4);
        w.record(s);
        w.record(s);
        w.record(ProfilData{});
    }
    if (v >= 26) {
        w.u32(1);
        w.floats({1});
    }
    if (v >= 27)
        w.f32(1, 2);
    if (v >= 9)
        w.f32(1);
    // Version 24 alone stores a single number for curves[30]; from 25 it is a curve, and before 24
    // the reader supplies one with the positions 36, 60 and 84.
    if (v >= 25) {
        w.curves(2);
    } else if (v == 24) {
        w.f32(0.25f);
        w.curves(1);
    }
    if (v >= 15)
        w.curves(2);
    if (v >= 28)
        w.curves(1);
    if (v >= 3 && v <= 6)
        w.f32(9, 3);
    if (v < 8) {
        w.floats({}, 2);
        w.u32(1);
        w.f32(9, 2);
        w.floats({}, 2);
        w.u32(0);
    }
    return w.b;
}

test::ReadResult readOld(const Bytes& b, ModelCurvesRecord& r, uint32_t tri = 50)
{
    return readArchive(b, [&](Archive& ar) {
        // The entry holds the key number itself in place of an address. 0xFFFFFFFF stands for no
        // entry at all, which is a different failure (562) from an entry of zero (563).
        if (tri != 0xFFFFFFFFu)
            ar.setEntry(instrumentio::kTriEntry, reinterpret_cast<void*>(uintptr_t(tri)));
        r.serialize(ar);
    });
}

TEST(ModelCurves, EveryVersionReadsToItsEnd)
{
    for (uint32_t v = 0; v <= 28; ++v) {
        const Bytes b = oldCurvesRecord(v);
        ModelCurvesRecord r;
        const auto res = readOld(b, r);
        ASSERT_EQ(res.error, "") << v;
        // Shows that reader and writer agree on the length of every version, even where a filler
        // value is not compared.
        EXPECT_EQ(res.consumed, int32_t(b.size())) << v;
        EXPECT_EQ(r.settings[0], 3u);
        EXPECT_EQ(r.values[12], v >= 2 ? 13.0f : 12.0f) << v;
        EXPECT_EQ(r.values[7], v >= 19 ? 8.0f : r.values[4]) << v;
        EXPECT_EQ(r.values[0], v >= 6 ? 1.0f : 15.0f) << v;
        // What the current writer makes of it reads back equal.
        std::string error;
        // An old record is upgraded by writing it in the current form, so the derived values must
        // themselves be storable and come back equal.
        const Bytes again = writeArchive([&](Archive& ar) { r.serialize(ar); }, &error);
        ASSERT_EQ(error, "") << v;
        ModelCurvesRecord back;
        ASSERT_EQ(readArchive(again, [&](Archive& ar) { back.serialize(ar); }).error, "") << v;
        EXPECT_TRUE(back == r) << v;
    }
}

TEST(ModelCurves, OlderVersionsGetTheirValues)
{
    ModelCurvesRecord r;
    ASSERT_EQ(readOld(oldCurvesRecord(7), r).error, "");
    // A reference into r, so these checks have to come before r is read again below.
    const InterpolatedData& c22 = r.curves[21];
    EXPECT_EQ(c22.positions, (std::vector<float>{21, 49, 50}));
    EXPECT_FLOAT_EQ(c22.values[0], 1.58f);
    EXPECT_FLOAT_EQ(c22.values[1], 1.02f);
    EXPECT_EQ(c22.values[2], 0.0f);
    EXPECT_EQ(r.lists[11], (std::vector<float>{25, 75, 0, 900}));
    EXPECT_EQ(r.curves[4].constantValue(), 5.0f);
    EXPECT_EQ(r.curves[5].constantValue(), 6.0f);
    // With f at its default of 2, the exponent is 2/12.
    EXPECT_FLOAT_EQ(r.values[4], 987.7666f); // 880 * 2^(1/6)
    // 0.5^3 is 0.125 and 0.6^3 is 0.216; halfway between them a straight line gives 0.1705.
    EXPECT_FLOAT_EQ(r.curves[17].valueAt(0.55f, 0, kCurveHoldEnds), 0.1705f); // between 0.5^3 and 0.6^3

    OldCurves zero;
    zero.value1 = 0;
    ASSERT_EQ(readOld(oldCurvesRecord(6, zero), r).error, "");
    EXPECT_EQ(r.values[0], 15.0f);
    EXPECT_EQ(r.lists[0], (std::vector<float>{7, 9})); // second element of L1
    EXPECT_EQ(r.lists[2], std::vector<float>{2});
    ASSERT_EQ(readOld(oldCurvesRecord(4), r).error, "");
    EXPECT_EQ(r.curves[5].constantValue(), 10000.0f);

    ASSERT_EQ(readOld(oldCurvesRecord(9), r).error, "");
    EXPECT_EQ(r.surface2.valueAt(0, 3), 12.0f);
    ASSERT_EQ(r.profile1.size(), 1u);
    EXPECT_EQ(r.profile1[0].mid, 60.0f);
    ASSERT_EQ(readOld(oldCurvesRecord(10), r).error, "");
    EXPECT_TRUE(r.profile1.empty());

    ASSERT_EQ(readOld(oldCurvesRecord(24), r).error, "");
    EXPECT_EQ(r.curves[30].constantValue(), 0.25f);
    ASSERT_EQ(readOld(oldCurvesRecord(23), r).error, "");
    EXPECT_EQ(r.curves[30].positions, (std::vector<float>{36, 60, 84}));
    ASSERT_EQ(readOld(oldCurvesRecord(21), r).error, "");
    EXPECT_EQ(r.curves[0].values, (std::vector<float>{1, 2}));
}

TEST(ModelCurves, EveryCheckFailsWithItsText)
{
    OldCurves shortL1;
    shortL1.l1Count = 1;
    OldCurves negative;
    negative.value1 = -1;
    OldCurves threeAb;
    threeAb.ab = {1, 2, 3};
    OldCurves list12;
    list12.list12 = {1};
    OldCurves flat;
    flat.curve29.setConstant2(1, 2);
    // Each version is one that stores the faulty field: 3 still has L1, 12 has the ab list, 20 has
    // both list12 and curve29.
    const struct {
        int check;
        uint32_t version;
        OldCurves old;
        uint32_t tri;
    } cases[] = {
        {372, 3, shortL1, 50},
        {404, 20, negative, 50},
        {424, 12, threeAb, 50},
        {562, 7, {}, 0xFFFFFFFFu},
        {563, 7, {}, 0},
        {581, 20, list12, 50},
        {596, 20, flat, 50},
    };
    for (const auto& c : cases) {
        ModelCurvesRecord r;
        EXPECT_EQ(readOld(oldCurvesRecord(c.version, c.old), r, c.tri).error, corruptText(c.check)) << c.check;
    }
    // NaN compares false with every number, so a test for negative values alone would let it
    // through.
    OldCurves nan;
    nan.value1 = std::nanf("");
    ModelCurvesRecord r;
    EXPECT_EQ(readOld(oldCurvesRecord(28, nan), r).error, corruptText(404));
    Bytes newer;
    // One above the newest version written here. It is flagged as a version error, and no further
    // bytes are needed for that.
    appendU32(newer, 29);
    EXPECT_TRUE(readOld(newer, r).versionError);
}

} // namespace
} // namespace kelm
