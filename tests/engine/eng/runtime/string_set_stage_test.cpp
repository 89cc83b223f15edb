#include "eng/runtime/string_set_stage.h"

#include "bas/error.h"
#include "dsp/fft_conv_fftw.h"
#include "eng/piano/duplex_model.h"
#include "tests/engine/eng/piano/string_set_fixture.h"
#include "tests/engine/eng/runtime/stage_rig.h"
#include "tests/support/RtGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>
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

// The microphone array's channels over `blocks` blocks after a strike on the
// string input, and the string output itself. Two silent blocks go first: the
// delays' click suppression of their new taps runs out in them.
struct MicrophoneFeed {
    std::vector<float> array[2];
    std::vector<float> strings;
};

// One block with a two-channel microphone array.
bool arrayBlock(StageFixture& f, SamplesChunk& array, float strike, bool fullReset = false)
{
    f.rig.context.setAudioThread();
    if (f.rig.context.fetchUpdate()) f.stage.adoptPayload(0.0f, 0.0f);
    f.rig.context.releaseUpdate();
    if (fullReset) f.stage.markFullReset();
    StringSetBuses view = f.buses.view();
    view.microphoneArray = &array;
    f.stage.beginBlock({&view, 1});
    f.buses.input.channel(0)[0] = strike;
    const bool ok = f.stage.process(f.mix, view);
    f.rig.context.clearAudioThread();
    return ok;
}

MicrophoneFeed feedAfterStrike(StageFixture& f, int blocks)
{
    MicrophoneFeed feed;
    SamplesChunk array(2, kStringSetStageBlock);
    for (int b = -2; b < blocks; ++b) {
        EXPECT_TRUE(arrayBlock(f, array, b == 0 ? 0.5f : 0.0f));
        if (b < 0) continue;
        for (uint32_t c = 0; c < 2; ++c)
            feed.array[c].insert(feed.array[c].end(), array.channel(c), array.channel(c) + kStringSetStageBlock);
        feed.strings.insert(feed.strings.end(), f.buses.output.channel(0), f.buses.output.channel(0) + kStringSetStageBlock);
    }
    return feed;
}

double correlation(const std::vector<float>& a, const std::vector<float>& b)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return ab / std::sqrt(std::max(aa * bb, 1e-300));
}

// Two microphones with the model's diffuser: channel c of a microphone's bus
// hears channel c of the "ultra" network (lines of different lengths, so the
// two channels carry the strings' energy each its own way); without the
// undelayed feed they hear the network after delay set 2. Through the board
// a microphone's bus has one channel: every microphone hears the network's
// first channel, the only one it computes, or without the diffuser delay set
// 3's (here no delay at the gain 1, over the strings themselves).
TEST(StringSetStageTest, TheDiffuserFeedsChannelCOfEveryBusFromItsChannelC)
{
    kelm::ImpulseSet routes;
    const float tap = 1.0f;
    for (uint32_t m = 0; m < 2; ++m) {
        routes.addImpulse(std::make_shared<const kelm::SimdVector>(&tap, 1));
        routes.addRoute(m, m, m, 1.0f);
    }
    auto play = [&](bool board, bool network, bool undelayed, std::vector<uint32_t>* lags) {
        StageFixture f;
        f.settings.multiMicrophone = true;
        f.settings.microphoneCount = 2;
        f.settings.stringsThroughBoard = board;
        f.settings.convolutionRoutes = board ? &routes : nullptr;
        f.settings.outputDelays = {0.0009765625f, 0.001953125f}; // 46.875 and 93.75 frames
        f.settings.sparseNetwork = network;
        f.settings.undelayedFeed = undelayed;
        f.settings.networkTimes = {0.04f, 0.046f};
        EXPECT_TRUE(f.apply());
        MicrophoneFeed feed = feedAfterStrike(f, 120);
        if (lags && f.stage.data())
            for (const kelm::Spatap::Channel& c : f.stage.data()->network.channels)
                lags->push_back(c.writePosition - c.readPosition);
        return feed;
    };
    std::vector<uint32_t> lengths;
    // Without the board one microphone's bus carries both channels.
    const MicrophoneFeed undelayed = play(false, true, true, &lengths);
    ASSERT_EQ(lengths.size(), 2u);
    EXPECT_NE(lengths[0], lengths[1]);
    // Each channel is an all-pass of the strings: over its line's length and
    // the strings' own ring it keeps their energy, but the two differ.
    double strings = 0.0;
    for (float v : undelayed.strings) strings += double(v) * v;
    ASSERT_GT(strings, 0.0);
    for (uint32_t c = 0; c < 2; ++c) {
        double e = 0.0;
        for (float v : undelayed.array[c]) e += double(v) * v;
        EXPECT_NEAR(e / strings, 1.0, 0.1) << c;
        EXPECT_LT(std::fabs(correlation(undelayed.array[c], undelayed.strings)), 0.9) << c;
    }
    EXPECT_LT(std::fabs(correlation(undelayed.array[0], undelayed.array[1])), 0.5);

    // After set 2: the same channels, each later by its delay.
    const MicrophoneFeed delayed = play(false, true, false, nullptr);
    const size_t shift[2] = {47, 94}; // whole frames, rounded up
    for (uint32_t c = 0; c < 2; ++c)
        for (size_t i = 0; i + shift[c] < delayed.array[c].size(); i += 7)
            ASSERT_NEAR(delayed.array[c][i + shift[c]], undelayed.array[c][i], 1e-6f) << c << " " << i;

    // Through the board.
    std::vector<uint32_t> boardLengths;
    const MicrophoneFeed board = play(true, true, true, &boardLengths);
    EXPECT_EQ(boardLengths, std::vector<uint32_t>{lengths[0]});
    EXPECT_EQ(board.array[0], board.array[1]);
    for (size_t i = 0; i < board.strings.size(); i += 5)
        ASSERT_NEAR(board.array[0][i], undelayed.array[0][i], 1e-6f) << i;
    const MicrophoneFeed spread = play(true, false, true, nullptr);
    EXPECT_EQ(spread.array[0], spread.array[1]);
    for (size_t i = 0; i < spread.strings.size(); i += 5)
        ASSERT_NEAR(spread.array[0][i], 2.0f * spread.strings[i], 1e-6f) << i;
}

// Several microphones without the diffuser: delay set 3 delays the string
// output to each channel and adds it, at the sound's gain over the model's
// value (at most 1 counts as 1), to the undelayed string output.
TEST(StringSetStageTest, DelaySetThreeAddsEachChannelsDelayedStringsAtItsGain)
{
    StageFixture f;
    f.settings.multiMicrophone = true;
    f.settings.microphoneCount = 2;
    f.settings.spreadDelays = {0.0009765625f, 0.001953125f}; // 46.875 and 93.75 frames
    f.settings.spreadGains = {0.5f, 3.0f};
    f.settings.channelValues = {0.2f, 2.0f}; // 0.2 counts as 1
    ASSERT_TRUE(f.apply());
    const float gains[2] = {0.5f, 1.5f};
    const size_t delays[2] = {47, 94}; // whole frames, rounded up
    const MicrophoneFeed feed = feedAfterStrike(f, 40);
    ASSERT_NE(f.stage.data(), nullptr);
    EXPECT_FALSE(f.stage.data()->networkInUse);
    ASSERT_GT(correlation(feed.strings, feed.strings), 0.0);
    for (uint32_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < feed.strings.size(); ++i) {
            const float delayed = i >= delays[c] ? feed.strings[i - delays[c]] : 0.0f;
            ASSERT_NEAR(feed.array[c][i], gains[c] * delayed + feed.strings[i], 1e-5f) << c << " " << i;
        }
}

// The diffuser and delay set 3 on the audio path: adopting a rebuilt payload
// (its lines taken over), a full reset and a runaway allocate nothing and take
// no lock.
TEST(StringSetStageTest, TheMicrophoneStringPathsNeitherAllocateNorLock)
{
    for (const bool network : {true, false}) {
        SCOPED_TRACE(network);
        StageFixture f;
        f.settings.multiMicrophone = true;
        f.settings.microphoneCount = 2;
        f.settings.sparseNetwork = network;
        f.settings.spreadDelays = {0.001f, 0.002f};
        ASSERT_TRUE(f.apply());
        feedAfterStrike(f, 2);
        f.settings.outputGains = {0.8f, 0.9f};
        ASSERT_TRUE(f.apply());
        SamplesChunk array(2, kStringSetStageBlock);
        const rtguard::Counts counts = rtguard::measure([&] {
            for (int b = 0; b < 200; ++b) {
                arrayBlock(f, array, b % 50 == 0 ? 0.5f : 0.0f, b == 120);
                if (b == 150) arrayBlock(f, array, 500.0f); // runaway path
            }
        });
        EXPECT_TRUE(counts.clean()) << counts;
        kelm::drainDeferredReports();
    }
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

// A two-channel cabinet design: one comb per channel, the first `comb` s long.
kelm::CabinetDesign cabinetDesign(float comb)
{
    kelm::CabinetDesign d;
    d.rate = kStringSetStageRate;
    d.blockSize = kStringSetStageBlock;
    d.channelCount = 2;
    d.cabinetOn = true;
    d.rows = {kelm::CabinetRow{{comb}, {0.6f}, {1.0f}}, kelm::CabinetRow{{1.5f * comb}, {0.5f}, {1.0f}}};
    return d;
}

// The control side rebuilds the stage, a microphone's cabinet changed each time,
// while another thread plays blocks through both microphones' cabinets and resets
// the pedals now and then: the audio side reads only what it adopted, so every
// block plays, the cabinets sound and nothing is reported (under
// ThreadSanitizer: no race between the sides).
TEST(StringSetStageThreads, CabinetsRebuiltWhileBlocksPlayThroughTheMicrophones)
{
    StageFixture f;
    f.settings.multiMicrophone = true;
    f.settings.microphoneCount = 2;
    f.settings.cabinets = {cabinetDesign(0.001f), cabinetDesign(0.002f)};
    kelm::ScopedReportCapture capture;
    ASSERT_TRUE(f.apply());
    // Relaxed on purpose: the counter must not order the sides for the sanitizer.
    std::atomic<int> played{0};
    std::atomic<bool> stop{false};
    int failed = 0;
    double heard = 0.0;
    std::thread audio([&] {
        SamplesChunk array(4, kStringSetStageBlock);
        // The first payload may still sit with the control side, which takes back an
        // unfetched one to merge it into the next (a loaded machine can keep it there
        // for many blocks): the stage plays from its first adoption on, as the
        // engine's does from its first model.
        bool adopted = false;
        for (int b = 0; !stop.load(std::memory_order_relaxed); ++b) {
            f.rig.context.setAudioThread();
            if (f.rig.context.fetchUpdate()) {
                f.stage.adoptPayload(0.0f, 0.0f);
                adopted = true;
            }
            f.rig.context.releaseUpdate();
            if (!adopted) {
                f.rig.context.clearAudioThread();
                std::this_thread::yield();
                continue;
            }
            if (b % 16 == 0) f.stage.resetPedals(); // a controller reset
            StringSetBuses view = f.buses.view();
            view.microphoneArray = &array;
            f.stage.beginBlock({&view, 1});
            array.channel(0)[0] = array.channel(2)[0] = 0.5f;
            if (!f.stage.process(f.mix, view) || !f.stage.processMicrophones(f.mix, view)) ++failed;
            heard += f.mix.energy();
            f.rig.context.clearAudioThread();
            played.fetch_add(1, std::memory_order_relaxed);
        }
    });
    int refused = 0;
    for (int i = 0; i < 300 || played.load(std::memory_order_relaxed) < 300; ++i) {
        f.settings.cabinets[size_t(i % 2)] = cabinetDesign(0.001f * float(1 + i % 5));
        if (!f.apply()) ++refused;
    }
    stop.store(true);
    audio.join();
    kelm::drainDeferredReports();
    EXPECT_EQ(refused, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_GT(heard, 0.0);
    EXPECT_EQ(capture.count(), 0u);
}

} // namespace
