/*
 * Runs HeadFilter on synthetic stereo blocks and compares the result with the untouched input,
 * with a closed-form shelf response and with counts of allocations and locks. The settings helper
 * puts the board centre either straight ahead of the two microphones or in line with them, and
 * FilterRig publishes those settings through an RtUpdateContext before it plays a block. An update
 * must be committed before the block that is meant to use it. Filtering happens in place, so a
 * test that needs the input afterwards generates it a second time.
 */
#include "eng/piano/head_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "dsp/interleaved_sample_data.h"
#include "string_set_fixture.h"
#include "tests/support/RtGuard.h"

namespace {

using kelm::HeadFilter;
using kelm::HeadFilterSettings;
using kelm::InterleavedSampleData;
using kelm::RtUpdateContext;

// Board centre at (1, 1).
HeadFilterSettings settings(bool towardsMic1)
{
    HeadFilterSettings s;
    s.headMode = true;
    s.channels = 2;
    s.sampleRate = 48000.0f;
    s.cabinetWidth = 2.0f;
    s.cabinetLength = 2.0f;
    s.levelScale = 3.0f;
    s.shelfScale = 6.0f;
    s.shelfFrequency = 3000.0f;
    if (towardsMic1) { // ear axis pointing at the centre: theta = pi/2
        // The centre lies on the line through both microphones, at distance 2 from microphone 0
        // and 1 from microphone 1, so channel 1 is the near ear.
        s.mic0x = -1.0f, s.mic0y = 1.0f, s.mic1x = 0.0f, s.mic1y = 1.0f;
    } else { // ears symmetric about the line to the centre: theta = 0
        // Both microphones are sqrt(0.25 + 1) = 1.118 from the centre, so neither ear is favoured.
        s.mic0x = 0.5f, s.mic0y = 0.0f, s.mic1x = 1.5f, s.mic1y = 0.0f;
    }
    return s;
}

// The filter is built with the address of the context, so the context must stay declared first: it
// is then constructed before the filter and destroyed after it.
struct FilterRig {
    RtUpdateContext context;
    HeadFilter filter{&context};
    bool update(const HeadFilterSettings& s, bool impulses = false)
    {
        context.beginUpdate();
        const bool ok = filter.update(s, impulses);
        context.commitUpdate();
        return ok;
    }
    void run(InterleavedSampleData& block)
    {
        kelm_test::audioBlock(
            context, [&] { filter.beginBlock(); }, [&] { filter.process(block); });
    }
};

InterleavedSampleData stereo(size_t frames, float (*f)(size_t, uint32_t))
{
    InterleavedSampleData d;
    d.sampleRate = 48000.0f;
    d.channelCount = 2;
    d.samples.resize(2 * frames);
    for (size_t n = 0; n < frames; ++n)
        for (uint32_t c = 0; c < 2; ++c) d.samples[2 * n + c] = f(n, c);
    return d;
}

// Depends on nothing but frame and channel, so two calls to stereo give identical blocks; the 3 *
// c term makes the channels differ.
float noise(size_t n, uint32_t c) { return float(std::sin(0.37 * double(n * n + 3 * c)) * 0.5); }
float impulse(size_t n, uint32_t) { return n == 0 ? 1.0f : 0.0f; }

TEST(HeadFilter, PassesUnchangedWhenTheCentreIsStraightAheadOrTheModeIsOff)
{
    // The last two cases keep the centre towards one ear, where the filter would otherwise act, so
    // the pass-through must come from the mode or the impulses flag.
    struct Case {
        const char* name;
        bool towardsEar, headMode, impulses;
    } cases[] = {{"centre ahead", false, true, false}, {"not head mode", true, false, false},
        {"recorded head impulses", true, true, true}};
    EXPECT_NEAR(HeadFilter::direction(settings(false)), 0.0, 1e-12);
    for (const Case& c : cases) {
        FilterRig rig;
        HeadFilterSettings s = settings(c.towardsEar);
        s.headMode = c.headMode;
        ASSERT_TRUE(rig.update(s, c.impulses)) << c.name;
        InterleavedSampleData block = stereo(512, noise), original = stereo(512, noise);
        rig.run(block);
        for (size_t i = 0; i < block.samples.size; ++i) ASSERT_EQ(block.samples[i], original.samples[i]) << c.name << " " << i;
    }
}

TEST(HeadFilter, CentreTowardsOneEarGivesMirroredShelves)
{
    const HeadFilterSettings s = settings(true);
    EXPECT_NEAR(HeadFilter::direction(s), M_PI / 2, 1e-12);
    FilterRig rig;
    ASSERT_TRUE(rig.update(s));
    // The shelf poles are about 0.67 and 0.43 here, so the response has died out long before frame
    // 4096 and the cut-off sum below loses nothing.
    const size_t n = 4096;
    InterleavedSampleData block = stereo(n, impulse);
    rig.run(block);
    // First-order shelf through the bilinear map with the corner prewarped:
    // |H|^2 = (W^2 / l^2 + t^2) / (W^2 + t^2) for a cut of l, W = tan(w/2), times the
    // broadband level.
    const double t = std::tan(M_PI * s.shelfFrequency / s.sampleRate);
    for (double f : {20.0, 500.0, 2000.0, 3000.0, 6000.0, 12000.0, 20000.0}) {
        const double w = 2 * M_PI * f / s.sampleRate;
        std::complex<double> h[2];
        for (size_t k = 0; k < n; ++k)
            for (int c = 0; c < 2; ++c) h[c] += double(block.samples[2 * k + c]) * std::polar(1.0, -w * double(k));
        const double W = std::tan(w / 2);
        for (int c = 0; c < 2; ++c) {
            // Channel 0 is the far ear and is cut, channel 1 is lifted. Towards 0 Hz the shelf is
            // 1 and the -3 dB level remains for channel 0; at the top the shelf adds its 6 dB,
            // giving -9 dB.
            const double delta = c == 0 ? -1.0 : 1.0;
            // The cut shelf of l = 10^(shelfScale/20); the lift is its exact inverse.
            const double l = std::pow(10.0, s.shelfScale / 20), level = std::pow(10.0, delta * s.levelScale / 20);
            const double cut = std::sqrt((W * W / (l * l) + t * t) / (W * W + t * t));
            const double expected = level * (delta < 0 ? cut : 1 / cut);
            EXPECT_NEAR(std::abs(h[c]), expected, 2e-5 * expected) << f << " Hz, channel " << c;
        }
        EXPECT_NEAR(20 * std::log10(std::abs(h[0])), -20 * std::log10(std::abs(h[1])), 1e-3) << f;
    }
}

TEST(HeadFilter, AdoptionAndFilteringNeitherAllocateNorLock)
{
    FilterRig rig;
    ASSERT_TRUE(rig.update(settings(false)));
    InterleavedSampleData block = stereo(256, noise);
    rig.run(block);
    ASSERT_TRUE(rig.update(settings(true))); // switches from unfiltered to filtered
    const rtguard::Counts counts = rtguard::measure([&] {
        for (int b = 0; b < 4; ++b) {
            rig.context.setAudioThread();
            if (rig.context.fetchUpdate()) rig.filter.beginBlock();
            rig.context.releaseUpdate();
            // Set after the adoption step, so that a reset also falls inside the measured region;
            // the flag must be down again when the loop ends.
            if (b == 2) rig.filter.resetPending = true;
            rig.filter.process(block);
            rig.context.clearAudioThread();
        }
    });
    EXPECT_TRUE(counts.clean()) << counts;
    EXPECT_FALSE(rig.filter.resetPending);
}

} // namespace
