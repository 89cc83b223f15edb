// The effects' frame ring and running sum.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "dsp/effect_delay_line.h"

using kelm::FrameRing;
using kelm::RunningSum;

// Drives the effects' frame ring and running sum one item at a time and compares each result with
// a value known from the loop counter or a plain window. The ring is advanced before the channels
// of a frame are written, and delays count back from that frame. The sum keeps a counter of
// incremental updates, which the tests read to see when it recomputes.
TEST(FrameRing, ReadsBackWhatWasWrittenAcrossTheWrap)
{
    FrameRing ring;
    EXPECT_FALSE(ring.configure(2, 12)); // not a power of two
    ASSERT_TRUE(ring.configure(2, 8));
    for (int f = 1; f <= 20; ++f) {
        ring.advance();
        ring.write(0, float(f));
        ring.write(1, float(-f));
        EXPECT_EQ(ring.read(0, 0), float(f)); // delay 0: the frame just written
        EXPECT_EQ(ring.read(0, 1), float(-f));
        // With 8 frames, delay 7 reaches the oldest one held: at f = 8 it reads 1, which the next
        // advance overwrites.
        if (f > 7) {
            EXPECT_EQ(ring.read(7, 0), float(f - 7));
        }
        // Read before write: delay 1 is the previous frame.
        EXPECT_EQ(ring.readBeforeWrite(1, 0), float(f));
    }
    ring.clear();
    EXPECT_EQ(ring.read(3, 1), 0.0f);
    EXPECT_EQ(FrameRing::powerOfTwoAtLeast(0), 1u);
    EXPECT_EQ(FrameRing::powerOfTwoAtLeast(1024), 1024u);
    EXPECT_EQ(FrameRing::powerOfTwoAtLeast(1026), 2048u);
}

TEST(RunningSum, ShortWindowsHoldOneItem)
{
    for (uint32_t n : {0u, 1u}) {
        RunningSum s;
        s.setLength(n);
        EXPECT_EQ(s.push(3.0f), 3.0f);
        EXPECT_EQ(s.push(-2.0f), -2.0f) << n;
    }
    RunningSum zeros;
    zeros.setLength(64);
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(zeros.push(0.0f), 0.0f);
}

TEST(RunningSum, RecomputesExactlyAfter1001IncrementalUpdatesAndNeverGoesNegative)
{
    RunningSum s;
    s.setLength(7);
    std::vector<float> window(7, 0.0f);
    // Values that make the incremental sum drift.
    uint32_t seed = 1;
    // Multiplier and increment are both odd, so the low bit alternates and large values (up to
    // about 1678) take turns with tiny ones.
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return float(seed >> 8) * 1e-7f * ((seed & 1) ? 1000.0f : 0.001f);
    };
    for (int i = 0; i < 1001; ++i) {
        const float x = next();
        window[size_t(i) % 7] = x;
        EXPECT_GE(s.push(x), 0.0f);
    }
    EXPECT_EQ(s.updates, 1001u);
    const float x = next();
    // 1001 is 7 * 143, so this value replaces slot 0. Float addition depends on order, so the
    // exact comparison adds the slots from 0 to 6.
    window[1001 % 7] = x;
    float exact = 0.0f;
    for (float v : window) exact += v;
    EXPECT_EQ(s.push(x), exact);
    EXPECT_EQ(s.updates, 0u);
}
