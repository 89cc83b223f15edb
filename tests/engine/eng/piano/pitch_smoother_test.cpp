// Pitch smoother: coefficients against scipy's first-order Butterworth, a +100
// cent bend against the one-pole closed form, snapping and misuse.
#include <gtest/gtest.h>

#include <cmath>

#include "bas/error.h"
#include "eng/piano/pitch_smoother.h"

using namespace kelm;

// scipy.signal.butter(1, 30 / (rate / 2) * block) for three settings.
TEST(PitchSmoother, DesignIsFirstOrderButterworthAtThirtyHertzOfBlockRate)
{
    struct Case {
        float rate;
        uint32_t block;
        float b, a1;
    } cases[] = {{48000, 256, 0.35473657f, -0.29052686f}, {48000, 64, 0.11216024f, -0.77567951f},
        {44100, 128, 0.21910857f, -0.56178285f}};
    for (const Case& c : cases) {
        PitchSmoother s;
        ASSERT_TRUE(s.configure(c.rate, c.block));
        EXPECT_NEAR(s.b0, c.b, 1e-6) << c.block;
        EXPECT_NEAR(s.b1, c.b, 1e-6) << c.block;
        EXPECT_NEAR(s.a1, c.a1, 1e-6) << c.block;
    }
}

// From 0 to +100 cents: y_n = 100 - 100 (1 - a1) / 2 (-a1)^(n-1) block by block,
// then exactly the target once within 0.05 cent, and no change after that.
TEST(PitchSmoother, BendFollowsOnePoleClosedFormAndSettles)
{
    PitchSmoother s;
    ASSERT_TRUE(s.configure(48000, 64));
    s.target = 0.0f;
    EXPECT_TRUE(s.step()); // the armed reset: jumps to the target
    EXPECT_EQ(s.value, 0.0f);
    EXPECT_FALSE(s.step());

    s.target = 100.0f;
    const double a1 = s.a1;
    int n = 1;
    for (; n < 200; ++n) {
        ASSERT_TRUE(s.step()) << n;
        const double want = 100.0 - 100.0 * (1.0 - a1) / 2.0 * std::pow(-a1, n - 1);
        if (std::fabs(want - 100.0) < 0.05 - 1e-4) break;
        if (std::fabs(want - 100.0) > 0.05 + 1e-4) {
            EXPECT_NEAR(s.value, want, 2e-3) << n;
        }
    }
    EXPECT_LT(n, 200);
    // Settled: snapped exactly, and quiet from then on.
    for (int i = 0; i < 3 && s.value != 100.0f; ++i) s.step();
    EXPECT_EQ(s.value, 100.0f);
    EXPECT_FALSE(s.step());
    // About 30 Hz at 750 blocks per second: within 0.05 cent after a few dozen blocks.
    EXPECT_GT(n, 10);
    EXPECT_LT(n, 60);
}

TEST(PitchSmoother, MisuseIsRefused)
{
    ScopedReportCapture capture;
    PitchSmoother s;
    s.target = 5.0f;
    EXPECT_FALSE(s.step()); // not configured
    EXPECT_FALSE(s.configure(1000.0f, 64));
    EXPECT_FALSE(s.configured);
    ASSERT_TRUE(s.configure(48000.0f, 64));
    s.target = PitchSmoother::kUnset;
    EXPECT_FALSE(s.step());
    EXPECT_EQ(capture.count(), 3u);
}
