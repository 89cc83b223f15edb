/*
 * Tests the data from which the sound of a note is computed: the user record, the instrument data
 * and render settings, the EngineSettings that threads share under locks, and the RParam that
 * joins a sound with its instrument. In an RParam, buildChannelMap has to run before setup, which
 * fills the velocity tables and the key range. Bad input is expected to give a false or empty
 * result together with a report, and ScopedReportCapture collects the reports so that tests can
 * count them. Per-note values are checked twice, a few against outside reference numbers and a
 * wider set against a stored text dump. The last tests cover MultiRParam, a list of parameter sets
 * that is checked as one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "bas/error.h"
#include "eng/params/param.h"
#include "tests/engine/eng/params/param_fixture.h"

using namespace kelm;
using namespace kelm_test;

// ---- user record -----------------------------------------------------------

TEST(AllUserParams, ConsistencyCodes)
{
    EXPECT_EQ(AllUserParams().consistencyCode(), 107); // a fresh record holds no sound
    // A case spoils one value of a sound that otherwise passes with code 0. The limits belong to
    // the allowed range: sound speeds of 20 and 4000 pass, 19.9 does not. Empty tuning steps are
    // refused for kind 1 but accepted for kind 0.
    struct Case {
        const char* what;
        void (*change)(AllUserParams&);
        // A NaN is neither below 20 nor above 4000, so a check written as those two comparisons
        // would let it through; the NaN case holds it to code 105.
        int32_t code;
    } cases[] = {
        {"stored sound", [](AllUserParams&) {}, 0},
        {"profile of 7", [](AllUserParams& u) { u.hammer.profil.resize(7); }, 20001},
        {"profile of 9", [](AllUserParams& u) { u.hammer.profil.resize(9); }, 20001},
        {"sound speed 20", [](AllUserParams& u) { u.soundSpeed = 20.0f; }, 0},
        {"sound speed 4000", [](AllUserParams& u) { u.soundSpeed = 4000.0f; }, 0},
        {"sound speed 19.9", [](AllUserParams& u) { u.soundSpeed = 19.9f; }, 105},
        {"sound speed NaN", [](AllUserParams& u) { u.soundSpeed = std::nanf(""); }, 105},
        {"kind 0 without steps", [](AllUserParams& u) { u.tuning.kind = 0; u.tuning.steps.clear(); }, 0},
        {"kind 1 without steps", [](AllUserParams& u) { u.tuning.steps.clear(); }, 10001},
        {"low key -1", [](AllUserParams& u) { u.tuning.layout.lowKey = -1; }, 10001},
        {"root key 128", [](AllUserParams& u) { u.tuning.layout.rootKey = 128; }, 10001},
        {"output mode 0", [](AllUserParams& u) { u.outputMode = 0; }, 106},
        {"output mode 5", [](AllUserParams& u) { u.outputMode = 5; }, 106},
        {"guard word", [](AllUserParams& u) { u.guardEnd = 0; }, 1},
    };
    for (const Case& c : cases) {
        // A new record for each case keeps one change from hiding behind an earlier one.
        AllUserParams u = makeUserParams();
        c.change(u);
        EXPECT_EQ(u.consistencyCode(), c.code) << c.what;
    }
}

TEST(AllUserParams, FailedCheckIsRefusedAndReportedWithoutEndingTheProcess)
{
    ScopedReportCapture capture;
    AllUserParams good = makeUserParams();
    // A check that passes stores its label as the last good place. One that fails leaves the label
    // alone, which lets the report name both the failing place and the last good one.
    EXPECT_TRUE(good.checkConsistency("first.cpp:1"));
    EXPECT_STREQ(lastSuccessfulCheck(), "first.cpp:1");
    AllUserParams bad = makeUserParams();
    bad.outputMode = 9;
    EXPECT_FALSE(bad.checkConsistency("second.cpp:2"));
    ASSERT_EQ(capture.count(), 1u);
    const CapturedReport r = capture.reports()[0];
    // The level is a warning: the caller gets false and the process goes on.
    EXPECT_EQ(r.level, kReportWarning);
    EXPECT_EQ(r.tag, "ldMM");
    EXPECT_EQ(r.text, "second.cpp:2\n consistency check 106 failed\n last successful at first.cpp:1");
    EXPECT_STREQ(lastSuccessfulCheck(), "first.cpp:1");
}

TEST(AllUserParams, DefaultsOfTheRecord)
{
    const AllUserParams u;
    ASSERT_EQ(u.microphones.size(), 5u);
    EXPECT_EQ(u.microphones[0].on, 1);
    EXPECT_EQ(u.microphones[1].on, 1);
    EXPECT_EQ(u.microphones[2].on, 0);
    EXPECT_EQ(u.microphones[1].levels, (std::vector<float>{-60, 0, -60, -60, -60}));
    EXPECT_EQ(u.microphones[3].levels, (std::vector<float>{-12, -12, -60, -60, -60}));
    EXPECT_EQ(u.microphones[4].position, (std::vector<float>{1.54f, 0.84f, 1.76f}));
    EXPECT_EQ(u.microphones[4].azimuth, 90.0f);
    // The volume is stored in decibels. A gain of 0.3 is 20 x log10(0.3), about -10.46 dB, hence
    // the conversion back and the small tolerance.
    EXPECT_NEAR(std::pow(10.0, u.volume / 20.0), 0.3, 1e-6);
    EXPECT_EQ(u.tuning, MicrotonalTuning());
    EXPECT_STREQ(effectTypeName(13), "Air");
    // The numbers have gaps: 99 has a name while 14 has none. A number without a name gives
    // printable text and not null.
    EXPECT_STREQ(effectTypeName(99), "Test");
    EXPECT_STREQ(effectTypeName(14), "???");
    EXPECT_STREQ(effectTypeName(-1), "???");

    ReverbSettings r;
    // The switch and the comment are set beforehand to show that assign() replaces them too: it
    // turns the reverb on and clears the comment left from the previous one.
    r.reverbOn = 0;
    r.reverbComment = "old";
    r.assign({"Hall", "hall.long"}, {-6, 20, 1, 2.5f, 0.1f, 0.02f, 0.3f, 0.4f});
    EXPECT_EQ(r.reverbOn, 1);
    EXPECT_EQ(r.roomDimensions, 20.0f);
    EXPECT_EQ(r.tone, 0.4f);
    EXPECT_TRUE(r.reverbComment.empty());
    ReverbDefinitionValues out;
    r.exportValues(out);
    // The exported name is fixed and does not come from the key. The values keep the order they
    // had in assign(), so index 3 is the 2.5 given as the fourth number.
    EXPECT_EQ(out.name, "noname");
    EXPECT_EQ(out.values[3], 2.5f);
}

TEST(AllUserParams, UpdateDerivedFillsPlaceholdersFromTheInstrument)
{
    const auto inst = makeInstrument();
    AllUserParams u = makeUserParams();
    // The mark says that placeholders may still be in the record. updateDerived() replaces them
    // from the instrument and then clears the mark.
    u.derivePending = true;
    u.damperPosition = 0.0f;
    u.duplexScaleResonance = -1.0f;
    u.hammer.strikePoint = AllUserParams::kDeriveStrikePoint;
    ASSERT_TRUE(u.updateDerived(*inst));
    EXPECT_FALSE(u.derivePending);
    EXPECT_NEAR(u.damperPosition, 0.15f, 1e-6); // mean of 0.1 and 0.2
    // The user value holds the mean and the fine curve holds each key's ratio to it. Here 0.1 /
    // 0.15 is about 0.667, and 0.15 times that gives the instrument's 0.1 again.
    EXPECT_NEAR(u.damperPositionFine.values[0], 0.1f / 0.15f, 1e-6);
    EXPECT_EQ(u.duplexScaleResonance, 1.0f); // model kind 0
    EXPECT_EQ(u.hammer.strikePoint, 0.125f);
    EXPECT_EQ(u.hammer.strikePointFine.constantValue(), 1.0f); // 0.125 x 8

    ScopedReportCapture capture;
    AllUserParams stale = makeUserParams();
    stale.hammer.strikePoint = AllUserParams::kDeriveStrikePoint;
    EXPECT_FALSE(stale.updateDerived(*inst)); // placeholder without the derive mark
    EXPECT_EQ(capture.count(), 1u);
}

TEST(RandomDeviation, StaysInsideItsBoundsAndIsReproducible)
{
    // The first field switches the deviation on and the last two are its bounds. Around x = 1 the
    // bounds -0.1 and 0.1 allow results from 0.9 to 1.1.
    RandomDeviation d{1, 0, -0.1f, 0.1f};
    XorShift128 g;
    float sum = 0.0f;
    for (int i = 0; i < 1000; ++i) {
        const float v = d.apply(g, 1.0f);
        ASSERT_GE(v, 0.9f);
        ASSERT_LE(v, 1.1f);
        sum += v;
    }
    // A triangular spread of 0.1 to either side has a standard deviation of about 0.041, so the
    // mean of 1000 draws strays by about 0.0013. The tolerance of 0.01 is wide against that.
    EXPECT_NEAR(sum / 1000.0f, 1.0f, 0.01f); // triangular around x
    // Two new generators start from the same state, so the same deviation gives exactly equal
    // results.
    XorShift128 g1, g2;
    EXPECT_EQ(d.apply(g1, 2.0f), d.apply(g2, 2.0f));
    // The bounds 0.2 and 0.3 do not enclose 0, the offset that changes nothing, and such a
    // deviation leaves x as it is.
    const RandomDeviation outside{1, 0, 0.2f, 0.3f};
    EXPECT_EQ(outside.apply(g, 1.0f), 1.0f);
    const RandomDeviation off{0, 1, 0.5f, 2.0f};
    EXPECT_EQ(off.apply(g, 3.0f), 3.0f);
    // First outputs of xorshift128 from its published seed (Marsaglia 2003).
    XorShift128 ref;
    EXPECT_EQ(ref.next(), 3701687786u);
    EXPECT_EQ(ref.next(), 458299110u);
}

// ---- instrument data and render settings ------------------------------------

TEST(InstrumentData, RangeChecksRefuseAndReportTheFailingCheck)
{
    ScopedReportCapture capture;
    const auto good = makeInstrument();
    EXPECT_TRUE(good->checkConsistency("fixture"));
    struct Case {
        // Spoils one field of a copy of good data, so the number beside it names the one check
        // that has to fail.
        void (*spoil)(InstrumentData&);
        // Check 9 appears twice because string counts are refused on both sides, 32 as too many
        // and 0 as too few.
        int check;
    } cases[] = {
        {[](InstrumentData& d) { d.rate1 = 22000.0f; }, 1},
        {[](InstrumentData& d) { d.rate2 = 200000.0f; }, 2},
        {[](InstrumentData& d) { d.rate3 = 0.0f; }, 3},
        {[](InstrumentData& d) { d.value1 = std::nanf(""); }, 4},
        {[](InstrumentData& d) { d.value2 = 10.0f; }, 5},
        {[](InstrumentData& d) { d.value3 = 50.0f; }, 6},
        {[](InstrumentData& d) { d.value4 = 0.0f; }, 7},
        {[](InstrumentData& d) { d.stringsPerKey.clear(); }, 8},
        {[](InstrumentData& d) { d.stringsPerKey.assign(10, 32); }, 9},
        {[](InstrumentData& d) { d.stringsPerKey.assign(10, 0); }, 9},
    };
    for (const Case& c : cases) {
        InstrumentData d = *good;
        c.spoil(d);
        // Drops the reports of earlier cases, so that the count of 1 belongs to this one.
        capture.clear();
        EXPECT_FALSE(d.checkConsistency("label")) << c.check;
        ASSERT_EQ(capture.count(), 1u) << c.check;
        EXPECT_EQ(capture.reports()[0].tag, "iu90");
        // The blank after the number belongs to the search text: without it, a search for check 1
        // would also match a number that merely begins with 1.
        EXPECT_NE(capture.reports()[0].text.find("consistency check " + std::to_string(c.check) + " "),
            std::string::npos)
            << capture.reports()[0].text;
    }
}

TEST(InstrumentData, KeysAndIdentity)
{
    // Family key and name identify an instrument. The third field is for display and takes no part
    // in the comparison, so two keys that differ only there are equal.
    EXPECT_EQ((InstrumentKey{"a", "b", "x"}), (InstrumentKey{"a", "b", "y"}));
    EXPECT_TRUE((InstrumentKey{"a", "b", ""}) < (InstrumentKey{"a", "c", ""}));
    InstrumentInfo info;
    info.displayName = "Grand";
    info.displayVariant = "Bright";
    EXPECT_EQ(info.key().displayName, "Grand/Bright");
    EXPECT_EQ(classOrderWeight(11), 502);
    EXPECT_EQ(classOrderWeight(3), 400);

    struct Case {
        // normalize() puts both parts in lower case and takes the blanks out of the name. A family
        // key with a .txt ending also loses the ending and its slash and gains a prefix, so
        // Older/Set.txt becomes svl2$olderset. A key without the ending gets no prefix.
        const char* family;
        const char* name;
        const char* family2;
        const char* name2;
    } cases[] = {
        {".TXT", "Grand Piano", ".txt", "grandpiano"}, // too short to lose ".txt"
        {"A.txt", "n", "svl2$a", "n"},
        {"Older/Set.txt", "x", "svl2$olderset", "x"},
        {"plain", "N", "plain", "n"},
    };
    for (const Case& c : cases) {
        InstrumentKey k{c.family, c.name, ""};
        k.normalize();
        EXPECT_EQ(k.familyKey, c.family2) << c.family;
        EXPECT_EQ(k.name, c.name2) << c.family;
    }

    // This family key has a fixed key list. The sample lists alone would give key 2 by the rule
    // checked below.
    InstrumentData b1;
    b1.info.familyKey = "b1";
    b1.sampleLists = {{}, {1.0f}};
    b1.buildKeyList();
    EXPECT_EQ(b1.playableKeys, (std::vector<uint32_t>{53, 72, 84, 101}));
    InstrumentData plain;
    // A key is the index of a list that is not empty, plus one: lists 1 and 3 give keys 2 and 4.
    plain.sampleLists = {{}, {1.0f}, {}, {2.0f}};
    plain.buildKeyList();
    EXPECT_EQ(plain.playableKeys, (std::vector<uint32_t>{2, 4}));
}

TEST(RenderSettings, RateRatiosAndClamps)
{
    EXPECT_EQ(nearestRatio(1.25), 0u);
    EXPECT_EQ(nearestRatio(1.75), 1u);
    EXPECT_EQ(nearestRatio(15.0), 0u);
    const auto inst = makeInstrument();
    // A host rate of about twice the internal one is halved: 96000 / 2 = 48000 and 88200 / 2 =
    // 44100. An internal rate of 300000 is cut to 192000, while a host rate of 12000 stays as it
    // is although the internal rate is four times higher.
    struct Case {
        float sampleRate;
        int32_t internal;
        float rate;
        int32_t internalAfter;
    } cases[] = {
        {44100.0f, 44100, 44100.0f, 44100},
        {96000.0f, 44100, 48000.0f, 44100},
        {88200.0f, 44100, 44100.0f, 44100},
        {8000.0f, 44100, 11000.0f, 44100}, // host rate raised to 11000 first
        {44100.0f, 300000, 44100.0f, 192000},
        {12000.0f, 48000, 12000.0f, 48000},
    };
    for (const Case& c : cases) {
        RParam p = makeParam(inst);
        p.render.sampleRate = c.sampleRate;
        p.render.internalSampleRate = c.internal;
        // clampRates() returns the resulting rate and also corrects the internal rate inside p,
        // which is why a case needs its own parameter set.
        EXPECT_FLOAT_EQ(p.clampRates(), c.rate) << c.sampleRate;
        EXPECT_EQ(p.render.internalSampleRate, c.internalAfter) << c.sampleRate;
    }
}

// ---- engine settings ----------------------------------------------------------

TEST(EngineSettings, LockCountsOwnersAndChangeCounter)
{
    EngineSettings s;
    // The mask has one bit for each part, so 5 = 1 + 4 takes parts 0 and 2. One thread may lock a
    // part again, and the count records how often.
    s.lock(5);
    s.lock(5);
    EXPECT_EQ((std::vector<uint32_t>{s.lockCount(0), s.lockCount(1), s.lockCount(2), s.lockCount(3)}),
        (std::vector<uint32_t>{2, 0, 2, 0}));
    s.unlock(5);
    EXPECT_EQ((std::vector<uint32_t>{s.lockCount(0), s.lockCount(1), s.lockCount(2), s.lockCount(3)}),
        (std::vector<uint32_t>{1, 0, 1, 0}));
    // The thread stays the owner after the first unlock, because its count is still 1; the owner
    // goes back to 0 with the last one.
    EXPECT_NE(s.ownerThread(0), 0u);
    s.unlock(5);
    EXPECT_EQ(s.ownerThread(0), 0u);

    const int32_t start = s.changeCount();
    {
        // Mask 8 is part 3 alone, and writing it does not move the change counter. Mask 12 below
        // adds part 2, and then the counter rises by one for the whole lock.
        WriteLock w(s, 8);
    }
    EXPECT_EQ(s.changeCount(), start);
    {
        WriteLock w(s, 12);
    }
    EXPECT_EQ(s.changeCount(), start + 1);
    {
        WriteLock w(s, 4);
        // A writer that changed nothing must say so before its lock ends, as the counter is raised
        // when the lock is given up.
        w.countChange = false; // nothing changed
    }
    EXPECT_EQ(s.changeCount(), start + 1);
    {
        ReadLock r(s, 15);
    }
    EXPECT_EQ(s.changeCount(), start + 1);

    EngineSettings source;
    {
        WriteLock w(source, 5);
        source.userParams().conditionSeed = 77;
        source.liveControls().sustainPedal = 0.5f;
    }
    const int32_t before = s.changeCount();
    // The mask names all four parts, yet the copy counts as one change and leaves the render
    // settings of the target alone.
    EXPECT_TRUE(copyParts(s, source, 15));
    EXPECT_EQ(s.changeCount(), before + 1);
    {
        ReadLock r(s, 5);
        EXPECT_EQ(s.userParams().conditionSeed, 77);
        EXPECT_EQ(s.liveControls().sustainPedal, 0.5f);
        EXPECT_EQ(s.renderSettings().blockSize, 64); // an engine instance's settings
    }
    // Reading a part without its lock leaves one report, but the read itself still goes through.
    ScopedReportCapture capture;
    (void)s.programState(); // read without its lock
    EXPECT_EQ(capture.count(), 1u);
}

// The control thread holds the last part the audio thread asks for: the try
// takes the earlier parts first, then must give every one of them back.
TEST(EngineSettings, AudioThreadNeverWaitsForAControlThreadHoldingTheLock)
{
    EngineSettings s;
    // held makes sure that the control thread has its lock before the try begins; release keeps it
    // locked until the checks are done. Without the first, the try could come early and succeed.
    std::atomic<bool> held{false}, release{false};
    std::thread control([&] {
        WriteLock w(s, kPartProgram);
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    const int32_t before = s.changeCount();
    {
        // The control thread gives its part up only after release is set further down, so a try
        // that waited here would hang the test.
        TryWriteLock audio(s, kPartParams | kPartLive | kPartProgram);
        EXPECT_FALSE(audio.held());
    }
    EXPECT_EQ(s.lockCount(0), 0u); // the parts it did take were given back
    EXPECT_EQ(s.lockCount(2), 0u);
    EXPECT_EQ(s.lockCount(3), 1u); // the control thread's part stays its own
    // A try that failed wrote nothing, so it must not raise the change counter.
    EXPECT_EQ(s.changeCount(), before);
    // Another thread finds the rolled-back parts free (the locks are recursive,
    // so only another thread shows it).
    bool otherTook = false;
    std::thread other([&] {
        // Asks for just the two parts that were rolled back; the third is still held by the
        // control thread.
        TryWriteLock w(s, kPartParams | kPartLive);
        otherTook = w.held();
        w.countChange = false;
    });
    other.join();
    EXPECT_TRUE(otherTook);
    // Must come before the join: the control thread yields in its loop until it sees the flag, and
    // the join would never return.
    release = true;
    control.join();
    // With no holder left, the same kind of try succeeds, which shows that the refusal above came
    // from the other thread's lock.
    TryWriteLock audio(s, kPartLive);
    EXPECT_TRUE(audio.held());
}

// ---- parameter set ------------------------------------------------------------

TEST(Param, VelocityTablesAndEqualiserCopy)
{
    const auto inst = makeInstrument();
    RParam p = makeParam(inst);
    {
        ScopedReportCapture capture;
        EXPECT_FALSE(p.setup(0, 1)); // the channel map comes first
        EXPECT_EQ(capture.count(), 1u);
    }
    p.buildChannelMap();
    ASSERT_TRUE(p.setup(0, 1));
    EXPECT_EQ(p.firstKey, 22);
    EXPECT_EQ(p.lastKey, 109);
    EXPECT_EQ(p.noteOnVelocityTable[127], 1.0f);
    // Entry 128 repeats entry 127, so a reader that blends entry i with entry i + 1 stays inside
    // the table at i = 127.
    EXPECT_EQ(p.noteOnVelocityTable[128], 1.0f);
    EXPECT_FLOAT_EQ(p.noteOffVelocityTable[0], 0.2f);
    EXPECT_EQ(p.aftertouchTable[128], p.aftertouchTable[127]);
    EXPECT_EQ(p.equalizerCurve.positions[0], 0.0f);
    // The positions of the equaliser curve are natural logarithms of the frequency: 1000 gives
    // about 6.908.
    EXPECT_FLOAT_EQ(p.equalizerCurve.positions[2], std::log(1000.0f));

    p.user.reversedSustain = 1;
    p.user.sustainVelocityCurve = line(0, 0.25f, 1, 1);
    // The tables are filled by setup(), so a changed curve or switch has no effect on them until
    // it runs again.
    ASSERT_TRUE(p.setup(0, 1));
    EXPECT_FLOAT_EQ(p.sustainPedalTable[0], 0.75f); // 1 - identity response at 0.25
}

// A sound that never set its response curves (an instrument's own bank preset)
// plays velocities and the pedal as they come, note-offs at full weight and no
// aftertouch, and says nothing: before, every note-on weighed 0 and the notes
// were silent.
TEST(Param, UnsetResponseCurvesPlayAsTheyCome)
{
    const auto inst = makeInstrument();
    // The responses of the instrument and the curves of the user are both cleared, so that neither
    // can stand in for the other.
    inst->velocityResponse = InterpolatedData();
    inst->sustainResponse = InterpolatedData();
    RParam p = makeParam(inst);
    p.user.velocityCurve = InterpolatedData();
    p.user.noteOffVelocityCurve = InterpolatedData();
    p.user.sustainVelocityCurve = InterpolatedData();
    p.user.aftertouchVelocityCurve = InterpolatedData();
    p.buildChannelMap();
    ScopedReportCapture capture;
    ASSERT_TRUE(p.setup(0, 1));
    // An unset curve is a normal state here and must not leave a report.
    EXPECT_EQ(capture.count(), 0u);
    for (int i : {0, 1, 64, 89, 127}) {
        // The straight line over the 128 steps: 64 gives 64 / 127, about 0.504, and 127 gives
        // exactly 1.
        const float x = float(i) / 127.0f;
        EXPECT_NEAR(p.noteOnVelocityTable[size_t(i)], x, 1e-6f) << i;
        EXPECT_NEAR(p.sustainPedalTable[size_t(i)], x, 1e-6f) << i;
        EXPECT_EQ(p.noteOffVelocityTable[size_t(i)], 1.0f) << i;
        EXPECT_EQ(p.aftertouchTable[size_t(i)], 0.0f) << i;
    }
}

// An instrument without samples plays the keys its energy table has rows for
// (row = note - 1); with neither, the range is the single lowest key.
TEST(Param, WithoutSamplesTheKeyRangeFollowsTheEnergyTable)
{
    const auto inst = makeInstrument();
    inst->sampleLists.clear();
    inst->listSet2.assign(108, {});
    // Rows 20 to 107 get values and the first 20 stay empty, which makes 21 the lowest note and
    // 108 the highest.
    for (size_t row = 20; row < 108; ++row) inst->listSet2[row] = {1.0f, 0.5f};
    RParam p = makeParam(inst);
    p.buildChannelMap();
    ASSERT_TRUE(p.setup(0, 1));
    EXPECT_EQ(p.firstKey, 21);
    EXPECT_EQ(p.lastKey, 108);
    // p refers to this same instrument object, so the next setup() sees the cleared rows and falls
    // back to key 1 for both ends.
    inst->listSet2.clear();
    ASSERT_TRUE(p.setup(0, 1));
    EXPECT_EQ(p.firstKey, 1);
    EXPECT_EQ(p.lastKey, 1);
}

TEST(Param, TimeStampedKeepsItsStampForAnEqualValueAndRefusesNaN)
{
    TimeStamped<float> v;
    EXPECT_TRUE(v.set(0.0f)); // first set always stamps
    const uint64_t s = v.stamp();
    EXPECT_NE(s, 0u);
    // An equal value returns false and keeps the stamp, so code that compares stamps does not take
    // it for a change.
    EXPECT_FALSE(v.set(0.0f));
    EXPECT_EQ(v.stamp(), s);
    // NaN differs even from itself, so once stored it would make any later comparison look like a
    // change. It is refused and the old value stays.
    EXPECT_FALSE(v.set(std::nanf("")));
    EXPECT_EQ(v.value(), 0.0f);
    EXPECT_TRUE(v.set(1.0f));
    EXPECT_GT(v.stamp(), s);
    // A curve has no text form here, so writing it puts out a fixed phrase in place of a value.
    TimeStamped<InterpolatedData> c;
    std::ostringstream text;
    c.writeTo(text);
    EXPECT_EQ(text.str(), "not writable!");
}

TEST(Param, ChannelMapAndEarPositions)
{
    const auto inst = makeInstrument();
    RParam p = makeParam(inst);
    p.user.outputMode = 3;
    p.buildChannelMap();
    EXPECT_EQ(p.channelMap, (std::vector<uint32_t>{0, 1}));
    // 0 is also the answer when no microphone is solo, so noSoloMic() has to be asked to tell the
    // two apart.
    EXPECT_EQ(p.soloMicChannel(), 0);
    EXPECT_TRUE(p.noSoloMic());
    // soloMic counts from 1 and uses 0 for none, so 4 means microphone 3. It joins the map
    // although it was not among the microphones in use, and soloMicChannel() gives its number 3,
    // not its place 2 in the map.
    p.render.soloMic = 4;
    p.buildChannelMap();
    EXPECT_EQ(p.channelMap, (std::vector<uint32_t>{0, 1, 3}));
    EXPECT_EQ(p.soloMicChannel(), 3);
    EXPECT_EQ(p.micPosition(2), (std::vector<float>{-0.7f, 0.38f, 0.88f}));
    // With no microphone on and none solo, the map is empty; callers must be ready for zero
    // channels.
    for (Microphone& m : p.user.microphones) m.on = 0;
    p.render.soloMic = 0;
    p.buildChannelMap();
    EXPECT_TRUE(p.channelMap.empty());

    // Mode 4 places two ears around a head centred at (0.44, -0.9, 1.4), each 0.085 from the
    // middle: 0.44 - 0.085 = 0.355 and 0.44 + 0.085 = 0.525.
    p.user.outputMode = 4;
    p.buildChannelMap();
    const std::vector<float> ear0 = p.micPosition(0), ear1 = p.micPosition(1);
    const float e0[] = {0.355f, -0.9f, 1.4f}, e1[] = {0.525f, -0.9f, 1.4f};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(ear0[size_t(i)], e0[i], 1e-6);
        EXPECT_NEAR(ear1[size_t(i)], e1[i], 1e-6);
    }
    // The offset of 0.085 now lies along y: x returns to 0.44 and y becomes -0.9 + 0.085 = -0.815.
    // The angle is read at the call, so the channel map need not be rebuilt.
    p.user.headAngle = 90.0f; // the ears turn onto the y axis
    EXPECT_NEAR(p.micPosition(1)[0], 0.44f, 1e-6);
    EXPECT_NEAR(p.micPosition(1)[1], -0.815f, 1e-6);
    EXPECT_EQ(p.micDirections(0).size(), 2u);
    EXPECT_EQ(p.micModel(1), 0);

    p.user.outputMode = 1;
    p.buildChannelMap();
    const auto dir = p.micDirections(1);
    ASSERT_EQ(dir.size(), 1u); // azimuth -30: cos(60) and sin(60)
    EXPECT_NEAR(dir[0][0], 0.5f, 1e-6);
    EXPECT_NEAR(dir[0][1], 0.8660254f, 1e-6);
    EXPECT_EQ(p.micModel(0), 3);
    EXPECT_EQ(p.channelTable(), (std::vector<int32_t>{1, 2}));
    // 0.5011872 is 10^(-6 / 20), the factor for -6 dB, and it multiplies the other factor of 0.5.
    EXPECT_NEAR(p.channelGains()[1], 0.5f * 0.5011872f, 1e-6);

    p.user.outputMode = 2;
    p.buildChannelMap();
    // A channel that the output mode does not have gives an empty position and one report, so
    // callers must check the size before they index it.
    ScopedReportCapture capture;
    EXPECT_TRUE(p.micPosition(1).empty()); // the mono microphone has one channel
    EXPECT_EQ(capture.count(), 1u);
}

TEST(Param, PerNoteQuantitiesAtTheirLimits)
{
    const auto inst = makeInstrument();
    RParam p = makeParam(inst);
    p.buildChannelMap();
    ASSERT_TRUE(p.setup(0, 1));
    p.user.volumeFine = line(21, 30, 108, 30);
    // The curve asks for 30 dB, which would be a factor of about 31.6; the limit of 20 dB gives
    // 10^(20 / 20) = 10.
    EXPECT_FLOAT_EQ(p.noteGain(60), 10.0f); // clamped to +20 dB
    EXPECT_TRUE(p.hasDamper(88.0f));
    EXPECT_FALSE(p.hasDamper(89.0f));
    // With -1 the limit no longer comes from the user value, and the last key with a damper moves
    // from 88 to 89.
    p.user.lastDamper = -1.0f;
    EXPECT_TRUE(p.hasDamper(89.0f));
    EXPECT_FALSE(p.hasDamper(90.0f));
    EXPECT_EQ(p.clavinetSwitchCode(), -1);

    // Condition 0 takes the random offsets out of the detunings, so the exact comparisons below
    // hold.
    p.user.condition = 0.0f;
    p.user.unisonBalance = 1.0f;
    const std::vector<float> one = p.unisonDetunes(30); // one string: no balance step
    ASSERT_EQ(one.size(), 1u);
    const std::vector<float> three = p.unisonDetunes(72);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_FLOAT_EQ(three[1], three[2]); // balance 1: the middle string takes the third's detuning
    // Goes through all 128 MIDI keys, also those outside the key range, since the limit of 2400
    // cents (two octaves) must hold there too.
    for (int k = 0; k < 128; ++k) EXPECT_LE(p.inharmonicityCents(k), 2400.0f);
    // Without condition, no quantity depends on the seed.
    float f = 0.0f;
    const float before = p.dampingAt(60) + p.impedanceAt(60, f) + p.conditionFactor(60);
    p.user.conditionSeed = 9999;
    // Exact equality is right here: the same sum in the same order gives the same float unless one
    // of the terms depends on the seed.
    EXPECT_EQ(p.dampingAt(60) + p.impedanceAt(60, f) + p.conditionFactor(60), before);
}

// A fresh sound has set none of its per-note fine curves: each note takes the
// user value as it stands, and no lookup reports a curve without values.
TEST(Param, UnsetFineCurvesLeaveTheUserValuesAsTheyAre)
{
    const auto inst = makeInstrument();
    RParam p = makeParam(inst);
    const AllUserParams fresh;
    AllUserParams& u = p.user;
    // Puts just these six curves back to the state of a fresh record; the rest of the fixture
    // sound stays, so setup() still has what it needs.
    for (auto member : {&AllUserParams::stringLengthFine, &AllUserParams::pinchHarmonicPointFine,
             &AllUserParams::quadraticEffectFine, &AllUserParams::bloomingEnergyFine,
             &AllUserParams::bloomingInertiaFine, &AllUserParams::pickupDistanceFine})
        u.*member = fresh.*member;
    u.stringLength = 1.5f;
    u.pinchHarmonicPoint = 0.1f;
    u.quadraticEffect = 2.0f;
    u.bloomingEnergy = 1.0f;
    u.bloomingInertia = 3.0f;
    p.buildChannelMap();
    ASSERT_TRUE(p.setup(0, 1));
    // Starts after setup(), so that the count covers the lookups alone.
    ScopedReportCapture capture;
    for (float x : {21.0f, 60.0f, 108.0f}) {
        EXPECT_FLOAT_EQ(p.stringLengthAt(x), 1.5f) << x;
        EXPECT_FLOAT_EQ(p.pinchHarmonicPointAt(x), 0.1f) << x;
        EXPECT_FLOAT_EQ(p.quadraticEffectAt(x), 2.0f) << x;
        EXPECT_FLOAT_EQ(p.bloomingEnergyAt(x), 1.0f) << x;
        EXPECT_FLOAT_EQ(p.bloomingInertiaAt(x), 3.0f) << x;
    }
    EXPECT_EQ(capture.count(), 0u);
}

TEST(Param, ConditionRandomIsMurmurHash2)
{
    // Reference: a separate Python implementation of 32-bit MurmurHash2 with
    // seed 0x36363636 over struct.pack('<iif', salt, seed, x).
    struct Case {
        int32_t salt, seed;
        float x;
        uint32_t hash;
    } cases[] = {
        {3210041, 0, 60.0f, 0xa2c99d43u},
        {3210041, 7, 60.0f, 0x38c29ea4u},
        {0x3888434, 12345, 21.5f, 0x929a2263u},
        {-2087570685, 1, 108.0f, 0xebce13fau},
    };
    const auto inst = makeInstrument();
    RParam p = makeParam(inst);
    for (const Case& c : cases) {
        // The hash works on the bit pattern of the note and not on its numeric value, so 60.0 and
        // 60.25 give unrelated random numbers. memcpy reads the bits without breaking the aliasing
        // rules.
        uint32_t bits;
        std::memcpy(&bits, &c.x, 4);
        EXPECT_EQ(hashWords(c.salt, c.seed, bits), c.hash);
        p.user.conditionSeed = c.seed;
        // Dividing by 2^32 maps the hash to the range from 0 to 1: 0xa2c99d43 gives about 0.636.
        // The same salt, seed and note always give the same number, so a sound keeps its
        // condition.
        EXPECT_FLOAT_EQ(p.conditionRandom(c.salt, c.x), float(double(c.hash) / 4294967296.0));
    }
}

namespace {

// Writes the per-note quantities of the fixture sound as text, with a name, a note and a value on
// each row. The order of the calls is part of the stored result, so moving or adding one changes
// the dump.
std::string dumpPerNote()
{
    const auto inst = makeInstrument();
    RParam p = makeParam(inst);
    p.buildChannelMap();
    // This text cannot match the stored dump, so a failed setup shows up as a failed comparison.
    if (!p.setup(0, 1)) return "setup failed";
    std::string out;
    char line[160];
    const auto put = [&](const char* name, float x, float v) {
        // Nine significant digits are enough to tell any two floats apart, so even a change in the
        // last bit becomes visible.
        std::snprintf(line, sizeof line, "%s %.2f %.9g\n", name, double(x), double(v));
        out += line;
    };
    for (int k = 21; k <= 108; k += 3) {
        // Odd keys are moved up by a quarter, 21 to 21.25 for example, while even ones stay whole.
        // This covers notes between keys as well as those on them.
        const float x = float(k) + (k % 2 ? 0.25f : 0.0f);
        put("gain", x, p.noteGain(x));
        put("character", x, p.characterAt(x));
        put("pickupDistance", x, p.pickupDistanceAt(x));
        put("pickupSymmetry", x, p.pickupSymmetryAt(x));
        put("pickupShift", x, p.pickupSymmetryShift(x));
        put("aftertouch", x, p.aftertouchRange(x));
        put("cutoff", x, p.cutoffAt(x));
        put("q", x, p.qFactorAt(x));
        float userFactor = 0.0f;
        // impedanceAt() also writes the user factor through its second argument, so the factor can
        // be put out only after this call.
        put("impedance", x, p.impedanceAt(x, userFactor));
        put("impedanceUser", x, userFactor);
        put("damperPosition", x, p.damperPositionAt(x));
        put("pinch", x, p.pinchHarmonicPointAt(x));
        put("bloomE", x, p.bloomingEnergyAt(x));
        put("bloomI", x, p.bloomingInertiaAt(x));
        put("length", x, p.stringLengthAt(x));
        put("quadratic", x, p.quadraticEffectAt(x));
        put("direct", x, p.directSoundAt(x));
        put("duplex", x, p.duplexAt(x));
        put("sympathetic", x, p.sympatheticAt(x));
        put("hammerNoise", x, p.hammerNoiseAt(x));
        put("damperNoise", x, p.damperNoiseAt(x));
        put("keyRelease", x, p.keyReleaseNoiseGain(x));
        put("tine", x, p.hammerTineNoiseLog(x));
        put("conditionFactor", x, p.conditionFactor(x));
        put("damping", x, p.dampingAt(x));
        // This function and the next take a whole key, so their values belong to k although the
        // row shows x.
        put("inharmonicity", x, p.inharmonicityCents(k));
        put("measured", x, p.measuredInharmonicity(k));
        for (float v : p.unisonDetunes(x)) put("unison", x, v);
        Param::HardnessVectors h;
        // When the vectors cannot be made, their rows are left out, which also shows as a
        // difference from the stored dump.
        if (p.hardnessVectors(x, h))
            for (const auto* vec : {&h.levels, &h.a, &h.shape, &h.b})
                for (float v : *vec) put("hardness", x, v);
        for (float v : p.partialCurve(x, inst->partialSurfaceA)) put("partialA", x, v);
        for (float v : p.partialCurve(x, inst->partialSurfaceB)) put("partialB", x, v);
        InterpolatedData s;
        p.surfaceAt(x, s);
        put("surface", x, s.value(0.0f, kCurveHoldEnds));
    }
    // The cabinet values do not belong to a note. They are written once, with 0 in the note
    // column.
    for (float v : p.cabinetVectorA(0)) put("cabinetA", 0, v);
    for (float v : p.cabinetConstants(0)) put("cabinetConst", 0, v);
    for (float v : p.cabinetDimensions(0)) put("cabinetDim", 0, v);
    put("lidGain", 0, p.cabinetLidGain(0));
    return out;
}

} // namespace

// A few notes of the fixture against values computed outside the engine, in
// double precision, by tests/engine/eng/params/per_note_reference.py from the
// fixture's data (volume curve -3..3 dB over keys 21..108, per-key tables at
// keys 21/48/72/108, one, two or three strings below 40, below 60 and above,
// condition 3.5, seed 42) and these formulas:
//   gain = 10^(volume(x) / 20); cutoff, q = per-key blends of their tables;
//   impedance = (Z[pos] / strings[pos] x (1 - t) + Z[out] / strings[out] x t)
//     x strings(k) x clamp(impedanceCurve(x) x f, 0.1, 10), where the user
//     factor f = (R x 0.3 + 0.5) x 0.35 + 0.65 and R = MurmurHash2 of (salt,
//     seed, x) / 2^32;
//   length = clamp(stringLengthFine(x) x 1.5, 0.1, 30);
//   damping = 0.5 + 0.01 (k - 1) + R^2 x 0.35^2 x 3;
//   inharmonicity = exp((sqrt(J^2 + c) - sqrt(c)) x slope) x G x scale with
//     the stretch F and gain G of the string length;
//   unison = the table blend x width 2, balanced 0.5 towards the last string,
//     then moved by the condition (random offsets, spread kept, interior
//     position limited);
//   hardness A = the five curves at x times piano 0.8, 0.8, mezzo 1, forte
//     1.3, 1.3, each clamped to [0, 2].
TEST(Param, PerNoteValuesMatchAnIndependentReference)
{
    struct Note {
        float x;
        double gain, cutoff, q, impedance, impedanceUser, length, damping, inharmonicity;
        std::vector<double> unison, hardnessA;
    };
    // The gain at 21.25 can be followed by hand: the volume is -3 + 6 x 0.25 / 87 = -2.983 dB, and
    // 10^(-2.983 / 20) is about 0.7094. In the two highest notes the last hardness values have
    // reached their limit of 2.
    const Note notes[] = {
        {21.25f, 0.709352443, 1009.25926, 1.00925926, 2.02795929, 0.843770725, 2.24568966, 0.868176048, 1.11013652,
            {-0.0185185185}, {0.401149425, 0.48137931, 0.702011494, 1.04298851, 1.17336207}},
        {39.25f, 0.818334827, 1675.92593, 1.67592593, 2.39558878, 0.903407994, 1.93534483, 0.883184412, 0.617336112,
            {-1.35185185}, {0.483908046, 0.580689655, 0.84683908, 1.25816092, 1.41543103}},
        {60.0f, 0.964901005, 2500, 2.5, 7.86994403, 0.892912273, 1.57758621, 1.10052447, 0.426629833,
            {-3.35069844, 1.25, -1.65160778}, {0.579310345, 0.695172414, 1.0137931, 1.5062069, 1.69448276}},
        {99.25f, 1.3177335, 3756.94444, 3.75694444, 11.8289418, 0.904936185, 0.900862069, 1.81899946, 8.64404219,
            {-3.75694444, 2.78034654, 3.51388889}, {0.759770115, 0.911724138, 1.3295977, 1.9754023, 2}},
        {108.0f, 1.41253754, 4000, 4, 12.0760109, 0.838611865, 0.75, 1.82751, 37.6452959,
            {-5.78464182, 2.21535818, 1.95768662}, {0.8, 0.96, 1.4, 2, 2}},
    };
    const auto inst = makeInstrument();
    RParam p = makeParam(inst);
    p.buildChannelMap();
    ASSERT_TRUE(p.setup(0, 1));
    // Single precision against double: a few units of the float's last place.
    const auto near = [](double expected) { return 2e-6 * std::max(std::fabs(expected), 1e-3); };
    for (const Note& n : notes) {
        SCOPED_TRACE(n.x);
        // The nearest key, needed by the function that takes whole keys: 39.25 gives 39 and 99.25
        // gives 99.
        const int k = int(std::floor(n.x + 0.5f));
        // The tolerance grows with the expected value. For values below 0.001 it stays at 2e-9, so
        // that a result near 0 is not held to an impossible precision.
        EXPECT_NEAR(p.noteGain(n.x), n.gain, near(n.gain));
        EXPECT_NEAR(p.cutoffAt(n.x), n.cutoff, near(n.cutoff));
        EXPECT_NEAR(p.qFactorAt(n.x), n.q, near(n.q));
        float user = 0.0f;
        EXPECT_NEAR(p.impedanceAt(n.x, user), n.impedance, near(n.impedance));
        EXPECT_NEAR(user, n.impedanceUser, near(n.impedanceUser));
        EXPECT_NEAR(p.stringLengthAt(n.x), n.length, near(n.length));
        EXPECT_NEAR(p.dampingAt(n.x), n.damping, near(n.damping));
        EXPECT_NEAR(p.inharmonicityCents(k), n.inharmonicity, near(n.inharmonicity));
        const std::vector<float> unison = p.unisonDetunes(n.x);
        // The number of detunings is the number of strings. It must agree before the loop below
        // uses one index for both lists.
        ASSERT_EQ(unison.size(), n.unison.size());
        for (size_t i = 0; i < unison.size(); ++i) EXPECT_NEAR(unison[i], n.unison[i], near(n.unison[i])) << i;
        Param::HardnessVectors h;
        ASSERT_TRUE(p.hardnessVectors(n.x, h));
        ASSERT_EQ(h.a.size(), 5u);
        for (size_t i = 0; i < 5; ++i) EXPECT_NEAR(h.a[i], n.hardnessA[i], near(n.hardnessA[i])) << i;
    }
}

// A regression guard over every per-note quantity: the stored dump was
// written once from this code (KELM_WRITE_PER_NOTE_DUMP=1 rewrites it and
// skips the comparison) and checked in part against the reference above; any
// change of a per-note quantity shows here, to be reviewed.
TEST(Param, PerNoteDumpOfTheFixtureIsUnchanged)
{
    const std::string dump = dumpPerNote();
    const std::string path = std::string(NORVAK_TEST_DATA_DIR) + "/eng/per_note_fixture.txt";
    // With the variable set, the run replaces the stored file and compares nothing, so a second
    // run without it is needed to test the code.
    if (std::getenv("KELM_WRITE_PER_NOTE_DUMP")) {
        std::ofstream(path) << dump;
        GTEST_SKIP() << "rewrote " << path << "; review its difference";
    }
    std::ifstream in(path);
    ASSERT_TRUE(in.good()) << path;
    std::stringstream stored;
    stored << in.rdbuf();
    // The comparison is exact text, without a tolerance, so a different order of float operations
    // can be enough to fail it.
    EXPECT_EQ(dump, stored.str());
}

TEST(MultiRParam, RefusesAnInconsistentSetAndKeepsThePrevious)
{
    const auto inst = makeInstrument();
    MultiRParam source;
    source.sets.push_back(makeParam(inst));
    // The channel map is built in the source before the set is handed over.
    source.sets[0].buildChannelMap();
    MultiRParam target;
    ASSERT_TRUE(target.assignFrom(source));
    ASSERT_EQ(target.count(), 1u);
    EXPECT_EQ(target.item(0)->registerCount, 1u);

    // A copy, so spoiling its output mode leaves source as it was. 7 lies outside the modes that
    // the consistency check accepts.
    MultiRParam broken = source;
    broken.sets[0].user.outputMode = 7;
    ScopedReportCapture capture;
    EXPECT_FALSE(target.assignFrom(broken));
    EXPECT_TRUE(capture.has(kReportWarning, "ldMM"));
    // The refusal must come before anything in the target is replaced: the mode is still the 1
    // from the first assignment.
    EXPECT_EQ(target.sets[0].user.outputMode, 1);
    EXPECT_EQ(target.item(1), nullptr);
}

TEST(MultiRParam, CheckAllRefusesAnEmptySetAndAnInconsistentSound)
{
    const auto inst = makeInstrument();
    MultiRParam set;
    {
        ScopedReportCapture capture;
        // An empty list counts as a failure and not as a set in which nothing is wrong.
        EXPECT_FALSE(set.checkAll());
        EXPECT_EQ(capture.count(), 1u);
    }
    set.sets.push_back(makeParam(inst));
    set.sets.push_back(makeParam(inst));
    EXPECT_TRUE(set.checkAll());
    // The second of two sounds is spoiled, because a check that looked at the first alone would
    // still pass.
    set.sets[1].user.outputMode = 7;
    ScopedReportCapture capture;
    EXPECT_FALSE(set.checkAll());
    EXPECT_TRUE(capture.has(kReportWarning, "ldMM"));
}

TEST(MultiRParam, AttachSamplesBindsEverySoundItCan)
{
    const auto inst = makeInstrument();
    MultiRParam set;
    set.sets.push_back(makeParam(inst));
    set.sets.push_back(makeParam(inst));
    set.sets.push_back(makeParam(inst));
    // The first and the third sound get sample sets and the one between them gets none, so the
    // test can tell whether the work goes on past a failure.
    set.sets[0].sampleSet.reset(SampleSet());
    set.sets[2].sampleSet.reset(SampleSet());
    SamplesManager manager;
    ScopedReportCapture capture;
    // The result is false as soon as one sound could not be bound, but the later ones are still
    // attached to the manager.
    EXPECT_FALSE(set.attachSamples(manager)); // the second sound has no sample set
    EXPECT_EQ(set.sets[0].sampleSet.shared()->manager, &manager);
    EXPECT_EQ(set.sets[2].sampleSet.shared()->manager, &manager);
    set.sets[1].sampleSet.reset(SampleSet());
    // The call is repeated on sounds that are already attached, so attaching again must succeed
    // for them as well.
    EXPECT_TRUE(set.attachSamples(manager));
}
