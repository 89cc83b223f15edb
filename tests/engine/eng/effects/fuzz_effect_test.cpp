// The fuzz: its clipper's bounds, its fixed tone sections against the cookbook
// biquads (evaluated in double precision and kept here as numbers), and silence.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/samples_chunk.h"
#include "effect_rig.h"
#include "eng/effects/fuzz_effect.h"

using fxtest::magnitudeDb;
using fxtest::Rig;
using Signal = std::vector<std::vector<float>>;

TEST(Fuzz, ClipperStaysWithinItsBoundsAndCrossesZeroAtZero)
{
    float low = 1.0f, high = -1.0f;
    for (int i = -500000; i <= 500000; ++i) {
        const float y = kelm::FuzzEffect::clip(float(i) * 1e-4f);
        low = std::min(low, y);
        high = std::max(high, y);
    }
    EXPECT_EQ(low, kelm::FuzzEffect::kClipLow);
    EXPECT_EQ(high, kelm::FuzzEffect::kClipHigh);
    EXPECT_NEAR(kelm::FuzzEffect::clip(0.0f), 0.0f, 1e-7f);
    EXPECT_EQ(kelm::FuzzEffect::clip(-0.2f), kelm::FuzzEffect::kClipLow);
    EXPECT_EQ(kelm::FuzzEffect::clip(0.05f), kelm::FuzzEffect::kClipHigh);
}

TEST(Fuzz, DriveAndLevelCurvesPassTheirCorners)
{
    struct Case {
        float distortion, level, driveDb, levelDb;
    };
    const Case cases[] = {{0, 0, -10, 10}, {4.8f, 0, -0.4f, 6}, {5, 0, 0, 6}, {10, -3, 18, 3}, {11, 10, 25, 16}};
    for (const Case& k : cases) {
        EXPECT_NEAR(kelm::FuzzEffect::driveDb(k.distortion), k.driveDb, 1e-4f) << k.distortion;
        EXPECT_NEAR(kelm::FuzzEffect::levelDb(k.distortion, k.level), k.levelDb, 1e-4f) << k.distortion;
    }
}

TEST(Fuzz, ToneSectionsMatchTheCookbookBiquads)
{
    // RBJ cookbook sections (high-pass 100 Hz Q 0.63; peaks 212 Hz +2 dB Q 1.72,
    // 1200 Hz -1.2 dB Q 5, 2100 Hz -1.2 dB Q 2.3; low-pass 12 kHz Q 0.358 at
    // +4.1 dB), cascaded, in double precision at 48 kHz.
    const double freqs[] = {30, 60, 100, 200, 500, 1000, 2000, 4000, 8000, 12000, 16000, 20000};
    const double expected[] = {-17.0334, -5.9069, 0.3075, 5.2502, 4.1175, 3.6497, 2.5036, 2.4643, -0.7516,
        -4.8271, -10.2803, -20.3065};
    kelm::ParametricEqualizer eq;
    const kelm::ParametricEqualizer::BandList list = kelm::FuzzEffect::toneBands();
    ASSERT_TRUE(eq.setup({&list, 1}, 48000.0f, 1));
    const uint32_t n = 16384;
    kelm::SamplesChunk block(1, n);
    block.clear();
    block.channel(0)[0] = 1.0f;
    ASSERT_TRUE(eq.process(block));
    const std::vector<float> h(block.channel(0), block.channel(0) + n);
    for (size_t i = 0; i < std::size(freqs); ++i)
        EXPECT_NEAR(magnitudeDb(h, freqs[i], 48000.0), expected[i], 0.05) << freqs[i];
}

TEST(Fuzz, SilenceStaysSilentAndLoudInputStaysBounded)
{
    // Whatever the input, the wet signal is at most the clipper's largest
    // magnitude times the level gain times the sum of |h| of the tone sections
    // (their bound for any input), with 1.5 allowed for the 4x down-sampling.
    kelm::ParametricEqualizer eq;
    const kelm::ParametricEqualizer::BandList list = kelm::FuzzEffect::toneBands();
    ASSERT_TRUE(eq.setup({&list, 1}, 48000.0f, 1));
    kelm::SamplesChunk h(1, 16384);
    h.clear();
    h.channel(0)[0] = 1.0f;
    ASSERT_TRUE(eq.process(h));
    double l1 = 0.0;
    for (uint32_t i = 0; i < h.frames; ++i) l1 += std::fabs(h.channel(0)[i]);

    for (float distortion : {0.0f, 5.0f, 11.0f}) {
        Rig rig(48000.0f);
        rig.set(0, kelm::kEffectFuzz, {{1, 1.0f}, {2, 10.0f}, {3, distortion}});
        rig.apply();
        const Signal quiet = rig.run(Signal(2, std::vector<float>(48000, 0.0f)));
        for (const auto& ch : quiet)
            for (float v : ch) ASSERT_LT(std::fabs(v), 1e-5f) << distortion;
        Signal loud(2, std::vector<float>(48000));
        for (size_t i = 0; i < 48000; ++i) loud[0][i] = loud[1][i] = 50.0f * float(std::sin(0.02 * double(i)));
        const Signal y = rig.run(loud);
        const double level = std::pow(10.0, kelm::FuzzEffect::levelDb(distortion, 10.0f) / 20.0);
        const float bound = float(0.0605 * level * l1 * 1.5);
        float peak = 0.0f;
        for (const auto& ch : y)
            for (float v : ch) peak = std::max(peak, std::fabs(v));
        EXPECT_LT(peak, bound) << distortion;
        EXPECT_GT(peak, 0.0605 * level * 0.5) << distortion;
        // The meters hold the extremes of the last block (128 frames), from 0.
        float low = 0.0f, high = 0.0f;
        for (const auto& ch : y)
            for (size_t i = 48000 - 128; i < 48000; ++i) {
                low = std::min(low, ch[i]);
                high = std::max(high, ch[i]);
            }
        EXPECT_EQ(rig.effect(0)->meters[0], low);
        EXPECT_EQ(rig.effect(0)->meters[1], high);
        EXPECT_LT(low, high);
    }
}

TEST(Fuzz, MixZeroPassesTheInputUnchanged)
{
    Rig rig(48000.0f);
    rig.set(0, kelm::kEffectFuzz, {{1, 0.0f}, {2, 0.0f}, {3, 8.0f}});
    rig.apply();
    Signal x(2, std::vector<float>(4096));
    for (size_t i = 0; i < 4096; ++i) x[0][i] = x[1][i] = 0.3f * float(std::sin(0.07 * double(i)));
    const Signal y = rig.run(x);
    for (size_t i = 0; i < 4096; ++i) ASSERT_EQ(y[0][i], x[0][i]) << i;
}
