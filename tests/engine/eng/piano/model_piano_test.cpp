/*
 * Exercises ModelPiano::update from instrument data to finished key models, along with the clone
 * and the layer choice that rest on its result. The fixture supplies an instrument, a parameter
 * block that shares it and an empty model; tests either edit the instrument between updates to see
 * what is recomputed, or spoil a fresh one and expect a refusal with a single report. Further
 * tests cover the sample set, the limit on partials and the user impulse file, for which small WAV
 * files are written to the temporary directory.
 */
#include "eng/piano/model_piano.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "bas/error.h"
#include "dsp/interleaved_sample_data.h"
#include "eng/storage/samples_manager.h"
#include "piano_fixture.h"

namespace {

// Members initialise in declaration order, and param is built from inst, so inst must come first.
// Both refer to the same instrument, so a test can edit inst and pass the same param to update
// again.
struct GrandModel : ::testing::Test {
    std::shared_ptr<kelm::InstrumentData> inst = kelm_test::makePianoInstrument();
    kelm::RParam param = kelm_test::makePianoParam(inst);
    kelm::ModelPiano model;
};

// A 16-bit PCM WAV file of `frames` frames of `channels` channels; channel c
// of frame i holds (c + 1) * 1000 + i.
std::string writeWav(const std::string& name, uint32_t rate, uint16_t channels, uint32_t frames)
{
    const std::string path = ::testing::TempDir() + name;
    std::ofstream out(path, std::ios::binary);
    // The integers are written in the host's byte order, which matches the little-endian WAV
    // format on a little-endian host.
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    // Two bytes per sample: 100 stereo frames make 400 bytes.
    const uint32_t bytes = frames * channels * 2;
    out.write("RIFF", 4);
    // The RIFF size leaves out its own eight leading bytes: 36 bytes of remaining header plus the
    // data, so 436 for 400 bytes of samples.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    // The format chunk is 16 bytes long and begins with format tag 1, integer PCM; the fields
    // after it must follow in this order.
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * 2);
    u16(uint16_t(channels * 2));
    u16(16);
    out.write("data", 4);
    u32(bytes);
    for (uint32_t i = 0; i < frames; ++i)
        for (uint16_t c = 0; c < channels; ++c) u16(uint16_t((c + 1) * 1000 + i));
    // The stream closes as the function returns, so the file is complete before the model opens
    // it.
    return path;
}

} // namespace

TEST_F(GrandModel, FirstUpdateBuildsEveryKeyAndAnUnchangedUpdateRecomputesNothing)
{
    ASSERT_TRUE(model.update(param));
    ASSERT_EQ(model.notes.size(), 88u);
    for (const kelm::NoteModel& n : model.notes) {
        ASSERT_EQ(n.shared, &model.shared);
        EXPECT_EQ(n.fdp.table.strings(), uint32_t(kelm_test::grandStrings(int(n.note))));
        EXPECT_GT(n.fdp.table.partials(), 0u) << n.note;
        // Key 69 is 440 Hz in equal temperament. The 3 percent tolerance, about half a semitone,
        // leaves room for a stretched tuning.
        EXPECT_NEAR(n.fundamental.value() / (440.0 * std::exp2((int(n.note) - 69) / 12.0)), 1.0, 0.03);
        for (float d : n.fdp.table.decays.data) EXPECT_GT(d, 0.0f) << n.note;
    }
    const uint64_t first = model.recomputeCount();
    // 267 in all: three computations for each of the 88 keys, which is 264, and three more for the
    // model as a whole.
    EXPECT_EQ(first, 1 + 1 + 1 + 3 * 88u);
    const float release = model.shared.releaseDecayPerSample;
    ASSERT_TRUE(model.update(param));
    EXPECT_EQ(model.recomputeCount(), first);
    // Compared exactly: an update that converted its own earlier result again would drift here.
    EXPECT_EQ(model.shared.releaseDecayPerSample, release);
}

TEST_F(GrandModel, ALightUpdateRecomputesOnlyWhatDependsOnTheChangedCurve)
{
    ASSERT_TRUE(model.update(param));
    // Both counters are read after the first full build, so the checks below see just the work
    // that the curve change causes.
    const uint64_t solves = model.frequencies.solveCount, profiles = model.profiles.computeCount;
    kelm_test::constant(inst->curve40, 5.0f); // extra decay: the partial tables alone read it
    ASSERT_TRUE(model.update(param));
    EXPECT_EQ(model.frequencies.solveCount, solves);
    EXPECT_EQ(model.profiles.computeCount, profiles);
    for (const kelm::NoteModel& n : model.notes) {
        // A count of 1 is the first build alone; the 2 for fdp is that build plus the one caused
        // by the changed curve.
        EXPECT_EQ(n.loiTable.computeCount, 1u);
        EXPECT_EQ(n.epTrans.computeCount, 1u);
        EXPECT_EQ(n.fdp.computeCount, 2u);
    }
    // A changed reference frequency solves the stretch curve again.
    inst->value21 = 442.0f;
    ASSERT_TRUE(model.update(param));
    EXPECT_EQ(model.frequencies.solveCount, solves + 1);
}

TEST_F(GrandModel, TheCloneIsDeepAndItsKeysPointAtItsOwnSharedBlock)
{
    ASSERT_TRUE(model.update(param));
    std::unique_ptr<kelm::ModelPiano> copy = model.clone();
    ASSERT_EQ(copy->notes.size(), model.notes.size());
    // A plain member-by-member copy would leave these pointers on the source's block, and they
    // would dangle once the source is destroyed.
    for (const kelm::NoteModel& n : copy->notes) EXPECT_EQ(n.shared, &copy->shared);
    const float before = copy->notes[40].fdp.table.frequencies.at(0, 0);
    // The writes go to the source, and the copy is read afterwards: a table or block still shared
    // between the two would show the 1 or the 9.
    model.notes[40].fdp.table.frequencies.at(0, 0) = 1.0f;
    model.shared.velocityScale = 9.0f;
    EXPECT_EQ(copy->notes[40].fdp.table.frequencies.at(0, 0), before);
    EXPECT_NE(copy->shared.velocityScale, 9.0f);
    EXPECT_EQ(copy->recomputeCount(), model.recomputeCount());
}

TEST_F(GrandModel, InstrumentsTheModelCannotPlayAreRefusedWithOneReport)
{
    // Each entry breaks one input. A velocity scale of 1, for example, cannot work because the
    // velocity laws divide by the scale minus 1. The lambdas capture nothing, so they convert to
    // plain function pointers.
    struct Case {
        const char* what;
        void (*spoil)(kelm::InstrumentData&);
    } cases[] = {
        {"velocity scale 1", [](kelm::InstrumentData& d) { d.value6 = 1.0f; }},
        {"velocity scale below 1", [](kelm::InstrumentData& d) { d.value6 = 0.5f; }},
        {"five output layers", [](kelm::InstrumentData& d) { d.cabinets.resize(5); }},
        {"matched partial 1", [](kelm::InstrumentData& d) { d.value24 = 1.0f; }},
        {"no energy rows", [](kelm::InstrumentData& d) { d.listSet2.clear(); }},
        {"no impedance peaks", [](kelm::InstrumentData& d) { d.list4.clear(), d.list5.clear(); }},
        {"unison blend of two", [](kelm::InstrumentData& d) { d.curve29.setConstant2(0.1f, 0.2f); }},
        {"complex factor of three", [](kelm::InstrumentData& d) { d.curve52.setConstant3(1.0f, 0.0f, 0.0f); }},
        {"three polynomial terms", [](kelm::InstrumentData& d) { d.modelCurves.lists[11].pop_back(); }},
        {"a count pair of one", [](kelm::InstrumentData& d) { d.list27 = {1.0f}; }},
        // Passes every input check but leaves the partial table not finite.
    };
    for (const Case& c : cases) {
        // Instrument and model are new for each case, so a refusal can come only from the input
        // spoiled here.
        auto spoiled = kelm_test::makePianoInstrument();
        c.spoil(*spoiled);
        kelm::RParam p = kelm_test::makePianoParam(spoiled);
        kelm::ModelPiano m;
        kelm::ScopedReportCapture capture;
        EXPECT_FALSE(m.update(p)) << c.what;
        // Exactly one report: a silent refusal fails the check, and so does one reported at two
        // levels.
        EXPECT_EQ(capture.count(), 1u) << c.what;
    }
}

// A pickup instrument with both pickups at the string's end and no floor:
// every partial sits at a node of both, and the comb law still gives finite
// energies whatever the two microphone levels.
TEST_F(GrandModel, PickupsAtTheStringsEndWithNoFloorKeepTheEnergiesFinite)
{
    inst->modelKind = 3;
    for (const int32_t word : {1, 2}) {
        inst->clavinetSwitchesPresent = word;
        for (kelm::InterpolatedData* c : {&inst->curve31, &inst->curve32, &inst->curve33, &inst->curve34})
            kelm_test::constant(*c, 0.0f);
        for (const float mic : {0.0f, 0.5f}) {
            kelm::RParam p = kelm_test::makePianoParam(inst);
            // Equal microphone levels make their difference 0, and with the pickup positions at 0
            // the sines of the comb law vanish too. Numerator and divisor then both go to zero, so
            // the result stays finite only through the law's small lower bound on the divisor.
            p.user.clavinetLowMic = p.user.clavinetHighMic = mic;
            kelm::ModelPiano m;
            ASSERT_TRUE(m.update(p)) << "word " << word << " mic " << mic;
            for (const kelm::NoteModel& n : m.notes) {
                for (float e : n.epTrans.energies) ASSERT_TRUE(std::isfinite(e)) << n.note;
                for (float a : n.fdp.table.amplitudes.data) ASSERT_TRUE(std::isfinite(a)) << n.note;
            }
        }
    }
    // An infinite pickup slope with both microphones alike passes every input
    // check but leaves the partial table not finite: the update is refused with
    // one report (the model that plays stays).
    inst->clavinetSwitchesPresent = 1;
    kelm_test::constant(inst->curve31, 0.3f);
    kelm_test::constant(inst->curve32, 0.1f);
    // The slope is multiplied by the difference of the microphone levels, here 0.5 - 0.5 = 0, and
    // infinity times zero is NaN.
    kelm_test::constant(inst->curve34, INFINITY);
    kelm::RParam p = kelm_test::makePianoParam(inst);
    p.user.clavinetLowMic = p.user.clavinetHighMic = 0.5f;
    kelm::ModelPiano m;
    kelm::ScopedReportCapture capture;
    EXPECT_FALSE(m.update(p));
    EXPECT_EQ(capture.count(), 1u);
    // Ties the refusal to this particular report, so an update turned down for another reason does
    // not pass.
    EXPECT_TRUE(capture.has(kelm::kReportWarning, "fdpn"));
}

TEST_F(GrandModel, KeysAndTheSharedBlockTakeTheInstrumentsRoles)
{
    inst->curve52.setConstant2(3.0f, 4.0f); // complex factor A: 5 at 53.13 degrees
    inst->curve53.setConstant2(-3e30f, 4e30f); // B: beyond float range when squared
    inst->curve29.setConstant3(0.1f, 0.2f, 0.3f);
    inst->fourCurves.curves[2].setConstant(50.0f); // the governor's start, above 0.99 x its end
    inst->fourCurves.curves[3].setConstant(10.0f);
    inst->eightCurves.curves[7].setConstant(0.5f);
    inst->fiveCurves.curves[4].setConstant(7.0f);
    inst->curve49.setConstant(-6.0f);
    inst->list27 = {1.9f, 0.25f};
    inst->modelKind = 5;
    param.user.hammer.softLevel = 0.5f;
    ASSERT_TRUE(model.update(param));
    const kelm::NoteModel& n = model.notes[39];
    EXPECT_NEAR(n.logMagnitudeA, std::log(5.0f), 1e-6f);
    EXPECT_NEAR(n.phaseA, std::atan2(4.0f, 3.0f), 1e-6f);
    // The magnitude 5e30 fits a float, but the squares 9e60 and 1.6e61 do not, so squaring in
    // single precision would give infinity. The expected value is 1.609 + 69.078, about 70.687.
    EXPECT_NEAR(n.logMagnitudeB, std::log(5.0) + 30.0 * std::log(10.0), 1e-4);
    // The real part is negative, so the angle lies in the second quadrant, near 126.9 degrees; an
    // arctangent of the quotient alone would lose that.
    EXPECT_NEAR(n.phaseB, std::atan2(4.0f, -3.0f), 1e-6f);
    EXPECT_EQ(n.unisonBlendA, (std::array<float, 3>{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(n.unisonBlendB, (std::array<float, 3>{})); // a curve without points: no blend
    // The start of 50 is held to 0.99 times the end of 10, which is 9.9.
    EXPECT_FLOAT_EQ(n.attackSettings[2], 9.9f);
    EXPECT_EQ(n.noteSettings[7], 0.5f);
    EXPECT_EQ(n.bankSettings[4], 7.0f);
    EXPECT_EQ(n.extraSettings[1], -6.0f);
    EXPECT_TRUE(n.modelTypeFlag);
    EXPECT_EQ(n.nominalStrikePosition, 0.125f);
    EXPECT_EQ(n.hammerVelocities.size(), 5u);
    // The first number of list27 is cut to a whole number, so 1.9 gives 1 and not 2.
    EXPECT_EQ(model.shared.phantomMode, 1.0f);
    EXPECT_EQ(model.shared.mixCurveCoefficient, 0.25f);
    EXPECT_EQ(model.shared.quadValues, inst->modelCurves.lists[11]);
    EXPECT_FLOAT_EQ(model.shared.softPedalGain, 0.6f);
}

TEST_F(GrandModel, TheSharedBlockTakesLayersReleaseRegionsAndRattleFromTheSampleSet)
{
    // The set and the model's shared block refer to these objects by pointer, so they must outlive
    // both uses.
    kelm::InterleavedSampleData low, high, release, rattle;
    low.channelCount = high.channelCount = rattle.channelCount = 1;
    low.samples.resize(100);
    high.samples.resize(50);
    rattle.samples.resize(10);
    release.channelCount = 2;
    release.samples.resize(2000); // 1000 frames
    kelm::SampleSet set;
    // The layers are listed out of order, 72 before 48, and must come out ascending by index. The
    // first field tells the kinds apart: 1 for a layer, 2 for the release sample, 9 for the rattle
    // table.
    set.items = {{1, 72, false, {}, &high}, {2, 0, false, {}, &release}, {1, 48, false, {}, &low},
        {9, 0, false, {}, &rattle}};
    kelm::InterpolatedData shape;
    shape.setPoints({0.0f, 1.0f}, {1, 2, 3, 3, 4, 5}, false);
    const float rate = param.internalRenderRate();
    const float t0 = 44.0f / rate, t1 = 441.0f / rate;
    // Times are frame numbers divided by the rate, so they convert back to known frames. The first
    // region runs from 44 to 441, 397 frames. The second starts at 882 and is cut at the sample's
    // end, 1000, leaving 118. The third starts beyond the end, so it is held at 1000 with length
    // 0.
    inst->rangeCurves = {{{t0, t1}, shape}, {{882.0f / rate, 1.0f}, shape}, {{1.0f, 2.0f}, shape}};
    ASSERT_TRUE(model.update(param, &set));
    const kelm::ModelShared& s = model.shared;
    ASSERT_EQ(s.layerSamples.size(), 2u);
    EXPECT_EQ(s.layerSamples[0].index, 48u);
    EXPECT_EQ(s.layerSamples[0].data, low.samples.data); // the floats the attack player reads
    EXPECT_EQ(s.layerSamples[1].data, high.samples.data);
    EXPECT_EQ(s.layerSamples[1].index, 72u);
    EXPECT_EQ(s.releaseSample, &release);
    EXPECT_EQ(s.rattleTable, &rattle);
    // Eleven words per region: start, length and nine curve values, times three regions.
    ASSERT_EQ(s.sampleRegions.size(), 33u);
    // Start and length in frames, cut at the sample's end.
    const uint32_t spans[3][2] = {{44, 397}, {882, 118}, {1000, 0}};
    for (size_t r = 0; r < 3; ++r) {
        EXPECT_EQ(s.sampleRegions[11 * r], spans[r][0]) << r;
        EXPECT_EQ(s.sampleRegions[11 * r + 1], spans[r][1]) << r;
    }
    // The curve's points are (1, 2, 3) and (3, 4, 5), so the value halfway is (2, 3, 4).
    const float expected[9] = {1, 2, 3, 2, 3, 4, 3, 4, 5}; // component-major at 0, 0.5, 1
    for (size_t k = 0; k < 9; ++k) {
        float v;
        // The curve values lie in the region words as float bit patterns; copying the bytes reads
        // them back without a numeric conversion.
        std::memcpy(&v, &s.sampleRegions[2 + k], sizeof v);
        EXPECT_FLOAT_EQ(v, expected[k]) << k;
    }

    struct Case {
        const char* what;
        void (*spoil)(kelm::SampleSet&, kelm::InstrumentData&);
    } cases[] = {
        {"no rattle table", [](kelm::SampleSet& t, kelm::InstrumentData&) { t.items.pop_back(); }},
        {"a layer without data", [](kelm::SampleSet& t, kelm::InstrumentData&) { t.items[0].data = nullptr; }},
        {"a region ending before it starts",
            [](kelm::SampleSet&, kelm::InstrumentData& d) { d.rangeCurves[0].range = {0.5f, 0.1f}; }},
        {"a region before the sample", [](kelm::SampleSet&, kelm::InstrumentData& d) {
             d.rangeCurves[0].range = {-1.0f, 0.1f};
         }},
        {"a region of one time", [](kelm::SampleSet&, kelm::InstrumentData& d) { d.rangeCurves[0].range = {0.1f}; }},
    };
    for (const Case& c : cases) {
        // The copied set still points at the same sample objects, so a case may drop or clear an
        // entry but must not alter the samples. The instrument is copied as well, to keep the
        // fixture's own intact.
        kelm::SampleSet spoiled = set;
        auto spoiledInst = std::make_shared<kelm::InstrumentData>(*inst);
        c.spoil(spoiled, *spoiledInst);
        kelm::RParam p = kelm_test::makePianoParam(spoiledInst);
        kelm::ModelPiano m;
        kelm::ScopedReportCapture capture;
        EXPECT_FALSE(m.update(p, &spoiled)) << c.what;
        EXPECT_EQ(capture.count(), 1u) << c.what;
    }
}

TEST_F(GrandModel, PartialsBeyondTheNotesTableAreDroppedFromTheTop)
{
    // 2048 places are divided among the strings and rounded down: 2048 / 3 gives 682. The second
    // case works out at 2023 / 2, or 1011, and the third has no room left and gives 0.
    EXPECT_EQ(kelm::partialCapacity(3, 0, 0, 0), 682u);
    EXPECT_EQ(kelm::partialCapacity(1, 10, 5, 1), (2048u - 25u) / 2u);
    EXPECT_EQ(kelm::partialCapacity(31, 40, 0, 0), 0u);
    // Thousands of partials below Nyquist on harmonic strings.
    auto many = kelm_test::makePianoInstrument(3000);
    for (float& v : many->inharmonicityTableLog10) v = -12.0f;
    many->value9 = 90000.0f;
    kelm::RParam p = kelm_test::makePianoParam(many);
    // Nyquist is now 96 kHz, and key 41 at about 87 Hz has roughly 1100 harmonics below it, well
    // over the 682 that fit for three strings.
    p.render.internalSampleRate = 192000;
    p.render.sampleRate = 192000.0f;
    p.firstKey = p.lastKey = 41; // the lowest three-string key
    kelm::ModelPiano m;
    kelm::ScopedReportCapture capture;
    ASSERT_TRUE(m.update(p));
    ASSERT_EQ(m.notes.size(), 1u);
    EXPECT_EQ(m.notes[0].fdp.table.partials(), 682u);
    // Dropping partials is not a refusal: the update succeeds and may report once at most.
    EXPECT_LE(capture.count(), 1u);
}

TEST_F(GrandModel, TheUserImpulseIsReadOnlyFromABoundedRegularFile)
{
    const float rate = param.internalRenderRate();
    struct Case {
        std::string path;
        size_t length; // 0: refused
    } cases[] = {
        {writeWav("imp_stereo.wav", uint32_t(rate), 2, 100), 100},
        {writeWav("imp_999.wav", 999, 1, 100), 0},
        {writeWav("imp_768001.wav", 768001, 1, 100), 0},
        {::testing::TempDir() + "imp_missing.wav", 0},
    };
    // An unusable file does not fail the update; it leaves the impulse empty. The good file comes
    // first, so the zero lengths after it also show that the earlier impulse is not kept. Written
    // at the internal rate, that file keeps its 100 frames.
    for (const Case& c : cases) {
        param.user.userImpulseFile = c.path;
        ASSERT_TRUE(model.update(param));
        EXPECT_EQ(model.shared.userImpulse.size, c.length) << c.path;
    }
    param.user.userImpulseFile = writeWav("imp_stereo2.wav", uint32_t(rate), 2, 50);
    ASSERT_TRUE(model.update(param));
    // Frame 3 of the left channel holds 1000 + 3; the right channel would give 2003 and an average
    // of both 1503.
    EXPECT_EQ(model.shared.userImpulse.data[3], 1003.0f / 32768.0f); // the left channel
    // 1000 Hz is accepted and resampled to the internal rate.
    param.user.userImpulseFile = writeWav("imp_1000.wav", 1000, 1, 100);
    ASSERT_TRUE(model.update(param));
    // 100 frames at 1000 Hz last 0.1 s, so at 48 kHz at least 4800 samples are expected.
    EXPECT_GE(model.shared.userImpulse.size, size_t(100 * rate / 1000));
    // A FIFO is refused at once instead of blocking the worker.
    const std::string fifo = ::testing::TempDir() + "imp_fifo";
    ::unlink(fifo.c_str());
    // mkfifo fails if the name exists, so a leftover from an earlier run is removed first. With no
    // writer on the pipe, a blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    param.user.userImpulseFile = fifo;
    ASSERT_TRUE(model.update(param));
    EXPECT_EQ(model.shared.userImpulse.size, 0u);
    ::unlink(fifo.c_str());
}

TEST(LayerSamples, OneLayerIsTakenWholeAndMirroringFoldsAtTheTop)
{
    kelm::ModelShared shared;
    // The choice depends on the indices alone, so null data pointers are enough here. With one
    // layer the distance from 60 to 75 does not matter.
    shared.layerSamples = {{60, nullptr, 10}};
    kelm::LayerChoice choice;
    ASSERT_TRUE(shared.chooseLayerSamples(75.0f, true, choice));
    EXPECT_EQ(choice.a, &shared.layerSamples[0]);
    EXPECT_EQ(choice.weightA, 1.0f);
    EXPECT_EQ(choice.b, nullptr);
    shared.layerSamples = {{40, nullptr, 10}, {60, nullptr, 20}, {80, nullptr, 30}};
    // 83 lies 3 above the top layer and folds to 80 - 3 = 77. Between 60 and 80 that is 17 / 20 =
    // 0.85 towards the upper layer, which becomes a, and the lower one becomes b.
    ASSERT_TRUE(shared.chooseLayerSamples(83.0f, true, choice)); // as 77
    EXPECT_EQ(choice.a, &shared.layerSamples[2]);
    EXPECT_NEAR(choice.weightA, 0.85f, 1e-6);
    EXPECT_EQ(choice.b, &shared.layerSamples[1]);
}

TEST(NoteProfiles, ModelTypeFiveSendsTheUserProfileToTheEqualizer)
{
    auto inst = kelm_test::makePianoInstrument();
    kelm::RParam param = kelm_test::makePianoParam(inst);
    param.user.hammer.profil = {3.0f, 0.0f, -2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    kelm::ModelPiano model;
    ASSERT_TRUE(model.update(param));
    // Trailing zeros are trimmed but the zero between two levels stays, so eight entries become
    // three.
    EXPECT_EQ(model.notes[10].userProfileLevels, (std::vector<float>{3.0f, 0.0f, -2.0f}));
    EXPECT_TRUE(model.notes[10].profileEqualizerGains.empty());
    // The same model is updated again, so the user levels from the first update must be cleared as
    // the profile moves over. The equalizer keeps all eight entries, zeros included.
    inst->modelKind = 5;
    ASSERT_TRUE(model.update(param));
    EXPECT_TRUE(model.notes[10].userProfileLevels.empty());
    EXPECT_EQ(model.notes[10].profileEqualizerGains, (std::vector<float>{3.0f, 0.0f, -2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}));
}
