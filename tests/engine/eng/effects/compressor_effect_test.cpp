// The compressor through the chain: its settled gain against the static curve
// (computed here in double precision), its look-ahead, its envelope timing and
// the settings that must leave the signal exactly as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bas/math_utils.h"
#include "effect_rig.h"
#include "eng/effects/compressor_effect.h"

using fxtest::Rig;
using Signal = std::vector<std::vector<float>>;

namespace {

// Stereo sine at 2000 Hz: at 48 kHz its period (24 frames) divides the 72-frame
// level window of a 10 ms attack, so the measured RMS is exactly amplitude / sqrt 2.
Signal sine(float amplitude, size_t frames)
{
    Signal x(2, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i) x[0][i] = x[1][i] = amplitude * float(std::sin(2.0 * M_PI * double(i) / 24.0));
    return x;
}

// The static curve in dB: quadratic soft knee of half-width `knee` around the
// threshold.
double expectedGainDb(double levelDb, double threshold, double ratio, double knee)
{
    if (levelDb <= threshold - knee) return 0.0;
    if (levelDb >= threshold + knee || knee == 0.0) return (levelDb - threshold) * (1.0 / ratio - 1.0);
    const double d = levelDb - (threshold - knee);
    return (0.25 / knee) * (1.0 / ratio - 1.0) * d * d;
}

void setCompressor(Rig& rig, float mix, float ratio, float makeup, float threshold, float attack, float release,
    float knee)
{
    rig.set(0, kelm::kEffectCompressor,
        {{1, mix}, {2, ratio}, {3, makeup}, {4, threshold}, {5, attack}, {6, release}, {7, knee}});
    rig.apply();
}

} // namespace

TEST(Compressor, SettledGainFollowsTheSoftKneeCurve)
{
    for (float knee : {5.0f, 0.0f}) {
        for (int db = -60; db <= 0; db += 3) {
            Rig rig(48000.0f);
            setCompressor(rig, 1.0f, 4.0f, 0.0f, -20.0f, 10.0f, 50.0f, knee);
            const float amplitude = std::pow(10.0f, float(db) / 20.0f);
            const Signal y = rig.run(sine(amplitude, 48000));
            const double levelDb = double(db) - 20.0 * std::log10(std::sqrt(2.0));
            const double expected = expectedGainDb(levelDb, -20.0, 4.0, knee);
            const float gain = rig.effect(0)->meters[1];
            EXPECT_NEAR(20.0 * std::log10(gain), expected, 0.05) << "knee " << knee << " at " << db << " dBFS";
            // The output is the input delayed by the look-ahead, times that gain.
            const size_t i = 48000 - 5, lookahead = 17;
            EXPECT_NEAR(y[1][i], gain * sine(amplitude, 48000)[1][i - lookahead], 1e-6f * (1.0f + amplitude));
        }
    }
}

TEST(Compressor, LookAheadDelaysTheSignalAndUnityRatioOrNoMixChangeNothingElse)
{
    struct Case {
        float rate;
        size_t lookahead;
        float mix, ratio, makeupDb;
    };
    const Case cases[] = {
        {44100.0f, 16, 1.0f, 1.0f, 0.0f},
        {48000.0f, 17, 1.0f, 1.0f, 6.0f}, // ratio 1: exactly the make-up gain
        {48000.0f, 17, 0.0f, 8.0f, 20.0f}, // mix 0: exactly the input
        {44100.0f, 16, 1.0f, 0.0f, 0.0f}, // a ratio below 1 counts as 1
        {44100.0f, 16, 1.0f, -3.0f, 0.0f},
    };
    for (const Case& k : cases) {
        Rig rig(k.rate);
        setCompressor(rig, k.mix, k.ratio, k.makeupDb, -40.0f, 1.0f, 20.0f, 5.0f);
        Signal x(2, std::vector<float>(4096));
        for (size_t i = 0; i < 4096; ++i) {
            x[0][i] = 0.9f * float(std::sin(0.05 * double(i)));
            x[1][i] = 0.7f * float(std::cos(0.013 * double(i)));
        }
        const Signal y = rig.run(x);
        const float scale = k.mix == 0.0f ? 1.0f : kelm::gainOfDecibels(k.makeupDb);
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < 4096; ++i) {
                const float expected = i >= k.lookahead ? x[c][i - k.lookahead] * scale : 0.0f;
                ASSERT_EQ(y[c][i], expected) << k.rate << " " << k.ratio << " " << c << " " << i;
            }
    }
}

TEST(Compressor, EnvelopeCoversTheDocumentedShareOfAStepInTheAttackAndReleaseTimes)
{
    // 48 kHz: a 10 ms attack is 480 frames with a 72-frame level window; a 40 ms
    // release is 1920 frames. Blocks of 8 frames read the envelope meter often.
    Rig rig(48000.0f);
    setCompressor(rig, 1.0f, 4.0f, 0.0f, -20.0f, 10.0f, 40.0f, 5.0f);
    kelm::SamplesChunk block(2, 8);
    block.clear();
    rig.render(block); // the new effect's ramps settle on silence
    std::vector<float> envelope;
    auto feed = [&](float level, size_t frames) {
        for (size_t f = 0; f < frames; f += 8) {
            for (uint32_t c = 0; c < 2; ++c) std::fill_n(block.channel(c), 8, level);
            rig.render(block);
            envelope.push_back(rig.effect(0)->meters[0]);
        }
    };
    feed(0.5f, 4000); // DC: RMS 0.5 once the window is full
    const size_t window = 72 / 8, attack = 480 / 8;
    const float share = 1.0f - std::pow(10.0f, -0.5f);
    const float start = envelope[window - 1];
    EXPECT_NEAR((envelope[window - 1 + attack] - start) / (0.5f - start), share, 1e-3f);
    EXPECT_NEAR(envelope.back(), 0.5f, 1e-4f);
    envelope.clear();
    feed(0.1f, 4000); // the window holds 0.1 after 72 frames
    const float high = envelope[window - 1];
    EXPECT_NEAR((high - envelope[window - 1 + 1920 / 8]) / (high - 0.1f), share, 1e-3f);
}

TEST(Compressor, NegativeKneeActsAsAHardKnee)
{
    // Between the threshold and threshold + 5 dB a knee of -5 would leave the
    // signal uncompressed and then jump; it must act as knee 0.
    for (int db : {-18, -16, -14, -10}) {
        float gains[2];
        for (int k = 0; k < 2; ++k) {
            Rig rig(48000.0f);
            setCompressor(rig, 1.0f, 4.0f, 0.0f, -20.0f, 10.0f, 50.0f, k == 0 ? -5.0f : 0.0f);
            rig.run(sine(std::pow(10.0f, float(db) / 20.0f) * std::sqrt(2.0f), 24000));
            gains[k] = rig.effect(0)->meters[1];
        }
        EXPECT_EQ(gains[0], gains[1]) << db;
        EXPECT_NEAR(20.0 * std::log10(gains[1]), (db + 20.0) * (0.25 - 1.0), 0.05) << db;
    }
}
