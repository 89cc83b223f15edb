/*
 * Checks how sounds and their nested records are stored, by writing them to memory, reading them
 * back and comparing bytes, values, error texts and the number of bytes consumed. Current layouts
 * are covered by round trips from one richly filled sound, while old layouts and broken input are
 * put together word by word with small append helpers. Reading and writing often share one
 * function, and the archive decides the direction. Because records carry no field tags, the
 * consumed length matters as much as the values: a reader that stops early or late spoils the
 * record behind it.
 */
#include "eng/storage/param_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "eng/presets/presets.h"
#include "tests/engine/eng/storage/param_io_test_support.h"

namespace kelm {
namespace {

using test::appendF32;
using test::appendFloats;
using test::appendString;
using test::appendU32;
using test::Bytes;
using test::corruptText;
using test::readArchive;
using test::ReadResult;
using test::writeArchive;

// Writes a list as the archive stores it, a count word followed by the elements. Negative numbers
// keep their bit pattern.
void appendInts(Bytes& b, std::initializer_list<int32_t> values)
{
    appendU32(b, uint32_t(values.size()));
    for (int32_t v : values)
        appendU32(b, uint32_t(v));
}

// A constant curve record of version 3.
void appendConstant(Bytes& b, float c)
{
    // No positions, one value and an empty id list, which stands for sequential ids. That makes 4
    // + 4 + 8 + 4 = 20 bytes.
    appendU32(b, 3);
    appendFloats(b, {});
    appendFloats(b, {c});
    appendInts(b, {});
}

// A sound whose every section differs from the defaults and passes its checks.
AllUserParams richParams()
{
    AllUserParams p;
    // A fresh sound is written as key and flags alone. Without this line none of the values below
    // would reach the record.
    p.flags = 0;
    p.instrumentKey = {"grand", "d", "Grand D"};
    p.volume = -4.5f;
    p.volumeFine.setLine(21, -1, 108, 1);
    // Exactly three entries, since the reader fits the register list to three and a longer one
    // would not come back unchanged.
    p.registers = {2, 3, 4};
    p.registerLevels = {-1.0f, -2.0f, -3.0f};
    p.registerDetunes = {0.1f, 0.2f, 0.3f};
    p.registerBuffs = {0, 1, 0};
    p.stereoWidth = 0.7f;
    p.levelOffsetIndex = 1;
    p.damperNoise = -3.0f;
    p.damperPosition = 0.2f;
    p.mute = 0.3f;
    p.noteSwitch = 1;
    p.keyReleaseNoiseDeviation = {1, 0, -2.0f, 3.0f};
    p.aftertouchKeyLimit = 100;
    p.conditionSeed = 77;
    p.tuning.setTemperament(442.0f, 5);
    p.tuning.layout.mapping = {0, 2, 4};
    // Any name but "Default" will do here: an unmirrored layout of that name is read back as the
    // plain default, which would lose the mapping.
    p.tuning.layout.name = "Mine";
    p.keyboardRange = 2;
    p.octaveStretching = 1.5f;
    p.duplexScaleFine = test::constantCurve(0.5f);
    p.bloomingEnergyDeviation = {1, 0, -0.2f, 0.2f};
    // Both ends lie within 60 to 16000, the range into which the reader moves the outer positions,
    // so the curve returns unchanged.
    p.equalizer.setPoints({100.0f, 1000.0f}, {0.0f, 3.0f}, false);
    p.equalizerOn = 1;
    p.velocityCurve.setLine(0, 0, 1, 1);
    p.sustainVelocityCurve.setLine(0, 0, 1, 1);
    p.reversedSustain = 1;
    p.stringLength = 1.2f;
    p.referenceLength = 1.1f;
    p.reverb.reverbOn = 0;
    p.reverb.reverbKey = {"Hall", "hall-1"};
    p.reverb.mix = -12.0f;
    p.reverb.reverbComment = "note";
    p.soundSpeed = 330.0f;
    p.duplexScaleResonance = 0.4f;
    p.lidPosition = 0.5f;
    p.unison = 0.3f;
    p.unisonBalance = 0.1f;
    p.unisonBalanceFine = test::constantCurve(0.2f);
    p.clavinetLowMic = 0.5f;
    p.hammer.softLevel = 0.8f;
    // The profile must have eight values; seven are refused with check 2025.
    p.hammer.profil = {1, 2, 3, 4, 5, 6, 7, 8};
    p.hammer.profilFine.push_back({60.0f, test::constantCurve(2.0f)});
    p.hammer.strikePoint = 0.12f;
    // The second member is 1, a multiplicative deviation, so its range lies around 1 and not
    // around 0.
    p.hammer.hammerDeviation = {1, 1, 0.8f, 1.2f};
    p.bounceOn = 1;
    p.bounceDelay = 200.0f;
    // The order list needs four entries, or the whole record is refused with check 2672.
    p.pedalAssignment = {4, 3, 2, 1};
    p.clavinetSoft = 0;
    p.effectSlots[1].type = 7;
    p.effectSlots[1].on = 1;
    p.effectSlots[1].params[1] = 0.8f;
    p.limiterOn = 1;
    p.limiterSharpness = 2.0f;
    p.limiterThreshold = -3.0f;
    p.limiterGain = 1.0f;
    p.outputMode = 3;
    p.microphones[2].model = 7;
    p.microphones[2].reserved = 1;
    p.micDelayCompensation = 1;
    p.headDiameter = 18.0f;
    p.wallReflection = -6.0f;
    p.extraInstrumentKeys = {{"upright", "u1"}, {"clav", "c"}};
    return p;
}

// Takes the sound by value because serialize works on a changeable reference; the caller's sound
// stays as it was.
Bytes writeRecord(AllUserParams p, std::string* error = nullptr)
{
    return writeArchive([&](Archive& ar) { serialize(ar, p); }, error);
}

// ---- Round trips ------------------------------------------------------------------

TEST(ParamRecords, WholeRecordRoundTripsByteForByte)
{
    const AllUserParams p = richParams();
    std::string error;
    const Bytes first = writeRecord(p, &error);
    ASSERT_EQ(error, "");
    AllUserParams back;
    ASSERT_EQ(readArchive(first, [&](Archive& ar) { deserialize(ar, back); }).error, "");
    EXPECT_EQ(writeRecord(back), first);
    EXPECT_FALSE(back.derivePending);
    EXPECT_EQ(back.instrumentKey.displayName, "Grand D");
    EXPECT_EQ(back.tuning, p.tuning);
    EXPECT_EQ(back.hammer.profilFine, p.hammer.profilFine);
    EXPECT_EQ(back.hammer.hammerDeviation, p.hammer.hammerDeviation);
    EXPECT_EQ(back.reverb.reverbKey, p.reverb.reverbKey);
    EXPECT_EQ(back.reverb.reverbOn, 0);
    EXPECT_EQ(back.effectSlots[1].params, p.effectSlots[1].params);
    EXPECT_EQ(back.microphones[2].reserved, 1);
    EXPECT_EQ(back.extraInstrumentKeys.size(), 2u);
    EXPECT_EQ(back.extraInstrumentKeys[1].name, "c");
    EXPECT_EQ(back.limiterGain, 1.0f);
    EXPECT_EQ(back.limiterThreshold, -3.0f);
}

TEST(ParamRecords, ValueRecordsRoundTrip)
{
    InterpolatedData curve;
    // Six values over three positions make two values per position, hence the dim of 2 expected
    // after reading.
    curve.setPoints({1.0f, 2.0f, 3.0f}, {1, 2, 3, 4, 5, 6}, false);
    curve.ids = {2, 5, 9};
    ProfilData profile{{10.0f, test::constantCurve(1.0f)}, {20.0f, curve}};
    // Set after the curve was copied into the profile. The flag is not stored, so the profile's
    // copy keeps it false, as a curve has it after reading.
    curve.logPositions = true;
    RandomDeviation additive{1, 0, -1.0f, 2.0f}, multiplicative{1, 1, 0.5f, 2.0f};
    MicrotonalTuning tuning;
    tuning.steps = {50.0f, 1199.0f};
    tuning.keyAssignment = 2;
    tuning.layout.mirrored = true;
    tuning.layout.lowKey = 10;

    // The five records stand back to back in one stream, so a reader that takes too much or too
    // little also spoils those behind it.
    const Bytes bytes = writeArchive([&](Archive& ar) {
        serialize(ar, curve);
        serialize(ar, additive, 0);
        serialize(ar, multiplicative, 1);
        serialize(ar, profile);
        serialize(ar, tuning);
    });
    InterpolatedData c2;
    RandomDeviation a2, m2;
    ProfilData p2;
    MicrotonalTuning t2;
    const ReadResult r = readArchive(bytes, [&](Archive& ar) {
        deserialize(ar, c2);
        // The expected kind is passed in and must match the stored one, 0 for this deviation and 1
        // for the next.
        deserialize(ar, a2, 0u);
        deserialize(ar, m2, 1u);
        deserialize(ar, p2);
        deserialize(ar, t2);
    });
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.consumed, int32_t(bytes.size()));
    EXPECT_EQ(c2.ids, (std::vector<int32_t>{2, 5, 9})); // non-sequential ids are kept
    EXPECT_EQ(c2.values, curve.values);
    EXPECT_EQ(c2.dim, 2u);
    EXPECT_FALSE(c2.logPositions); // the flag is not stored
    EXPECT_EQ(a2, additive);
    EXPECT_EQ(m2, multiplicative);
    EXPECT_EQ(p2, profile);
    EXPECT_EQ(t2, tuning);
}

TEST(ParamRecords, SequentialIdsAreStoredAsAnEmptyList)
{
    InterpolatedData curve;
    curve.setLine(0, 1, 1, 2);
    const Bytes bytes = writeArchive([&](Archive& ar) { serialize(ar, curve); });
    // version, 2 positions, 2 values, empty id list
    ASSERT_EQ(bytes.size(), 4u + 12 + 12 + 4);
    // The last word is the count of the id list. Words are stored low byte first, so this byte
    // alone tells 0 from the small count of 2 that a full list would have.
    EXPECT_EQ(bytes[bytes.size() - 4], 0);
    InterpolatedData back;
    readArchive(bytes, [&](Archive& ar) { deserialize(ar, back); });
    // The ids are rebuilt by counting from 1, so nothing is lost by leaving them out.
    EXPECT_EQ(back.ids, (std::vector<int32_t>{1, 2}));
    // A constant curve reads back with one dimension.
    InterpolatedData c = test::constantCurve(4.0f), c2;
    readArchive(writeArchive([&](Archive& ar) { serialize(ar, c); }), [&](Archive& ar) { deserialize(ar, c2); });
    EXPECT_EQ(c2.dim, 1u);
    EXPECT_TRUE(c2.positions.empty());
}

// ---- Every check of the value and section records -----------------------------------

// Each case writes a value that breaks one check; the same check guards reading.
TEST(ParamRecords, EachCheckFailsWithItsNumber)
{
    using Setup = std::function<void(Archive&)>;
    // Turns a change and a record function into a writer that starts from a default sound, so that
    // the changed member is the one that fails. The inner lambda captures by copy because it
    // outlives the arguments of this call.
    auto params = [](std::function<void(AllUserParams&)> change, void (*record)(Archive&, AllUserParams&)) {
        return Setup([=](Archive& ar) {
            AllUserParams p;
            change(p);
            record(ar, p);
        });
    };
    struct Case {
        int check;
        Setup write;
    };
    // Many rows sit exactly on a limit to show which limits are exclusive: a gain of 10, head
    // diameters of 0 and 10000 and angles of -1000 and 1000 are refused. The row for 1767 breaks
    // the root key as well, which shows that the reference key is checked first.
    const Case cases[] = {
        {1829, [](Archive& ar) { MicrotonalTuning t; t.keyAssignment = 3; serialize(ar, t); }},
        {1767, [](Archive& ar) { MicrotuningLayout l; l.referenceKey = 128; l.rootKey = 200; serialize(ar, l); }},
        {1768, [](Archive& ar) { MicrotuningLayout l; l.rootKey = 128; serialize(ar, l); }},
        {2025, [](Archive& ar) { HammerSettings h; h.profil.resize(7); serialize(ar, h); }},
        {1924, params([](AllUserParams& p) { p.limiterSharpness = 10.5f; }, serializeLimiter)},
        {1924, params([](AllUserParams& p) { p.limiterSharpness = NAN; }, serializeLimiter)},
        {1925, params([](AllUserParams& p) { p.limiterThreshold = -200.0f; }, serializeLimiter)},
        {1925, params([](AllUserParams& p) { p.limiterThreshold = 0.1f; }, serializeLimiter)},
        {1926, params([](AllUserParams& p) { p.limiterGain = 10.0f; }, serializeLimiter)},
        {1877, params([](AllUserParams& p) { p.bounceDelay = -1.0f; }, serializeBounce)},
        {1877, params([](AllUserParams& p) { p.bounceDelay = 100000.0f; }, serializeBounce)},
        {1912, [](Archive& ar) { EffectSlot s; s.params.resize(17); serialize(ar, s, false); }},
        {2175, params([](AllUserParams& p) { p.outputMode = 0; }, serializeOutput)},
        {2175, params([](AllUserParams& p) { p.outputMode = 5; }, serializeOutput)},
        {2139, params([](AllUserParams& p) { p.micLevelCompensation = 2; }, serializeMicrophoneArray)},
        {2140, params([](AllUserParams& p) { p.micDelayCompensation = 2; }, serializeMicrophoneArray)},
        {2097, [](Archive& ar) { Microphone m; m.position.resize(2); serialize(ar, m); }},
        {2106, [](Archive& ar) { Microphone m; m.model = 1000; serialize(ar, m); }},
        {2160, params([](AllUserParams& p) { p.headPosition.resize(4); }, serializeHead)},
        {2161, params([](AllUserParams& p) { p.headDiameter = 0.0f; }, serializeHead)},
        {2161, params([](AllUserParams& p) { p.headDiameter = 10000.0f; }, serializeHead)},
        {2162, params([](AllUserParams& p) { p.headAngle = -1000.0f; }, serializeHead)},
        {2162, params([](AllUserParams& p) { p.headAngle = 1000.0f; }, serializeHead)},
    };
    for (const Case& c : cases) {
        std::string error;
        writeArchive(c.write, &error);
        EXPECT_EQ(error, corruptText(c.check)) << c.check;
    }

    // Checks made by readers only: crafted bytes.
    struct ReadCase {
        int check;
        // The error text names a source as well as a number, and the curve and preset checks
        // report under names of their own.
        const char* source;
        Bytes bytes;
        std::function<void(Archive&)> read;
    };
    // Lets each row of the table build its bytes in place.
    auto bytes = [](std::function<void(Bytes&)> fill) {
        Bytes b;
        fill(b);
        return b;
    };
    // The first row stores kind 0 where the reader expects 1. The tuning rows use kind 999998,
    // which is followed by a reference pitch and a temperament index: pitches of 1 and 1000 are
    // refused, and with a valid 440 the index 7 is. Each byte list ends at the word that fails, so
    // nothing behind it is needed to reach the check.
    const ReadCase readCases[] = {
        {1849, "eng\\param_io", bytes([](Bytes& b) { appendU32(b, 1); appendU32(b, 1); appendU32(b, 0); }),
            [](Archive& ar) { RandomDeviation d; deserialize(ar, d, 1u); }},
        {1816, "eng\\param_io", bytes([](Bytes& b) { appendU32(b, 2); appendU32(b, 999998); appendF32(b, 1.0f); }),
            [](Archive& ar) { MicrotonalTuning t; deserialize(ar, t); }},
        {1816, "eng\\param_io", bytes([](Bytes& b) { appendU32(b, 2); appendU32(b, 999998); appendF32(b, 1000.0f); }),
            [](Archive& ar) { MicrotonalTuning t; deserialize(ar, t); }},
        {paramio::kCheckTemperament, "eng\\param_io",
            bytes([](Bytes& b) { appendU32(b, 2); appendU32(b, 999998); appendF32(b, 440.0f); appendU32(b, 7); }),
            [](Archive& ar) { MicrotonalTuning t; deserialize(ar, t); }},
        {84, "eng\\presets_io", bytes([](Bytes& b) { appendU32(b, 1); appendU32(b, 30100); }),
            [](Archive& ar) { PresetItem item; item.deserialize(ar); }},
        {84, "eng\\presets_io", bytes([](Bytes& b) { appendU32(b, 1); appendU32(b, 7); }),
            [](Archive& ar) { PresetItem item; item.deserialize(ar); }},
        // Curves: counts that disagree, positions that fall, an id twice, an id out of range.
        {paramio::kCheckCurve, "eng\\interpolated_data_io",
            bytes([](Bytes& b) { appendU32(b, 3); appendFloats(b, {1, 2}); appendFloats(b, {1, 2, 3}); appendInts(b, {}); }),
            [](Archive& ar) { InterpolatedData c; deserialize(ar, c); }},
        {paramio::kCheckCurve, "eng\\interpolated_data_io",
            bytes([](Bytes& b) { appendU32(b, 3); appendFloats(b, {2, 1}); appendFloats(b, {1, 2}); appendInts(b, {}); }),
            [](Archive& ar) { InterpolatedData c; deserialize(ar, c); }},
        {paramio::kCheckCurve, "eng\\interpolated_data_io",
            bytes([](Bytes& b) { appendU32(b, 3); appendFloats(b, {1, 2}); appendFloats(b, {1, 2}); appendInts(b, {4, 4}); }),
            [](Archive& ar) { InterpolatedData c; deserialize(ar, c); }},
        {paramio::kCheckCurve, "eng\\interpolated_data_io",
            bytes([](Bytes& b) { appendU32(b, 3); appendFloats(b, {1}); appendFloats(b, {1}); appendInts(b, {1000000}); }),
            [](Archive& ar) { InterpolatedData c; deserialize(ar, c); }},
    };
    for (const ReadCase& c : readCases)
        EXPECT_EQ(readArchive(c.bytes, c.read).error, corruptText(c.check, c.source)) << c.check;

    // A broken curve is refused when written too, and nothing ends the process.
    InterpolatedData bad;
    // The counts agree and the ids are distinct, so the position that is not a number is the only
    // fault. NaN compares false with everything, so an order test must be phrased to catch it.
    bad.positions = {1.0f, NAN};
    bad.values = {1.0f, 2.0f};
    bad.ids = {1, 2};
    std::string error;
    writeArchive([&](Archive& ar) { serialize(ar, bad); }, &error);
    EXPECT_EQ(error, corruptText(paramio::kCheckCurve, "eng\\interpolated_data_io"));
}

// The counterpart to the refused values: a sharpness of exactly 10, a threshold of 0 and a delay
// of 0 are still allowed, while the gain must stay below 10.
TEST(ParamRecords, BoundaryValuesPass)
{
    AllUserParams p;
    p.limiterSharpness = 10.0f;
    p.limiterThreshold = 0.0f;
    p.limiterGain = 9.99f;
    p.bounceDelay = 0.0f;
    std::string error;
    // Both records go into one archive, so a single error text covers them.
    writeArchive([&](Archive& ar) { serializeLimiter(ar, p); serializeBounce(ar, p); }, &error);
    EXPECT_EQ(error, "");
}

// A version word one above the known one must end the read at once. The error is also marked as a
// version error, which sets it apart from damaged data.
TEST(ParamRecords, NewerVersionIsAVersionErrorAndStopsAtTheVersionWord)
{
    const std::vector<std::pair<const char*, std::function<void(Archive&)>>> records = {
        {"curve", [](Archive& ar) { InterpolatedData c; deserialize(ar, c); }},
        {"hammer", [](Archive& ar) { HammerSettings h; deserialize(ar, h); }},
        {"output", [](Archive& ar) { AllUserParams p; serializeOutput(ar, p); }},
        {"whole", [](Archive& ar) { AllUserParams p; deserialize(ar, p); }},
    };
    // Must stay in the same order as the records above, since the loop pairs the two lists by
    // index.
    const uint32_t newer[] = {paramio::kCurveVersion + 1, paramio::kHammerVersion + 1, paramio::kOutputVersion + 1,
        paramio::kAllUserParamsVersion + 1};
    for (size_t i = 0; i < records.size(); ++i) {
        Bytes b;
        appendU32(b, newer[i]);
        // A further word that could be read. Only with it does a consumed length of 4 prove that
        // the reader stopped by choice and not at the end of the data.
        appendU32(b, 0);
        const ReadResult r = readArchive(b, records[i].second);
        EXPECT_EQ(r.error, "Upgrade your version of " + appName() + " !") << records[i].first;
        EXPECT_TRUE(r.versionError) << records[i].first;
        EXPECT_EQ(r.consumed, 4) << records[i].first;
    }
}

// ---- Older record versions of the value and section records --------------------------

TEST(ParamRecords, OldCurveAndTuningLayouts)
{
    // Version 0 curve: no id list; the next word belongs to the caller.
    Bytes b;
    appendU32(b, 0);
    appendFloats(b, {1, 2, 3});
    appendFloats(b, {4, 5, 6});
    // A reader that looked for an id list here would take this word for its count, and the caller
    // would no longer find it.
    appendU32(b, 0xABCD);
    InterpolatedData c;
    uint32_t after = 0;
    ASSERT_EQ(readArchive(b, [&](Archive& ar) { deserialize(ar, c); after = ar.readU32(); }).error, "");
    EXPECT_EQ(c.ids, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(after, 0xABCDu);

    // Version 1 tunings: the stretching flag follows the last step.
    struct StretchCase {
        // The flag is derived from the last step: 1200 gives 1, 1199 gives 0, and a tuning without
        // steps gives 0.
        std::vector<float> steps;
        uint32_t stretch;
    };
    for (const StretchCase& s : {StretchCase{{100.0f, 1200.0f}, 1}, StretchCase{{100.0f, 1199.0f}, 0},
             StretchCase{{}, 0}}) {
        Bytes t;
        appendU32(t, 1);
        appendU32(t, 1);
        // The byte 0xff does not survive in the text; it is read back as a space.
        appendString(t, "ab\xff");
        appendU32(t, uint32_t(s.steps.size()));
        for (float f : s.steps)
            appendF32(t, f);
        MicrotuningLayout layout;
        // The nested layout is written by the current serializer, so only the tuning around it is
        // old.
        const Bytes l = writeArchive([&](Archive& ar) { serialize(ar, layout); });
        t.insert(t.end(), l.begin(), l.end());
        MicrotonalTuning tuning;
        // Version 1 stores no key assignment. Starting from 2 shows that reading resets it to 0
        // and does not leave the old value.
        tuning.keyAssignment = 2;
        ASSERT_EQ(readArchive(t, [&](Archive& ar) { deserialize(ar, tuning); }).error, "");
        EXPECT_EQ(tuning.stretchFlag, s.stretch);
        EXPECT_EQ(tuning.keyAssignment, 0u);
        EXPECT_EQ(tuning.text, "ab ");
    }

    // The special kinds: only their words are stored.
    Bytes d;
    appendU32(d, 2);
    appendU32(d, 999999);
    MicrotonalTuning tuning;
    // A leftover step, so that equality with a fresh tuning proves that the reader cleared the
    // object.
    tuning.steps = {1.0f};
    ReadResult r = readArchive(d, [&](Archive& ar) { deserialize(ar, tuning); });
    EXPECT_EQ(r.consumed, 8);
    EXPECT_EQ(tuning, MicrotonalTuning());
    Bytes w;
    appendU32(w, 2);
    appendU32(w, 999998);
    appendF32(w, 442.0f);
    appendU32(w, 5);
    r = readArchive(w, [&](Archive& ar) { deserialize(ar, tuning); });
    EXPECT_EQ(r.error, "");
    // Four words: version, kind, reference pitch and temperament index. The steps are worked out
    // from the last two, as setTemperament does.
    EXPECT_EQ(r.consumed, 16);
    MicrotonalTuning werckmeister;
    werckmeister.setTemperament(442.0f, 5);
    EXPECT_EQ(tuning, werckmeister);
}

// A layout is reduced to the plain default only if its name is exactly "Default" and it is not
// mirrored. The reference then returns to 440 and the twelve mapped keys are gone. Another
// spelling or a set flag keeps the data.
TEST(ParamRecords, LayoutDefaultCollapseAndOldFlagWord)
{
    struct Case {
        const char* name;
        bool flag;
        bool collapses;
    };
    for (const Case& c : {Case{"Default", false, true}, Case{"default", false, false}, Case{"Default", true, false}}) {
        MicrotuningLayout l;
        l.referenceFrequency = 442.0f;
        l.setIdentityMapping(12);
        l.name = c.name;
        l.mirrored = c.flag;
        MicrotuningLayout back;
        readArchive(writeArchive([&](Archive& ar) { serialize(ar, l); }), [&](Archive& ar) { deserialize(ar, back); });
        EXPECT_EQ(back.referenceFrequency, c.collapses ? 440.0f : 442.0f) << c.name << c.flag;
        EXPECT_EQ(back.mapping.size(), c.collapses ? 0u : 12u);
    }
    // Only the top bit of the old word counts. 0x7FFFFFFF has every other bit set and still reads
    // as not mirrored.
    for (const auto& [word, set] : {std::pair{0x80000000u, true}, std::pair{0x7FFFFFFFu, false}}) {
        Bytes b;
        appendU32(b, 2);
        appendF32(b, 440.0f);
        appendU32(b, 60);
        appendU32(b, 69);
        appendU32(b, word);
        appendInts(b, {});
        appendString(b, "x");
        appendU32(b, 0);
        appendU32(b, 0);
        MicrotuningLayout l;
        ASSERT_EQ(readArchive(b, [&](Archive& ar) { deserialize(ar, l); }).error, "");
        EXPECT_EQ(l.mirrored, set);
        EXPECT_EQ(l.highKey, 127);
    }
}

// A hammer record of an older version with soft level 0.2.
Bytes oldHammer(uint32_t version)
{
    Bytes b;
    appendU32(b, version);
    for (float f : {0.1f, 0.2f, 0.3f, 0.4f, 0.2f})
        appendF32(b, f);
    appendFloats(b, {1, 2, 3, 4, 5, 6, 7, 8});
    // Each version appends to the one before: 2 adds four fine curves and the fine profile, 3 adds
    // the strike point and its curve. The body for 4 is the same as for 3.
    if (version >= 2) {
        for (int i = 0; i < 4; ++i)
            appendConstant(b, 2.0f);
        appendU32(b, 1); // profile fine: one entry
        appendU32(b, 1);
        appendF32(b, 60.0f);
        appendConstant(b, 2.0f);
    }
    if (version >= 3) {
        appendF32(b, 0.25f);
        appendConstant(b, 3.0f);
    }
    return b;
}

// Versions 1 and 2 do not keep the stored soft level of 0.2: it becomes 1, the strike point gets
// the marker -100000, and the archive receives an entry asking for an upgrade. From version 3 on
// the stored values are used.
TEST(ParamRecords, OldHammerRecords)
{
    struct Case {
        uint32_t version;
        float softLevel;
        float strikePoint;
        bool needUpgrade;
        float fine; // hammer noise fine
    };
    for (const Case& c : {Case{1, 1.0f, -100000.0f, true, 1.0f}, Case{2, 1.0f, -100000.0f, true, 2.0f},
             Case{3, 0.2f, 0.25f, false, 2.0f}, Case{4, 0.2f, 0.25f, false, 2.0f}}) {
        HammerSettings h;
        bool upgrade = false;
        const Bytes b = oldHammer(c.version);
        const ReadResult r = readArchive(b, [&](Archive& ar) {
            deserialize(ar, h);
            // The entry belongs to the archive, which is gone once readArchive returns, so it has
            // to be fetched inside the callback.
            upgrade = ar.hasEntry("need_upgrade");
        });
        ASSERT_EQ(r.error, "") << c.version;
        EXPECT_EQ(r.consumed, int32_t(b.size()));
        EXPECT_FLOAT_EQ(h.softLevel, c.softLevel) << c.version;
        EXPECT_EQ(h.strikePoint, c.strikePoint) << c.version;
        EXPECT_EQ(upgrade, c.needUpgrade) << c.version;
        EXPECT_EQ(h.hammerNoiseFine, test::constantCurve(c.fine)) << c.version;
        EXPECT_EQ(h.strikePointFine, test::constantCurve(c.version >= 3 ? 3.0f : 1.0f));
        // None of these versions stores deviations, so both become a switched-off multiplicative
        // range from 0.7 to 1.3.
        EXPECT_EQ(h.hammerDeviation, (RandomDeviation{0, 1, 0.7f, 1.3f}));
        EXPECT_EQ(h.hammerNoiseDeviation, (RandomDeviation{0, 1, 0.7f, 1.3f}));
        EXPECT_EQ(h.profilFine.empty(), c.version < 2);
    }
}

// Both versions hold a value that is no longer used, and version 3 also has an unused value and
// curve at its end. The 9s stand in those places, so one that is not skipped would appear in a
// member or leave the consumed length short.
TEST(ParamRecords, OldUnisonRecords)
{
    for (uint32_t version : {3u, 4u}) {
        Bytes b;
        appendU32(b, version);
        appendF32(b, 0.5f);
        appendF32(b, 9.0f); // dropped
        appendF32(b, 0.6f);
        appendConstant(b, 2.0f);
        appendConstant(b, 3.0f);
        if (version == 3) {
            appendF32(b, 9.0f);
            appendConstant(b, 9.0f);
        }
        AllUserParams p;
        // Neither version stores a balance, so this must be reset to 0 and not survive the read.
        p.unisonBalance = 5.0f;
        const ReadResult r = readArchive(b, [&](Archive& ar) { serializeUnison(ar, p); });
        ASSERT_EQ(r.error, "");
        EXPECT_EQ(r.consumed, int32_t(b.size()));
        EXPECT_EQ(p.unison, 0.5f);
        EXPECT_EQ(p.directSound, 0.6f);
        EXPECT_EQ(p.directSoundFine, test::constantCurve(3.0f));
        EXPECT_EQ(p.unisonBalance, 0.0f);
        EXPECT_EQ(p.unisonBalanceFine, test::constantCurve(0.0f));
    }
}

// Builds one slot record. The two fixed words after the switch fill their places in the layout and
// are not looked at by the tests.
Bytes slotBytes(uint32_t version, uint32_t type, uint32_t on, std::initializer_list<float> params)
{
    Bytes b;
    appendU32(b, version);
    appendU32(b, type);
    appendU32(b, on);
    appendU32(b, 0);
    appendU32(b, 14);
    appendFloats(b, params);
    return b;
}

// The upgrade depends on both the slot's version and its effect type. It must happen once: a slot
// of version 3 keeps its parameters.
TEST(ParamRecords, OldEffectSlotsAreUpgraded)
{
    EffectSlot s;
    ASSERT_EQ(readArchive(slotBytes(0, 8, 1, {0.3f, 0.4f}), [&](Archive& ar) { deserialize(ar, s, false); }).error,
        "");
    // The two stored parameters are extended to sixteen with zeros. For type 8 the second one is
    // also replaced, so 0.4 becomes 1.
    std::vector<float> expected(16, 0.0f);
    expected[0] = 0.3f;
    expected[1] = 1.0f;
    EXPECT_EQ(s.params, expected);

    const std::initializer_list<float> sixteen = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    // In version 2 a slot of type 1 has its fifth parameter halved from 1 to 0.5 and its sixth
    // cleared. The same bytes under version 3, read next, keep their 1.
    readArchive(slotBytes(2, 1, 1, sixteen), [&](Archive& ar) { deserialize(ar, s, false); });
    EXPECT_EQ(s.params[4], 0.5f);
    EXPECT_EQ(s.params[5], 0.0f);
    readArchive(slotBytes(3, 1, 1, sixteen), [&](Archive& ar) { deserialize(ar, s, false); });
    EXPECT_EQ(s.params[4], 1.0f);

    // Seventeen parameters exceed the sixteen a slot holds. Too short a list is filled up, but too
    // long a one is refused.
    EXPECT_EQ(readArchive(slotBytes(3, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}),
                  [&](Archive& ar) { deserialize(ar, s, false); })
                  .error,
        corruptText(1912));

    // With the switch left out, the stored word does not reach the slot.
    EffectSlot off;
    // Starts at 0 while the record says 1, so the two can be told apart after reading.
    off.on = 0;
    readArchive(slotBytes(3, 1, 1, sixteen), [&](Archive& ar) { deserialize(ar, off, true); });
    EXPECT_EQ(off.on, 0);
}

TEST(ParamRecords, MicrophoneListsAreFittedToFive)
{
    // Writes an output list of any length. The azimuth of 1 + i marks each microphone, so the test
    // can see which ones survived.
    auto listOf = [](size_t count) {
        AllUserParams source;
        source.microphones.resize(count);
        for (size_t i = 0; i < count; ++i) {
            source.microphones[i].azimuth = 1.0f + float(i);
            source.microphones[i].levels = {-1.0f, -2.0f, -3.0f}; // three channels
        }
        return writeArchive([&](Archive& ar) { serializeMicrophoneArray(ar, source); });
    };
    AllUserParams p;
    ASSERT_EQ(readArchive(listOf(2), [&](Archive& ar) { serializeMicrophoneArray(ar, p); }).error, "");
    ASSERT_EQ(p.microphones.size(), 5u);
    EXPECT_EQ(p.microphones[1].azimuth, 2.0f);
    // Three stored channel levels are extended to five with -60.
    EXPECT_EQ(p.microphones[0].levels, (std::vector<float>{-1.0f, -2.0f, -3.0f, -60.0f, -60.0f}));
    // The added microphones are not copies of the stored ones. Each gets the defaults and the
    // preset position for its own index.
    for (int i = 2; i < 5; ++i) {
        Microphone expected;
        expected.setDefault(i);
        microphonePositionPreset(i, expected.position, expected.azimuth);
        EXPECT_EQ(p.microphones[size_t(i)].azimuth, expected.azimuth) << i;
        EXPECT_EQ(p.microphones[size_t(i)].position, expected.position) << i;
        EXPECT_EQ(p.microphones[size_t(i)].levels, expected.levels) << i;
    }
    // Seven are cut to the first five, so the last one left has azimuth 1 + 4 = 5.
    ASSERT_EQ(readArchive(listOf(7), [&](Archive& ar) { serializeMicrophoneArray(ar, p); }).error, "");
    ASSERT_EQ(p.microphones.size(), 5u);
    EXPECT_EQ(p.microphones[4].azimuth, 5.0f);

    // A version-1 microphone.
    Bytes b;
    appendU32(b, 1);
    appendU32(b, 1);
    appendFloats(b, {1, 2, 3});
    appendFloats(b, {0.0f});
    appendFloats(b, {});
    Microphone m;
    // Version 1 does not carry this member; the reader must bring it back to 0.
    m.reserved = 3;
    ASSERT_EQ(readArchive(b, [&](Archive& ar) { deserialize(ar, m); }).error, "");
    EXPECT_EQ(m.azimuth, 90.0f);
    EXPECT_EQ(m.elevation, 0.0f);
    EXPECT_EQ(m.model, 0);
    EXPECT_EQ(m.reversePolarity, std::vector<int32_t>(5, 0));
    EXPECT_EQ(m.delays, std::vector<float>(5, 0.0f));
    EXPECT_EQ(m.proximityCompensation, 1);
    EXPECT_EQ(m.reserved, 0);

    // An output record with mode 0 stops before its microphones.
    Bytes o;
    appendU32(o, 2);
    appendU32(o, 0);
    // Lies behind the refused mode and must stay unread, so the consumed length is 8 and not 12.
    appendU32(o, 1);
    EXPECT_EQ(readArchive(o, [&](Archive& ar) { serializeOutput(ar, p); }).consumed, 8);
}

// ---- The whole record ------------------------------------------------------------------

TEST(WholeRecord, EmptyRecordHoldsKeyAndStateOnly)
{
    AllUserParams fresh;
    fresh.instrumentKey = {"a", "b", "c"};
    const Bytes bytes = writeArchive([&](Archive& ar) { serialize(ar, fresh); });
    // A version word, three strings of one character with a four-byte length each, and the flags
    // word: 4 + 15 + 4 = 23 bytes.
    EXPECT_EQ(bytes.size(), 4u + 3 * 5 + 4);
    EXPECT_TRUE(fresh.derivePending);
    AllUserParams back;
    // An empty record says nothing about the volume, so the value already in the sound must stay.
    back.volume = 3.0f;
    ASSERT_EQ(readArchive(bytes, [&](Archive& ar) { deserialize(ar, back); }).error, "");
    EXPECT_EQ(back.flags, 1u);
    EXPECT_TRUE(back.derivePending);
    EXPECT_EQ(back.volume, 3.0f);
    EXPECT_EQ(back.instrumentKey, fresh.instrumentKey);
}

// Values that can be written but are corrected when read: the sensitivity becomes 9, the outer
// equaliser positions move to 60 and 16000 while the inner one stays, missing buffs are filled
// with 1, and surplus registers are cut off.
TEST(WholeRecord, ReadRules)
{
    AllUserParams p = richParams();
    p.aftertouchSensitivity = 3.0f;
    p.equalizer.setPoints({20.0f, 100.0f, 20000.0f}, {1, 2, 3}, false);
    p.registerBuffs.clear();
    p.registers = {5, 6, 7, 8, 9};
    AllUserParams back;
    ASSERT_EQ(readArchive(writeRecord(p), [&](Archive& ar) { deserialize(ar, back); }).error, "");
    EXPECT_EQ(back.aftertouchSensitivity, 9.0f);
    EXPECT_EQ(back.equalizer.positions, (std::vector<float>{60.0f, 100.0f, 16000.0f}));
    EXPECT_EQ(back.registerBuffs, (std::vector<int32_t>{1, 1, 1}));
    EXPECT_EQ(back.registers, (std::vector<int32_t>{5, 6, 7}));
}

// A stored sound whose fine curves hold no values reads back with curves that
// leave their user values as they are (factor 1, offset 0).
TEST(WholeRecord, EmptyFineCurvesReadAsNeutral)
{
    AllUserParams p = richParams();
    p.stringLengthFine = InterpolatedData();
    p.bloomingEnergyFine = InterpolatedData();
    p.hammer.hardnessPianoFine = InterpolatedData();
    AllUserParams back;
    ASSERT_EQ(readArchive(writeRecord(p), [&](Archive& ar) { deserialize(ar, back); }).error, "");
    // Created after the read, so it catches just the reports from evaluating the curves below.
    ScopedReportCapture capture;
    EXPECT_EQ(back.stringLengthFine.value(60.0f, kCurveHoldEnds), 1.0f);
    EXPECT_EQ(back.hammer.hardnessPianoFine.value(60.0f, kCurveHoldEnds), 1.0f);
    // This curve is added and not multiplied, so its neutral value is 0 where the two before it
    // need 1.
    EXPECT_EQ(back.bloomingEnergyFine.value(60.0f, kCurveHoldEnds), 0.0f);
    EXPECT_EQ(capture.count(), 0u);
    EXPECT_EQ(back.volumeFine, p.volumeFine); // a curve with values stays as stored
}

// These checks belong to the whole record, so a sound that breaks one is refused even though its
// sections are sound in themselves.
TEST(WholeRecord, WriteChecks)
{
    struct Case {
        int check;
        std::function<void(AllUserParams&)> change;
    };
    const Case cases[] = {
        {2542, [](AllUserParams& p) { p.equalizerOn = 2; }},
        {2448, [](AllUserParams& p) { p.tuning.kind = 0; }},
        {2672, [](AllUserParams& p) { p.pedalAssignment = {1, 2, 3}; }},
    };
    for (const Case& c : cases) {
        AllUserParams p = richParams();
        c.change(p);
        std::string error;
        const Bytes bytes = writeRecord(p, &error);
        EXPECT_EQ(error, corruptText(c.check)) << c.check;
        if (c.check == 2542) { // the stream ends right after the offending word
            // The bad value is written before it is checked. It is therefore the last word of the
            // stream, low byte first.
            ASSERT_GE(bytes.size(), 4u);
            EXPECT_EQ(bytes[bytes.size() - 4], 2);
        }
    }
    // The same check guards reading: a stored order list of three values.
    AllUserParams p = richParams();
    p.pedalAssignment = {1, 2, 3};
    // This write fails too, but the bytes up to and including the short list remain, and that is
    // enough for the reader to meet the same check.
    Bytes bytes = writeRecord(p);
    AllUserParams back;
    EXPECT_EQ(readArchive(bytes, [&](Archive& ar) { deserialize(ar, back); }).error, corruptText(2672));
}

// Versions 10 and 11 are refused with a message of their own after the version word. The rest
// concerns the two ways in which a current record still ends up as derivePending.
TEST(WholeRecord, RefusedVersionsAndUpgradeFlag)
{
    for (uint32_t v : {10u, 11u}) {
        Bytes b;
        appendU32(b, v);
        appendU32(b, 0);
        AllUserParams p;
        const ReadResult r = readArchive(b, [&](Archive& ar) { deserialize(ar, p); });
        EXPECT_EQ(r.error, "settings not loaded");
        EXPECT_EQ(r.consumed, 4);
    }

    AllUserParams p = richParams();
    p.hammer.strikePoint = AllUserParams::kDeriveStrikePoint;
    AllUserParams back;
    readArchive(writeRecord(p), [&](Archive& ar) { deserialize(ar, back); });
    EXPECT_TRUE(back.derivePending);

    // The entry left by an old hammer record marks every later record of the pass.
    const Bytes good = writeRecord(richParams());
    Bytes two = oldHammer(2);
    two.insert(two.end(), good.begin(), good.end());
    AllUserParams after;
    HammerSettings h;
    ASSERT_EQ(readArchive(two, [&](Archive& ar) { deserialize(ar, h); deserialize(ar, after); }).error, "");
    EXPECT_TRUE(after.derivePending);
    // The stored strike point is kept; only the pending flag is affected by the earlier hammer
    // record.
    EXPECT_EQ(after.hammer.strikePoint, 0.12f);
}

// ---- Mini-fxp parts ---------------------------------------------------------------------

Bytes writePart(AllUserParams& p, uint32_t type, int32_t slot = 0, std::string* error = nullptr)
{
    return writeArchive([&](Archive& ar) { Preset::serializeMiniFxp(ar, p, type, slot); }, error);
}

// The slot index 1 matters for type 100, which carries a single effect slot. The sound read into
// starts as a default one, so whatever makes the second write match the first must have come from
// the part.
TEST(MiniFxp, EveryPartRoundTrips)
{
    const AllUserParams source = richParams();
    for (uint32_t type : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 100u}) {
        AllUserParams p = source;
        std::string error;
        const Bytes bytes = writePart(p, type, 1, &error);
        ASSERT_EQ(error, "") << type;
        AllUserParams back;
        const ReadResult r =
            readArchive(bytes, [&](Archive& ar) { Preset::deserializeMiniFxp(ar, back, type, 1); });
        ASSERT_EQ(r.error, "") << type;
        EXPECT_EQ(r.consumed, int32_t(bytes.size())) << type;
        // Reading any part turns the fresh sound into a full one.
        EXPECT_EQ(back.flags, 0u) << type;
        // What the part carries comes back; the switches stay out of the part.
        back.reverb.reverbOn = p.reverb.reverbOn;
        for (size_t s = 0; s < 3; ++s)
            if (type == 6 || (type == 100 && s == 1))
                back.effectSlots[s].on = p.effectSlots[s].on;
        // Comparing the bytes of a second write covers each field of the part without a list of
        // fields per type.
        EXPECT_EQ(writePart(back, type, 1), bytes) << type;
    }
}

TEST(MiniFxp, PartRules)
{
    AllUserParams p = richParams();
    // Type 1 switches the equaliser on.
    Bytes eq = writePart(p, 1);
    AllUserParams back;
    // Switched off first, so the 1 expected below can only come from reading the part.
    back.equalizerOn = 0;
    readArchive(eq, [&](Archive& ar) { Preset::deserializeMiniFxp(ar, back, 1, 0); });
    EXPECT_EQ(back.equalizerOn, 1);

    // Version-1 velocity part: three curves, aftertouch mode 128.
    Bytes vel;
    appendU32(vel, 1);
    for (int i = 0; i < 3; ++i)
        appendConstant(vel, 1.0f);
    ReadResult r = readArchive(vel, [&](Archive& ar) { Preset::deserializeMiniFxp(ar, back, 2, 0); });
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.consumed, int32_t(vel.size()));
    // A whole sound too old to store this limit gets 129, but an old velocity part gets 128.
    EXPECT_EQ(back.aftertouchKeyLimit, 128);

    // Output part: version 1 has no lid and width, version 0 has them.
    const Bytes output = writeArchive([&](Archive& ar) { serializeOutput(ar, p); });
    for (uint32_t version : {0u, 1u}) {
        Bytes b;
        appendU32(b, version);
        if (version == 0) {
            appendF32(b, 0.25f);
            appendF32(b, 0.5f);
        }
        b.insert(b.end(), output.begin(), output.end());
        AllUserParams o;
        r = readArchive(b, [&](Archive& ar) { Preset::deserializeMiniFxp(ar, o, 3, 0); });
        EXPECT_EQ(r.error, "") << version;
        EXPECT_EQ(r.consumed, int32_t(b.size()));
        // Version 1 leaves the lid position out and the sound ends with 1. The output record
        // behind it must be found in both layouts.
        EXPECT_EQ(o.lidPosition, version == 0 ? 0.25f : 1.0f);
        EXPECT_EQ(o.outputMode, 3);
    }

    // Version-1 slot part halves a delay's mix, not a tremolo's; the switch ends on.
    struct SlotCase {
        uint32_t version, type;
        float mix;
    };
    // Only a version 1 part with type 7 is changed, from 0.8 to 0.4. The other two rows each alter
    // one of these conditions and keep 0.8.
    for (const SlotCase& c : {SlotCase{1, 7, 0.4f}, SlotCase{2, 7, 0.8f}, SlotCase{1, 1, 0.8f}}) {
        Bytes b;
        appendU32(b, c.version);
        // The nested slot uses version 3, so its own upgrade does nothing and a changed mix is due
        // to the version of the part. Its switch is stored as 0, yet the slot ends up on.
        const Bytes slot = slotBytes(3, c.type, 0, {0, 0.8f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        b.insert(b.end(), slot.begin(), slot.end());
        AllUserParams s;
        s.effectSlots[2].on = 0;
        ASSERT_EQ(readArchive(b, [&](Archive& ar) { Preset::deserializeMiniFxp(ar, s, 100, 2); }).error, "");
        EXPECT_FLOAT_EQ(s.effectSlots[2].params[1], c.mix) << c.version << " " << c.type;
        EXPECT_EQ(s.effectSlots[2].on, 1);
    }

    // A tuning part may hold a tuning of kind 0.
    p.tuning.kind = 0;
    std::string error;
    const Bytes tuning = writePart(p, 5, 0, &error);
    // The whole record refuses the same tuning with check 2448; the part is less strict.
    EXPECT_EQ(error, "");
    EXPECT_EQ(readArchive(tuning, [&](Archive& ar) { Preset::deserializeMiniFxp(ar, back, 5, 0); }).error, "");

    // Effects part: version words 1, then 2 (slot) ... and 1 (reverb).
    const Bytes fx = writePart(p, 6);
    ASSERT_GE(fx.size(), 8u);
    // Bytes 0 and 4 are the low bytes of the first two words, which is enough to tell these small
    // version numbers.
    EXPECT_EQ(fx[0], 1);
    EXPECT_EQ(fx[4], 2);
}

// An unknown type is refused before the stream is touched: writing leaves no bytes and reading
// consumes none, not even the version word that is there.
TEST(MiniFxp, InvalidTypes)
{
    for (uint32_t type : {7u, 101u}) {
        AllUserParams p;
        std::string error;
        const Bytes bytes = writePart(p, type, 0, &error);
        EXPECT_EQ(error, "Invalid mini-fxp type");
        EXPECT_TRUE(bytes.empty());
        Bytes b;
        appendU32(b, 1);
        const ReadResult r = readArchive(b, [&](Archive& ar) { Preset::deserializeMiniFxp(ar, p, type, 0); });
        EXPECT_EQ(r.error, "Invalid mini-fxp type");
        EXPECT_EQ(r.consumed, 0);
        // The flags are 0 here even though the type was refused.
        EXPECT_EQ(p.flags, 0u);
    }
}

} // namespace
} // namespace kelm
