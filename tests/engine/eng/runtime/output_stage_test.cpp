/*
 * Checks each stage of the engine's output path alone and then as a chain: microphone mixer,
 * output gain, upsampler, peak limiter and the Clavinet equaliser that runs ahead of the mixer.
 * The stages that take a model share one order of calls: applyModel runs inside the rig's publish,
 * the rig then adopts the stage, and only after that is audio processed. A refused model makes
 * publish return false, and the tests check that the adopted data stays in place. OutputGain has
 * no model and is driven by setLevel and apply alone. Most expected values are frame counts or
 * levels worked out from the rates and the block length below.
 */
#include "eng/runtime/output_stage.h"

#include "bas/error.h"
#include "dsp/samples_chunk.h"
#include "tests/engine/eng/runtime/stage_rig.h"
#include "tests/support/RtGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using kelm::ClavinetEqualizer;
using kelm::LimiterSettings;
using kelm::Mixer;
using kelm::MixerSettings;
using kelm::OutputGain;
using kelm::PeakLimiter;
using kelm::SamplesChunk;
using kelm::Upsampler;

constexpr float kOutputStageRate = 48000.0f;
// Several expectations are tied to this length: the upsampler's frame counts are 64 * up / down,
// and the look-ahead test needs a delay shorter than one block.
constexpr uint32_t kOutputStageBlock = 64;

// Two outputs from `mics` microphones at the test's block length.
MixerSettings mixerSettings(uint32_t mics, bool microphoneMode, float rate = kOutputStageRate)
{
    MixerSettings s;
    s.outputChannels = 2;
    s.microphoneCount = mics;
    s.microphoneMode = microphoneMode;
    s.maxBlockLength = kOutputStageBlock;
    s.internalRate = rate;
    return s;
}

// The first frame at which |x| exceeds half the peak of x.
int onset(const std::vector<float>& x)
{
    // The threshold is relative to the signal's own peak, so the result does not depend on the
    // tap's gain or polarity. For silence the peak is 0 and the strict comparison below never
    // holds, which gives -1.
    float peak = 0.0f;
    for (float v : x) peak = std::max(peak, std::fabs(v));
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > 0.5f * peak) return int(i);
    return -1;
}

// Runs an impulse at frame 0 of channel 0 of the mix through the mixer for
// `frames` frames; returns each output channel.
std::vector<std::vector<float>> mixImpulse(Mixer& mixer, uint32_t mics, uint32_t outputs, uint32_t frames)
{
    SamplesChunk mix(mics, kOutputStageBlock), out(outputs, kOutputStageBlock);
    mix.clear();
    mixer.process(mix, out); // lets the delay taps' armed ramps settle on silence
    std::vector<std::vector<float>> result(outputs);
    // Counts in whole blocks, so a `frames` that is not a multiple of the block length is rounded
    // up.
    for (uint32_t at = 0; at < frames; at += kOutputStageBlock) {
        mix.clear();
        // Only the first block carries the impulse. The later ones are silent, so whatever comes
        // out of them is the delayed copy.
        if (at == 0)
            for (uint32_t m = 0; m < mics; ++m) mix.channel(m)[0] = 1.0f;
        EXPECT_TRUE(mixer.process(mix, out));
        // The settling block above is not recorded, so an index in the result is the number of
        // frames since the impulse.
        for (uint32_t j = 0; j < outputs; ++j) result[j].insert(result[j].end(), out.channel(j), out.channel(j) + kOutputStageBlock);
    }
    return result;
}

TEST(MixerTest, PlainModeCopiesMicrophonesAndWrapsOnlyWhenAsked)
{
    // Each setting gets a fresh rig and mixer, so no ramp or delay content carries over from one
    // to the other.
    for (bool wrap : {false, true}) {
        stagetest::Rig rig;
        Mixer mixer(&rig.context);
        MixerSettings s = mixerSettings(1, false);
        s.wrap = wrap;
        ASSERT_TRUE(rig.publish([&] { return mixer.applyModel(s); }));
        rig.adopt(mixer);
        SamplesChunk mix(1, kOutputStageBlock), out(2, kOutputStageBlock);
        for (uint32_t i = 0; i < kOutputStageBlock; ++i) mix.channel(0)[i] = std::sin(0.1f * float(i));
        // Keeps the input apart, so the comparison does not rely on process leaving `mix`
        // untouched.
        std::vector<float> in(mix.channel(0), mix.channel(0) + kOutputStageBlock);
        ASSERT_TRUE(mixer.process(mix, out));
        for (uint32_t i = 0; i < kOutputStageBlock; ++i) {
            EXPECT_FLOAT_EQ(out.channel(0)[i], in[i]) << i;
            // The second output has no microphone of its own: with wrap it starts again at
            // microphone 0, without it the output stays silent.
            EXPECT_FLOAT_EQ(out.channel(1)[i], wrap ? in[i] : 0.0f) << "wrap " << wrap << " frame " << i;
        }
    }
}

TEST(MixerTest, MicrophoneModeAlignsDelaysAndLimitsLevels)
{
    struct Case {
        const char* name;
        std::vector<float> levels; // of the one microphone, per output
        std::vector<float> delays; // s
        std::vector<int> onsets; // frames, -1 silent
        std::vector<float> gains;
    };
    // Onsets are relative to the shortest delay among the audible taps. In the first case 5 ms - 2
    // ms = 3 ms, which is 144 frames at 48 kHz. In the second the tap at -60 dB counts as silent,
    // so its 1 ms is left out of the minimum and the 4 ms tap lands on frame 0. The gain limit of
    // +32 dB is 10^(32/20) = 39.81.
    const Case cases[] = {
        {"2 and 5 ms", {0.0f, 0.0f}, {0.002f, 0.005f}, {0, 144}, {1.0f, 1.0f}},
        {"silent tap not aligned", {-60.0f, 0.0f}, {0.001f, 0.004f}, {-1, 0}, {0.0f, 1.0f}},
        {"all silent: no delay", {-70.0f, -60.0f}, {0.002f, 0.005f}, {-1, -1}, {0.0f, 0.0f}},
        {"+40 dB limited to +32", {40.0f, 32.0f}, {0.0f, 0.0f}, {0, 0}, {39.810717f, 39.810717f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixerSettings s = mixerSettings(1, true);
        // The last list reverses the polarity per output: output 0 is left alone, output 1 is
        // inverted.
        s.microphones = {{c.levels, c.delays, {false, true}}};
        std::vector<std::vector<float>> gains, delays;
        ASSERT_TRUE(Mixer::buildMicrophones(s, gains, delays));
        // The tolerance scales with the expected gain, so a silent tap has to be exactly 0. The
        // magnitude is compared because output 1 is inverted.
        for (size_t j = 0; j < 2; ++j) EXPECT_NEAR(std::fabs(gains[0][j]), c.gains[j], 1e-4f * c.gains[j]);
        // A silent tap has no sign to test, as zero is never below zero.
        if (c.gains[1] != 0.0f) {
            EXPECT_LT(gains[0][1], 0.0f); // reversed polarity
        }

        stagetest::Rig rig;
        Mixer mixer(&rig.context);
        ASSERT_TRUE(rig.publish([&] { return mixer.applyModel(s); }));
        rig.adopt(mixer);
        // 512 frames leave room for the latest onset of 144, and also for an unaligned 5 ms delay
        // at frame 240, which would then show as a wrong onset rather than as silence.
        const auto out = mixImpulse(mixer, 1, 2, 8 * kOutputStageBlock);
        for (size_t j = 0; j < 2; ++j) EXPECT_EQ(onset(out[j]), c.onsets[j]) << "output " << j;
    }
}

TEST(MixerTest, RefusesMoreThanFiveOutputsAndKeepsItsData)
{
    stagetest::Rig rig;
    Mixer mixer(&rig.context);
    MixerSettings s = mixerSettings(1, false);
    ASSERT_TRUE(rig.publish([&] { return mixer.applyModel(s); }));
    rig.adopt(mixer);
    s.outputChannels = 6;
    kelm::ScopedReportCapture capture;
    EXPECT_FALSE(rig.publish([&] { return mixer.applyModel(s); }));
    // Adopting after the refusal shows that nothing from the refused model was left waiting to be
    // picked up.
    rig.adopt(mixer);
    EXPECT_GE(capture.count(), 1u);
    ASSERT_NE(mixer.data(), nullptr);
    EXPECT_EQ(mixer.data()->outputChannels, 2u);
}

TEST(PeakLimiterTest, KneeAndGainMatchTheLimiterCurve)
{
    float f = 0, k = 0;
    // f and k are filled in by reference and are the curve's parameters for every gainFor call
    // below.
    PeakLimiter::knee(0.0f, f, k);
    EXPECT_NEAR(f, 2.00256f, 1e-5f);
    EXPECT_NEAR(k, 0.00513f, 1e-5f);
    // Steady envelopes: gain and output (envelope x gain).
    const struct {
        float envelope, gain, output;
    } table[] = {{0.5f, 0.99873f, 0.49936f}, {4.0f, 0.24997f, 0.99989f}, {0.0f, 1.0f, 0.0f}};
    // At an envelope of 4 the gain of about 0.25 brings the output just under 1, while at 0.5 the
    // signal is almost untouched. An envelope of 0 must give a gain of 1.
    for (const auto& row : table) {
        const float g = PeakLimiter::gainFor(row.envelope, f, k);
        EXPECT_NEAR(g, row.gain, 1e-5f) << row.envelope;
        EXPECT_NEAR(row.envelope * g, row.output, 1e-5f) << row.envelope;
    }
}

// Runs a constant level through the limiter for `seconds`; returns the last sample
// of channel 0.
float limitConstant(PeakLimiter& limiter, float level, float rate, float seconds, uint32_t channels = 2)
{
    SamplesChunk block(channels, kOutputStageBlock);
    float last = 0.0f;
    // Fractions of a block are dropped. 0.2 s at 48 kHz is 9600 frames, or 150 blocks; a time
    // shorter than one block would run nothing and return 0.
    const int blocks = int(seconds * rate / kOutputStageBlock);
    for (int b = 0; b < blocks; ++b) {
        // The limiter works in place, so the level has to be written again before each block.
        for (uint32_t c = 0; c < channels; ++c) std::fill(block.channel(c), block.channel(c) + kOutputStageBlock, level);
        limiter.process(block);
        last = block.channel(0)[kOutputStageBlock - 1];
    }
    return last;
}

TEST(PeakLimiterTest, SteadyLevelsSettleOnTheCurveForBothOrders)
{
    for (int order : {1, 2}) {
        SCOPED_TRACE(order);
        stagetest::Rig rig;
        PeakLimiter limiter(&rig.context);
        LimiterSettings s;
        s.hostRate = kOutputStageRate;
        s.order = order;
        ASSERT_TRUE(rig.publish([&] { return limiter.applyModel(s); }));
        rig.adopt(limiter);
        EXPECT_GE(limiter.data()->lookahead, 1u);
        // The expected levels are the outputs of the curve in the test above. The wider tolerance
        // allows for an envelope that is still approaching its steady value.
        EXPECT_NEAR(limitConstant(limiter, 0.5f, kOutputStageRate, 0.2f), 0.49936f, 2e-4f);
        EXPECT_NEAR(limitConstant(limiter, 4.0f, kOutputStageRate, 0.2f), 0.99989f, 2e-4f);
        EXPECT_LT(limiter.lowestGain, 0.26f);
        // Switched off it passes the signal and the meter shows no reduction.
        s.on = false;
        ASSERT_TRUE(rig.publish([&] { return limiter.applyModel(s); }));
        rig.adopt(limiter);
        EXPECT_NEAR(limitConstant(limiter, 4.0f, kOutputStageRate, 0.1f), 4.0f, 1e-4f);
        // The meter was below 0.26 a moment ago and must be back at exactly 1, so it cannot be a
        // minimum held over the limiter's whole life.
        EXPECT_EQ(limiter.lowestGain, 1.0f);
    }
}

TEST(PeakLimiterTest, LookAheadDelaysTheSignalByTheEnvelopePeak)
{
    stagetest::Rig rig;
    PeakLimiter limiter(&rig.context);
    LimiterSettings s;
    s.hostRate = kOutputStageRate;
    s.sharpness = 1.0f; // 2 kHz
    ASSERT_TRUE(rig.publish([&] { return limiter.applyModel(s); }));
    rig.adopt(limiter);
    const uint32_t d = limiter.data()->lookahead;
    // The output is read from a single block, so the delayed impulse has to fall inside it.
    ASSERT_LT(d, kOutputStageBlock);
    SamplesChunk block(2, kOutputStageBlock);
    block.clear();
    limiter.process(block); // lets the armed ramps settle on silence
    block.clear();
    // Far below the knee, so the gain stays close to 1 and the onset shows the delay alone.
    block.channel(0)[0] = 0.01f;
    limiter.process(block);
    std::vector<float> out(block.channel(0), block.channel(0) + kOutputStageBlock);
    EXPECT_EQ(onset(out), int(d));
}

TEST(PeakLimiterTest, EnvelopeCornerStaysBelowNyquistAtLowRates)
{
    // 20 kHz sharpness at a 32 kHz host rate puts the corner above Nyquist.
    stagetest::Rig rig;
    PeakLimiter limiter(&rig.context);
    LimiterSettings s;
    s.hostRate = 32000.0f;
    s.sharpness = 2.0f;
    s.order = 2;
    ASSERT_TRUE(rig.publish([&] { return limiter.applyModel(s); }));
    rig.adopt(limiter);
    // The corner has to sit on the cap of 0.95, not on the higher value that the sharpness asks
    // for.
    EXPECT_FLOAT_EQ(limiter.data()->normalizedFrequency, 0.95f);
    const float out = limitConstant(limiter, 4.0f, 32000.0f, 0.2f);
    EXPECT_TRUE(std::isfinite(out));
    EXPECT_NEAR(out, 0.99989f, 2e-4f);
}

TEST(PeakLimiterTest, RefusedSettingsKeepTheRunningLimiter)
{
    stagetest::Rig rig;
    PeakLimiter limiter(&rig.context);
    LimiterSettings s;
    s.hostRate = kOutputStageRate;
    ASSERT_TRUE(rig.publish([&] { return limiter.applyModel(s); }));
    rig.adopt(limiter);
    kelm::ScopedReportCapture capture;
    // Orders 1 and 2 are the ones accepted, so these values lie on both sides of the range. Each
    // refusal makes one report, hence the count of 3 below.
    for (int order : {0, 3, 10}) {
        LimiterSettings bad = s;
        bad.order = order;
        EXPECT_FALSE(rig.publish([&] { return limiter.applyModel(bad); })) << order;
    }
    rig.adopt(limiter);
    EXPECT_EQ(capture.count(), 3u);
    EXPECT_EQ(limiter.data()->order, 1u);
}

TEST(UpsamplerTest, RatiosGiveTheirFrameCountsAndKeepALowSine)
{
    // A 1 kHz sine comes out at the host rate, delayed by the filter's 10 input
    // samples, with unit gain.
    const struct {
        // outFrames is the input block of 64 times up / down, for example 64 * 3 / 2 = 96.
        uint32_t up, down, outFrames;
    } ratios[] = {{3, 2, 96}, {2, 1, 128}, {3, 1, 192}, {4, 1, 256}, {5, 1, 320}};
    for (const auto& r : ratios) {
        SCOPED_TRACE(testing::Message() << r.up << ":" << r.down);
        stagetest::Rig rig;
        Upsampler up(&rig.context);
        ASSERT_TRUE(rig.publish([&] { return up.applyModel(kOutputStageBlock, r.up, r.down, 2); }));
        rig.adopt(up);
        // applyModel is given only the ratio, so 16 kHz is just a time base here: it puts the sine
        // at one sixteenth of the input rate.
        const double inRate = 16000.0, outRate = inRate * r.up / r.down, f = 1000.0;
        SamplesChunk in(2, kOutputStageBlock), out(2, r.outFrames);
        double worst = 0.0;
        for (int b = 0; b < 20; ++b) {
            for (uint32_t i = 0; i < kOutputStageBlock; ++i) {
                const double t = (b * kOutputStageBlock + i) / inRate;
                in.channel(0)[i] = float(std::sin(2 * std::numbers::pi * f * t));
                // The constant on the second channel checks the gain at zero frequency and shows
                // that the channels do not mix.
                in.channel(1)[i] = 0.5f;
            }
            ASSERT_TRUE(up.process(in, out));
            ASSERT_EQ(out.frames, r.outFrames);
            // The filter starts without history, so the first two blocks are left out. Those 128
            // input samples are well past its delay of 10.
            if (b < 2) continue;
            for (uint32_t i = 0; i < r.outFrames; ++i) {
                const double t = (b * r.outFrames + i) / outRate - 10.0 / inRate;
                worst = std::max(worst, std::fabs(out.channel(0)[i] - std::sin(2 * std::numbers::pi * f * t)));
                worst = std::max(worst, std::fabs(out.channel(1)[i] - 0.5));
            }
        }
        EXPECT_LT(worst, 2e-3);

        // A click comes out at its peak delayFrames later, the delay the engine reports.
        up.markReset();
        // The reset marked just before keeps the tail of the sine and of the constant out of this
        // block, where it could hide the click.
        in.clear();
        in.channel(0)[0] = 1.0f;
        ASSERT_TRUE(up.process(in, out));
        const float* o = out.channel(0);
        // Ten input samples make 15 output frames at 3:2 and 50 at 5:1, so the peak falls within
        // this one block.
        EXPECT_EQ(std::max_element(o, o + out.frames) - o, Upsampler::delayFrames(r.up, r.down));
    }
}

TEST(UpsamplerTest, OneToOneDoesNothingAndUnknownRatiosAreRefused)
{
    stagetest::Rig rig;
    Upsampler up(&rig.context);
    ASSERT_TRUE(rig.publish([&] { return up.applyModel(kOutputStageBlock, 1, 1, 2); }));
    rig.adopt(up);
    EXPECT_TRUE(up.isIdentity());
    EXPECT_EQ(Upsampler::delayFrames(1, 1), 0u);
    kelm::ScopedReportCapture capture;
    // 5:4 would raise the rate and 2:3 would lower it. Neither is a supported ratio, and each
    // refusal makes one report.
    EXPECT_FALSE(rig.publish([&] { return up.applyModel(kOutputStageBlock, 5, 4, 2); }));
    EXPECT_FALSE(rig.publish([&] { return up.applyModel(kOutputStageBlock, 2, 3, 2); }));
    EXPECT_EQ(capture.count(), 2u);
}

TEST(ClavinetEqualizerTest, SwitchesPickThePresetAndOnlyThoseSoundsAreEqualised)
{
    const struct {
        bool toneSwitches, brilliant, treble, medium, soft;
        // The index is a sum of bits, one per switch: brilliant and soft give 8 + 1 = 9, treble
        // and medium 4 + 2 = 6, all four 15. Without tone switches it is -1 whatever the others
        // say.
        int32_t preset;
    } table[] = {
        {true, true, false, false, true, 9},
        {true, false, false, false, false, 0},
        {true, true, true, true, true, 15},
        {true, false, true, true, false, 6},
        {false, true, true, true, true, -1},
    };
    for (const auto& row : table)
        EXPECT_EQ(ClavinetEqualizer::presetIndex(row.toneSwitches, row.brilliant, row.treble, row.medium, row.soft),
            row.preset);

    // A 1 kHz tone: preset 0 cuts everything by about 30 dB, preset 15 (all bands at
    // 0 dB) and "off" pass it.
    const struct {
        int32_t preset;
        double lowDb, highDb;
    } response[] = {{-1, -0.01, 0.01}, {15, -0.01, 0.01}, {0, -40.0, -20.0}};
    for (const auto& r : response) {
        SCOPED_TRACE(r.preset);
        stagetest::Rig rig;
        ClavinetEqualizer eq(&rig.context);
        ASSERT_TRUE(rig.publish([&] { return eq.applyModel(r.preset, 1, kOutputStageRate); }));
        rig.adopt(eq);
        SamplesChunk mix(1, kOutputStageBlock);
        double inEnergy = 0.0, outEnergy = 0.0;
        for (int b = 0; b < 200; ++b) {
            // The input energy is summed while the block is filled, because the equaliser then
            // overwrites it in place.
            double e = 0.0;
            for (uint32_t i = 0; i < kOutputStageBlock; ++i) {
                const float x = float(std::sin(2 * std::numbers::pi * 1000.0 * (b * kOutputStageBlock + i) / kOutputStageRate));
                mix.channel(0)[i] = x;
                e += double(x) * x;
            }
            ASSERT_TRUE(eq.process(mix));
            // The first 100 blocks, about 0.13 s, let the filters settle. Both energies are taken
            // over the same remaining blocks.
            if (b < 100) continue;
            inEnergy += e;
            for (uint32_t i = 0; i < kOutputStageBlock; ++i) outEnergy += double(mix.channel(0)[i]) * mix.channel(0)[i];
        }
        const double db = 10.0 * std::log10(outEnergy / inEnergy);
        EXPECT_GE(db, r.lowDb);
        EXPECT_LE(db, r.highDb);
    }
}

TEST(OutputGainTest, RampsGeometricallyOverTheLevelDistanceOrJumpsWhenIdle)
{
    const struct {
        float fromDb, toDb;
        bool idle;
        uint32_t rampFrames; // min(|to - from| / 600, 1) s; levels below -200 dB count as -200
    } table[] = {{0.0f, -60.0f, false, 4800}, {0.0f, -6.0f, false, 480}, {-60.0f, 0.0f, true, 0}, {0.0f, -1200.0f, false, 16000}};
    for (const auto& row : table) {
        SCOPED_TRACE(testing::Message() << row.fromDb << " -> " << row.toDb);
        OutputGain gain;
        // Passing idle as true jumps to the starting level, so the ramp that follows begins
        // exactly there.
        gain.setLevel(row.fromDb, kOutputStageRate, true);
        gain.setLevel(row.toDb, kOutputStageRate, row.idle);
        // Levels are floored at -200 dB, so the -1200 dB row ends at a gain of 1e-10. Its ramp
        // covers 200 dB, and 200 / 600 s is 16000 frames.
        const float target = kelm::decibelsToGain(std::max(row.toDb, -200.0f));
        uint32_t frames = 0;
        SamplesChunk block(1, kOutputStageBlock);
        // The frame limit ends the loop, and fails the check below, if a ramp never finishes.
        while (gain.isRamping() && frames < 100000) {
            std::fill(block.channel(0), block.channel(0) + kOutputStageBlock, 1.0f);
            gain.apply(block);
            frames += kOutputStageBlock;
        }
        // Frames are counted in whole blocks, so a ramp of 480 frames ends in the eighth block and
        // counts as 512, within the one block allowed.
        EXPECT_NEAR(double(frames), double(row.rampFrames), double(kOutputStageBlock));
        // The fixed part of the tolerance is for the -200 dB target, where a purely relative bound
        // would be about 1e-14.
        EXPECT_NEAR(gain.value(), target, 1e-4f * target + 1e-9f);
    }
    EXPECT_EQ(kelm::decibelsToGain(0.0f), 1.0f);

    // The silent path finishes a ramp at once.
    OutputGain gain;
    gain.setLevel(-20.0f, kOutputStageRate, false);
    EXPECT_TRUE(gain.isRamping());
    gain.finishRamp();
    EXPECT_FALSE(gain.isRamping());
    EXPECT_NEAR(gain.value(), 0.1f, 1e-6f);
}

TEST(OutputStageTest, AudioPathsNeitherAllocateNorLock)
{
    stagetest::Rig rig;
    Mixer mixer(&rig.context);
    PeakLimiter limiter(&rig.context);
    Upsampler up(&rig.context);
    ClavinetEqualizer clav(&rig.context);
    MixerSettings ms = mixerSettings(2, true, 32000.0f);
    // The polarity lists are left empty, and the model must still be accepted.
    ms.microphones = {{{0.0f, -6.0f}, {0.001f, 0.002f}, {}}, {{-6.0f, 0.0f}, {0.002f, 0.001f}, {}}};
    LimiterSettings ls;
    ls.hostRate = 48000.0f;
    // All four models are applied in one publish, and the first refusal makes the whole build
    // fail.
    auto build = [&](float limiterGain) {
        ls.gainDb = limiterGain;
        return mixer.applyModel(ms) && limiter.applyModel(ls) && up.applyModel(kOutputStageBlock, 3, 2, 2) &&
            clav.applyModel(9, 2, 32000.0f);
    };
    ASSERT_TRUE(rig.publish([&] { return build(0.0f); }));
    // 64 frames at 32 kHz become 96 at the 48 kHz host rate. The buffers are made here so that the
    // measured loop does not allocate them.
    SamplesChunk mix(2, kOutputStageBlock), mixed(2, kOutputStageBlock), final(2, 96);
    OutputGain gain;
    auto block = [&](int b) {
        // Adopting at the head of every block puts the switch to a newly published model inside
        // the measured path as well.
        rig.adopt(mixer, limiter, up, clav);
        for (uint32_t c = 0; c < 2; ++c)
            for (uint32_t i = 0; i < kOutputStageBlock; ++i) mix.channel(c)[i] = 3.0f * std::sin(0.05f * float(b * kOutputStageBlock + i) + c);
        clav.process(mix);
        mixer.process(mix, mixed);
        gain.apply(mixed);
        up.process(mixed, final);
        limiter.process(final);
    };
    gain.setLevel(-3.0f, 32000.0f, false);
    block(0);
    // Building may allocate, so the second model is published outside the measurement. Block 1
    // then adopts it inside.
    ASSERT_TRUE(rig.publish([&] { return build(-1.0f); }));
    const rtguard::Counts counts = rtguard::measure([&] {
        for (int b = 1; b < 50; ++b) {
            // Resets all four stages partway through, so that the handling of a reset is measured
            // too.
            if (b == 20) {
                mixer.markReset();
                limiter.markReset();
                up.markReset();
                clav.markReset();
            }
            block(b);
        }
    });
    EXPECT_TRUE(counts.clean()) << counts;
    // The envelope is the smoothed rectified signal, so a sine's peaks pass a
    // little above 1; the input peaks near 6.
    EXPECT_LT(final.peak(), 2.0f);
    // The lower bound catches a chain that has gone silent, which would pass the upper one.
    EXPECT_GT(final.peak(), 0.5f);
}

} // namespace
