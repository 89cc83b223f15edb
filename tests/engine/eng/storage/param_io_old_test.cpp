// Whole-sound records of older versions, made by a writer of the old layouts
// kept here, apart from the engine's reader; and damaged records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "bas/error.h"
#include "eng/params/tuning_presets.h"
#include "eng/presets/presets.h"
#include "eng/storage/param_io.h"
#include "tests/engine/eng/storage/param_io_test_support.h"

namespace kelm {
namespace {

using test::appendU32;
using test::Bytes;
using test::corruptText;
using test::writeArchive;

// The values an old record carries where the tests look.
struct OldParams {
    // A linear factor, not decibels: the reader turns the stored 0.5 into 20 * log10(0.5), about
    // -6.02 dB.
    float damperLevel = 0.5f; // versions 12, 13
    float diapason = 440.0f; // versions 0..46
    int32_t temperament = 0;
    // With kind 1 the reader takes the tuning record as it stands. With kind 0 it builds the
    // tuning from diapason and temperament instead.
    uint32_t tuningKind = 1; // versions 8..
    std::vector<float> eqPositions{100.0f, 1000.0f}; // versions 0..9
    std::vector<float> eqValues{1.0f, 2.0f};
    // Empty unless a test sets it. Tests of the reversal give it a curve that falls from 1 to 0.
    InterpolatedData susVel; // versions 14..
    // Differs from lengthReference, so a test can tell which of the two ended up as the reference
    // length.
    float length = 1.5f;
    float lengthReference = 1.25f;
    float aftertouchSensitivity = 4.0f; // version 31
    // Taken as a linear gain below version 3 and as decibels from version 3 on, so the same 0.5
    // reads back as -6.02 or as 0.5.
    float reverbMix = 0.5f;
    float reverbDelay = 0.3f; // versions 23, 24
    float limiterGain = 1.0f; // versions 12..27
    int32_t wahSwitch = 1; // versions 17..27
    float wahThreshold = -10.0f;
};

struct ParamsWriter : test::ByteWriter {
    void deviation(float low, float high)
    {
        // The second member and the last argument of serialize are both 0, the pairing for
        // additive ranges around zero. A reader that expects another kind refuses the record.
        RandomDeviation d{0, 0, low, high};
        record([&](Archive& ar) { serialize(ar, d, 0); });
    }
};

// Builds the byte image of a whole sound as version v laid it out. The outer fields carry no tags,
// so a reader finds them by order alone: each condition here must match the span of versions that
// holds the field, and moving one write shifts everything behind it. Nested sections go through
// the current serializers, which write their own version words, so only the outer layout is old.
Bytes oldParamsRecord(uint32_t v, const OldParams& o = OldParams())
{
    ParamsWriter w;
    AllUserParams sections; // current records of the nested sections
    // A strike point equal to kDeriveStrikePoint would mark the sound as derivePending when read.
    // An ordinary value leaves that flag to the version number.
    sections.hammer.strikePoint = 0.2f;
    w.u32(v);
    if (v >= 12) {
        w.text("grand");
        w.text("d");
        w.text("Grand D");
    }
    // From version 49 a flags word follows the key. 0 announces a full sound, while a record with
    // 1 ends right here.
    if (v >= 49)
        w.u32(0);
    w.f32(-3.0f); // Volum
    if (v >= 12)
        w.curve(0.5f);
    // Version 12 alone has one more value and curve at this place. Leaving them out would make its
    // reader take later fields for them.
    if (v == 12) {
        w.f32(9.0f);
        w.curve(9.0f);
    }
    if (v >= 44) {
        w.u32(1);
        w.u32(2);
    }
    if (v >= 45) {
        w.floats({});
        w.floats({});
        w.u32(0);
    }
    if (v >= 22)
        w.f32(0.8f);
    w.u32(1); // levelIndex
    if (v >= 12)
        w.u32(0);
    // The same place holds decibels, a position and its curve from version 14 on, but a single
    // linear level in versions 12 and 13.
    if (v >= 14) {
        w.f32(-6.0f);
        w.f32(0.1f);
        w.curve(1.0f);
    } else if (v >= 12) {
        w.f32(o.damperLevel);
    }
    if (v >= 12)
        w.f32(-1.0f);
    if (v >= 16)
        w.f32(0.0f);
    if (v >= 19)
        w.curve(0.0f);
    if (v >= 41)
        w.u32(0);
    if (v >= 4) {
        w.f32(0.1f);
        w.f32(0.2f);
    }
    if (v >= 38)
        w.deviation(-5.0f, 5.0f);
    if (v >= 31) {
        w.f32(0.0f);
        w.curve(0.0f);
    }
    // Version 31 alone stores this value, between two fields that later versions keep, which is
    // why the v >= 31 block is split in two.
    if (v == 31)
        w.f32(o.aftertouchSensitivity);
    if (v >= 31)
        w.curve(1.0f);
    if (v >= 32)
        w.u32(129);
    if (v >= 34) {
        w.f32(0.0f);
        w.u32(1234);
    }
    if (v >= 9)
        w.f32(1.0f);
    if (v >= 14) {
        w.curve(0.0f);
        w.curve(0.0f);
        w.curve(1.0f);
    }
    if (v <= 46) {
        w.f32(o.diapason);
        // The cast keeps the bit pattern, so a test can store -1 and the reader sees -1 again.
        w.u32(uint32_t(o.temperament));
    }
    if (v >= 8) {
        MicrotonalTuning t;
        t.kind = o.tuningKind;
        w.record([&](Archive& ar) { serialize(ar, t); });
    }
    if (v >= 13)
        w.curve(0.0f);
    if (v >= 39)
        w.u32(0);
    if (v >= 40)
        w.u32(0);
    w.f32(0.0f); // Stretch
    w.f32(1.0f); // Sympa
    if (v >= 15)
        w.curve(0.75f);
    if (v >= 42)
        w.curve(1.0f);
    if (v >= 24) {
        w.f32(0.0f);
        w.curve(0.0f);
        w.f32(1.0f);
        w.curve(0.0f);
    }
    if (v >= 27) {
        w.deviation(-0.1f, 0.1f);
        w.deviation(-0.5f, 0.5f);
    }
    w.f32(1.0f); // Charact
    if (v >= 12) {
        w.curve(1.0f);
        w.f32(0.0f);
        w.curve(1.0f);
        w.f32(1.0f);
    }
    if (v >= 13)
        w.curve(1.0f);
    w.f32(1.0f); // Dyn
    if (v >= 33)
        w.curve(0.0f);
    w.f32(0.0f); // Quad
    if (v >= 12) {
        w.curve(1.0f);
        InterpolatedData eq;
        eq.setPoints({100.0f, 1000.0f}, {1.0f, 2.0f}, false);
        w.curve(eq);
    } else {
        // Before version 12 the equaliser is two bare lists, each with its own count, so a test
        // can make the counts disagree.
        w.floats(o.eqPositions);
        w.floats(o.eqValues);
    }
    if (v >= 30)
        w.u32(1);
    if (v >= 12) {
        InterpolatedData vel;
        vel.setLine(0, 0, 1, 1);
        w.curve(vel);
    }
    if (v >= 14) {
        InterpolatedData off;
        off.setLine(0, 1, 1, 1);
        w.curve(off);
        w.curve(o.susVel);
    }
    if (v >= 32)
        w.curve(0.0f);
    if (v >= 48)
        w.u32(0);
    w.f32(o.length);
    if (v >= 14)
        w.curve(1.0f);
    // Version 36 has no reference length although 35 and 37 do. Its reader falls back to the
    // string length just written.
    if (v >= 12 && v != 36)
        w.f32(o.lengthReference);
    if (v >= 40) {
        w.f32(0.5f);
        w.curve(1.0f);
    }
    // From version 25 the reverb is a nested record. Older versions spread its values over the
    // outer record, and some of them come only after the sound speed below.
    if (v >= 25) {
        w.record([&](Archive& ar) { serialize(ar, sections.reverb, false); });
    } else {
        if (v >= 12)
            w.u32(1);
        // Only versions 21 to 24 reach this with a key. Below 21 the reader has to supply a
        // default reverb key.
        if (v >= 21) {
            ReverbKey k{"Room", "room-1"};
            w.record([&](Archive& ar) { serialize(ar, k); });
        }
        w.f32(2.0f); // RevDur
        w.f32(o.reverbMix);
        w.f32(12.0f); // RevDim
    }
    // A filler value that no test looks for. Its four bytes must still be consumed, or the fields
    // behind it are misread.
    if (v >= 7 && v <= 9)
        w.f32(99.0f);
    if (v >= 12)
        w.f32(343.0f);
    if (v >= 20 && v <= 22)
        w.f32(99.0f);
    if (v == 23 || v == 24)
        w.f32(o.reverbDelay);
    w.f32(0.5f); // Duplex, discarded before version 14
    if (v >= 6)
        w.f32(0.9f);
    w.record([&](Archive& ar) {
        serializeUnison(ar, sections);
        serializeImpedance(ar, sections);
        serialize(ar, sections.hammer);
    });
    if (v >= 29)
        w.record([&](Archive& ar) { serializeBounce(ar, sections); });
    if (v >= 35)
        w.record([&](Archive& ar) { ar.ioVector(sections.pedalAssignment); });
    if (v >= 50)
        for (int i = 0; i < 4; ++i)
            w.u32(0);
    if (v >= 28) {
        w.record([&](Archive& ar) {
            for (EffectSlot& s : sections.effectSlots)
                serialize(ar, s, false);
            serializeLimiter(ar, sections);
        });
    } else if (v >= 12) {
        w.u32(1); // tremolo switch, rate, depth, mono, sync speed
        w.f32(3.0f);
        w.f32(4.0f);
        w.u32(1);
        w.u32(5);
        w.u32(0); // limiter on, sharpness, threshold, gain
        w.f32(1.0f);
        w.f32(-3.0f);
        w.f32(o.limiterGain);
        if (v >= 17) {
            w.u32(uint32_t(o.wahSwitch));
            // Version 17 has an extra word between the wah switch and the threshold. Were it not
            // skipped, the threshold would be read from the bits of 77.
            if (v == 17)
                w.u32(77);
            w.f32(o.wahThreshold);
        }
        // These become the first four wah parameters in versions 18 to 27. Version 17 lacks them
        // and gets defaults, for example 0.8 for the fourth.
        if (v >= 18)
            for (float f : {0.1f, 0.2f, 0.3f, 0.4f})
                w.f32(f);
    }
    if (v >= 12)
        w.record([&](Archive& ar) { serializeOutput(ar, sections); });
    if (v >= 46)
        w.u32(0);
    return w.b;
}

struct Read {
    std::string error;
    int32_t consumed = 0;
};

// Loads one record from memory and returns the archive's error text with the stream position
// reached. p is used as passed and not reset here, so a test that reuses it must only check
// members that the second read sets.
Read readRecord(const Bytes& bytes, AllUserParams& p)
{
    MemUStream stream(bytes.data(), bytes.size());
    Archive ar(&stream, true);
    deserialize(ar, p);
    return {ar.errorText(), stream.tell()};
}

// Compares the bytes consumed with the record's size for versions 0 to 49. A field that the reader
// skips or reads twice shows up here even when its value is checked nowhere. The few value checks
// cover members that depend on the version.
TEST(OldRecords, EveryAcceptedVersionReadsWholly)
{
    for (uint32_t v = 0; v < 50; ++v) {
        if (v == 10 || v == 11)
            continue;
        const Bytes bytes = oldParamsRecord(v);
        AllUserParams p;
        const Read r = readRecord(bytes, p);
        ASSERT_EQ(r.error, "") << "version " << v;
        EXPECT_EQ(r.consumed, int32_t(bytes.size())) << "version " << v;
        EXPECT_EQ(p.flags, 0u);
        EXPECT_EQ(p.registers.size(), 3u);
        // The sensitivity stored by version 31 is kept. Sounds of the other versions read here
        // come out with 9.
        EXPECT_EQ(p.aftertouchSensitivity, v == 31 ? 4.0f : 9.0f) << v;
        EXPECT_EQ(p.instrumentKey.familyKey, v >= 12 ? "grand" : "") << v;
        EXPECT_EQ(p.derivePending, v < 14) << v;
    }
}

TEST(OldRecords, VeryOldDefaults)
{
    AllUserParams p;
    // Filled beforehand to tell what the reader clears from what it leaves: the family key is
    // emptied, but the display name survives because version 3 stores no key.
    p.instrumentKey = {"x", "y", "Shown"};
    ASSERT_EQ(readRecord(oldParamsRecord(3), p).error, "");
    EXPECT_EQ(p.instrumentKey.familyKey, "");
    EXPECT_EQ(p.instrumentKey.displayName, "Shown");
    EXPECT_EQ(p.damperNoise, 0.0f); // a stored level of 1.0
    // The record does hold 0.5 here, but a duplex value from before version 14 is discarded for
    // -1.
    EXPECT_EQ(p.duplexScaleResonance, -1.0f);
    EXPECT_EQ(p.lidPosition, 1.0f);
    EXPECT_EQ(p.pedalNoise, 0.0f);
    EXPECT_EQ(p.dampingDuration, 1.0f);
    EXPECT_EQ(p.aftertouchKeyLimit, 129);
    EXPECT_EQ(p.conditionSeed, 1234);
    EXPECT_EQ(p.registers, (std::vector<int32_t>{1, 0, 0}));
    EXPECT_EQ(p.registerBuffs, (std::vector<int32_t>{1, 1, 1}));
    EXPECT_EQ(p.keyReleaseNoiseDeviation, (RandomDeviation{0, 0, -5.0f, 5.0f}));
    EXPECT_EQ(p.bloomingInertiaDeviation, (RandomDeviation{0, 0, -0.5f, 0.5f}));
    EXPECT_EQ(p.pedalAssignment, (std::vector<int32_t>{2, 3, 4, 1}));
    EXPECT_EQ(p.clavinetBrilliant, 1);
    EXPECT_EQ(p.bounceDelay, 120.0f);
    EXPECT_EQ(p.bounceSyncSpeed, 14);
    EXPECT_EQ(p.soundSpeed, 340.0f);
    // Version 3 stores no reference length, so it is taken from the string length, 1.5.
    EXPECT_EQ(p.referenceLength, p.stringLength);
    EXPECT_EQ(p.duplexScaleFine, p.sympatheticResonanceFine);
    EXPECT_EQ(p.sympatheticResonanceFine, test::constantCurve(1.0f));
    EXPECT_EQ(p.quadraticEffectFine, test::constantCurve(1.0f));
    EXPECT_EQ(p.reverb.reverbKey, (ReverbKey{"Old Algo. reverb", "old-default"}));
    EXPECT_EQ(p.reverb.reverbOn, 1);
    EXPECT_FLOAT_EQ(p.reverb.mix, 0.5f); // stored as dB from version 3 on
    EXPECT_EQ(p.outputMode, 1);
    EXPECT_EQ(p.headDiameter, 17.0f);
    EXPECT_EQ(p.wallDistance, 0.1f);
    // Tremolo and wah of very old data.
    EXPECT_EQ(p.effectSlots[0].type, 1);
    EXPECT_EQ(p.effectSlots[0].params[1], 2.5f);
    EXPECT_EQ(p.effectSlots[0].params[2], 5.0f);
    EXPECT_EQ(p.effectSlots[0].params[4], 0.5f);
    EXPECT_EQ(p.effectSlots[1].type, 2);
    EXPECT_EQ(p.effectSlots[1].params[4], -15.0f);
    EXPECT_EQ(p.effectSlots[1].params[1], 1.0f);
    EXPECT_EQ(p.effectSlots[2].type, 0);
    EXPECT_EQ(p.limiterOn, 1);
    EXPECT_EQ(p.limiterSharpness, 0.60206f);
    EXPECT_EQ(p.limiterThreshold, -6.0f);
    // Very old velocity curves.
    EXPECT_EQ(p.sustainVelocityCurve.positions, (std::vector<float>{0.0f, 0.19685039f, 0.7480315f, 1.0f}));
    EXPECT_EQ(p.sustainVelocityCurve.values, (std::vector<float>{0.0f, 0.0f, 1.0f, 1.0f}));
    EXPECT_EQ(p.noteOffVelocityCurve.values, (std::vector<float>{1.0f, 1.0f}));
    EXPECT_EQ(p.aftertouchVelocityCurve.values, (std::vector<float>{0.0f, 0.0f}));
    EXPECT_EQ(p.reversedSustain, 0);
}

// The old level becomes 20 * log10(level), with the level capped at 4, so 10 gives about 12.04 dB
// instead of 20. Zero and NaN have no usable logarithm and give -100 dB.
TEST(OldRecords, DamperLevelConversion)
{
    struct Case {
        float stored;
        float damperNoise;
    };
    for (const Case& c : {Case{0.0f, -100.0f}, Case{NAN, -100.0f}, Case{10.0f, 20.0f * std::log10(4.0f)},
             Case{0.5f, 20.0f * std::log10(0.5f)}}) {
        OldParams o;
        o.damperLevel = c.stored;
        AllUserParams p;
        ASSERT_EQ(readRecord(oldParamsRecord(13, o), p).error, "");
        EXPECT_NEAR(p.damperNoise, c.damperNoise, 1e-4) << c.stored;
        // Version 13 stores no damper position, so these are the values the reader fills in.
        EXPECT_EQ(p.damperPosition, 0.0f);
        EXPECT_EQ(p.damperPositionFine, test::constantCurve(1.0f));
        EXPECT_TRUE(p.derivePending);
    }
}

// Below version 47 the reference pitch and temperament index stand outside the tuning record. They
// apply when that record has kind 0 or is absent, and the result must equal what setTemperament
// builds from the same two numbers.
TEST(OldRecords, Temperament)
{
    MicrotonalTuning werckmeister;
    werckmeister.setTemperament(442.0f, 5);
    OldParams o;
    o.diapason = 442.0f;
    o.temperament = 5;
    o.tuningKind = 0;
    AllUserParams p;
    ASSERT_EQ(readRecord(oldParamsRecord(46, o), p).error, "");
    EXPECT_EQ(p.tuning, werckmeister);
    // Versions before 8 store no tuning record: the temperament applies.
    ASSERT_EQ(readRecord(oldParamsRecord(7, o), p).error, "");
    EXPECT_EQ(p.tuning, werckmeister);
    // A tuning of kind 1 ignores the index, even one out of range.
    o.tuningKind = 1;
    o.temperament = 9;
    ASSERT_EQ(readRecord(oldParamsRecord(46, o), p).error, "");
    EXPECT_EQ(p.tuning.kind, 1u);
    // The reference comes from the tuning record itself, so the diapason of 442 stored beside it
    // is ignored as well.
    EXPECT_EQ(p.tuning.layout.referenceFrequency, 440.0f);

    struct Bad {
        float diapason;
        int32_t temperament;
        uint32_t kind;
        int check;
    };
    // The pitch limits are exclusive, as 1 and 1000 are both refused, and NaN fails the same
    // check. The index fails its own check on either side of the valid range.
    for (const Bad& b : {Bad{1.0f, 0, 0, 2432}, Bad{1000.0f, 0, 0, 2432}, Bad{NAN, 0, 0, 2432},
             Bad{440.0f, 7, 0, paramio::kCheckOldTemperament},
             Bad{440.0f, -1, 0, paramio::kCheckOldTemperament}}) {
        OldParams bad;
        bad.diapason = b.diapason;
        bad.temperament = b.temperament;
        bad.tuningKind = b.kind;
        EXPECT_EQ(readRecord(oldParamsRecord(40, bad), p).error, corruptText(b.check)) << b.diapason << " " << b.temperament;
    }
}

// The reader keeps points only while the positions rise. Of 100, 1000, 500 the last falls back, so
// it is dropped together with its value 3.
TEST(OldRecords, VeryOldEqualiser)
{
    OldParams o;
    o.eqPositions = {100.0f, 1000.0f, 500.0f};
    o.eqValues = {1.0f, 2.0f, 3.0f};
    AllUserParams p;
    ASSERT_EQ(readRecord(oldParamsRecord(9, o), p).error, "");
    EXPECT_EQ(p.equalizer.positions, (std::vector<float>{100.0f, 1000.0f}));
    EXPECT_EQ(p.equalizer.values, (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(p.equalizerOn, 1);
    // Lists of unequal length and empty lists cannot form a curve. Both are refused instead of
    // being shortened.
    for (auto [positions, values] : {std::pair<std::vector<float>, std::vector<float>>{{1, 2, 3}, {1, 2}},
             std::pair<std::vector<float>, std::vector<float>>{{}, {}}}) {
        o.eqPositions = positions;
        o.eqValues = values;
        EXPECT_EQ(readRecord(oldParamsRecord(9, o), p).error, corruptText(2533));
    }
}

// Before version 48 a reversed sustain has no flag of its own and shows only as a curve falling
// from 1 to 0. The reader sets the flag and replaces each value by one minus it: 1, 0.25, 0
// becomes 0, 0.75, 1, with the positions unchanged.
TEST(OldRecords, ReversedSustainBefore48)
{
    OldParams o;
    o.susVel.setPoints({0.0f, 0.5f, 1.0f}, {1.0f, 0.25f, 0.0f}, false);
    AllUserParams p;
    ASSERT_EQ(readRecord(oldParamsRecord(47, o), p).error, "");
    EXPECT_EQ(p.reversedSustain, 1);
    EXPECT_EQ(p.sustainVelocityCurve.positions, (std::vector<float>{0.0f, 0.5f, 1.0f}));
    EXPECT_EQ(p.sustainVelocityCurve.values, (std::vector<float>{0.0f, 0.75f, 1.0f}));
    // Version 48 stores the flag itself, here 0, so the same falling curve stays as it is.
    ASSERT_EQ(readRecord(oldParamsRecord(48, o), p).error, "");
    EXPECT_EQ(p.reversedSustain, 0);
    EXPECT_EQ(p.sustainVelocityCurve.values, (std::vector<float>{1.0f, 0.25f, 0.0f}));
    // A curve that does not fall from 1 to 0 is kept.
    o.susVel.setPoints({0.0f, 1.0f}, {0.9f, 0.0f}, false);
    ASSERT_EQ(readRecord(oldParamsRecord(47, o), p).error, "");
    EXPECT_EQ(p.reversedSustain, 0);
    EXPECT_EQ(p.sustainVelocityCurve.values, (std::vector<float>{0.9f, 0.0f}));
}

TEST(OldRecords, InlineReverb)
{
    AllUserParams p;
    ASSERT_EQ(readRecord(oldParamsRecord(2), p).error, "");
    EXPECT_NEAR(p.reverb.mix, -6.0206f, 1e-3);
    OldParams o;
    // A linear mix of 0 has no finite decibel value, so version 2 refuses it.
    o.reverbMix = 0.0f;
    EXPECT_EQ(readRecord(oldParamsRecord(2, o), p).error, corruptText(2630));
    // Versions 20 and 21 lie on either side of the stored reverb key: the first gets the default
    // key, the second the key from the record.
    ASSERT_EQ(readRecord(oldParamsRecord(20), p).error, "");
    EXPECT_EQ(p.reverb.reverbKey.name, "Old Algo. reverb");
    EXPECT_EQ(p.soundSpeed, 343.0f);
    ASSERT_EQ(readRecord(oldParamsRecord(21), p).error, "");
    EXPECT_EQ(p.reverb.reverbKey, (ReverbKey{"Room", "room-1"}));
    EXPECT_EQ(p.reverb.duration, 2.0f);
    EXPECT_EQ(p.reverb.roomDimensions, 12.0f);
    ASSERT_EQ(readRecord(oldParamsRecord(24), p).error, "");
    EXPECT_EQ(p.reverb.preDelay, 0.3f);
}

TEST(OldRecords, LengthReference)
{
    AllUserParams p;
    // p is reused on purpose: version 35 leaves 1.25 in it, so the 1.5 expected after version 36
    // must have been set by that read.
    for (uint32_t v : {35u, 36u, 37u}) {
        ASSERT_EQ(readRecord(oldParamsRecord(v), p).error, "");
        EXPECT_EQ(p.referenceLength, v == 36 ? 1.5f : 1.25f) << v;
    }
}

TEST(OldRecords, InlineEffectsAndLimiter)
{
    AllUserParams p;
    for (uint32_t v : {17u, 18u}) {
        ASSERT_EQ(readRecord(oldParamsRecord(v), p).error, "") << v;
        const EffectSlot& wah = p.effectSlots[1];
        EXPECT_EQ(wah.on, 1);
        EXPECT_EQ(wah.params[4], -10.0f);
        EXPECT_EQ(wah.params[0], v == 18 ? 0.1f : 0.0f);
        EXPECT_EQ(wah.params[3], v == 18 ? 0.4f : 0.8f);
    }
    // A reference into p, so it shows the tremolo of the last record read, that of version 18.
    const EffectSlot& tremolo = p.effectSlots[0];
    EXPECT_EQ(tremolo.on, 1);
    EXPECT_EQ(tremolo.sync, 1);
    EXPECT_EQ(tremolo.syncSpeed, 5);
    EXPECT_EQ(tremolo.params[1], 3.0f);
    EXPECT_EQ(tremolo.params[3], 1.0f);
    EXPECT_EQ(p.limiterOn, 0);
    EXPECT_EQ(p.limiterThreshold, -3.0f);

    OldParams o;
    o.limiterGain = 10.0f;
    EXPECT_EQ(readRecord(oldParamsRecord(27, o), p).error, corruptText(2722));
    // The refused read does not keep 0 and -3 from the earlier records. The limiter holds 1 and
    // -6, the values that very old sounds also get.
    EXPECT_EQ(p.limiterOn, 1);
    EXPECT_EQ(p.limiterThreshold, -6.0f);
}

// Random byte flips and cuts of valid records must never crash, hang, leak or
// reach an internal error; the reader refuses or reads something.
TEST(OldRecords, DamagedRecordsAreRefusedSafely)
{
    std::vector<std::pair<uint32_t, Bytes>> records; // (part type, bytes)
    for (uint32_t v : {2u, 9u, 13u, 20u, 27u, 31u, 47u, 49u})
        records.push_back({0, oldParamsRecord(v)});
    AllUserParams rich;
    // Marks a full sound; otherwise little more than the key would be written.
    rich.flags = 0;
    rich.instrumentKey = {"grand", "d", "Grand D"};
    // A profile entry and an extra key put list counts and nested curves into the bytes, so that
    // damage can strike them too.
    rich.hammer.profilFine.push_back({60.0f, test::constantCurve(2.0f)});
    rich.extraInstrumentKeys = {{"a", "b"}};
    for (uint32_t type : {0u, 2u, 3u, 5u, 6u}) {
        // The serializer takes a changeable reference, so each part is written from a fresh copy.
        AllUserParams copy = rich;
        records.push_back({type, writeArchive([&](Archive& ar) { Preset::serializeMiniFxp(ar, copy, type, 0); })});
    }

    ScopedReportCapture reports;
    // A fixed seed gives the same sequence of damage on each run, so a failure can be repeated.
    std::mt19937 random(20261213);
    size_t refused = 0;
    for (int round = 0; round < 300; ++round) {
        for (const auto& [type, original] : records) {
            Bytes bytes = original;
            // One to four single-bit flips. Two may hit the same bit and cancel out, so a copy can
            // stay intact.
            const int flips = 1 + int(random() % 4);
            for (int i = 0; i < flips; ++i)
                bytes[random() % bytes.size()] ^= uint8_t(1u << (random() % 8));
            // About one copy in three is also cut, to anything from no bytes to one less than its
            // size. This comes after the flips because they need a non-empty buffer for the
            // modulo.
            if (random() % 3 == 0)
                bytes.resize(random() % bytes.size());
            MemUStream stream(bytes.data(), bytes.size());
            Archive ar(&stream, true);
            AllUserParams p;
            Preset::deserializeMiniFxp(ar, p, type, 0);
            // Refusal is counted, not demanded each time: a flipped bit in a float often leaves a
            // valid record.
            refused += ar.failed() ? 1 : 0;
        }
    }
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(reports.count(), 0u);
}

// A version-14 record found by fuzzing, cut inside its sustain-velocity curve,
// and the same cut made at every byte of that curve in a record of each old
// version that carries one: no half-read curve is converted, nothing reaches an
// internal error, and the found record is refused.
TEST(OldRecords, RecordEndingInsideTheSustainCurveIsRefused)
{
    std::ifstream in(std::string(NORVAK_TEST_DATA_DIR) + "/fuzz-findings/truncated-old-sound.record",
        std::ios::binary);
    const Bytes found{std::istreambuf_iterator<char>(in), {}};
    // A file that cannot be opened yields an empty vector, so this stops the test before it could
    // pass without the found record.
    ASSERT_EQ(found.size(), 552u);
    std::vector<Bytes> cuts = {found};
    for (uint32_t v : {14u, 31u, 47u}) {
        OldParams o;
        // Falls from 1 to 0, the shape that triggers the reversal before version 48, so a
        // half-read curve would be a candidate for conversion.
        o.susVel.setPoints({0.0f, 0.25f, 1.0f}, {1.0f, 0.5f, 0.0f}, false);
        const Bytes whole = oldParamsRecord(v, o);
        // Every cut short of the whole record, the curve's bytes among them.
        for (size_t n = 4; n < whole.size(); ++n)
            cuts.push_back(Bytes(whole.begin(), whole.begin() + long(n)));
    }
    ScopedReportCapture reports;
    for (const Bytes& bytes : cuts) {
        MemUStream stream(bytes.data(), bytes.size());
        Archive ar(&stream, true);
        AllUserParams p;
        // The archive is opened for loading, so serialize reads here. The outcome of a cut is not
        // checked, only the reports that it causes.
        serialize(ar, p);
    }
    MemUStream stream(found.data(), found.size());
    Archive ar(&stream, true);
    AllUserParams p;
    serialize(ar, p);
    EXPECT_TRUE(ar.failed());
    // Listing the reports one by one puts their text into the test output, where a bare count
    // would not tell what went wrong.
    for (const CapturedReport& r : reports.reports())
        ADD_FAILURE() << "report " << r.level << " " << r.tag << ": " << r.text;
}

} // namespace
} // namespace kelm
