/*
 * Feeds constant levels through the stereo compressor and compares the settled output and the gain
 * reduction slot with values computed in decibels. Each test writes normalised parameters first,
 * then sets the sample rate, then runs blocks. The module keeps its state between feeds, so a test
 * can settle it, change one parameter and measure the transition. The last test checks that
 * processing stays real-time safe while bound parameter values move.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/compressor.h"
#include "tests/support/RtGuard.h"

using Norvak::dsp::CompressorModule;
using Norvak::dsp::EffectBlockInfo;

namespace {

constexpr float kRate = 48000.0f;

// Normalised values in positional order, which the brace initialisers below rely on. The defaults
// are neutral: input 24 * 0.5 - 12 = 0 dB and output 72 / 3 - 24 = 0 dB.
struct Settings {
    float input = 0.5f; // 0 dB
    float output = 1.0f / 3.0f; // 0 dB
    float attack = 0.0f;
    float release = 0.0f;
    float threshold = 1.0f; // 0 dB
    float ratio = 0.0f; // 1:1
};

void apply(CompressorModule& c, const Settings& s)
{
    c.params[CompressorModule::InputGain] = s.input;
    c.params[CompressorModule::OutputGain] = s.output;
    c.params[CompressorModule::Attack] = s.attack;
    c.params[CompressorModule::Release] = s.release;
    c.params[CompressorModule::Threshold] = s.threshold;
    c.params[CompressorModule::Ratio] = s.ratio;
}

// Feeds a constant level per channel for `blocks` blocks; returns the last outputs.
std::pair<float, float> feed(CompressorModule& c, float l, float r, int blocks, int n = 64)
{
    // The same buffers are reused for each block, so the result is the last sample of the last
    // block; n must be at least 1 for back() to be valid.
    std::vector<float> inL(n, l), inR(n, r), outL(n), outR(n);
    for (int b = 0; b < blocks; ++b) c.process(inL.data(), inR.data(), outL.data(), outR.data(), {120.0f, kRate, n, 0});
    return {outL.back(), outR.back()};
}

double db(double x) { return 20.0 * std::log10(x); }

} // namespace

TEST(Compressor, WarpEndsAtZeroAndOne)
{
    EXPECT_NEAR(CompressorModule::warp(0.0f), 0.0f, 1e-7);
    EXPECT_NEAR(CompressorModule::warp(1.0f), 1.0f, 1e-6);
}

TEST(Compressor, StaticCurve)
{
    // Constant detector level L above threshold T settles at T + (L - T) / ratio.
    struct Case {
        float threshold, ratio, level; // threshold and ratio normalised, level linear per channel
        float input, output;
    };
    const Case cases[] = {
        {0.6f, 1.0f, 0.25f, 0.5f, 1.0f / 3.0f}, // -20 dB, 20:1
        {0.8f, 0.5f, 0.3f, 0.5f, 1.0f / 3.0f}, // -10 dB, 1 + 19 w(0.5)
        {0.4f, 0.75f, 0.05f, 0.75f, 0.5f}, // -30 dB, +6 dB in, +12 dB out
        {0.9f, 1.0f, 0.1f, 0.5f, 1.0f / 3.0f}, // below threshold: untouched
        {0.0f, 0.0f, 0.2f, 0.5f, 1.0f / 3.0f}, // 1:1 leaves the signal unchanged
    };
    for (const Case& k : cases) {
        CompressorModule c;
        apply(c, {k.input, k.output, 0.0f, 0.0f, k.threshold, k.ratio});
        c.setSampleRate(kRate);
        // 3000 blocks of 64 samples are 4 s at 48 kHz, ample time to settle. The channels have
        // opposite signs, so a detector that summed signed samples would cancel to zero and miss
        // the expected curve.
        const auto [l, r] = feed(c, k.level, -k.level, 3000);
        const double inGain = std::pow(10.0, (24.0 * k.input - 12.0) / 20.0);
        const double outGain = std::pow(10.0, (72.0 * k.output - 24.0) / 20.0);
        const double T = 50.0 * k.threshold - 50.0;
        const double ratio = 1.0 + 19.0 * (std::exp(3.0 * k.ratio) - 1.0) / (std::exp(3.0) - 1.0);
        // The factor 2 counts both channels. First case: L = 20 log10(0.5) = -6.02 dB and T = -20
        // dB, so the expected level is -20 + 13.98 / 20 = -19.30 dB.
        const double L = db(2.0 * k.level * inGain);
        const double expected = L >= T ? T + (L - T) / ratio : L;
        // Dividing by the output gain leaves only the compression, on the same two-channel scale
        // as L.
        EXPECT_NEAR(db(2.0 * l / outGain), expected, 0.02) << "T " << T << " ratio " << ratio << " L " << L;
        EXPECT_FLOAT_EQ(l, -r);
        // The meter maps 0 to 60 dB onto 0 to 1; the first case's 13.28 dB reads about 0.221.
        EXPECT_NEAR(c.params[CompressorModule::GainReduction], std::min(60.0, L - expected) / 60.0, 0.001);
    }
}

TEST(Compressor, SilenceIsNeverCompressed)
{
    // Below 1e-7 the detector reads -140 dB, under any threshold.
    CompressorModule c;
    // Lowest threshold (-50 dB) and highest ratio (20:1), the settings most likely to reduce a
    // faint signal.
    apply(c, {0.5f, 1.0f / 3.0f, 0.0f, 0.0f, 0.0f, 1.0f});
    c.setSampleRate(kRate);
    feed(c, 2e-8f, 2e-8f, 2000);
    const auto [l, r] = feed(c, 2e-8f, 2e-8f, 1);
    EXPECT_NEAR(l, 2e-8f, 1e-12f);
    EXPECT_EQ(c.params[CompressorModule::GainReduction], 0.0f);
}

TEST(Compressor, MeterSaturatesAtSixtyDecibels)
{
    CompressorModule c;
    apply(c, {1.0f, 1.0f / 3.0f, 0.0f, 0.0f, 0.0f, 1.0f}); // +12 dB in, -50 dB threshold, 20:1
    c.setSampleRate(kRate);
    feed(c, 1.0f, 1.0f, 3000); // L = 18 dB: 64.6 dB of reduction
    // 64.6 / 60 would be 1.08, so an exact 1 shows the clamp.
    EXPECT_EQ(c.params[CompressorModule::GainReduction], 1.0f);
}

TEST(Compressor, ControlSmoothingAdvancesOncePerBlock)
{
    CompressorModule a, b;
    for (CompressorModule* c : {&a, &b}) {
        apply(*c, {0.5f, 1.0f / 3.0f});
        c->setSampleRate(kRate);
        feed(*c, 0.1f, 0.1f, 2000);
        // Changed only after settling at 0 dB, so the measured transition is a clean 12 dB step;
        // at 1:1 no compression interferes.
        c->params[CompressorModule::InputGain] = 1.0f;
    }
    // The same time in blocks of 32 and of 64: the 32-sample blocks get twice the steps.
    const float l32 = feed(a, 0.1f, 0.1f, 20, 32).first;
    const float l64 = feed(b, 0.1f, 0.1f, 10, 64).first;
    // One coefficient, about 0.0132, serves both block sizes. After 640 samples, 20 steps give
    // about 2.81 dB and 10 steps about 1.50 dB.
    const double smoothing = 1.0 - std::exp(-640.0 / kRate);
    EXPECT_NEAR(db(l32 / 0.1), 12.0 - 12.0 * std::pow(1.0 - smoothing, 20), 0.01);
    EXPECT_NEAR(db(l64 / 0.1), 12.0 - 12.0 * std::pow(1.0 - smoothing, 10), 0.01);
}

TEST(Compressor, ProcessIsRealTimeSafe)
{
    CompressorModule c;
    float src[CompressorModule::kSlots] = {0.5f, 0.4f, 0.2f, 0.3f, 0.5f, 0.7f, 0.0f};
    // Binds every slot but the last to an outside float, so the loop below changes parameters by
    // writing to src.
    for (int s = 0; s < CompressorModule::kSlots - 1; ++s) ASSERT_TRUE(c.params.bind(c.params.name(s), &src[s], s));
    c.setSampleRate(kRate);
    std::vector<float> l(4096), r(4096);
    for (size_t i = 0; i < l.size(); ++i) l[i] = r[i] = std::sin(0.01f * float(i));
    // The buffers are allocated before the measurement so that only the processing loop is
    // counted.
    const rtguard::Counts counts = rtguard::measure([&] {
        for (int i = 0; i < 200; ++i) {
            src[i % 6] = float(i % 5) / 4.0f;
            // Runs in place, with block sizes alternating between 64 and the full 4096 samples of
            // the buffers.
            c.process(l.data(), r.data(), l.data(), r.data(), {120.0f, kRate, i % 2 ? 4096 : 64, 0});
        }
    });
    EXPECT_TRUE(counts.clean()) << counts;
}
