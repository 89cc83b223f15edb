// The instrument record: the current version through the engine's own writer
// and reader, older versions from a writer of the old layouts kept here, every
// check with its text, and damaged records.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bas/error.h"
#include "eng/storage/instrument_data_io.h"
#include "eng/storage/param_io.h"
#include "tests/engine/eng/params/instrument_fixture.h"
#include "tests/engine/eng/storage/param_io_test_support.h"

namespace kelm {
namespace {

using test::appendU32;
using test::Bytes;
using test::constantCurve;
using test::corruptText;
using test::readArchive;
using test::writeArchive;

// The last row of an instrument without microphones: three empty positions
// with their two angles each, then the two model types.
constexpr size_t kMicRowBytes = 3 * (4 + 8) + 8;

// The record is taken by value because serialize works in both directions and wants a modifiable
// object; the copy lets tests pass const instruments and keeps the caller's data out of its reach.
// With error left null the outcome goes unreported here, so tests that expect a refusal pass a
// string and compare it.
Bytes writeInstrument(InstrumentData d, std::string* error = nullptr)
{
    return writeArchive([&](Archive& ar) { serialize(ar, d); }, error);
}

// Fills the caller's d through the same serialize call the writer uses, so a row order that
// differs between the directions shows up as a failed round trip. The result carries the error
// text, the number of bytes consumed and whether the version was refused.
test::ReadResult readInstrument(const Bytes& bytes, InstrumentData& d)
{
    return readArchive(bytes, [&](Archive& ar) { serialize(ar, d); });
}

TEST(InstrumentDataIo, CurrentVersionReadsBackEqualAndRewritesTheSameBytes)
{
    const InstrumentData original = test::populatedInstrument();
    std::string error;
    const Bytes bytes = writeInstrument(original, &error);
    ASSERT_EQ(error, "");
    ASSERT_GE(bytes.size(), 4u);
    // The record opens with its version as a little-endian 32-bit word, so for versions below 256
    // the first byte is the whole number. Later tests rely on this when they turn a current record
    // into an older one by changing one byte.
    EXPECT_EQ(bytes[0], 61);

    InstrumentData back;
    const auto r = readInstrument(bytes, back);
    ASSERT_EQ(r.error, "");
    // Equality alone would miss a reader that stops early with the last rows still at their
    // defaults in both objects; the byte count shows that the whole record was used.
    EXPECT_EQ(r.consumed, int32_t(bytes.size()));
    EXPECT_TRUE(back == original);
    // Spot checks that equality itself looks at the members.
    EXPECT_EQ(back.info.registerKeys[1].displayName, "Register 2");
    EXPECT_EQ(back.curve58, original.curve58);
    EXPECT_EQ(back.stringsPerKey[100], 3u);
    EXPECT_EQ(back.frequencies, (std::vector<float>{110, 220, 440}));
    EXPECT_EQ(back.voiceValues.governorCurves[11], original.voiceValues.governorCurves[11]);
    EXPECT_EQ(back.voiceValues.extraSurface, original.voiceValues.extraSurface);
    EXPECT_EQ(back.voiceValues.extraListAMapping, 3);

    // Writing the result again compares the stored form too, which covers a member that is
    // serialized but left out of the comparison operator.
    EXPECT_EQ(writeInstrument(back), bytes);
}

// The string scale (B per key), the damper range and the per-key factor
// curves that the model reads are stored too: an instrument authored with them
// reads back with them.
TEST(InstrumentDataIo, StringScaleAndKeyFactorsReadBack)
{
    InstrumentData d = test::populatedInstrument();
    d.inharmonicityReferenceKey = 12.0f;
    d.inharmonicityScale = 0.5f;
    // The table's keys and its logarithms form pairs, so both lists have the same length, and the
    // keys ascend. The writing test further down shows that breaking either rule is refused with
    // check 1701.
    d.inharmonicityTableKeys = {21, 60, 108};
    d.inharmonicityTableLog10 = {-4.1f, -3.5f, -1.7f};
    d.measuredInharmonicity = {1e-4f, 2e-4f};
    d.levelOffsets = {-3, 0, 2};
    d.lastDamperKey = 90.0f;
    d.hasDamperData = 1;
    d.noLid = 1;
    d.keyReleaseNoiseLevel = 0.25f;
    d.impedanceCurve = constantCurve(1.5f);
    d.unisonCurve = constantCurve(0.75f);
    d.volumeCurve = constantCurve(-2.0f);
    d.damperPositionCurve = constantCurve(0.1f);
    std::string error;
    const Bytes bytes = writeInstrument(d, &error);
    ASSERT_EQ(error, "");
    InstrumentData back;
    ASSERT_EQ(readInstrument(bytes, back).error, "");
    EXPECT_EQ(back.inharmonicityTableLog10, d.inharmonicityTableLog10);
    EXPECT_EQ(back.impedanceCurve, d.impedanceCurve);
    EXPECT_EQ(back.lastDamperKey, 90.0f);
    EXPECT_TRUE(back == d);
}

// The damper and pedal noises and the head settings: an instrument authored
// with them reads back with them; a record of the version before them (the
// same bytes without the row) keeps the constructed values, which change
// nothing: sampled pedal noises, gain 1, head differences of 0 dB.
TEST(InstrumentDataIo, NoisesAndHeadReadBackAndOlderRecordsKeepTheDefaults)
{
    InstrumentData d = test::populatedInstrument();
    d.synthesizedDamperNoise = 1;
    d.damperNoiseEqualizer = {400, -6, 0.7f, 1, 3000, 4, 1, 3};
    d.damperNoiseGain = 0.25f;
    d.pedalNoiseDuration = 0.12f;
    d.head = {10.0f, 1.5f, 8.0f, 1500.0f, 7.0f, 0.2f};
    std::string error;
    const Bytes bytes = writeInstrument(d, &error);
    ASSERT_EQ(error, "");
    InstrumentData back;
    ASSERT_EQ(readInstrument(bytes, back).error, "");
    EXPECT_EQ(back.damperNoiseEqualizer, d.damperNoiseEqualizer);
    EXPECT_EQ(back.head, d.head);
    EXPECT_TRUE(back == d);

    // Version 59: no row 128 (a flag, an empty list and eight floats) and no
    // row 129 after it.
    const InstrumentData plain = test::populatedInstrument();
    // The older record is made from the plain instrument, not from d: the rows cut off must hold
    // default values, otherwise the comparison with plain at the end could not succeed.
    Bytes older = writeInstrument(plain);
    // The sizes are unsigned, so a record shorter than the two rows would wrap round in the
    // subtraction below and ask resize for an enormous length. The assertion stops the test before
    // that.
    ASSERT_GT(older.size(), 40u + kMicRowBytes);
    older[0] = 59;
    // Both rows sit at the very end of the record, so cutting the tail gives a true version 59
    // layout. Row 128 takes 40 bytes here: 4 for the flag, 4 for the count of an empty list and 8
    // * 4 for the floats.
    older.resize(older.size() - 40 - kMicRowBytes);
    InstrumentData fromOld;
    const auto r = readInstrument(older, fromOld);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.consumed, int32_t(older.size()));
    EXPECT_EQ(fromOld.synthesizedDamperNoise, 0);
    EXPECT_EQ(fromOld.damperNoiseGain, 1.0f);
    EXPECT_EQ(fromOld.head.levelScale, 0.0f);
    EXPECT_EQ(fromOld.head.shelfScale, 0.0f);
    EXPECT_TRUE(fromOld == plain);
}

// A truncated row or one whose values the engine cannot use is refused with
// its message; writing refuses the same values.
TEST(InstrumentDataIo, HostileNoisesAndHeadRowsAreRefused)
{
    const InstrumentData plain = test::populatedInstrument();
    const Bytes good = writeInstrument(plain);
    // Offsets from here hold only while the equaliser list is empty: flag at 0, list count at 4,
    // gain at 8, duration at 12, then the six head values from 16 to 36. The fourth head value,
    // the shelf frequency, is therefore at 16 + 3 * 4 = 28. One equaliser band in the plain
    // instrument would shift everything after the count by 16 bytes.
    const size_t row = good.size() - 40 - kMicRowBytes; // the flag, the list's count, eight floats
    const float nan = std::nanf("");
    // Overwrites one little-endian word in a fresh copy of the good record. The length stays the
    // same and the cases cannot affect one another, so a refusal comes from the patched word
    // alone.
    const auto patched = [&](size_t at, uint32_t word) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(word >> (8 * i));
        return b;
    };
    const auto bits = [](float x) { return std::bit_cast<uint32_t>(x); };
    // An empty error text means that some error is required but its wording is left open. It is
    // used for the two false list counts, where the failure can surface at different points: with
    // a count of 1 the list swallows the gain's four bytes, each later field moves up by one word,
    // and the record ends a word short.
    const struct {
        const char* what;
        Bytes bytes;
        std::string error;
    } reads[] = {
        {"pedal-noise duration NaN", patched(row + 12, bits(nan)), corruptText(1702)},
        {"pedal-noise duration 0", patched(row + 12, bits(0.0f)), corruptText(1702)},
        {"damper-noise gain negative", patched(row + 8, bits(-1.0f)), corruptText(1702)},
        {"shelf frequency 0", patched(row + 28, bits(0.0f)), corruptText(1702)},
        {"angle warp infinite", patched(row + 36, bits(INFINITY)), corruptText(1702)},
        {"equaliser of one float", patched(row + 4, 1), ""}, // then the row ends early
        {"equaliser longer than the record", patched(row + 4, 1000000), ""},
    };
    for (const auto& c : reads) {
        InstrumentData d;
        const std::string error = readInstrument(c.bytes, d).error;
        if (c.error.empty()) {
            EXPECT_NE(error, "") << c.what;
        } else {
            EXPECT_EQ(error, c.error) << c.what;
        }
    }
    // The version stays at 61, so the reader still expects both last rows. Besides the microphone
    // row, the cuts take the last float, the last five floats, and 37 of the 40 bytes, which
    // leaves three bytes in the middle of the flag.
    for (size_t cut : {kMicRowBytes + 4, kMicRowBytes + 20, kMicRowBytes + 37}) {
        const Bytes shorter(good.begin(), good.end() - std::ptrdiff_t(cut));
        InstrumentData d;
        EXPECT_NE(readInstrument(shorter, d).error, "") << cut;
    }
    // The equaliser is a flat list with four floats to a band: frequency first, Q third, type
    // fourth. The type is stored as a float but has to be a whole number in range, hence the cases
    // 1.5 and 16. The 33 bands make 132 floats, a proper multiple of four, so the length alone
    // does not give them away.
    const struct {
        const char* what;
        std::function<void(InstrumentData&)> change;
    } writes[] = {
        {"three floats", [](InstrumentData& d) { d.damperNoiseEqualizer = {400, -6, 1}; }},
        {"band type 1.5", [](InstrumentData& d) { d.damperNoiseEqualizer = {400, -6, 1, 1.5f}; }},
        {"band type 16", [](InstrumentData& d) { d.damperNoiseEqualizer = {400, -6, 1, 16}; }},
        {"Q 0", [](InstrumentData& d) { d.damperNoiseEqualizer = {400, -6, 0, 1}; }},
        {"frequency NaN", [](InstrumentData& d) { d.damperNoiseEqualizer = {std::nanf(""), -6, 1, 1}; }},
        {"33 bands", [](InstrumentData& d) { d.damperNoiseEqualizer.assign(33 * 4, 1.0f); }},
        {"level scale 100 dB", [](InstrumentData& d) { d.head.levelScale = 100.0f; }},
        {"head angle NaN", [](InstrumentData& d) { d.head.headAngle = std::nanf(""); }},
    };
    for (const auto& c : writes) {
        // Starting again from the plain instrument gives each case a single bad value, so one
        // case's refusal cannot hide that the next case's value was accepted.
        InstrumentData d = plain;
        c.change(d);
        std::string error;
        writeInstrument(d, &error);
        EXPECT_EQ(error, corruptText(1702)) << c.what;
    }
}

// The instrument's own microphones: an instrument authored with them reads
// back with them; a record of the version before them keeps none; a position
// that is not three coordinates within 1 km, an angle past a full turn or a
// model type past 1000 is refused when read and when written.
TEST(InstrumentDataIo, InstrumentMicrophonesReadBackAndHostileOnesAreRefused)
{
    InstrumentData d = test::populatedInstrument();
    // Each microphone has a position of three coordinates and two angles. The two stereo
    // microphones differ in their first coordinate and first angle, so a reader that swapped them
    // or filled both from one would fail the comparison.
    d.stereoMics[0] = {{0.64f, -0.55f, 1.2f}, {10.0f, -5.0f}};
    d.stereoMics[1] = {{0.82f, -0.55f, 1.2f}, {-10.0f, -5.0f}};
    d.monoMic = {{0.73f, -0.55f, 1.2f}, {0.0f, 0.0f}};
    d.stereoMicModel = 2;
    d.monoMicModel = 6;
    std::string error;
    const Bytes bytes = writeInstrument(d, &error);
    ASSERT_EQ(error, "");
    InstrumentData back;
    ASSERT_EQ(readInstrument(bytes, back).error, "");
    EXPECT_EQ(back.stereoMics[1], d.stereoMics[1]);
    EXPECT_EQ(back.monoMicModel, 6);
    EXPECT_TRUE(back == d);

    const InstrumentData plain = test::populatedInstrument();
    Bytes older = writeInstrument(plain);
    // Version 60 already has the noise and head row, so only the microphone row is removed here,
    // unlike the version 59 record above, which loses both.
    older[0] = 60;
    older.resize(older.size() - kMicRowBytes);
    InstrumentData fromOld;
    const auto r = readInstrument(older, fromOld);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.consumed, int32_t(older.size()));
    EXPECT_TRUE(fromOld == plain);

    const float nan = std::nanf("");
    const struct {
        const char* what;
        std::function<void(InstrumentData&)> change;
    } cases[] = {
        {"two coordinates", [](InstrumentData& x) { x.stereoMics[0].position = {1, 2}; }},
        {"a coordinate NaN", [&](InstrumentData& x) { x.monoMic.position = {1, nan, 2}; }},
        {"2 km away", [](InstrumentData& x) { x.stereoMics[1].position = {2000, 0, 1}; }},
        {"elevation 400 degrees", [](InstrumentData& x) { x.monoMic.angles[1] = 400; }},
        {"model 5000", [](InstrumentData& x) { x.stereoMicModel = 5000; }},
        {"model -1", [](InstrumentData& x) { x.monoMicModel = -1; }},
    };
    for (const auto& c : cases) {
        // The copy comes from the instrument with valid microphones, not from the plain one. The
        // positions left alone are therefore real ones, and the refusal belongs to the single
        // field the case changes.
        InstrumentData bad = d;
        c.change(bad);
        std::string refused;
        writeInstrument(bad, &refused);
        EXPECT_EQ(refused, corruptText(1703)) << c.what;
    }
    // On reading: a stereo model type the writer would refuse, patched into
    // valid bytes (the model types are the row's last two words).
    Bytes hostile = bytes;
    const uint32_t model = 5000;
    // The stereo model type is the word that starts 8 bytes before the end and the mono one starts
    // 4 bytes before it. For 5000, which is 0x1388, the loop stores the bytes 88 13 00 00.
    for (int i = 0; i < 4; ++i) hostile[hostile.size() - 8 + size_t(i)] = uint8_t(model >> (8 * i));
    InstrumentData got;
    EXPECT_EQ(readInstrument(hostile, got).error, corruptText(1703));
}

TEST(InstrumentDataIo, NewerAndRefusedVersions)
{
    // 62 is one past the current version. The largest unsigned value would be -1 if the version
    // were compared as a signed number, and would then pass a plain "not newer than" test. 6 lies
    // inside the range but has its own check.
    for (uint32_t version : {6u, 62u, 0xFFFFFFFFu}) {
        Bytes b;
        appendU32(b, version);
        // Zero bytes after the version make sure there is more to read, so the refusal must come
        // from the version and not from running out of data.
        b.resize(64, 0);
        InstrumentData d;
        const auto r = readInstrument(b, d);
        if (version == 6) {
            EXPECT_EQ(r.error, corruptText(1085));
            // Four bytes consumed means that the reader stopped directly after the version word
            // and interpreted nothing behind it.
            EXPECT_EQ(r.consumed, 4);
        } else {
            EXPECT_TRUE(r.versionError) << version;
            EXPECT_NE(r.error, "") << version;
        }
    }
}

TEST(InstrumentDataIo, IdentityBlockOfEveryVersion)
{
    // The identity block has its own version, separate from that of the instrument record around
    // it. 6 is the newest one it accepts, and 7 is included to see the version error.
    for (uint32_t v = 0; v <= 7; ++v) {
        test::ByteWriter w;
        w.u32(v);
        w.u32(4);
        for (const char* text : {"grand", "d", "t1", "t2", "Grand", "D", "2.0", "t5", "about"})
            w.text(text);
        // The optional fields are not stored in the order in which versions added them: text6, new
        // in 4, and the counter, new in 5, come before the index list, new in 3. A reader that
        // checks versions in ascending order would take the fields in the wrong sequence.
        if (v >= 2)
            w.text("pic.png");
        if (v >= 4)
            w.text("t6");
        if (v >= 5)
            w.u32(9);
        if (v >= 3)
            w.ints({1, 2});
        if (v >= 6) {
            w.u32(1);
            for (const char* text : {"grand", "r1", "Register"})
                w.text(text);
        }
        // The target starts with values in the optional fields. When a version does not store one
        // of them, reading has to reset it, so data from an earlier load into the same object
        // cannot survive; the expectations below ask for empty or zero.
        InstrumentInfo info;
        info.picturePath = "kept?";
        info.text6 = "kept?";
        info.registerCounter = 5;
        info.indexList = {7};
        info.registerKeys = {{"a", "b", "c"}};
        const auto r = readArchive(w.b, [&](Archive& ar) { serialize(ar, info); });
        SCOPED_TRACE(v);
        if (v == 7) {
            EXPECT_TRUE(r.versionError);
            continue;
        }
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.consumed, int32_t(w.b.size()));
        EXPECT_EQ(info.classId, 4);
        // The key is put together from several stored texts: the first two are its parts, and the
        // display name joins the fifth and sixth with a slash, so "Grand" and "D" give "Grand/D".
        // The next line checks that name by itself, whatever key equality compares.
        EXPECT_EQ(info.key(), (InstrumentKey{"grand", "d", "Grand/D"}));
        EXPECT_EQ(info.key().displayName, "Grand/D");
        EXPECT_EQ(info.text2, "t2");
        EXPECT_EQ(info.version, "2.0");
        EXPECT_EQ(info.description, "about");
        EXPECT_EQ(info.picturePath, v >= 2 ? "pic.png" : "");
        EXPECT_EQ(info.text6, v >= 4 ? "t6" : "");
        EXPECT_EQ(info.registerCounter, v >= 5 ? 9 : 0);
        EXPECT_EQ(info.indexList, (v >= 3 ? std::vector<uint32_t>{1, 2} : std::vector<uint32_t>{}));
        ASSERT_EQ(info.registerKeys.size(), v >= 6 ? 1u : 0u);
        if (v >= 6) {
            EXPECT_EQ(info.registerKeys[0].displayName, "Register");
        }
    }
}

// ---- Older layouts, written here row by row ----

// The stored values of an old record that the tests vary.
struct OldInstrument {
    // The defaults form a record that passes the reader's checks in each version the tests build.
    // A test that changes one field therefore knows which check it has set off.
    uint32_t type = 1;
    std::string key = "grand";
    uint32_t variant = 1;
    // Stored near the start below version 26 and near the end from 26 on. The value is the same in
    // both places, so one expectation serves for all versions.
    float rate3 = 1000;
    float row8 = 8.5f; // curve1 below 28
    float row12 = 3.0f; // below 2
    // Version 2 stores one list for the key range. It becomes the B values unchanged and the A
    // values at half: {2, 4} gives B {2, 4} and A {1, 2}.
    std::vector<float> rangeX{2, 4}; // version 2
    // The stored number is converted, not copied: 0.5 becomes a constant curve of 13.5. Check 1164
    // limits the input, and the tests see 1.5 and -1.25 refused.
    float t4 = 0.5f; // curve4 below 33
    std::vector<float> list3{0.5f, 2, 1};
    // Component counts of five stored curves, here at the values the reader accepts. Check 1296
    // guards dim22, 1295 guards dim29 and dim30, 1460 guards dim52 and 1461 guards dim53; a count
    // that differs by one is refused.
    uint32_t dim22 = 5, dim29 = 3, dim30 = 3, dim52 = 2, dim53 = 2;
    // These lists turn into the three-component curves 29 and 30. A list of two is completed by
    // repeating its first value, so {1, 2} becomes {1, 2, 1}; three values are taken as they are,
    // and a single one is refused with check 1277.
    std::vector<float> p{1, 2}, r{4, 5}; // row 34 below 8
    std::vector<float> curve33List{7, 8}; // versions 8 to 13
    // Not every stored value is kept: at version 14 a constant of 60 leaves the curve empty, with
    // dimension 0.
    float curve33 = 5;
    // Stored from version 20, but versions 20 and 21 read back as 100 whatever is written here. 43
    // first arrives at version 22.
    float curve43 = 43;
    // Written for versions 8 to 46. It does not end up in a curve of its own; a string set of
    // version 9 needs it to build one of its curves.
    float timbre = 2;
    // Below version 44 a surface is a bare list of values. It reads as one layer whose positions
    // count up from 1, so these two values lie at positions 1 and 2.
    std::vector<float> surfaceList{0.5f, 0.25f};
    std::vector<float> oldY{1, 2}; // values of curves built from two lists
    float value21 = 1, value26 = 1, value27 = 1;
    std::vector<int32_t> playable;
    // There must be at least one key and the keys must strictly ascend: an empty list fails check
    // 1585, while {3, 3} and {21, 60, 59} fail check 1587.
    std::vector<int32_t> keys{21, 60, 108};
    // Lengths of the lists that go with the keys. The first four have to equal the number of keys.
    // n27 follows another rule: 2 is accepted with three keys and also with one, while 3 is
    // refused.
    size_t n20 = 3, n23 = 3, n25 = 3, n26 = 3, n27 = 2;
    // Only the value 9 is looked at, and it selects the hand-written old layout. With any other
    // value the string set goes through its own writer, so the number here does not set the
    // version that is stored.
    uint32_t stringSetVersion = 11;
};

// Gives each component a different value, so that swapped or dropped components are noticed:
// dimension 3 with base 29 yields 29, 30, 31.
InterpolatedData constantOf(uint32_t dim, float base)
{
    std::vector<float> v;
    for (uint32_t i = 0; i < dim; ++i)
        v.push_back(base + float(i));
    InterpolatedData c;
    c.setConstantVector(v);
    return c;
}

using Writer = test::ByteWriter;

// n curves of the constants first, first + 1, ...
void curveRun(Writer& w, int n, float first)
{
    for (int i = 0; i < n; ++i)
        w.curve(first + float(i));
}

// A valid model curves record at the current version.
ModelCurvesRecord validModelCurves()
{
    // Apart from these two members the record keeps its constructed state. Each old instrument
    // record contains one of these, so if it became invalid the tests on old versions would fail
    // before reaching their own subject.
    ModelCurvesRecord m;
    m.lists[11] = {25, 75, 0, 900};
    m.curves[28].setConstant3(0, 0.5f, 1);
    return m;
}

// A string set of version 9, which takes a curve from the timbre entry.
void stringSetVersion9(Writer& w)
{
    // Seven curves are stored here, in groups of 2, 2, 2 and 1. The one at index 7 is missing from
    // the layout and is derived from the timbre entry, which is why reading this string set fails
    // with check 217 when no such entry exists.
    w.u32(9);
    w.ints(std::vector<int32_t>(128, 2));
    curveRun(w, 2, 1);
    curveRun(w, 2, 0);
    w.f32(0.5f);
    curveRun(w, 2, 0);
    w.curve(1);
    w.u32(0);
    w.f32(1);
    w.f32(0);
    w.f32(0);
    w.floats({1});
    w.floats({1});
}

// The stored form of an instrument record of version v.
Bytes oldInstrumentRecord(uint32_t v, const OldInstrument& o = {})
{
    // The conditions below are the old layouts themselves: reader and writer must agree on each
    // row's order, width and version limits, as one misplaced word shifts everything after it.
    // Most numbers name their destination, for example 48 for curve48 and 123 for list30, so a
    // shifted read shows in the values. No rows newer than version 57 are known here, so callers
    // must not ask for more.
    Writer w;
    w.u32(v);
    if (v >= 8) {
        // The identity block is always written in its own version 6, whatever the version of the
        // outer record. Below 8 there is no such block and the reader fills in the identity by
        // itself.
        w.u32(6);
        w.u32(o.type);
        w.text(o.key);
        // keySecond, text1 to text4, version, text5, description, picture, text6
        for (const char* s : {"", "", "", "Grand", "", "1.0", "", "stored", "", ""})
            w.text(s);
        // The register counter, an empty index list and the count of zero register keys close the
        // identity block. The variant after them already belongs to the instrument record and is
        // read as modelKind.
        w.u32(0);
        w.ints({});
        w.u32(0);
        w.u32(o.variant);
    }
    if (v >= 57)
        w.u32(0);
    // The list is empty by default, yet the instrument does not end up without playable keys: the
    // reader puts in {2}, or {53, 72, 84, 101} when the family key is "b1".
    if (v >= 37)
        w.ints(o.playable);
    w.f32(44100);
    w.f32(5000);
    if (v < 26)
        w.f32(o.rate3);
    if (v >= 28)
        w.curve(1);
    else
        w.f32(o.row8);
    w.f32(1.5f);
    if (v >= 19)
        w.curve(2);
    if (v >= 50)
        w.curve(3);
    // Three forms of the same key range. From 3 on keys and both value lists are stored, version 2
    // has one list, and older records have a single number for the whole range, which the reader
    // spreads over keys 21 and 108.
    if (v >= 3) {
        w.ints({21, 108});
        w.floats({1, 1});
        w.floats({2, 2});
    } else if (v == 2) {
        w.ints({30, 90});
        w.floats(o.rangeX);
    } else {
        w.f32(o.row12);
    }
    if (v >= 56)
        w.u32(5);
    w.f32(2.5f);
    w.f32(0);
    w.f32(4.5f);
    if (v >= 33)
        w.curve(4);
    else
        w.f32(o.t4);
    if (v >= 11) {
        w.curve(5);
        w.floats(o.list3);
    }
    if (v >= 49)
        w.curve(6);
    if (v >= 38)
        curveRun(w, 2, 7);
    if (v >= 40)
        w.curve(9);
    if (v >= 39)
        w.curve(10);
    if (v >= 41)
        curveRun(w, 3, 11);
    if (v >= 8)
        w.curve(14);
    if (v >= 9)
        w.curve(15);
    if (v >= 21)
        w.curve(16);
    if (v >= 10)
        w.f32(5);
    if (v >= 8) {
        curveRun(w, 5, 17);
        w.record(constantOf(o.dim22, 0));
    }
    // From 46 on a second set of hardness curves follows the first. Before that the reader uses
    // the first set for both, so hardnessCurvesB[2] is 19 at version 45 and 25 at version 46, and
    // the shape is a copy of the levels.
    if (v >= 46) {
        curveRun(w, 5, 23);
        w.record(constantOf(5, 1));
    }
    if (v >= 8)
        w.record(ProfilData{});
    if (v >= 8 && v <= 13)
        w.f32(33);
    if (v >= 8) {
        w.record(constantOf(o.dim29, 29));
        w.record(constantOf(o.dim30, 30));
    } else {
        w.floats(o.p);
        w.floats(o.r);
    }
    if (v >= 8) {
        w.floats({4});
        curveRun(w, 2, 31);
    }
    // Curve 33 changes form at 14. The plain list of versions 8 to 13 becomes the curve's values
    // without positions, and below 8 nothing is stored and the curve is a constant 1.
    if (v >= 14)
        w.curve(o.curve33);
    else if (v >= 8)
        w.floats(o.curve33List);
    if (v >= 8) {
        w.curve(34);
        w.record(constantOf(2, 35));
    }
    if (v >= 13)
        w.curve(36);
    if (v >= 27) {
        w.f32(6);
        w.floats({5});
        w.curve(37);
    }
    if (v >= 48) {
        curveRun(w, 4, 38);
        w.floats({6});
        w.curve(42);
    }
    if (v >= 20) {
        w.f32(7);
        w.curve(o.curve43);
    }
    if (v >= 8 && v < 47)
        w.curve(o.timbre);
    if (v >= 8)
        w.f32(8);
    if (v >= 11)
        w.curve(44);
    if (v >= 5)
        w.f32(9);
    w.f32(10);
    w.f32(11);
    // Up to version 10 a second curve follows that has to be read past but not kept. It is
    // negative so that a reader that stored it in place of the first would be caught, since
    // curve45 must be 45. The lone -1 values written below version 8 stand out in the same way.
    if (v >= 8) {
        w.curve(45);
        if (v <= 10)
            w.curve(-45);
    } else {
        w.ints({21, 108});
        w.floats(o.oldY);
    }
    if (v >= 8) {
        w.f32(12);
        w.f32(13);
        w.curve(46);
    }
    if (v >= 11 && v <= 50)
        w.f32(56);
    if (v >= 24)
        w.curve(47);
    if (v < 15)
        for (int i = 0; i < 3; ++i)
            w.floats({58});
    if (v >= 8) {
        curveRun(w, 3, 48);
    } else {
        w.f32(48);
        w.f32(49);
        w.f32(50);
    }
    if (v >= 35)
        w.u32(3);
    // Versions 3 to 7 store positions and values that are joined into a curve. Below 3 there is no
    // row at all and the reader supplies a curve of three points.
    if (v >= 8) {
        w.curve(51);
    } else if (v >= 3) {
        w.floats({-1, 1});
        w.floats(o.oldY);
    }
    if (v >= 45)
        w.f32(14);
    // Before 25 the two numbers are not two curves: they become the two components of curve52,
    // giving {52, 53}, while curve53 gets the fixed values {1, 0}.
    if (v >= 25) {
        w.record(constantOf(o.dim52, 52));
        w.record(constantOf(o.dim53, 53));
        w.curve(54);
        w.f32(15);
    } else {
        w.f32(52);
        w.f32(53);
    }
    // The first surface has three cases, the second below only two: below 25 the first one has no
    // row and reads as a constant 0, whereas the second is stored in all versions, as a list or as
    // a surface.
    if (v >= 44)
        w.record(test::twoLayerSurface(1));
    else if (v >= 25)
        w.floats(o.surfaceList);
    w.f32(16);
    if (v >= 44)
        w.record(test::twoLayerSurface(2));
    else
        w.floats(o.surfaceList);
    w.ints({3});
    w.floats({7});
    for (int i = 17; i <= 20; ++i)
        w.f32(float(i));
    if (v >= 4) {
        w.floats({8});
        w.floats({9});
    }
    w.f32(o.value21);
    w.f32(22);
    w.f32(23);
    if (v < 8)
        w.f32(-1);
    if (v >= 7) {
        w.f32(24);
        w.curve(55);
    }
    if (v < 8)
        w.floats({-1});
    w.f32(25);
    w.f32(o.value26);
    w.f32(o.value27);
    w.record(SevenValueRecord{});
    if (o.stringSetVersion == 9) {
        stringSetVersion9(w);
    } else {
        StringSetRecord strings;
        strings.stringsPerKey.assign(128, 2);
        w.record(strings);
    }
    w.record(CurveSurfaceRecord{});
    w.record(validModelCurves());
    if (v < 17) {
        w.u32(1);
        for (int i = 0; i < 4; ++i)
            w.f32(0);
        for (int i = 0; i < 4; ++i)
            w.floats({});
        w.u32(0);
        w.f32(0);
        w.floats({});
        w.floats({});
    }
    if (v >= 8) {
        w.u32(1);
        w.u32(1);
    }
    // The 85 marks the stored entry, so version 2 can be told apart from versions 0 and 1, which
    // store none and get a default entry.
    if (v >= 2) {
        ModelEntryRecord entry;
        entry.values[1] = 85;
        w.record(entry);
    }
    if (v >= 8) {
        w.record(SixValueListRecord{});
        w.floats({10});
        w.floats({11});
        w.floats({12});
    }
    if (v >= 32) {
        w.floats({1, 2, 3, 4});
        w.floats({1, 2});
        w.u32(4);
        w.u32(5);
    }
    if (v >= 55)
        w.u32(6);
    if (v >= 12)
        w.record(EightValueRecord{});
    if (v >= 42)
        w.record(FiveCurveRecord{});
    if (v >= 54)
        w.record(FourCurveRecord{});
    w.ints(o.keys);
    w.floats({94});
    w.u32(3);
    w.floats({});
    w.floats({1});
    w.floats({});
    if (v >= 8)
        w.u32(0);
    w.floats({97});
    for (int i = 0; i < 3; ++i)
        w.floats({98});
    // This length and the four that follow from OldInstrument are compared with the key list by
    // the reader, so a test that changes the keys has to change them as well.
    w.floats(std::vector<float>(o.n20, 99));
    if (v >= 43)
        w.floats({100, 100, 100});
    if (v >= 53)
        w.floats({101, 101, 101});
    w.floats(std::vector<float>(o.n23, 102));
    w.floats({103});
    w.floats(std::vector<float>(o.n25, 104));
    w.floats(std::vector<float>(o.n26, 105));
    w.ints({106});
    w.u32(107);
    w.floats(std::vector<float>(o.n27, 108));
    w.f32(109);
    w.f32(109.5f);
    if (v >= 34) {
        w.u32(1);
        RangeCurveRecord range;
        range.range = {1, 2};
        range.curve.setConstant3(1, 2, 3);
        w.record(range);
    }
    if (v >= 36)
        w.f32(111);
    if (v >= 18)
        w.f32(112);
    // The three numbers stored before 16 become the first three of the eight curves as constants
    // 113, 113.5 and 114; the reader adds fixed values for the other five.
    if (v >= 16) {
        w.record(EightCurveRecord{});
    } else {
        w.f32(113);
        w.f32(113.5f);
        w.f32(114);
    }
    if (v >= 26) {
        w.record(test::twoLayerSurface(3));
    } else if (v >= 8) {
        InterpolatedData c;
        // Six values over three positions make points of two components. The reader turns each
        // point into a layer at its position and keeps the first component, so the values 3, 6 and
        // 9 become constant layers at 30, 60 and 90.
        c.setPoints({30, 60, 90}, {3, 30, 6, 60, 9, 90}, false);
        w.record(c);
    } else if (v >= 3) {
        w.floats({30, 60});
        w.floats(o.oldY);
    }
    if (v >= 11)
        w.floats({115});
    if (v >= 26) {
        w.f32(o.rate3);
        w.u32(8);
    }
    if (v >= 31)
        curveRun(w, 2, 56);
    if (v >= 23) {
        w.u32(9);
        w.u32(10);
    }
    // From 30 to 36 one curve is stored, which becomes the only layer of the surface, without a
    // layer position. Below 30 no row exists and the reader supplies a layer of five points.
    if (v >= 37)
        w.record(test::twoLayerSurface(4));
    else if (v >= 30)
        w.record(test::twoPointCurve(119));
    if (v >= 8) {
        w.f32(120);
        w.u32(11);
    }
    if (v >= 8 && v <= 12)
        w.floats({121});
    if (v >= 8) {
        w.floats({122});
        w.f32(33);
    }
    w.floats({123});
    w.floats({123.5f});
    // Below version 9 there is no frequency list, and the reader provides a table of 46 entries
    // with 440 at index 13.
    if (v >= 9)
        w.floats({124});
    if (v >= 22)
        w.curve(125);
    return w.b;
}

// The outcome of a read together with what it left in the archive's named entries. Those entries
// pass values between nested records during a read, so they say something that the finished
// instrument cannot.
struct OldRead {
    test::ReadResult result;
    bool preProEntry = false;
    bool timbreEntryLeft = false;
};

OldRead readOld(const Bytes& bytes, InstrumentData& d)
{
    OldRead out;
    out.result = readArchive(bytes, [&](Archive& ar) {
        serialize(ar, d);
        // Two questions are needed because an entry can exist with a null value: hasEntry tells
        // that case from a missing entry, which the value alone might not. The archive is only at
        // hand inside this callback, so its state is noted here and returned with the result.
        out.preProEntry = ar.hasEntry("pre_pro") && ar.entryValue("pre_pro") == nullptr;
        out.timbreEntryLeft = ar.hasEntry("TIMBRE_FACT");
    });
    return out;
}

TEST(InstrumentDataIo, EveryOlderVersionReadsToItsEndAndWritesAsTheCurrentOne)
{
    // Version 57 is the last one the old writer knows, and 6 is left out because the reader
    // refuses it. Running through all the others hits both sides of each version limit in the
    // layouts.
    for (uint32_t v = 0; v <= 57; ++v) {
        if (v == 6)
            continue;
        const Bytes bytes = oldInstrumentRecord(v);
        InstrumentData d;
        const OldRead r = readOld(bytes, d);
        ASSERT_EQ(r.result.error, "") << v;
        // Stopping exactly at the end shows that the reader and the writer above agree on the
        // total width of the rows. The values checked next lie near the start and the end, so two
        // errors that cancel out in length would still be likely to show.
        EXPECT_EQ(r.result.consumed, int32_t(bytes.size())) << v;
        EXPECT_EQ(r.preProEntry, v < 8) << v;
        // The timbre entry has to be gone once the record is read, or a later record in the same
        // archive could pick it up.
        EXPECT_FALSE(r.timbreEntryLeft) << v;
        EXPECT_EQ(d.rate3, 1000.0f) << v;
        EXPECT_EQ(d.list30, std::vector<float>{123}) << v;
        EXPECT_EQ(d.curve58, constantCurve(v >= 22 ? 125.0f : 0.0f)) << v;
        // None of these versions stores voice values, so they must equal a freshly constructed
        // record.
        EXPECT_TRUE(d.voiceValues == VoiceValuesRecord()) << v;

        std::string error;
        // What the reader makes up for missing rows has to satisfy the writer's checks as well.
        // Otherwise an old instrument could be opened but not saved again.
        const Bytes current = writeInstrument(d, &error);
        ASSERT_EQ(error, "") << v;
        InstrumentData back;
        ASSERT_EQ(readInstrument(current, back).error, "") << v;
        EXPECT_TRUE(back == d) << v;
    }
}

// One value for each position gives a curve with a single component, so x and y must have the same
// length.
InterpolatedData linePoints(std::vector<float> x, std::vector<float> y)
{
    InterpolatedData c;
    c.setPoints(x, y, false);
    return c;
}

TEST(InstrumentDataIo, OlderVersionsGetTheirValues)
{
    using Check = std::function<void(const InstrumentData&)>;
    // The family key influences more than the identity: the check at version 46 expects a
    // different list of playable keys for this one.
    OldInstrument b1;
    b1.key = "b1";
    // Used on both sides of one limit: with this variant version 51 sets hardnessFixed and version
    // 52 leaves it at 0.
    OldInstrument variant4;
    variant4.variant = 4;
    OldInstrument sixty;
    sixty.curve33 = 60;
    OldInstrument twoP;
    // Only p gets the full three values. r keeps two, so the same record shows a list taken as it
    // is and a list completed from its first value.
    twoP.p = {1, 2, 3};
    const struct {
        uint32_t version;
        OldInstrument old;
        Check check;
    } cases[] = {
        {0, {}, [](const InstrumentData& d) {
             EXPECT_EQ(d.info.description, "This is an instrument from Sonavel v2.x");
             EXPECT_EQ(d.info.familyKey, "??");
             EXPECT_EQ(d.info.version, "1.0");
             EXPECT_EQ(d.modelKind, 0);
             EXPECT_EQ(d.clavinetSwitchesPresent, 1);
             EXPECT_EQ(d.curve1, constantCurve(8.5f));
             EXPECT_EQ(d.keyRange, (std::vector<int32_t>{21, 108}));
             // Version 0 stores only the number 3 for the range. B takes it for both keys and A
             // takes half of it, 1.5.
             EXPECT_EQ(d.keyRangeValuesA, (std::vector<float>{1.5f, 1.5f}));
             EXPECT_EQ(d.keyRangeValuesB, (std::vector<float>{3, 3}));
             EXPECT_EQ(d.curve4, constantCurve(13.5f));
             EXPECT_EQ(d.strikePointCurve, constantCurve(0.125f));
             EXPECT_EQ(d.list3, (std::vector<float>{0.4f, 2, 1}));
             EXPECT_EQ(d.velocityResponse, linePoints({0, 1}, {0, 1}));
             EXPECT_EQ(d.hardnessLevels.values, (std::vector<float>{-0.0078125f, 0, 0.5f, 1, 1.015625f}));
             EXPECT_EQ(d.hardnessCurvesB[4], constantCurve(1));
             EXPECT_EQ(d.curve29.values, (std::vector<float>{1, 2, 1}));
             EXPECT_EQ(d.curve30.values, (std::vector<float>{4, 5, 4}));
             EXPECT_EQ(d.curve36.values, (std::vector<float>{3}));
             EXPECT_EQ(d.curve45, linePoints({21, 108}, {1, 2}));
             EXPECT_EQ(d.curve48, constantCurve(48));
             EXPECT_EQ(d.curve47, linePoints({0, 1000}, {0.01f, 1000}));
             // The values of this curve are natural logarithms of 20000, 500 and 32, so the
             // expectation is computed and not typed in as decimals.
             EXPECT_EQ(d.curve51, linePoints({-6, 0, 4}, {std::log(20000.0f), std::log(500.0f), std::log(32.0f)}));
             EXPECT_EQ(d.value9, 5000);
             EXPECT_EQ(d.value14, 0);
             EXPECT_EQ(d.curve52.values, (std::vector<float>{52, 53}));
             EXPECT_EQ(d.curve53.values, (std::vector<float>{1, 0}));
             EXPECT_EQ(d.partialSurfaceA.layers, std::vector<InterpolatedData>{constantCurve(0)});
             EXPECT_EQ(d.partialSurfaceB.layers, std::vector<InterpolatedData>{linePoints({1, 2}, {0.5f, 0.25f})});
             EXPECT_TRUE(d.list8.empty());
             EXPECT_EQ(d.value24, 6);
             EXPECT_EQ(d.curve55, constantCurve(0));
             ASSERT_EQ(d.modelEntries.size(), 1u);
             EXPECT_TRUE(d.modelEntries[0] == ModelEntryRecord());
             EXPECT_TRUE(d.sixValueSet == SixValueListRecord());
             EXPECT_EQ(d.list13, (std::vector<float>{0, 0, 0, 0}));
             EXPECT_EQ(d.setting6, 1u);
             EXPECT_TRUE(d.fourCurves == FourCurveRecord());
             EXPECT_EQ(d.playableKeys, (std::vector<uint32_t>{2}));
             EXPECT_EQ(d.list21, (std::vector<float>{99, 99, 99}));
             ASSERT_EQ(d.rangeCurves.size(), 1u);
             EXPECT_EQ(d.rangeCurves[0].range, (std::vector<float>{0, 100}));
             EXPECT_EQ(d.rangeCurves[0].curve.values, (std::vector<float>{0, 0, 0}));
             EXPECT_EQ(d.value31, 0);
             // The first three numbers come from the record and the last five are the reader's
             // fixed values for curves that version 0 does not store.
             const float eight[8] = {113, 113.5f, 114, 0.1f, 0, 3, 0.8f, 0.5f};
             for (size_t i = 0; i < 8; ++i)
                 EXPECT_EQ(d.eightCurves.curves[i], constantCurve(eight[i])) << i;
             EXPECT_EQ(d.thirdSurface.layerPositions, (std::vector<float>{21, 108}));
             EXPECT_EQ(d.thirdSurface.layers, (std::vector<InterpolatedData>{constantCurve(2), constantCurve(1)}));
             EXPECT_EQ(d.list28, (std::vector<float>{1, 1}));
             EXPECT_EQ(d.setting9, 1u);
             EXPECT_EQ(d.surface4.layers,
                 std::vector<InterpolatedData>{linePoints({0.2f, 0.7f, 1, 1.5f, 5}, {0.1f, 0.2f, 1, 0.2f, 0.1f})});
             EXPECT_EQ(d.value32, -90);
             EXPECT_EQ(d.setting11, 2u);
             ASSERT_EQ(d.frequencies.size(), 46u);
             EXPECT_EQ(d.frequencies[13], 440.0f);
             EXPECT_EQ(d.frequencies[45], 2835.3499f);
             EXPECT_EQ(d.curve7, linePoints({24, 72, 84, 96, 108}, {0.02f, 0.03f, 0.05f, 0.08f, 0.1f}));
             EXPECT_EQ(d.curve8, linePoints({24, 36, 48, 60, 72, 84, 96, 108}, {10, 15, 20, 25, 20, 15, 10, 5}));
             // Pointers to members let one loop compare many curves with their constants. A
             // failure prints only the expected value, and values such as 0 and 1 occur several
             // times here, so the printed number may fit more than one member.
             const std::pair<InterpolatedData InstrumentData::*, float> constants[] = {
                 {&InstrumentData::curve6, 1},
                 {&InstrumentData::curve9, 1},
                 {&InstrumentData::curve10, 0.6f},
                 {&InstrumentData::curve11, 0.3f},
                 {&InstrumentData::curve12, 15},
                 {&InstrumentData::curve13, 0.6f},
                 {&InstrumentData::hammerNoiseCurve, 1},
                 {&InstrumentData::curve15, 0},
                 {&InstrumentData::curve16, 0.5f},
                 {&InstrumentData::curve31, 0},
                 {&InstrumentData::curve32, 0},
                 {&InstrumentData::curve33, 1},
                 {&InstrumentData::curve34, 0},
                 {&InstrumentData::curve35, 0},
                 {&InstrumentData::curve37, 1},
                 {&InstrumentData::curve42, 0},
                 {&InstrumentData::curve43, 100},
                 {&InstrumentData::curve44, 1},
                 {&InstrumentData::curve46, 0},
                 {&InstrumentData::curve54, 0},
                 {&InstrumentData::curve56, 1},
                 {&InstrumentData::curve57, 1},
                 {&InstrumentData::curve58, 0},
             };
             for (const auto& [member, value] : constants)
                 EXPECT_EQ(d.*member, constantCurve(value)) << value;
             // These four curves have no stored row before version 48 and get no constant either:
             // they stay without values and positions, which differs from a constant curve of 0.
             for (const InterpolatedData* c : {&d.curve38, &d.curve39, &d.curve40, &d.curve41})
                 EXPECT_TRUE(c->values.empty() && c->positions.empty());
             const std::pair<float InstrumentData::*, float> scalars[] = {
                 {&InstrumentData::value5, 4500},
                 {&InstrumentData::value6, 1.8f},
                 {&InstrumentData::value7, 0},
                 {&InstrumentData::value8, 120},
                 {&InstrumentData::value12, 1},
                 {&InstrumentData::value13, 1},
                 {&InstrumentData::value15, 1},
                 {&InstrumentData::value30, 0},
                 {&InstrumentData::value33, 0},
             };
             for (const auto& [member, value] : scalars)
                 EXPECT_EQ(d.*member, value) << value;
             EXPECT_EQ(d.list4, std::vector<float>{1000});
             EXPECT_EQ(d.list5, (std::vector<float>{0, 0.2f, 0.5f}));
             EXPECT_EQ(d.list14, (std::vector<float>{0, 0}));
             EXPECT_EQ(d.setting3, 0u);
             EXPECT_EQ(d.setting8, 0u);
         }},
        {1, twoP, [](const InstrumentData& d) {
             EXPECT_EQ(d.curve29.values, (std::vector<float>{1, 2, 3}));
             EXPECT_EQ(d.curve30.values, (std::vector<float>{4, 5, 4}));
         }},
        {2, {}, [](const InstrumentData& d) {
             EXPECT_EQ(d.keyRange, (std::vector<int32_t>{30, 90}));
             EXPECT_EQ(d.keyRangeValuesA, (std::vector<float>{1, 2}));
             EXPECT_EQ(d.keyRangeValuesB, (std::vector<float>{2, 4}));
             EXPECT_EQ(d.modelEntries[0].values[1], 85);
         }},
        {7, {}, [](const InstrumentData& d) {
             EXPECT_EQ(d.curve51, linePoints({-1, 1}, {1, 2}));
             EXPECT_EQ(d.thirdSurface.layerPositions, (std::vector<float>{30, 60}));
             EXPECT_EQ(d.thirdSurface.layers, (std::vector<InterpolatedData>{constantCurve(1), constantCurve(2)}));
             EXPECT_EQ(d.value24, 24);
             EXPECT_EQ(d.value9, 9);
         }},
        {8, {}, [](const InstrumentData& d) {
             EXPECT_EQ(d.info.description, "stored");
             EXPECT_EQ(d.info.familyKey, "grand");
             EXPECT_EQ(d.modelKind, 1);
             EXPECT_EQ(d.curve33.values, (std::vector<float>{7, 8}));
             EXPECT_TRUE(d.curve33.positions.empty());
             EXPECT_EQ(d.curve45, constantCurve(45));
             EXPECT_EQ(d.curve36.values, (std::vector<float>{3, 3}));
             EXPECT_EQ(d.value14, std::numbers::pi_v<float> / 2);
             EXPECT_EQ(d.thirdSurface.layerPositions, (std::vector<float>{30, 60, 90}));
             EXPECT_EQ(d.thirdSurface.layers[2], constantCurve(9));
             EXPECT_EQ(d.frequencies.size(), 46u);
         }},
        {9, {}, [](const InstrumentData& d) { EXPECT_EQ(d.frequencies, std::vector<float>{124}); }},
        {14, sixty, [](const InstrumentData& d) {
             EXPECT_TRUE(d.curve33.values.empty());
             EXPECT_EQ(d.curve33.dim, 0u);
         }},
        {20, {}, [](const InstrumentData& d) { EXPECT_EQ(d.curve43, constantCurve(100)); }},
        {21, {}, [](const InstrumentData& d) { EXPECT_EQ(d.curve43, constantCurve(100)); }},
        {22, {}, [](const InstrumentData& d) { EXPECT_EQ(d.curve43, constantCurve(43)); }},
        {25, {}, [](const InstrumentData& d) {
             EXPECT_EQ(d.partialSurfaceA.layers, std::vector<InterpolatedData>{linePoints({1, 2}, {0.5f, 0.25f})});
             EXPECT_EQ(d.thirdSurface.layers.size(), 3u);
         }},
        {29, {}, [](const InstrumentData& d) { EXPECT_EQ(d.surface4.layers[0].positions.size(), 5u); }},
        {30, {}, [](const InstrumentData& d) {
             EXPECT_EQ(d.surface4.layers, std::vector<InterpolatedData>{test::twoPointCurve(119)});
             EXPECT_TRUE(d.surface4.layerPositions.empty());
         }},
        {32, {}, [](const InstrumentData& d) { EXPECT_EQ(d.curve4, constantCurve(13.5f)); }},
        {33, {}, [](const InstrumentData& d) { EXPECT_EQ(d.curve4, constantCurve(4)); }},
        {45, {}, [](const InstrumentData& d) {
             EXPECT_EQ(d.hardnessCurvesB[2], constantCurve(19));
             EXPECT_EQ(d.hardnessShape, d.hardnessLevels);
             EXPECT_EQ(d.value14, 14);
             EXPECT_EQ(d.sustainResponse, linePoints({0, 1}, {0, 1}));
         }},
        {46, b1, [](const InstrumentData& d) {
             EXPECT_EQ(d.playableKeys, (std::vector<uint32_t>{53, 72, 84, 101}));
             EXPECT_EQ(d.hardnessCurvesB[2], constantCurve(25));
         }},
        {51, variant4, [](const InstrumentData& d) { EXPECT_EQ(d.hardnessFixed, 1); }},
        {52, variant4, [](const InstrumentData& d) { EXPECT_EQ(d.hardnessFixed, 0); }},
        {55, {}, [](const InstrumentData& d) {
             EXPECT_EQ(d.setting2, 1u);
             EXPECT_EQ(d.setting6, 6u);
             EXPECT_EQ(d.sustainResponse, constantCurve(3));
         }},
        {57, {}, [](const InstrumentData& d) {
             EXPECT_EQ(d.clavinetSwitchesPresent, 0);
             EXPECT_EQ(d.setting2, 5u);
             EXPECT_EQ(d.playableKeys, (std::vector<uint32_t>{2}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        InstrumentData d;
        // The assertion leaves the whole test, so after a failed read the later cases do not run.
        // The trace above names the version concerned.
        ASSERT_EQ(readOld(oldInstrumentRecord(c.version, c.old), d).result.error, "");
        c.check(d);
    }
}

TEST(InstrumentDataIo, TimbreEntryServesOnlyTheRecordThatSetIt)
{
    OldInstrument withOldStrings;
    withOldStrings.stringSetVersion = 9;
    withOldStrings.timbre = 0.5f;
    // Version 46 is the last to store the timbre curve and 47 is the first without it, while the
    // string sets in both need it. The pair shows the entry being used and then being missing.
    for (uint32_t first : {46u, 47u}) {
        Bytes both = oldInstrumentRecord(first, withOldStrings);
        const Bytes second = oldInstrumentRecord(47, withOldStrings);
        // Both records lie in one archive, one behind the other, so entries left by the first
        // would be visible while the second is read.
        both.insert(both.end(), second.begin(), second.end());
        InstrumentData a, b;
        const auto r = readArchive(both, [&](Archive& ar) {
            serialize(ar, a);
            if (!ar.failed())
                serialize(ar, b);
        });
        if (first == 46) {
            // The first record's string set scales the stored timbre curve; the
            // second one finds no timbre entry.
            EXPECT_EQ(a.stringSet.curves[7], constantCurve(90));
            EXPECT_EQ(r.error, corruptText(217));
        } else {
            EXPECT_EQ(r.error, corruptText(217));
            // With 47 first the two records are identical, so half of the bytes is exactly the
            // length of one. Stopping before that point shows that the first record was refused
            // already.
            EXPECT_LT(r.consumed, int32_t(both.size() / 2));
        }
    }
}

TEST(InstrumentDataIo, EveryCheckFailsWithItsText)
{
    // Builds a record from the defaults with one change applied, which allows a case to be written
    // as a single expression in the table below.
    const auto with = [](auto change) {
        OldInstrument o;
        change(o);
        return o;
    };
    // The version of a case must be one that stores the changed field. Check 1164 is tried at 32,
    // the last version with the stored number behind curve4, and check 1277 at 7, the last with
    // the two plain lists.
    const struct {
        int check;
        uint32_t version;
        OldInstrument old;
    } cases[] = {
        {1094, 57, with([](OldInstrument& o) { o.type = 20; })},
        {1099, 57, with([](OldInstrument& o) { o.variant = 6; })},
        {1164, 32, with([](OldInstrument& o) { o.t4 = 1.5f; })},
        {1164, 32, with([](OldInstrument& o) { o.t4 = -1.25f; })},
        {1177, 57, with([](OldInstrument& o) { o.list3.clear(); })},
        {1177, 57, with([](OldInstrument& o) { o.list3 = {0, 1}; })},
        {1295, 57, with([](OldInstrument& o) { o.dim29 = 2; })},
        {1295, 8, with([](OldInstrument& o) { o.dim30 = 4; })},
        {1296, 57, with([](OldInstrument& o) { o.dim22 = 4; })},
        {1277, 7, with([](OldInstrument& o) { o.r = {1}; })},
        {1460, 57, with([](OldInstrument& o) { o.dim52 = 1; })},
        {1461, 25, with([](OldInstrument& o) { o.dim53 = 3; })},
        {1501, 57, with([](OldInstrument& o) { o.value21 = 0; })},
        {1522, 57, with([](OldInstrument& o) { o.value26 = -1; })},
        {1523, 57, with([](OldInstrument& o) { o.value27 = 0; })},
        {1585, 57, with([](OldInstrument& o) { o.keys.clear(); })},
        {1587, 57, with([](OldInstrument& o) { o.keys = {3, 3}; })},
        {1587, 57, with([](OldInstrument& o) { o.keys = {21, 60, 59}; })},
        {1604, 57, with([](OldInstrument& o) { o.n20 = 2; })},
        {1615, 57, with([](OldInstrument& o) { o.n23 = 4; })},
        {1617, 57, with([](OldInstrument& o) { o.n25 = 0; })},
        {1618, 57, with([](OldInstrument& o) { o.n26 = 2; })},
        {1621, 57, with([](OldInstrument& o) { o.n27 = 3; })},
    };
    for (const auto& c : cases) {
        InstrumentData d;
        EXPECT_EQ(readOld(oldInstrumentRecord(c.version, c.old), d).result.error, corruptText(c.check))
            << c.check << " at version " << c.version;
    }
    // One key position is enough.
    OldInstrument single;
    single.keys = {3};
    // The four lengths tied to the keys shrink along with them, while n27 keeps its default of 2
    // and is still accepted.
    single.n20 = single.n23 = single.n25 = single.n26 = 1;
    InstrumentData d;
    EXPECT_EQ(readOld(oldInstrumentRecord(57, single), d).result.error, "");
}

TEST(InstrumentDataIo, OldCurvesWithoutValuesAreRefused)
{
    // Curves that old records build from stored positions and values.
    OldInstrument noValues;
    // Without values the stored positions stand alone. Versions 3 and 7 both use this list for
    // curve45, curve51 and the third surface; from version 8 on it is not written, so later
    // versions could not show the error.
    noValues.oldY.clear();
    for (uint32_t v : {3u, 7u}) {
        InstrumentData d;
        const auto r = readOld(oldInstrumentRecord(v, noValues), d);
        EXPECT_EQ(r.result.error, "Corrupt Archive: stored values that form no curve") << v;
    }
}

TEST(InstrumentDataIo, WritingRefusesWhatCouldNotBeReadBack)
{
    // The writer applies the same numbered checks as the reader, so a bad instrument is refused
    // when it is saved and not first discovered when it is loaded.
    const struct {
        int check;
        std::function<void(InstrumentData&)> change;
    } cases[] = {
        {1094, [](InstrumentData& d) { d.info.classId = 25; }},
        {1099, [](InstrumentData& d) { d.modelKind = 6; }},
        {1296, [](InstrumentData& d) { d.hardnessLevels = constantCurve(1); }},
        {1587, [](InstrumentData& d) { d.keyPositions = {5, 4}; }},
        {1618, [](InstrumentData& d) { d.qPerKey.pop_back(); }},
        {1701, [](InstrumentData& d) { d.inharmonicityTableKeys = {21, 108}; }},
        {1701,
            [](InstrumentData& d) {
                // Both lists have two entries, so their lengths agree and the descending keys are
                // the only reason for the refusal. The case before it changes just the keys.
                d.inharmonicityTableKeys = {60, 21};
                d.inharmonicityTableLog10 = {-3, -4};
            }},
    };
    for (const auto& c : cases) {
        InstrumentData d = test::populatedInstrument();
        c.change(d);
        std::string error;
        writeInstrument(d, &error);
        EXPECT_EQ(error, corruptText(c.check));
    }
}

using test::mutate;

TEST(InstrumentDataIo, DamagedRecordsAreRefusedCleanly)
{
    // Has to exist before the first record is built, so that it counts the reports of the whole
    // test; the last line expects none.
    ScopedReportCapture capture; // internal errors must not come from data
    // Four different layouts as starting points: the current one, the oldest, the last before the
    // identity block was added, and one in between. Taking them in turn gives each 500 of the 2000
    // rounds.
    const Bytes sources[] = {writeInstrument(test::populatedInstrument()), oldInstrumentRecord(0), oldInstrumentRecord(7),
        oldInstrumentRecord(30)};
    // The fixed seed makes the generator produce the same sequence in each run, so a round number
    // printed by a failure can be found again.
    std::mt19937 rng(20261213);
    int refused = 0;
    for (int round = 0; round < 2000; ++round) {
        const Bytes& original = sources[size_t(round) % std::size(sources)];
        const Bytes damaged = mutate(original, rng);
        InstrumentData d;
        const auto r = readInstrument(damaged, d);
        // A shortened record must fail, since a valid one is used up to its last byte. Damage that
        // keeps the length may produce another valid record, so nothing is demanded there.
        if (damaged.size() < original.size()) {
            EXPECT_NE(r.error, "") << round;
        }
        if (!r.error.empty()) {
            ++refused;
            continue;
        }
        std::string error;
        // A record that was accepted in spite of its damage goes through the writer too, which
        // exercises its checks on unusual values. Either outcome is fine here.
        writeInstrument(d, &error); // may refuse, never crash
    }
    // Guards the test itself: if the damage were too mild, nearly everything would be accepted and
    // the rounds would prove little. More than a quarter of them must end in a refusal.
    EXPECT_GT(refused, 500);
    EXPECT_EQ(capture.count(), 0u);
}

} // namespace
} // namespace kelm
