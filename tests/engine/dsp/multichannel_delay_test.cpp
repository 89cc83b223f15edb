#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/multichannel_delay.h"
#include "dsp/samples_chunk.h"
#include "report_counting.h"

using namespace kelm;

namespace {

// Feeds blocks of an impulse (at input frame 0) into the delay and returns the
// first `frames` output frames of every tap.
std::vector<std::vector<float>> impulseResponse(MultichannelDelay& d, size_t frames,
    const std::vector<float>* gains = nullptr)
{
    const uint32_t bs = d.blockSize, lines = uint32_t(d.lines.size()), taps = uint32_t(d.taps.size());
    std::vector<std::vector<float>> out(taps);
    SamplesChunk in(lines, bs), o(taps, bs);
    for (size_t done = 0; done < frames; done += bs) {
        in.clear();
        if (done == 0)
            for (uint32_t l = 0; l < lines; ++l) in.channel(l)[0] = 1.0f;
        d.write(in);
        d.process(o, false, gains ? gains->data() : nullptr);
        for (uint32_t t = 0; t < taps; ++t) out[t].insert(out[t].end(), o.channel(t), o.channel(t) + bs);
    }
    return out;
}

size_t peakIndex(const std::vector<float>& v)
{
    size_t best = 0;
    for (size_t i = 1; i < v.size(); ++i)
        if (std::fabs(v[i]) > std::fabs(v[best])) best = i;
    return best;
}

} // namespace

TEST(MultichannelDelay, TapsLinesAndLimits)
{
    MultichannelDelay d;
    ASSERT_TRUE(d.setDelays(64, {0.5f}, 48000));
    ASSERT_EQ(d.taps.size(), 1u);
    EXPECT_EQ(d.taps[0].delay, 24000u);
    EXPECT_EQ(d.lines.size(), 1u);
    EXPECT_EQ(d.maxLineDelay, 36000u);
    EXPECT_EQ(d.lines[0].maxDelay, 36000u);

    // Two lines: each line's maximum comes from its own taps.
    MultichannelDelay two;
    ASSERT_TRUE(two.setDelays(32, {1, 0, 1}, {0.001f, 0.01f, 0.002f}, 10000));
    EXPECT_EQ(two.lines.size(), 2u);
    EXPECT_EQ(two.lines[0].maxDelay, 150u);
    EXPECT_EQ(two.lines[1].maxDelay, 30u);
    EXPECT_EQ(two.antiClicks.size(), 3u);
    EXPECT_TRUE(two.antiClicks[2].armed);

    // Too long or negative: refused with a report, the old taps stay.
    for (float bad : {2.5f, -0.01f}) {
        bool ok = true;
        const auto counts = dsptest::reportsOf("dsp/", [&] { ok = d.setDelays(64, {0.1f, bad}, 48000); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(counts.warnings, 1u);
        EXPECT_EQ(counts.lastTag, "m8d3");
        ASSERT_EQ(d.taps.size(), 1u);
        EXPECT_EQ(d.taps[0].delay, 24000u);
    }
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/multichannel_delay", [&] { d.setDelays(64, {0}, {0.1f, 0.2f}, 48000); }),
        1u);
}

TEST(MultichannelDelay, ImpulsesEmergeAtTheirTapDelaysWithTheirGains)
{
    MultichannelDelay d;
    d.antiClickEnabled = false;
    ASSERT_TRUE(d.setDelays(16, {0, 1, 0}, {0.0005f, 0.002f, 0.0031f}, 10000)); // 5, 20, 31 samples
    const std::vector<float> gains{1.0f, 0.5f, -2.0f};
    const auto resp = impulseResponse(d, 64, &gains);
    const size_t want[3] = {5, 20, 31};
    for (size_t t = 0; t < 3; ++t) {
        EXPECT_EQ(peakIndex(resp[t]), want[t]) << t;
        EXPECT_FLOAT_EQ(resp[t][want[t]], gains[t]) << t;
        float others = 0;
        for (size_t i = 0; i < resp[t].size(); ++i)
            if (i != want[t]) others += std::fabs(resp[t][i]);
        EXPECT_EQ(others, 0.0f) << t;
    }
}

TEST(MultichannelDelay, RingOutAndAccumulation)
{
    MultichannelDelay d;
    d.antiClickEnabled = false;
    ASSERT_TRUE(d.setDelays(64, {0.5f}, 48000));
    SamplesChunk in(1, 64), out(1, 64);
    d.write(in);
    EXPECT_EQ(d.ringOut, 36064u);
    d.process(out, false);
    EXPECT_EQ(d.ringOut, 36000u);
    d.process(out, false); // no input this block: silence enters
    EXPECT_EQ(d.ringOut, 35936u);
    d.reset();
    EXPECT_EQ(d.ringOut, 0u);

    // Accumulate adds onto what the output holds; addInput sums inputs.
    MultichannelDelay z;
    z.antiClickEnabled = false;
    ASSERT_TRUE(z.setDelays(8, {0.0f}, 1000));
    SamplesChunk a(1, 8), o(1, 8);
    for (uint32_t k = 0; k < 8; ++k) a.channel(0)[k] = 1.0f;
    z.addInput(a, 0.5f);
    z.addInput(a, 0.25f);
    for (uint32_t k = 0; k < 8; ++k) o.channel(0)[k] = 10.0f;
    z.process(o, true);
    EXPECT_FLOAT_EQ(o.channel(0)[3], 10.75f);
}

TEST(MultichannelDelay, GainChecksAndChunkChecks)
{
    MultichannelDelay d;
    d.antiClickEnabled = false;
    ASSERT_TRUE(d.setDelays(8, {0.0f, 0.0f}, 1000));
    SamplesChunk in(1, 8), out(2, 8);
    for (uint32_t k = 0; k < 8; ++k) in.channel(0)[k] = 1.0f;
    d.write(in);
    const float gains[2] = {0.5f, 1e10f};
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/multichannel_delay", [&] { d.process(out, false, gains); }), 1u);
    EXPECT_EQ(out.channel(0)[2], 0.5f);
    EXPECT_EQ(out.channel(1)[2], 0.0f); // the refused tap stays silent

    SamplesChunk wrongFrames(1, 16), wrongChannels(3, 8);
    EXPECT_EQ(dsptest::internalErrorsFrom("dsp/multichannel_delay", [&] {
        d.write(wrongFrames);
        d.write(wrongChannels);
        d.process(wrongChannels, false);
    }),
        3u);
}

TEST(MultichannelDelay, ProcessInPlaceWidensTheChunk)
{
    MultichannelDelay d;
    d.antiClickEnabled = false;
    ASSERT_TRUE(d.setDelays(8, {0, 0}, {0.0f, 0.004f}, 1000)); // taps 0 and 4 samples
    SamplesChunk chunk(2, 8);
    chunk.resize(1, false);
    for (uint32_t k = 0; k < 8; ++k) chunk.channel(0)[k] = float(k + 1);
    d.processInPlace(chunk);
    ASSERT_EQ(chunk.channels, 2u);
    EXPECT_EQ(chunk.channel(0)[5], 6.0f);
    EXPECT_EQ(chunk.channel(1)[5], 2.0f);
    EXPECT_EQ(chunk.channel(1)[3], 0.0f);
}

TEST(MultichannelDelay, AntiClickSmoothsTheChangeToANewDelay)
{
    // The old delay plays a steady 1.0; the new one (another block size, so no
    // history is taken over) starts from silence. Its first samples continue the
    // old level and die away instead of dropping to 0 at once.
    MultichannelDelay old;
    ASSERT_TRUE(old.setDelays(16, {0.0f}, 8000));
    SamplesChunk in(1, 16), out(1, 16);
    for (uint32_t k = 0; k < 16; ++k) in.channel(0)[k] = 1.0f;
    for (int b = 0; b < 4; ++b) {
        old.write(in);
        old.process(out, false);
    }
    EXPECT_NEAR(out.channel(0)[15], 1.0f, 1e-6);

    MultichannelDelay fresh;
    ASSERT_TRUE(fresh.setDelays(32, {0.001f}, 8000));
    fresh.adoptFrom(old);
    SamplesChunk silence(1, 32), o(1, 32);
    fresh.write(silence);
    fresh.process(o, false);
    EXPECT_NEAR(o.channel(0)[0], 1.0f, 1e-5);
    EXPECT_NEAR(o.channel(0)[1], 1.0f, 1e-5);
    EXPECT_LT(std::fabs(o.channel(0)[31]), 1e-3f);

    // Identical taps: the states are taken over disarmed, nothing is added.
    MultichannelDelay same;
    ASSERT_TRUE(same.setDelays(16, {0.0f}, 8000));
    same.adoptFrom(old);
    EXPECT_FALSE(same.antiClicks[0].armed);
    in.clear();
    same.write(in);
    same.process(out, false);
    EXPECT_EQ(out.channel(0)[0], 0.0f);
}

// A delay changed after its line rang out cannot make a tap jump: the next input,
// however long after, plays as through a new line (a new instance's), with no
// correction of the suppressor armed by the change or left from before.
TEST(MultichannelDelay, ALineThatRangOutTakesItsNextInputUncorrected)
{
    SamplesChunk in(1, 16), out(1, 16);
    MultichannelDelay old;
    ASSERT_TRUE(old.setDelays(16, {0.001f}, 8000)); // 8 samples
    for (uint32_t k = 0; k < 16; ++k) in.channel(0)[k] = 1.0f;
    old.write(in);
    old.process(out, false);
    while (old.ringOut > 0) old.process(out, false); // played out with no input, as an idle key's line
    MultichannelDelay moved; // the new set-up's taps, the old line's state
    ASSERT_TRUE(moved.setDelays(16, {0.0f}, 8000));
    moved.adoptFrom(old);
    MultichannelDelay fresh;
    ASSERT_TRUE(fresh.setDelays(16, {0.0f}, 8000));
    for (uint32_t k = 0; k < 16; ++k) in.channel(0)[k] = 0.1f * float(k + 1);
    SamplesChunk expected(1, 16);
    fresh.write(in);
    fresh.process(expected, false);
    moved.write(in);
    moved.process(out, false);
    for (uint32_t k = 0; k < 16; ++k) {
        EXPECT_EQ(expected.channel(0)[k], in.channel(0)[k]) << k;
        EXPECT_EQ(out.channel(0)[k], in.channel(0)[k]) << k;
    }
}

TEST(MultichannelDelay, AdoptFromCarriesHistoryAndRingOut)
{
    MultichannelDelay old;
    old.antiClickEnabled = false;
    ASSERT_TRUE(old.setDelays(16, {0.01f}, 1000)); // 10 samples
    SamplesChunk in(1, 16), out(1, 16);
    in.channel(0)[12] = 1.0f; // the impulse comes out 10 samples later, in the next block
    old.write(in);
    old.process(out, false);
    EXPECT_EQ(old.ringOut, 16u + 15u - 16u);

    MultichannelDelay fresh;
    fresh.antiClickEnabled = false;
    ASSERT_TRUE(fresh.setDelays(16, {0.01f}, 1000));
    fresh.adoptFrom(old);
    EXPECT_EQ(fresh.ringOut, old.ringOut);
    in.clear();
    fresh.write(in);
    fresh.process(out, false);
    EXPECT_EQ(out.channel(0)[6], 1.0f);
}

TEST(MultichannelDelay, InputInPlaceAndTapsAddedToASumGiveProcessSamplesBitForBit)
{
    // Three key lines into one sum, each either the usual way (write from a
    // block, process into a clear chunk of its own, add that chunk) or in place
    // (the input added into the line's slot, the taps added straight into the
    // sum). Two tap counts, taps that cross the ring's blocks; the lines are
    // retuned partway (their suppressors then correct), and one falls silent.
    for (const uint32_t taps : {1u, 4u}) {
        SCOPED_TRACE(taps);
        constexpr uint32_t kBlock = 24, kLines = 3;
        std::vector<MultichannelDelay> usual(kLines), inPlace(kLines);
        auto tune = [&](std::vector<MultichannelDelay>& set, float stretch) {
            for (uint32_t l = 0; l < kLines; ++l) {
                std::vector<float> delays(taps);
                for (uint32_t t = 0; t < taps; ++t) delays[t] = stretch * (0.0013f * float(t + 1) + 0.0007f * float(l));
                MultichannelDelay next;
                ASSERT_TRUE(next.setDelays(kBlock, delays, 48000.0f));
                if (set[l].blockSize != 0) next.adoptFrom(set[l]);
                set[l] = std::move(next);
            }
        };
        tune(usual, 1.0f);
        tune(inPlace, 1.0f);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        SamplesChunk in(1, kBlock), own(taps, kBlock), sumUsual(taps, kBlock), sumInPlace(taps, kBlock);
        uint32_t quiet = 0;
        for (int b = 0; b < 60; ++b) {
            if (b == 25) {
                tune(usual, 1.7f);
                tune(inPlace, 1.7f);
            }
            for (uint32_t t = 0; t < taps; ++t)
                for (uint32_t i = 0; i < kBlock; ++i) sumUsual.channel(t)[i] = sumInPlace.channel(t)[i] = u(rng);
            for (uint32_t l = 0; l < kLines; ++l) {
                const bool silent = l == 2 && b >= 40;
                for (uint32_t i = 0; i < kBlock; ++i) in.channel(0)[i] = silent ? 0.0f : u(rng) * float(l + 1);
                usual[l].write(in);
                own.clear();
                usual[l].process(own, true);
                for (uint32_t t = 0; t < taps; ++t)
                    for (uint32_t i = 0; i < kBlock; ++i) sumUsual.channel(t)[i] += own.channel(t)[i];

                float* slot = inPlace[l].writeInPlace();
                ASSERT_NE(slot, nullptr);
                for (uint32_t i = 0; i < kBlock; ++i) slot[i] += in.channel(0)[i];
                if (inPlace[l].addQuiet(sumInPlace)) {
                    ++quiet;
                } else {
                    own.clear();
                    inPlace[l].process(own, true);
                    for (uint32_t t = 0; t < taps; ++t)
                        for (uint32_t i = 0; i < kBlock; ++i) sumInPlace.channel(t)[i] += own.channel(t)[i];
                }
                EXPECT_EQ(inPlace[l].ringOut, usual[l].ringOut);
            }
            for (uint32_t t = 0; t < taps; ++t)
                ASSERT_EQ(0, std::memcmp(sumUsual.channel(t), sumInPlace.channel(t), kBlock * sizeof(float)))
                    << "block " << b << ", tap " << t;
        }
        // Most blocks took the straight way; those just after each tuning did not.
        EXPECT_GT(quiet, 100u);
        EXPECT_LT(quiet, 180u);
    }
}
