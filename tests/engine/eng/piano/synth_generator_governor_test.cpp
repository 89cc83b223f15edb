// Resonator-bank governor: the damper's fall of the remaining level within the
// damping time, a lifted damper, the tilt at the string's end, the half-pedal
// bloom cut, a pitch bend at block rate, refused inputs and the real-time guard.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bas/env.h"
#include "bas/error.h"
#include "dsp/samples_chunk.h"
#include "eng/piano/synth_generator_governor.h"
#include "tests/support/RtGuard.h"

using namespace kelm;

namespace {

constexpr float kSynthGeneratorGovernorRate = 48000.0f;
constexpr uint32_t kSynthGeneratorGovernorBlock = 64;

struct Note {
    Arena arena{1 << 20};
    PartialSet set;
    SynthGeneratorGovernor gov;
    GovernorModel model;
    SamplesChunk io{1, kSynthGeneratorGovernorBlock};
    InterpolatedData tiltLine{0.0f, 0.0f, 1000.0f, 0.5f, 20000.0f, 0.5f};
    InterpolatedData ones{0.0f, 1.0f, 0.5f, 1.0f, 1.0f, 1.0f};
    InterpolatedData halves{0.0f, 0.5f, 10.0f, 0.5f, 100.0f, 0.5f};

    // Partials (Hz, decay per second), amplitude 1, phase 0.
    explicit Note(const std::vector<std::pair<float, float>>& partials)
    {
        gov.createKernel(2);
        set.reserve(64);
        set.resize(1, uint32_t(partials.size()));
        for (size_t i = 0; i < partials.size(); ++i) {
            set.frequencies[i] = partials[i].first;
            set.decays[i] = partials[i].second;
            set.amplitudes[i] = 1.0f;
            set.phases[i] = 0.0f;
        }
        model.sampleRate = kSynthGeneratorGovernorRate;
        model.blockLength = kSynthGeneratorGovernorBlock;
        model.fundamental = partials[0].first;
        model.dampingTime = 0.5f;
        model.quadValues = {1.0f, 0.0f, 0.0f, 0.0f}; // damping time 0.5 + lift^4 s
        model.governorSettings[2] = 2000.0f; // tilt scale
        model.governorSettings[13] = 1.0f;
        model.spectralTiltCurve = &tiltLine;
    }

    bool start(float bloomDepth = 0.0f)
    {
        gov.setDamper(1.0f, false, true);
        gov.setDamperPosition(0.1f);
        gov.setPitch(0.0f, 0.0f);
        return gov.start(model, false, 0.7f, 0.7f, 0.0f, true, bloomDepth, 1.0f, 2, 0, set, arena);
    }

    // Peak magnitude over `blocks` blocks.
    float run(int blocks)
    {
        float peak = 0.0f;
        for (int b = 0; b < blocks; ++b) {
            io.clear();
            gov.renderBlock(io);
            for (uint32_t k = 0; k < kSynthGeneratorGovernorBlock; ++k) peak = std::max(peak, std::fabs(io.samples[k]));
        }
        return peak;
    }
};

} // namespace

// Damper down on a 440 Hz partial decaying 1 /s with T = 0.5 s: 90 - 8.686 x 0.5
// dB remain, removed at a constant rate over the damping time (0.5 s with the
// damper fully down, 1.5 s at lift 1 - ...), so the partial falls 90 dB in T.
TEST(SynthGeneratorGovernor, DamperTakesRemainingLevelWithinDampingTime)
{
    Note n({{440.0f, 1.0f}});
    ASSERT_TRUE(n.start());
    n.run(10);
    EXPECT_NEAR(n.gov.remainingDb, 90.0f - 20.0f * 0.5f * 0.4342945f, 1e-4f);
    n.gov.setDamper(0.0f, true, false);
    const rtguard::Counts c = rtguard::measure([&] { n.run(1); });
    EXPECT_TRUE(c.clean()) << c;
    EXPECT_FLOAT_EQ(n.gov.currentDampingTime, 0.5f);
    EXPECT_NEAR(n.gov.extraDamping * 0.5f / 0.11512925f, n.gov.remainingDb, 1e-3f);
    // Measured: 0.1 s of damped decay is 90 dB x 0.1 / 0.5 = 18 dB.
    const float before = n.run(15); // 20 ms
    n.run(75 - 15);
    const float after = n.run(15);
    EXPECT_NEAR(20 * std::log10(after / before), -18.0, 0.6);
    // The release ramp has run for 0.1 s of the 0.5 s.
    EXPECT_NEAR(n.gov.releaseRamp, 91 * 64 / 48000.0f / 0.5f, 1e-3f);

    // Half-lifted: the damping time grows with lift^4.
    n.gov.setDamper(0.5f, true, false);
    n.run(1);
    EXPECT_FLOAT_EQ(n.gov.currentDampingTime, 0.5f + 0.0625f);
}

TEST(SynthGeneratorGovernor, LiftedDamperAndFastDecayAddNoDamping)
{
    Note lifted({{440.0f, 1.0f}, {880.0f, 2.0f}});
    ASSERT_TRUE(lifted.start());
    lifted.run(40);
    EXPECT_EQ(lifted.gov.extraDamping, 0.0f);
    EXPECT_EQ(lifted.gov.tiltWeightA, 0.0f);
    EXPECT_EQ(lifted.gov.currentDampingTime, 0.0f);
    EXPECT_EQ(lifted.gov.releaseRamp, 0.0f);

    // Partials already 130 dB down within T: nothing remains to take away, but
    // the damper's profile still shapes the decay.
    Note fast({{440.0f, 30.0f}});
    fast.model.governorSettings[0] = 0.8f;
    ASSERT_TRUE(fast.start());
    fast.gov.setDamper(0.0f, true, false);
    fast.run(2);
    EXPECT_EQ(fast.gov.remainingDb, 0.0f);
    EXPECT_EQ(fast.gov.extraDamping, 0.0f);
    EXPECT_FLOAT_EQ(fast.gov.tiltWeightA, 0.8f);
}

// A damper at the string's end: tiltA = -e^(-f/c) + tilt curve(f).
TEST(SynthGeneratorGovernor, TiltAtStringEnd)
{
    Note n({{200.0f, 1.0f}, {400.0f, 1.0f}, {3000.0f, 1.0f}});
    n.model.governorSettings[0] = 1.0f;
    ASSERT_TRUE(n.start());
    n.gov.setDamperPosition(0.0f);
    n.gov.setDamper(0.0f, true, false);
    n.run(1);
    ASSERT_EQ(n.gov.tiltA.size, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        const float f = n.gov.frequency[i];
        const float curve = f < 1000.0f ? 0.5f * f / 1000.0f : 0.5f;
        EXPECT_NEAR(n.gov.tiltA[i], -std::exp(-f / 2000.0f) + curve, 1e-5f) << f;
    }
}

TEST(SynthGeneratorGovernor, HalfPedalEndsTheBloom)
{
    Note n({{220.0f, 1.0f}, {440.0f, 1.0f}});
    n.model.bloomVelocityCurve = &n.ones;
    n.model.harmonicTiltCurve = &n.halves;
    n.model.bloomShape = &n.ones;
    bool started = false;
    const rtguard::Counts c = rtguard::measure([&] { started = n.start(1.0f); });
    EXPECT_TRUE(c.clean()) << c;
    ASSERT_TRUE(started);
    EXPECT_FLOAT_EQ(n.gov.tiltB[0], 0.5f);
    n.run(2);
    EXPECT_GT(n.gov.tiltWeightB, 0.0f);
    n.gov.setHalfPedal(1.0f);
    n.run(1);
    for (int b = 0; b < 3; ++b) {
        n.run(1);
        EXPECT_EQ(n.gov.tiltWeightB, 0.0f) << b;
    }
}

// +100 cents: the pitch factor follows 2^(y_n / 1200) with the smoother's
// one-pole closed form at block rate and lands on 2^(1/12).
TEST(SynthGeneratorGovernor, PitchBendAtBlockRate)
{
    Note n({{440.0f, 1.0f}});
    ASSERT_TRUE(n.start());
    n.run(1);
    EXPECT_EQ(n.gov.pitchFactor, 1.0f);
    ASSERT_TRUE(n.gov.setPitch(100.0f, 0.0f));
    const double a1 = n.gov.pitchSmoother.a1;
    for (int k = 1; k <= 12; ++k) {
        n.run(1);
        const double y = 100.0 - 100.0 * (1.0 - a1) / 2.0 * std::pow(-a1, k - 1);
        EXPECT_NEAR(n.gov.pitchFactor, std::exp2(y / 1200.0), 1e-5) << k;
    }
    n.run(60);
    EXPECT_FLOAT_EQ(n.gov.pitchFactor, std::exp2(100.0f / 1200.0f));
    // Key cents apply at once.
    n.gov.setPitch(100.0f, -100.0f);
    n.run(1);
    EXPECT_EQ(n.gov.pitchFactor, 1.0f);

    ScopedReportCapture capture;
    EXPECT_FALSE(n.gov.setPitch(100000.0f, 0.0f));
    SynthGeneratorGovernor unset;
    PartialSet set;
    Arena arena(4096);
    EXPECT_FALSE(unset.start(n.model, false, 0.5f, 0.5f, 0.0f, true, 0.0f, 1.0f, 2, 0, set, arena));
    EXPECT_EQ(capture.count(), 2u);
}
