/*
 * Checks a block of multi-channel float samples kept in one SIMD vector: its layout, gain mixing,
 * scaling, resizing, measures, gain ramps and swap. Chunks are often filled through ramp, so that
 * a sample's value tells its channel and frame, and results are compared with numbers worked out
 * by hand or with a copy taken before the call. Calls that break a rule go through EXPECT_REFUSED
 * with the source tag expected in the report.
 */
#include "dsp/samples_chunk.h"

#include "dsp_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kelm {
namespace {

// Fills channel c, frame k with base + 10 c + k (padding left alone).
void ramp(SamplesChunk& s, float base)
{
    // With up to 10 frames no two samples share a value: base 1 and 5 frames give 1 to 5 in
    // channel 0 and 11 to 15 in channel 1.
    for (uint32_t c = 0; c < s.channels; ++c)
        for (uint32_t k = 0; k < s.frames; ++k) s.channel(c)[k] = base + 10.0f * c + k;
}

TEST(SamplesChunk, LayoutIsChannelAfterChannelWithPaddedStride)
{
    SamplesChunk s(2, 5);
    // Five frames round up to two blocks of four floats, so the stride is 8 and two channels take
    // 16 floats.
    EXPECT_EQ(s.stride, 8u);
    EXPECT_EQ(s.samples.size, 16u);
    EXPECT_EQ(s.channelCapacity, 2u);
    EXPECT_EQ(s.channel(1), s.samples.data + 8);
    ramp(s, 1);
    // These are the three padding floats behind each channel's five frames. Index 9 below is
    // channel 1, frame 1: 1 + 10 + 1 = 12.
    for (int i : {5, 6, 7, 13, 14, 15}) EXPECT_EQ(s.samples[i], 0.0f) << i;
    EXPECT_EQ(s.samples[9], 12.0f);
}

TEST(SamplesChunk, AttachWrapsCallerMemory)
{
    // Six frames need a stride of 8, so three channels take exactly these 24 floats.
    alignas(32) float raw[24] = {};
    SamplesChunk s;
    s.attach(3, 6, raw);
    EXPECT_EQ(s.stride, 8u);
    EXPECT_EQ(s.channel(2), raw + 16);
    EXPECT_FALSE(s.samples.flags & SimdVector::Owned);
    // Two floats are 8 bytes, which puts the pointer off the 16-byte boundary that SIMD blocks
    // need.
    EXPECT_REFUSED(s.attach(1, 4, raw + 2), "dsp/samples_chunk");
    EXPECT_EQ(s.channels, 3u); // refused: still the old view
    EXPECT_EQ(s.channel(0), raw);
}

TEST(SamplesChunk, MixWithGainsSkipsZeroGainsEvenOverNonFiniteSource)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    SamplesChunk target(4, 6), mono(1, 6);
    ramp(target, 1);
    ramp(mono, 100);
    // The copy has its own storage, so it keeps the old samples while target is mixed into.
    const SamplesChunk before = target;
    const std::vector<float> gains = {1, 0, 0.5f, 0};
    target.mixWithGains(mono, gains);
    for (uint32_t k = 0; k < 6; ++k) {
        EXPECT_EQ(target.channel(0)[k], before.channel(0)[k] + mono.channel(0)[k]);
        EXPECT_EQ(target.channel(1)[k], before.channel(1)[k]);
        EXPECT_EQ(target.channel(2)[k], before.channel(2)[k] + 0.5f * mono.channel(0)[k]);
        EXPECT_EQ(target.channel(3)[k], before.channel(3)[k]);
    }

    // Zero times NaN or infinity is NaN, so a zero-gain channel has to be skipped, not multiplied.
    // The bad samples lie in channels 1 and 3, whose gains are 0.
    SamplesChunk bad(4, 6);
    bad.channel(1)[0] = nan;
    bad.channel(3)[2] = inf;
    SamplesChunk t2 = before;
    t2.mixWithGains(bad, std::vector<float>{0, 0, nan, 0}); // NaN gain counts as 0
    EXPECT_FALSE(t2.samples.differs(before.samples));
}

TEST(SamplesChunk, ChannelRulesAreEnforced)
{
    SamplesChunk four(4, 8), two(2, 8), three(3, 8), shortMono(1, 4);
    const std::vector<float> g4(4, 1.0f), g3(3, 1.0f);
    // A source has to be mono or match the target's channel count, each target channel needs a
    // gain, and the frame counts have to agree. These three calls break one rule each: 2 channels
    // into 4, 3 gains for 4 channels, 4 frames into 8.
    EXPECT_REFUSED(four.mixWithGains(two, g4), "dsp/samples_chunk");
    EXPECT_REFUSED(four.mixWithGains(four, g3), "dsp/samples_chunk");
    EXPECT_REFUSED(four.mixWithGains(shortMono, g4), "dsp/samples_chunk");
    EXPECT_REFUSED(two.mixScaled(three, 1), "dsp/samples_chunk");
    EXPECT_REFUSED(two.assignScaled(three, 1), "dsp/samples_chunk");
    EXPECT_REFUSED(four.scaleChannels(g3), "dsp/samples_chunk");
    // The storage was made for four channels, and resizing does not go beyond that capacity.
    EXPECT_REFUSED(four.resize(5, true), "dsp/samples_chunk");
    EXPECT_REFUSED(two.clearChannel(2), "dsp/samples_chunk");
    two.assignScaled(three, 0); // factor 0 needs no matching counts
    two.mixScaled(three, 0);
}

TEST(SamplesChunk, MixScaledWholeStorageAndMono)
{
    // Eight frames fill the stride, so there is no padding between the channels.
    SamplesChunk a(2, 8), b(2, 8), mono(1, 8);
    ramp(a, 0);
    ramp(b, 1);
    ramp(mono, 5);
    SamplesChunk expect = a;
    a.mixScaled(b, 2);
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(a.channel(c)[k], expect.channel(c)[k] + 2 * b.channel(c)[k]);
    // One mono channel is subtracted from both targets. Since expect was copied before the first
    // mix, the check below sums up both steps.
    a.mixScaled(mono, -1);
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t k = 0; k < 8; ++k)
            EXPECT_EQ(a.channel(c)[k], expect.channel(c)[k] + 2 * b.channel(c)[k] - mono.channel(0)[k]);
}

TEST(SamplesChunk, AssignScaleAndClear)
{
    SamplesChunk a(2, 5), b(2, 5);
    ramp(b, 1);
    a.assignScaled(b, 3);
    // Channel 1, frame 4 of b is 1 + 10 + 4 = 15.
    EXPECT_EQ(a.channel(1)[4], 3 * 15.0f);
    a.samples.fill(1); // padding too
    a.assignScaled(b, 0);
    EXPECT_TRUE(a.samples.isZero()); // padding cleared as well

    ramp(a, 1);
    a.scaleChannels(std::vector<float>{2, -1});
    // Frame 3 held 4 in channel 0 and 14 in channel 1, so gains 2 and -1 give 8 and -14.
    EXPECT_EQ(a.channel(0)[3], 8.0f);
    EXPECT_EQ(a.channel(1)[3], -14.0f);
    a.clearChannel(0);
    EXPECT_EQ(a.channel(0)[3], 0.0f);
    EXPECT_EQ(a.channel(1)[3], -14.0f);
}

TEST(SamplesChunk, ResizeWithinCapacity)
{
    SamplesChunk s(4, 6);
    // Dropping to two channels keeps the room for four, which the later growth relies on.
    s.resize(2, false);
    ramp(s, 1);
    s.channel(1)[0] = 42;
    // Stale data in the channels that come back.
    s.samples.data[2 * s.stride] = 7;
    s.samples.data[3 * s.stride + 5] = 7;
    float* storage = s.samples.data;
    s.resize(4, true);
    // An unchanged pointer shows that growing within capacity did not reallocate, so pointers into
    // the chunk stay good.
    EXPECT_EQ(s.samples.data, storage);
    EXPECT_EQ(s.channels, 4u);
    EXPECT_EQ(s.channel(1)[0], 42.0f);
    EXPECT_EQ(s.channel(0)[5], 6.0f);
    // Running to the stride instead of the frame count checks that the returning channels' padding
    // is zeroed too.
    for (uint32_t c = 2; c < 4; ++c)
        for (uint32_t k = 0; k < s.stride; ++k) EXPECT_EQ(s.channel(c)[k], 0.0f);
    s.resize(2, true);
    EXPECT_EQ(s.channel(1)[0], 42.0f);
    EXPECT_EQ(s.samples.size, 2u * s.stride);
}

TEST(SamplesChunk, MeasuresIgnorePadding)
{
    SamplesChunk s(2, 5);
    s.samples.fill(1.0f); // padding 1.0
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t k = 0; k < 5; ++k) s.channel(c)[k] = (k % 2 ? 0.5f : -0.25f);
    // The bound is inclusive: a peak of exactly 0.5 passes, though the padding holds 1.0.
    EXPECT_TRUE(s.isBelow(0.5f));
    EXPECT_FALSE(s.isBelow(0.4f));
    // Each channel has three samples of -0.25 and two of 0.5, so the total is 2 * (0.1875 + 0.5) =
    // 1.375.
    EXPECT_FLOAT_EQ(s.energy(), 2 * (3 * 0.0625f + 2 * 0.25f));
    EXPECT_EQ(s.peak(), 0.5f);
    EXPECT_TRUE(SamplesChunk().isBelow(0));

    SamplesChunk whole(2, 8); // stride == frames: whole-storage peak
    whole.channel(1)[7] = -3;
    EXPECT_EQ(whole.peak(), 3.0f);
}

// One gain step per frame, shared by all channels; a ramp that ends inside the
// block holds its end value.
TEST(SamplesChunk, RampedGains)
{
    SamplesChunk ones(2, 8);
    ones.samples.fill(1);
    SamplesChunk acc(2, 8);
    VaryingScalar g(0.0f);
    // Going from 0 to 1 in 4 steps adds 0.25 a frame, and the first frame still gets the start
    // value 0.
    g.setLinear(1, 4);
    acc.addRamped(ones, g);
    const float expect[8] = {0, 0.25f, 0.5f, 0.75f, 1, 1, 1, 1};
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(acc.channel(c)[k], expect[k]) << c << " " << k;

    SamplesChunk s = ones;
    VaryingScalar down(1.0f);
    down.setLinear(0, 4);
    s.scaleRamped(down);
    for (uint32_t k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(s.channel(1)[k], k < 4 ? 1 - 0.25f * k : 0.0f) << k;

    // Geometric forms follow the scalar's own geometric steps.
    SamplesChunk geo(1, 8), mono(1, 8);
    mono.samples.fill(2);
    // Both scalars get the same plan; ref is stepped by hand to give the gain expected at each
    // frame.
    VaryingScalar gg(0.001f), ref(0.001f);
    gg.setGeometric(1, 6);
    ref.setGeometric(1, 6);
    geo.addRampedGeometric(mono, gg);
    for (uint32_t k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(geo.channel(0)[k], 2 * ref.nextGeometric()) << k;
    geo.scaleRampedGeometric(gg); // settled at 1: whole-block scale
    EXPECT_FLOAT_EQ(geo.channel(0)[7], 2.0f);

    // Constant gain: mixed through mixScaled, padding included.
    VaryingScalar half(0.5f);
    SamplesChunk c2(2, 8);
    c2.addRamped(ones, half);
    EXPECT_EQ(c2.channel(1)[7], 0.5f);
    // Four frames do not match the eight of acc, so the ramped mix is refused.
    SamplesChunk small(1, 4);
    VaryingScalar r(0.0f);
    r.setLinear(1, 4);
    EXPECT_REFUSED(acc.addRamped(small, r), "dsp/samples_chunk");
}

TEST(SamplesChunk, SwapExchangesEverything)
{
    // The two chunks differ in channels, frames and stride (8 and 12), so a field left behind by
    // the swap would show.
    SamplesChunk a(2, 5), b(1, 9);
    ramp(a, 1);
    ramp(b, 2);
    a.swap(b);
    EXPECT_EQ(a.channels, 1u);
    EXPECT_EQ(a.frames, 9u);
    EXPECT_EQ(a.stride, 12u);
    EXPECT_EQ(a.channel(0)[8], 10.0f);
    EXPECT_EQ(b.channelCapacity, 2u);
    EXPECT_EQ(b.channel(1)[4], 15.0f);
}

} // namespace
} // namespace kelm
