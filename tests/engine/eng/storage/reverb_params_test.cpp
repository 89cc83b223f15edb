// Reverb definition records: round trips at the current versions, older
// records from hand-made bytes, and the refusals.
#include <gtest/gtest.h>

#include "eng/storage/reverb_params.h"
#include "tests/engine/eng/storage/param_io_test_support.h"

namespace kelm {
namespace {

using test::appendF32;
using test::appendFloats;
using test::appendString;
using test::appendU32;
using test::Bytes;
using test::constantCurve;
using test::corruptText;
using test::readArchive;
using test::writeArchive;

InterpolatedData threePoints() { return InterpolatedData(0.0f, 1.0f, 0.5f, 2.0f, 1.0f, 4.0f); }

// Fills the shared head and then just the payload that `kind` selects. The other payloads keep
// their defaults, so comparing a record read back with this one also catches a reader that filled
// the wrong payload.
ReverbParams sample(int32_t kind)
{
    ReverbParams r;
    r.name = "Hall";
    r.key = "hall.large";
    r.kind = kind;
    r.factor = 0.75f;
    r.entries = {{"early", {1, 2, 3, 4, 5, 6, 7, 8}}, {"late", {-1, 0, 0.5f, 9, 9, 9, 9, 1e6f}}};
    if (kind == 1) {
        ImpulseSynthParams& s = r.synth;
        s.scale = 2.0f;
        s.curve1 = threePoints();
        s.curve2 = constantCurve(3.0f);
        s.curve3 = constantCurve(-1.0f);
        // The second profile set is empty, as is the third list of the curve set below, so zero
        // counts in the middle of the data are covered. A reader that mishandled one would misread
        // everything after it.
        s.profileSets = {{{60.0f, threePoints()}, {72.0f, constantCurve(1.0f)}}, {}};
        s.curveSets = {{{1}, {2, 3}, {}, {4}, {5}, {6, 7}, {threePoints(), constantCurve(2.0f)}}};
        s.value1 = 0.1f;
        s.value2 = 0.2f;
        s.shape = {{1}, {2}, {3}, 0.4f, 0.5f, threePoints()};
        s.value3 = 0.3f;
        s.noiseSeed = 12345;
        s.value4 = 0.9f;
    } else if (kind == 3) {
        r.room = {{1, 2, 3, 4}, {{1, 2}, {}}, {{3}}, 7, 0.25f, {8, 9}, {10}};
    } else {
        // Kinds 2 and 4 both land here and share the named payload, so the stored kind is all that
        // tells them apart.
        r.named = {"plate", {0.5f, 0.25f}};
    }
    return r;
}

// Takes the record by value because `serialize` serves both reading and writing and needs a
// mutable object, while callers pass const samples.
Bytes write(ReverbParams r)
{
    std::string error;
    const Bytes b = writeArchive([&](Archive& ar) { r.serialize(ar); }, &error);
    EXPECT_EQ(error, "");
    return b;
}

TEST(ReverbParams, EveryKindRoundTripsAndReadsOnlyItsPayload)
{
    for (int32_t kind : {1, 2, 3, 4}) {
        const ReverbParams original = sample(kind);
        const Bytes bytes = write(original);
        ReverbParams back;
        const auto r = readArchive(bytes, [&](Archive& ar) { back.serialize(ar); });
        ASSERT_EQ(r.error, "") << kind;
        // Equal values alone would not show bytes left unread, which would shift whatever follows
        // the record in a longer stream.
        EXPECT_EQ(r.consumed, int32_t(bytes.size())) << kind;
        EXPECT_EQ(back, original) << kind;
    }
}

TEST(ReverbParams, ListRoundTripsAndEmptyListReads)
{
    std::vector<ReverbParams> list{sample(1), sample(3), sample(4)};
    const Bytes bytes = writeArchive([&](Archive& ar) { ReverbParams::serializeList(list, ar); });
    // Starts with one default element, so a reader that appended instead of replacing would return
    // four records, not three.
    std::vector<ReverbParams> back{ReverbParams()};
    ASSERT_EQ(readArchive(bytes, [&](Archive& ar) { ReverbParams::serializeList(back, ar); }).error, "");
    EXPECT_EQ(back, list);

    for (uint32_t version : {0u, 1u}) {
        Bytes empty;
        appendU32(empty, version);
        appendU32(empty, 0);
        // Two old records must disappear even though the stored count is 0 and no element is read.
        back.assign(2, sample(2));
        EXPECT_EQ(readArchive(empty, [&](Archive& ar) { ReverbParams::serializeList(back, ar); }).error, "");
        EXPECT_TRUE(back.empty());
    }
}

// The head of a ReverbParams record of the current version up to the payload.
Bytes head(uint32_t kind, uint32_t entryVersion = 2)
{
    Bytes b;
    appendU32(b, 3);
    appendU32(b, 1); // name pair
    appendString(b, "Room");
    appendString(b, "room.key");
    appendU32(b, kind);
    appendF32(b, 0.5f);
    // One entry follows: the count, the entry version, its name and exactly eight floats.
    appendU32(b, 1);
    appendU32(b, entryVersion);
    appendString(b, "row");
    for (int i = 0; i < 8; ++i)
        appendF32(b, float(i));
    return b;
}

TEST(ReverbParams, OlderNestedVersionsRead)
{
    // Entry of version 0 reads like version 2; kind 4 reads the named payload
    // and keeps its kind.
    Bytes b = head(4, 0);
    appendU32(b, 1);
    appendString(b, "named");
    appendFloats(b, {1, 2});
    ReverbParams r;
    ASSERT_EQ(readArchive(b, [&](Archive& ar) { r.serialize(ar); }).error, "");
    EXPECT_EQ(r.kind, 4);
    EXPECT_EQ(r.entries, (std::vector<ReverbEntry>{{"row", {0, 1, 2, 3, 4, 5, 6, 7}}}));
    EXPECT_EQ(r.named, (NamedValueList{"named", {1, 2}}));
    EXPECT_EQ(r.name, "Room");
    EXPECT_EQ(r.key, "room.key");

    // Synthesis payload of version 1 ends after value3.
    ImpulseSynthParams s = sample(1).synth;
    const Bytes current = writeArchive([&](Archive& ar) { serialize(ar, s); });
    // The seed and `value4` are the last two values at four bytes each, so cutting 8 bytes leaves
    // `value3` at the end. Patching the first byte then turns the leading version into 1.
    Bytes old(current.begin(), current.end() - 8);
    old[0] = 1;
    ImpulseSynthParams back;
    // Preset to values that differ from the expected ones, so the checks prove that the reader
    // assigns defaults for fields the old version lacks.
    back.noiseSeed = 1;
    back.value4 = 5;
    ASSERT_EQ(readArchive(old, [&](Archive& ar) { serialize(ar, back); }).error, "");
    EXPECT_EQ(back.noiseSeed, 98300u);
    EXPECT_EQ(back.value4, 0.0f);
    EXPECT_EQ(back.shape, s.shape);
    EXPECT_EQ(back.value3, s.value3);
}

TEST(ReverbParams, RefusalsCarryTheirTexts)
{
    Bytes old;
    appendU32(old, 2);
    appendU32(old, 1);
    ReverbParams r;
    r.name = "kept";
    EXPECT_EQ(readArchive(old, [&](Archive& ar) { r.serialize(ar); }).error, "old incompatible rv detected");
    // The version is refused before any field is touched, so the earlier name survives.
    EXPECT_EQ(r.name, "kept");

    ReverbParams wrong;
    EXPECT_EQ(readArchive(head(5), [&](Archive& ar) { wrong.serialize(ar); }).error, "wrong rv kind");
    // The kind is rejected only after the entries were read, so a refused record can be partly
    // filled and must not be taken as unchanged.
    EXPECT_EQ(wrong.entries.size(), 1u);

    Bytes newer;
    appendU32(newer, 4);
    const auto v = readArchive(newer, [&](Archive& ar) { ReverbParams().serialize(ar); });
    // A version above the current 3 is checked through the recorded version error, not through an
    // error text.
    EXPECT_TRUE(v.versionError);

    // A curve set of version 1 inside a synthesis payload.
    Bytes set;
    appendU32(set, 1);
    for (int i = 0; i < 5; ++i)
        appendFloats(set, {});
    SynthCurveSet c;
    // The expected text is "Corrupt Archive err#rev/reverb_param_io:53", so the check number and
    // source name are part of what this test pins.
    EXPECT_EQ(readArchive(set, [&](Archive& ar) { serialize(ar, c); }).error,
        corruptText(53, "rev/reverb_param_io"));

    // A newer nested record stops the reading too.
    Bytes room = head(3);
    // The outer record is at the current version, so the version error can only come from the room
    // payload.
    appendU32(room, 2);
    EXPECT_TRUE(readArchive(room, [&](Archive& ar) { ReverbParams().serialize(ar); }).versionError);
}

} // namespace
} // namespace kelm
