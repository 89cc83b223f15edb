/*
 * Checks a block-based control smoother by driving its target and examining the samples it
 * produces. Configuration happens between beginUpdate and commitUpdate, and the audio side adopts
 * the resulting payload before it processes a block. Rising steps are compared with a summed
 * Gaussian window, falling steps with a per-sample release limit. The remaining cases cover limits
 * on the settings, reset, and real-time behaviour while a new payload is taken over.
 */
#include "eng/piano/smoothed_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "string_set_fixture.h"
#include "tests/support/RtGuard.h"

namespace {

using kelm::RtUpdateContext;
using kelm::SmoothedControler;
using kelm_test::audioBlock;

struct Controller {
    RtUpdateContext context;
    SmoothedControler c{&context};

    bool configure(float release, uint32_t window, uint32_t block)
    {
        context.beginUpdate();
        const bool ok = c.configure(release, window, block);
        context.commitUpdate();
        return ok;
    }
    // One block with `target`; its samples appended to `out`.
    void block(float target, uint32_t frames, std::vector<float>& out)
    {
        audioBlock(
            context, [&] { c.adoptPayload(); }, [&] {
            c.setTarget(target);
            c.process(frames); });
        out.insert(out.end(), c.output(), c.output() + frames);
    }
};

// The cumulative sum of the normalised window exp(-ln(1000) (i - m)^2 / m^2).
std::vector<double> cumulativeGaussian(uint32_t d)
{
    // The extra leading entry makes out[n] the sum of the first n weights, from 0 up to 1. The
    // window's end weights are exp(-ln 1000) = 0.001 of the peak, and d must be at least 2 or m
    // would be zero.
    std::vector<double> g(d), out(d + 1, 0.0);
    const double m = (d - 1) / 2.0;
    double sum = 0.0;
    for (uint32_t i = 0; i < d; ++i) sum += g[i] = std::exp(-std::log(1000.0) * (i - m) * (i - m) / (m * m));
    for (uint32_t i = 0; i < d; ++i) out[i + 1] = out[i] + g[i] / sum;
    return out;
}

TEST(SmoothedControler, RisingStepFollowsTheCumulativeGaussianAndSettlesAtOne)
{
    const uint32_t c = 64, d = 4 * c;
    Controller k;
    ASSERT_TRUE(k.configure(0.999f, d, c));
    std::vector<float> out;
    // A block at target 0 adopts the payload before the step; its samples are discarded so that
    // index 0 is the first sample of the rise.
    k.block(0.0f, c, out);
    out.clear();
    for (int b = 0; b < 12; ++b) k.block(1.0f, c, out);
    const std::vector<double> ref = cumulativeGaussian(d);
    for (size_t n = 0; n < out.size(); ++n) {
        const double expected = n < ref.size() ? ref[n] : 1.0;
        ASSERT_NEAR(out[n], expected, 2e-6) << "sample " << n;
    }
    // Once the history is uniform the output is the target exactly.
    for (size_t n = 8 * c; n < out.size(); ++n) ASSERT_EQ(out[n], 1.0f) << n;
}

TEST(SmoothedControler, FallingStepNeverDropsFasterThanTheRelease)
{
    const uint32_t c = 32;
    const float release = 0.99f;
    Controller k;
    ASSERT_TRUE(k.configure(release, 8 * c, c));
    std::vector<float> out;
    // 12 x 32 = 384 samples outlast the 256-sample window, so the output has settled at 1 before
    // the fall.
    for (int b = 0; b < 12; ++b) k.block(1.0f, c, out);
    const size_t fall = out.size();
    // At 0.99 per sample, falling from 1 to 1e-5 takes about 1146 samples; these 1280 leave room
    // for the output to reach zero.
    for (int b = 0; b < 40; ++b) k.block(0.0f, c, out);
    bool reachedZero = false;
    for (size_t n = fall; n < out.size(); ++n) {
        // The release bound holds only down to 1e-5, since the drop to exactly 0 below that level
        // would break it.
        if (out[n - 1] >= 1e-5f) {
            ASSERT_GE(out[n], out[n - 1] * release * (1 - 1e-6f)) << n;
        }
        ASSERT_LE(out[n], out[n - 1]) << n;
        reachedZero = reachedZero || out[n] == 0.0f;
    }
    EXPECT_TRUE(reachedZero); // below 1e-5 the held value restarts from 0
}

TEST(SmoothedControler, WindowOfZeroStillFollowsTheTarget)
{
    Controller k;
    ASSERT_TRUE(k.configure(0.5f, 0, 16));
    EXPECT_EQ(k.c.windowLength, 8u);
    std::vector<float> out;
    for (int b = 0; b < 4; ++b) k.block(1.0f, 16, out);
    EXPECT_EQ(out.back(), 1.0f);
}

TEST(SmoothedControler, ConfigurationLimitsAndReset)
{
    Controller k;
    ASSERT_TRUE(k.configure(1.0f, 20, 8));
    // A factor of exactly 1 would never let a held value decay, so it is kept just below.
    EXPECT_EQ(k.c.releaseFactor, 0.999999f);
    EXPECT_EQ(k.c.windowLength, 24u); // up to a multiple of 8
    const uint64_t placed = k.c.placedCount();
    ASSERT_TRUE(k.configure(1.0f, 20, 8));
    EXPECT_EQ(k.c.placedCount(), placed); // same configuration: nothing new

    std::vector<float> out;
    for (int b = 0; b < 10; ++b) k.block(0.7f, 8, out);
    EXPECT_EQ(out.back(), 0.7f);
    // With a release this close to 1, the output would otherwise stay near 0.7 for this block. No
    // target is set afterwards, so the zeros below come from the reset alone.
    k.c.resetPending = true;
    out.clear();
    audioBlock(
        k.context, [] {}, [&] { k.c.process(8); });
    EXPECT_EQ(k.c.target, 0.0f);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(k.c.output()[i], 0.0f);
}

TEST(SmoothedControler, AudioSideNeitherAllocatesNorLocks)
{
    Controller k;
    ASSERT_TRUE(k.configure(0.99f, 256, 64));
    std::vector<float> warm;
    k.block(0.0f, 64, warm);
    ASSERT_TRUE(k.configure(0.95f, 512, 64)); // a new payload to adopt
    // The loop repeats the audio steps by hand because Controller::block appends to a vector,
    // which could allocate. Adoption of the 512-sample window falls inside the measurement, and
    // ten blocks of 64 per target exceed that window, so both the rise and the fall are exercised.
    const rtguard::Counts counts = rtguard::measure([&] {
        for (int b = 0; b < 20; ++b) {
            k.context.setAudioThread();
            if (k.context.fetchUpdate()) k.c.adoptPayload();
            k.context.releaseUpdate();
            k.c.setTarget(b < 10 ? 1.0f : 0.0f);
            k.c.process(64);
            k.context.clearAudioThread();
        }
    });
    EXPECT_TRUE(counts.clean()) << counts;
    EXPECT_EQ(k.c.windowLength, 512u);
}

} // namespace
