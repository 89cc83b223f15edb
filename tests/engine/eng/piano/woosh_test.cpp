/*
 * Runs the damper whoosh and the pedal noise through the same two-sided cycle as the engine.
 * Settings are built between beginUpdate and commitUpdate, the next audio block adopts them in
 * beginBlock, and process then writes sound into a block from the pedal values it is given. The
 * two rigs wrap that cycle, and since a payload counts only once a block has adopted it, the tests
 * run a block before they read data(). The last test drives both synths by hand to watch
 * allocation and locking on the audio side.
 */
#include "eng/piano/woosh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bas/error.h"
#include "string_set_fixture.h"
#include "tests/support/RtGuard.h"

namespace {

using kelm::DamperWooshSettings;
using kelm::DamperWooshSynth;
using kelm::InterleavedSampleData;
using kelm::PedalWooshSample;
using kelm::RtUpdateContext;

// Samples are interleaved, so the buffer holds channels times frames values. It starts at zero, so
// a non-zero sample after process comes from the synth.
InterleavedSampleData blockOf(uint32_t channels, uint32_t frames)
{
    InterleavedSampleData b;
    b.sampleRate = 48000.0f;
    b.channelCount = channels;
    b.samples.resize(size_t(channels) * frames);
    b.samples.fill(0.0f);
    return b;
}

DamperWooshSettings damperSettings(uint32_t blockLength = 256)
{
    DamperWooshSettings s;
    s.synthesized = true;
    // -20 dB is a factor of 0.1, so with a scale of 1 the level is 0.1.
    s.level = kelm::damperNoiseLevel(-20.0f, true, 1.0f);
    s.equalizer = {800.0f, 6.0f, 0.7f, 0.0f}; // one band
    s.sampleRate = 48000.0f;
    s.blockLength = blockLength;
    return s;
}

struct DamperRig {
    // Declared before the synth, which takes its address on construction and so must also be
    // destroyed first.
    RtUpdateContext context;
    DamperWooshSynth synth{&context};
    bool update(const DamperWooshSettings& s)
    {
        context.beginUpdate();
        const bool ok = synth.update(s);
        context.commitUpdate();
        return ok;
    }
    // One block; returns its peak magnitude.
    float block(float lift, float keys, uint32_t frames = 256)
    {
        InterleavedSampleData b = blockOf(1, frames);
        kelm_test::audioBlock(
            context, [&] { synth.beginBlock(); }, [&] { synth.process(b, lift, keys); });
        return b.samples.peak();
    }
    const DamperWooshSynth::Data* data() const { return static_cast<const DamperWooshSynth::Data*>(synth.payload(0)); }
};

TEST(DamperWoosh, LevelAndSwitch)
{
    // -90 dB counts as off: the plain conversion would give about 0.00006 here, but the result
    // must be exactly zero.
    EXPECT_EQ(kelm::damperNoiseLevel(-90.0f, true, 2.0f), 0.0f);
    EXPECT_EQ(kelm::damperNoiseLevel(-10.0f, false, 2.0f), 0.0f);
    EXPECT_NEAR(kelm::damperNoiseLevel(-20.0f, true, 2.0f), 0.2f, 1e-6f);
}

TEST(DamperWoosh, AMovingLiftWhooshesAndAConstantOneFallsSilent)
{
    DamperRig rig;
    ASSERT_TRUE(rig.update(damperSettings()));
    rig.block(0.0f, 1.0f);
    float loud = 0.0f;
    for (int b = 1; b <= 20; ++b) loud = std::max(loud, rig.block(float(b), 1.0f)); // pedal going down over 20 keys
    EXPECT_GT(loud, 0.0f);
    // Starts at 1 so that only a block's real result can make it zero. The first of these blocks
    // still moves the lift from 20 to 1; the rest hold it for about 2.1 s, after which the output
    // must be exactly zero and the loop position back at its start.
    float late = 1.0f;
    for (int b = 0; b < 400; ++b) late = rig.block(1.0f, 1.0f);
    EXPECT_EQ(late, 0.0f);
    EXPECT_EQ(rig.synth.position, 0u);
}

TEST(DamperWoosh, MoreSoundingKeysAtTheSameLiftMakeNoWhoosh)
{
    DamperRig rig;
    ASSERT_TRUE(rig.update(damperSettings()));
    // What counts is the lift in relation to the sounding keys. Going from 3 of 3 to 4 of 4 leaves
    // the ratio at 1, so nothing sounds, while 4.5 against 4 raises it to 1.125.
    for (int b = 0; b < 400; ++b) rig.block(3.0f, 3.0f);
    EXPECT_EQ(rig.block(4.0f, 4.0f), 0.0f);
    EXPECT_GT(rig.block(4.5f, 4.0f), 0.0f); // a real movement still sounds
}

TEST(DamperWoosh, LoopIsKeptAcrossUpdatesAndItsSeamIsContinuous)
{
    // The loop must be a whole number of blocks long for a short block as well as for a very long
    // one.
    for (uint32_t blockLength : {256u, 16384u}) {
        DamperRig rig;
        ASSERT_TRUE(rig.update(damperSettings(blockLength)));
        rig.block(0.0f, 1.0f, 256);
        const DamperWooshSynth::Data* first = rig.data();
        ASSERT_NE(first, nullptr);
        const uint32_t length = uint32_t(first->loop.samples.size), x = first->crossfadeLength;
        ASSERT_GT(length, 0u);
        EXPECT_EQ(length % blockLength, 0u);
        EXPECT_LT(2 * x, length) << "cross-fade below half the loop";
        // Copied, because first points into a payload that the second update below replaces.
        const std::vector<float> loop(first->loop.samples.data, first->loop.samples.data + length);
        // Playback wraps from the end to x: the last sample leads into x as sample x - 1 does.
        double step = 0.0;
        // The tolerance follows the loop's own roughness: the mean step between neighbours, taken
        // over length - 1 pairs. With a length of 1000 and x = 100, sample 999 is followed by
        // sample 100, so it has to match sample 99 to within 5 percent of that step.
        for (uint32_t i = 1; i < length; ++i) step += std::fabs(loop[i] - loop[i - 1]);
        step /= length - 1;
        EXPECT_LT(std::fabs(loop[length - 1] - loop[x - 1]), 0.05 * step) << blockLength;

        const uint64_t before = rig.synth.placedCount();
        ASSERT_TRUE(rig.update(damperSettings(blockLength))); // same bands: no new loop built
        rig.block(0.0f, 1.0f, 256);
        // One more payload is placed for the new settings, yet its loop must equal the copy value
        // for value.
        EXPECT_EQ(rig.synth.placedCount(), before + 1);
        ASSERT_EQ(rig.data()->loop.samples.size, length);
        EXPECT_TRUE(std::equal(loop.begin(), loop.end(), rig.data()->loop.samples.data));
    }
}

TEST(DamperWoosh, SwitchingTheLevelOnOrOffClearsTheFilters)
{
    DamperRig rig;
    ASSERT_TRUE(rig.update(damperSettings()));
    for (int b = 1; b <= 5; ++b) rig.block(float(b), 1.0f);
    // Makes sure the filter holds something first; otherwise the zero checks below would prove
    // nothing.
    ASSERT_NE(rig.data()->lowPassA.y1, 0.0f);
    DamperWooshSettings off = damperSettings();
    off.level = 0.0f;
    ASSERT_TRUE(rig.update(off));
    // This block adopts the zero level. The lift moves on from 5 to 6, so the cleared filters come
    // from the switch and not from a resting pedal.
    rig.block(6.0f, 1.0f);
    EXPECT_EQ(rig.data()->lowPassA.y1, 0.0f);
    EXPECT_EQ(rig.data()->highPass.x1, 0.0f);
    EXPECT_TRUE(rig.synth.resetPending);
    EXPECT_EQ(rig.synth.position, 0u);
}

// ---- pedal noise ----

struct PedalRig {
    RtUpdateContext context;
    PedalWooshSample press{0.0f, &context};
    InterleavedSampleData recording;
    explicit PedalRig(uint32_t channels = 2, uint32_t frames = 48000)
    {
        recording = blockOf(channels, frames);
        // Constant values make each output sample a direct reading of the voice gain, and the
        // differing signs and sizes would reveal swapped channels.
        for (uint32_t i = 0; i < channels * frames; ++i) recording.samples[i] = (i % channels == 0) ? 0.5f : -0.25f;
    }
    bool update(float gain, float releaseTime, float noiseTime, const InterleavedSampleData* rec)
    {
        context.beginUpdate();
        const bool ok = press.update(rec, gain, releaseTime, noiseTime, 48000.0f, false);
        context.commitUpdate();
        return ok;
    }
    InterleavedSampleData block(float value, uint32_t channels = 2, uint32_t frames = 256)
    {
        InterleavedSampleData b = blockOf(channels, frames);
        kelm_test::audioBlock(
            context, [&] { press.beginBlock(); }, [&] { press.process(b, value); });
        return b;
    }
    const PedalWooshSample::Data* data() const { return static_cast<const PedalWooshSample::Data*>(press.payload(0)); }
};

TEST(PedalWoosh, APedalPushedInOneBlockStartsAVoiceAtFullSpeed)
{
    PedalRig rig;
    ASSERT_TRUE(rig.update(0.8f, 0.2f, 0.1f, &rig.recording));
    rig.block(0.0f);
    const InterleavedSampleData b = rig.block(1.0f);
    ASSERT_EQ(rig.press.activeVoices(), 1u);
    // maxDuration is three times the noise time, here 3 x 0.1 s, and does not include the release
    // time. The gain is about 2.667, so the first frame holds about 1.333 and -0.667.
    const float g = 0.8f / 0.3f; // gain / maxDuration
    EXPECT_FLOAT_EQ(b.samples[0], 0.5f * g);
    EXPECT_FLOAT_EQ(b.samples[1], -0.25f * g);
}

TEST(PedalWoosh, TheReleaseInstanceStartsWhenThePedalComesBackUp)
{
    RtUpdateContext context;
    // Uses its own context; the rig below only lends its recording.
    PedalWooshSample release(1.0f, &context);
    PedalRig rig;
    context.beginUpdate();
    release.update(&rig.recording, 1.0f, 0.2f, 0.1f, 48000.0f, false);
    context.commitUpdate();
    // The release instance gets 1 - pedal, so a pedal coming up looks to it like a press: its
    // value rises from 0.
    auto step = [&](float pedal) {
        InterleavedSampleData b = blockOf(2, 256);
        kelm_test::audioBlock(
            context, [&] { release.beginBlock(); }, [&] { release.process(b, 1.0f - pedal); });
    };
    step(1.0f);
    // 1 - value is now 4/127, about 0.031, which is still below the threshold, so armedFrames
    // keeps -1, the mark for not armed.
    step(123.0f / 127.0f);
    EXPECT_EQ(release.activeVoices(), 0u);
    EXPECT_EQ(release.armedFrames, -1);
    step(121.0f / 127.0f); // 1 - value now at 6/127, past the threshold
    EXPECT_GE(release.armedFrames, 0);
    step(0.5f);
    EXPECT_EQ(release.activeVoices(), 1u);
}

TEST(PedalWoosh, ACreepingPedalDisarmsWithoutSound)
{
    PedalRig rig;
    ASSERT_TRUE(rig.update(1.0f, 0.2f, 0.01f, &rig.recording));
    rig.block(0.0f);
    rig.block(0.05f);
    // 0.05 is past the threshold and arms the sample, but the pedal then stays there. Without
    // further travel no voice starts, and the waiting time has to run out.
    EXPECT_GE(rig.press.armedFrames, 0);
    for (int b = 0; b < 20; ++b) rig.block(0.05f); // 2 x maxDuration = 60 ms = 11.25 blocks
    EXPECT_EQ(rig.press.armedFrames, -1);
    EXPECT_EQ(rig.press.activeVoices(), 0u);
}

TEST(PedalWoosh, VoiceGainDecaysAlikeOnOneAndTwoChannels)
{
    for (uint32_t channels : {1u, 2u}) {
        PedalRig rig;
        ASSERT_TRUE(rig.update(1.0f, 0.05f, 0.1f, &rig.recording));
        rig.block(0.0f, channels);
        rig.block(1.0f, channels);
        // The bag keeps active voices at the front, so entry 0 is the voice just started. The
        // pointer is still good after the release because the bag goes on owning the voice.
        auto* v = static_cast<PedalWooshSample::WooshVoice*>(rig.press.voices.voices[0]);
        const float g = v->gain;
        const InterleavedSampleData b = rig.block(0.0f, channels, 64); // pedal back: release
        // exp(-9.2103405) is about 0.0001, so the gain falls to a ten-thousandth over the release
        // time, here 2400 frames.
        const double o = std::exp(-9.2103405 / (48000.0 * 0.05));
        // The factor applies once per frame, not per sample: stereo decaying per sample would give
        // 128 steps instead of 64. Frame 63 was scaled before its own decay step, hence the power
        // 63 in the next check.
        EXPECT_NEAR(v->gain, g * std::pow(o, 64), 1e-5 * g) << channels;
        EXPECT_NEAR(b.samples[size_t(63) * channels], 0.5 * g * std::pow(o, 63), 1e-5 * g) << channels;
    }
}

TEST(PedalWoosh, UnusableRecordingsAndZeroTimesStaySilentAndFinite)
{
    PedalRig mono(1, 1000);
    InterleavedSampleData empty = blockOf(2, 0), many = blockOf(3, 100);
    struct Case {
        const char* name;
        const InterleavedSampleData* recording;
        bool sounds;
    } cases[] = {{"absent", nullptr, false}, {"empty", &empty, false}, {"three channels", &many, false},
        {"mono", &mono.recording, true}};
    for (const Case& c : cases) {
        PedalRig rig;
        kelm::ScopedReportCapture capture;
        // The update succeeds even without a usable recording, and with a negative release time
        // and a zero noise time.
        ASSERT_TRUE(rig.update(1.0f, -0.1f, 0.0f, c.recording)) << c.name;
        rig.block(0.0f);
        // The voice gain is divided by maxDuration, so a zero would make it infinite. A release
        // factor of 1 or more would keep a released voice from fading.
        EXPECT_TRUE(std::isfinite(rig.data()->maxDuration) && rig.data()->maxDuration > 0.0f);
        EXPECT_TRUE(rig.data()->releaseFactor >= 0.0f && rig.data()->releaseFactor < 1.0f);
        const InterleavedSampleData b = rig.block(1.0f);
        for (int i = 0; i < 4; ++i) rig.block(0.0f);
        // Reports from the audio side are held back until drained; counting before this would miss
        // them.
        kelm::drainDeferredReports();
        EXPECT_EQ(capture.count(), 0u) << c.name;
        EXPECT_EQ(b.samples.peak() > 0.0f, c.sounds) << c.name;
        if (c.sounds) {
            EXPECT_EQ(b.samples[0], b.samples[1]) << "a mono recording feeds both channels";
        }
    }
}

TEST(Woosh, AudioSideNeitherAllocatesNorLocks)
{
    RtUpdateContext context;
    DamperWooshSynth damper(&context);
    PedalWooshSample press(0.0f, &context);
    PedalRig source;
    auto publish = [&](float gain) {
        context.beginUpdate();
        damper.update(damperSettings());
        press.update(&source.recording, gain, 0.1f, 0.05f, 48000.0f, false);
        context.commitUpdate();
    };
    InterleavedSampleData mono = blockOf(1, 256), stereo = blockOf(2, 256);
    auto run = [&](int b) {
        context.setAudioThread();
        // beginBlock is needed only when a new update has arrived, whereas releaseUpdate follows
        // in either case.
        if (context.fetchUpdate()) {
            damper.beginBlock();
            press.beginBlock();
        }
        context.releaseUpdate();
        // The lift changes at every call and the key count every ten calls, so the damper keeps
        // moving; the pedal below flips every five.
        damper.process(mono, float(b % 10), 2.0f + float(b / 10));
        press.process(stereo, b % 10 < 5 ? 1.0f : 0.0f);
        if (b == 20) damper.reset(), press.reset();
        context.clearAudioThread();
    };
    // The first publication and block stay outside the measurement. The second is adopted inside
    // it, so taking over a payload and the reset at block 20 are measured too.
    publish(1.0f);
    run(0);
    publish(0.5f); // new payloads to adopt
    const rtguard::Counts counts = rtguard::measure([&] {
        for (int b = 1; b < 30; ++b) run(b);
    });
    EXPECT_TRUE(counts.clean()) << counts;
    // Shows that the measured blocks really made sound and did not just return early.
    EXPECT_GT(stereo.samples.peak(), 0.0f);
    EXPECT_GT(mono.samples.peak(), 0.0f);
}

} // namespace
