/*
 * Checks the correction that hides a jump in a signal by carrying on from the previous samples and
 * dying away. A channel's state remembers its last two outputs; once armed, its next block starts
 * on the line through them and then settles onto the new input. The set of channels adds arming by
 * index, copying state to a set of another width, and a check that the chunk fits. The rate must
 * be set before processing, since it gives the length and the coefficients.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/anti_click.h"
#include "dsp/samples_chunk.h"
#include "report_counting.h"

using namespace kelm;

TEST(AntiClick, LengthAndCoefficientsFollowTheRate)
{
    // The length follows the rate: 128 samples at 48000 scale to 117.6 at 44100, rounded to 118. A
    // maximum of 0 sets no limit and 500 does not lengthen anything, while 64 shortens the
    // correction and raises the decay to 2500 * 118 / 64, about 4609, so that it still dies away
    // in time.
    struct Case {
        float rate;
        uint32_t maxLength, length;
        double decay;
    } cases[] = {
        {44100, 0, 118, 2500},
        {48000, 0, 128, 2500},
        {44100, 64, 64, 2500.0 * 118 / 64},
        {44100, 500, 118, 2500},
    };
    for (const Case& c : cases) {
        AntiClick s;
        // The value before setRate; no rate can produce it, since 2 * r * cos stays within 2.
        EXPECT_EQ(s.a1, 2e22f);
        s.setRate(c.rate, c.maxLength);
        EXPECT_EQ(s.length, c.length);
        // Decay per sample, about 0.949 at 48000. In a recursion y[k] = a1 * y[k-1] + a2 * y[k-2]
        // these coefficients give a damped 200 Hz oscillation.
        const double r = std::exp(-c.decay / c.rate);
        EXPECT_NEAR(s.a2, -r * r, 1e-7);
        EXPECT_NEAR(s.a1, 2 * r * std::cos(2 * M_PI * 200 / c.rate), 1e-7);
    }
}

TEST(AntiClick, ArmedStateContinuesThePreviousSlope)
{
    // Direction -1 walks the block from its end to its start, so the first corrected sample is at
    // index 63.
    for (int direction : {1, -1}) {
        AntiClick s;
        s.setRate(48000, 0);
        std::vector<float> block(64, 0.5f);
        s.processChannel(block.data(), block.size(), direction); // ends on 0.5, 0.5
        s.armed = true;
        std::vector<float> next(64, -0.25f);
        s.processChannel(next.data(), next.size(), direction);
        const float first = direction == 1 ? next[0] : next[63];
        const float second = direction == 1 ? next[1] : next[62];
        EXPECT_NEAR(first, 0.5f, 1e-6);
        EXPECT_NEAR(second, 0.5f, 1e-6);
        EXPECT_FALSE(s.armed);
        EXPECT_EQ(s.remaining, 128u - 64u);
        // The correction dies away: after its length the block is untouched.
        for (int k = 0; k < 3; ++k) {
            std::vector<float> more(64, -0.25f);
            s.processChannel(more.data(), more.size(), direction);
            // Block 0 still holds the last 64 of the 128 corrected samples, so only the later ones
            // are compared.
            if (k >= 1) {
                for (float v : more) EXPECT_NEAR(v, -0.25f, 1e-3);
            }
        }
        EXPECT_EQ(s.remaining, 0u);
    }
}

TEST(AntiClick, SlopeIsExtrapolatedNotJustTheLevel)
{
    AntiClick s;
    s.setRate(44100, 0);
    float ramp[4] = {0.0f, 0.1f, 0.2f, 0.3f};
    s.processChannel(ramp, 4, 1);
    s.armed = true;
    float next[4] = {0, 0, 0, 0};
    s.processChannel(next, 4, 1);
    // The last two samples, 0.2 and 0.3, rise by 0.1, so the line goes on to 0.4 and 0.5; holding
    // the level would give 0.3.
    EXPECT_NEAR(next[0], 0.4f, 1e-6);
    EXPECT_NEAR(next[1], 0.5f, 1e-6);
}

TEST(AntiClicks, SetupArmCopyAndReset)
{
    AntiClicks set;
    set.setup(2, 44100);
    ASSERT_EQ(set.size(), 2u);
    EXPECT_EQ(set[1].length, 118u);
    EXPECT_EQ(set[1].a1, set[0].a1);
    set[0].prev1 = 0.7f;
    set[1].remaining = 9;
    set.arm(1);
    EXPECT_TRUE(set[1].armed);
    EXPECT_FALSE(set[0].armed);

    AntiClicks wider;
    wider.setup(4, 44100);
    wider.copyState(set);
    EXPECT_EQ(wider[0].prev1, 0.7f);
    EXPECT_EQ(wider[1].remaining, 9u);
    EXPECT_FALSE(wider[1].armed); // the armed flag is not copied
    // Channels with no counterpart in the source start armed from silence.
    for (size_t j : {2u, 3u}) {
        EXPECT_TRUE(wider[j].armed);
        EXPECT_EQ(wider[j].prev1, 0.0f);
        EXPECT_EQ(wider[j].remaining, 0u);
        EXPECT_EQ(wider[j].length, 118u); // coefficients stay
    }
    // An index of -1 arms all channels.
    wider.arm(-1);
    for (size_t j = 0; j < 4; ++j) EXPECT_TRUE(wider[j].armed);
    wider.disarm();
    for (size_t j = 0; j < 4; ++j) EXPECT_FALSE(wider[j].armed);
    wider.reset();
    EXPECT_EQ(wider[0].prev1, 0.0f);
    EXPECT_EQ(wider[1].remaining, 0u);

    // With four channels, index 4 is the first one out of range.
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/anti_click", [&] { wider.arm(4); }), 1u);
}

TEST(AntiClicks, ProcessRunsEachChannelAndChecksTheChunk)
{
    AntiClicks set;
    set.setup(2, 48000);
    SamplesChunk chunk(2, 16);
    for (uint32_t k = 0; k < 16; ++k) {
        chunk.channel(0)[k] = 1.0f;
        chunk.channel(1)[k] = -1.0f;
    }
    set.process(chunk);
    // Both channels ended on a steady level, so the cleared chunk must start at 1 and -1, each
    // from its own history.
    set.arm(-1);
    chunk.clear();
    set.process(chunk);
    EXPECT_NEAR(chunk.channel(0)[0], 1.0f, 1e-6);
    EXPECT_NEAR(chunk.channel(1)[0], -1.0f, 1e-6);

    // Each misfit chunk is one internal error whose text gives the counts.
    SamplesChunk oneFrame(2, 1), threeChannels(3, 16);
    kelm::ScopedReportCapture capture;
    set.process(oneFrame);
    set.process(threeChannels);
    const std::vector<kelm::CapturedReport> reports = capture.reports();
    ASSERT_EQ(reports.size(), 2u);
    // rfind with position 0 tests for a prefix, which leaves the source position after the colon
    // open.
    EXPECT_EQ(reports[0].tag.rfind("dsp/anti_click.cpp:", 0), 0u) << reports[0].tag;
    EXPECT_EQ(reports[0].text, "AntiClick, N=1, nc=2, chan.size=2");
    EXPECT_EQ(reports[1].text, "AntiClick, N=16, nc=3, chan.size=2");
}
