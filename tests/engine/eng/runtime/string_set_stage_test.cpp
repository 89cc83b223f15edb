#include "eng/runtime/string_set_stage.h"

#include "bas/error.h"
#include "dsp/fft_conv_fftw.h"
#include "eng/piano/duplex_model.h"
#include "tests/engine/eng/piano/string_set_fixture.h"
#include "tests/engine/eng/runtime/stage_rig.h"
#include "tests/support/RtGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using kelm::HarpAndPedals;
using kelm::SamplesChunk;
using kelm::StringSetBuses;
using kelm::StringSetSettings;

constexpr float kStringSetStageRate = 48000.0f;
constexpr uint32_t kStringSetStageBlock = 64;

// One key-job buffer's string buses.
struct Buses {
    SamplesChunk input{1, kStringSetStageBlock}, second{1, kStringSetStageBlock}, third{1, kStringSetStageBlock}, reverb{1, kStringSetStageBlock}, output{1, kStringSetStageBlock},
        direct{2, kStringSetStageBlock}, microphones{2, kStringSetStageBlock};
    StringSetBuses view() { return {&input, &second, &third, &reverb, &output, &direct, &microphones, {}}; }
};

// A small keyboard's string set and a stage built on it.
struct StageFixture {
    StageFixture()
    {
        kelm_test::addKeyboard(keys, 40, 64);
        EXPECT_TRUE(kelm::computeDuplex(kelm_test::duplexSettings(kStringSetStageRate), keys.keys, model));
        settings.internalRate = kStringSetStageRate;
        settings.blockLength = kStringSetStageBlock;
        settings.channels = 2;
        settings.outputGains = {1.0f, 1.0f};
        settings.outputDelays = {0.0f, 0.0f};
        noise.sampleRate = kStringSetStageRate;
        noise.channelCount = 1;
        noise.samples.resize(2000);
        std::minstd_rand rng(7);
        for (size_t i = 0; i < noise.samples.size; ++i) noise.samples.data[i] = float(rng() % 2001) / 1000.0f - 1.0f;
    }

    bool apply()
    {
        return rig.publish([&] { return stage.applyModel(settings, model, model.noteResonators.size()); });
    }

    // One full block: adoption, the stage's block start, an input sample at frame 0
    // of the string input, the string and pedal stage. Returns process's answer.
    bool block(float impulse = 0.0f)
    {
        rig.context.setAudioThread();
        if (rig.context.fetchUpdate()) stage.adoptPayload(stage.sustainMapped, stage.sustainRest);
        rig.context.releaseUpdate();
        StringSetBuses view = buses.view();
        stage.beginBlock({&view, 1});
        buses.input.channel(0)[0] = impulse;
        const bool ok = stage.process(mix, view);
        rig.context.clearAudioThread();
        return ok;
    }

    double energy(int blocks)
    {
        double e = 0.0;
        for (int b = 0; b < blocks; ++b) {
            block();
            e += mix.energy();
        }
        return e;
    }

    stagetest::Rig rig;
    HarpAndPedals stage{&rig.context};
    kelm_test::Keys keys;
    kelm::DuplexModel model;
    StringSetSettings settings;
    kelm::InterleavedSampleData noise;
    Buses buses;
    SamplesChunk mix{2, kStringSetStageBlock};
};

TEST(StringSetStageTest, SustainReleaseHoldsTheHarmonicPedalOffForAMoment)
{
    StageFixture f;
    ASSERT_TRUE(f.apply());
    f.block();
    f.stage.harmonic = 0.8f;
    f.stage.sustainMapped = 1.0f;
    f.block();
    EXPECT_EQ(f.stage.currentLift(), 1.0f);
    f.stage.sustainMapped = 0.2f; // released below the threshold
    int held = 0;
    while (true) {
        f.block();
        if (f.stage.currentLift() != 0.2f) break;
        ++held;
        ASSERT_LT(held, 1000);
    }
    // 0.3 s of blocks follow the sustain pedal only, then the harmonic pedal holds.
    EXPECT_NEAR(held * double(kStringSetStageBlock), 0.3 * kStringSetStageRate, kStringSetStageBlock);
    EXPECT_EQ(f.stage.currentLift(), 0.8f);
}

TEST(StringSetStageTest, LiftedDampersLetTheStringsRingLonger)
{
    double energies[2] = {};
    for (int pedal = 0; pedal < 2; ++pedal) {
        StageFixture f;
        ASSERT_TRUE(f.apply());
        f.block();
        f.stage.sustainMapped = float(pedal);
        for (int b = 0; b < 20; ++b) f.block(); // let the damper floor settle
        ASSERT_TRUE(f.block(1.0f));
        energies[pedal] = f.energy(400);
        EXPECT_TRUE(std::isfinite(energies[pedal]));
    }
    EXPECT_GT(energies[0], 0.0);
    EXPECT_GT(energies[1], 4.0 * energies[0]);
}

TEST(StringSetStageTest, PedalNoiseFollowsItsLevel)
{
    EXPECT_EQ(HarpAndPedals::pedalNoiseLevel(-90.0f, true, 1.0f, 1.0f), 0.0f);
    EXPECT_EQ(HarpAndPedals::pedalNoiseLevel(0.0f, false, 1.0f, 1.0f), 0.0f);
    EXPECT_NEAR(HarpAndPedals::pedalNoiseLevel(-6.0f, true, 0.5f, 0.25f), 0.5011872f * 0.125f * 9.5602294f, 1e-5f);

    const struct {
        float level;
        bool audible;
    } table[] = {{HarpAndPedals::pedalNoiseLevel(-90.0f, true, 1.0f, 1.0f), false},
        {HarpAndPedals::pedalNoiseLevel(0.0f, false, 1.0f, 1.0f), false}, {1.0f, true}};
    for (const auto& row : table) {
        StageFixture f;
        f.settings.stringsActive = false;
        f.settings.pedalDownNoise = f.settings.pedalUpNoise = &f.noise;
        f.settings.pedalDownLevel = f.settings.pedalUpLevel = row.level;
        ASSERT_TRUE(f.apply());
        f.block();
        f.stage.sustainMapped = 1.0f; // pressed at once
        EXPECT_EQ(f.energy(50) > 1e-6, row.audible) << row.level;
    }
}

TEST(StringSetStageTest, MissingPedalNoiseRecordingsSilenceThePedalWithOneWarning)
{
    kelm::ScopedReportCapture capture;
    StageFixture f;
    f.settings.stringsActive = false;
    f.settings.requirePedalNoises = true;
    f.settings.pedalDownNoise = &f.noise; // the release noise is missing
    f.settings.pedalDownLevel = f.settings.pedalUpLevel = 1.0f;
    ASSERT_TRUE(f.apply());
    ASSERT_TRUE(f.apply());
    f.block();
    f.stage.sustainMapped = 1.0f;
    EXPECT_GT(f.energy(50), 1e-6); // the press noise still plays
    f.stage.sustainMapped = 0.0f;
    f.block();
    EXPECT_EQ(f.energy(50), 0.0); // no release noise
    ASSERT_NE(f.stage.data(), nullptr);
    size_t warnings = 0;
    for (const kelm::CapturedReport& r : capture.reports()) {
        EXPECT_NE(r.level, kelm::kReportInternalError) << r.tag;
        warnings += r.level == kelm::kReportWarning && r.tag == "pdNs";
    }
    EXPECT_EQ(warnings, 1u);
}

TEST(StringSetStageTest, RunawayStringInputZeroesTheBlockResetsAndRecovers)
{
    for (float bad : {301.0f, -1e6f, NAN}) {
        SCOPED_TRACE(bad);
        kelm::ScopedReportCapture capture;
        StageFixture f;
        f.stage.sustainMapped = 1.0f;
        ASSERT_TRUE(f.apply());
        f.block();
        ASSERT_TRUE(f.block(1.0f));
        f.block();
        ASSERT_GT(f.mix.energy(), 0.0f); // the strings ring
        EXPECT_FALSE(f.block(bad));
        EXPECT_EQ(f.mix.energy(), 0.0f);
        EXPECT_EQ(f.buses.output.energy(), 0.0f);
        EXPECT_EQ(f.stage.runawayBlocks, 1u);
        kelm::drainDeferredReports();
        EXPECT_TRUE(capture.has(kelm::kReportWarning, "hpRn"));
        // The ring was reset: the next blocks start from silence and play again.
        ASSERT_TRUE(f.block());
        EXPECT_EQ(f.mix.energy(), 0.0f);
        ASSERT_TRUE(f.block(1.0f));
        f.block();
        EXPECT_GT(f.mix.energy(), 0.0f);
        EXPECT_TRUE(std::isfinite(f.mix.energy()));
    }
}

TEST(StringSetStageTest, MicrophoneDelaysPlaceEachMicrophoneOnTheOutputs)
{
    StageFixture f;
    f.settings.stringsActive = false;
    f.settings.multiMicrophone = true;
    f.settings.microphoneCount = 2;
    f.settings.microphoneDelays = {{0.0f, 0.0f}, {0.0009765625f, 0.001953125f}}; // 46.875 and 93.75 frames
    f.settings.outputGains = {0.5f, 0.25f};
    ASSERT_TRUE(f.apply());
    SamplesChunk mono0(1, kStringSetStageBlock), mono1(1, kStringSetStageBlock), array(4, kStringSetStageBlock);
    std::vector<float> out[2];
    for (int b = 0; b < 4; ++b) {
        f.rig.context.setAudioThread();
        if (f.rig.context.fetchUpdate()) f.stage.adoptPayload(0.0f, 0.0f);
        f.rig.context.releaseUpdate();
        StringSetBuses view = f.buses.view();
        view.microphoneArray = &array;
        view.microphoneMono[0] = &mono0;
        view.microphoneMono[1] = &mono1;
        f.stage.beginBlock({&view, 1});
        mono1.channel(0)[0] = b == 1 ? 1.0f : 0.0f; // block 0 lets the taps' ramps settle
        ASSERT_TRUE(f.stage.process(f.mix, view));
        ASSERT_TRUE(f.stage.processMicrophones(f.mix, view));
        f.rig.context.clearAudioThread();
        if (b == 0) continue;
        for (uint32_t c = 0; c < 2; ++c) out[c].insert(out[c].end(), f.mix.channel(c), f.mix.channel(c) + kStringSetStageBlock);
    }
    const struct {
        size_t at;
        float gain;
    } expected[2] = {{47, 0.5f}, {94, 0.25f}}; // whole frames, rounded up
    for (uint32_t c = 0; c < 2; ++c) {
        size_t peakAt = 0;
        for (size_t i = 0; i < out[c].size(); ++i)
            if (std::fabs(out[c][i]) > std::fabs(out[c][peakAt])) peakAt = i;
        EXPECT_EQ(peakAt, expected[c].at) << c;
        EXPECT_NEAR(out[c][peakAt], expected[c].gain, 1e-6f) << c;
    }
}

// Through the board the microphone array holds one channel per microphone: each
// microphone's route convolves its own channel (here with a unit impulse, and
// half of one), and the string set reaches every microphone.
TEST(StringSetStageTest, ThroughTheBoardEachMicrophoneHearsItsOwnChannel)
{
    StageFixture f;
    kelm::FFTW_ConvBlockFactory factory;
    kelm::MTConvolver conv(&f.rig.context, factory);
    f.stage.setConvolver(&conv);
    kelm::ImpulseSet set;
    for (uint32_t m = 0; m < 2; ++m) {
        const float tap = m == 0 ? 1.0f : 0.5f;
        set.addImpulse(std::make_shared<const kelm::SimdVector>(&tap, 1));
        set.addRoute(m, m, m, 1.0f);
    }
    f.settings.multiMicrophone = true;
    f.settings.microphoneCount = 2;
    f.settings.stringsThroughBoard = true;
    f.settings.convolutionRoutes = &set;
    ASSERT_TRUE(f.rig.publish([&] {
        return conv.beginUpdate({1024, kStringSetStageRate, false}) &&
            f.stage.applyModel(f.settings, f.model, f.model.noteResonators.size()) && conv.commitUpdate();
    }));

    // keyAt: frame of a unit sample on each microphone's channel; strike: string input.
    SamplesChunk array(2, kStringSetStageBlock);
    auto block = [&](const int keyAt[2], float strike) {
        f.rig.context.setAudioThread();
        if (f.rig.context.fetchUpdate()) {
            f.stage.adoptPayload(0.0f, 0.0f);
            conv.beginBlock();
        }
        f.rig.context.releaseUpdate();
        StringSetBuses view = f.buses.view();
        view.microphoneArray = &array;
        f.stage.beginBlock({&view, 1});
        for (uint32_t m = 0; m < 2; ++m)
            if (keyAt[m] >= 0) array.channel(m)[keyAt[m]] = 1.0f;
        f.buses.input.channel(0)[0] = strike;
        ASSERT_TRUE(f.stage.process(f.mix, view));
        ASSERT_TRUE(f.stage.processMicrophones(f.mix, view));
        f.rig.context.clearAudioThread();
    };

    const int keys[2] = {3, 10}, none[2] = {-1, -1};
    block(keys, 0.0f);
    for (uint32_t m = 0; m < 2; ++m)
        for (int i = 0; i < int(kStringSetStageBlock); ++i)
            EXPECT_NEAR(f.mix.channel(m)[i], i == keys[m] ? (m == 0 ? 1.0f : 0.5f) : 0.0f, 1e-6f) << m << " " << i;

    double strings[2] = {0.0, 0.0};
    block(none, 0.5f);
    for (int b = 0; b < 20; ++b) {
        block(none, 0.0f);
        for (uint32_t m = 0; m < 2; ++m)
            for (uint32_t i = 0; i < kStringSetStageBlock; ++i) strings[m] += std::fabs(f.mix.channel(m)[i]);
    }
    EXPECT_GT(strings[0], 0.0);
    EXPECT_NEAR(strings[1], 0.5 * strings[0], 1e-4 * strings[0]);
}

TEST(StringSetStageTest, ASoundWithoutMicrophonesPlaysAsOne)
{
    StageFixture f;
    f.settings.channels = 0;
    ASSERT_TRUE(f.apply());
    f.mix = SamplesChunk(1, kStringSetStageBlock);
    f.stage.sustainMapped = 1.0f;
    f.block();
    ASSERT_NE(f.stage.data(), nullptr);
    EXPECT_EQ(f.stage.data()->channels, 1u);
    EXPECT_EQ(f.stage.data()->outputChannels, 1u);
    ASSERT_TRUE(f.block(1.0f));
    EXPECT_GT(f.energy(10), 0.0);
}

TEST(StringSetStageTest, BlocksNeitherAllocateNorLock)
{
    StageFixture f;
    f.settings.pedalDownNoise = f.settings.pedalUpNoise = &f.noise;
    f.settings.pedalDownLevel = f.settings.pedalUpLevel = 0.5f;
    f.settings.damperNoise.synthesized = false;
    ASSERT_TRUE(f.apply());
    f.block();
    f.settings.outputGains = {0.8f, 0.9f};
    ASSERT_TRUE(f.apply());
    const rtguard::Counts counts = rtguard::measure([&] {
        for (int b = 0; b < 2000; ++b) {
            f.stage.sustainMapped = (b / 100) % 2 ? 1.0f : 0.0f;
            f.stage.harmonic = (b / 250) % 2 ? 0.7f : 0.0f;
            if (b == 1500) f.stage.markFullReset();
            f.block(b % 50 == 0 ? 0.5f : 0.0f);
            if (b == 1700) f.block(500.0f); // runaway path
        }
    });
    EXPECT_TRUE(counts.clean()) << counts;
    kelm::drainDeferredReports();
}

} // namespace
